// The one strided plane copy: rows of a fixed width between two layouts.
#ifndef LORVAN_IMAGING_PLANE_COPY_H
#define LORVAN_IMAGING_PLANE_COPY_H

#include <cstddef>
#include <cstdint>

namespace lorvan {

// Copies `rows` rows of `width` bytes, row r from src + r * srcStride to
// dst + r * dstStride, each through memcpy_s with `width` as capacity and
// count, and stops at the first copy that fails. Returns the number of rows
// copied: `rows` on success, else the index of the failing row.
int64_t CopyPlane(uint8_t* dst, ptrdiff_t dstStride, const uint8_t* src, ptrdiff_t srcStride,
                  size_t width, int64_t rows);

}  // namespace lorvan

#endif  // LORVAN_IMAGING_PLANE_COPY_H
