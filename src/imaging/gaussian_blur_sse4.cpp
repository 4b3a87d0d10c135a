#include <smmintrin.h>

#include "imaging/gaussian_blur_rows.h"

namespace lorvan {
namespace {

// The six distinct taps and the rounding addend in every 16-bit lane.
struct Taps {
    __m128i t[6];
    __m128i pair[6];      // the tap in both bytes of each 16-bit lane
    __m128i adjacent[6];  // taps 2m and 2m + 1 of the whole kernel (tap 11 is 0)
    __m128i lastOdd;      // 0 and tap 10
    __m128i addend;
    bool small;  // every tap at most 64: t (a + b) fits a signed 16-bit lane
};

// Only what the chosen sums use: the plain taps for large ones, the pairs
// for small ones (adjacent pairs along a row, equal pairs down the columns).
Taps LoadTaps(const uint16_t* t, uint16_t addend, bool alongRow) {
    Taps k;
    k.small = t[0] <= 64 && t[1] <= 64 && t[2] <= 64 && t[3] <= 64 && t[4] <= 64 && t[5] <= 64;
    k.addend = _mm_set1_epi16(static_cast<short>(addend));
    if (!k.small) {
        for (int i = 0; i < 6; ++i) {
            k.t[i] = _mm_set1_epi16(static_cast<short>(t[i]));
        }
    } else if (alongRow) {
        const uint16_t whole[12] = {t[0], t[1], t[2], t[3], t[4], t[5],
                                    t[4], t[3], t[2], t[1], t[0], 0};
        for (int m = 0; m < 6; ++m) {
            k.adjacent[m] =
                _mm_set1_epi16(static_cast<short>(whole[2 * m] | whole[2 * m + 1] << 8));
        }
        k.lastOdd = _mm_set1_epi16(static_cast<short>(t[0] << 8));
    } else {
        for (int i = 0; i < 6; ++i) {
            k.pair[i] = _mm_set1_epi16(static_cast<short>(t[i] * 0x0101));
        }
    }
    return k;
}

// The eleven-tap sums of 16 columns in 16-bit lanes, as the scalar rows keep
// them (every partial sum fits), taken apart into low and high byte halves so
// that one pack restores the order. `at(k)` loads the samples of tap position
// k (0 .. 10, 5 the centre).
template <typename Load>
__m128i Sum16(const Taps& k, Load at) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i c = at(5);
    __m128i lo = _mm_add_epi16(k.addend, _mm_mullo_epi16(k.t[5], _mm_unpacklo_epi8(c, zero)));
    __m128i hi = _mm_add_epi16(k.addend, _mm_mullo_epi16(k.t[5], _mm_unpackhi_epi8(c, zero)));
    for (int d = 1; d <= 5; ++d) {
        const __m128i a = at(5 - d);
        const __m128i b = at(5 + d);
        const __m128i pairLo =
            _mm_add_epi16(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero));
        const __m128i pairHi =
            _mm_add_epi16(_mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(b, zero));
        lo = _mm_add_epi16(lo, _mm_mullo_epi16(k.t[5 - d], pairLo));
        hi = _mm_add_epi16(hi, _mm_mullo_epi16(k.t[5 - d], pairHi));
    }
    return _mm_packus_epi16(_mm_srli_epi16(lo, 8), _mm_srli_epi16(hi, 8));
}

// The same sums for small taps: each pair of samples interleaved and
// multiplied by its tap in one step. No step saturates (t (a + b) <= 64 x
// 510), and the 16-bit totals wrap exactly as the scalar ones do.
template <typename Load>
__m128i SumSmallTaps16(const Taps& k, Load at) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i c = at(5);
    __m128i lo = _mm_add_epi16(k.addend, _mm_maddubs_epi16(_mm_unpacklo_epi8(c, zero), k.pair[5]));
    __m128i hi = _mm_add_epi16(k.addend, _mm_maddubs_epi16(_mm_unpackhi_epi8(c, zero), k.pair[5]));
    for (int d = 1; d <= 5; ++d) {
        const __m128i a = at(5 - d);
        const __m128i b = at(5 + d);
        lo = _mm_add_epi16(lo, _mm_maddubs_epi16(_mm_unpacklo_epi8(a, b), k.pair[5 - d]));
        hi = _mm_add_epi16(hi, _mm_maddubs_epi16(_mm_unpackhi_epi8(a, b), k.pair[5 - d]));
    }
    return _mm_packus_epi16(_mm_srli_epi16(lo, 8), _mm_srli_epi16(hi, 8));
}

__m128i Load16(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

// The horizontal sums for small taps without taking bytes apart: a load at
// an even offset from `w` holds, in each 16-bit lane, the two samples that
// one pair of adjacent taps weighs for an even output column, and a load at
// an odd offset those for an odd column (the odd columns' last tap pairs a
// zero with tap 10 on the even load at 10). Six multiply-adds of sample pairs
// give each; the two sums meet again as the two bytes of each lane. `w`
// points 5 samples before the first output's; the loads stay inside the
// windows.
__m128i SumAdjacentPairs16(const Taps& k, const uint8_t* w) {
    __m128i even = k.addend;
    __m128i odd = k.addend;
#pragma GCC unroll 5
    for (int m = 0; m < 5; ++m) {
        even = _mm_add_epi16(even, _mm_maddubs_epi16(Load16(w + 2 * m), k.adjacent[m]));
        odd = _mm_add_epi16(odd, _mm_maddubs_epi16(Load16(w + 2 * m + 1), k.adjacent[m]));
    }
    const __m128i last = Load16(w + 10);
    even = _mm_add_epi16(even, _mm_maddubs_epi16(last, k.adjacent[5]));
    odd = _mm_add_epi16(odd, _mm_maddubs_epi16(last, k.lastOdd));
    return _mm_or_si128(_mm_srli_epi16(even, 8),
                        _mm_and_si128(odd, _mm_set1_epi16(static_cast<short>(0xFF00))));
}

}  // namespace

void GaussHorizontalRow_SSE4(const uint8_t* s, uint8_t* out, int begin, int end, const uint16_t* t,
                             uint16_t addend) {
    const Taps k = LoadTaps(t, addend, true);
    int x = begin;
    if (k.small) {
        for (; x + 16 <= end; x += 16) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), SumAdjacentPairs16(k, s + x - 5));
        }
    } else {
        for (; x + 16 <= end; x += 16) {
            const uint8_t* w = s + x - 5;
            const __m128i v = Sum16(k, [w](int i) { return Load16(w + i); });
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), v);
        }
    }
    GaussHorizontalRow_C(s, out, x, end, t, addend);
}

void GaussVerticalRow_SSE4(const uint8_t* const* rows, uint8_t* out, int width, const uint16_t* t,
                           uint16_t addend) {
    const Taps k = LoadTaps(t, addend, false);
    int x = 0;
    for (; x + 16 <= width; x += 16) {
        const auto load = [rows, x](int i) { return Load16(rows[i] + x); };
        const __m128i v = k.small ? SumSmallTaps16(k, load) : Sum16(k, load);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), v);
    }
    const uint8_t* rest[11];
    for (int i = 0; i < 11; ++i) {
        rest[i] = rows[i] + x;
    }
    GaussVerticalRow_C(rest, out + x, width - x, t, addend);
}

}  // namespace lorvan
