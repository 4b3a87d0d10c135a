/*
 * Runs the blur's shared row templates on 16-byte vectors and leaves spans too short for one to
 * the scalar rows.
 */
#include <smmintrin.h>

#include "imaging/gaussian_blur_rows.h"
#include "imaging/gaussian_blur_vector.h"
#include "imaging/vector_ops_sse4.h"

namespace lorvan {
namespace {

struct Sse4 : Sse4Bytes {
    // Operand order matters: samples are read as unsigned bytes, taps as signed ones.
    static Vec MulAddPairs(Vec u8, Vec s8) { return _mm_maddubs_epi16(u8, s8); }
    // The shift is logical because sums pass 32767: 0xFF00 must give 255, not a negative lane that
    // packs to 0.
    static Vec Shr16By8(Vec a) { return _mm_srli_epi16(a, 8); }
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
