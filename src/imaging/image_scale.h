// Fixed-point 4 x 4 cubic plane scaler.
#ifndef LORVAN_IMAGING_IMAGE_SCALE_H
#define LORVAN_IMAGING_IMAGE_SCALE_H

#include <cstdint>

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

// Source index of padded sample k (k may lie up to two samples outside the
// plane) for a plane of n >= 1 samples: reflection about the edge sample,
// folded again for planes of fewer than 3 samples.
int ScaleMirrorIndex(int k, int n);

// Source-to-destination ratio with 20 fractional bits, computed in single
// precision and truncated (512 -> 300 gives 1789569).
int64_t ScaleStep(int in, int out);

// Weighted sum -> output sample: the sum divided by the entry's divisor
// (truncating), then limited to 0 .. 255. Computed without a division.
uint8_t ScaleQuantise(int32_t sum, int entry);

namespace ref {

// The same scaler written straight from the rule: signed division per
// sample, positions recomputed from the steps for every sample.
int ImageScaleLanczosFixedMono(const uint8_t* src, int inputWidth, int inputHeight, uint8_t* dst,
                               int dstWidth, int dstHeight, int dstStride);

}  // namespace ref
}  // namespace lorvan

#endif  // LORVAN_IMAGING_IMAGE_SCALE_H
