// Moving the moon rectangle between the frame and the working square:
// cropping an NV12 rectangle out of a frame and scaling NV12 images.
#ifndef LORVAN_IMAGING_CROP_RESIZE_H
#define LORVAN_IMAGING_CROP_RESIZE_H

#include <cstddef>
#include <cstdint>

namespace lorvan {

struct CropRegion {
    int32_t left;
    int32_t top;
    int32_t width;
    int32_t height;
};

// An NV12 image read where its planes lie: luma rows `lumaStride` bytes
// apart, chroma rows of interleaved pairs `chromaStride` bytes apart.
struct Nv12View {
    const uint8_t* luma;
    ptrdiff_t lumaStride;
    const uint8_t* chroma;
    ptrdiff_t chromaStride;
};

// Copies `region` of an NV12 frame into `dst` (NV12, stride dstStride,
// region.height / 2 chroma rows). 0 on success, -1 on failure.
int CropYuv(const uint8_t* src, int srcWidth, int srcHeight, int srcStride, CropRegion region,
            uint8_t* dst, int dstStride);

// CropYuv in two steps: its log lines and checks (0 when it would copy), and
// the copy of a region that passed them.
int CheckCropRegion(const uint8_t* src, int srcWidth, int srcHeight, int srcStride,
                    CropRegion region, const uint8_t* dst, int dstStride);
int CopyCropRegion(const uint8_t* src, int srcWidth, int srcHeight, int srcStride,
                   CropRegion region, uint8_t* dst, int dstStride);
// The luma rows alone of a checked region, into the crop's luma plane.
int CopyCropLuma(const uint8_t* src, int srcHeight, int srcStride, CropRegion region, uint8_t* dst,
                 int dstStride);

// The region of a checked crop as it lies in the frame: the bytes CropYuv
// would copy, with the frame's stride.
Nv12View CropRegionView(const uint8_t* src, int srcHeight, int srcStride, CropRegion region);

// Scales an NV12 image with row padding to another padded NV12 image. The
// input is unpadded in place first. 0 on success, -1 on failure.
int ResizeToDstYUV(uint8_t* inYuv, int inWidth, int inHeight, int inStride, uint8_t* outYuv,
                   int outWidth, int outHeight, int outStride);

// Scales an unpadded NV12 image into an unpadded NV12 image. 0 or -1.
int InterpYuv(const uint8_t* src, int inW, int inH, uint8_t* yuvResize, int outW, int outH);

// ResizeToDstYUV of an image of even width read where its planes lie: the
// same lines, the same working buffers requested and the same bytes out as
// for an unpadded copy of it, which is never made. The view is only read.
// 0 or -1.
int ResizeViewToDstYUV(const Nv12View& in, int inWidth, int inHeight, uint8_t* outYuv, int outWidth,
                       int outHeight, int outStride);

}  // namespace lorvan

#endif  // LORVAN_IMAGING_CROP_RESIZE_H
