// The byte operations the AVX2 vector files share, for their operations
// structs to inherit. Include it only from a file built with -mavx2. The
// struct lives in an anonymous namespace, so each including file keeps its
// own copy and the linker has no AVX2 body to merge into another file.
#ifndef LORVAN_IMAGING_VECTOR_OPS_AVX2_H
#define LORVAN_IMAGING_VECTOR_OPS_AVX2_H

#include <immintrin.h>

#include <cstdint>

namespace lorvan {
namespace {

struct Avx2Bytes {
    using Vec = __m256i;
    static constexpr int kLanes = 32;
    static Vec Load(const uint8_t* p) {
        return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    }
    static void Store(uint8_t* p, Vec v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }
    static Vec Min(Vec a, Vec b) { return _mm256_min_epu8(a, b); }
    static Vec Max(Vec a, Vec b) { return _mm256_max_epu8(a, b); }
    static Vec Zero() { return _mm256_setzero_si256(); }
    static Vec Set8(char v) { return _mm256_set1_epi8(v); }
    static Vec Set16(short v) { return _mm256_set1_epi16(v); }
    static Vec And(Vec a, Vec b) { return _mm256_and_si256(a, b); }
    static Vec Or(Vec a, Vec b) { return _mm256_or_si256(a, b); }
    static Vec AndNot(Vec a, Vec b) { return _mm256_andnot_si256(a, b); }
    static Vec CmpEq8(Vec a, Vec b) { return _mm256_cmpeq_epi8(a, b); }
    static Vec Add16(Vec a, Vec b) { return _mm256_add_epi16(a, b); }
    static Vec Mul16(Vec a, Vec b) { return _mm256_mullo_epi16(a, b); }
    // The unpacks and the pack work within each 128-bit half alike, so the
    // order they take apart is the order they restore.
    static Vec UnpackLo8(Vec a, Vec b) { return _mm256_unpacklo_epi8(a, b); }
    static Vec UnpackHi8(Vec a, Vec b) { return _mm256_unpackhi_epi8(a, b); }
    static Vec PackUs16(Vec a, Vec b) { return _mm256_packus_epi16(a, b); }
};

}  // namespace
}  // namespace lorvan

#endif  // LORVAN_IMAGING_VECTOR_OPS_AVX2_H
