// The before-and-after picture of the moon region: source, the library's soft
// mask, result, side by side.
#ifndef LORVAN_TOOLS_COMPARE_PICTURE_H
#define LORVAN_TOOLS_COMPARE_PICTURE_H

#include <cstdint>
#include <vector>

#include <opencv2/core.hpp>

#include "moon_finder.h"
#include "nv12_image.h"

namespace lorvan_tool {

// The rectangle as the library works on it: each value rounded down to a
// multiple of 8.
Rect LibraryRoi(const Rect& moon);

// `mask` holds roi.width * roi.height bytes. Small regions are enlarged so the
// moon can be seen.
cv::Mat ComparePicture(const Nv12Frame& before, const Nv12Frame& after, const Rect& roi,
                       const std::vector<uint8_t>& mask);

}  // namespace lorvan_tool

#endif  // LORVAN_TOOLS_COMPARE_PICTURE_H
