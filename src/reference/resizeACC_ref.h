// The mask pyramid filters written straight from their rules.
#ifndef LORVAN_REFERENCE_RESIZEACC_REF_H
#define LORVAN_REFERENCE_RESIZEACC_REF_H

#include <cstdint>

namespace lorvan {
namespace ref {

// Per-sample formulas, no checks and no log; sizes must be accepted ones.
int median_3x3_separable(const uint8_t* src, uint8_t* dst, uint8_t* tmp, int width, int height,
                         int stride);
void downscale_x4_avg_uv(const uint8_t* src, uint8_t* dst, int width, int height, int srcStride,
                         int dstStride);
void binomial_blur_3x3(const uint8_t* src, uint8_t* dst, uint8_t* tmp, int width, int height,
                       int stride);
void upscale_x4_bilinear(const uint8_t* src, uint8_t* dst, int width, int height, int srcStride,
                         int dstStride);

}  // namespace ref
}  // namespace lorvan

#endif  // LORVAN_REFERENCE_RESIZEACC_REF_H
