#include <smmintrin.h>

#include "imaging/resizeACC_rows.h"

namespace lorvan {
namespace {

__m128i Load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
void Store(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

__m128i Med3(__m128i a, __m128i b, __m128i c) {
    return _mm_min_epu8(_mm_max_epu8(a, b), _mm_max_epu8(c, _mm_min_epu8(a, b)));
}

// The rounded average of each byte pair, in 16-bit lanes.
__m128i PairAverage(__m128i v) {
    const __m128i even = _mm_and_si128(v, _mm_set1_epi16(0x00FF));
    return _mm_avg_epu16(even, _mm_srli_epi16(v, 8));
}

}  // namespace

// The outer samples and the columns after the last whole vector come from
// the scalar row, which is run first: the one sample it puts at the join is
// overwritten by the vectors.
void MedianRow_SSE4(const uint8_t* s, uint8_t* t, int width) {
    const int end = MedianRowOutsideVectors(s, t, width, 16);
    for (int i = 1; i < end; i += 16) {
        Store(t + i, Med3(Load(s + i - 1), Load(s + i), Load(s + i + 1)));
    }
}

void MedianColumn_SSE4(const uint8_t* up, const uint8_t* mid, const uint8_t* down, const uint8_t* s,
                       uint8_t* d, int width) {
    const int end = MedianColumnOutsideVectors(up, mid, down, s, d, width, 16);
    for (int i = 1; i < end; i += 16) {
        Store(d + i, Med3(Load(up + i), Load(mid + i), Load(down + i)));
    }
}

void AverageRowPair_SSE4(const uint8_t* r0, const uint8_t* r1, uint8_t* d, int outWidth) {
    int i = 0;
    for (; i + 16 <= outWidth; i += 16) {
        const __m128i lo =
            _mm_avg_epu16(PairAverage(Load(r0 + 2 * i)), PairAverage(Load(r1 + 2 * i)));
        const __m128i hi =
            _mm_avg_epu16(PairAverage(Load(r0 + 2 * i + 16)), PairAverage(Load(r1 + 2 * i + 16)));
        Store(d + i, _mm_packus_epi16(lo, hi));
    }
    AverageRowPair_C(r0 + 2 * i, r1 + 2 * i, d + i, outWidth - i);
}

void BinomialColumn_SSE4(const uint8_t* up, const uint8_t* mid, const uint8_t* down, uint8_t* t,
                         int width) {
    const __m128i zero = _mm_setzero_si128();
    int x = 0;
    for (; x + 16 <= width; x += 16) {
        const __m128i u = Load(up + x), m = Load(mid + x), w = Load(down + x);
        const auto sum = [zero](__m128i a, __m128i b, __m128i c, bool high) {
            const __m128i a16 = high ? _mm_unpackhi_epi8(a, zero) : _mm_unpacklo_epi8(a, zero);
            const __m128i b16 = high ? _mm_unpackhi_epi8(b, zero) : _mm_unpacklo_epi8(b, zero);
            const __m128i c16 = high ? _mm_unpackhi_epi8(c, zero) : _mm_unpacklo_epi8(c, zero);
            const __m128i total = _mm_add_epi16(_mm_add_epi16(a16, c16), _mm_slli_epi16(b16, 1));
            return _mm_srli_epi16(total, 2);
        };
        Store(t + x, _mm_packus_epi16(sum(u, m, w, false), sum(u, m, w, true)));
    }
    BinomialColumn_C(up + x, mid + x, down + x, t + x, width - x);
}

// The first pair and the pairs after the last whole vector come from the
// scalar row, run first over the two first columns and over the tail; the
// vectors then overwrite the two pairs those runs took for edges.
void UpscaleRow_SSE4(const uint8_t* a, const uint8_t* b, uint8_t* d, int width) {
    const int end = UpscaleRowOutsideVectors(a, b, d, width, 8);
    const __m128i three = _mm_set1_epi16(3);
    const __m128i eight = _mm_set1_epi16(8);
    const auto near = [&](int i) {
        const __m128i a16 =
            _mm_cvtepu8_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(a + i)));
        const __m128i b16 =
            _mm_cvtepu8_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(b + i)));
        return _mm_add_epi16(_mm_mullo_epi16(a16, three), b16);
    };
    for (int i = 1; i < end; i += 8) {
        const __m128i v3 = _mm_add_epi16(_mm_mullo_epi16(near(i), three), eight);
        const __m128i even = _mm_srli_epi16(_mm_add_epi16(v3, near(i - 1)), 4);
        const __m128i odd = _mm_srli_epi16(_mm_add_epi16(v3, near(i + 1)), 4);
        // Each 16-bit lane holds one pair: the even sample, then the odd one.
        Store(d + 2 * i, _mm_or_si128(even, _mm_slli_epi16(odd, 8)));
    }
}

void MinSumRow_SSE4(const uint8_t* s, int width, uint32_t* minimum, uint64_t* sum) {
    __m128i low = _mm_set1_epi8(static_cast<char>(*minimum < 255 ? *minimum : 255));
    __m128i total = _mm_setzero_si128();
    int x = 0;
    for (; x + 16 <= width; x += 16) {
        const __m128i v = Load(s + x);
        low = _mm_min_epu8(low, v);
        total = _mm_add_epi64(total, _mm_sad_epu8(v, _mm_setzero_si128()));
    }
    if (x > 0) {
        __m128i m = _mm_min_epu8(low, _mm_srli_si128(low, 8));
        m = _mm_min_epu8(m, _mm_srli_si128(m, 4));
        m = _mm_min_epu8(m, _mm_srli_si128(m, 2));
        m = _mm_min_epu8(m, _mm_srli_si128(m, 1));
        const uint32_t lowest = static_cast<uint32_t>(_mm_cvtsi128_si32(m) & 0xFF);
        *minimum = lowest < *minimum ? lowest : *minimum;
        *sum += static_cast<uint64_t>(_mm_cvtsi128_si64(total)) +
                static_cast<uint64_t>(_mm_extract_epi64(total, 1));
    }
    MinSumRow_C(s + x, width - x, minimum, sum);
}

// v > c as all ones, from v <= c (min(v, c) == v).
void ThreeLevelRow_SSE4(uint8_t* p, int n, uint8_t above2, uint8_t above) {
    const __m128i c2 = _mm_set1_epi8(static_cast<char>(above2));
    const __m128i c = _mm_set1_epi8(static_cast<char>(above));
    const __m128i uncertain = _mm_set1_epi8(static_cast<char>(170));
    const __m128i ones = _mm_set1_epi8(-1);
    int i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m128i v = Load(p + i);
        const __m128i notAbove2 = _mm_cmpeq_epi8(_mm_min_epu8(v, c2), v);
        const __m128i notAbove = _mm_cmpeq_epi8(_mm_min_epu8(v, c), v);
        Store(p + i, _mm_or_si128(_mm_andnot_si128(notAbove2, uncertain),
                                  _mm_andnot_si128(notAbove, ones)));
    }
    ThreeLevelRow_C(p + i, n - i, above2, above);
}

}  // namespace lorvan
