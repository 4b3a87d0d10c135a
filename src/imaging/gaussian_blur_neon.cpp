#include <arm_neon.h>

#include "imaging/gaussian_blur_rows.h"
#include "imaging/vector_cover.h"

// Not the x86 rows' template: NEON multiplies a widened sample pair by a
// scalar tap and accumulates in one step, so it needs neither the small-tap
// pairings nor a table of taps in vectors.
namespace lorvan {
namespace {

// The eleven-tap sums of 16 columns in 16-bit lanes, as the scalar rows keep
// them (every partial sum fits). `at(k)` loads the samples of tap position k
// (0 .. 10, 5 the centre).
template <typename Load>
uint8x16_t Sum16(const uint16_t* t, uint16_t addend, Load at) {
    const uint8x16_t c = at(5);
    uint16x8_t lo = vmlaq_n_u16(vdupq_n_u16(addend), vmovl_u8(vget_low_u8(c)), t[5]);
    uint16x8_t hi = vmlaq_n_u16(vdupq_n_u16(addend), vmovl_high_u8(c), t[5]);
    for (int d = 1; d <= 5; ++d) {
        const uint8x16_t a = at(5 - d);
        const uint8x16_t b = at(5 + d);
        lo = vmlaq_n_u16(lo, vaddl_u8(vget_low_u8(a), vget_low_u8(b)), t[5 - d]);
        hi = vmlaq_n_u16(hi, vaddl_high_u8(a, b), t[5 - d]);
    }
    return vcombine_u8(vshrn_n_u16(lo, 8), vshrn_n_u16(hi, 8));
}

}  // namespace

void GaussHorizontalRow_NEON(const uint8_t* s, uint8_t* out, int begin, int end, const uint16_t* t,
                             uint16_t addend) {
    // The work row never aliases the source row, so the last vector may be
    // moved back over columns already written.
    const bool covered = CoverWithVectors(begin, end, 16, [&](int x) {
        const uint8_t* w = s + x - 5;
        vst1q_u8(out + x, Sum16(t, addend, [w](int i) { return vld1q_u8(w + i); }));
    });
    if (!covered) {
        GaussHorizontalRow_C(s, out, begin, end, t, addend);
    }
}

void GaussVerticalRow_NEON(const uint8_t* const* rows, uint8_t* out, int width, const uint16_t* t,
                           uint16_t addend) {
    const bool covered = CoverWithVectors(0, width, 16, [&](int x) {
        vst1q_u8(out + x, Sum16(t, addend, [rows, x](int i) { return vld1q_u8(rows[i] + x); }));
    });
    if (!covered) {
        GaussVerticalRow_C(rows, out, width, t, addend);
    }
}

}  // namespace lorvan
