// Row kernels of the photo-to-NV12 conversion: a pair of 8-bit BGR rows to
// their two luma rows and one interleaved chroma row (BT.601 full range,
// 16-bit fixed point). The scalar row is the reference; the vector rows
// give the same bytes.
#ifndef LORVAN_TOOLS_COLOUR_ROWS_H
#define LORVAN_TOOLS_COLOUR_ROWS_H

#include <cstdint>
#include <vector>

namespace lorvan_tool {

// `width` is even; `a` and `b` hold width B, G, R triples, `lumaA` and
// `lumaB` width bytes, `chroma` width bytes of U, V pairs (one per 2 x 2
// block, the mean of its four pixels).
using BgrPairToNv12RowFn = void (*)(const uint8_t* a, const uint8_t* b, int width, uint8_t* lumaA,
                                    uint8_t* lumaB, uint8_t* chroma);

void BgrPairToNv12Row_C(const uint8_t* a, const uint8_t* b, int width, uint8_t* lumaA,
                        uint8_t* lumaB, uint8_t* chroma);

// The way back: one luma row and its chroma row (both from the same even
// column) to `width` B, G, R triples; each pixel takes its 2 x 2 block's
// chroma sample.
using Nv12ToBgrRowFn = void (*)(const uint8_t* luma, const uint8_t* chroma, int width,
                                uint8_t* bgr);

void Nv12ToBgrRow_C(const uint8_t* luma, const uint8_t* chroma, int width, uint8_t* bgr);

// A vector target's rows, which its colour_rows_<target>.cpp hands out from
// lorvan_tool::<target>::ColourVectorRows(), its one global symbol. `back`
// is null for a target without one (AVX2: the way back works the moon's
// rectangle only, where SSE4.1 is enough).
struct ColourRows {
    BgrPairToNv12RowFn toNv12;
    Nv12ToBgrRowFn back;
};

// The vector targets this build carries colour rows for, narrowest first
// (the order of src/imaging/vector_targets.cmake), and whether this CPU
// runs each.
struct ColourTarget {
    const char* label;
    ColourRows rows;
    bool runs;
};
std::vector<ColourTarget> ColourTargets();

// The widest rows this CPU runs, else the scalar ones.
BgrPairToNv12RowFn BestColourRow();
Nv12ToBgrRowFn BestBackRow();

// The coefficients the rows share; each chroma row sums to zero, so grey
// stays exactly 128.
constexpr int kYr = 19595, kYg = 38470, kYb = 7471;
constexpr int kUr = -11059, kUg = -21709, kUb = 32768;
constexpr int kVr = 32768, kVg = -27439, kVb = -5329;
constexpr int kChromaBias = (128 << 18) + (1 << 17);
constexpr int kRv = 91881, kGu = -22554, kGv = -46802, kBu = 116130;

}  // namespace lorvan_tool

#endif  // LORVAN_TOOLS_COLOUR_ROWS_H
