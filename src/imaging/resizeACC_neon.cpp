#include <arm_neon.h>

#include "imaging/resizeACC_rows.h"
#include "imaging/resizeACC_vector.h"
#include "imaging/vector_cover.h"
#include "imaging/vector_ops_neon.h"

// Only the medians share the x86 rows' template: the other NEON rows take
// other steps (deinterleaving loads, widening adds and shifts), not the x86
// rows' operations in other names.
namespace lorvan {
namespace {

struct Neon : NeonBytes {};

}  // namespace

void MedianRow_NEON(const uint8_t* s, uint8_t* t, int width) {
    resizeACC_vector::MedianRow<Neon>(s, t, width);
}

void MedianColumn_NEON(const uint8_t* up, const uint8_t* mid, const uint8_t* down, const uint8_t* s,
                       uint8_t* d, int width) {
    resizeACC_vector::MedianColumn<Neon>(up, mid, down, s, d, width);
}

// Even and odd samples apart, each pair's rounded average, then the rows'.
void AverageRowPair_NEON(const uint8_t* r0, const uint8_t* r1, uint8_t* d, int outWidth) {
    int i = 0;
    for (; i + 16 <= outWidth; i += 16) {
        const uint8x16x2_t top = vld2q_u8(r0 + 2 * i);
        const uint8x16x2_t bottom = vld2q_u8(r1 + 2 * i);
        vst1q_u8(d + i, vrhaddq_u8(vrhaddq_u8(top.val[0], top.val[1]),
                                   vrhaddq_u8(bottom.val[0], bottom.val[1])));
    }
    AverageRowPair_C(r0 + 2 * i, r1 + 2 * i, d + i, outWidth - i);
}

void BinomialColumn_NEON(const uint8_t* up, const uint8_t* mid, const uint8_t* down, uint8_t* t,
                         int width) {
    int x = 0;
    for (; x + 16 <= width; x += 16) {
        const uint8x16_t u = vld1q_u8(up + x), m = vld1q_u8(mid + x), w = vld1q_u8(down + x);
        const uint16x8_t lo =
            vaddq_u16(vaddl_u8(vget_low_u8(u), vget_low_u8(w)), vshll_n_u8(vget_low_u8(m), 1));
        const uint16x8_t hi = vaddq_u16(vaddl_high_u8(u, w), vshll_high_n_u8(m, 1));
        vst1q_u8(t + x, vcombine_u8(vshrn_n_u16(lo, 2), vshrn_n_u16(hi, 2)));
    }
    BinomialColumn_C(up + x, mid + x, down + x, t + x, width - x);
}

// The outer pairs come from the scalar row, run first; the vectors then
// cover the inner pairs, overwriting the two the scalar runs took for edges.
void UpscaleRow_NEON(const uint8_t* a, const uint8_t* b, uint8_t* d, int width) {
    if (!UpscaleRowEdges(a, b, d, width, 8)) {
        return;
    }
    const auto near = [&](int i) {
        return vmlal_u8(vmovl_u8(vld1_u8(b + i)), vld1_u8(a + i), vdup_n_u8(3));
    };
    CoverWithVectors(1, width - 1, 8, [&](int i) {
        const uint16x8_t v3 = vmlaq_n_u16(vdupq_n_u16(8), near(i), 3);
        uint8x8x2_t pairs;
        pairs.val[0] = vshrn_n_u16(vaddq_u16(v3, near(i - 1)), 4);
        pairs.val[1] = vshrn_n_u16(vaddq_u16(v3, near(i + 1)), 4);
        vst2_u8(d + 2 * i, pairs);
    });
}

}  // namespace lorvan
