#include <arm_neon.h>

#include "imaging/merge_gauss_rows.h"
#include "imaging/unit_scale.h"

// Not the x86 rows' template: NEON widens all sixteen samples in two steps
// and narrows with plain moves after a conversion that already takes
// negatives to 0, where the x86 rows widen four or eight at a time and
// saturate in their packs.
namespace lorvan {

// 16 samples per step; the rest through the scalar row.
void MergeGaussRow_NEON(const uint8_t* crop, const uint8_t* gauss, uint8_t* merge, int n) {
    const float32x4_t k = vdupq_n_f32(kInverse255);
    const float32x4_t top = vdupq_n_f32(255.0f);
    int i = 0;
    for (; i + 16 <= n; i += 16) {
        const uint8x16_t o8 = vld1q_u8(crop + i);
        const uint8x16_t s8 = vld1q_u8(merge + i);
        const uint8x16_t g8 = vld1q_u8(gauss + i);
        const uint16x8_t oLo = vmovl_u8(vget_low_u8(o8)), oHi = vmovl_u8(vget_high_u8(o8));
        const uint16x8_t sLo = vmovl_u8(vget_low_u8(s8)), sHi = vmovl_u8(vget_high_u8(s8));
        const uint16x8_t gLo = vmovl_u8(vget_low_u8(g8)), gHi = vmovl_u8(vget_high_u8(g8));
        const uint16x4_t o16[4] = {vget_low_u16(oLo), vget_high_u16(oLo), vget_low_u16(oHi),
                                   vget_high_u16(oHi)};
        const uint16x4_t s16[4] = {vget_low_u16(sLo), vget_high_u16(sLo), vget_low_u16(sHi),
                                   vget_high_u16(sHi)};
        const uint16x4_t g16[4] = {vget_low_u16(gLo), vget_high_u16(gLo), vget_low_u16(gHi),
                                   vget_high_u16(gHi)};
        uint16x4_t out[4];
        for (int q = 0; q < 4; ++q) {
            const float32x4_t o = vcvtq_f32_u32(vmovl_u16(o16[q]));
            const float32x4_t s = vcvtq_f32_u32(vmovl_u16(s16[q]));
            const float32x4_t g = vcvtq_f32_u32(vmovl_u16(g16[q]));
            const float32x4_t t = vmulq_f32(vsubq_f32(s, o), k);
            const float32x4_t v = vminq_f32(vfmaq_f32(o, g, t), top);
            // Truncating conversion; negative values become 0.
            out[q] = vmovn_u32(vcvtq_u32_f32(v));
        }
        const uint8x8_t lo = vmovn_u16(vcombine_u16(out[0], out[1]));
        const uint8x8_t hi = vmovn_u16(vcombine_u16(out[2], out[3]));
        vst1q_u8(merge + i, vcombine_u8(lo, hi));
    }
    MergeGaussRow_C(crop + i, gauss + i, merge + i, n - i);
}

}  // namespace lorvan
