// The levels of the moon mask: three median passes over the crop's luma,
// the thresholds taken from their result, and the three-level cut.
#ifndef LORVAN_IMAGING_MASK_LEVELS_H
#define LORVAN_IMAGING_MASK_LEVELS_H

#include <cstdint>

namespace lorvan {

// The statistics of the median-filtered luma and the two thresholds from
// them (each at least 10 above the minimum).
struct MaskThresholds {
    int minMoon;
    int meanMoon;
    int lumaTh;
    int lumaTh2;
};

// Three 3 x 3 median passes of `luma` (width x height, stride width, width
// >= 1, height >= 2) into `out`, and the thresholds of the result. Scratch:
// planeA and planeB of width * height bytes each, work of 3 * width * height
// bytes. Runs no check and writes no log line of its own.
MaskThresholds MedianThresholds(const uint8_t* luma, uint8_t* out, int width, int height,
                                uint8_t* planeA, uint8_t* planeB, uint8_t* work);

// In place over `count` samples: 255 where a sample reaches lumaTh, else 170
// where it reaches lumaTh2, else 0.
void ThreeLevels(uint8_t* mask, int count, const MaskThresholds& t);

}  // namespace lorvan

#endif  // LORVAN_IMAGING_MASK_LEVELS_H
