#include <arm_neon.h>

#include "imaging/mask_levels_rows.h"

// Not the x86 rows' template: NEON takes other steps here (pairwise
// widening sums, across-vector minimum, compares for greater), not the x86
// rows' operations in other names.
namespace lorvan {

void MinSumRow_NEON(const uint8_t* s, int width, uint32_t* minimum, uint64_t* sum) {
    uint8x16_t low = vdupq_n_u8(static_cast<uint8_t>(*minimum < 255 ? *minimum : 255));
    uint64_t total = 0;
    int x = 0;
    while (x + 16 <= width) {
        // At most 4 x 255 per lane and step: 32-bit lanes hold a chunk's sums.
        const int chunkEnd = width - x > (1 << 20) ? x + (1 << 20) : width;
        uint32x4_t lanes = vdupq_n_u32(0);
        for (; x + 16 <= chunkEnd; x += 16) {
            const uint8x16_t v = vld1q_u8(s + x);
            low = vminq_u8(low, v);
            lanes = vpadalq_u16(lanes, vpaddlq_u8(v));
        }
        total += vaddlvq_u32(lanes);
    }
    if (x > 0) {
        const uint32_t lowest = vminvq_u8(low);
        *minimum = lowest < *minimum ? lowest : *minimum;
        *sum += total;
    }
    MinSumRow_C(s + x, width - x, minimum, sum);
}

void ThreeLevelRow_NEON(uint8_t* p, int n, uint8_t above2, uint8_t above) {
    const uint8x16_t c2 = vdupq_n_u8(above2);
    const uint8x16_t c = vdupq_n_u8(above);
    const uint8x16_t uncertain = vdupq_n_u8(170);
    int i = 0;
    for (; i + 16 <= n; i += 16) {
        const uint8x16_t v = vld1q_u8(p + i);
        vst1q_u8(p + i, vorrq_u8(vandq_u8(vcgtq_u8(v, c2), uncertain), vcgtq_u8(v, c)));
    }
    ThreeLevelRow_C(p + i, n - i, above2, above);
}

}  // namespace lorvan
