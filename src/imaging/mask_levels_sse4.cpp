/*
 * Supplies the 16-byte SSE4.1 operations that the shared row templates need for the minimum, the
 * sum and the three-level cut, and exposes both rows as plain functions.
 */
#include <smmintrin.h>

#include "imaging/mask_levels_rows.h"
#include "imaging/mask_levels_vector.h"
#include "imaging/vector_ops_sse4.h"

namespace lorvan {
namespace {

struct Sse4 : Sse4Bytes {
    // Each 64-bit lane gains the sum of its eight bytes, at most 2040 a step.
    static Vec AddByteSums(Vec total, Vec v) {
        return _mm_add_epi64(total, _mm_sad_epu8(v, _mm_setzero_si128()));
    }
    // Halves the candidates per step. Zeros shifted in spoil the upper bytes, so the mask keeps
    // byte 0 alone.
    static uint32_t LowestByte(Vec low) {
        __m128i m = _mm_min_epu8(low, _mm_srli_si128(low, 8));
        m = _mm_min_epu8(m, _mm_srli_si128(m, 4));
        m = _mm_min_epu8(m, _mm_srli_si128(m, 2));
        m = _mm_min_epu8(m, _mm_srli_si128(m, 1));
        return static_cast<uint32_t>(_mm_cvtsi128_si32(m) & 0xFF);
    }
    static uint64_t Sum64(Vec total) {
        return static_cast<uint64_t>(_mm_cvtsi128_si64(total)) +
               static_cast<uint64_t>(_mm_extract_epi64(total, 1));
    }
};

}  // namespace

void MinSumRow_SSE4(const uint8_t* s, int width, uint32_t* minimum, uint64_t* sum) {
    mask_levels_vector::MinSumRow<Sse4>(s, width, minimum, sum);
}

void ThreeLevelRow_SSE4(uint8_t* p, int n, uint8_t above2, uint8_t above) {
    mask_levels_vector::ThreeLevelRow<Sse4>(p, n, above2, above);
}

}  // namespace lorvan
