// Square maximum filter with replicated borders.
#ifndef LORVAN_IMAGING_DIL_MAX_H
#define LORVAN_IMAGING_DIL_MAX_H

#include <cstdint>

namespace lorvan {

// dst may equal src. 0 on success, -1000 when the in-place copy fails, -1 for
// a null plane or a stride below the width.
int DilMax(const uint8_t* src, uint8_t* dst, int width, int height, int stride, int radius);

}  // namespace lorvan

#endif  // LORVAN_IMAGING_DIL_MAX_H
