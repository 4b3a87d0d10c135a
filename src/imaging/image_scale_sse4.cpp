#include <smmintrin.h>

#include <cstring>

#include "imaging/image_scale_rows.h"
#include "imaging/image_scale_vector.h"
#include "imaging/vector_ops_sse4.h"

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

// Whole blocks of columns [begin, count) for N rows from the same loads of
// the taps, in two halves of four lanes; returns where the blocks end.
template <int N>
int ColumnBlocks(const int16_t* const* rows, const ScaleTarget* targets, int begin, int count) {
    const __m128i* t[4] = {
        reinterpret_cast<const __m128i*>(rows[0]), reinterpret_cast<const __m128i*>(rows[1]),
        reinterpret_cast<const __m128i*>(rows[2]), reinterpret_cast<const __m128i*>(rows[3])};
    const __m128i* w[N];
    for (int n = 0; n < N; ++n) {
        w[n] = reinterpret_cast<const __m128i*>(targets[n].weights);
    }
    int k = begin;
    for (; k + kScaleBlock <= count; k += kScaleBlock) {
        const int b = k / kScaleBlock;
        // Per source row: taps 0, 1 of the two halves, then taps 2, 3.
        __m128i g[4][4];
        for (int r = 0; r < 4; ++r) {
            for (int q = 0; q < 4; ++q) {
                g[r][q] = _mm_loadu_si128(t[r] + 4 * b + q);
            }
        }
        for (int n = 0; n < N; ++n) {
            const __m128i* v = w[n] + 16 * b;
            __m128i sum[2];
            for (int half = 0; half < 2; ++half) {
                __m128i a = _mm_madd_epi16(g[0][half], _mm_loadu_si128(v + half));
                __m128i c = _mm_madd_epi16(g[0][2 + half], _mm_loadu_si128(v + 2 + half));
                for (int r = 1; r < 4; ++r) {
                    a = _mm_add_epi32(
                        a, _mm_madd_epi16(g[r][half], _mm_loadu_si128(v + 4 * r + half)));
                    c = _mm_add_epi32(
                        c, _mm_madd_epi16(g[r][2 + half], _mm_loadu_si128(v + 4 * r + 2 + half)));
                }
                sum[half] = _mm_add_epi32(a, c);
            }
            const __m128i q0 = Quantise4(sum[0], targets[n].mul + k);
            const __m128i q1 = Quantise4(sum[1], targets[n].mul + k + 4);
            const __m128i words = _mm_packus_epi32(q0, q1);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(targets[n].out + k),
                             _mm_packus_epi16(words, words));
        }
    }
    return k;
}

inline int Word(const uint8_t* p) {
    int w;
    std::memcpy(&w, p, sizeof w);
    return w;
}

struct Sse4 : Sse4Bytes {
    static Vec Shuffle(Vec v, Vec m) { return _mm_shuffle_epi8(v, m); }
    static Vec Words(const uint8_t* row, const int32_t* at, int off) {
        return _mm_setr_epi32(Word(row + at[0] + off), Word(row + at[1] + off),
                              Word(row + at[2] + off), Word(row + at[3] + off));
    }
};

}  // namespace

void GatherRow_SSE4(const uint8_t* row, const GatherPlan* plan, int begin, int count,
                    int16_t* taps) {
    image_scale_vector::GatherRow<Sse4>(row, plan, begin, count, taps);
}

// Eight columns per step for one or two destination rows; the rest through
// the scalar row.
void ScaleColumns_SSE4(const int16_t* const* rows, const ScaleTarget* targets, int n, int begin,
                       int count) {
    const int k = n == 2 ? ColumnBlocks<2>(rows, targets, begin, count)
                         : ColumnBlocks<1>(rows, targets, begin, count);
    ScaleColumns_C(rows, targets, n, k, count);
}

// 16 pairs per step; the rest through the scalar row.
void ZipRow_SSE4(const uint8_t* u, const uint8_t* v, uint8_t* uv, int n) {
    int k = 0;
    for (; k + 16 <= n; k += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(u + k));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(v + k));
        __m128i* d = reinterpret_cast<__m128i*>(uv + 2 * k);
        _mm_storeu_si128(d, _mm_unpacklo_epi8(a, b));
        _mm_storeu_si128(d + 1, _mm_unpackhi_epi8(a, b));
    }
    ZipRow_C(u + k, v + k, uv + 2 * k, n - k);
}

}  // namespace lorvan
