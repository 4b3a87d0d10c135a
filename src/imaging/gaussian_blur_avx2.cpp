#include <immintrin.h>

#include "imaging/gaussian_blur_rows.h"
#include "imaging/gaussian_blur_vector.h"

namespace lorvan {
namespace {

// The unpacks and the pack work within each 128-bit half alike, so the
// order they take apart is the order they restore.
struct Avx2 {
    using Vec = __m256i;
    static constexpr int kLanes = 32;
    static Vec Load(const uint8_t* p) {
        return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    }
    static void Store(uint8_t* p, Vec v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }
    static Vec Set16(short v) { return _mm256_set1_epi16(v); }
    static Vec Zero() { return _mm256_setzero_si256(); }
    static Vec Add16(Vec a, Vec b) { return _mm256_add_epi16(a, b); }
    static Vec Mul16(Vec a, Vec b) { return _mm256_mullo_epi16(a, b); }
    static Vec MulAddPairs(Vec u8, Vec s8) { return _mm256_maddubs_epi16(u8, s8); }
    static Vec UnpackLo8(Vec a, Vec b) { return _mm256_unpacklo_epi8(a, b); }
    static Vec UnpackHi8(Vec a, Vec b) { return _mm256_unpackhi_epi8(a, b); }
    static Vec Shr16By8(Vec a) { return _mm256_srli_epi16(a, 8); }
    static Vec PackUs16(Vec a, Vec b) { return _mm256_packus_epi16(a, b); }
    static Vec Or(Vec a, Vec b) { return _mm256_or_si256(a, b); }
    static Vec And(Vec a, Vec b) { return _mm256_and_si256(a, b); }
};

}  // namespace

void GaussHorizontalRow_AVX2(const uint8_t* s, uint8_t* out, int begin, int end, const uint16_t* t,
                             uint16_t addend) {
    const int x = gaussian_blur_vector::HorizontalRow<Avx2>(s, out, begin, end, t, addend);
    // The rest in half-width vectors: every AVX2 core runs SSE4.1.
    GaussHorizontalRow_SSE4(s, out, x, end, t, addend);
}

void GaussVerticalRow_AVX2(const uint8_t* const* rows, uint8_t* out, int width, const uint16_t* t,
                           uint16_t addend) {
    gaussian_blur_vector::VerticalRow<Avx2>(rows, out, width, t, addend);
}

}  // namespace lorvan
