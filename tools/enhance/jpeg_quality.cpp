/*
 * Tries the qualities from 100 down to 1, scales the standard tables to each and keeps the one
 * whose steps differ least from the given ones. The distance is the sum of the absolute
 * differences over the 64 steps, with the chroma table's added when there is one.
 */
#include "jpeg_quality.h"

#include <cstdlib>

namespace lorvan_tool {
namespace {

// The tables of the JPEG standard's annex K, in natural order.
// clang-format off
const uint16_t kStandardLuma[64] = {
    16, 11, 10, 16,  24,  40,  51,  61,
    12, 12, 14, 19,  26,  58,  60,  55,
    14, 13, 16, 24,  40,  57,  69,  56,
    14, 17, 22, 29,  51,  87,  80,  62,
    18, 22, 37, 56,  68, 109, 103,  77,
    24, 35, 55, 64,  81, 104, 113,  92,
    49, 64, 78, 87, 103, 121, 120, 101,
    72, 92, 95, 98, 112, 100, 103,  99};
const uint16_t kStandardChroma[64] = {
    17, 18, 24, 47, 99, 99, 99, 99,
    18, 21, 26, 66, 99, 99, 99, 99,
    24, 26, 56, 99, 99, 99, 99, 99,
    47, 66, 99, 99, 99, 99, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99};
// clang-format on

// A standard step at `quality`, as libjpeg scales it with baseline limits.
int ScaledStep(int standard, int quality) {
    // Quality 75 gives scale 50, so a step of 16 becomes (16 * 50 + 50) / 100 = 8; quality 25
    // gives scale 200 and a step of 32. The 50 rounds to nearest. A quality of 0 would divide by
    // zero.
    const int scale = quality < 50 ? 5000 / quality : 200 - quality * 2;
    const int step = (standard * scale + 50) / 100;
    return step < 1 ? 1 : (step > 255 ? 255 : step);
}

long TableDistance(const uint16_t* table, const uint16_t* standard, int quality) {
    long distance = 0;
    for (int i = 0; i < 64; ++i)
        distance += std::labs(static_cast<long>(table[i]) - ScaledStep(standard[i], quality));
    return distance;
}

}  // namespace

int EstimateJpegQuality(const uint16_t* luma, const uint16_t* chroma) {
    int best = 100;
    long bestDistance = -1;
    for (int quality = 100; quality >= 1; --quality) {
        long distance = TableDistance(luma, kStandardLuma, quality);
        if (chroma != nullptr)
            distance += TableDistance(chroma, kStandardChroma, quality);
        // The strict comparison keeps the higher quality on a tie, as the loop runs downwards.
        if (bestDistance < 0 || distance < bestDistance) {
            best = quality;
            bestDistance = distance;
        }
    }
    return best;
}

}  // namespace lorvan_tool
