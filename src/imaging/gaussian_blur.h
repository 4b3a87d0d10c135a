// 11-tap separable fixed-point Gaussian blur of one plane.
#ifndef LORVAN_IMAGING_GAUSSIAN_BLUR_H
#define LORVAN_IMAGING_GAUSSIAN_BLUR_H

#include <cstdint>

namespace lorvan {

// Symmetric integer taps summing to 255. 0, or -1 when the scratch fails.
int GetGaussianKernel(int kernelSize, uint16_t* taps, float sigma);

// Always 11 taps; `kernelSize` is accepted and unused. Planes narrower or
// lower than 10 samples, null planes and strides below the width are
// rejected with -1 before anything is written.
int GaussianBlur11x11U8(const uint8_t* src, uint8_t* dst, uint8_t* puc_buff, int width, int height,
                        int srcStride, int dstStride, int kernelSize, float sigma);

// Both planes have row stride `width`. 0 on success, -1 on any failure.
int GaussianBlurSmallKernel(const uint8_t* src, uint8_t* dst, int width, int height, int kernelSize,
                            float sigma);

// Takes each finished row of a blur, rows in order, while the rows around it
// are still in the cache.
struct BlurRowSink {
    void (*take)(void* context, int y, const uint8_t* row);
    void* context;
};

// GaussianBlurSmallKernel handing every blurred row to `sink` as soon as it
// is finished. With keepPlane the rows are written to dst as well; without,
// dst is left as it is wherever the blur's own scratch can hold the row.
// The sink sees no row when the call fails.
int GaussianBlurSmallKernel(const uint8_t* src, uint8_t* dst, int width, int height, int kernelSize,
                            float sigma, const BlurRowSink& sink, bool keepPlane);

// Half the kernel sum, kept to 15 bits: the rounding addend of both passes.
uint32_t GaussianRoundingAddend(const uint16_t* taps);

}  // namespace lorvan

#endif  // LORVAN_IMAGING_GAUSSIAN_BLUR_H
