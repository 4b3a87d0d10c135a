#include <immintrin.h>

#include "imaging/gaussian_blur_rows.h"

namespace lorvan {
namespace {

// The six distinct taps and the rounding addend in every 16-bit lane.
struct Taps {
    __m256i t[6];
    __m256i pair[6];      // the tap in both bytes of each 16-bit lane
    __m256i adjacent[6];  // taps 2m and 2m + 1 of the whole kernel (tap 11 is 0)
    __m256i lastOdd;      // 0 and tap 10
    __m256i addend;
    bool small;  // every tap at most 64: t (a + b) fits a signed 16-bit lane
};

// Only what the chosen sums use: the plain taps for large ones, the pairs
// for small ones (adjacent pairs along a row, equal pairs down the columns).
Taps LoadTaps(const uint16_t* t, uint16_t addend, bool alongRow) {
    Taps k;
    k.small = t[0] <= 64 && t[1] <= 64 && t[2] <= 64 && t[3] <= 64 && t[4] <= 64 && t[5] <= 64;
    k.addend = _mm256_set1_epi16(static_cast<short>(addend));
    if (!k.small) {
        for (int i = 0; i < 6; ++i) {
            k.t[i] = _mm256_set1_epi16(static_cast<short>(t[i]));
        }
    } else if (alongRow) {
        const uint16_t whole[12] = {t[0], t[1], t[2], t[3], t[4], t[5],
                                    t[4], t[3], t[2], t[1], t[0], 0};
        for (int m = 0; m < 6; ++m) {
            k.adjacent[m] =
                _mm256_set1_epi16(static_cast<short>(whole[2 * m] | whole[2 * m + 1] << 8));
        }
        k.lastOdd = _mm256_set1_epi16(static_cast<short>(t[0] << 8));
    } else {
        for (int i = 0; i < 6; ++i) {
            k.pair[i] = _mm256_set1_epi16(static_cast<short>(t[i] * 0x0101));
        }
    }
    return k;
}

// The eleven-tap sums of 32 columns in 16-bit lanes, as the scalar rows keep
// them (every partial sum fits), taken apart into low and high byte halves so
// that one pack restores the order. `at(k)` loads the samples of tap position
// k (0 .. 10, 5 the centre).
template <typename Load>
__m256i Sum32(const Taps& k, Load at) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i c = at(5);
    __m256i lo =
        _mm256_add_epi16(k.addend, _mm256_mullo_epi16(k.t[5], _mm256_unpacklo_epi8(c, zero)));
    __m256i hi =
        _mm256_add_epi16(k.addend, _mm256_mullo_epi16(k.t[5], _mm256_unpackhi_epi8(c, zero)));
    for (int d = 1; d <= 5; ++d) {
        const __m256i a = at(5 - d);
        const __m256i b = at(5 + d);
        const __m256i pairLo =
            _mm256_add_epi16(_mm256_unpacklo_epi8(a, zero), _mm256_unpacklo_epi8(b, zero));
        const __m256i pairHi =
            _mm256_add_epi16(_mm256_unpackhi_epi8(a, zero), _mm256_unpackhi_epi8(b, zero));
        lo = _mm256_add_epi16(lo, _mm256_mullo_epi16(k.t[5 - d], pairLo));
        hi = _mm256_add_epi16(hi, _mm256_mullo_epi16(k.t[5 - d], pairHi));
    }
    return _mm256_packus_epi16(_mm256_srli_epi16(lo, 8), _mm256_srli_epi16(hi, 8));
}

// The same sums for small taps: each pair of samples interleaved and
// multiplied by its tap in one step. No step saturates (t (a + b) <= 64 x
// 510), and the 16-bit totals wrap exactly as the scalar ones do.
template <typename Load>
__m256i SumSmallTaps32(const Taps& k, Load at) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i c = at(5);
    __m256i lo =
        _mm256_add_epi16(k.addend, _mm256_maddubs_epi16(_mm256_unpacklo_epi8(c, zero), k.pair[5]));
    __m256i hi =
        _mm256_add_epi16(k.addend, _mm256_maddubs_epi16(_mm256_unpackhi_epi8(c, zero), k.pair[5]));
    for (int d = 1; d <= 5; ++d) {
        const __m256i a = at(5 - d);
        const __m256i b = at(5 + d);
        lo = _mm256_add_epi16(lo, _mm256_maddubs_epi16(_mm256_unpacklo_epi8(a, b), k.pair[5 - d]));
        hi = _mm256_add_epi16(hi, _mm256_maddubs_epi16(_mm256_unpackhi_epi8(a, b), k.pair[5 - d]));
    }
    return _mm256_packus_epi16(_mm256_srli_epi16(lo, 8), _mm256_srli_epi16(hi, 8));
}

