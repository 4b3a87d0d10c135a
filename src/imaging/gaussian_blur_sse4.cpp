#include <smmintrin.h>

#include "imaging/gaussian_blur_rows.h"
#include "imaging/gaussian_blur_vector.h"

namespace lorvan {
namespace {

struct Sse4 {
    using Vec = __m128i;
    static constexpr int kLanes = 16;
    static Vec Load(const uint8_t* p) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    }
    static void Store(uint8_t* p, Vec v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
    static Vec Set16(short v) { return _mm_set1_epi16(v); }
    static Vec Zero() { return _mm_setzero_si128(); }
    static Vec Add16(Vec a, Vec b) { return _mm_add_epi16(a, b); }
    static Vec Mul16(Vec a, Vec b) { return _mm_mullo_epi16(a, b); }
    static Vec MulAddPairs(Vec u8, Vec s8) { return _mm_maddubs_epi16(u8, s8); }
    static Vec UnpackLo8(Vec a, Vec b) { return _mm_unpacklo_epi8(a, b); }
    static Vec UnpackHi8(Vec a, Vec b) { return _mm_unpackhi_epi8(a, b); }
    static Vec Shr16By8(Vec a) { return _mm_srli_epi16(a, 8); }
    static Vec PackUs16(Vec a, Vec b) { return _mm_packus_epi16(a, b); }
    static Vec Or(Vec a, Vec b) { return _mm_or_si128(a, b); }
    static Vec And(Vec a, Vec b) { return _mm_and_si128(a, b); }
};

}  // namespace

void GaussHorizontalRow_SSE4(const uint8_t* s, uint8_t* out, int begin, int end, const uint16_t* t,
                             uint16_t addend) {
    const int x = gaussian_blur_vector::HorizontalRow<Sse4>(s, out, begin, end, t, addend);
    GaussHorizontalRow_C(s, out, x, end, t, addend);
}

void GaussVerticalRow_SSE4(const uint8_t* const* rows, uint8_t* out, int width, const uint16_t* t,
                           uint16_t addend) {
    gaussian_blur_vector::VerticalRow<Sse4>(rows, out, width, t, addend);
}

}  // namespace lorvan
