// Error lines of this file name lorvan_pipeline.cpp: hosts filter on it and tests pin it.
#define LORVAN_LOG_SOURCE "lorvan_pipeline.cpp"

#include "imaging/nv12_blending.h"

#include <cstddef>

#include "imaging/plane_copy.h"
#include "runtime/log.h"

namespace lorvan {
namespace {

// The rectangle's rows must stay inside the frame and inside the source
// image; sizes must not be negative.
bool RectangleFits(const uint8_t* dst, int dstHeight, int dstStride, const uint8_t* src,
                   int uvWidth, int height, int srcStride, const int32_t* roiRect) {
    if (dst == nullptr || src == nullptr || roiRect == nullptr) {
        return false;
    }
    const int64_t left = roiRect[0];
    const int64_t top = roiRect[1];
    const int64_t right = roiRect[2];
    const int64_t bottom = roiRect[3];
    const int64_t width = right - left;
    if (bottom < top || top < 0 || left < 0 || width < 0) {
        return false;
    }
    if (height < 0 || uvWidth < 0 || dstHeight < 0 || dstStride < 0 || srcStride < 0) {
        return false;
    }
    return right <= dstStride && top + height <= dstHeight &&
           (left & ~int64_t{1}) + uvWidth <= dstStride && width <= srcStride &&
           uvWidth <= srcStride;
}

}  // namespace

int YuvNv12Blending(uint8_t* dst, int reserved, int dstHeight, int dstStride, const uint8_t* src,
                    int uvWidth, int height, int srcStride, const int32_t* roiRect) {
    (void)reserved;
    if (!RectangleFits(dst, dstHeight, dstStride, src, uvWidth, height, srcStride, roiRect)) {
        LOGE("YuvNv12Blending invalid param");
        return -1;
    }
    if (height < 1) {
        return 0;
    }
    const int left = roiRect[0];
    const int top = roiRect[1];
    const size_t width = static_cast<size_t>(roiRect[2] - left);
    uint8_t* lumaDst = dst + static_cast<ptrdiff_t>(top) * dstStride + left;
    const int64_t lumaRows = CopyPlane(lumaDst, dstStride, src, srcStride, width, height);
    if (lumaRows != height) {
        LOGE("YuvNv12Blending h: %d", static_cast<int>(lumaRows));
        return -1;
    }
    if (height < 2) {
        return 0;
    }
    // An odd left starts at the U byte of its pair; an odd top at the chroma
    // row of the luma row above.
    uint8_t* chromaDst =
        dst + (static_cast<ptrdiff_t>(dstHeight) + top / 2) * dstStride + (left & ~1);
    const uint8_t* chromaSrc = src + static_cast<ptrdiff_t>(height) * srcStride;
    const int64_t chromaRows = CopyPlane(chromaDst, dstStride, chromaSrc, srcStride,
                                         static_cast<size_t>(uvWidth), height / 2);
    if (chromaRows != height / 2) {
        LOGE("YuvNv12Blending UV h: %d", static_cast<int>(chromaRows));
        return -1;
    }
    return 0;
}

}  // namespace lorvan
