#include <immintrin.h>

#include "imaging/resizeACC_rows.h"

namespace lorvan {
namespace {

__m256i Load(const uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
void Store(uint8_t* p, __m256i v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }

__m256i Med3(__m256i a, __m256i b, __m256i c) {
    return _mm256_min_epu8(_mm256_max_epu8(a, b), _mm256_max_epu8(c, _mm256_min_epu8(a, b)));
}

// The rounded average of each byte pair, in 16-bit lanes.
__m256i PairAverage(__m256i v) {
    const __m256i even = _mm256_and_si256(v, _mm256_set1_epi16(0x00FF));
    return _mm256_avg_epu16(even, _mm256_srli_epi16(v, 8));
}

}  // namespace

// The outer samples and the columns after the last whole vector come from
// the scalar row, which is run first: the one sample it puts at the join is
// overwritten by the vectors.
void MedianRow_AVX2(const uint8_t* s, uint8_t* t, int width) {
    const int end = MedianRowOutsideVectors(s, t, width, 32);
    for (int i = 1; i < end; i += 32) {
        Store(t + i, Med3(Load(s + i - 1), Load(s + i), Load(s + i + 1)));
    }
}

void MedianColumn_AVX2(const uint8_t* up, const uint8_t* mid, const uint8_t* down, const uint8_t* s,
                       uint8_t* d, int width) {
    const int end = MedianColumnOutsideVectors(up, mid, down, s, d, width, 32);
    for (int i = 1; i < end; i += 32) {
        Store(d + i, Med3(Load(up + i), Load(mid + i), Load(down + i)));
    }
}

void AverageRowPair_AVX2(const uint8_t* r0, const uint8_t* r1, uint8_t* d, int outWidth) {
    int i = 0;
    for (; i + 32 <= outWidth; i += 32) {
        const __m256i lo =
            _mm256_avg_epu16(PairAverage(Load(r0 + 2 * i)), PairAverage(Load(r1 + 2 * i)));
        const __m256i hi = _mm256_avg_epu16(PairAverage(Load(r0 + 2 * i + 32)),
                                            PairAverage(Load(r1 + 2 * i + 32)));
        // The pack interleaves 128-bit lanes; the permute puts them back.
        Store(d + i, _mm256_permute4x64_epi64(_mm256_packus_epi16(lo, hi), 0xD8));
    }
    AverageRowPair_C(r0 + 2 * i, r1 + 2 * i, d + i, outWidth - i);
}

void BinomialColumn_AVX2(const uint8_t* up, const uint8_t* mid, const uint8_t* down, uint8_t* t,
                         int width) {
    const __m256i zero = _mm256_setzero_si256();
    int x = 0;
    for (; x + 32 <= width; x += 32) {
        const __m256i u = Load(up + x), m = Load(mid + x), w = Load(down + x);
        const auto sum = [zero](__m256i a, __m256i b, __m256i c, bool high) {
            const __m256i a16 =
                high ? _mm256_unpackhi_epi8(a, zero) : _mm256_unpacklo_epi8(a, zero);
            const __m256i b16 =
                high ? _mm256_unpackhi_epi8(b, zero) : _mm256_unpacklo_epi8(b, zero);
            const __m256i c16 =
                high ? _mm256_unpackhi_epi8(c, zero) : _mm256_unpacklo_epi8(c, zero);
            const __m256i total =
                _mm256_add_epi16(_mm256_add_epi16(a16, c16), _mm256_slli_epi16(b16, 1));
            return _mm256_srli_epi16(total, 2);
        };
        Store(t + x, _mm256_packus_epi16(sum(u, m, w, false), sum(u, m, w, true)));
    }
    BinomialColumn_C(up + x, mid + x, down + x, t + x, width - x);
}

// The first pair and the pairs after the last whole vector come from the
// scalar row, run first over the two first columns and over the tail; the
// vectors then overwrite the two pairs those runs took for edges.
void UpscaleRow_AVX2(const uint8_t* a, const uint8_t* b, uint8_t* d, int width) {
    const int end = UpscaleRowOutsideVectors(a, b, d, width, 16);
    const __m256i three = _mm256_set1_epi16(3);
    const __m256i eight = _mm256_set1_epi16(8);
    const auto near = [&](int i) {
        const __m256i a16 =
            _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i)));
        const __m256i b16 =
            _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i)));
        return _mm256_add_epi16(_mm256_mullo_epi16(a16, three), b16);
    };
    for (int i = 1; i < end; i += 16) {
        const __m256i v3 = _mm256_add_epi16(_mm256_mullo_epi16(near(i), three), eight);
        const __m256i even = _mm256_srli_epi16(_mm256_add_epi16(v3, near(i - 1)), 4);
        const __m256i odd = _mm256_srli_epi16(_mm256_add_epi16(v3, near(i + 1)), 4);
        // Each 16-bit lane holds one pair: the even sample, then the odd one.
        Store(d + 2 * i, _mm256_or_si256(even, _mm256_slli_epi16(odd, 8)));
    }
}

void MinSumRow_AVX2(const uint8_t* s, int width, uint32_t* minimum, uint64_t* sum) {
    __m256i low = _mm256_set1_epi8(static_cast<char>(*minimum < 255 ? *minimum : 255));
    __m256i total = _mm256_setzero_si256();
    int x = 0;
    for (; x + 32 <= width; x += 32) {
        const __m256i v = Load(s + x);
        low = _mm256_min_epu8(low, v);
        total = _mm256_add_epi64(total, _mm256_sad_epu8(v, _mm256_setzero_si256()));
    }
    if (x > 0) {
        __m128i m = _mm_min_epu8(_mm256_castsi256_si128(low), _mm256_extracti128_si256(low, 1));
        m = _mm_min_epu8(m, _mm_srli_si128(m, 8));
        m = _mm_min_epu8(m, _mm_srli_si128(m, 4));
        m = _mm_min_epu8(m, _mm_srli_si128(m, 2));
        m = _mm_min_epu8(m, _mm_srli_si128(m, 1));
        const uint32_t lowest = static_cast<uint32_t>(_mm_cvtsi128_si32(m) & 0xFF);
        *minimum = lowest < *minimum ? lowest : *minimum;
        const __m128i t =
            _mm_add_epi64(_mm256_castsi256_si128(total), _mm256_extracti128_si256(total, 1));
        *sum += static_cast<uint64_t>(_mm_cvtsi128_si64(t)) +
                static_cast<uint64_t>(_mm_extract_epi64(t, 1));
    }
    MinSumRow_C(s + x, width - x, minimum, sum);
}

// v > c as all ones, from v <= c (min(v, c) == v).
void ThreeLevelRow_AVX2(uint8_t* p, int n, uint8_t above2, uint8_t above) {
    const __m256i c2 = _mm256_set1_epi8(static_cast<char>(above2));
    const __m256i c = _mm256_set1_epi8(static_cast<char>(above));
    const __m256i uncertain = _mm256_set1_epi8(static_cast<char>(170));
    const __m256i ones = _mm256_set1_epi8(-1);
    int i = 0;
    for (; i + 32 <= n; i += 32) {
        const __m256i v = Load(p + i);
        const __m256i notAbove2 = _mm256_cmpeq_epi8(_mm256_min_epu8(v, c2), v);
        const __m256i notAbove = _mm256_cmpeq_epi8(_mm256_min_epu8(v, c), v);
        Store(p + i, _mm256_or_si256(_mm256_andnot_si256(notAbove2, uncertain),
                                     _mm256_andnot_si256(notAbove, ones)));
    }
    ThreeLevelRow_C(p + i, n - i, above2, above);
}

}  // namespace lorvan
