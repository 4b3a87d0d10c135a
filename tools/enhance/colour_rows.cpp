#include "colour_rows.h"

#include <initializer_list>

namespace lorvan_tool {
namespace {

inline uint8_t Clamp(int v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

}  // namespace

void BgrPairToNv12Row_C(const uint8_t* a, const uint8_t* b, int width, uint8_t* lumaA,
                        uint8_t* lumaB, uint8_t* chroma) {
    for (int r = 0; r < 2; ++r) {
        const uint8_t* p = r == 0 ? a : b;
        uint8_t* out = r == 0 ? lumaA : lumaB;
        for (int x = 0; x < width; ++x, p += 3)
            out[x] = static_cast<uint8_t>((kYr * p[2] + kYg * p[1] + kYb * p[0] + 32768) >> 16);
    }
    for (int x = 0; x < width / 2; ++x) {
        const int i = 6 * x;
        const int bs = a[i] + a[i + 3] + b[i] + b[i + 3];
        const int gs = a[i + 1] + a[i + 4] + b[i + 1] + b[i + 4];
        const int rs = a[i + 2] + a[i + 5] + b[i + 2] + b[i + 5];
        // Sums of four pixels: shift by 18, offset 128 << 18.
        chroma[2 * x] = Clamp((kUr * rs + kUg * gs + kUb * bs + kChromaBias) >> 18);
        chroma[2 * x + 1] = Clamp((kVr * rs + kVg * gs + kVb * bs + kChromaBias) >> 18);
    }
}

void Nv12ToBgrRow_C(const uint8_t* luma, const uint8_t* chroma, int width, uint8_t* bgr) {
    for (int x = 0; x < width; ++x, bgr += 3) {
        const int Y = luma[x];
        const int cx = x / 2 * 2;
        const int u = chroma[cx] - 128, v = chroma[cx + 1] - 128;
        bgr[0] = Clamp(Y + ((kBu * u + 32768) >> 16));
        bgr[1] = Clamp(Y + ((kGu * u + kGv * v + 32768) >> 16));
        bgr[2] = Clamp(Y + ((kRv * v + 32768) >> 16));
    }
}

Nv12ToBgrRowFn BackRowOf(ColourRowKind kind) {
    switch (kind) {
        case kColourScalar:
            return &Nv12ToBgrRow_C;
#if defined(LORVAN_TOOL_SIMD_NEON)
        case kColourNeon:
            return &Nv12ToBgrRow_NEON;
#endif
#if defined(LORVAN_TOOL_SIMD_X86)
        case kColourSse4:
            return __builtin_cpu_supports("sse4.1") ? &Nv12ToBgrRow_SSE4 : nullptr;
#endif
        default:
            return nullptr;
    }
}

Nv12ToBgrRowFn BestBackRow() {
    static const Nv12ToBgrRowFn best = [] {
        for (ColourRowKind kind : {kColourSse4, kColourNeon}) {
            if (Nv12ToBgrRowFn row = BackRowOf(kind))
                return row;
        }
        return &Nv12ToBgrRow_C;
    }();
    return best;
}

BgrPairToNv12RowFn ColourRowOf(ColourRowKind kind) {
    switch (kind) {
        case kColourScalar:
            return &BgrPairToNv12Row_C;
#if defined(LORVAN_TOOL_SIMD_NEON)
        case kColourNeon:
            return &BgrPairToNv12Row_NEON;
#endif
#if defined(LORVAN_TOOL_SIMD_X86)
        case kColourSse4:
            return __builtin_cpu_supports("sse4.1") ? &BgrPairToNv12Row_SSE4 : nullptr;
        case kColourAvx2:
            return __builtin_cpu_supports("avx2") ? &BgrPairToNv12Row_AVX2 : nullptr;
#endif
        default:
            return nullptr;
    }
}

BgrPairToNv12RowFn BestColourRow() {
    static const BgrPairToNv12RowFn best = [] {
        for (ColourRowKind kind : {kColourAvx2, kColourSse4, kColourNeon}) {
            if (BgrPairToNv12RowFn row = ColourRowOf(kind))
                return row;
        }
        return &BgrPairToNv12Row_C;
    }();
    return best;
}

}  // namespace lorvan_tool
