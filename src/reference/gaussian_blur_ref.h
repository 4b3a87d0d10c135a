// The 11-tap Gaussian blur written straight from its rule.
#ifndef LORVAN_REFERENCE_GAUSSIAN_BLUR_REF_H
#define LORVAN_REFERENCE_GAUSSIAN_BLUR_REF_H

#include <cstdint>

namespace lorvan {
namespace ref {

// Direct 11-tap sums with the mirror rule applied per index; `taps` are the
// 11 taps of GetGaussianKernel. Planes at least 10 x 10.
void GaussianBlur11x11U8(const uint8_t* src, uint8_t* dst, uint8_t* puc_buff, int width, int height,
                         int srcStride, int dstStride, const uint16_t* taps);

}  // namespace ref
}  // namespace lorvan

#endif  // LORVAN_REFERENCE_GAUSSIAN_BLUR_REF_H
