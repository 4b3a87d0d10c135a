// The merge written straight from its rule, one sample at a time.
#ifndef LORVAN_REFERENCE_MERGE_GAUSS_REF_H
#define LORVAN_REFERENCE_MERGE_GAUSS_REF_H

#include <cstdint>

namespace lorvan {
namespace ref {

void MergeGaussLuma(const uint8_t* cropLuma, const uint8_t* gauss, uint8_t* mergeLuma, int count);

}  // namespace ref
}  // namespace lorvan

#endif  // LORVAN_REFERENCE_MERGE_GAUSS_REF_H
