// 16 pixels a step, four 32-bit lanes at a time.
#include <smmintrin.h>

#include "colour_rows.h"
#include "colour_rows_x86.h"

namespace lorvan_tool {
namespace {

using colour_x86::PairSums;
using colour_x86::Split16;

// Four pixels' luma from the channel bytes at lanes 4k..4k+3.
__m128i Luma4(__m128i b, __m128i g, __m128i r) {
    __m128i y = _mm_mullo_epi32(_mm_cvtepu8_epi32(r), _mm_set1_epi32(kYr));
    y = _mm_add_epi32(y, _mm_mullo_epi32(_mm_cvtepu8_epi32(g), _mm_set1_epi32(kYg)));
    y = _mm_add_epi32(y, _mm_mullo_epi32(_mm_cvtepu8_epi32(b), _mm_set1_epi32(kYb)));
    return _mm_srli_epi32(_mm_add_epi32(y, _mm_set1_epi32(32768)), 16);
}

template <int kBytes>
__m128i LumaAt(const __m128i c[3]) {
    return Luma4(_mm_srli_si128(c[0], kBytes), _mm_srli_si128(c[1], kBytes),
                 _mm_srli_si128(c[2], kBytes));
}

__m128i Luma16(const __m128i c[3]) {
    return _mm_packus_epi16(_mm_packus_epi32(LumaAt<0>(c), LumaAt<4>(c)),
                            _mm_packus_epi32(LumaAt<8>(c), LumaAt<12>(c)));
}

// Four chroma samples: (c0 * s0 + c1 * s1 + (s2 << 15) + bias) >> 18.
__m128i Chroma4(__m128i s0, int c0, __m128i s1, int c1, __m128i s2) {
    __m128i v = _mm_add_epi32(_mm_set1_epi32(kChromaBias), _mm_slli_epi32(s2, 15));
    v = _mm_add_epi32(v, _mm_mullo_epi32(s0, _mm_set1_epi32(c0)));
    v = _mm_add_epi32(v, _mm_mullo_epi32(s1, _mm_set1_epi32(c1)));
    return _mm_srai_epi32(v, 18);
}

}  // namespace

void BgrPairToNv12Row_SSE4(const uint8_t* a, const uint8_t* b, int width, uint8_t* lumaA,
                           uint8_t* lumaB, uint8_t* chroma) {
    int x = 0;
    for (; x + 16 <= width; x += 16) {
        __m128i ca[3], cb[3];
        Split16(a + 3 * x, ca);
        Split16(b + 3 * x, cb);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(lumaA + x), Luma16(ca));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(lumaB + x), Luma16(cb));
        const __m128i bs = PairSums(ca[0], cb[0]);
        const __m128i gs = PairSums(ca[1], cb[1]);
        const __m128i rs = PairSums(ca[2], cb[2]);
        __m128i u[2], v[2];
        for (int h = 0; h < 2; ++h) {
            const __m128i b4 = _mm_cvtepi16_epi32(h == 0 ? bs : _mm_srli_si128(bs, 8));
            const __m128i g4 = _mm_cvtepi16_epi32(h == 0 ? gs : _mm_srli_si128(gs, 8));
            const __m128i r4 = _mm_cvtepi16_epi32(h == 0 ? rs : _mm_srli_si128(rs, 8));
            u[h] = Chroma4(r4, kUr, g4, kUg, b4);
            v[h] = Chroma4(g4, kVg, b4, kVb, r4);
        }
        const __m128i u8 = _mm_packus_epi16(_mm_packs_epi32(u[0], u[1]), _mm_setzero_si128());
        const __m128i v8 = _mm_packus_epi16(_mm_packs_epi32(v[0], v[1]), _mm_setzero_si128());
        _mm_storeu_si128(reinterpret_cast<__m128i*>(chroma + x), _mm_unpacklo_epi8(u8, v8));
    }
    BgrPairToNv12Row_C(a + 3 * x, b + 3 * x, width - x, lumaA + x, lumaB + x, chroma + x);
}

}  // namespace lorvan_tool
