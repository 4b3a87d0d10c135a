// The vector rows of the plane scaler, written once. No include guard: the
// generated file of each vector target includes the target's vector layer
// (vector_ops_<target>.h, for Bytes) and then this file, with LORVAN_TARGET
// naming the target's namespace. Every row stays in that file's anonymous
// namespace; only the table function is global.
//
// The zip row is one for every target. The column sums take each target's
// own steps (NEON splits the tap pairs with deinterleaving loads and sums
// them with widening multiply-adds; SSE4.1 multiply-adds adjacent 16-bit
// pairs in two halves of four lanes; AVX2 holds a block's eight columns in
// the lanes of one register), so each is written out below, and a target
// without such a branch runs the scalar row for them. The gather is one for
// 16-byte vectors; AVX2 gathers the words of a block in one instruction and
// shuffles 32 bytes at a time.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "imaging/image_scale_rows.h"

namespace lorvan {
namespace LORVAN_TARGET {
namespace {

using Ops = Bytes;
using Vec = Bytes::Vec;

// Lanes() pairs per step; the rest through the scalar row.
void ZipRow(const uint8_t* u, const uint8_t* v, uint8_t* uv, int n) {
    const int L = Ops::Lanes();
    int k = 0;
    for (; k + L <= n; k += L) {
        Ops::StoreInterleaved(uv + 2 * k, Ops::Load(u + k), Ops::Load(v + k));
    }
    ZipRow_C(u + k, v + k, uv + 2 * k, n - k);
}

#if defined(LORVAN_TARGET_IS_avx2)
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

// Whole blocks by the kind the plan gives them: shuffled 16-byte loads, or
// one 32-bit gather per tap pair where every column's taps run in a row;
// other blocks and the tail through the scalar row.
void GatherRow(const uint8_t* row, const GatherPlan* plan, int begin, int count, int16_t* taps) {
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

#else
// The gather needs Shuffle (a byte table look-up of 16-byte vectors in
// which an index of 0x80 gives 0) and Words (the four 32-bit words at
// row + at[j] + off).

// The shuffle that widens bytes a and b of every 32-bit word to two 16-bit
// values.
Vec WordShuffle(int a, int b) {
    uint8_t m[16];
    for (int j = 0; j < 4; ++j) {
        m[4 * j] = static_cast<uint8_t>(a + 4 * j);
        m[4 * j + 1] = 0x80;
        m[4 * j + 2] = static_cast<uint8_t>(b + 4 * j);
        m[4 * j + 3] = 0x80;
    }
    return Ops::Load(m);
}

// Whole blocks by the kind the plan gives them: shuffled 16-byte loads, or
// 32-bit loads where every column's taps run in a row; other blocks and the
// tail through the scalar row.
void GatherRow(const uint8_t* row, const GatherPlan* plan, int begin, int count, int16_t* taps) {
    // The plan's loads and shuffles are 16 bytes wide.
    if (Ops::Lanes() != 16) {
        GatherRow_C(row, plan, begin, count, taps);
        return;
    }
    // The taps of each 32-bit word: bytes 0, 1 and 2, 3 (one plane), or
    // bytes 0 and 2 (two planes interleaved), as 16-bit values.
    const Vec first = plan->step == 1 ? WordShuffle(0, 1) : WordShuffle(0, 2);
    const Vec second = plan->step == 1 ? WordShuffle(2, 3) : first;
    const int far = plan->step == 1 ? 0 : 4;  // where the second word starts
    const int blocks = count / kScaleBlock;
    int b = begin / kScaleBlock;
    for (; b < blocks; ++b) {
        uint8_t* t = reinterpret_cast<uint8_t*>(taps + b * kBlockTaps);
        if (plan->kind[b] == kGatherRuns) {
            // One 32-bit load per column and tap pair; its bytes widened by
            // the word shuffles.
            const int32_t* at = plan->tap0 + kScaleBlock * b;
            for (int half = 0; half < 2; ++half) {
                const int32_t* a = at + 4 * half;
                const Vec w0 = Ops::Words(row, a, 0);
                const Vec w1 = far == 0 ? w0 : Ops::Words(row, a, far);
                Ops::Store(t + 16 * half, Ops::Shuffle(w0, first));
                Ops::Store(t + 32 + 16 * half, Ops::Shuffle(w1, second));
            }
            continue;
        }
        if (plan->kind[b] != kGatherShuffle) {
            GatherRow_C(row, plan, kScaleBlock * b, kScaleBlock * (b + 1), taps);
            continue;
        }
        for (int pair = 0; pair < 2; ++pair) {
            for (int half = 0; half < 2; ++half) {
                const Vec v = Ops::Load(row + plan->base[b][pair][half]);
                const Vec m = Ops::Load(plan->shuffle[b][pair][half]);
                Ops::Store(t + 32 * pair + 16 * half, Ops::Shuffle(v, m));
            }
        }
    }
    GatherRow_C(row, plan, b * kScaleBlock > begin ? b * kScaleBlock : begin, count, taps);
}

#endif

#if defined(LORVAN_TARGET_IS_neon)
// Whole blocks of columns [begin, count) for N rows from the same loads of
// the taps: the pairs split into first and second taps, four lanes in each
// half of the block, the quotients by the steps of the scalar row. Returns
// where the blocks end.
template <int N>
int ColumnBlocks(const int16_t* const* rows, const ScaleTarget* targets, int begin, int count) {
    const int16_t* const t[4] = {rows[0], rows[1], rows[2], rows[3]};
    const int16_t* w[N];
    for (int n = 0; n < N; ++n) {
        w[n] = targets[n].weights;
    }
    int k = begin;
    for (; k + kScaleBlock <= count; k += kScaleBlock) {
        const int b = k / kScaleBlock;
        // Per source row and pair of taps: first and second taps of 8 lanes.
        int16x8x2_t g[4][2];
        for (int r = 0; r < 4; ++r) {
            for (int pair = 0; pair < 2; ++pair) {
                g[r][pair] = vld2q_s16(t[r] + b * kBlockTaps + 16 * pair);
            }
        }
        for (int n = 0; n < N; ++n) {
            const int16_t* v = w[n] + b * kBlockWeights;
            int32x4_t lo = vdupq_n_s32(0);
            int32x4_t hi = vdupq_n_s32(0);
            for (int r = 0; r < 4; ++r) {
                for (int pair = 0; pair < 2; ++pair) {
                    const int16x8x2_t x = g[r][pair];
                    const int16x8x2_t y = vld2q_s16(v + 16 * (2 * r + pair));
                    lo = vmlal_s16(lo, vget_low_s16(x.val[0]), vget_low_s16(y.val[0]));
                    lo = vmlal_s16(lo, vget_low_s16(x.val[1]), vget_low_s16(y.val[1]));
                    hi = vmlal_high_s16(hi, x.val[0], y.val[0]);
                    hi = vmlal_high_s16(hi, x.val[1], y.val[1]);
                }
            }
            uint16x4_t q[2];
            const int32x4_t sums[2] = {lo, hi};
            for (int h = 0; h < 2; ++h) {
                const uint32x4_t m = vld1q_u32(targets[n].mul + k + 4 * h);
                const uint32x4_t u = vreinterpretq_u32_s32(vmaxq_s32(sums[h], vdupq_n_s32(0)));
                const uint32x2_t a = vshrn_n_u64(vmull_u32(vget_low_u32(u), vget_low_u32(m)), 32);
                const uint32x2_t c = vshrn_n_u64(vmull_high_u32(u, m), 32);
                q[h] = vmovn_u32(vminq_u32(vcombine_u32(a, c), vdupq_n_u32(255)));
            }
            vst1_u8(targets[n].out + k, vmovn_u16(vcombine_u16(q[0], q[1])));
        }
    }
    return k;
}

#elif defined(LORVAN_TARGET_IS_sse4)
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

#elif defined(LORVAN_TARGET_IS_avx2)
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

#endif

#if defined(LORVAN_TARGET_IS_neon) || defined(LORVAN_TARGET_IS_sse4) || \
    defined(LORVAN_TARGET_IS_avx2)
// Eight columns per step for one or two destination rows from the same loads
// of the taps; the rest through the scalar row.
void ScaleColumns(const int16_t* const* rows, const ScaleTarget* targets, int n, int begin,
                  int count) {
    const int k = n == 2 ? ColumnBlocks<2>(rows, targets, begin, count)
                         : ColumnBlocks<1>(rows, targets, begin, count);
    ScaleColumns_C(rows, targets, n, k, count);
}
#else
constexpr ScaleColumnsFn ScaleColumns = ScaleColumns_C;
#endif

}  // namespace

ImageScaleRows ImageScaleVectorRows() { return ImageScaleRows{GatherRow, ScaleColumns, ZipRow}; }

}  // namespace LORVAN_TARGET
}  // namespace lorvan
