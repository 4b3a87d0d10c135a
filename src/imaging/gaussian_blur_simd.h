// The vector rows of the 11-tap Gaussian, written once. No include guard:
// the generated file of each vector target includes the target's vector
// layer (vector_ops_<target>.h, for Bytes) and then this file, with
// LORVAN_TARGET naming the target's namespace. Every row stays in that
// file's anonymous namespace; only the table function is global.
#include <cstdint>

#include "imaging/gaussian_blur_rows.h"
#include "imaging/vector_cover.h"

namespace lorvan {
namespace LORVAN_TARGET {
namespace {

#if defined(LORVAN_TARGET_IS_neon)
// NEON takes other steps: it multiplies a widened sample pair by a scalar
// tap and accumulates in one step, so it needs neither the small-tap
// pairings nor a table of taps in vectors.

// The eleven-tap sums of 16 columns in 16-bit lanes, as the scalar rows keep
// them (every partial sum fits). `at(k)` loads the samples of tap position k
// (0 .. 10, 5 the centre).
template <typename Load>
uint8x16_t Sum16(const uint16_t* t, uint16_t addend, Load at) {
    const uint8x16_t c = at(5);
    uint16x8_t lo = vmlaq_n_u16(vdupq_n_u16(addend), vmovl_u8(vget_low_u8(c)), t[5]);
    uint16x8_t hi = vmlaq_n_u16(vdupq_n_u16(addend), vmovl_high_u8(c), t[5]);
    for (int d = 1; d <= 5; ++d) {
        const uint8x16_t a = at(5 - d);
        const uint8x16_t b = at(5 + d);
        lo = vmlaq_n_u16(lo, vaddl_u8(vget_low_u8(a), vget_low_u8(b)), t[5 - d]);
        hi = vmlaq_n_u16(hi, vaddl_high_u8(a, b), t[5 - d]);
    }
    return vcombine_u8(vshrn_n_u16(lo, 8), vshrn_n_u16(hi, 8));
}

void HorizontalRow(const uint8_t* s, uint8_t* out, int begin, int end, const uint16_t* t,
                   uint16_t addend) {
    // The work row never aliases the source row, so the last vector may be
    // moved back over columns already written.
    const bool covered = CoverWithVectors(begin, end, 16, [&](int x) {
        const uint8_t* w = s + x - 5;
        vst1q_u8(out + x, Sum16(t, addend, [w](int i) { return vld1q_u8(w + i); }));
    });
    if (!covered) {
        GaussHorizontalRow_C(s, out, begin, end, t, addend);
    }
}

void VerticalRow(const uint8_t* const* rows, uint8_t* out, int width, const uint16_t* t,
                 uint16_t addend) {
    const bool covered = CoverWithVectors(0, width, 16, [&](int x) {
        vst1q_u8(out + x, Sum16(t, addend, [rows, x](int i) { return vld1q_u8(rows[i] + x); }));
    });
    if (!covered) {
        GaussVerticalRow_C(rows, out, width, t, addend);
    }
}

#else
// The other targets: taps in vectors, with byte-pair multiply-adds for
// small taps. Bytes provides Load, Store, Set16, Zero, Add16, Mul16,
// MulAddPairs, UnpackLo8, UnpackHi8, Shr16By8, PackUs16, Or and And; the
// unpacks and the pack work on the same halves, so that one pack restores
// the order.

using Ops = Bytes;
using Vec = Bytes::Vec;

// The six distinct taps and the rounding addend in every 16-bit lane.
struct Taps {
    Vec t[6];
    Vec pair[6];      // the tap in both bytes of each 16-bit lane
    Vec adjacent[6];  // taps 2m and 2m + 1 of the whole kernel (tap 11 is 0)
    Vec lastOdd;      // 0 and tap 10
    Vec addend;
    bool small;  // every tap at most 64: t (a + b) fits a signed 16-bit lane
};

// Only what the chosen sums use: the plain taps for large ones, the pairs
// for small ones (adjacent pairs along a row, equal pairs down the columns).
Taps LoadTaps(const uint16_t* t, uint16_t addend, bool alongRow) {
    Taps k;
    k.small = t[0] <= 64 && t[1] <= 64 && t[2] <= 64 && t[3] <= 64 && t[4] <= 64 && t[5] <= 64;
    k.addend = Ops::Set16(static_cast<short>(addend));
    if (!k.small) {
        for (int i = 0; i < 6; ++i) {
            k.t[i] = Ops::Set16(static_cast<short>(t[i]));
        }
    } else if (alongRow) {
        const uint16_t whole[12] = {t[0], t[1], t[2], t[3], t[4], t[5],
                                    t[4], t[3], t[2], t[1], t[0], 0};
        for (int m = 0; m < 6; ++m) {
            k.adjacent[m] = Ops::Set16(static_cast<short>(whole[2 * m] | whole[2 * m + 1] << 8));
        }
        k.lastOdd = Ops::Set16(static_cast<short>(t[0] << 8));
    } else {
        for (int i = 0; i < 6; ++i) {
            k.pair[i] = Ops::Set16(static_cast<short>(t[i] * 0x0101));
        }
    }
    return k;
}

// The eleven-tap sums of Lanes() columns in 16-bit lanes, as the scalar rows
// keep them (every partial sum fits), taken apart into low and high byte
// halves. `at(k)` loads the samples of tap position k (0 .. 10, 5 the
// centre).
template <typename Load>
Vec Sum(const Taps& k, Load at) {
    const Vec zero = Ops::Zero();
    const Vec c = at(5);
    Vec lo = Ops::Add16(k.addend, Ops::Mul16(k.t[5], Ops::UnpackLo8(c, zero)));
    Vec hi = Ops::Add16(k.addend, Ops::Mul16(k.t[5], Ops::UnpackHi8(c, zero)));
    for (int d = 1; d <= 5; ++d) {
        const Vec a = at(5 - d);
        const Vec b = at(5 + d);
        const Vec pairLo = Ops::Add16(Ops::UnpackLo8(a, zero), Ops::UnpackLo8(b, zero));
        const Vec pairHi = Ops::Add16(Ops::UnpackHi8(a, zero), Ops::UnpackHi8(b, zero));
        lo = Ops::Add16(lo, Ops::Mul16(k.t[5 - d], pairLo));
        hi = Ops::Add16(hi, Ops::Mul16(k.t[5 - d], pairHi));
    }
    return Ops::PackUs16(Ops::Shr16By8(lo), Ops::Shr16By8(hi));
}

// The same sums for small taps: each pair of samples interleaved and
// multiplied by its tap in one step. No step saturates (t (a + b) <= 64 x
// 510), and the 16-bit totals wrap exactly as the scalar ones do.
template <typename Load>
Vec SumSmallTaps(const Taps& k, Load at) {
    const Vec zero = Ops::Zero();
    const Vec c = at(5);
    Vec lo = Ops::Add16(k.addend, Ops::MulAddPairs(Ops::UnpackLo8(c, zero), k.pair[5]));
    Vec hi = Ops::Add16(k.addend, Ops::MulAddPairs(Ops::UnpackHi8(c, zero), k.pair[5]));
    for (int d = 1; d <= 5; ++d) {
        const Vec a = at(5 - d);
        const Vec b = at(5 + d);
        lo = Ops::Add16(lo, Ops::MulAddPairs(Ops::UnpackLo8(a, b), k.pair[5 - d]));
        hi = Ops::Add16(hi, Ops::MulAddPairs(Ops::UnpackHi8(a, b), k.pair[5 - d]));
    }
    return Ops::PackUs16(Ops::Shr16By8(lo), Ops::Shr16By8(hi));
}

// The horizontal sums for small taps without taking bytes apart: a load at
// an even offset from `w` holds, in each 16-bit lane, the two samples that
// one pair of adjacent taps weighs for an even output column, and a load at
// an odd offset those for an odd column (the odd columns' last tap pairs a
// zero with tap 10 on the even load at 10). Six multiply-adds of sample pairs
// give each; the two sums meet again as the two bytes of each lane. `w`
// points 5 samples before the first output's; the loads stay inside the
// windows.
Vec SumAdjacentPairs(const Taps& k, const uint8_t* w) {
    Vec even = k.addend;
    Vec odd = k.addend;
#pragma GCC unroll 5
    for (int m = 0; m < 5; ++m) {
        even = Ops::Add16(even, Ops::MulAddPairs(Ops::Load(w + 2 * m), k.adjacent[m]));
        odd = Ops::Add16(odd, Ops::MulAddPairs(Ops::Load(w + 2 * m + 1), k.adjacent[m]));
    }
    const Vec last = Ops::Load(w + 10);
    even = Ops::Add16(even, Ops::MulAddPairs(last, k.adjacent[5]));
    odd = Ops::Add16(odd, Ops::MulAddPairs(last, k.lastOdd));
    return Ops::Or(Ops::Shr16By8(even), Ops::And(odd, Ops::Set16(static_cast<short>(0xFF00))));
}

// Vectors over [begin, end), the last one moved back to end at `end`; a
// span shorter than a vector through the scalar row.
void HorizontalRow(const uint8_t* s, uint8_t* out, int begin, int end, const uint16_t* t,
                   uint16_t addend) {
    const int L = Ops::Lanes();
    const Taps k = LoadTaps(t, addend, true);
    // The work row never aliases the source row, so a last vector may be
    // moved back over columns already written.
    const bool covered =
        k.small
            ? CoverWithVectors(begin, end, L,
                               [&](int x) { Ops::Store(out + x, SumAdjacentPairs(k, s + x - 5)); })
            : CoverWithVectors(begin, end, L, [&](int x) {
                  const uint8_t* w = s + x - 5;
                  Ops::Store(out + x, Sum(k, [w](int i) { return Ops::Load(w + i); }));
              });
    if (!covered) {
        GaussHorizontalRow_C(s, out, begin, end, t, addend);
    }
}

// Vectors over the row, the last one moved back to end at its end; a row
// shorter than a vector through the scalar row.
void VerticalRow(const uint8_t* const* rows, uint8_t* out, int width, const uint16_t* t,
                 uint16_t addend) {
    const int L = Ops::Lanes();
    const Taps k = LoadTaps(t, addend, false);
    // The output row is never one of the work rows.
    const bool covered = CoverWithVectors(0, width, L, [&](int x) {
        const auto load = [rows, x](int i) { return Ops::Load(rows[i] + x); };
        Ops::Store(out + x, k.small ? SumSmallTaps(k, load) : Sum(k, load));
    });
    const int x = covered ? width : 0;
    const uint8_t* rest[11];
    for (int i = 0; i < 11; ++i) {
        rest[i] = rows[i] + x;
    }
    GaussVerticalRow_C(rest, out + x, width - x, t, addend);
}
#endif

}  // namespace

GaussianBlurRows GaussianBlurVectorRows() { return GaussianBlurRows{HorizontalRow, VerticalRow}; }

}  // namespace LORVAN_TARGET
}  // namespace lorvan
