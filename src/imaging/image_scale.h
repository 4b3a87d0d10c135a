// Fixed-point 4 x 4 cubic plane scaler.
#ifndef LORVAN_IMAGING_IMAGE_SCALE_H
#define LORVAN_IMAGING_IMAGE_SCALE_H

#include <cstdint>

#include "runtime/host_memory.h"

namespace lorvan {

// Scales an unpadded plane to dstWidth x dstHeight (row pitch dstStride).
// 0 on success, -1 on failure. Only the first dstWidth bytes of each
// destination row are written.
int ImageScaleLanczosFixedMono(const uint8_t* src, int inputWidth, int inputHeight, uint8_t* dst,
                               int dstWidth, int dstHeight, int dstStride);

// One entry per (vertical phase, horizontal phase) pair, index 8 * py + px:
// 16 weights row-major (rows y0 - 1 .. y0 + 2, columns x0 - 1 .. x0 + 2),
// then the sum of the weights, which is the entry's divisor.
constexpr int kScaleWeightEntries = 64;
constexpr int kScaleWeightStride = 17;
extern const int16_t (&ScaleWeightTable)[kScaleWeightEntries][kScaleWeightStride];

// Source-to-destination ratio with 20 fractional bits, computed in single
// precision and truncated (512 -> 300 gives 1789569).
int64_t ScaleStep(int in, int out);

// Weighted sum -> output sample: the sum divided by the entry's divisor
// (truncating), then limited to 0 .. 255. Computed without a division.
uint8_t ScaleQuantise(int32_t sum, int entry);

// The start shared by the scaler and its reference: the call's log line,
// the argument checks and the padded buffer of (inputWidth + 4) x
// (inputHeight + 4) bytes from the host, not cleared (the reference clears
// and fills it; the scaler reads the mirrored margin without it). An empty
// owner when the call must fail (logged).
UniqueBuffer<uint8_t> StartScale(const uint8_t* src, int inputWidth, int inputHeight,
                                 const uint8_t* dst, int dstWidth, int dstHeight, int dstStride);

}  // namespace lorvan

#endif  // LORVAN_IMAGING_IMAGE_SCALE_H
