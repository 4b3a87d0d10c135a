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

// `before` and `after` are the region as 8-bit BGR pictures, `mask` (8-bit,
// one channel) the library's soft mask over it, all of one size. Small
// regions are enlarged so the moon can be seen.
cv::Mat ComparePicture(const cv::Mat& before, const cv::Mat& after, const cv::Mat& mask);

}  // namespace lorvan_tool

#endif  // LORVAN_TOOLS_COMPARE_PICTURE_H
