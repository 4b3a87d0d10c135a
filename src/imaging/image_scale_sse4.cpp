#include <smmintrin.h>

#include "imaging/image_scale_rows.h"

namespace lorvan {
namespace {

// Four 32-bit sums -> four quotients, by the steps of the scalar quotient:
// negative sums to 0, multiply by the reciprocal keeping the high half,
// limit to 255.
inline __m128i Quantise4(__m128i sum, const uint32_t* mul) {
    const __m128i s = _mm_max_epi32(sum, _mm_setzero_si128());
    const __m128i m = _mm_loadu_si128(reinterpret_cast<const __m128i*>(mul));
    const __m128i even = _mm_srli_epi64(_mm_mul_epu32(s, m), 32);
    const __m128i odd = _mm_mul_epu32(_mm_srli_epi64(s, 32), _mm_srli_epi64(m, 32));
    return _mm_min_epu32(_mm_blend_epi16(even, odd, 0xCC), _mm_set1_epi32(255));
}

// Sum of the eight pair products of four columns (one half of a block).
inline __m128i HalfSum(const int16_t* const* rows, const int16_t* weights, int b, int half) {
    const __m128i* w = reinterpret_cast<const __m128i*>(weights + b * kBlockWeights) + half;
    __m128i sum = _mm_setzero_si128();
    for (int r = 0; r < 4; ++r) {
        const __m128i* t = reinterpret_cast<const __m128i*>(rows[r] + b * kBlockTaps) + half;
        sum = _mm_add_epi32(sum, _mm_madd_epi16(_mm_loadu_si128(t), _mm_loadu_si128(w + 4 * r)));
        sum = _mm_add_epi32(sum,
                            _mm_madd_epi16(_mm_loadu_si128(t + 2), _mm_loadu_si128(w + 4 * r + 2)));
    }
    return sum;
}

}  // namespace

// Whole blocks whose halves fit their loads; the rest through the scalar row.
void GatherRow_SSE4(const uint8_t* row, const GatherPlan* plan, int begin, int count,
                    int16_t* taps) {
    const int blocks =
        count / kScaleBlock < plan->vectorBlocks ? count / kScaleBlock : plan->vectorBlocks;
    int b = begin / kScaleBlock;
    for (; b < blocks; ++b) {
        __m128i* t = reinterpret_cast<__m128i*>(taps + b * kBlockTaps);
        for (int pair = 0; pair < 2; ++pair) {
            for (int half = 0; half < 2; ++half) {
                const __m128i v = _mm_loadu_si128(
                    reinterpret_cast<const __m128i*>(row + plan->base[b][pair][half]));
                const __m128i m =
                    _mm_loadu_si128(reinterpret_cast<const __m128i*>(plan->shuffle[b][pair][half]));
                _mm_storeu_si128(t + 2 * pair + half, _mm_shuffle_epi8(v, m));
            }
        }
    }
    GatherRow_C(row, plan, b > begin / kScaleBlock ? b * kScaleBlock : begin, count, taps);
}

// Eight columns per step in two halves of four lanes; the rest through the
// scalar row.
void ScaleColumns_SSE4(const int16_t* const* rows, const int16_t* weights, const uint32_t* mul,
                       uint8_t* out, int begin, int count) {
    int k = begin;
    // Stores to `out` may alias the row table; read it once.
    const int16_t* const taps[4] = {rows[0], rows[1], rows[2], rows[3]};
    for (; k + kScaleBlock <= count; k += kScaleBlock) {
        const int b = k / kScaleBlock;
        const __m128i q0 = Quantise4(HalfSum(taps, weights, b, 0), mul + k);
        const __m128i q1 = Quantise4(HalfSum(taps, weights, b, 1), mul + k + 4);
        const __m128i words = _mm_packus_epi32(q0, q1);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + k), _mm_packus_epi16(words, words));
    }
    ScaleColumns_C(rows, weights, mul, out, k, count);
}

}  // namespace lorvan
