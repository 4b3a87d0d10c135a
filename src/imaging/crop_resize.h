// Moving the moon rectangle between the frame and the working square:
// cropping an NV12 rectangle out of a frame and scaling NV12 images.
#ifndef LORVAN_IMAGING_CROP_RESIZE_H
#define LORVAN_IMAGING_CROP_RESIZE_H

#include <cstdint>

namespace lorvan {

struct CropRegion {
    int32_t left;
    int32_t top;
    int32_t width;
    int32_t height;
};

// Copies `region` of an NV12 frame into `dst` (NV12, stride dstStride,
// region.height / 2 chroma rows). 0 on success, -1 on failure.
int CropYuv(const uint8_t* src, int srcWidth, int srcHeight, int srcStride, CropRegion region,
            uint8_t* dst, int dstStride);

// Scales an NV12 image with row padding to another padded NV12 image. The
// input is unpadded in place first. 0 on success, -1 on failure.
int ResizeToDstYUV(uint8_t* inYuv, int inWidth, int inHeight, int inStride, uint8_t* outYuv,
                   int outWidth, int outHeight, int outStride);

// Scales an unpadded NV12 image into an unpadded NV12 image. 0 or -1.
int InterpYuv(const uint8_t* src, int inW, int inH, uint8_t* yuvResize, int outW, int outH);

}  // namespace lorvan

#endif  // LORVAN_IMAGING_CROP_RESIZE_H
