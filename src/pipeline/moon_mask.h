// The soft moon mask of the crop's luma.
#ifndef LORVAN_PIPELINE_MOON_MASK_H
#define LORVAN_PIPELINE_MOON_MASK_H

#include <cstddef>
#include <cstdint>

namespace lorvan {

constexpr int kValidEdge = 16;

// Builds the three-level, cleaned, border-cleared and pyramid-smoothed mask
// of the moon from the crop's luma (width x height, stride width) into
// `mask` (same shape). False on failure, after its own error line.
bool MoonMask(const uint8_t* cropLuma, uint8_t* mask, int width, int height);

// The same from luma rows `cropStride` bytes apart (at least `width`), such
// as the rectangle where it lies in the frame.
bool MoonMask(const uint8_t* cropLuma, ptrdiff_t cropStride, uint8_t* mask, int width, int height);

}  // namespace lorvan

#endif  // LORVAN_PIPELINE_MOON_MASK_H
