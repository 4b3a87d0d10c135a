/*
 * Spreads one grey value through a plane: a sample becomes that value if it occurs anywhere in the
 * window reaching kWidth columns and kHeight rows to each side, and otherwise keeps its source
 * value. Each window is searched afresh in `src`, so `dst` must not overlap it.
 */
#include "reference/erosion_dilation_ref.h"

#include <cstddef>

#include "imaging/border.h"
#include "imaging/erosion_dilation.h"

namespace lorvan {
namespace ref {

int Erosion_Dilation_ACC(const uint8_t* src, uint8_t* dst, int width, int height, int stride,
                         int kWidth, int kHeight, int value) {
    if (MorphologyWindowRejected(width, height, kWidth, kHeight) || src == nullptr ||
        dst == nullptr || stride < width) {
        return kMorphologyRejected;
    }
    // Only the low 8 bits of `value` count: 256 searches for 0.
    const uint8_t v = static_cast<uint8_t>(value);
    const ptrdiff_t step = stride;
    for (int y = 0; y < height; ++y) {
        const int y0 = ClampIndex(y - kHeight, height);
        const int y1 = ClampIndex(y + kHeight, height);
        for (int x = 0; x < width; ++x) {
            const int x0 = ClampIndex(x - kWidth, width);
            const int x1 = ClampIndex(x + kWidth, width);
            bool found = false;
            // The break below leaves one row only; testing `found` here ends the search.
            for (int wy = y0; wy <= y1 && !found; ++wy) {
                for (int wx = x0; wx <= x1; ++wx) {
                    if (src[wy * step + wx] == v) {
                        found = true;
                        break;
                    }
                }
            }
            dst[y * step + x] = found ? v : src[y * step + x];
        }
    }
    return 0;
}

}  // namespace ref
}  // namespace lorvan
