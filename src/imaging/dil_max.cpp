// Error lines of this file name lorvan_pipeline.cpp: hosts filter on it and tests pin it.
#define LORVAN_LOG_SOURCE "lorvan_pipeline.cpp"

#include "imaging/dil_max.h"

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "imaging/border.h"
#include "imaging/cpu_features.h"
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

void ColumnMaxRow_C(const uint8_t* const* rows, int count, uint8_t* line, int begin, int n) {
    if (rows[0] != line) {
        std::memcpy(line + begin, rows[0] + begin, static_cast<size_t>(n - begin));
    }
    // Row by row, so that the compiler can vectorise each pass.
    for (int k = 1; k < count; ++k) {
        const uint8_t* __restrict row = rows[k];
        uint8_t* __restrict out = line;
        for (int i = begin; i < n; ++i) {
            out[i] = Max8(out[i], row[i]);
        }
    }
}

void ColumnMaxPairRow_C(const uint8_t* const* rows, int count, uint8_t* lineA, uint8_t* lineB,
                        int begin, int n) {
    // The rows both windows hold go into lineB first.
    std::memcpy(lineB + begin, rows[1] + begin, static_cast<size_t>(n - begin));
    for (int k = 2; k < count - 1; ++k) {
        const uint8_t* __restrict row = rows[k];
        uint8_t* __restrict out = lineB;
        for (int i = begin; i < n; ++i) {
            out[i] = Max8(out[i], row[i]);
        }
    }
    const uint8_t* __restrict first = rows[0];
    const uint8_t* __restrict last = rows[count - 1];
    uint8_t* __restrict a = lineA;
    uint8_t* __restrict b = lineB;
    for (int i = begin; i < n; ++i) {
        a[i] = Max8(b[i], first[i]);
        b[i] = Max8(b[i], last[i]);
    }
}

