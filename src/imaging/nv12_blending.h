// Writing an NV12 rectangle into an NV12 frame.
#ifndef LORVAN_IMAGING_NV12_BLENDING_H
#define LORVAN_IMAGING_NV12_BLENDING_H

#include <cstdint>

namespace lorvan {

// roiRect: left, top, right, bottom in luma samples of the frame. Copies
// `height` luma rows of right - left bytes and height / 2 chroma rows of
// uvWidth bytes. 0 on success, -1 on failure.
int YuvNv12Blending(uint8_t* dst, int reserved, int dstHeight, int dstStride, const uint8_t* src,
                    int uvWidth, int height, int srcStride, const int32_t* roiRect);

}  // namespace lorvan

#endif  // LORVAN_IMAGING_NV12_BLENDING_H
