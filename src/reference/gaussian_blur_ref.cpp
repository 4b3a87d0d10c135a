/*
 * Blurs a plane with a symmetric 11-tap filter in two passes, rows of `src` into `puc_buff` and
 * then columns of `puc_buff` into `dst`. The first pass must finish first, since a column sum
 * reads rows below its own. `puc_buff` is packed at `width` bytes per row.
 */
#include "reference/gaussian_blur_ref.h"

#include "imaging/border.h"
#include "imaging/gaussian_blur.h"

namespace lorvan {
namespace ref {
namespace {

constexpr int kHalf = 5;

}  // namespace

void GaussianBlur11x11U8(const uint8_t* src, uint8_t* dst, uint8_t* puc_buff, int width, int height,
                         int srcStride, int dstStride, const uint16_t* taps) {
    const uint32_t addend = GaussianRoundingAddend(taps);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            uint32_t sum = addend;
            for (int d = -kHalf; d <= kHalf; ++d) {
                // Folds the distance onto taps 0 to 5: d = -5 and d = 5 share tap 0, and d = 0
                // takes tap 5.
                const int tap = kHalf - (d < 0 ? -d : d);
                sum += taps[tap] *
                       static_cast<uint32_t>(src[y * srcStride + ReflectIndex(x + d, width)]);
            }
            // The cast does not clamp, so the weighted sum with its addend must stay below 65536.
            puc_buff[y * width + x] = static_cast<uint8_t>(sum >> 8);
        }
    }
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            uint32_t sum = addend;
            for (int d = -kHalf; d <= kHalf; ++d) {
                const int tap = kHalf - (d < 0 ? -d : d);
                sum += taps[tap] *
                       static_cast<uint32_t>(puc_buff[ReflectIndex(y + d, height) * width + x]);
            }
            dst[y * dstStride + x] = static_cast<uint8_t>(sum >> 8);
        }
    }
}

}  // namespace ref
}  // namespace lorvan
