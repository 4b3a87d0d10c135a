// The 16-byte vector form of the plane scaler's gather row, written once over
// one instruction set's operations. Each vector file instantiates it with an
// operations type from its own anonymous namespace, so that every instance
// is private to that file and built with its flags alone. Ops provides Vec
// (16 bytes), Load, Store, Shuffle (a byte table look-up in which an index of
// 0x80 gives 0) and Words (the four 32-bit words at row + at[j] + off).
#ifndef LORVAN_IMAGING_IMAGE_SCALE_VECTOR_H
#define LORVAN_IMAGING_IMAGE_SCALE_VECTOR_H

#include <cstdint>

#include "imaging/image_scale_rows.h"

namespace lorvan {
namespace image_scale_vector {

// The shuffle that widens bytes a and b of every 32-bit word to two 16-bit
// values.
template <typename Ops>
typename Ops::Vec WordShuffle(int a, int b) {
    uint8_t m[16];
    for (int j = 0; j < 4; ++j) {
        m[4 * j] = static_cast<uint8_t>(a + 4 * j);
        m[4 * j + 1] = 0x80;
        m[4 * j + 2] = static_cast<uint8_t>(b + 4 * j);
        m[4 * j + 3] = 0x80;
    }
    return Ops::Load(m);
}

// Whole blocks by the kind the plan gives them: shuffled 16-byte loads, or
// 32-bit loads where every column's taps run in a row; other blocks and the
// tail through the scalar row.
template <typename Ops>
void GatherRow(const uint8_t* row, const GatherPlan* plan, int begin, int count, int16_t* taps) {
    using Vec = typename Ops::Vec;
    // The taps of each 32-bit word: bytes 0, 1 and 2, 3 (one plane), or
    // bytes 0 and 2 (two planes interleaved), as 16-bit values.
    const Vec first = plan->step == 1 ? WordShuffle<Ops>(0, 1) : WordShuffle<Ops>(0, 2);
    const Vec second = plan->step == 1 ? WordShuffle<Ops>(2, 3) : first;
    const int far = plan->step == 1 ? 0 : 4;  // where the second word starts
    const int blocks = count / kScaleBlock;
    int b = begin / kScaleBlock;
    for (; b < blocks; ++b) {
        uint8_t* t = reinterpret_cast<uint8_t*>(taps + b * kBlockTaps);
        if (plan->kind[b] == kGatherRuns) {
            // One 32-bit load per column and tap pair; its bytes widened by
            // the word shuffles.
            const int32_t* at = plan->tap0 + kScaleBlock * b;
            for (int half = 0; half < 2; ++half) {
                const int32_t* a = at + 4 * half;
                const Vec w0 = Ops::Words(row, a, 0);
                const Vec w1 = far == 0 ? w0 : Ops::Words(row, a, far);
                Ops::Store(t + 16 * half, Ops::Shuffle(w0, first));
                Ops::Store(t + 32 + 16 * half, Ops::Shuffle(w1, second));
            }
            continue;
        }
        if (plan->kind[b] != kGatherShuffle) {
            GatherRow_C(row, plan, kScaleBlock * b, kScaleBlock * (b + 1), taps);
            continue;
        }
        for (int pair = 0; pair < 2; ++pair) {
            for (int half = 0; half < 2; ++half) {
                const Vec v = Ops::Load(row + plan->base[b][pair][half]);
                const Vec m = Ops::Load(plan->shuffle[b][pair][half]);
                Ops::Store(t + 32 * pair + 16 * half, Ops::Shuffle(v, m));
            }
        }
    }
    GatherRow_C(row, plan, b * kScaleBlock > begin ? b * kScaleBlock : begin, count, taps);
}

}  // namespace image_scale_vector
}  // namespace lorvan

#endif  // LORVAN_IMAGING_IMAGE_SCALE_VECTOR_H
