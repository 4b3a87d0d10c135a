// The x86 rows' shared part: 16 B, G, R triples split into three vectors
// of one channel each, by byte shuffles.
#ifndef LORVAN_TOOLS_COLOUR_ROWS_X86_H
#define LORVAN_TOOLS_COLOUR_ROWS_X86_H

#include <smmintrin.h>

#include <cstdint>

namespace lorvan_tool {
namespace colour_x86 {
// Each including file gets its own copies: one built with AVX2's flags must
// never stand in for the SSE4.1 file's.
namespace {

// For channel c, the bytes of each of the three loaded vectors that hold
// it, in lane order; 0x80 clears a lane.
struct SplitMasks {
    alignas(16) uint8_t m[3][3][16];
    SplitMasks() {
        for (int c = 0; c < 3; ++c) {
            for (int v = 0; v < 3; ++v) {
                for (int i = 0; i < 16; ++i) {
                    const int at = 3 * i + c;
                    m[c][v][i] = static_cast<uint8_t>(at / 16 == v ? at % 16 : 0x80);
                }
            }
        }
    }
};

inline const SplitMasks& Masks() {
    static const SplitMasks masks;
    return masks;
}

inline __m128i Mask(int c, int v) {
    return _mm_load_si128(reinterpret_cast<const __m128i*>(Masks().m[c][v]));
}

// out[0] B, out[1] G, out[2] R of 16 pixels at p.
inline void Split16(const uint8_t* p, __m128i out[3]) {
    const __m128i v0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
    const __m128i v2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32));
    for (int c = 0; c < 3; ++c) {
        out[c] = _mm_or_si128(
            _mm_or_si128(_mm_shuffle_epi8(v0, Mask(c, 0)), _mm_shuffle_epi8(v1, Mask(c, 1))),
            _mm_shuffle_epi8(v2, Mask(c, 2)));
    }
}

// For output vector k of 16 B, G, R triples, the byte of each channel's
// vector that each lane takes; 0x80 clears a lane.
struct MergeMasks {
    alignas(16) uint8_t m[3][3][16];
    MergeMasks() {
        for (int k = 0; k < 3; ++k) {
            for (int c = 0; c < 3; ++c) {
                for (int j = 0; j < 16; ++j) {
                    const int at = 16 * k + j;
                    m[k][c][j] = static_cast<uint8_t>(at % 3 == c ? at / 3 : 0x80);
                }
            }
        }
    }
};

// 16 pixels' channels (b, g, r) stored as B, G, R triples at p.
inline void Merge16(__m128i b, __m128i g, __m128i r, uint8_t* p) {
    static const MergeMasks masks;
    for (int k = 0; k < 3; ++k) {
        const __m128i* m = reinterpret_cast<const __m128i*>(masks.m[k]);
        const __m128i out = _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(b, _mm_load_si128(m)),
                                                      _mm_shuffle_epi8(g, _mm_load_si128(m + 1))),
                                         _mm_shuffle_epi8(r, _mm_load_si128(m + 2)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 16 * k), out);
    }
}

// The sums of each two neighbouring bytes of a and of b, as 16-bit lanes.
inline __m128i PairSums(__m128i a, __m128i b) {
    const __m128i ones = _mm_set1_epi8(1);
    return _mm_add_epi16(_mm_maddubs_epi16(a, ones), _mm_maddubs_epi16(b, ones));
}

}  // namespace
}  // namespace colour_x86
}  // namespace lorvan_tool

#endif  // LORVAN_TOOLS_COLOUR_ROWS_X86_H
