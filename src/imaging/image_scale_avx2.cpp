#include <immintrin.h>

#include "imaging/image_scale_rows.h"

namespace lorvan {
namespace {

// Eight 32-bit sums -> eight output bytes, by the steps of the scalar
// quotient: negative sums to 0, multiply by the reciprocal keeping the high
// half, limit to 255.
inline __m128i Quantise8(__m256i sum, const uint32_t* mul) {
    const __m256i s = _mm256_max_epi32(sum, _mm256_setzero_si256());
    const __m256i m = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(mul));
    const __m256i even = _mm256_srli_epi64(_mm256_mul_epu32(s, m), 32);
    const __m256i odd = _mm256_mul_epu32(_mm256_srli_epi64(s, 32), _mm256_srli_epi64(m, 32));
    __m256i q = _mm256_blend_epi32(even, odd, 0xAA);
    q = _mm256_min_epu32(q, _mm256_set1_epi32(255));
    const __m256i bytes = _mm256_packus_epi16(_mm256_packus_epi32(q, q), q);
    return _mm_unpacklo_epi32(_mm256_castsi256_si128(bytes), _mm256_extracti128_si256(bytes, 1));
}

}  // namespace

// Whole blocks whose halves fit their loads; the rest through the scalar row.
void GatherRow_AVX2(const uint8_t* row, const GatherPlan* plan, int begin, int count,
                    int16_t* taps) {
    const int blocks =
        count / kScaleBlock < plan->vectorBlocks ? count / kScaleBlock : plan->vectorBlocks;
    int b = begin / kScaleBlock;
    for (; b < blocks; ++b) {
        __m256i* t = reinterpret_cast<__m256i*>(taps + b * kBlockTaps);
        for (int pair = 0; pair < 2; ++pair) {
            const __m256i v =
                _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(row + plan->base[b][pair][1]),
                                    reinterpret_cast<const __m128i*>(row + plan->base[b][pair][0]));
            const __m256i m =
                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(plan->shuffle[b][pair]));
            _mm256_storeu_si256(t + pair, _mm256_shuffle_epi8(v, m));
        }
    }
    GatherRow_C(row, plan, b > begin / kScaleBlock ? b * kScaleBlock : begin, count, taps);
}

// Eight columns per step, one per 32-bit lane; the rest through the scalar
// row.
void ScaleColumns_AVX2(const int16_t* const* rows, const int16_t* weights, const uint32_t* mul,
                       uint8_t* out, int begin, int count) {
    const __m256i* t[4];
    for (int r = 0; r < 4; ++r) {
        t[r] = reinterpret_cast<const __m256i*>(rows[r] + begin / kScaleBlock * kBlockTaps);
    }
    const __m256i* w =
        reinterpret_cast<const __m256i*>(weights + begin / kScaleBlock * kBlockWeights);
    int k = begin;
    for (; k + kScaleBlock <= count; k += kScaleBlock) {
        // Two sums, so that the adds of the rows overlap.
        __m256i a = _mm256_madd_epi16(_mm256_loadu_si256(t[0]), _mm256_loadu_si256(w));
        __m256i c = _mm256_madd_epi16(_mm256_loadu_si256(t[0] + 1), _mm256_loadu_si256(w + 1));
        for (int r = 1; r < 4; ++r) {
            a = _mm256_add_epi32(
                a, _mm256_madd_epi16(_mm256_loadu_si256(t[r]), _mm256_loadu_si256(w + 2 * r)));
            c = _mm256_add_epi32(c, _mm256_madd_epi16(_mm256_loadu_si256(t[r] + 1),
                                                      _mm256_loadu_si256(w + 2 * r + 1)));
        }
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + k),
                         Quantise8(_mm256_add_epi32(a, c), mul + k));
        for (int r = 0; r < 4; ++r) {
            t[r] += 2;
        }
        w += 8;
    }
    ScaleColumns_C(rows, weights, mul, out, k, count);
}

}  // namespace lorvan
