// Fixed-point 4 x 4 cubic plane scaler.
#ifndef LORVAN_IMAGING_IMAGE_SCALE_H
#define LORVAN_IMAGING_IMAGE_SCALE_H

#include <cstdint>

namespace lorvan {

// Scales an unpadded plane to dstWidth x dstHeight (row pitch dstStride).
// 0 on success, -1 on failure.
int ImageScaleLanczosFixedMono(const uint8_t* src, int inputWidth, int inputHeight, uint8_t* dst,
                               int dstWidth, int dstHeight, int dstStride);

}  // namespace lorvan

#endif  // LORVAN_IMAGING_IMAGE_SCALE_H
