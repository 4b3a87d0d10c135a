// The x86 vector form of the merge row, written once over one instruction
// set's operations. Each vector file instantiates it with an operations type
// from its own anonymous namespace, so that every instance is private to
// that file and built with its flags alone. Ops provides kLanes (floats per
// Vec), Widen (kLanes samples as floats), Sub, Mul, Min, Set1,
// FusedMultiplyAdd (g * t + o rounded once), Truncate (to 32-bit integers)
// and PackInOrder (four Vecs of 32-bit values to 4 * kLanes bytes in memory
// order, saturating).
#ifndef LORVAN_IMAGING_MERGE_GAUSS_VECTOR_H
#define LORVAN_IMAGING_MERGE_GAUSS_VECTOR_H

#include <cstdint>

#include "imaging/merge_gauss_rows.h"
#include "imaging/unit_scale.h"

namespace lorvan {
namespace merge_gauss_vector {

// kLanes merged samples, clamped above; still 32-bit, negatives left for the
// saturating packs.
template <typename Ops>
typename Ops::Int Merge(const uint8_t* crop, const uint8_t* gauss, const uint8_t* merge) {
    const typename Ops::Vec o = Ops::Widen(crop);
    const typename Ops::Vec t = Ops::Mul(Ops::Sub(Ops::Widen(merge), o), Ops::Set1(kInverse255));
    return Ops::Truncate(
        Ops::Min(Ops::FusedMultiplyAdd(Ops::Widen(gauss), t, o), Ops::Set1(255.0f)));
}

// 4 * kLanes samples per step; the rest through the scalar row.
template <typename Ops>
void Row(const uint8_t* crop, const uint8_t* gauss, uint8_t* merge, int n) {
    constexpr int L = Ops::kLanes;
    int i = 0;
    for (; i + 4 * L <= n; i += 4 * L) {
        Ops::PackInOrder(merge + i, Merge<Ops>(crop + i, gauss + i, merge + i),
                         Merge<Ops>(crop + i + L, gauss + i + L, merge + i + L),
                         Merge<Ops>(crop + i + 2 * L, gauss + i + 2 * L, merge + i + 2 * L),
                         Merge<Ops>(crop + i + 3 * L, gauss + i + 3 * L, merge + i + 3 * L));
    }
    MergeGaussRow_C(crop + i, gauss + i, merge + i, n - i);
}

}  // namespace merge_gauss_vector
}  // namespace lorvan

#endif  // LORVAN_IMAGING_MERGE_GAUSS_VECTOR_H
