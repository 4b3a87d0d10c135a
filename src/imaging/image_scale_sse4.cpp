#include <smmintrin.h>

#include <cstring>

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

// The shuffle that widens bytes a and b of every 32-bit word to two 16-bit
// values.
inline __m128i WordShuffle(int a, int b) {
    const auto word = [a, b](int j) {
        return static_cast<int>(0x80008000u | static_cast<unsigned>(a + 4 * j) |
                                static_cast<unsigned>(b + 4 * j) << 16);
    };
    return _mm_setr_epi32(word(0), word(1), word(2), word(3));
}

inline int Word(const uint8_t* p) {
    int w;
    std::memcpy(&w, p, sizeof w);
    return w;
}

}  // namespace

// Whole blocks by the kind the plan gives them: shuffled 16-byte loads, or
// 32-bit loads where every column's taps run in a row; other blocks and the
// tail through the scalar row.
void GatherRow_SSE4(const uint8_t* row, const GatherPlan* plan, int begin, int count,
                    int16_t* taps) {
    // The taps of each 32-bit word: bytes 0, 1 and 2, 3 (one plane), or
    // bytes 0 and 2 (two planes interleaved), as 16-bit values.
    const __m128i first = plan->step == 1 ? WordShuffle(0, 1) : WordShuffle(0, 2);
    const __m128i second = plan->step == 1 ? WordShuffle(2, 3) : first;
    const int far = plan->step == 1 ? 0 : 4;  // where the second word starts
    const int blocks = count / kScaleBlock;
    int b = begin / kScaleBlock;
    for (; b < blocks; ++b) {
        __m128i* t = reinterpret_cast<__m128i*>(taps + b * kBlockTaps);
        if (plan->kind[b] == kGatherRuns) {
            // One 32-bit load per column and tap pair; its bytes widened by
            // the word shuffles.
            const int32_t* at = plan->tap0 + kScaleBlock * b;
            for (int half = 0; half < 2; ++half) {
                const int32_t* a = at + 4 * half;
                const __m128i w0 = _mm_setr_epi32(Word(row + a[0]), Word(row + a[1]),
                                                  Word(row + a[2]), Word(row + a[3]));
                const __m128i w1 =
                    far == 0 ? w0
                             : _mm_setr_epi32(Word(row + a[0] + far), Word(row + a[1] + far),
                                              Word(row + a[2] + far), Word(row + a[3] + far));
                _mm_storeu_si128(t + half, _mm_shuffle_epi8(w0, first));
                _mm_storeu_si128(t + 2 + half, _mm_shuffle_epi8(w1, second));
            }
            continue;
        }
        if (plan->kind[b] != kGatherShuffle) {
            GatherRow_C(row, plan, kScaleBlock * b, kScaleBlock * (b + 1), taps);
            continue;
        }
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
    GatherRow_C(row, plan, b * kScaleBlock > begin ? b * kScaleBlock : begin, count, taps);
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
