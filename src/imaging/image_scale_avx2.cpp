#include <immintrin.h>

#include <cstddef>

#include "imaging/image_scale_rows.h"

// Not the 16-byte gather template: AVX2 gathers the words of a block in one
// instruction and shuffles 32 bytes at a time, and its column sums hold a
// block's eight columns in the 32-bit lanes of one register.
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

// Whole blocks of columns [begin, count) for N rows; returns where the
// blocks end.
template <int N>
int ColumnBlocks(const int16_t* const* rows, const ScaleTarget* targets, int begin, int count) {
    const __m256i* t0 = reinterpret_cast<const __m256i*>(rows[0]);
    const __m256i* t1 = reinterpret_cast<const __m256i*>(rows[1]);
    const __m256i* t2 = reinterpret_cast<const __m256i*>(rows[2]);
    const __m256i* t3 = reinterpret_cast<const __m256i*>(rows[3]);
    const __m256i* w[N];
    for (int n = 0; n < N; ++n) {
        w[n] = reinterpret_cast<const __m256i*>(targets[n].weights);
    }
    int k = begin;
    for (; k + kScaleBlock <= count; k += kScaleBlock) {
        const int b = k / kScaleBlock;
        const __m256i g[8] = {
            _mm256_loadu_si256(t0 + 2 * b), _mm256_loadu_si256(t0 + 2 * b + 1),
            _mm256_loadu_si256(t1 + 2 * b), _mm256_loadu_si256(t1 + 2 * b + 1),
            _mm256_loadu_si256(t2 + 2 * b), _mm256_loadu_si256(t2 + 2 * b + 1),
            _mm256_loadu_si256(t3 + 2 * b), _mm256_loadu_si256(t3 + 2 * b + 1),
        };
        for (int n = 0; n < N; ++n) {
            const __m256i* v = w[n] + 8 * b;
            // Two sums, so that the adds overlap.
            __m256i a = _mm256_madd_epi16(g[0], _mm256_loadu_si256(v));
            __m256i c = _mm256_madd_epi16(g[1], _mm256_loadu_si256(v + 1));
            a = _mm256_add_epi32(a, _mm256_madd_epi16(g[2], _mm256_loadu_si256(v + 2)));
            c = _mm256_add_epi32(c, _mm256_madd_epi16(g[3], _mm256_loadu_si256(v + 3)));
            a = _mm256_add_epi32(a, _mm256_madd_epi16(g[4], _mm256_loadu_si256(v + 4)));
            c = _mm256_add_epi32(c, _mm256_madd_epi16(g[5], _mm256_loadu_si256(v + 5)));
            a = _mm256_add_epi32(a, _mm256_madd_epi16(g[6], _mm256_loadu_si256(v + 6)));
            c = _mm256_add_epi32(c, _mm256_madd_epi16(g[7], _mm256_loadu_si256(v + 7)));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(targets[n].out + k),
                             Quantise8(_mm256_add_epi32(a, c), targets[n].mul + k));
        }
    }
    return k;
}

// The shuffle that widens bytes a and b of every 32-bit word to two 16-bit
// values (indices count within each 128-bit lane).
inline __m256i WordShuffle(int a, int b) {
    const auto word = [a, b](int j) {
        return static_cast<int>(0x80008000u | static_cast<unsigned>(a + 4 * j) |
                                static_cast<unsigned>(b + 4 * j) << 16);
    };
    return _mm256_setr_epi32(word(0), word(1), word(2), word(3), word(0), word(1), word(2),
                             word(3));
}

}  // namespace

