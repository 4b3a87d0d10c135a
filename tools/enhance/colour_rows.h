// Row kernels of the photo-to-NV12 conversion: a pair of 8-bit BGR rows to
// their two luma rows and one interleaved chroma row (BT.601 full range,
// 16-bit fixed point). The scalar row is the reference; the vector rows
// give the same bytes.
#ifndef LORVAN_TOOLS_COLOUR_ROWS_H
#define LORVAN_TOOLS_COLOUR_ROWS_H

#include <cstdint>

namespace lorvan_tool {

// `width` is even; `a` and `b` hold width B, G, R triples, `lumaA` and
// `lumaB` width bytes, `chroma` width bytes of U, V pairs (one per 2 x 2
// block, the mean of its four pixels).
using BgrPairToNv12RowFn = void (*)(const uint8_t* a, const uint8_t* b, int width, uint8_t* lumaA,
                                    uint8_t* lumaB, uint8_t* chroma);

void BgrPairToNv12Row_C(const uint8_t* a, const uint8_t* b, int width, uint8_t* lumaA,
                        uint8_t* lumaB, uint8_t* chroma);
#if defined(LORVAN_TOOL_SIMD_NEON)
void BgrPairToNv12Row_NEON(const uint8_t* a, const uint8_t* b, int width, uint8_t* lumaA,
                           uint8_t* lumaB, uint8_t* chroma);
#endif
#if defined(LORVAN_TOOL_SIMD_X86)
void BgrPairToNv12Row_SSE4(const uint8_t* a, const uint8_t* b, int width, uint8_t* lumaA,
                           uint8_t* lumaB, uint8_t* chroma);
void BgrPairToNv12Row_AVX2(const uint8_t* a, const uint8_t* b, int width, uint8_t* lumaA,
                           uint8_t* lumaB, uint8_t* chroma);
#endif

// The way back: one luma row and its chroma row (both from the same even
// column) to `width` B, G, R triples; each pixel takes its 2 x 2 block's
// chroma sample.
using Nv12ToBgrRowFn = void (*)(const uint8_t* luma, const uint8_t* chroma, int width,
                                uint8_t* bgr);

void Nv12ToBgrRow_C(const uint8_t* luma, const uint8_t* chroma, int width, uint8_t* bgr);
#if defined(LORVAN_TOOL_SIMD_NEON)
void Nv12ToBgrRow_NEON(const uint8_t* luma, const uint8_t* chroma, int width, uint8_t* bgr);
#endif
#if defined(LORVAN_TOOL_SIMD_X86)
void Nv12ToBgrRow_SSE4(const uint8_t* luma, const uint8_t* chroma, int width, uint8_t* bgr);
#endif

enum ColourRowKind { kColourScalar, kColourNeon, kColourSse4, kColourAvx2 };

// The row of that kind when this build carries it and this CPU runs it,
// else null; the best one for this CPU.
BgrPairToNv12RowFn ColourRowOf(ColourRowKind kind);
BgrPairToNv12RowFn BestColourRow();
// The way back's rows: null for a kind without one (AVX2: the way back
// works the moon's rectangle only, where SSE4.1 is enough).
Nv12ToBgrRowFn BackRowOf(ColourRowKind kind);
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
