#include <arm_neon.h>

#include "imaging/erosion_dilation_rows.h"

namespace lorvan {
namespace {

constexpr int kLanes = 16;

using Vec8 = uint8x16_t;
using Vec16 = uint16x8_t;

inline Vec8 Load8(const uint8_t* p) { return vld1q_u8(p); }
inline void Store8(uint8_t* p, Vec8 v) { vst1q_u8(p, v); }
inline Vec16 Load16(const uint16_t* p) { return vld1q_u16(p); }
inline void Store16(uint16_t* p, Vec16 v) { vst1q_u16(p, v); }
inline Vec8 Dup8(uint8_t v) { return vdupq_n_u8(v); }
inline Vec8 Zero8() { return vdupq_n_u8(0); }
// All ones where a == b.
inline Vec8 Eq8(Vec8 a, Vec8 b) { return vceqq_u8(a, b); }
inline Vec8 Or8(Vec8 a, Vec8 b) { return vorrq_u8(a, b); }
inline Vec8 Add8(Vec8 a, Vec8 b) { return vaddq_u8(a, b); }
inline Vec8 Sub8(Vec8 a, Vec8 b) { return vsubq_u8(a, b); }
inline Vec16 Add16(Vec16 a, Vec16 b) { return vaddq_u16(a, b); }
// Signed bytes 0..7 and 8..15 widened to 16 bits.
inline Vec16 WidenLow(Vec8 d) {
    return vreinterpretq_u16_s16(vmovl_s8(vget_low_s8(vreinterpretq_s8_u8(d))));
}
inline Vec16 WidenHigh(Vec8 d) {
    return vreinterpretq_u16_s16(vmovl_s8(vget_high_s8(vreinterpretq_s8_u8(d))));
}
// frozen where `zero` is set, else value.
inline Vec8 Select(Vec8 zero, Vec8 frozen, Vec8 value) { return vbslq_u8(zero, frozen, value); }

// counts[0 .. kLanes) += delta, a signed byte per column.
inline void AddDelta(uint8_t* counts, Vec8 delta) { Store8(counts, Add8(Load8(counts), delta)); }
inline void AddDelta(uint16_t* counts, Vec8 delta) {
    Store16(counts, Add16(Load16(counts), WidenLow(delta)));
    Store16(counts + kLanes / 2, Add16(Load16(counts + kLanes / 2), WidenHigh(delta)));
}

// Columns c0 .. c0 + len - 1 of the counts into bytes, zero outside the row
// and for a vector behind the line: a byte is non-zero exactly where its
// count is. The scratch line holds len + 2 * kLanes bytes.
void FillScratch(uint8_t* scratch, const uint8_t* counts, int c0, int len, int width) {
    const int lo = c0 < 0 ? 0 : c0;
    const int hi = c0 + len < width ? c0 + len : width;
    const Vec8 zero = Zero8();
    for (int j = 0; j < lo - c0; j += kLanes) {
        Store8(scratch + j, zero);
    }
    uint8_t* line = scratch + (lo - c0);
    const uint8_t* from = counts + lo;
    const int n = hi - lo;
    int i = 0;
    for (; i + kLanes <= n; i += kLanes) {
        Store8(line + i, Load8(from + i));
    }
    for (; i < n; ++i) {
        line[i] = from[i];
    }
    for (int j = hi - c0; j < len + kLanes; j += kLanes) {
        Store8(scratch + j, zero);
    }
}
void FillScratch(uint8_t* scratch, const uint16_t* counts, int c0, int len, int width) {
    for (int j = 0; j < len + kLanes; ++j) {
        const int c = c0 + j;
        scratch[j] = c >= 0 && c < width && counts[c] != 0 ? 1 : 0;
    }
}

// OR of the spans at s + offsets[0 .. n), n <= 4.
inline Vec8 OrSpans(const uint8_t* s, const int* offsets, int n) {
    switch (n) {
        case 1:
            return Load8(s + offsets[0]);
        case 2:
            return Or8(Load8(s + offsets[0]), Load8(s + offsets[1]));
        case 3:
            return Or8(Or8(Load8(s + offsets[0]), Load8(s + offsets[1])), Load8(s + offsets[2]));
        default:
            return Or8(Or8(Load8(s + offsets[0]), Load8(s + offsets[1])),
                       Or8(Load8(s + offsets[2]), Load8(s + offsets[3])));
    }
}

// Samples per call of the emit's scratch line.
constexpr int kScratch = 4096;

}  // namespace

template <typename Count>
void CountAddRow_NEON(Count* counts, const uint8_t* row, int width, uint8_t value) {
    const Vec8 v = Dup8(value);
    int x = 0;
    for (; x + kLanes <= width; x += kLanes) {
        AddDelta(counts + x, Sub8(Zero8(), Eq8(Load8(row + x), v)));
    }
    CountAddRow_C(counts + x, row + x, width - x, value);
}

template <typename Count>
void CountRemoveRow_NEON(Count* counts, const uint8_t* row, int width, uint8_t value) {
    const Vec8 v = Dup8(value);
    int x = 0;
    for (; x + kLanes <= width; x += kLanes) {
        AddDelta(counts + x, Eq8(Load8(row + x), v));
    }
    CountRemoveRow_C(counts + x, row + x, width - x, value);
}

template <typename Count>
void CountAddRemoveRow_NEON(Count* counts, const uint8_t* entering, const uint8_t* leaving,
                            int width, uint8_t value) {
    const Vec8 v = Dup8(value);
    int x = 0;
    for (; x + kLanes <= width; x += kLanes) {
        // -1 for a leaving match, +1 for an entering one, 0 for both.
        AddDelta(counts + x, Sub8(Eq8(Load8(leaving + x), v), Eq8(Load8(entering + x), v)));
    }
    CountAddRemoveRow_C(counts + x, entering + x, leaving + x, width - x, value);
}

// Whole vectors of outputs. The window's counts are OR-ed rather than
// summed: a window holds a match exactly where the OR is non-zero. The
// counts are copied into a scratch line with zeros beyond the row, so that
// clipped windows need no care; spans of p = 2, 4, .. columns are OR-ed in
// place until four spans or fewer cover the window.
template <typename Count>
void CountEmitRow_NEON(uint8_t* out, const uint8_t* frozen, const Count* counts, int width,
                       int kWidth, uint8_t value, int begin, int end) {
    const int vectorEnd = end - begin >= kLanes ? begin + (end - begin) / kLanes * kLanes : begin;
    const int span = 2 * kWidth + 1;
    int p = 1;
    while (2 * p <= span && (span + p - 1) / p > 4) {
        p *= 2;
    }
    // Spans starting at 0, p, 2p, .. and the last one ending at the window's end.
    int offsets[4];
    int spans = 0;
    for (int o = 0; o < span - p; o += p) {
        offsets[spans++] = o;
    }
    offsets[spans++] = span - p;
    const int tile = (kScratch - 2 * kWidth - 2 * kLanes) / kLanes * kLanes;
    alignas(64) uint8_t scratch[kScratch];
    const Vec8 v = Dup8(value);
    const Vec8 zero = Zero8();
    for (int x0 = begin; x0 < vectorEnd; x0 += tile) {
        const int x1 = vectorEnd - x0 < tile ? vectorEnd : x0 + tile;
        // scratch[j] stands for column x0 - kWidth + j. The passes read up to
        // a vector past the entries they keep.
        const int len = x1 - x0 + 2 * kWidth;
        FillScratch(scratch, counts, x0 - kWidth, len, width);
        int q = 1;
        if (p >= 4) {
            // Spans of 4 in one pass.
            for (int j = 0; j <= len - 4; j += kLanes) {
                const uint8_t* s = scratch + j;
                Store8(scratch + j,
                       Or8(Or8(Load8(s), Load8(s + 1)), Or8(Load8(s + 2), Load8(s + 3))));
            }
            q = 4;
        }
        for (; q < p; q *= 2) {
            for (int j = 0; j <= len - 2 * q; j += kLanes) {
                Store8(scratch + j, Or8(Load8(scratch + j), Load8(scratch + j + q)));
            }
        }
        for (int x = x0; x < x1; x += kLanes) {
            const Vec8 any = OrSpans(scratch + (x - x0), offsets, spans);
            Store8(out + x, Select(Eq8(any, zero), Load8(frozen + x), v));
        }
    }
    CountEmitRow_C(out, frozen, counts, width, kWidth, value, vectorEnd, end);
}

template void CountAddRow_NEON(uint8_t*, const uint8_t*, int, uint8_t);
template void CountAddRow_NEON(uint16_t*, const uint8_t*, int, uint8_t);
template void CountRemoveRow_NEON(uint8_t*, const uint8_t*, int, uint8_t);
template void CountRemoveRow_NEON(uint16_t*, const uint8_t*, int, uint8_t);
template void CountAddRemoveRow_NEON(uint8_t*, const uint8_t*, const uint8_t*, int, uint8_t);
template void CountAddRemoveRow_NEON(uint16_t*, const uint8_t*, const uint8_t*, int, uint8_t);
template void CountEmitRow_NEON(uint8_t*, const uint8_t*, const uint8_t*, int, int, uint8_t, int,
                                int);
template void CountEmitRow_NEON(uint8_t*, const uint8_t*, const uint16_t*, int, int, uint8_t, int,
                                int);

}  // namespace lorvan
