// Mixing the super-resolved luma into the crop's luma through the soft mask.
#ifndef LORVAN_IMAGING_MERGE_GAUSS_H
#define LORVAN_IMAGING_MERGE_GAUSS_H

#include <cstdint>

namespace lorvan {

// merge[i] = clamp(trunc(fma(gauss[i], (merge[i] - crop[i]) * k, crop[i]))),
// k = kInverse255, for `count` samples.
void MergeGaussLuma(const uint8_t* cropLuma, const uint8_t* gauss, uint8_t* mergeLuma, int count);

}  // namespace lorvan

#endif  // LORVAN_IMAGING_MERGE_GAUSS_H
