#include <immintrin.h>

#include "imaging/gaussian_blur_rows.h"

namespace lorvan {
namespace {

// The six distinct taps and the rounding addend in every 16-bit lane.
struct Taps {
    __m256i t[6];
    __m256i pair[6];  // the tap in both bytes of each 16-bit lane
    __m256i addend;
    bool small;  // every tap at most 64: t (a + b) fits a signed 16-bit lane
};

Taps LoadTaps(const uint16_t* t, uint16_t addend) {
    Taps k;
    for (int i = 0; i < 6; ++i) {
        k.t[i] = _mm256_set1_epi16(static_cast<short>(t[i]));
        k.pair[i] = _mm256_set1_epi16(static_cast<short>(t[i] * 0x0101));
    }
    k.small = t[0] <= 64 && t[1] <= 64 && t[2] <= 64 && t[3] <= 64 && t[4] <= 64 && t[5] <= 64;
    k.addend = _mm256_set1_epi16(static_cast<short>(addend));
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

}  // namespace

void GaussHorizontalRow_AVX2(const uint8_t* s, uint8_t* out, int begin, int end, const uint16_t* t,
                             uint16_t addend) {
    const Taps k = LoadTaps(t, addend);
    int x = begin;
    for (; x + 32 <= end; x += 32) {
        const uint8_t* w = s + x - 5;
        const auto load = [w](int i) { return Load32(w + i); };
        const __m256i v = k.small ? SumSmallTaps32(k, load) : Sum32(k, load);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x), v);
    }
    GaussHorizontalRow_C(s, out, x, end, t, addend);
}

void GaussVerticalRow_AVX2(const uint8_t* const* rows, uint8_t* out, int width, const uint16_t* t,
                           uint16_t addend) {
    const Taps k = LoadTaps(t, addend);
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
