// 16 pixels a step, four 32-bit lanes at a time.
#include <smmintrin.h>

#include "colour_rows.h"
#include "colour_rows_x86.h"

namespace lorvan_tool {
namespace sse4 {
namespace {

using colour_x86::Merge16;
using colour_x86::PairSums;
using colour_x86::Split16;

// Four pixels' luma from the channel bytes at lanes 4k..4k+3.
__m128i Luma4(__m128i b, __m128i g, __m128i r) {
    // Only the low four bytes of each input are widened. The products need 32-bit lanes, since kYg
    // = 38470 is already beyond a signed 16-bit factor.
    __m128i y = _mm_mullo_epi32(_mm_cvtepu8_epi32(r), _mm_set1_epi32(kYr));
    y = _mm_add_epi32(y, _mm_mullo_epi32(_mm_cvtepu8_epi32(g), _mm_set1_epi32(kYg)));
    y = _mm_add_epi32(y, _mm_mullo_epi32(_mm_cvtepu8_epi32(b), _mm_set1_epi32(kYb)));
    return _mm_srli_epi32(_mm_add_epi32(y, _mm_set1_epi32(32768)), 16);
}

// The byte shift takes an immediate, so the offset has to be a template argument and not a
// function parameter.
template <int kBytes>
__m128i LumaAt(const __m128i c[3]) {
    return Luma4(_mm_srli_si128(c[0], kBytes), _mm_srli_si128(c[1], kBytes),
                 _mm_srli_si128(c[2], kBytes));
}

// Four groups of four pixels, packed twice. Each pack puts its first argument in the low half, so
// the pixels stay in order, and luma never exceeds 255, so nothing saturates.
__m128i Luma16(const __m128i c[3]) {
    return _mm_packus_epi16(_mm_packus_epi32(LumaAt<0>(c), LumaAt<4>(c)),
                            _mm_packus_epi32(LumaAt<8>(c), LumaAt<12>(c)));
}

// Four chroma samples: (c0 * s0 + c1 * s1 + (s2 << 15) + bias) >> 18.
__m128i Chroma4(__m128i s0, int c0, __m128i s1, int c1, __m128i s2) {
    // The shift by 15 stands for the weight 32768, kUb for U and kVr for V, and saves a multiply.
    // The bias carries both the 128 offset and the rounding half.
    __m128i v = _mm_add_epi32(_mm_set1_epi32(kChromaBias), _mm_slli_epi32(s2, 15));
    v = _mm_add_epi32(v, _mm_mullo_epi32(s0, _mm_set1_epi32(c0)));
    v = _mm_add_epi32(v, _mm_mullo_epi32(s1, _mm_set1_epi32(c1)));
    return _mm_srai_epi32(v, 18);
}

// (c * s + 32768) >> 16 of eight chroma samples, as 16-bit lanes.
__m128i Term8(__m128i lo, __m128i hi, int c) {
    // Takes the eight samples as two vectors of 32-bit lanes with 128 already taken off. The
    // results lie between -227 and 225, so the signed pack keeps them exact.
    const __m128i half = _mm_set1_epi32(32768);
    const __m128i k = _mm_set1_epi32(c);
    return _mm_packs_epi32(_mm_srai_epi32(_mm_add_epi32(_mm_mullo_epi32(lo, k), half), 16),
                           _mm_srai_epi32(_mm_add_epi32(_mm_mullo_epi32(hi, k), half), 16));
}

// The green term: one rounding for the sum of both products, as in the scalar row. For u = -2, v =
// -1 that is (91910 + 32768) >> 16 = 1, where two separate roundings would add up to 2.
__m128i Term8(__m128i ulo, __m128i uhi, int cu, __m128i vlo, __m128i vhi, int cv) {
    const __m128i half = _mm_set1_epi32(32768);
    const __m128i ku = _mm_set1_epi32(cu), kv = _mm_set1_epi32(cv);
    auto one = [&](__m128i u, __m128i v) {
        const __m128i sum = _mm_add_epi32(_mm_mullo_epi32(u, ku), _mm_mullo_epi32(v, kv));
        return _mm_srai_epi32(_mm_add_epi32(sum, half), 16);
    };
    return _mm_packs_epi32(one(ulo, vlo), one(uhi, vhi));
}

// Luma plus each chroma term, the term of a pair for both its pixels.
__m128i Channel16(__m128i ylo, __m128i yhi, __m128i term) {
    // Unpacking the term with itself repeats each lane for two neighbouring pixels. The unsigned
    // pack does the clamping: luma 250 with a term of 225 makes 475 and is stored as 255.
    return _mm_packus_epi16(_mm_add_epi16(ylo, _mm_unpacklo_epi16(term, term)),
                            _mm_add_epi16(yhi, _mm_unpackhi_epi16(term, term)));
}

void Nv12ToBgrRow(const uint8_t* luma, const uint8_t* chroma, int width, uint8_t* bgr) {
    // Shuffle masks that gather the U bytes and the V bytes in the low half; an index of -1 has
    // its top bit set and clears the lane.
    const __m128i evens = _mm_setr_epi8(0, 2, 4, 6, 8, 10, 12, 14, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m128i odds = _mm_setr_epi8(1, 3, 5, 7, 9, 11, 13, 15, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m128i centre = _mm_set1_epi32(128);
    int x = 0;
    for (; x + 16 <= width; x += 16) {
        const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(luma + x));
        // The NV12 chroma row has one byte per pixel of width, so the same offset x serves both
        // planes.
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(chroma + x));
        const __m128i u8 = _mm_shuffle_epi8(c, evens), v8 = _mm_shuffle_epi8(c, odds);
        const __m128i ulo = _mm_sub_epi32(_mm_cvtepu8_epi32(u8), centre);
        // The widening reads only the low four bytes, so samples 4 to 7 are shifted down first.
        const __m128i uhi = _mm_sub_epi32(_mm_cvtepu8_epi32(_mm_srli_si128(u8, 4)), centre);
        const __m128i vlo = _mm_sub_epi32(_mm_cvtepu8_epi32(v8), centre);
        const __m128i vhi = _mm_sub_epi32(_mm_cvtepu8_epi32(_mm_srli_si128(v8, 4)), centre);
        const __m128i ylo = _mm_cvtepu8_epi16(y), yhi = _mm_cvtepu8_epi16(_mm_srli_si128(y, 8));
        // Writes 48 bytes, exactly the block's 16 pixels. The arguments go in B, G, R order, and
        // only green takes both chroma samples.
        Merge16(Channel16(ylo, yhi, Term8(ulo, uhi, kBu)),
                Channel16(ylo, yhi, Term8(ulo, uhi, kGu, vlo, vhi, kGv)),
                Channel16(ylo, yhi, Term8(vlo, vhi, kRv)), bgr + 3 * x);
    }
    // The remaining pixels go to the scalar row. x is even here, so the chroma pointer still
    // starts at a U byte.
    Nv12ToBgrRow_C(luma + x, chroma + x, width - x, bgr + 3 * x);
}

void BgrPairToNv12Row(const uint8_t* a, const uint8_t* b, int width, uint8_t* lumaA, uint8_t* lumaB,
                      uint8_t* chroma) {
    int x = 0;
    // Each step reads 48 bytes from both rows, so a block is only taken when all 16 pixels exist.
    for (; x + 16 <= width; x += 16) {
        __m128i ca[3], cb[3];
        Split16(a + 3 * x, ca);
        Split16(b + 3 * x, cb);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(lumaA + x), Luma16(ca));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(lumaB + x), Luma16(cb));
        // Eight sums of 2 x 2 pixels per channel, each at most 1020, so 16-bit lanes hold them and
        // the sign extension below leaves them unchanged.
        const __m128i bs = PairSums(ca[0], cb[0]);
        const __m128i gs = PairSums(ca[1], cb[1]);
        const __m128i rs = PairSums(ca[2], cb[2]);
        __m128i u[2], v[2];
        // The 32-bit arithmetic handles four sums at a time: h = 0 takes the low four, h = 1 the
        // high four.
        for (int h = 0; h < 2; ++h) {
            const __m128i b4 = _mm_cvtepi16_epi32(h == 0 ? bs : _mm_srli_si128(bs, 8));
            const __m128i g4 = _mm_cvtepi16_epi32(h == 0 ? gs : _mm_srli_si128(gs, 8));
            const __m128i r4 = _mm_cvtepi16_epi32(h == 0 ? rs : _mm_srli_si128(rs, 8));
            // The argument order differs between U and V because Chroma4 shifts its last channel:
            // blue for U, red for V.
            u[h] = Chroma4(r4, kUr, g4, kUg, b4);
            v[h] = Chroma4(g4, kVg, b4, kVb, r4);
        }
        // The unsigned pack turns the one possible overshoot, 256, into 255. The zeros only fill
        // the upper half, which the interleaving below does not read.
        const __m128i u8 = _mm_packus_epi16(_mm_packs_epi32(u[0], u[1]), _mm_setzero_si128());
        const __m128i v8 = _mm_packus_epi16(_mm_packs_epi32(v[0], v[1]), _mm_setzero_si128());
        _mm_storeu_si128(reinterpret_cast<__m128i*>(chroma + x), _mm_unpacklo_epi8(u8, v8));
    }
    // Finishes the row from pixel x on, or does all of it when width is below 16.
    BgrPairToNv12Row_C(a + 3 * x, b + 3 * x, width - x, lumaA + x, lumaB + x, chroma + x);
}

}  // namespace

// The back row given here also serves CPUs with AVX2, whose own target leaves that entry null.
ColourRows ColourVectorRows() { return ColourRows{&BgrPairToNv12Row, &Nv12ToBgrRow}; }

}  // namespace sse4
}  // namespace lorvan_tool
