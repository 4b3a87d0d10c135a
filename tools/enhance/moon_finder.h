// Finds the moon in a night photo's luma: the bright, sharp-edged round disc
// (or the lit part of one: a half moon, a crescent) on a dark sky that shows
// the moon's surface. Plain discs (lamps, lanterns, clock faces) are not it.
#ifndef LORVAN_TOOLS_MOON_FINDER_H
#define LORVAN_TOOLS_MOON_FINDER_H

#include <cstdint>
#include <string>

namespace lorvan_tool {

struct Rect {
    int left = 0, top = 0, width = 0, height = 0;
};

// "L,T WxH", as the tools print rectangles.
std::string RectText(const Rect& r);

struct MoonSearch {
    bool found = false;
    Rect rect;  // the moon's square with a margin, clipped to the frame, as the library takes it
    double centerX = 0, centerY = 0, radius = 0;  // the disc, in frame pixels
    int threshold = 0;                            // luma level the disc was cut at
    double detail = 0;  // contrast of the surface's detail against the disc's brightness
    std::string why;    // when not found: what was missing
};

// Smallest disc diameter the finder takes for the moon, in frame pixels:
// below it the surface shows too little to tell the moon from a lamp.
constexpr int kMinMoonDiameter = 28;

MoonSearch FindMoon(const uint8_t* luma, int width, int height, int stride);

// The square around a disc: a margin on every side, clipped to the frame,
// every edge on a multiple of 8 as the library takes it (it rounds left, top,
// width and height down to them), so that the rectangle reported is the one
// worked. Where the frame's side is no multiple of 8 the last few columns or
// rows before it are left out, as the library would leave them.
Rect MoonSquare(double centerX, double centerY, double radius, int width, int height);

}  // namespace lorvan_tool

#endif  // LORVAN_TOOLS_MOON_FINDER_H
