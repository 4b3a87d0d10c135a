// 16 pixels a step, split as the SSE4.1 row does, eight 32-bit lanes at a
// time.
#include <immintrin.h>

#include "colour_rows.h"
#include "colour_rows_x86.h"

namespace lorvan_tool {
namespace avx2 {
namespace {

using colour_x86::PairSums;
using colour_x86::Split16;

// Eight pixels' luma from the low eight channel bytes.
__m256i Luma8(__m128i b, __m128i g, __m128i r) {
    __m256i y = _mm256_mullo_epi32(_mm256_cvtepu8_epi32(r), _mm256_set1_epi32(kYr));
    y = _mm256_add_epi32(y, _mm256_mullo_epi32(_mm256_cvtepu8_epi32(g), _mm256_set1_epi32(kYg)));
    y = _mm256_add_epi32(y, _mm256_mullo_epi32(_mm256_cvtepu8_epi32(b), _mm256_set1_epi32(kYb)));
    return _mm256_srli_epi32(_mm256_add_epi32(y, _mm256_set1_epi32(32768)), 16);
}

__m128i Luma16(const __m128i c[3]) {
    const __m256i lo = Luma8(c[0], c[1], c[2]);
    const __m256i hi =
        Luma8(_mm_srli_si128(c[0], 8), _mm_srli_si128(c[1], 8), _mm_srli_si128(c[2], 8));
    // The pack works within 128-bit halves: lanes back in order after it.
    const __m256i words = _mm256_permute4x64_epi64(_mm256_packus_epi32(lo, hi), 0xD8);
    return _mm_packus_epi16(_mm256_castsi256_si128(words), _mm256_extracti128_si256(words, 1));
}

__m256i Chroma8(__m256i s0, int c0, __m256i s1, int c1, __m256i s2) {
    __m256i v = _mm256_add_epi32(_mm256_set1_epi32(kChromaBias), _mm256_slli_epi32(s2, 15));
    v = _mm256_add_epi32(v, _mm256_mullo_epi32(s0, _mm256_set1_epi32(c0)));
    v = _mm256_add_epi32(v, _mm256_mullo_epi32(s1, _mm256_set1_epi32(c1)));
    return _mm256_srai_epi32(v, 18);
}

void BgrPairToNv12Row(const uint8_t* a, const uint8_t* b, int width, uint8_t* lumaA, uint8_t* lumaB,
                      uint8_t* chroma) {
    int x = 0;
    for (; x + 16 <= width; x += 16) {
        __m128i ca[3], cb[3];
        Split16(a + 3 * x, ca);
        Split16(b + 3 * x, cb);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(lumaA + x), Luma16(ca));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(lumaB + x), Luma16(cb));
        const __m256i bs = _mm256_cvtepi16_epi32(PairSums(ca[0], cb[0]));
        const __m256i gs = _mm256_cvtepi16_epi32(PairSums(ca[1], cb[1]));
        const __m256i rs = _mm256_cvtepi16_epi32(PairSums(ca[2], cb[2]));
        const __m256i u = Chroma8(rs, kUr, gs, kUg, bs);
        const __m256i v = Chroma8(gs, kVg, bs, kVb, rs);
        // Words U0-3 V0-3 | U4-7 V4-7, put in order as U0-7 V0-7, then bytes.
        const __m256i words = _mm256_permute4x64_epi64(_mm256_packs_epi32(u, v), 0xD8);
        const __m128i bytes =
            _mm_packus_epi16(_mm256_castsi256_si128(words), _mm256_extracti128_si256(words, 1));
        // Eight U then eight V: interleaved as the plane holds them.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(chroma + x),
                         _mm_unpacklo_epi8(bytes, _mm_srli_si128(bytes, 8)));
    }
    BgrPairToNv12Row_C(a + 3 * x, b + 3 * x, width - x, lumaA + x, lumaB + x, chroma + x);
}

}  // namespace

ColourRows ColourVectorRows() { return ColourRows{&BgrPairToNv12Row, nullptr}; }

}  // namespace avx2
}  // namespace lorvan_tool
