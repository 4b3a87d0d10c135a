// The NEON vector layer: the operations the families' vector rows
// (<family>_simd.h) are written against, for 128-bit Arm Advanced SIMD
// vectors. Everything lives in lorvan::neon inside an anonymous namespace,
// like the x86 layers, so each including file keeps its own copy.
#ifndef LORVAN_IMAGING_VECTOR_OPS_NEON_H
#define LORVAN_IMAGING_VECTOR_OPS_NEON_H

#include <arm_neon.h>

#include <cstdint>

namespace lorvan {
namespace neon {
namespace {

// Unsigned bytes, 16 to a vector.
struct Bytes {
    using Vec = uint8x16_t;
    static int Lanes() { return 16; }
    static Vec Load(const uint8_t* p) { return vld1q_u8(p); }
    static void Store(uint8_t* p, Vec v) { vst1q_u8(p, v); }
    static Vec Min(Vec a, Vec b) { return vminq_u8(a, b); }
    static Vec Max(Vec a, Vec b) { return vmaxq_u8(a, b); }
    static Vec Zero() { return vdupq_n_u8(0); }
    static Vec Or(Vec a, Vec b) { return vorrq_u8(a, b); }
    static Vec CmpEq8(Vec a, Vec b) { return vceqq_u8(a, b); }
    // For the running counts: bytes as 16-bit counts, signed byte deltas.
    using Vec8 = Vec;
    using Vec16 = uint16x8_t;
    static Vec16 Load16(const uint16_t* p) { return vld1q_u16(p); }
    static void Store16(uint16_t* p, Vec16 v) { vst1q_u16(p, v); }
    static Vec8 Dup8(uint8_t v) { return vdupq_n_u8(v); }
    static Vec8 Add8(Vec8 a, Vec8 b) { return vaddq_u8(a, b); }
    static Vec8 Sub8(Vec8 a, Vec8 b) { return vsubq_u8(a, b); }
    static Vec16 Add16(Vec16 a, Vec16 b) { return vaddq_u16(a, b); }
    // Signed bytes of the low and the high half widened to 16 bits.
    static Vec16 WidenLow(Vec8 d) {
        return vreinterpretq_u16_s16(vmovl_s8(vget_low_s8(vreinterpretq_s8_u8(d))));
    }
    static Vec16 WidenHigh(Vec8 d) {
        return vreinterpretq_u16_s16(vmovl_s8(vget_high_s8(vreinterpretq_s8_u8(d))));
    }
    // frozen where `zero` is set, else value.
    static Vec8 Select(Vec8 zero, Vec8 frozen, Vec8 value) { return vbslq_u8(zero, frozen, value); }
    static Vec Set8(char v) { return vreinterpretq_u8_s8(vdupq_n_s8(static_cast<int8_t>(v))); }
    static Vec And(Vec a, Vec b) { return vandq_u8(a, b); }
    // ~a & b.
    static Vec AndNot(Vec a, Vec b) { return vbicq_u8(b, a); }
    // For the mask's levels: sums of bytes in 64-bit lanes, the lowest byte.
    using Sums = uint64x2_t;
    static Sums SumsZero() { return vdupq_n_u64(0); }
    static Sums AddByteSums(Sums total, Vec v) {
        return vpadalq_u32(total, vpaddlq_u16(vpaddlq_u8(v)));
    }
    static uint64_t Sum64(Sums total) { return vaddvq_u64(total); }
    static uint32_t LowestByte(Vec low) { return vminvq_u8(low); }
    // For the plane scaler: 2 * Lanes() bytes of pairs a[i], b[i]; a byte
    // table look-up; four 32-bit words from row + at[j] + off.
    static void StoreInterleaved(uint8_t* p, Vec a, Vec b) {
        uint8x16x2_t pairs;
        pairs.val[0] = a;
        pairs.val[1] = b;
        vst2q_u8(p, pairs);
    }
    static Vec Shuffle(Vec v, Vec m) { return vqtbl1q_u8(v, m); }
    static Vec Words(const uint8_t* row, const int32_t* at, int off) {
        uint32_t w[4];
        for (int j = 0; j < 4; ++j) {
            __builtin_memcpy(&w[j], row + at[j] + off, sizeof w[j]);
        }
        return vreinterpretq_u8_u32(vld1q_u32(w));
    }
};

// Floats, 4 to a vector, made from bytes and made back into them.
struct Floats {
    using Vec = float32x4_t;
    using Int = int32x4_t;
    static int Lanes() { return 4; }
    // Lanes() bytes from p as floats.
    static Vec Widen(const uint8_t* p) {
        uint32_t word;
        __builtin_memcpy(&word, p, sizeof(word));
        const uint8x8_t bytes = vreinterpret_u8_u32(vdup_n_u32(word));
        return vcvtq_f32_u32(vmovl_u16(vget_low_u16(vmovl_u8(bytes))));
    }
    static Vec Sub(Vec a, Vec b) { return vsubq_f32(a, b); }
    static Vec Mul(Vec a, Vec b) { return vmulq_f32(a, b); }
    static Vec Min(Vec a, Vec b) { return vminq_f32(a, b); }
    static Vec Set1(float v) { return vdupq_n_f32(v); }
    // g * t + o rounded once (the fused instruction).
    static Vec MulAdd(Vec g, Vec t, Vec o) { return vfmaq_f32(o, g, t); }
    // Toward zero, to 32-bit integers.
    static Int Truncate(Vec v) { return vcvtq_s32_f32(v); }
    // Four vectors of 32-bit values to 4 * Lanes() bytes in memory order,
    // saturating.
    static void PackInOrder(uint8_t* p, Int a, Int b, Int c, Int d) {
        const uint16x8_t ab = vcombine_u16(vqmovun_s32(a), vqmovun_s32(b));
        const uint16x8_t cd = vcombine_u16(vqmovun_s32(c), vqmovun_s32(d));
        vst1q_u8(p, vcombine_u8(vqmovn_u16(ab), vqmovn_u16(cd)));
    }
};

}  // namespace
}  // namespace neon

}  // namespace lorvan

#endif  // LORVAN_IMAGING_VECTOR_OPS_NEON_H
