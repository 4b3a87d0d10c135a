// The vector rows of the mask's levels, written once. No include guard:
// the generated file of each vector target includes the target's vector
// layer (vector_ops_<target>.h, for Bytes) and then this file, with
// LORVAN_TARGET naming the target's namespace. Every row stays in that
// file's anonymous namespace; only the table function is global.
#include <cstdint>

#include "imaging/mask_levels_rows.h"

namespace lorvan {
namespace LORVAN_TARGET {
namespace {

using Ops = Bytes;
using Vec = Bytes::Vec;

void MinSumRow(const uint8_t* s, int width, uint32_t* minimum, uint64_t* sum) {
    const int L = Ops::Lanes();
    Vec low = Ops::Set8(static_cast<char>(*minimum < 255 ? *minimum : 255));
    Ops::Sums total = Ops::SumsZero();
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
void ThreeLevelRow(uint8_t* p, int n, uint8_t above2, uint8_t above) {
    const int L = Ops::Lanes();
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

}  // namespace

MaskLevelsRows MaskLevelsVectorRows() { return MaskLevelsRows{MinSumRow, ThreeLevelRow}; }

}  // namespace LORVAN_TARGET
}  // namespace lorvan
