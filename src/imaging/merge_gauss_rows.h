// Row kernels of the merge: the scalar row, its vector forms, and the
// selector that picks one per call.
#ifndef LORVAN_IMAGING_MERGE_GAUSS_ROWS_H
#define LORVAN_IMAGING_MERGE_GAUSS_ROWS_H

#include <cstdint>

namespace lorvan {

// merge[i] for i < n; any n >= 0.
using MergeGaussRowFn = void (*)(const uint8_t* crop, const uint8_t* gauss, uint8_t* merge, int n);

struct MergeGaussRows {
    MergeGaussRowFn merge;
};

void MergeGaussRow_C(const uint8_t* crop, const uint8_t* gauss, uint8_t* merge, int n);
#if defined(LORVAN_SIMD_NEON)
void MergeGaussRow_NEON(const uint8_t* crop, const uint8_t* gauss, uint8_t* merge, int n);
#endif
#if defined(LORVAN_SIMD_X86)
void MergeGaussRow_SSE4(const uint8_t* crop, const uint8_t* gauss, uint8_t* merge, int n);
void MergeGaussRow_AVX2(const uint8_t* crop, const uint8_t* gauss, uint8_t* merge, int n);
#endif

// The rows for the CpuFeature bits in `features` (the entry point passes
// CpuFeatures(); tests pass each set on its own).
MergeGaussRows SelectMergeGaussRows(unsigned features);

}  // namespace lorvan

#endif  // LORVAN_IMAGING_MERGE_GAUSS_ROWS_H
