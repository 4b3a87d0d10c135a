// The vector rows of the pyramid, written once. No include guard: the
// generated file of each vector target includes the target's vector layer
// (vector_ops_<target>.h, for Bytes) and then this file, with LORVAN_TARGET
// naming the target's namespace. Every row stays in that file's anonymous
// namespace; only the table function is global. The binomial row stays
// scalar: it runs on the smallest level only.
#include <cstdint>

#include "imaging/resizeACC_rows.h"
#include "imaging/vector_cover.h"

namespace lorvan {
namespace LORVAN_TARGET {
namespace {

using Ops = Bytes;
using Vec = Bytes::Vec;

// The medians need Load, Store, Min and Max (unsigned bytes).
Vec Med3(Vec a, Vec b, Vec c) { return Ops::Min(Ops::Max(a, b), Ops::Max(c, Ops::Min(a, b))); }

// The inner samples in vectors, the last one moved back to end at the last
// inner sample; the outer samples pass through. Rows shorter than a vector
// go through the scalar row.
void MedianRow(const uint8_t* s, uint8_t* t, int width) {
    const bool covered = CoverWithVectors(1, width - 1, Ops::Lanes(), [s, t](int i) {
        Ops::Store(t + i, Med3(Ops::Load(s + i - 1), Ops::Load(s + i), Ops::Load(s + i + 1)));
    });
    if (!covered) {
        MedianRow_C(s, t, width);
        return;
    }
    t[0] = s[0];
    t[width - 1] = s[width - 1];
}

void MedianColumn(const uint8_t* up, const uint8_t* mid, const uint8_t* down, const uint8_t* s,
                  uint8_t* d, int width) {
    const bool covered = CoverWithVectors(1, width - 1, Ops::Lanes(), [=](int i) {
        Ops::Store(d + i, Med3(Ops::Load(up + i), Ops::Load(mid + i), Ops::Load(down + i)));
    });
    if (!covered) {
        MedianColumn_C(up, mid, down, s, d, width);
        return;
    }
    d[0] = s[0];
    d[width - 1] = s[width - 1];
}

#if defined(LORVAN_TARGET_IS_neon)
// NEON takes other steps for the other rows: deinterleaving loads and
// stores, widening adds and shifts.

// Even and odd samples apart, each pair's rounded average, then the rows'.
void AverageRowPair(const uint8_t* r0, const uint8_t* r1, uint8_t* d, int outWidth) {
    int i = 0;
    for (; i + 16 <= outWidth; i += 16) {
        const uint8x16x2_t top = vld2q_u8(r0 + 2 * i);
        const uint8x16x2_t bottom = vld2q_u8(r1 + 2 * i);
        vst1q_u8(d + i, vrhaddq_u8(vrhaddq_u8(top.val[0], top.val[1]),
                                   vrhaddq_u8(bottom.val[0], bottom.val[1])));
    }
    AverageRowPair_C(r0 + 2 * i, r1 + 2 * i, d + i, outWidth - i);
}

void BinomialColumn(const uint8_t* up, const uint8_t* mid, const uint8_t* down, uint8_t* t,
                    int width) {
    int x = 0;
    for (; x + 16 <= width; x += 16) {
        const uint8x16_t u = vld1q_u8(up + x), m = vld1q_u8(mid + x), w = vld1q_u8(down + x);
        const uint16x8_t lo =
            vaddq_u16(vaddl_u8(vget_low_u8(u), vget_low_u8(w)), vshll_n_u8(vget_low_u8(m), 1));
        const uint16x8_t hi = vaddq_u16(vaddl_high_u8(u, w), vshll_high_n_u8(m, 1));
        vst1q_u8(t + x, vcombine_u8(vshrn_n_u16(lo, 2), vshrn_n_u16(hi, 2)));
    }
    BinomialColumn_C(up + x, mid + x, down + x, t + x, width - x);
}

// The outer pairs come from the scalar row, run first; the vectors then
// cover the inner pairs, overwriting the two the scalar runs took for edges.
void UpscaleRow(const uint8_t* a, const uint8_t* b, uint8_t* d, int width) {
    if (!UpscaleRowEdges(a, b, d, width, 8)) {
        return;
    }
    const auto near = [&](int i) {
        return vmlal_u8(vmovl_u8(vld1_u8(b + i)), vld1_u8(a + i), vdup_n_u8(3));
    };
    CoverWithVectors(1, width - 1, 8, [&](int i) {
        const uint16x8_t v3 = vmlaq_n_u16(vdupq_n_u16(8), near(i), 3);
        uint8x8x2_t pairs;
        pairs.val[0] = vshrn_n_u16(vaddq_u16(v3, near(i - 1)), 4);
        pairs.val[1] = vshrn_n_u16(vaddq_u16(v3, near(i + 1)), 4);
        vst2_u8(d + 2 * i, pairs);
    });
}

#else
// The other targets need besides: Zero, Set16, And, Or, Add16, Mul16, Avg16
// (rounded, unsigned), Shl16<n>, Shr16<n>, UnpackLo8, UnpackHi8, PackUs16
// (the halves the unpacks take apart, so one pack restores their order),
// PackUs16InOrder (two Vecs of words in memory order) and LoadWidened
// (Lanes() / 2 bytes as words).

// The rounded average of each byte pair, in 16-bit lanes.
Vec PairAverage(Vec v) { return Ops::Avg16(Ops::And(v, Ops::Set16(0x00FF)), Ops::Shr16<8>(v)); }

void AverageRowPair(const uint8_t* r0, const uint8_t* r1, uint8_t* d, int outWidth) {
    const int L = Ops::Lanes();
    int i = 0;
    for (; i + L <= outWidth; i += L) {
        const Vec lo =
            Ops::Avg16(PairAverage(Ops::Load(r0 + 2 * i)), PairAverage(Ops::Load(r1 + 2 * i)));
        const Vec hi = Ops::Avg16(PairAverage(Ops::Load(r0 + 2 * i + L)),
                                  PairAverage(Ops::Load(r1 + 2 * i + L)));
        Ops::Store(d + i, Ops::PackUs16InOrder(lo, hi));
    }
    AverageRowPair_C(r0 + 2 * i, r1 + 2 * i, d + i, outWidth - i);
}

void BinomialColumn(const uint8_t* up, const uint8_t* mid, const uint8_t* down, uint8_t* t,
                    int width) {
    const int L = Ops::Lanes();
    const Vec zero = Ops::Zero();
    int x = 0;
    for (; x + L <= width; x += L) {
        const Vec u = Ops::Load(up + x), m = Ops::Load(mid + x), w = Ops::Load(down + x);
        const auto sum = [zero](Vec a, Vec b, Vec c, bool high) {
            const Vec a16 = high ? Ops::UnpackHi8(a, zero) : Ops::UnpackLo8(a, zero);
            const Vec b16 = high ? Ops::UnpackHi8(b, zero) : Ops::UnpackLo8(b, zero);
            const Vec c16 = high ? Ops::UnpackHi8(c, zero) : Ops::UnpackLo8(c, zero);
            const Vec total = Ops::Add16(Ops::Add16(a16, c16), Ops::Shl16<1>(b16));
            return Ops::Shr16<2>(total);
        };
        Ops::Store(t + x, Ops::PackUs16(sum(u, m, w, false), sum(u, m, w, true)));
    }
    BinomialColumn_C(up + x, mid + x, down + x, t + x, width - x);
}

// The outer pairs come from the scalar row, run first; the vectors then
// cover the inner pairs, overwriting the two the scalar runs took for
// edges.
void UpscaleRow(const uint8_t* a, const uint8_t* b, uint8_t* d, int width) {
    const int H = Ops::Lanes() / 2;
    if (!UpscaleRowEdges(a, b, d, width, H)) {
        return;
    }
    const Vec three = Ops::Set16(3);
    const Vec eight = Ops::Set16(8);
    const auto near = [&](int i) {
        return Ops::Add16(Ops::Mul16(Ops::LoadWidened(a + i), three), Ops::LoadWidened(b + i));
    };
    CoverWithVectors(1, width - 1, H, [&](int i) {
        const Vec v3 = Ops::Add16(Ops::Mul16(near(i), three), eight);
        const Vec even = Ops::Shr16<4>(Ops::Add16(v3, near(i - 1)));
        const Vec odd = Ops::Shr16<4>(Ops::Add16(v3, near(i + 1)));
        // Each 16-bit lane holds one pair: the even sample, then the odd one.
        Ops::Store(d + 2 * i, Ops::Or(even, Ops::Shl16<8>(odd)));
    });
}
#endif

}  // namespace

ResizeACCRows ResizeACCVectorRows() {
    return ResizeACCRows{MedianRow,      MedianColumn,  AverageRowPair,
                         BinomialColumn, BinomialRow_C, UpscaleRow};
}

}  // namespace LORVAN_TARGET
}  // namespace lorvan
