/*
 * Builds the row functions of the running counts on 256-bit registers. The struct extends its
 * byte-operation base with 16-bit loads and stores, byte arithmetic, widening and selection, and
 * the function template hands it to the shared row templates as a type argument. Callers receive
 * four function pointers for the count width they name.
 */
#include <immintrin.h>

#include "imaging/erosion_dilation_rows.h"
#include "imaging/erosion_dilation_vector.h"
#include "imaging/vector_ops_avx2.h"

namespace lorvan {
namespace {

struct Avx2 : Avx2Bytes {
    using Vec8 = Vec;
    using Vec16 = Vec;

    static Vec16 Load16(const uint16_t* p) {
        return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    }
    static void Store16(uint16_t* p, Vec16 v) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
    }
    static Vec8 Dup8(uint8_t v) { return _mm256_set1_epi8(static_cast<char>(v)); }
    static Vec8 Add8(Vec8 a, Vec8 b) { return _mm256_add_epi8(a, b); }
    static Vec8 Sub8(Vec8 a, Vec8 b) { return _mm256_sub_epi8(a, b); }
    // Signed bytes 0..15 and 16..31 widened to 16 bits.
    static Vec16 WidenLow(Vec8 d) { return _mm256_cvtepi8_epi16(_mm256_castsi256_si128(d)); }
    // The upper 128 bits are taken out first because the widening reads a 128-bit source; both
    // halves together keep column order.
    static Vec16 WidenHigh(Vec8 d) { return _mm256_cvtepi8_epi16(_mm256_extracti128_si256(d, 1)); }
    // frozen where `zero` is set, else value.
    static Vec8 Select(Vec8 zero, Vec8 frozen, Vec8 value) {
        // The blend tests only the top bit of each mask byte and takes its second operand where
        // that bit is set, hence value before frozen.
        return _mm256_blendv_epi8(value, frozen, zero);
    }
};

}  // namespace

template <typename Count>
ErosionDilationRows<Count> ErosionDilationRows_AVX2() {
    return ErosionDilationRows<Count>{erosion_dilation_vector::CountAddRow<Avx2, Count>,
                                      erosion_dilation_vector::CountRemoveRow<Avx2, Count>,
                                      erosion_dilation_vector::CountAddRemoveRow<Avx2, Count>,
                                      erosion_dilation_vector::CountEmitRow<Avx2, Count>};
}

// The template body is visible only here, so other sources can link just these two count types.
template ErosionDilationRows<uint8_t> ErosionDilationRows_AVX2();
template ErosionDilationRows<uint16_t> ErosionDilationRows_AVX2();

}  // namespace lorvan
