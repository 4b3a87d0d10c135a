#include <arm_neon.h>

#include <cstring>

#include "imaging/image_scale_rows.h"
#include "imaging/image_scale_vector.h"
#include "imaging/vector_ops_neon.h"

namespace lorvan {

namespace {

struct Neon : NeonBytes {
    static Vec Shuffle(Vec v, Vec m) { return vqtbl1q_u8(v, m); }
    static Vec Words(const uint8_t* row, const int32_t* at, int off) {
        uint32_t w[4];
        for (int j = 0; j < 4; ++j) {
            std::memcpy(&w[j], row + at[j] + off, sizeof w[j]);
        }
        return vreinterpretq_u8_u32(vld1q_u32(w));
    }
};

}  // namespace

void GatherRow_NEON(const uint8_t* row, const GatherPlan* plan, int begin, int count,
                    int16_t* taps) {
    image_scale_vector::GatherRow<Neon>(row, plan, begin, count, taps);
}

// The column sums are NEON's own: deinterleaving loads split the tap pairs
// and widening multiply-adds sum them, where the x86 rows multiply-add
// adjacent 16-bit pairs; the AVX2 gather row uses gathers and 32-byte
// shuffles. The same steps in other names would not be one template.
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