// Whole blocks by the kind the plan gives them: shuffled 16-byte loads, or
// one 32-bit gather per tap pair where every column's taps run in a row;
// other blocks and the tail through the scalar row.
void GatherRow_AVX2(const uint8_t* row, const GatherPlan* plan, int begin, int count,
                    int16_t* taps) {
    const int* base = reinterpret_cast<const int*>(row);
    // The taps of each 32-bit word: bytes 0, 1 and 2, 3 (one plane), or
    // bytes 0 and 2 (two planes interleaved), as 16-bit values.
    const __m256i first = plan->step == 1 ? WordShuffle(0, 1) : WordShuffle(0, 2);
    const __m256i second = plan->step == 1 ? WordShuffle(2, 3) : first;
    const int far = plan->step == 1 ? 0 : 4;  // where the second word starts
    const int blocks = count / kScaleBlock;
    int b = begin / kScaleBlock;
    if (plan->advance != 0) {
        // Every block alike: the shuffles stay in registers, the loads step.
        const __m256i m[2] = {
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(plan->shuffle[0][0])),
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(plan->shuffle[0][1]))};
        for (; b < blocks; ++b) {
            __m256i* t = reinterpret_cast<__m256i*>(taps + b * kBlockTaps);
            const uint8_t* at = row + static_cast<ptrdiff_t>(b) * plan->advance;
            for (int pair = 0; pair < 2; ++pair) {
                const __m256i v = _mm256_loadu2_m128i(
                    reinterpret_cast<const __m128i*>(at + plan->base[0][pair][1]),
                    reinterpret_cast<const __m128i*>(at + plan->base[0][pair][0]));
                _mm256_storeu_si256(t + pair, _mm256_shuffle_epi8(v, m[pair]));
            }
        }
    }
    for (; b < blocks; ++b) {
        __m256i* t = reinterpret_cast<__m256i*>(taps + b * kBlockTaps);
        if (plan->kind[b] == kGatherShuffle) {
            for (int pair = 0; pair < 2; ++pair) {
                const __m256i v = _mm256_loadu2_m128i(
                    reinterpret_cast<const __m128i*>(row + plan->base[b][pair][1]),
                    reinterpret_cast<const __m128i*>(row + plan->base[b][pair][0]));
                const __m256i m =
                    _mm256_loadu_si256(reinterpret_cast<const __m256i*>(plan->shuffle[b][pair]));
                _mm256_storeu_si256(t + pair, _mm256_shuffle_epi8(v, m));
            }
        } else if (plan->kind[b] == kGatherRuns) {
            const __m256i at =
                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(plan->tap0 + kScaleBlock * b));
            const __m256i w0 = _mm256_i32gather_epi32(base, at, 1);
            const __m256i w1 =
                far == 0
                    ? w0
                    : _mm256_i32gather_epi32(base, _mm256_add_epi32(at, _mm256_set1_epi32(far)), 1);
            _mm256_storeu_si256(t, _mm256_shuffle_epi8(w0, first));
            _mm256_storeu_si256(t + 1, _mm256_shuffle_epi8(w1, second));
        } else {
            GatherRow_C(row, plan, kScaleBlock * b, kScaleBlock * (b + 1), taps);
        }
    }
    GatherRow_C(row, plan, b * kScaleBlock > begin ? b * kScaleBlock : begin, count, taps);
}

// Eight columns per step, one per 32-bit lane, for one or two destination
// rows from the same loads of the taps; the rest through the scalar row.
void ScaleColumns_AVX2(const int16_t* const* rows, const ScaleTarget* targets, int n, int begin,
                       int count) {
    const int k = n == 2 ? ColumnBlocks<2>(rows, targets, begin, count)
                         : ColumnBlocks<1>(rows, targets, begin, count);
    ScaleColumns_C(rows, targets, n, k, count);
}

// 32 pairs per step; the rest through the scalar row.
void ZipRow_AVX2(const uint8_t* u, const uint8_t* v, uint8_t* uv, int n) {
    int k = 0;
    for (; k + 32 <= n; k += 32) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(u + k));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(v + k));
        // In-lane interleaves hold pairs 0-7 | 16-23 and 8-15 | 24-31.
        const __m256i lo = _mm256_unpacklo_epi8(a, b);
        const __m256i hi = _mm256_unpackhi_epi8(a, b);
        __m256i* d = reinterpret_cast<__m256i*>(uv + 2 * k);
        _mm256_storeu_si256(d, _mm256_permute2x128_si256(lo, hi, 0x20));
        _mm256_storeu_si256(d + 1, _mm256_permute2x128_si256(lo, hi, 0x31));
    }
    ZipRow_C(u + k, v + k, uv + 2 * k, n - k);
}

}  // namespace lorvan