__m256i Load32(const uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }

// The horizontal sums for small taps without taking bytes apart: a load at
// an even offset from `w` holds, in each 16-bit lane, the two samples that
// one pair of adjacent taps weighs for an even output column, and a load at
// an odd offset those for an odd column (the odd columns' last tap pairs a
// zero with tap 10 on the even load at 10). Six multiply-adds of sample pairs
// give each; the two sums meet again as the two bytes of each lane. `w`
// points 5 samples before the first output's; the loads stay inside the
// windows.
__m256i SumAdjacentPairs32(const Taps& k, const uint8_t* w) {
    __m256i even = k.addend;
    __m256i odd = k.addend;
#pragma GCC unroll 5
    for (int m = 0; m < 5; ++m) {
        even = _mm256_add_epi16(even, _mm256_maddubs_epi16(Load32(w + 2 * m), k.adjacent[m]));
        odd = _mm256_add_epi16(odd, _mm256_maddubs_epi16(Load32(w + 2 * m + 1), k.adjacent[m]));
    }
    const __m256i last = Load32(w + 10);
    even = _mm256_add_epi16(even, _mm256_maddubs_epi16(last, k.adjacent[5]));
    odd = _mm256_add_epi16(odd, _mm256_maddubs_epi16(last, k.lastOdd));
    return _mm256_or_si256(_mm256_srli_epi16(even, 8),
                           _mm256_and_si256(odd, _mm256_set1_epi16(static_cast<short>(0xFF00))));
}

}  // namespace

void GaussHorizontalRow_AVX2(const uint8_t* s, uint8_t* out, int begin, int end, const uint16_t* t,
                             uint16_t addend) {
    const Taps k = LoadTaps(t, addend, true);
    int x = begin;
    if (k.small) {
        for (; x + 32 <= end; x += 32) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x),
                                SumAdjacentPairs32(k, s + x - 5));
        }
    } else {
        for (; x + 32 <= end; x += 32) {
            const uint8_t* w = s + x - 5;
            const __m256i v = Sum32(k, [w](int i) { return Load32(w + i); });
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x), v);
        }
    }
    // The rest in half-width vectors: every AVX2 core runs SSE4.1.
    GaussHorizontalRow_SSE4(s, out, x, end, t, addend);
}

void GaussVerticalRow_AVX2(const uint8_t* const* rows, uint8_t* out, int width, const uint16_t* t,
                           uint16_t addend) {
    const Taps k = LoadTaps(t, addend, false);
    int x = 0;
    for (; x + 32 <= width; x += 32) {
        const auto load = [rows, x](int i) { return Load32(rows[i] + x); };
        const __m256i v = k.small ? SumSmallTaps32(k, load) : Sum32(k, load);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x), v);
    }
    const uint8_t* rest[11];
    for (int i = 0; i < 11; ++i) {
        rest[i] = rows[i] + x;
    }
    GaussVerticalRow_C(rest, out + x, width - x, t, addend);
}

}  // namespace lorvan
