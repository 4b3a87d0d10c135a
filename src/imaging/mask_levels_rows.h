// Row kernels of the mask's levels: the statistics of the median-filtered
// luma and the three-level cut, the scalar rows, their vector forms, and the
// selector that picks them per call.
#ifndef LORVAN_IMAGING_MASK_LEVELS_ROWS_H
#define LORVAN_IMAGING_MASK_LEVELS_ROWS_H

#include <cstdint>

namespace lorvan {

// The smallest sample and the sum of a row (width >= 0) added into *minimum
// and *sum.
using MinSumRowFn = void (*)(const uint8_t* s, int width, uint32_t* minimum, uint64_t* sum);
// The three levels in place: 255 above `above`, else 170 above `above2`,
// else 0 (above2 <= above).
using ThreeLevelRowFn = void (*)(uint8_t* p, int n, uint8_t above2, uint8_t above);

struct MaskLevelsRows {
    MinSumRowFn minSum;
    ThreeLevelRowFn threeLevel;
};

void MinSumRow_C(const uint8_t* s, int width, uint32_t* minimum, uint64_t* sum);
void ThreeLevelRow_C(uint8_t* p, int n, uint8_t above2, uint8_t above);

#if defined(LORVAN_SIMD_NEON)
void MinSumRow_NEON(const uint8_t* s, int width, uint32_t* minimum, uint64_t* sum);
void ThreeLevelRow_NEON(uint8_t* p, int n, uint8_t above2, uint8_t above);
#endif
#if defined(LORVAN_SIMD_X86)
void MinSumRow_SSE4(const uint8_t* s, int width, uint32_t* minimum, uint64_t* sum);
void ThreeLevelRow_SSE4(uint8_t* p, int n, uint8_t above2, uint8_t above);
void MinSumRow_AVX2(const uint8_t* s, int width, uint32_t* minimum, uint64_t* sum);
void ThreeLevelRow_AVX2(uint8_t* p, int n, uint8_t above2, uint8_t above);
#endif

// The rows for the CpuFeature bits in `features` (the entry points pass
// CpuFeatures(); tests pass each set on its own).
MaskLevelsRows SelectMaskLevelsRows(unsigned features);

}  // namespace lorvan

#endif  // LORVAN_IMAGING_MASK_LEVELS_ROWS_H
