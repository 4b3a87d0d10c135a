// The x86 vector forms of the 11-tap Gaussian's rows, written once over one
// instruction set's operations. Each vector file instantiates them with an
// operations type from its own anonymous namespace, so that every instance
// is private to that file and built with its flags alone. Ops provides Vec,
// kLanes (bytes per Vec), Load, Store, Set16, Zero, Add16, Mul16, MulAddPairs
// (unsigned bytes times signed bytes, adjacent products summed in 16 bits),
// UnpackLo8, UnpackHi8, Shr16By8, PackUs16, Or and And; the unpacks and the
// pack work on the same halves, so that one pack restores the order.
#ifndef LORVAN_IMAGING_GAUSSIAN_BLUR_VECTOR_H
#define LORVAN_IMAGING_GAUSSIAN_BLUR_VECTOR_H

#include <cstdint>

#include "imaging/gaussian_blur_rows.h"
#include "imaging/vector_cover.h"

namespace lorvan {
namespace gaussian_blur_vector {

// The six distinct taps and the rounding addend in every 16-bit lane.
template <typename Ops>
struct Taps {
    typename Ops::Vec t[6];
    typename Ops::Vec pair[6];      // the tap in both bytes of each 16-bit lane
    typename Ops::Vec adjacent[6];  // taps 2m and 2m + 1 of the whole kernel (tap 11 is 0)
    typename Ops::Vec lastOdd;      // 0 and tap 10
    typename Ops::Vec addend;
    bool small;  // every tap at most 64: t (a + b) fits a signed 16-bit lane
};

// Only what the chosen sums use: the plain taps for large ones, the pairs
// for small ones (adjacent pairs along a row, equal pairs down the columns).
template <typename Ops>
Taps<Ops> LoadTaps(const uint16_t* t, uint16_t addend, bool alongRow) {
    Taps<Ops> k;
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

// The eleven-tap sums of kLanes columns in 16-bit lanes, as the scalar rows
// keep them (every partial sum fits), taken apart into low and high byte
// halves. `at(k)` loads the samples of tap position k (0 .. 10, 5 the
// centre).
template <typename Ops, typename Load>
typename Ops::Vec Sum(const Taps<Ops>& k, Load at) {
    using Vec = typename Ops::Vec;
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
template <typename Ops, typename Load>
typename Ops::Vec SumSmallTaps(const Taps<Ops>& k, Load at) {
    using Vec = typename Ops::Vec;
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
template <typename Ops>
typename Ops::Vec SumAdjacentPairs(const Taps<Ops>& k, const uint8_t* w) {
    using Vec = typename Ops::Vec;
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

// Vectors over [begin, end), the last one moved back to end at `end`;
// returns where they stop (begin when the span is shorter than a vector).
// Inlined into the row that hands the rest on, so that a row costs one call
// as written out.
template <typename Ops>
[[gnu::always_inline]] inline int HorizontalRow(const uint8_t* s, uint8_t* out, int begin, int end,
                                                const uint16_t* t, uint16_t addend) {
    constexpr int L = Ops::kLanes;
    const Taps<Ops> k = LoadTaps<Ops>(t, addend, true);
    // The work row never aliases the source row, so a last vector may be
    // moved back over columns already written.
    const bool covered =
        k.small ? CoverWithVectors(
                      begin, end, L,
                      [&](int x) { Ops::Store(out + x, SumAdjacentPairs<Ops>(k, s + x - 5)); })
                : CoverWithVectors(begin, end, L, [&](int x) {
                      const uint8_t* w = s + x - 5;
                      Ops::Store(out + x, Sum<Ops>(k, [w](int i) { return Ops::Load(w + i); }));
                  });
    return covered ? end : begin;
}

// Vectors over the row, the last one moved back to end at its end; a row
// shorter than a vector through the scalar row.
template <typename Ops>
void VerticalRow(const uint8_t* const* rows, uint8_t* out, int width, const uint16_t* t,
                 uint16_t addend) {
    constexpr int L = Ops::kLanes;
    const Taps<Ops> k = LoadTaps<Ops>(t, addend, false);
    // The output row is never one of the work rows.
    const bool covered = CoverWithVectors(0, width, L, [&](int x) {
        const auto load = [rows, x](int i) { return Ops::Load(rows[i] + x); };
        Ops::Store(out + x, k.small ? SumSmallTaps<Ops>(k, load) : Sum<Ops>(k, load));
    });
    const int x = covered ? width : 0;
    const uint8_t* rest[11];
    for (int i = 0; i < 11; ++i) {
        rest[i] = rows[i] + x;
    }
    GaussVerticalRow_C(rest, out + x, width - x, t, addend);
}

}  // namespace gaussian_blur_vector
}  // namespace lorvan

#endif  // LORVAN_IMAGING_GAUSSIAN_BLUR_VECTOR_H
