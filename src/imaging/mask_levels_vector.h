// The x86 vector forms of the mask's level rows, written once over one
// instruction set's operations. Each vector file instantiates them with an
// operations type from its own anonymous namespace, so that every instance
// is private to that file and built with its flags alone.
//
// The rows need Vec, kLanes (bytes per Vec), Load, Store, Min (unsigned
// bytes), Zero, Set8, Or, AndNot (~a & b), CmpEq8, AddByteSums (the sums of
// each eight bytes added into 64-bit lanes), LowestByte and Sum64.
#ifndef LORVAN_IMAGING_MASK_LEVELS_VECTOR_H
#define LORVAN_IMAGING_MASK_LEVELS_VECTOR_H

#include <cstdint>

#include "imaging/mask_levels_rows.h"

namespace lorvan {
namespace mask_levels_vector {

template <typename Ops>
void MinSumRow(const uint8_t* s, int width, uint32_t* minimum, uint64_t* sum) {
    using Vec = typename Ops::Vec;
    constexpr int L = Ops::kLanes;
    Vec low = Ops::Set8(static_cast<char>(*minimum < 255 ? *minimum : 255));
    Vec total = Ops::Zero();
    int x = 0;
    for (; x + L <= width; x += L) {
        const Vec v = Ops::Load(s + x);
        low = Ops::Min(low, v);
        total = Ops::AddByteSums(total, v);
    }
    if (x > 0) {
        const uint32_t lowest = Ops::LowestByte(low);
        *minimum = lowest < *minimum ? lowest : *minimum;
        *sum += Ops::Sum64(total);
    }
    MinSumRow_C(s + x, width - x, minimum, sum);
}

// v > c as all ones, from v <= c (min(v, c) == v).
template <typename Ops>
void ThreeLevelRow(uint8_t* p, int n, uint8_t above2, uint8_t above) {
    using Vec = typename Ops::Vec;
    constexpr int L = Ops::kLanes;
    const Vec c2 = Ops::Set8(static_cast<char>(above2));
    const Vec c = Ops::Set8(static_cast<char>(above));
    const Vec uncertain = Ops::Set8(static_cast<char>(170));
    const Vec ones = Ops::Set8(-1);
    int i = 0;
    for (; i + L <= n; i += L) {
        const Vec v = Ops::Load(p + i);
        const Vec notAbove2 = Ops::CmpEq8(Ops::Min(v, c2), v);
        const Vec notAbove = Ops::CmpEq8(Ops::Min(v, c), v);
        Ops::Store(p + i, Ops::Or(Ops::AndNot(notAbove2, uncertain), Ops::AndNot(notAbove, ones)));
    }
    ThreeLevelRow_C(p + i, n - i, above2, above);
}

}  // namespace mask_levels_vector
}  // namespace lorvan

#endif  // LORVAN_IMAGING_MASK_LEVELS_VECTOR_H
