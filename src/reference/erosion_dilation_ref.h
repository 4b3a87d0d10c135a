// The grey-value spreading written straight from its rule.
#ifndef LORVAN_REFERENCE_EROSION_DILATION_REF_H
#define LORVAN_REFERENCE_EROSION_DILATION_REF_H

#include <cstdint>

namespace lorvan {
namespace ref {

// Direct window scan of `src` into a separate `dst`; no allocation, no log.
// Same acceptance rules and results as the running-count version.
int Erosion_Dilation_ACC(const uint8_t* src, uint8_t* dst, int width, int height, int stride,
                         int kWidth, int kHeight, int value);

}  // namespace ref
}  // namespace lorvan

#endif  // LORVAN_REFERENCE_EROSION_DILATION_REF_H
