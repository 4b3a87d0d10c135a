// The soft moon mask and the merge of the super-resolved luma through it.
#ifndef LORVAN_PIPELINE_MOON_MASK_H
#define LORVAN_PIPELINE_MOON_MASK_H

#include <cstdint>

namespace lorvan {

constexpr int kValidEdge = 16;

// Builds the three-level, cleaned, border-cleared and pyramid-smoothed mask
// of the moon from the crop's luma (width x height, stride width) into
// `mask` (same shape). False on failure, after its own error line.
bool MoonMask(const uint8_t* cropLuma, uint8_t* mask, int width, int height);

// merge[i] = clamp(trunc(fma(gauss[i], (merge[i] - crop[i]) * k, crop[i]))),
// k the float nearest to 1/255, for `count` samples.
void MergeGaussLuma(const uint8_t* cropLuma, const uint8_t* gauss, uint8_t* mergeLuma, int count);

namespace ref {
void MergeGaussLuma(const uint8_t* cropLuma, const uint8_t* gauss, uint8_t* mergeLuma, int count);
}  // namespace ref

}  // namespace lorvan

#endif  // LORVAN_PIPELINE_MOON_MASK_H
