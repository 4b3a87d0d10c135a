// The vector rows of the running counts, written once. No include guard:
// the generated file of each vector target includes the target's vector
// layer (vector_ops_<target>.h, for Bytes) and then this file, with
// LORVAN_TARGET naming the target's namespace. Every row stays in that
// file's anonymous namespace; only the table function is global.
#include <cstdint>

#include "imaging/erosion_dilation_rows.h"

namespace lorvan {
namespace LORVAN_TARGET {
namespace {

using Ops = Bytes;

// counts[0 .. Ops::Lanes()) += delta, a signed byte per column.
inline void AddDelta(uint8_t* counts, Ops::Vec8 delta) {
    Ops::Store(counts, Ops::Add8(Ops::Load(counts), delta));
}
inline void AddDelta(uint16_t* counts, Ops::Vec8 delta) {
    Ops::Store16(counts, Ops::Add16(Ops::Load16(counts), Ops::WidenLow(delta)));
    Ops::Store16(counts + Ops::Lanes() / 2,
                 Ops::Add16(Ops::Load16(counts + Ops::Lanes() / 2), Ops::WidenHigh(delta)));
}

// Columns c0 .. c0 + len - 1 of the counts into bytes, zero outside the row
// and for a vector behind the line: a byte is non-zero exactly where its
// count is. The scratch line holds len + 2 * Ops::Lanes() bytes.
void FillScratch(uint8_t* scratch, const uint8_t* counts, int c0, int len, int width) {
    const int lo = c0 < 0 ? 0 : c0;
    const int hi = c0 + len < width ? c0 + len : width;
    const Ops::Vec8 zero = Ops::Zero();
    for (int j = 0; j < lo - c0; j += Ops::Lanes()) {
        Ops::Store(scratch + j, zero);
    }
    uint8_t* line = scratch + (lo - c0);
    const uint8_t* from = counts + lo;
    const int n = hi - lo;
    int i = 0;
    for (; i + Ops::Lanes() <= n; i += Ops::Lanes()) {
        Ops::Store(line + i, Ops::Load(from + i));
    }
    for (; i < n; ++i) {
        line[i] = from[i];
    }
    for (int j = hi - c0; j < len + Ops::Lanes(); j += Ops::Lanes()) {
        Ops::Store(scratch + j, zero);
    }
}
void FillScratch(uint8_t* scratch, const uint16_t* counts, int c0, int len, int width) {
    for (int j = 0; j < len + Ops::Lanes(); ++j) {
        const int c = c0 + j;
        scratch[j] = c >= 0 && c < width && counts[c] != 0 ? 1 : 0;
    }
}

// OR of the spans at s + offsets[0 .. kSpans).
template <int kSpans>
inline Ops::Vec8 OrSpans(const uint8_t* s, const int* offsets) {
    Ops::Vec8 any = Ops::Load(s + offsets[0]);
    for (int k = 1; k < kSpans; ++k) {
        any = Ops::Or(any, Ops::Load(s + offsets[k]));
    }
    return any;
}

// Outputs x0 .. x1 - 1 in whole vectors from the scratch line of spans, the
// number of spans fixed per loop.
template <int kSpans>
void SelectSpans(uint8_t* out, const uint8_t* frozen, const uint8_t* scratch, int x0, int x1,
                 const int* offsets, uint8_t value) {
    const Ops::Vec8 v = Ops::Dup8(value);
    const Ops::Vec8 zero = Ops::Zero();
    for (int x = x0; x < x1; x += Ops::Lanes()) {
        const Ops::Vec8 any = OrSpans<kSpans>(scratch + (x - x0), offsets);
        Ops::Store(out + x, Ops::Select(Ops::CmpEq8(any, zero), Ops::Load(frozen + x), v));
    }
}

// Samples per call of the emit's scratch line.
constexpr int kScratch = 4096;

template <typename Count>
void CountAddRow(Count* counts, const uint8_t* row, int width, uint8_t value) {
    const Ops::Vec8 v = Ops::Dup8(value);
    int x = 0;
    for (; x + Ops::Lanes() <= width; x += Ops::Lanes()) {
        AddDelta(counts + x, Ops::Sub8(Ops::Zero(), Ops::CmpEq8(Ops::Load(row + x), v)));
    }
    CountAddRow_C(counts + x, row + x, width - x, value);
}

template <typename Count>
void CountRemoveRow(Count* counts, const uint8_t* row, int width, uint8_t value) {
    const Ops::Vec8 v = Ops::Dup8(value);
    int x = 0;
    for (; x + Ops::Lanes() <= width; x += Ops::Lanes()) {
        AddDelta(counts + x, Ops::CmpEq8(Ops::Load(row + x), v));
    }
    CountRemoveRow_C(counts + x, row + x, width - x, value);
}

template <typename Count>
void CountAddRemoveRow(Count* counts, const uint8_t* entering, const uint8_t* leaving, int width,
                       uint8_t value) {
    const Ops::Vec8 v = Ops::Dup8(value);
    int x = 0;
    for (; x + Ops::Lanes() <= width; x += Ops::Lanes()) {
        // -1 for a leaving match, +1 for an entering one, 0 for both.
        AddDelta(counts + x, Ops::Sub8(Ops::CmpEq8(Ops::Load(leaving + x), v),
                                       Ops::CmpEq8(Ops::Load(entering + x), v)));
    }
    CountAddRemoveRow_C(counts + x, entering + x, leaving + x, width - x, value);
}

// Whole vectors of outputs. The window's counts are OR-ed rather than
// summed: a window holds a match exactly where the OR is non-zero. The
// counts are copied into a scratch line with zeros beyond the row, so that
// clipped windows need no care; spans of p = 2, 4, .. columns are OR-ed in
// place until four spans or fewer cover the window.
template <typename Count>
void CountEmitRow(uint8_t* out, const uint8_t* frozen, const Count* counts, int width, int kWidth,
                  uint8_t value, int begin, int end) {
    const int vectorEnd =
        end - begin >= Ops::Lanes() ? begin + (end - begin) / Ops::Lanes() * Ops::Lanes() : begin;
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
    const int tile = (kScratch - 2 * kWidth - 2 * Ops::Lanes()) / Ops::Lanes() * Ops::Lanes();
    alignas(64) uint8_t scratch[kScratch];
    for (int x0 = begin; x0 < vectorEnd; x0 += tile) {
        const int x1 = vectorEnd - x0 < tile ? vectorEnd : x0 + tile;
        // scratch[j] stands for column x0 - kWidth + j. The passes read up to
        // a vector past the entries they keep.
        const int len = x1 - x0 + 2 * kWidth;
        FillScratch(scratch, counts, x0 - kWidth, len, width);
        int q = 1;
        if (p >= 4) {
            // Spans of 4 in one pass.
            for (int j = 0; j <= len - 4; j += Ops::Lanes()) {
                const uint8_t* s = scratch + j;
                Ops::Store(scratch + j, Ops::Or(Ops::Or(Ops::Load(s), Ops::Load(s + 1)),
                                                Ops::Or(Ops::Load(s + 2), Ops::Load(s + 3))));
            }
            q = 4;
        }
        for (; q < p; q *= 2) {
            for (int j = 0; j <= len - 2 * q; j += Ops::Lanes()) {
                Ops::Store(scratch + j,
                           Ops::Or(Ops::Load(scratch + j), Ops::Load(scratch + j + q)));
            }
        }
        switch (spans) {
            case 1:
                SelectSpans<1>(out, frozen, scratch, x0, x1, offsets, value);
                break;
            case 2:
                SelectSpans<2>(out, frozen, scratch, x0, x1, offsets, value);
                break;
            case 3:
                SelectSpans<3>(out, frozen, scratch, x0, x1, offsets, value);
                break;
            default:
                SelectSpans<4>(out, frozen, scratch, x0, x1, offsets, value);
                break;
        }
    }
    CountEmitRow_C(out, frozen, counts, width, kWidth, value, vectorEnd, end);
}

}  // namespace

template <typename Count>
ErosionDilationRows<Count> ErosionDilationVectorRows() {
    return ErosionDilationRows<Count>{CountAddRow<Count>, CountRemoveRow<Count>,
                                      CountAddRemoveRow<Count>, CountEmitRow<Count>};
}

template ErosionDilationRows<uint8_t> ErosionDilationVectorRows();
template ErosionDilationRows<uint16_t> ErosionDilationVectorRows();

}  // namespace LORVAN_TARGET
}  // namespace lorvan
