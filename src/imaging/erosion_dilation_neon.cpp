/*
 * Builds the row functions of the running counts on 128-bit NEON registers. Bytes and 16-bit
 * counts are distinct vector types here, so the struct supplies its own 16-bit addition and
 * reinterprets between signed and unsigned views. The function template passes the struct to the
 * shared row templates and returns their addresses as one table.
 */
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
    // Addition wraps modulo 65536, so a widened -1 lowers a count: 5 + 0xFFFF gives 4.
    static Vec16 Add16(Vec16 a, Vec16 b) { return vaddq_u16(a, b); }
    // Signed bytes 0..7 and 8..15 widened to 16 bits.
    static Vec16 WidenLow(Vec8 d) {
        // The signed view matters: byte 0xFF must widen to 0xFFFF, not to 255. The casts change
        // the type only, no bits.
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
ErosionDilationRows<Count> ErosionDilationRows_NEON() {
    // Initialisation goes by position, and add and remove share one signature, so swapping them
    // would still compile.
    return ErosionDilationRows<Count>{erosion_dilation_vector::CountAddRow<Neon, Count>,
                                      erosion_dilation_vector::CountRemoveRow<Neon, Count>,
                                      erosion_dilation_vector::CountAddRemoveRow<Neon, Count>,
                                      erosion_dilation_vector::CountEmitRow<Neon, Count>};
}

template ErosionDilationRows<uint8_t> ErosionDilationRows_NEON();
template ErosionDilationRows<uint16_t> ErosionDilationRows_NEON();

}  // namespace lorvan
