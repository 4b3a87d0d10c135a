// The plane scaler written straight from its rule.
#ifndef LORVAN_REFERENCE_IMAGE_SCALE_REF_H
#define LORVAN_REFERENCE_IMAGE_SCALE_REF_H

#include <cstdint>

namespace lorvan {
namespace ref {

// Signed division per sample, positions recomputed from the steps for every
// sample. Same checks, log lines and host buffer as the shipped scaler.
int ImageScaleLanczosFixedMono(const uint8_t* src, int inputWidth, int inputHeight, uint8_t* dst,
                               int dstWidth, int dstHeight, int dstStride);

}  // namespace ref
}  // namespace lorvan

#endif  // LORVAN_REFERENCE_IMAGE_SCALE_REF_H
