/*
 * Filters and rescales 8-bit planes: a separable 3 x 3 median, a binomial blur, a 2 x 2 average
 * and a doubling in both directions. Each plane function checks its arguments, picks a set of row
 * kernels once, then walks the rows. The median and the blur run their first pass over the whole
 * plane into tmp, laid out with the same stride, and their second pass reads it back. The scalar
 * kernels define the results at the row ends.
 */
#include "imaging/resizeACC.h"

#include <cstddef>
#include <cstdint>

#include "imaging/border.h"
#include "imaging/cpu_features.h"
#include "imaging/resizeACC_rows.h"
#include "runtime/log.h"
#include "runtime/secure_functions.h"

namespace lorvan {
namespace {

inline uint8_t Min8(uint8_t a, uint8_t b) { return a < b ? a : b; }
inline uint8_t Max8(uint8_t a, uint8_t b) { return a > b ? a : b; }
// Clamps c between the smaller and larger of a and b: for 9, 2, 5 the bounds are 2 and 9, and the
// result is 5.
inline uint8_t Med3(uint8_t a, uint8_t b, uint8_t c) {
    return Min8(Max8(a, b), Max8(c, Min8(a, b)));
}

}  // namespace

// The end samples lack a neighbour and are copied. At width 1 both stores hit the same sample.
void MedianRow_C(const uint8_t* __restrict s, uint8_t* __restrict t, int width) {
    t[0] = s[0];
    t[width - 1] = s[width - 1];
    for (int x = 1; x < width - 1; ++x) {
        t[x] = Med3(s[x - 1], s[x], s[x + 1]);
    }
}

// Takes the median of three row medians, which can differ from the median of all nine: rows 0 0 9,
// 0 0 9 and 9 9 9 give 0, not 9. The end columns are copied from s.
void MedianColumn_C(const uint8_t* __restrict up, const uint8_t* __restrict mid,
                    const uint8_t* __restrict down, const uint8_t* __restrict s,
                    uint8_t* __restrict d, int width) {
    d[0] = s[0];
    d[width - 1] = s[width - 1];
    for (int x = 1; x < width - 1; ++x) {
        d[x] = Med3(up[x], mid[x], down[x]);
    }
}

// Rounds up at both stages, so the result can exceed a single rounded mean: 0, 1 over 0, 0 gives 1
// and 0, then 1, where (sum + 2) >> 2 gives 0. A replacement must keep both stages.
void AverageRowPair_C(const uint8_t* __restrict r0, const uint8_t* __restrict r1,
                      uint8_t* __restrict d, int outWidth) {
    for (int i = 0; i < outWidth; ++i) {
        const unsigned top = (r0[2 * i] + r0[2 * i + 1] + 1u) >> 1;
        const unsigned bottom = (r1[2 * i] + r1[2 * i + 1] + 1u) >> 1;
        d[i] = static_cast<uint8_t>((top + bottom + 1u) >> 1);
    }
}

// Weights 1, 2, 1 sum to 4, so the result fits a byte. It truncates here and again in the row
// pass: a lone 255 becomes 127, then 63 at its centre.
void BinomialColumn_C(const uint8_t* __restrict up, const uint8_t* __restrict mid,
                      const uint8_t* __restrict down, uint8_t* __restrict t, int width) {
    for (int x = 0; x < width; ++x) {
        t[x] = static_cast<uint8_t>((up[x] + 2u * mid[x] + down[x]) >> 2);
    }
}

// The ends repeat the border sample, so 1, 2, 1 becomes 3, 1. This reads t[1] and t[width - 2], so
// width must be at least 2.
void BinomialRow_C(const uint8_t* __restrict t, uint8_t* __restrict d, int width) {
    d[0] = static_cast<uint8_t>((3u * t[0] + t[1]) >> 2);
    for (int x = 1; x < width - 1; ++x) {
        d[x] = static_cast<uint8_t>((t[x - 1] + 2u * t[x] + t[x + 1]) >> 2);
    }
    d[width - 1] = static_cast<uint8_t>((3u * t[width - 1] + t[width - 2]) >> 2);
}

// One destination row from its nearer row `a` and farther row `b`:
// 9a + 3a' + 3b + b' = 3 * (3a + b) + (3a' + b').
void UpscaleRow_C(const uint8_t* __restrict a, const uint8_t* __restrict b, uint8_t* __restrict d,
                  int width) {
    // The weights sum to 16 and the 8 rounds to nearest. With a and b both 0, 160 the output is 0,
    // 40, 120, 160. At width 1 the sample stands in for its own right neighbour, and both outputs
    // come from this first block.
    const int last = width - 1;
    {
        const unsigned v = 3u * a[0] + b[0];
        const unsigned vr = 3u * a[last > 0 ? 1 : 0] + b[last > 0 ? 1 : 0];
        d[0] = static_cast<uint8_t>((4u * v + 8u) >> 4);
        d[1] = static_cast<uint8_t>((3u * v + vr + 8u) >> 4);
    }
    for (int i = 1; i < last; ++i) {
        const unsigned vl = 3u * a[i - 1] + b[i - 1];
        const unsigned v = 3u * a[i] + b[i];
        const unsigned vr = 3u * a[i + 1] + b[i + 1];
        d[2 * i] = static_cast<uint8_t>((3u * v + vl + 8u) >> 4);
        d[2 * i + 1] = static_cast<uint8_t>((3u * v + vr + 8u) >> 4);
    }
    if (last > 0) {
        const unsigned vl = 3u * a[last - 1] + b[last - 1];
        const unsigned v = 3u * a[last] + b[last];
        d[2 * last] = static_cast<uint8_t>((3u * v + vl + 8u) >> 4);
        d[2 * last + 1] = static_cast<uint8_t>((4u * v + 8u) >> 4);
    }
}

// Does the scalar part for a vector row. False means the whole row is finished; true means source
// samples 1 to width - 2, at least `lanes` of them, remain for the caller. The two-sample calls
// treat their inner ends as borders, so d[3] and d[2 * width - 4] are provisional and the caller
// has to write them after this call.
bool UpscaleRowEdges(const uint8_t* a, const uint8_t* b, uint8_t* d, int width, int lanes) {
    if (width - 2 < lanes) {
        UpscaleRow_C(a, b, d, width);
        return false;
    }
    UpscaleRow_C(a, b, d, 2);
    UpscaleRow_C(a + width - 2, b + width - 2, d + 2 * (width - 2), 2);
    return true;
}

ResizeACCRows SelectResizeACCRows(unsigned features) {
    // Positional initialisation: the order here must follow the fields of ResizeACCRows.
    ResizeACCRows rows{MedianRow_C,      MedianColumn_C, AverageRowPair_C,
                       BinomialColumn_C, BinomialRow_C,  UpscaleRow_C};
    LORVAN_TAKE_VECTOR_ROWS(rows, features, ResizeACCVectorRows);
    return rows;
}

int median_3x3_separable(const uint8_t* src, uint8_t* dst, uint8_t* tmp, int width, int height,
                         int stride) {
    // Height must be at least 2 because the first and last rows are copied unfiltered. At height 2
    // the column loop does not run, and dst is just those two rows.
    if (src == nullptr || dst == nullptr || tmp == nullptr || width < 1 || height < 2 ||
        stride < width) {
        LOGE("invalid plane. width:%d height:%d stride:%d", width, height, stride);
        return -1;
    }
    const ResizeACCRows rows = SelectResizeACCRows(CpuFeatures());
    const ptrdiff_t step = stride;
    for (int y = 0; y < height; ++y) {
        rows.medianRow(src + y * step, tmp + y * step, width);
    }
    (void)memcpy_s(dst, static_cast<size_t>(width), src, static_cast<size_t>(width));
    // src is read again here and for the last row, so dst must not share its memory.
    for (int y = 1; y < height - 1; ++y) {
        rows.medianColumn(tmp + (y - 1) * step, tmp + y * step, tmp + (y + 1) * step,
                          src + y * step, dst + y * step, width);
    }
    const ptrdiff_t last = (height - 1) * step;
    return memcpy_s(dst + last, static_cast<size_t>(width), src + last, static_cast<size_t>(width));
}

void downscale_x4_avg_uv(const uint8_t* src, uint8_t* dst, int width, int height, int srcStride,
                         int dstStride) {
    if (width % 2 != 0 || height % 2 != 0) {
        LOGE("width or height is not divided by 2. width:%d height:%d", width, height);
        return;
    }
    // An empty plane returns silently, before the pointers are checked. Even negative sizes pass
    // on to the check below.
    if (width == 0 || height == 0) {
        return;
    }
    if (src == nullptr || dst == nullptr || width < 0 || height < 0 || srcStride < width ||
        dstStride < width / 2) {
        LOGE("invalid plane. width:%d height:%d srcStride:%d dstStride:%d", width, height,
             srcStride, dstStride);
        return;
    }
    const ResizeACCRows rows = SelectResizeACCRows(CpuFeatures());
    const ptrdiff_t sstep = srcStride;
    const ptrdiff_t dstep = dstStride;
    for (int j = 0; j < height / 2; ++j) {
        const uint8_t* r0 = src + 2 * j * sstep;
        rows.averageRowPair(r0, r0 + sstep, dst + j * dstep, width / 2);
    }
}

void binomial_blur_3x3(const uint8_t* src, uint8_t* dst, uint8_t* tmp, int width, int height,
                       int stride) {
    // The row kernel needs two samples per row, hence the minimum width.
    if (src == nullptr || dst == nullptr || tmp == nullptr || width < 2 || height < 2 ||
        stride < width) {
        LOGE("invalid plane. width:%d height:%d stride:%d", width, height, stride);
        return;
    }
    const ResizeACCRows rows = SelectResizeACCRows(CpuFeatures());
    const ptrdiff_t step = stride;
    // ClampIndex handles the neighbours at -1 and height. This pass writes tmp alone, so src is
    // fully read before dst changes.
    for (int y = 0; y < height; ++y) {
        const int up = ClampIndex(y - 1, height);
        const int down = ClampIndex(y + 1, height);
        rows.binomialColumn(src + up * step, src + y * step, src + down * step, tmp + y * step,
                            width);
    }
    for (int y = 0; y < height; ++y) {
        rows.binomialRow(tmp + y * step, dst + y * step, width);
    }
}

void upscale_x4_bilinear(const uint8_t* src, uint8_t* dst, int width, int height, int srcStride,
                         int dstStride) {
    // The 64-bit product keeps 2 * width from overflowing, and the height limit does the same for
    // 2 * height in the loop.
    if (src == nullptr || dst == nullptr || width < 1 || height < 1 || srcStride < width ||
        static_cast<int64_t>(dstStride) < 2 * static_cast<int64_t>(width) ||
        height > INT32_MAX / 2) {
        LOGE("invalid plane. width:%d height:%d srcStride:%d dstStride:%d", width, height,
             srcStride, dstStride);
        return;
    }
    const ResizeACCRows rows = SelectResizeACCRows(CpuFeatures());
    const ptrdiff_t sstep = srcStride;
    const ptrdiff_t dstep = dstStride;
    for (int y = 0; y < 2 * height; ++y) {
        // Each source row yields two output rows, the even one leaning to the row above and the
        // odd one to the row below: y = 2 uses rows 1 and 0, y = 3 uses rows 1 and 2.
        const int near = y >> 1;
        const int far = ClampIndex((y & 1) != 0 ? near + 1 : near - 1, height);
        rows.upscaleRow(src + near * sstep, src + far * sstep, dst + y * dstep, width);
    }
}

}  // namespace lorvan
