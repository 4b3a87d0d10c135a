#include <arm_neon.h>

#include "imaging/image_scale_rows.h"

namespace lorvan {
namespace {

// Per-lane products of one column's window, to be summed across the lanes.
inline int32x4_t WindowProducts(const uint8_t* g, const int16_t* w) {
    const uint8x16_t b = vld1q_u8(g);
    const int16x8_t p01 = vreinterpretq_s16_u16(vmovl_u8(vget_low_u8(b)));
    const int16x8_t p23 = vreinterpretq_s16_u16(vmovl_high_u8(b));
    const int16x8_t w01 = vld1q_s16(w);
    const int16x8_t w23 = vld1q_s16(w + 8);
    int32x4_t acc = vmull_s16(vget_low_s16(p01), vget_low_s16(w01));
    acc = vmlal_high_s16(acc, p01, w01);
    acc = vmlal_s16(acc, vget_low_s16(p23), vget_low_s16(w23));
    return vmlal_high_s16(acc, p23, w23);
}

// Four destination columns from k: the quotients as 16-bit lanes, by the
// steps of the scalar row's quotient.
inline uint16x4_t ScaleFour(const int16_t (*weights)[16], const uint32_t* mul,
                            const ScaleScratch* s, int k) {
    const uint8_t* rows = s->rows;
    const int32x4_t a0 = WindowProducts(rows + s->window[k], weights[s->phase[k]]);
    const int32x4_t a1 = WindowProducts(rows + s->window[k + 1], weights[s->phase[k + 1]]);
    const int32x4_t a2 = WindowProducts(rows + s->window[k + 2], weights[s->phase[k + 2]]);
    const int32x4_t a3 = WindowProducts(rows + s->window[k + 3], weights[s->phase[k + 3]]);
    const int32x4_t sum = vpaddq_s32(vpaddq_s32(a0, a1), vpaddq_s32(a2, a3));
    const uint32x4_t m = vld1q_u32(mul + k);
    const uint32x4_t u = vreinterpretq_u32_s32(vmaxq_s32(sum, vdupq_n_s32(0)));
    const uint32x2_t lo = vshrn_n_u64(vmull_u32(vget_low_u32(u), vget_low_u32(m)), 32);
    const uint32x2_t hi = vshrn_n_u64(vmull_high_u32(u, m), 32);
    return vmovn_u32(vminq_u32(vcombine_u32(lo, hi), vdupq_n_u32(255)));
}

}  // namespace

// Eight columns per step; the rest through the scalar row.
void ScaleColumns_NEON(const int16_t (*weights)[16], const uint32_t* mul, ScaleScratch* s,
                       int begin, int count) {
    int k = begin;
    for (; k + 8 <= count; k += 8) {
        const uint16x8_t q =
            vcombine_u16(ScaleFour(weights, mul, s, k), ScaleFour(weights, mul, s, k + 4));
        vst1_u8(s->out + k, vmovn_u16(q));
    }
    ScaleColumns_C(weights, mul, s, k, count);
}

}  // namespace lorvan
