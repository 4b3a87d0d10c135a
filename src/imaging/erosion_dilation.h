// Spreading one grey value over a rectangular window, in place.
#ifndef LORVAN_IMAGING_EROSION_DILATION_H
#define LORVAN_IMAGING_EROSION_DILATION_H

#include <cstdint>

namespace lorvan {

constexpr int kMorphologyRejected = -998;
constexpr int kMorphologyNoMemory = -1000;

// Every sample with `value` (low 8 bits) anywhere in its (2*kWidth+1) x
// (2*kHeight+1) window, clipped at the edges, becomes `value`.
// 0, -998 (radius or size rejected) or -1000 (work block not obtained).
int Erosion_Dilation_ACC(uint8_t* image, int width, int height, int stride, int kWidth, int kHeight,
                         int value);

// True when the radii are outside 0 .. 255 or the window is wider or higher
// than the plane.
bool MorphologyWindowRejected(int width, int height, int kWidth, int kHeight);

}  // namespace lorvan

#endif  // LORVAN_IMAGING_EROSION_DILATION_H
