// Lines of this file carry the pipeline's source name.
#define LORVAN_LOG_SOURCE "lorvan_pipeline.cpp"

#include "imaging/dil_max.h"

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "imaging/border.h"
#include "imaging/dil_max_rows.h"
#include "imaging/plane_copy.h"
#include "runtime/host_memory.h"
#include "runtime/log.h"
#include "runtime/secure_functions.h"

namespace lorvan {
namespace {

constexpr int kDilMaxNoMemory = -1000;
constexpr int kDilMaxBadArgument = -1;

// Column maxima of one row are gathered into a stack line of this many
// samples; wider rows are done in column tiles.
constexpr int kLineSamples = 4096;
constexpr int kMinTile = 256;

inline uint8_t Max8(uint8_t a, uint8_t b) { return a > b ? a : b; }

}  // namespace

void ColumnMaxRow_C(uint8_t* __restrict line, const uint8_t* __restrict row, int n) {
    for (int i = 0; i < n; ++i) {
        line[i] = Max8(line[i], row[i]);
    }
}

void WindowMaxRow_C(const uint8_t* base, uint8_t* __restrict out, int n, int r) {
    if (r == 3) {
        // The pipeline's 7 x 7 window in one pass over the row.
        for (int i = 0; i < n; ++i) {
            const uint8_t a = Max8(Max8(base[i - 3], base[i - 2]), base[i - 1]);
            const uint8_t b = Max8(Max8(base[i + 1], base[i + 2]), base[i + 3]);
            out[i] = Max8(Max8(a, b), base[i]);
        }
        return;
    }
    std::memcpy(out, base - r, static_cast<size_t>(n));
    for (int j = -r + 1; j <= r; ++j) {
        const uint8_t* __restrict s = base + j;
        for (int i = 0; i < n; ++i) {
            out[i] = Max8(out[i], s[i]);
        }
    }
}

DilMaxRows SelectDilMaxRows() { return DilMaxRows{ColumnMaxRow_C, WindowMaxRow_C}; }

namespace {

// Maximum of line[x - r .. x + r] clipped to [lineStart, lineEnd).
uint8_t ClippedMax(const uint8_t* line, int lineStart, int lineEnd, int x, int r) {
    const int a = x - r < lineStart ? lineStart : x - r;
    const int b = x + r > lineEnd - 1 ? lineEnd - 1 : x + r;
    uint8_t m = 0;
    for (int i = a; i <= b; ++i) {
        m = Max8(m, line[i - lineStart]);
    }
    return m;
}

// line[i] = max over rows of src column (x0 + i), rows y0..y1.
void ColumnMax(const DilMaxRows& rows, const uint8_t* src, ptrdiff_t step, int y0, int y1, int x0,
               int count, uint8_t* line) {
    std::memcpy(line, src + y0 * step + x0, static_cast<size_t>(count));
    for (int y = y0 + 1; y <= y1; ++y) {
        rows.accumulate(line, src + y * step + x0, count);
    }
}

// out[x] for x in [x0, x1): max of line over [x - r, x + r] clipped to the
// line's span [lineStart, lineEnd), which is already clipped to the plane.
void RowMax(const DilMaxRows& rows, const uint8_t* line, int lineStart, int lineEnd, int x0, int x1,
            int r, uint8_t* out) {
    // Columns whose window lies inside the line need no clipping.
    int innerBegin = lineStart + r > x0 ? lineStart + r : x0;
    int innerEnd = lineEnd - r < x1 ? lineEnd - r : x1;
    if (innerEnd < innerBegin) {
        innerBegin = x1;
        innerEnd = x1;
    }
    for (int x = x0; x < innerBegin; ++x) {
        out[x] = ClippedMax(line, lineStart, lineEnd, x, r);
    }
    if (innerEnd > innerBegin) {
        const int n = innerEnd - innerBegin;
        const uint8_t* base = line + (innerBegin - lineStart);
        rows.window(base, out + innerBegin, n, r);
    }
    for (int x = innerEnd > innerBegin ? innerEnd : innerBegin; x < x1; ++x) {
        out[x] = ClippedMax(line, lineStart, lineEnd, x, r);
    }
}

// Same bytes as the direct clamped scan: clamping only repeats edge samples,
// which the clipped window already holds, and a square maximum separates.
void SeparableMax(const uint8_t* src, uint8_t* dst, int width, int height, int stride, int radius) {
    const ptrdiff_t step = stride;
    // Radii beyond the plane reach no further than its edges.
    const int rx = radius < width ? radius : width;
    const int ry = radius < height ? radius : height;
    const int tile = kLineSamples - 2 * rx;
    const DilMaxRows rows = SelectDilMaxRows();
    uint8_t line[kLineSamples];
    for (int y = 0; y < height; ++y) {
        const int y0 = ClampIndex(y - ry, height);
        const int y1 = ClampIndex(y + ry, height);
        uint8_t* out = dst + y * step;
        for (int x0 = 0; x0 < width; x0 += tile) {
            const int x1 = width - x0 < tile ? width : x0 + tile;
            const int lineStart = ClampIndex(x0 - rx, width);
            const int lineEnd = x1 + rx > width ? width : x1 + rx;
            ColumnMax(rows, src, step, y0, y1, lineStart, lineEnd - lineStart, line);
            RowMax(rows, line, lineStart, lineEnd, x0, x1, rx, out);
        }
    }
}

// Clipped direct scan for radii too wide for the stack line.
void ClippedScanMax(const uint8_t* src, uint8_t* dst, int width, int height, int stride,
                    int radius) {
    const ptrdiff_t step = stride;
    const int rx = radius < width ? radius : width;
    const int ry = radius < height ? radius : height;
    for (int y = 0; y < height; ++y) {
        const int y0 = ClampIndex(y - ry, height);
        const int y1 = ClampIndex(y + ry, height);
        for (int x = 0; x < width; ++x) {
            const int x0 = ClampIndex(x - rx, width);
            const int x1 = ClampIndex(x + rx, width);
            uint8_t m = 0;
            for (int yy = y0; yy <= y1; ++yy) {
                for (int xx = x0; xx <= x1; ++xx) {
                    m = Max8(m, src[yy * step + xx]);
                }
            }
            dst[y * step + x] = m;
        }
    }
}

}  // namespace

int DilMax(const uint8_t* src, uint8_t* dst, int width, int height, int stride, int radius) {
    UniqueBuffer<uint8_t> tmpBuffer(nullptr, nullptr);
    if (src == dst) {
        const int64_t size = static_cast<int64_t>(stride) * height;
        if (size <= INT_MAX) {
            tmpBuffer = MakeUniquePtr<uint8_t>(size <= 0 ? 0 : static_cast<int>(size));
        }
        if (tmpBuffer.get() == nullptr) {
            LOGE("DilMax malloc tmpUptr error ");
            return kDilMaxNoMemory;
        }
        LOGA(kLogInfo, "DilMax tmpBuffer :%p", static_cast<void*>(tmpBuffer.get()));
        if (memcpy_s(tmpBuffer.get(), static_cast<size_t>(size), src, static_cast<size_t>(size)) !=
            kSecureOk) {
            LOGE("DilMax memcpy_s tmpBuffer error");
            return kDilMaxNoMemory;
        }
        src = tmpBuffer.get();
    }
    if (width < 1 || height < 1) {
        return 0;
    }
    if (src == nullptr || dst == nullptr || stride < width) {
        LOGE("DilMax invalid plane: width[%d] height[%d] stride[%d]", width, height, stride);
        return kDilMaxBadArgument;
    }

    if (radius < 0) {
        // Distinct planes here: an in-place call has copied its source first.
        (void)CopyPlane(dst, stride, src, stride, static_cast<size_t>(width), height);
    } else if (kLineSamples - 2 * (radius < width ? radius : width) >= kMinTile) {
        SeparableMax(src, dst, width, height, stride, radius);
    } else {
        // A radius this large only occurs on very wide planes.
        ClippedScanMax(src, dst, width, height, stride, radius);
    }
    return 0;
}

}  // namespace lorvan
