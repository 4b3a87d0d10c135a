/*
 * Filters 8-bit planes in four ways: a separable 3 x 3 median, a halving average, a 1-2-1 blur and
 * a doubling bilinear enlargement. The median and the blur work in two passes through `tmp`, which
 * shares the images' `stride` and must be complete before the second pass reads it. The two
 * scalers write directly to `dst` and take the source size as `width` and `height`.
 */
#include "reference/resizeACC_ref.h"

#include <cstddef>

#include "imaging/border.h"

namespace lorvan {
namespace ref {
namespace {

// Clamps c to the range between a and b, which gives the median: for 9, 2, 5 the range is 2 to 9
// and the result 5.
inline uint8_t Med3(uint8_t a, uint8_t b, uint8_t c) {
    const uint8_t lo = a < b ? a : b;
    const uint8_t hi = a < b ? b : a;
    return c < lo ? lo : (c > hi ? hi : c);
}

}  // namespace

// Takes the median of three row medians, which can differ from the true median of the nine
// samples.
int median_3x3_separable(const uint8_t* src, uint8_t* dst, uint8_t* tmp, int width, int height,
                         int stride) {
    const ptrdiff_t step = stride;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const uint8_t* s = src + y * step;
            tmp[y * step + x] = (x == 0 || x == width - 1) ? s[x] : Med3(s[x - 1], s[x], s[x + 1]);
        }
    }
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // The outer ring lacks a full neighbourhood, so it is copied from `src` and not from
            // the half-filtered `tmp`.
            const bool outer = y == 0 || y == height - 1 || x == 0 || x == width - 1;
            dst[y * step + x] =
                outer ? src[y * step + x]
                      : Med3(tmp[(y - 1) * step + x], tmp[y * step + x], tmp[(y + 1) * step + x]);
        }
    }
    return 0;
}

void downscale_x4_avg_uv(const uint8_t* src, uint8_t* dst, int width, int height, int srcStride,
                         int dstStride) {
    // Halving drops an odd last row or column: width 5 gives 2 samples and column 4 is not read.
    for (int j = 0; j < height / 2; ++j) {
        for (int i = 0; i < width / 2; ++i) {
            const int a = src[(2 * j) * srcStride + 2 * i];
            const int b = src[(2 * j) * srcStride + 2 * i + 1];
            const int c = src[(2 * j + 1) * srcStride + 2 * i];
            const int d = src[(2 * j + 1) * srcStride + 2 * i + 1];
            // Each stage rounds up, which a single rounded mean would not match: 0, 1, 0, 0 gives
            // 1 and 0, then 1, while (1 + 2) >> 2 is 0.
            dst[j * dstStride + i] =
                static_cast<uint8_t>((((a + b + 1) >> 1) + ((c + d + 1) >> 1) + 1) >> 1);
        }
    }
}

void binomial_blur_3x3(const uint8_t* src, uint8_t* dst, uint8_t* tmp, int width, int height,
                       int stride) {
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const int up = src[ClampIndex(y - 1, height) * stride + x];
            const int down = src[ClampIndex(y + 1, height) * stride + x];
            // Both passes truncate: 0, 1, 1 gives 3 >> 2 = 0.
            tmp[y * stride + x] = static_cast<uint8_t>((up + 2 * src[y * stride + x] + down) >> 2);
        }
    }
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const int left = tmp[y * stride + ClampIndex(x - 1, width)];
            const int right = tmp[y * stride + ClampIndex(x + 1, width)];
            dst[y * stride + x] =
                static_cast<uint8_t>((left + 2 * tmp[y * stride + x] + right) >> 2);
        }
    }
}

void upscale_x4_bilinear(const uint8_t* src, uint8_t* dst, int width, int height, int srcStride,
                         int dstStride) {
    for (int y = 0; y < 2 * height; ++y) {
        // Outputs 2n and 2n + 1 both lie in source sample n; the even one leans towards n - 1, the
        // odd one towards n + 1.
        const int yn = y >> 1;
        const int yf = ClampIndex((y & 1) != 0 ? yn + 1 : yn - 1, height);
        for (int x = 0; x < 2 * width; ++x) {
            const int xn = x >> 1;
            const int xf = ClampIndex((x & 1) != 0 ? xn + 1 : xn - 1, width);
            // The weights are 3/4 and 1/4 per axis, 16 in total: near column 0 and far column 16
            // give (64 + 8) >> 4 = 4.
            const int sum = 9 * src[yn * srcStride + xn] + 3 * src[yn * srcStride + xf] +
                            3 * src[yf * srcStride + xn] + src[yf * srcStride + xf];
            dst[y * dstStride + x] = static_cast<uint8_t>((sum + 8) >> 4);
        }
    }
}

}  // namespace ref
}  // namespace lorvan
