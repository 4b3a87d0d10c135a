// The vector forms of the pyramid rows, written once over one instruction
// set's operations. Each vector file instantiates them with an operations
// type from its own anonymous namespace, so that every instance is private
// to that file and built with its flags alone.
//
// The median rows need Vec, kLanes (bytes per Vec), Load, Store, Min and Max
// (unsigned bytes). The other rows, used by the x86 files, need besides:
// Zero, Set16, And, Or, Add16, Mul16,
// Avg16 (rounded, unsigned), Shl16<n>, Shr16<n>, UnpackLo8, UnpackHi8,
// PackUs16 (the halves the unpacks take apart, so one pack restores their
// order), PackUs16InOrder (two Vecs of words in memory order) and
// LoadWidened (kLanes / 2 bytes as words).
#ifndef LORVAN_IMAGING_RESIZEACC_VECTOR_H
#define LORVAN_IMAGING_RESIZEACC_VECTOR_H

#include <cstdint>

#include "imaging/resizeACC_rows.h"
#include "imaging/vector_cover.h"

namespace lorvan {
namespace resizeACC_vector {

template <typename Ops>
typename Ops::Vec Med3(typename Ops::Vec a, typename Ops::Vec b, typename Ops::Vec c) {
    return Ops::Min(Ops::Max(a, b), Ops::Max(c, Ops::Min(a, b)));
}

// The inner samples in vectors, the last one moved back to end at the last
// inner sample; the outer samples pass through. Rows shorter than a vector
// go through the scalar row.
template <typename Ops>
void MedianRow(const uint8_t* s, uint8_t* t, int width) {
    const bool covered = CoverWithVectors(1, width - 1, Ops::kLanes, [s, t](int i) {
        Ops::Store(t + i, Med3<Ops>(Ops::Load(s + i - 1), Ops::Load(s + i), Ops::Load(s + i + 1)));
    });
    if (!covered) {
        MedianRow_C(s, t, width);
        return;
    }
    t[0] = s[0];
    t[width - 1] = s[width - 1];
}

template <typename Ops>
void MedianColumn(const uint8_t* up, const uint8_t* mid, const uint8_t* down, const uint8_t* s,
                  uint8_t* d, int width) {
    const bool covered = CoverWithVectors(1, width - 1, Ops::kLanes, [=](int i) {
        Ops::Store(d + i, Med3<Ops>(Ops::Load(up + i), Ops::Load(mid + i), Ops::Load(down + i)));
    });
    if (!covered) {
        MedianColumn_C(up, mid, down, s, d, width);
        return;
    }
    d[0] = s[0];
    d[width - 1] = s[width - 1];
}

// The rounded average of each byte pair, in 16-bit lanes.
template <typename Ops>
typename Ops::Vec PairAverage(typename Ops::Vec v) {
    return Ops::Avg16(Ops::And(v, Ops::Set16(0x00FF)), Ops::template Shr16<8>(v));
}

template <typename Ops>
void AverageRowPair(const uint8_t* r0, const uint8_t* r1, uint8_t* d, int outWidth) {
    using Vec = typename Ops::Vec;
    constexpr int L = Ops::kLanes;
    int i = 0;
    for (; i + L <= outWidth; i += L) {
        const Vec lo = Ops::Avg16(PairAverage<Ops>(Ops::Load(r0 + 2 * i)),
                                  PairAverage<Ops>(Ops::Load(r1 + 2 * i)));
        const Vec hi = Ops::Avg16(PairAverage<Ops>(Ops::Load(r0 + 2 * i + L)),
                                  PairAverage<Ops>(Ops::Load(r1 + 2 * i + L)));
        Ops::Store(d + i, Ops::PackUs16InOrder(lo, hi));
    }
    AverageRowPair_C(r0 + 2 * i, r1 + 2 * i, d + i, outWidth - i);
}

template <typename Ops>
void BinomialColumn(const uint8_t* up, const uint8_t* mid, const uint8_t* down, uint8_t* t,
                    int width) {
    using Vec = typename Ops::Vec;
    constexpr int L = Ops::kLanes;
    const Vec zero = Ops::Zero();
    int x = 0;
    for (; x + L <= width; x += L) {
        const Vec u = Ops::Load(up + x), m = Ops::Load(mid + x), w = Ops::Load(down + x);
        const auto sum = [zero](Vec a, Vec b, Vec c, bool high) {
            const Vec a16 = high ? Ops::UnpackHi8(a, zero) : Ops::UnpackLo8(a, zero);
            const Vec b16 = high ? Ops::UnpackHi8(b, zero) : Ops::UnpackLo8(b, zero);
            const Vec c16 = high ? Ops::UnpackHi8(c, zero) : Ops::UnpackLo8(c, zero);
            const Vec total = Ops::Add16(Ops::Add16(a16, c16), Ops::template Shl16<1>(b16));
            return Ops::template Shr16<2>(total);
        };
        Ops::Store(t + x, Ops::PackUs16(sum(u, m, w, false), sum(u, m, w, true)));
    }
    BinomialColumn_C(up + x, mid + x, down + x, t + x, width - x);
}

// The outer pairs come from the scalar row, run first; the vectors then
// cover the inner pairs, overwriting the two the scalar runs took for
// edges.
template <typename Ops>
void UpscaleRow(const uint8_t* a, const uint8_t* b, uint8_t* d, int width) {
    using Vec = typename Ops::Vec;
    constexpr int H = Ops::kLanes / 2;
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
        const Vec even = Ops::template Shr16<4>(Ops::Add16(v3, near(i - 1)));
        const Vec odd = Ops::template Shr16<4>(Ops::Add16(v3, near(i + 1)));
        // Each 16-bit lane holds one pair: the even sample, then the odd one.
        Ops::Store(d + 2 * i, Ops::Or(even, Ops::template Shl16<8>(odd)));
    });
}

}  // namespace resizeACC_vector
}  // namespace lorvan

#endif  // LORVAN_IMAGING_RESIZEACC_VECTOR_H
