// The soft moon mask of the crop's luma.
#ifndef LORVAN_PIPELINE_MOON_MASK_H
#define LORVAN_PIPELINE_MOON_MASK_H

#include <cstdint>

namespace lorvan {

constexpr int kValidEdge = 16;

// Builds the three-level, cleaned, border-cleared and pyramid-smoothed mask
// of the moon from the crop's luma (width x height, stride width) into
// `mask` (same shape). False on failure, after its own error line.
bool MoonMask(const uint8_t* cropLuma, uint8_t* mask, int width, int height);

}  // namespace lorvan

#endif  // LORVAN_PIPELINE_MOON_MASK_H
