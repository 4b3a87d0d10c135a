/*
 * Supplies the 32-byte AVX2 operations that the shared row templates need beyond the basic byte
 * operations, and exposes both rows as plain functions. Samples left over after the last full
 * vector go through the scalar rows.
 */
#include <immintrin.h>

#include "imaging/mask_levels_rows.h"
#include "imaging/mask_levels_vector.h"
#include "imaging/vector_ops_avx2.h"

namespace lorvan {
namespace {

struct Avx2 : Avx2Bytes {
    // The sad against zero adds eight bytes per 64-bit lane, at most 2040 a step.
    static Vec AddByteSums(Vec total, Vec v) {
        return _mm256_add_epi64(total, _mm256_sad_epu8(v, _mm256_setzero_si256()));
    }
    // Folds 32 bytes to 16, 8, 4, 2 and 1. The shifts bring in zeros at the top, so just the
    // lowest byte is valid at the end.
    static uint32_t LowestByte(Vec low) {
        __m128i m = _mm_min_epu8(_mm256_castsi256_si128(low), _mm256_extracti128_si256(low, 1));
        m = _mm_min_epu8(m, _mm_srli_si128(m, 8));
        m = _mm_min_epu8(m, _mm_srli_si128(m, 4));
        m = _mm_min_epu8(m, _mm_srli_si128(m, 2));
        m = _mm_min_epu8(m, _mm_srli_si128(m, 1));
        return static_cast<uint32_t>(_mm_cvtsi128_si32(m) & 0xFF);
    }
    static uint64_t Sum64(Vec total) {
        const __m128i t =
            _mm_add_epi64(_mm256_castsi256_si128(total), _mm256_extracti128_si256(total, 1));
        return static_cast<uint64_t>(_mm_cvtsi128_si64(t)) +
               static_cast<uint64_t>(_mm_extract_epi64(t, 1));
    }
};

}  // namespace

void MinSumRow_AVX2(const uint8_t* s, int width, uint32_t* minimum, uint64_t* sum) {
    mask_levels_vector::MinSumRow<Avx2>(s, width, minimum, sum);
}

void ThreeLevelRow_AVX2(uint8_t* p, int n, uint8_t above2, uint8_t above) {
    mask_levels_vector::ThreeLevelRow<Avx2>(p, n, above2, above);
}

}  // namespace lorvan
