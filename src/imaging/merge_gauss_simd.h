// The vector row of the merge, written once. No include guard: the
// generated file of each vector target includes the target's vector layer
// (vector_ops_<target>.h, for Floats) and then this file, with LORVAN_TARGET
// naming the target's namespace. The row stays in that file's anonymous
// namespace; only the table function is global.
#include <cstdint>

#include "imaging/merge_gauss_rows.h"
#include "imaging/unit_scale.h"

namespace lorvan {
namespace LORVAN_TARGET {
namespace {

using F = Floats;

// Lanes() merged samples, clamped above; still 32-bit, negatives left for
// the saturating pack. The same steps as the _C row, whose one fused
// multiply-add F::MulAdd rounds once like std::fmaf.
F::Int Merge(const uint8_t* crop, const uint8_t* gauss, const uint8_t* merge) {
    const F::Vec o = F::Widen(crop);
    const F::Vec t = F::Mul(F::Sub(F::Widen(merge), o), F::Set1(kInverse255));
    return F::Truncate(F::Min(F::MulAdd(F::Widen(gauss), t, o), F::Set1(255.0f)));
}

// 4 * Lanes() samples per step; the rest through the scalar row.
void MergeRow(const uint8_t* crop, const uint8_t* gauss, uint8_t* merge, int n) {
    const int L = F::Lanes();
    int i = 0;
    for (; i + 4 * L <= n; i += 4 * L) {
        F::PackInOrder(merge + i, Merge(crop + i, gauss + i, merge + i),
                       Merge(crop + i + L, gauss + i + L, merge + i + L),
                       Merge(crop + i + 2 * L, gauss + i + 2 * L, merge + i + 2 * L),
                       Merge(crop + i + 3 * L, gauss + i + 3 * L, merge + i + 3 * L));
    }
    MergeGaussRow_C(crop + i, gauss + i, merge + i, n - i);
}

}  // namespace

MergeGaussRows MergeGaussVectorRows() { return MergeGaussRows{MergeRow}; }

}  // namespace LORVAN_TARGET
}  // namespace lorvan
