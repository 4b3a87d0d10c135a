// Small integer filters of the mask pyramid.
#ifndef LORVAN_IMAGING_RESIZEACC_H
#define LORVAN_IMAGING_RESIZEACC_H

#include <cstdint>

namespace lorvan {

// Row medians of 3, then column medians of 3; outer rows and columns pass
// through. Returns the result of the last row copy (0 on success); -1 with a
// log line and nothing written for a null plane, width < 1, height < 2 or a
// stride below the width.
int median_3x3_separable(const uint8_t* src, uint8_t* dst, uint8_t* tmp, int width, int height,
                         int stride);

// Halves a plane: each output the rounded average of rounded pair averages.
// Odd or negative sizes (and strides too small) are logged and nothing is
// written; a size of 0 does nothing.
void downscale_x4_avg_uv(const uint8_t* src, uint8_t* dst, int width, int height, int srcStride,
                         int dstStride);

// [1 2 1] down the columns then along the rows, edges replicated, truncating.
// Needs width and height of at least 2; smaller planes are logged and skipped.
void binomial_blur_3x3(const uint8_t* src, uint8_t* dst, uint8_t* tmp, int width, int height,
                       int stride);

// Doubles a plane by bilinear interpolation; width and height are the source's.
// Needs width and height of at least 1; smaller planes are logged and skipped.
void upscale_x4_bilinear(const uint8_t* src, uint8_t* dst, int width, int height, int srcStride,
                         int dstStride);

}  // namespace lorvan

#endif  // LORVAN_IMAGING_RESIZEACC_H
