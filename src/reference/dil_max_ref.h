// The square maximum written straight from its rule.
#ifndef LORVAN_REFERENCE_DIL_MAX_REF_H
#define LORVAN_REFERENCE_DIL_MAX_REF_H

#include <cstdint>

namespace lorvan {
namespace ref {

// Direct (2*radius+1)^2 scan with clamped coordinates; src and dst distinct.
// A negative radius copies. No allocation, no log.
void DilMax(const uint8_t* src, uint8_t* dst, int width, int height, int stride, int radius);

}  // namespace ref
}  // namespace lorvan

#endif  // LORVAN_REFERENCE_DIL_MAX_REF_H
