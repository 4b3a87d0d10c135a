/*
 * Blends two planes in place: `mergeLuma` holds one input on entry and the result on return, and a
 * `gauss` of 0 yields the crop sample.
 */
#include "reference/merge_gauss_ref.h"

#include <cmath>

#include "imaging/unit_scale.h"

namespace lorvan {
namespace ref {
namespace {

uint8_t MergeSample(uint8_t crop, uint8_t superResolved, uint8_t gauss) {
    const float o = crop;
    // fmaf rounds once; a separate multiply and add could shift the truncated result.
    const float v = std::fmaf(gauss, (superResolved - o) * kInverse255, o);
    if (v < 0.0f) {
        return 0;
    }
    return v > 255.0f ? 255 : static_cast<uint8_t>(v);
}

}  // namespace

void MergeGaussLuma(const uint8_t* cropLuma, const uint8_t* gauss, uint8_t* mergeLuma, int count) {
    for (int i = 0; i < count; ++i) {
        mergeLuma[i] = MergeSample(cropLuma[i], mergeLuma[i], gauss[i]);
    }
}

}  // namespace ref
}  // namespace lorvan
