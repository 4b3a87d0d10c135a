/*
 * Builds the row functions of the running counts on 128-bit SSE registers. One register type
 * serves both bytes and 16-bit counts, so the operation chosen, not the type, decides the lane
 * width. The function template binds the struct to the shared row templates and returns the four
 * resulting functions as a table.
 */
#include <smmintrin.h>

#include "imaging/erosion_dilation_rows.h"
#include "imaging/erosion_dilation_vector.h"
#include "imaging/vector_ops_sse4.h"

namespace lorvan {
namespace {

struct Sse4 : Sse4Bytes {
    using Vec8 = Vec;
    using Vec16 = Vec;

    static Vec16 Load16(const uint16_t* p) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    }
    static void Store16(uint16_t* p, Vec16 v) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
    }
    // The cast keeps the bit pattern: 200 becomes -56, which is the same byte 0xC8.
    static Vec8 Dup8(uint8_t v) { return _mm_set1_epi8(static_cast<char>(v)); }
    static Vec8 Add8(Vec8 a, Vec8 b) { return _mm_add_epi8(a, b); }
    // Wraps per byte, so subtracting a 0xFF compare mask from zero yields 1.
    static Vec8 Sub8(Vec8 a, Vec8 b) { return _mm_sub_epi8(a, b); }
    // Signed bytes 0..7 and 8..15 widened to 16 bits.
    static Vec16 WidenLow(Vec8 d) { return _mm_cvtepi8_epi16(d); }
    // The widening reads only the low eight bytes, so the upper eight are shifted down first.
    static Vec16 WidenHigh(Vec8 d) { return _mm_cvtepi8_epi16(_mm_srli_si128(d, 8)); }
    // frozen where `zero` is set, else value.
    static Vec8 Select(Vec8 zero, Vec8 frozen, Vec8 value) {
        // Each mask byte's top bit decides, so full 0x00 or 0xFF compare results select whole
        // samples.
        return _mm_blendv_epi8(value, frozen, zero);
    }
};

}  // namespace

template <typename Count>
ErosionDilationRows<Count> ErosionDilationRows_SSE4() {
    return ErosionDilationRows<Count>{erosion_dilation_vector::CountAddRow<Sse4, Count>,
                                      erosion_dilation_vector::CountRemoveRow<Sse4, Count>,
                                      erosion_dilation_vector::CountAddRemoveRow<Sse4, Count>,
                                      erosion_dilation_vector::CountEmitRow<Sse4, Count>};
}

template ErosionDilationRows<uint8_t> ErosionDilationRows_SSE4();
template ErosionDilationRows<uint16_t> ErosionDilationRows_SSE4();

}  // namespace lorvan
