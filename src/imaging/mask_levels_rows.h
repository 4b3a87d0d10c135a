// Row kernels of the mask's levels: the statistics of the median-filtered
// luma and the three-level cut, the scalar rows, their vector forms, and the
// selector that picks them per call.
#ifndef LORVAN_IMAGING_MASK_LEVELS_ROWS_H
#define LORVAN_IMAGING_MASK_LEVELS_ROWS_H

#include <cstdint>

#include "imaging/cpu_features.h"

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

// Each vector target's rows, in one table:
// lorvan::<target>::MaskLevelsVectorRows(), from mask_levels_simd.h.
LORVAN_DECLARE_VECTOR_ROWS(MaskLevelsRows, MaskLevelsVectorRows)

// The rows for the CpuFeature bits in `features` (the entry points pass
// CpuFeatures(); tests pass each set on its own).
MaskLevelsRows SelectMaskLevelsRows(unsigned features);

}  // namespace lorvan

#endif  // LORVAN_IMAGING_MASK_LEVELS_ROWS_H
