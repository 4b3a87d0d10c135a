/*
 * Runs the blur's shared row templates on 32-byte vectors; a horizontal span too short for one
 * goes on to the SSE4.1 row, a short vertical row straight to the scalar code.
 */
#include <immintrin.h>

#include "imaging/gaussian_blur_rows.h"
#include "imaging/gaussian_blur_vector.h"
#include "imaging/vector_ops_avx2.h"

namespace lorvan {
namespace {

struct Avx2 : Avx2Bytes {
    static Vec MulAddPairs(Vec u8, Vec s8) { return _mm256_maddubs_epi16(u8, s8); }
    static Vec Shr16By8(Vec a) { return _mm256_srli_epi16(a, 8); }
};

}  // namespace

void GaussHorizontalRow_AVX2(const uint8_t* s, uint8_t* out, int begin, int end, const uint16_t* t,
                             uint16_t addend) {
    // x is either end or begin, so the call below gets an empty span or the whole one.
    const int x = gaussian_blur_vector::HorizontalRow<Avx2>(s, out, begin, end, t, addend);
    // The rest in half-width vectors: every AVX2 core runs SSE4.1.
    GaussHorizontalRow_SSE4(s, out, x, end, t, addend);
}

void GaussVerticalRow_AVX2(const uint8_t* const* rows, uint8_t* out, int width, const uint16_t* t,
                           uint16_t addend) {
    gaussian_blur_vector::VerticalRow<Avx2>(rows, out, width, t, addend);
}

}  // namespace lorvan
