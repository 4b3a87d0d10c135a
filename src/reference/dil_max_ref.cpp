/*
 * Finds each pixel's maximum by rescanning its whole window, so the cost grows with the radius
 * squared.
 */
#include "reference/dil_max_ref.h"

#include <cstddef>
#include <cstring>

#include "imaging/border.h"

namespace lorvan {
namespace ref {
namespace {

inline uint8_t Max8(uint8_t a, uint8_t b) { return a > b ? a : b; }

}  // namespace

void DilMax(const uint8_t* src, uint8_t* dst, int width, int height, int stride, int radius) {
    const ptrdiff_t step = stride;
    for (int y = 0; y < height; ++y) {
        // A negative width would become a huge size_t in the memcpy below.
        if (width < 1) {
            continue;
        }
        if (radius < 0) {
            std::memcpy(dst + y * step, src + y * step, static_cast<size_t>(width));
            continue;
        }
        for (int x = 0; x < width; ++x) {
            uint8_t m = 0;
            // 64-bit offsets keep y + i and x + j from overflowing int at a large radius.
            for (int64_t i = -radius; i <= radius; ++i) {
                const int yy = ClampIndex(y + i, height);
                for (int64_t j = -radius; j <= radius; ++j) {
                    const int xx = ClampIndex(x + j, width);
                    m = Max8(m, src[yy * step + xx]);
                }
            }
            // Later windows still read this position from src, so writing in place would spread
            // maxima too far.
            dst[y * step + x] = m;
        }
    }
}

}  // namespace ref
}  // namespace lorvan
