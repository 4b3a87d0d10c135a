// Synthetic moon frames: a bright textured disc (maria, craters, noise) on a
// dark noisy sky, as NV12 with near-neutral chroma. The same arguments always
// give the same bytes.
#ifndef LORVAN_TESTS_SYNTHETIC_MOON_H
#define LORVAN_TESTS_SYNTHETIC_MOON_H

#include <cstdint>

// Writes stride * (3 * height / 2) bytes to nv12: height luma rows, then
// height / 2 rows of interleaved U, V pairs, both with row starts `stride`
// bytes apart. The bytes between width and stride hold noise. The disc may
// reach past the frame's edges.
void SynthesizeMoonFrame(uint8_t* nv12, int width, int height, int stride, int centerX, int centerY,
                         int radius, uint32_t seed);

#endif  // LORVAN_TESTS_SYNTHETIC_MOON_H