void ColumnMaxQuadRow_C(const uint8_t* const* rows, int count, uint8_t* const* lines, int begin,
                        int n) {
    // The rows all four windows hold go into the last line first.
    const int w = count - 3;
    uint8_t* __restrict core = lines[3];
    std::memcpy(core + begin, rows[3] + begin, static_cast<size_t>(n - begin));
    for (int k = 4; k < w; ++k) {
        const uint8_t* __restrict row = rows[k];
        for (int i = begin; i < n; ++i) {
            core[i] = Max8(core[i], row[i]);
        }
    }
    const uint8_t* __restrict r0 = rows[0];
    const uint8_t* __restrict r1 = rows[1];
    const uint8_t* __restrict r2 = rows[2];
    const uint8_t* __restrict rw = rows[w];
    const uint8_t* __restrict rw1 = rows[w + 1];
    const uint8_t* __restrict rw2 = rows[w + 2];
    uint8_t* __restrict l0 = lines[0];
    uint8_t* __restrict l1 = lines[1];
    uint8_t* __restrict l2 = lines[2];
    for (int i = begin; i < n; ++i) {
        const uint8_t a = Max8(core[i], Max8(r1[i], r2[i]));
        const uint8_t b = Max8(core[i], Max8(rw[i], rw1[i]));
        l0[i] = Max8(a, r0[i]);
        l1[i] = Max8(a, rw[i]);
        l2[i] = Max8(b, r2[i]);
        core[i] = Max8(b, rw2[i]);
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

DilMaxRows SelectDilMaxRows(unsigned features) {
    DilMaxRows rows{ColumnMaxRow_C, ColumnMaxPairRow_C, ColumnMaxQuadRow_C, WindowMaxRow_C};
    LORVAN_TAKE_VECTOR_ROWS(rows, features, DilMaxVectorRows);
    return rows;
}

namespace {

// Where the source rows are read. In place, a row is saved into a ring of
// the last `ringRows` rows before its output overwrites it; the rows saved
// so far then come from the ring, the rest from the plane.
class SourceRows {
public:
    SourceRows(const uint8_t* plane, ptrdiff_t step, int width, uint8_t* ring, int ringRows)
        : plane_(plane), step_(step), width_(width), ring_(ring), ringRows_(ringRows) {}

    // Call before output row y is written (rows in increasing order).
    void Save(int y) {
        if (ring_ != nullptr) {
            savedSlot_ = savedSlot_ + 1 == ringRows_ ? 0 : savedSlot_ + 1;
            std::memcpy(Slot(savedSlot_), plane_ + y * step_, static_cast<size_t>(width_));
            saved_ = y;
        }
    }
    // Row k of the source; a saved row is one of the last ringRows saved.
    const uint8_t* Row(int k) const {
        if (k > saved_) {
            return plane_ + k * step_;
        }
        const int slot = savedSlot_ - (saved_ - k);
        return Slot(slot < 0 ? slot + ringRows_ : slot);
    }

private:
    uint8_t* Slot(int slot) const { return ring_ + static_cast<ptrdiff_t>(slot) * width_; }

    const uint8_t* plane_;
    ptrdiff_t step_;
    int width_;
    uint8_t* ring_;
    int ringRows_;
    int saved_ = -1;
    int savedSlot_ = -1;
};

// Rows handed to one column call; longer windows take several calls, each
// after the first folding in the line so far.
constexpr int kRowBatch = 64;

// line[i] = max over rows y0..y1 of source column (x0 + i), i < count.
void ColumnMax(const DilMaxRows& rows, const SourceRows& source, int y0, int y1, int x0, int count,
               uint8_t* line) {
    const uint8_t* batch[kRowBatch];
    int k = y0;
    bool first = true;
    while (k <= y1) {
        int used = 0;
        if (!first) {
            batch[used++] = line;
        }
        for (; used < kRowBatch && k <= y1; ++k) {
            batch[used++] = source.Row(k) + x0;
        }
        rows.column(batch, used, line, 0, count);
        first = false;
    }
}

// Repeats the edge columns into the line's padding: `before` copies of the
// first column and `after` of the last of the `count` columns at inPlane.
void PadLine(uint8_t* inPlane, int count, int before, int after) {
    // Mostly the radius's three samples: plain stores beat a call.
    const uint8_t first = inPlane[0];
    const uint8_t last = inPlane[count - 1];
    if (before <= 4 && after <= 4) {
        for (int k = 1; k <= 4; ++k) {
            if (k <= before) {
                inPlane[-k] = first;
            }
            if (k <= after) {
                inPlane[count - 1 + k] = last;
            }
        }
        return;
    }
    std::memset(inPlane - before, first, static_cast<size_t>(before));
    std::memset(inPlane + count, last, static_cast<size_t>(after));
}

// Same bytes as the direct clamped scan: a square maximum separates, and the
// clamped columns are the edge samples repeated, which the line's padding
// holds. Rows away from the top and bottom go in groups of four (or two)
// whose windows share all rows but three (or two).
void SeparableMax(const DilMaxRows& rows, SourceRows& source, uint8_t* dst, int width, int height,
                  int stride, int rx, int ry) {
    const ptrdiff_t step = stride;
    const int tile = kLineSamples - 2 * rx;
    const bool quads = ry >= 2 && 2 * ry + 4 <= kRowBatch;
    const bool pairs = ry >= 1 && 2 * ry + 2 <= kRowBatch;
    uint8_t lineStore[4][kLineSamples];
    const uint8_t* batch[kRowBatch];
    int y = 0;
    while (y < height) {
        const bool inside = y - ry >= 0;
        const int group = quads && inside && y + 3 + ry <= height - 1
                              ? 4
                              : (pairs && inside && y + 1 + ry <= height - 1 ? 2 : 1);
        for (int k = 0; k < group; ++k) {
            source.Save(y + k);
        }
        uint8_t* out = dst + y * step;
        for (int x0 = 0; x0 < width; x0 += tile) {
            const int x1 = width - x0 < tile ? width : x0 + tile;
            // line[j] holds column x0 - rx + j, edge columns repeated.
            const int lineStart = ClampIndex(x0 - rx, width);
            const int lineEnd = x1 + rx > width ? width : x1 + rx;
            const int before = lineStart - (x0 - rx);
            const int after = (x1 + rx) - lineEnd;
            const int count = lineEnd - lineStart;
            uint8_t* lines[4] = {lineStore[0] + before, lineStore[1] + before,
                                 lineStore[2] + before, lineStore[3] + before};
            if (group == 1) {
                ColumnMax(rows, source, ClampIndex(y - ry, height), ClampIndex(y + ry, height),
                          lineStart, count, lines[0]);
            } else {
                for (int k = 0; k < 2 * ry + group; ++k) {
                    batch[k] = source.Row(y - ry + k) + lineStart;
                }
                if (group == 4) {
                    rows.columnQuad(batch, 2 * ry + 4, lines, 0, count);
                } else {
                    rows.columnPair(batch, 2 * ry + 2, lines[0], lines[1], 0, count);
                }
            }
            for (int k = 0; k < group; ++k) {
                PadLine(lines[k], count, before, after);
                rows.window(lineStore[k] + rx, out + k * step + x0, x1 - x0, rx);
            }
        }
        y += group;
    }
}

// Clipped direct scan for radii too wide for the stack line.
void ClippedScanMax(SourceRows& source, uint8_t* dst, int width, int height, int stride, int rx,
                    int ry) {
    const ptrdiff_t step = stride;
    for (int y = 0; y < height; ++y) {
        const int y0 = ClampIndex(y - ry, height);
        const int y1 = ClampIndex(y + ry, height);
        source.Save(y);
        for (int x = 0; x < width; ++x) {
            const int x0 = ClampIndex(x - rx, width);
            const int x1 = ClampIndex(x + rx, width);
            uint8_t m = 0;
            for (int yy = y0; yy <= y1; ++yy) {
                const uint8_t* row = source.Row(yy);
                for (int xx = x0; xx <= x1; ++xx) {
                    m = Max8(m, row[xx]);
                }
            }
            dst[y * step + x] = m;
        }
    }
}

}  // namespace

int DilMax(const uint8_t* src, uint8_t* dst, int width, int height, int stride, int radius) {
    // Radii beyond the plane reach no further than its edges.
    const int rx = radius < width ? radius : width;
    const int ry = radius < height ? radius : height;
    UniqueBuffer<uint8_t> tmpBuffer(nullptr, nullptr);
    int ringRows = 0;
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
        // An output row needs the source rows up to ry above it, and rows
        // are written up to four at once, so only the last ry + 4 rows are kept, at the
        // front of the buffer; row 0 goes first, before any output. A plane
        // with nothing to compute is copied whole.
        const bool rowsToDo = width >= 1 && stride >= width && radius >= 0;
        ringRows = ry + 4 < height ? ry + 4 : height;
        const size_t first = rowsToDo ? static_cast<size_t>(width) : static_cast<size_t>(size);
        if (memcpy_s(tmpBuffer.get(), static_cast<size_t>(size), src, first) != kSecureOk) {
            LOGE("DilMax memcpy_s tmpBuffer error");
            return kDilMaxNoMemory;
        }
    }
    if (width < 1 || height < 1) {
        return 0;
    }
    if (src == nullptr || dst == nullptr || stride < width) {
        LOGE("DilMax invalid plane: width[%d] height[%d] stride[%d]", width, height, stride);
        return kDilMaxBadArgument;
    }

    if (radius < 0) {
        // In place the plane already holds its copy.
        if (src != dst) {
            (void)CopyPlane(dst, stride, src, stride, static_cast<size_t>(width), height);
        }
        return 0;
    }
    SourceRows source(src, stride, width, tmpBuffer.get(), ringRows);
    if (kLineSamples - 2 * rx >= kMinTile) {
        SeparableMax(SelectDilMaxRows(CpuFeatures()), source, dst, width, height, stride, rx, ry);
    } else {
        // A radius this large only occurs on very wide planes.
        ClippedScanMax(source, dst, width, height, stride, rx, ry);
    }
    return 0;
}

}  // namespace lorvan
