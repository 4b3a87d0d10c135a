// 11-tap separable fixed-point Gaussian blur of one plane.
#ifndef LORVAN_IMAGING_GAUSSIAN_BLUR_H
#define LORVAN_IMAGING_GAUSSIAN_BLUR_H

#include <cstdint>

namespace lorvan {

// Symmetric integer taps summing to 255. 0, or -1 when the scratch fails.
int GetGaussianKernel(int kernelSize, uint16_t* taps, float sigma);

int GaussianBlur11x11U8(const uint8_t* src, uint8_t* dst, uint8_t* puc_buff, int width,
                        int height, int srcStride, int dstStride, int kernelSize, float sigma);

// Both planes have row stride `width`. 0 on success, -1 on any failure.
int GaussianBlurSmallKernel(const uint8_t* src, uint8_t* dst, int width, int height,
                            int kernelSize, float sigma);

}  // namespace lorvan

#endif  // LORVAN_IMAGING_GAUSSIAN_BLUR_H
