#include <arm_neon.h>

#include "imaging/erosion_dilation_rows.h"
#include "imaging/erosion_dilation_vector.h"
#include "imaging/vector_ops_neon.h"

namespace lorvan {
namespace {

struct Neon : NeonBytes {
    using Vec8 = Vec;
    using Vec16 = uint16x8_t;

    static Vec16 Load16(const uint16_t* p) { return vld1q_u16(p); }
    static void Store16(uint16_t* p, Vec16 v) { vst1q_u16(p, v); }
    static Vec8 Dup8(uint8_t v) { return vdupq_n_u8(v); }
    static Vec8 Add8(Vec8 a, Vec8 b) { return vaddq_u8(a, b); }
    static Vec8 Sub8(Vec8 a, Vec8 b) { return vsubq_u8(a, b); }
    static Vec16 Add16(Vec16 a, Vec16 b) { return vaddq_u16(a, b); }
    // Signed bytes 0..7 and 8..15 widened to 16 bits.
    static Vec16 WidenLow(Vec8 d) {
        return vreinterpretq_u16_s16(vmovl_s8(vget_low_s8(vreinterpretq_s8_u8(d))));
    }
    static Vec16 WidenHigh(Vec8 d) {
        return vreinterpretq_u16_s16(vmovl_s8(vget_high_s8(vreinterpretq_s8_u8(d))));
    }
    // frozen where `zero` is set, else value.
    static Vec8 Select(Vec8 zero, Vec8 frozen, Vec8 value) { return vbslq_u8(zero, frozen, value); }
};

}  // namespace

template <typename Count>
void CountAddRow_NEON(Count* counts, const uint8_t* row, int width, uint8_t value) {
    erosion_dilation_vector::CountAddRow<Neon>(counts, row, width, value);
}

template <typename Count>
void CountRemoveRow_NEON(Count* counts, const uint8_t* row, int width, uint8_t value) {
    erosion_dilation_vector::CountRemoveRow<Neon>(counts, row, width, value);
}

template <typename Count>
void CountAddRemoveRow_NEON(Count* counts, const uint8_t* entering, const uint8_t* leaving,
                            int width, uint8_t value) {
    erosion_dilation_vector::CountAddRemoveRow<Neon>(counts, entering, leaving, width, value);
}

template <typename Count>
void CountEmitRow_NEON(uint8_t* out, const uint8_t* frozen, const Count* counts, int width,
                       int kWidth, uint8_t value, int begin, int end) {
    erosion_dilation_vector::CountEmitRow<Neon>(out, frozen, counts, width, kWidth, value, begin,
                                                end);
}

template void CountAddRow_NEON(uint8_t*, const uint8_t*, int, uint8_t);
template void CountAddRow_NEON(uint16_t*, const uint8_t*, int, uint8_t);
template void CountRemoveRow_NEON(uint8_t*, const uint8_t*, int, uint8_t);
template void CountRemoveRow_NEON(uint16_t*, const uint8_t*, int, uint8_t);
template void CountAddRemoveRow_NEON(uint8_t*, const uint8_t*, const uint8_t*, int, uint8_t);
template void CountAddRemoveRow_NEON(uint16_t*, const uint8_t*, const uint8_t*, int, uint8_t);
template void CountEmitRow_NEON(uint8_t*, const uint8_t*, const uint8_t*, int, int, uint8_t, int,
                                int);
template void CountEmitRow_NEON(uint8_t*, const uint8_t*, const uint16_t*, int, int, uint8_t, int,
                                int);

}  // namespace lorvan
