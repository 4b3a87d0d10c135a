// 16 pixels a step: the three channels split by the load itself.
#include <arm_neon.h>

#include "colour_rows.h"

namespace lorvan_tool {
namespace neon {
namespace {

// Luma of eight pixels. The products are unsigned because kYg = 38470 does not fit a signed 16-bit
// factor. The weights add up to 65536, so each sum fits 32 bits with room to spare.
uint8x8_t Luma8(uint8x8_t b, uint8x8_t g, uint8x8_t r) {
    const uint16x8_t b16 = vmovl_u8(b), g16 = vmovl_u8(g), r16 = vmovl_u8(r);
    uint32x4_t lo = vmull_n_u16(vget_low_u16(r16), kYr);
    lo = vmlal_n_u16(lo, vget_low_u16(g16), kYg);
    lo = vmlal_n_u16(lo, vget_low_u16(b16), kYb);
    uint32x4_t hi = vmull_n_u16(vget_high_u16(r16), kYr);
    hi = vmlal_n_u16(hi, vget_high_u16(g16), kYg);
    hi = vmlal_n_u16(hi, vget_high_u16(b16), kYb);
    const uint32x4_t half = vdupq_n_u32(32768);
    const uint16x8_t y =
        vcombine_u16(vshrn_n_u32(vaddq_u32(lo, half), 16), vshrn_n_u32(vaddq_u32(hi, half), 16));
    // The values are at most 255 already, so a plain narrowing loses nothing.
    return vmovn_u16(y);
}

// (c0 * s0 + c1 * s1 + (s2 << 15) + bias) >> 18, clamped to bytes.
uint8x8_t Chroma8(int16x8_t s0, int16_t c0, int16x8_t s1, int16_t c1, int16x8_t s2) {
    // The third weight is always 32768, one more than int16_t holds, so it is applied as a shift
    // by 15 and not as a factor.
    const int32x4_t bias = vdupq_n_s32(kChromaBias);
    int32x4_t lo = vaddq_s32(bias, vshll_n_s16(vget_low_s16(s2), 15));
    lo = vmlal_n_s16(lo, vget_low_s16(s0), c0);
    lo = vmlal_n_s16(lo, vget_low_s16(s1), c1);
    int32x4_t hi = vaddq_s32(bias, vshll_n_s16(vget_high_s16(s2), 15));
    hi = vmlal_n_s16(hi, vget_high_s16(s0), c0);
    hi = vmlal_n_s16(hi, vget_high_s16(s1), c1);
    // The shifted values lie between 1 and 256. The final unsigned saturation turns 256 into 255,
    // as Clamp does in the scalar row.
    const int16x8_t c =
        vcombine_s16(vqmovn_s32(vshrq_n_s32(lo, 18)), vqmovn_s32(vshrq_n_s32(hi, 18)));
    return vqmovun_s16(c);
}

// (c * s + 32768) >> 16 of eight chroma samples; with a second product
// for green.
int16x8_t Term8(int16x8_t s, int32_t c) {
    // Samples are widened to 32 bits first, since kBu = 116130 and kRv = 91881 are too large for
    // 16-bit multiplies. The results stay within -227 to 225, so narrowing needs no saturation.
    const int32x4_t half = vdupq_n_s32(32768);
    const int32x4_t lo = vmlaq_n_s32(half, vmovl_s16(vget_low_s16(s)), c);
    const int32x4_t hi = vmlaq_n_s32(half, vmovl_s16(vget_high_s16(s)), c);
    return vcombine_s16(vmovn_s32(vshrq_n_s32(lo, 16)), vmovn_s32(vshrq_n_s32(hi, 16)));
}

// Both products are added before the one rounding, as in the scalar row. Rounding each alone would
// differ: u = 2, v = 1 gives (-91910 + 32768) >> 16 = -1, but -1 and -1, so -2, when done apart.
int16x8_t Term8(int16x8_t u, int32_t cu, int16x8_t v, int32_t cv) {
    const int32x4_t half = vdupq_n_s32(32768);
    int32x4_t lo = vmlaq_n_s32(half, vmovl_s16(vget_low_s16(u)), cu);
    lo = vmlaq_n_s32(lo, vmovl_s16(vget_low_s16(v)), cv);
    int32x4_t hi = vmlaq_n_s32(half, vmovl_s16(vget_high_s16(u)), cu);
    hi = vmlaq_n_s32(hi, vmovl_s16(vget_high_s16(v)), cv);
    return vcombine_s16(vmovn_s32(vshrq_n_s32(lo, 16)), vmovn_s32(vshrq_n_s32(hi, 16)));
}

// Luma plus each chroma term, the term of a pair for both its pixels.
uint8x16_t Channel16(int16x8_t ylo, int16x8_t yhi, int16x8_t term) {
    // Zipping the term with itself gives t0 t0 t1 t1 and so on: the first vector serves pixels 0
    // to 7, the second 8 to 15. The saturating narrowing then clamps to 0..255.
    const int16x8x2_t both = vzipq_s16(term, term);
    return vcombine_u8(vqmovun_s16(vaddq_s16(ylo, both.val[0])),
                       vqmovun_s16(vaddq_s16(yhi, both.val[1])));
}

void Nv12ToBgrRow(const uint8_t* luma, const uint8_t* chroma, int width, uint8_t* bgr) {
    int x = 0;
    // Only full blocks are taken, so no load or store passes the row's end. For width 20 one block
    // runs and four pixels are left over.
    for (; x + 16 <= width; x += 16) {
        const uint8x16_t y = vld1q_u8(luma + x);
        // Sixteen chroma bytes cover the same 16 pixels as the luma load and come apart as eight U
        // and eight V.
        const uint8x8x2_t uv = vld2_u8(chroma + x);
        const int16x8_t centre = vdupq_n_s16(128);
        // Widened before 128 is taken off, so the result is a signed -128 to 127.
        const int16x8_t u = vsubq_s16(vreinterpretq_s16_u16(vmovl_u8(uv.val[0])), centre);
        const int16x8_t v = vsubq_s16(vreinterpretq_s16_u16(vmovl_u8(uv.val[1])), centre);
        const int16x8_t ylo = vreinterpretq_s16_u16(vmovl_u8(vget_low_u8(y)));
        const int16x8_t yhi = vreinterpretq_s16_u16(vmovl_u8(vget_high_u8(y)));
        uint8x16x3_t out;
        // Channel order is B, G, R, which the three-way store below interleaves.
        out.val[0] = Channel16(ylo, yhi, Term8(u, kBu));
        out.val[1] = Channel16(ylo, yhi, Term8(u, kGu, v, kGv));
        out.val[2] = Channel16(ylo, yhi, Term8(v, kRv));
        vst3q_u8(bgr + 3 * x, out);
    }
    // x is a multiple of 16 and so even, which keeps chroma + x on a U byte as the scalar row
    // expects. With nothing left the call does nothing.
    Nv12ToBgrRow_C(luma + x, chroma + x, width - x, bgr + 3 * x);
}

void BgrPairToNv12Row(const uint8_t* a, const uint8_t* b, int width, uint8_t* lumaA, uint8_t* lumaB,
                      uint8_t* chroma) {
    int x = 0;
    for (; x + 16 <= width; x += 16) {
        // Loads 48 bytes and separates them, so val[0], val[1] and val[2] hold B, G and R.
        const uint8x16x3_t pa = vld3q_u8(a + 3 * x);
        const uint8x16x3_t pb = vld3q_u8(b + 3 * x);
        vst1q_u8(
            lumaA + x,
            vcombine_u8(
                Luma8(vget_low_u8(pa.val[0]), vget_low_u8(pa.val[1]), vget_low_u8(pa.val[2])),
                Luma8(vget_high_u8(pa.val[0]), vget_high_u8(pa.val[1]), vget_high_u8(pa.val[2]))));
        vst1q_u8(
            lumaB + x,
            vcombine_u8(
                Luma8(vget_low_u8(pb.val[0]), vget_low_u8(pb.val[1]), vget_low_u8(pb.val[2])),
                Luma8(vget_high_u8(pb.val[0]), vget_high_u8(pb.val[1]), vget_high_u8(pb.val[2]))));
        // Each 2 x 2 block's sums: neighbours added pairwise, then the rows.
        const int16x8_t bs =
            vreinterpretq_s16_u16(vaddq_u16(vpaddlq_u8(pa.val[0]), vpaddlq_u8(pb.val[0])));
        // A block's sum is at most 4 * 255 = 1020, so reading the unsigned lanes as signed changes
        // no value.
        const int16x8_t gs =
            vreinterpretq_s16_u16(vaddq_u16(vpaddlq_u8(pa.val[1]), vpaddlq_u8(pb.val[1])));
        const int16x8_t rs =
            vreinterpretq_s16_u16(vaddq_u16(vpaddlq_u8(pa.val[2]), vpaddlq_u8(pb.val[2])));
        uint8x8x2_t uv;
        // The channel weighted 32768 goes last, where Chroma8 shifts it: blue for U, red for V.
        uv.val[0] = Chroma8(rs, kUr, gs, kUg, bs);
        uv.val[1] = Chroma8(gs, kVg, bs, kVb, rs);
        vst2_u8(chroma + x, uv);
    }
    // The scalar row finishes the last width - x pixels, and the whole row when width is below 16.
    BgrPairToNv12Row_C(a + 3 * x, b + 3 * x, width - x, lumaA + x, lumaB + x, chroma + x);
}

}  // namespace

// Unlike the AVX2 target, this one fills both directions.
ColourRows ColourVectorRows() { return ColourRows{&BgrPairToNv12Row, &Nv12ToBgrRow}; }

}  // namespace neon
}  // namespace lorvan_tool
