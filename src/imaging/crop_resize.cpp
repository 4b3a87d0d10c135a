#include "imaging/crop_resize.h"

#include <algorithm>
#include <cstddef>

#include "imaging/cpu_features.h"
#include "imaging/image_scale.h"
#include "imaging/image_scale_driver.h"
#include "imaging/image_scale_rows.h"
#include "imaging/plane_copy.h"
#include "runtime/host_memory.h"
#include "runtime/log.h"
#include "runtime/secure_functions.h"

namespace lorvan {
namespace {

constexpr const char* kCropFn = "CropYuv";
constexpr const char* kResizeFn = "ResizeToDstYUV";
constexpr const char* kInterpFn = "InterpYuv";

// Whole rows copied between two strided layouts.
bool CopyRows(uint8_t* dst, ptrdiff_t dstStride, const uint8_t* src, ptrdiff_t srcStride, int width,
              int rows) {
    return CopyPlane(dst, dstStride, src, srcStride, static_cast<size_t>(width), rows) == rows;
}

// Removes the row padding of an NV12 image in place, first row first.
int MoveStride(uint8_t* yuv, int width, int height, int stride) {
    const int64_t rows = (int64_t{3} * height) / 2;
    bool failed = false;
    for (int64_t r = 0; r < rows; ++r) {
        if (memmove_s(yuv + static_cast<ptrdiff_t>(r) * width, static_cast<size_t>(width),
                      yuv + static_cast<ptrdiff_t>(r) * stride, static_cast<size_t>(width)) != 0) {
            failed = true;
        }
    }
    if (failed) {
        LOGA(kLogError, "memmove_s error");
        return -1;
    }
    return 0;
}

// Spreads an unpadded NV12 image out to `stride` in place, last row first.
int AddStride(uint8_t* yuv, int width, int height, int stride) {
    const int64_t rows = (int64_t{3} * height) / 2;
    bool failed = false;
    for (int64_t r = rows - 1; r >= 0; --r) {
        if (memmove_s(yuv + static_cast<ptrdiff_t>(r) * stride, static_cast<size_t>(width),
                      yuv + static_cast<ptrdiff_t>(r) * width, static_cast<size_t>(width)) != 0) {
            failed = true;
        }
    }
    if (failed) {
        LOGA(kLogError, "memmove_s error");
        return -1;
    }
    return 0;
}

// w * h as an element count; a product beyond int is refused like a
// non-positive one.
// Samples of a w x h plane; -1 when a side is negative (two negative sides
// must not pass for a plane) or the count does not fit.
int Count(int w, int h) {
    if (w < 0 || h < 0) {
        return -1;
    }
    const int64_t n = static_cast<int64_t>(w) * h;
    return n > INT32_MAX ? -1 : static_cast<int>(n);
}

bool IsWholeImage(CropRegion region, int srcWidth, int srcHeight) {
    return region.left == 0 && region.top == 0 && region.width == srcWidth &&
           region.height == srcHeight;
}

}  // namespace

int CheckCropRegion(const uint8_t* src, int srcWidth, int srcHeight, int srcStride,
                    CropRegion region, const uint8_t* dst, int dstStride) {
    LOGA_FN(kLogInfo, kCropFn, "crop left: %d, top: %d, width: %d, height: %d", region.left,
            region.top, region.width, region.height);
    if (src == nullptr || dst == nullptr) {
        LOGA_FN(kLogError, kCropFn, "yuv is nullptr");
        return -1;
    }
    // Destination rows must not overlap each other either.
    if (region.left < 0 || region.top < 0 || region.width < 0 || region.height < 0 ||
        srcWidth < 0 || srcHeight < 0 ||
        static_cast<int64_t>(region.left) + region.width > srcWidth ||
        static_cast<int64_t>(region.top) + region.height > srcHeight || srcStride < srcWidth ||
        dstStride < region.width) {
        LOGA_FN(kLogError, kCropFn, "Crop region is error");
        return -1;
    }
    if (IsWholeImage(region, srcWidth, srcHeight)) {
        LOGA_FN(kLogError, kCropFn, "Crop region is equal to source image region.");
    }
    return 0;
}

int CopyCropRegion(const uint8_t* src, int srcWidth, int srcHeight, int srcStride,
                   CropRegion region, uint8_t* dst, int dstStride) {
    const ptrdiff_t srcLuma = static_cast<ptrdiff_t>(srcStride) * srcHeight;
    if (IsWholeImage(region, srcWidth, srcHeight)) {
        if (dstStride == srcStride) {
            // The image spans luma plus height / 2 chroma rows; an odd height
            // has no further half row to copy.
            const size_t bytes =
                static_cast<size_t>(srcLuma) +
                static_cast<size_t>(srcStride) * static_cast<size_t>(srcHeight / 2);
            return memcpy_s(dst, bytes, src, bytes) == 0 ? 0 : -1;
        }
        const ptrdiff_t dstLuma = static_cast<ptrdiff_t>(dstStride) * srcHeight;
        if (!CopyRows(dst, dstStride, src, srcStride, srcWidth, srcHeight) ||
            !CopyRows(dst + dstLuma, dstStride, src + srcLuma, srcStride, srcWidth,
                      srcHeight / 2)) {
            return -1;
        }
        return 0;
    }
    if (CopyCropLuma(src, srcHeight, srcStride, region, dst, dstStride) != 0) {
        return -1;
    }
    const Nv12View view = CropRegionView(src, srcHeight, srcStride, region);
    if (region.height >= 2 &&
        !CopyRows(dst + static_cast<ptrdiff_t>(region.height) * dstStride, dstStride, view.chroma,
                  srcStride, region.width, region.height / 2)) {
        return -1;
    }
    return 0;
}

int CopyCropLuma(const uint8_t* src, int srcHeight, int srcStride, CropRegion region, uint8_t* dst,
                 int dstStride) {
    const Nv12View view = CropRegionView(src, srcHeight, srcStride, region);
    return CopyRows(dst, dstStride, view.luma, srcStride, region.width, region.height) ? 0 : -1;
}

Nv12View CropRegionView(const uint8_t* src, int srcHeight, int srcStride, CropRegion region) {
    const ptrdiff_t stride = srcStride;
    const ptrdiff_t srcLuma = stride * srcHeight;
    // Chroma from the same byte column as the luma, from chroma row top / 2.
    return Nv12View{src + region.top * stride + region.left, stride,
                    src + srcLuma + (region.top / 2) * stride + region.left, stride};
}

int CropYuv(const uint8_t* src, int srcWidth, int srcHeight, int srcStride, CropRegion region,
            uint8_t* dst, int dstStride) {
    if (CheckCropRegion(src, srcWidth, srcHeight, srcStride, region, dst, dstStride) != 0) {
        return -1;
    }
    return CopyCropRegion(src, srcWidth, srcHeight, srcStride, region, dst, dstStride);
}

namespace {

// InterpYuv on a view: luma rows of inW samples and chroma rows of inW / 2
// pairs (the unpadded image is the view with both strides inW, its chroma
// one flat run of pairs).
int InterpView(const Nv12View& in, int inW, int inH, uint8_t* yuvResize, int outW, int outH) {
    if (inW == outW && inH == outH) {
        const int64_t bytes = inW < 0 || inH < 0 ? 0 : (int64_t{3} * inH) / 2 * inW;
        const size_t n = static_cast<size_t>(bytes);
        const ptrdiff_t luma = bytes == 0 ? 0 : static_cast<ptrdiff_t>(inW) * inH;
        const bool unpadded =
            in.lumaStride == inW && in.chromaStride == inW && in.chroma == in.luma + luma;
        const bool copied = unpadded ? memcpy_s(yuvResize, n, in.luma, n) == 0
                                     : CopyRows(yuvResize, inW, in.luma, in.lumaStride, inW, inH) &&
                                           CopyRows(yuvResize + luma, inW, in.chroma,
                                                    in.chromaStride, inW, inH / 2);
        if (!copied) {
            LOGA_FN(kLogError, kInterpFn, "memcpy_s error!");
            return -1;
        }
        LOGA_FN(kLogInfo, kInterpFn, "InterpYuv size input size is equal to output, skip.");
        return 0;
    }
    LOGA_FN(kLogInfo, kInterpFn, "inW:%d, inH:%d, outW:%d, outH:%d", inW, inH, outW, outH);

    const int inLuma = Count(inW, inH);
    const int inChroma = Count(inW / 2, inH / 2);
    const int outLuma = Count(outW, outH);
    const int outChroma = Count(outW / 2, outH / 2);

    UniqueBuffer<uint8_t> yUptr = MakeUniquePtr<uint8_t>(inLuma);
    if (yUptr.get() == nullptr) {
        LOGA_FN(kLogError, kInterpFn, "yUptr is error");
        return -1;
    }
    UniqueBuffer<uint8_t> uUptr = MakeUniquePtr<uint8_t>(inChroma);
    if (uUptr.get() == nullptr) {
        LOGA_FN(kLogError, kInterpFn, "uUptr is error");
        return -1;
    }
    UniqueBuffer<uint8_t> vUptr = MakeUniquePtr<uint8_t>(inChroma);
    if (vUptr.get() == nullptr) {
        LOGA_FN(kLogError, kInterpFn, "vUptr is error");
        return -1;
    }
    UniqueBuffer<uint8_t> yResizeUptr = MakeUniquePtr<uint8_t>(outLuma);
    if (yResizeUptr.get() == nullptr) {
        LOGA_FN(kLogError, kInterpFn, "yResizeUptr is error");
        return -1;
    }
    UniqueBuffer<uint8_t> uResizeUptr = MakeUniquePtr<uint8_t>(outChroma);
    if (uResizeUptr.get() == nullptr) {
        LOGA_FN(kLogError, kInterpFn, "uResizeUptr is error");
        return -1;
    }
    UniqueBuffer<uint8_t> vResizeUptr = MakeUniquePtr<uint8_t>(outChroma);
    if (vResizeUptr.get() == nullptr) {
        LOGA_FN(kLogError, kInterpFn, "vResizeUptr is error");
        return -1;
    }

    // The planes are scaled straight from the input into the output: the
    // luma as it lies, both chroma planes together from and into their flat
    // runs of pairs, as the separate planes would be read and written. The
    // working buffers and each plane's padded copy stay requested as before,
    // so the host sees the same requests and failures, but the copies into
    // and out of them (passes over each plane and their pages) are left out.
    // Every plane is accepted before any is written.
    const int inCw = inW / 2, inCh = inH / 2, outCw = outW / 2, outCh = outH / 2;
    uint8_t* outUV = yuvResize + outLuma;
    if (!ScaleAccepted(in.luma, inW, inH, yuvResize, outW, outH, outW) ||
        !ScaleAccepted(in.chroma, inCw, inCh, outUV, outCw, outCh, outCw) ||
        !ScaleAccepted(in.chroma + 1, inCw, inCh, outUV + 1, outCw, outCh, outCw)) {
        return -1;
    }
    // A flat run of pairs is a run of chroma rows only when the width is even
    // or the image unpadded.
    const ptrdiff_t chromaPitch =
        in.chromaStride == inW ? 2 * static_cast<ptrdiff_t>(inCw) : in.chromaStride;
    const ImageScaleRows rows = SelectImageScaleRows(CpuFeatures());
    ScalePlanes(rows, 1, in.luma, in.lumaStride, inW, inH, yuvResize, outW, outH, outW);
    ScalePlanes(rows, 2, in.chroma, chromaPitch, inCw, inCh, outUV, outCw, outCh, 2 * outCw);
    LOGA_FN(kLogInfo, kInterpFn, "outW: %d, outH: %d", outW, outH);
    LOGA_FN(kLogInfo, kInterpFn, "yuvResize :%p", static_cast<void*>(yuvResize));
    return 0;
}

// The parts of ResizeToDstYUV around the scaling: its lines and the output's
// stride, spread in place.
bool StartResize(const uint8_t* outYuv, int inWidth, int inStride, int outWidth, int outStride) {
    LOGA_FN(kLogInfo, kResizeFn, "Enter %s", kResizeFn);
    LOGA_FN(kLogInfo, kResizeFn, "outYuv :%p", static_cast<const void*>(outYuv));
    // A stride below the width would move rows past the end of the image.
    if (inStride < inWidth || outStride < outWidth) {
        LOGA_FN(kLogError, kResizeFn,
                "stride error, inWidth: %d, inStride: %d, outWidth: %d, outStride: %d", inWidth,
                inStride, outWidth, outStride);
        return false;
    }
    return true;
}

int FinishResize(uint8_t* outYuv, int outWidth, int outHeight, int outStride) {
    if (int64_t{3} * outHeight >= 2 && AddStride(outYuv, outWidth, outHeight, outStride) != 0) {
        return -1;
    }
    LOGA_FN(kLogInfo, kResizeFn, "Exit %s", kResizeFn);
    return 0;
}

}  // namespace

int ResizeToDstYUV(uint8_t* inYuv, int inWidth, int inHeight, int inStride, uint8_t* outYuv,
                   int outWidth, int outHeight, int outStride) {
    if (!StartResize(outYuv, inWidth, inStride, outWidth, outStride)) {
        return -1;
    }
    if (int64_t{3} * inHeight >= 2 && MoveStride(inYuv, inWidth, inHeight, inStride) != 0) {
        return -1;
    }
    const int ret = InterpYuv(inYuv, inWidth, inHeight, outYuv, outWidth, outHeight);
    if (ret < 0) {
        return ret;
    }
    return FinishResize(outYuv, outWidth, outHeight, outStride);
}

int ResizeViewToDstYUV(const Nv12View& in, int inWidth, int inHeight, uint8_t* outYuv, int outWidth,
                       int outHeight, int outStride) {
    const ptrdiff_t narrowest = std::min(in.lumaStride, in.chromaStride);
    if (!StartResize(outYuv, inWidth, static_cast<int>(std::min<ptrdiff_t>(narrowest, INT32_MAX)),
                     outWidth, outStride)) {
        return -1;
    }
    // Odd widths read their chroma as one flat run across rows, which only an
    // unpadded image has.
    if (in.chromaStride != inWidth && inWidth % 2 != 0) {
        LOGA_FN(kLogError, kResizeFn, "odd width %d needs an unpadded image", inWidth);
        return -1;
    }
    const int ret = InterpView(in, inWidth, inHeight, outYuv, outWidth, outHeight);
    if (ret < 0) {
        return ret;
    }
    return FinishResize(outYuv, outWidth, outHeight, outStride);
}

int InterpYuv(const uint8_t* src, int inW, int inH, uint8_t* yuvResize, int outW, int outH) {
    const int64_t luma = inW < 0 || inH < 0 ? 0 : static_cast<int64_t>(inW) * inH;
    return InterpView(Nv12View{src, inW, src + luma, inW}, inW, inH, yuvResize, outW, outH);
}

}  // namespace lorvan
