// The byte operations the SSE4.1 vector files share, for their operations
// structs to inherit. Include it only from a file built with -msse4.1. The
// struct lives in an anonymous namespace, so each including file keeps its
// own copy, built with that file's flags alone.
#ifndef LORVAN_IMAGING_VECTOR_OPS_SSE4_H
#define LORVAN_IMAGING_VECTOR_OPS_SSE4_H

#include <smmintrin.h>

#include <cstdint>

namespace lorvan {
namespace {

struct Sse4Bytes {
    using Vec = __m128i;
    static constexpr int kLanes = 16;
    static Vec Load(const uint8_t* p) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    }
    static void Store(uint8_t* p, Vec v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
    static Vec Min(Vec a, Vec b) { return _mm_min_epu8(a, b); }
    static Vec Max(Vec a, Vec b) { return _mm_max_epu8(a, b); }
    static Vec Zero() { return _mm_setzero_si128(); }
    static Vec Set8(char v) { return _mm_set1_epi8(v); }
    static Vec Set16(short v) { return _mm_set1_epi16(v); }
    static Vec And(Vec a, Vec b) { return _mm_and_si128(a, b); }
    static Vec Or(Vec a, Vec b) { return _mm_or_si128(a, b); }
    static Vec AndNot(Vec a, Vec b) { return _mm_andnot_si128(a, b); }
    static Vec CmpEq8(Vec a, Vec b) { return _mm_cmpeq_epi8(a, b); }
    static Vec Add16(Vec a, Vec b) { return _mm_add_epi16(a, b); }
    static Vec Mul16(Vec a, Vec b) { return _mm_mullo_epi16(a, b); }
    static Vec UnpackLo8(Vec a, Vec b) { return _mm_unpacklo_epi8(a, b); }
    static Vec UnpackHi8(Vec a, Vec b) { return _mm_unpackhi_epi8(a, b); }
    static Vec PackUs16(Vec a, Vec b) { return _mm_packus_epi16(a, b); }
};

}  // namespace
}  // namespace lorvan

#endif  // LORVAN_IMAGING_VECTOR_OPS_SSE4_H
