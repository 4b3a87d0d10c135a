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
    static Vec8 Dup8(uint8_t v) { return _mm_set1_epi8(static_cast<char>(v)); }
    static Vec8 Add8(Vec8 a, Vec8 b) { return _mm_add_epi8(a, b); }
    static Vec8 Sub8(Vec8 a, Vec8 b) { return _mm_sub_epi8(a, b); }
    // Signed bytes 0..7 and 8..15 widened to 16 bits.
    static Vec16 WidenLow(Vec8 d) { return _mm_cvtepi8_epi16(d); }
    static Vec16 WidenHigh(Vec8 d) { return _mm_cvtepi8_epi16(_mm_srli_si128(d, 8)); }
    // frozen where `zero` is set, else value.
    static Vec8 Select(Vec8 zero, Vec8 frozen, Vec8 value) {
        return _mm_blendv_epi8(value, frozen, zero);
    }
};

}  // namespace

template <typename Count>
void CountAddRow_SSE4(Count* counts, const uint8_t* row, int width, uint8_t value) {
    erosion_dilation_vector::CountAddRow<Sse4>(counts, row, width, value);
}

template <typename Count>
void CountRemoveRow_SSE4(Count* counts, const uint8_t* row, int width, uint8_t value) {
    erosion_dilation_vector::CountRemoveRow<Sse4>(counts, row, width, value);
}

template <typename Count>
void CountAddRemoveRow_SSE4(Count* counts, const uint8_t* entering, const uint8_t* leaving,
                            int width, uint8_t value) {
    erosion_dilation_vector::CountAddRemoveRow<Sse4>(counts, entering, leaving, width, value);
}

template <typename Count>
void CountEmitRow_SSE4(uint8_t* out, const uint8_t* frozen, const Count* counts, int width,
                       int kWidth, uint8_t value, int begin, int end) {
    erosion_dilation_vector::CountEmitRow<Sse4>(out, frozen, counts, width, kWidth, value, begin,
                                                end);
}

template void CountAddRow_SSE4(uint8_t*, const uint8_t*, int, uint8_t);
template void CountAddRow_SSE4(uint16_t*, const uint8_t*, int, uint8_t);
template void CountRemoveRow_SSE4(uint8_t*, const uint8_t*, int, uint8_t);
template void CountRemoveRow_SSE4(uint16_t*, const uint8_t*, int, uint8_t);
template void CountAddRemoveRow_SSE4(uint8_t*, const uint8_t*, const uint8_t*, int, uint8_t);
template void CountAddRemoveRow_SSE4(uint16_t*, const uint8_t*, const uint8_t*, int, uint8_t);
template void CountEmitRow_SSE4(uint8_t*, const uint8_t*, const uint8_t*, int, int, uint8_t, int,
                                int);
template void CountEmitRow_SSE4(uint8_t*, const uint8_t*, const uint16_t*, int, int, uint8_t, int,
                                int);

}  // namespace lorvan
