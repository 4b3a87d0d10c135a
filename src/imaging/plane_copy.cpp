/*
 * Copies a strided plane row by row, leaving the bytes between rows untouched.
 */
#include "imaging/plane_copy.h"

#include "runtime/secure_functions.h"

namespace lorvan {

int64_t CopyPlane(uint8_t* dst, ptrdiff_t dstStride, const uint8_t* src, ptrdiff_t srcStride,
                  size_t width, int64_t rows) {
    // With rows at zero or below, nothing is copied and rows is returned.
    for (int64_t r = 0; r < rows; ++r) {
        if (memcpy_s(dst + r * dstStride, width, src + r * srcStride, width) != kSecureOk) {
            return r;
        }
    }
    return rows;
}

}  // namespace lorvan
