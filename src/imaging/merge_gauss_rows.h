// Row kernels of the merge: the scalar row, its vector forms, and the
// selector that picks one per call.
#ifndef LORVAN_IMAGING_MERGE_GAUSS_ROWS_H
#define LORVAN_IMAGING_MERGE_GAUSS_ROWS_H

#include <cstdint>

#include "imaging/cpu_features.h"

namespace lorvan {

// merge[i] for i < n; any n >= 0.
using MergeGaussRowFn = void (*)(const uint8_t* crop, const uint8_t* gauss, uint8_t* merge, int n);

struct MergeGaussRows {
    MergeGaussRowFn merge;
};

void MergeGaussRow_C(const uint8_t* crop, const uint8_t* gauss, uint8_t* merge, int n);

// Each vector target's row, in one table:
// lorvan::<target>::MergeGaussVectorRows(), from merge_gauss_simd.h.
LORVAN_DECLARE_VECTOR_ROWS(MergeGaussRows, MergeGaussVectorRows)

// The rows for the CpuFeature bits in `features` (the entry point passes
// CpuFeatures(); tests pass each set on its own).
MergeGaussRows SelectMergeGaussRows(unsigned features);

}  // namespace lorvan

#endif  // LORVAN_IMAGING_MERGE_GAUSS_ROWS_H
