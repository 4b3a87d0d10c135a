/*
 * Resamples an 8-bit plane by weighing a 4 x 4 block of source samples for each output sample.
 * StartScale supplies the working buffer, which is filled with the source plus a mirrored border,
 * so the sampling loop needs no edge cases. Fixed-point positions then select both the block and
 * its weights.
 */
#include "reference/image_scale_ref.h"

#include <cstddef>

#include "imaging/border.h"
#include "imaging/image_scale.h"
#include "runtime/secure_functions.h"

namespace lorvan {
namespace ref {
int ImageScaleLanczosFixedMono(const uint8_t* src, int inputWidth, int inputHeight, uint8_t* dst,
                               int dstWidth, int dstHeight, int dstStride) {
    UniqueBuffer<uint8_t> mirror =
        StartScale(src, inputWidth, inputHeight, dst, dstWidth, dstHeight, dstStride);
    if (mirror.get() == nullptr) {
        return -1;
    }
    // Two extra samples on each side put source (0, 0) at padded (2, 2).
    const int pw = inputWidth + 4;
    const int ph = inputHeight + 4;
    uint8_t* padded = mirror.get();
    const size_t bytes = static_cast<size_t>(pw) * static_cast<size_t>(ph);
    if (memset_s(padded, bytes, 0, bytes) != 0) {
        return -1;
    }
    for (int r = 0; r < ph; ++r) {
        for (int c = 0; c < pw; ++c) {
            padded[r * pw + c] = src[ReflectIndex(r - 2, inputHeight) * inputWidth +
                                     ReflectIndex(c - 2, inputWidth)];
        }
    }
    // Must come before the steps, which divide by these sizes.
    if (dstWidth == 0 || dstHeight == 0) {
        return 0;
    }
    // Source samples per output sample, scaled by 2^20: 200 columns to 100 give 2097152.
    const int64_t xStep = static_cast<int64_t>(static_cast<float>(inputWidth) * 1048576.0f /
                                               static_cast<float>(dstWidth));
    const int64_t yStep = static_cast<int64_t>(static_cast<float>(inputHeight) * 1048576.0f /
                                               static_cast<float>(dstHeight));
    for (int i = 0; i < dstHeight; ++i) {
        // Aligns sample centres, in units of 2^-22 sample: (i + 0.5) * step - 0.5. With a step of
        // 2097152, row 0 lands at 2097152, half a sample, so y0 is 0 and vphase is 4.
        int64_t py = (4 * static_cast<int64_t>(i) + 2) * yStep - 2097152;
        // Enlarging can start before the first centre: a step of 524288 gives -1048576, which is
        // folded back to a quarter sample.
        if (py < 0) {
            py = -py;
        }
        const int64_t y0 = py >> 22;
        const int vphase = static_cast<int>((py >> 19) & 7);
        for (int j = 0; j < dstWidth; ++j) {
            int64_t px = (4 * static_cast<int64_t>(j) + 2) * xStep - 2097152;
            if (px < 0) {
                px = -px;
            }
            const int64_t x0 = px >> 22;
            const int hphase = static_cast<int>((px >> 19) & 7);
            const int16_t* entry = ScaleWeightTable[8 * vphase + hphase];
            int32_t sum = 0;
            for (int r = 0; r < 4; ++r) {
                for (int c = 0; c < 4; ++c) {
                    // The + 1 is the border of 2 less 1, so the block covers source rows y0 - 1 to
                    // y0 + 2.
                    sum += entry[4 * r + c] * padded[(y0 + 1 + r) * pw + (x0 + 1 + c)];
                }
            }
            // Entry 16 is the divisor for the 16 weights before it; the quotient is clamped
            // because narrowing would wrap.
            int32_t v = sum / entry[16];
            if (v > 255) {
                v = 255;
            }
            if (v < 0) {
                v = 0;
            }
            dst[static_cast<ptrdiff_t>(i) * dstStride + j] = static_cast<uint8_t>(v);
        }
    }
    return 0;
}

}  // namespace ref
}  // namespace lorvan
