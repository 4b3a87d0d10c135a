#include <arm_neon.h>

#include <cstring>

#include "imaging/image_scale_rows.h"

namespace lorvan {

namespace {

// The shuffle that widens bytes a and b of every 32-bit word to two 16-bit
// values.
inline uint8x16_t WordShuffle(int a, int b) {
    uint8_t m[16];
    for (int j = 0; j < 4; ++j) {
        m[4 * j] = static_cast<uint8_t>(a + 4 * j);
        m[4 * j + 1] = 0x80;
        m[4 * j + 2] = static_cast<uint8_t>(b + 4 * j);
        m[4 * j + 3] = 0x80;
    }
    return vld1q_u8(m);
}

// The four 32-bit words at row + at[j] + off.
inline uint8x16_t Words(const uint8_t* row, const int32_t* at, int off) {
    uint32_t w[4];
    for (int j = 0; j < 4; ++j) {
        std::memcpy(&w[j], row + at[j] + off, sizeof w[j]);
    }
    return vreinterpretq_u8_u32(vld1q_u32(w));
}

}  // namespace

// Whole blocks by the kind the plan gives them: shuffled 16-byte loads, or
// 32-bit loads where every column's taps run in a row; other blocks and the
// tail through the scalar row. A shuffle index of 0x80 is out of the
// table's range and gives 0.
void GatherRow_NEON(const uint8_t* row, const GatherPlan* plan, int begin, int count,
                    int16_t* taps) {
    // The taps of each 32-bit word: bytes 0, 1 and 2, 3 (one plane), or
    // bytes 0 and 2 (two planes interleaved), as 16-bit values.
    const uint8x16_t first = plan->step == 1 ? WordShuffle(0, 1) : WordShuffle(0, 2);
    const uint8x16_t second = plan->step == 1 ? WordShuffle(2, 3) : first;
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
                const uint8x16_t w0 = Words(row, a, 0);
                const uint8x16_t w1 = far == 0 ? w0 : Words(row, a, far);
                vst1q_u8(t + 16 * half, vqtbl1q_u8(w0, first));
                vst1q_u8(t + 32 + 16 * half, vqtbl1q_u8(w1, second));
            }
            continue;
        }
        if (plan->kind[b] != kGatherShuffle) {
            GatherRow_C(row, plan, kScaleBlock * b, kScaleBlock * (b + 1), taps);
            continue;
        }
        for (int pair = 0; pair < 2; ++pair) {
            for (int half = 0; half < 2; ++half) {
                const uint8x16_t v = vld1q_u8(row + plan->base[b][pair][half]);
                const uint8x16_t m = vld1q_u8(plan->shuffle[b][pair][half]);
                vst1q_u8(t + 32 * pair + 16 * half, vqtbl1q_u8(v, m));
            }
        }
    }
    GatherRow_C(row, plan, b * kScaleBlock > begin ? b * kScaleBlock : begin, count, taps);
}

namespace {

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

}  // namespace

// Eight columns per step for one or two destination rows; the rest through
// the scalar row.
void ScaleColumns_NEON(const int16_t* const* rows, const ScaleTarget* targets, int n, int begin,
                       int count) {
    const int k = n == 2 ? ColumnBlocks<2>(rows, targets, begin, count)
                         : ColumnBlocks<1>(rows, targets, begin, count);
    ScaleColumns_C(rows, targets, n, k, count);
}

// 16 pairs per step; the rest through the scalar row.
void ZipRow_NEON(const uint8_t* u, const uint8_t* v, uint8_t* uv, int n) {
    int k = 0;
    for (; k + 16 <= n; k += 16) {
        uint8x16x2_t pairs;
        pairs.val[0] = vld1q_u8(u + k);
        pairs.val[1] = vld1q_u8(v + k);
        vst2q_u8(uv + 2 * k, pairs);
    }
    ZipRow_C(u + k, v + k, uv + 2 * k, n - k);
}

}  // namespace lorvan
