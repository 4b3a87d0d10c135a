/*
 * Builds the pyramid's vector rows for 256-bit AVX2 registers: each exported function forwards to
 * the shared template, with Avx2 supplying the operations. The templates hand rows or tails too
 * short for a vector to the scalar rows.
 */
#include <immintrin.h>

#include "imaging/resizeACC_rows.h"
#include "imaging/resizeACC_vector.h"
#include "imaging/vector_ops_avx2.h"

namespace lorvan {
namespace {

struct Avx2 : Avx2Bytes {
    static Vec Avg16(Vec a, Vec b) { return _mm256_avg_epu16(a, b); }
    template <int n>
    static Vec Shl16(Vec a) {
        return _mm256_slli_epi16(a, n);
    }
    template <int n>
    static Vec Shr16(Vec a) {
        return _mm256_srli_epi16(a, n);
    }
    // The pack interleaves 128-bit lanes; the permute puts them back.
    static Vec PackUs16InOrder(Vec a, Vec b) {
        // 0xD8 picks quadwords 0, 2, 1, 3: the pack leaves a0 b0 a1 b1, which becomes a0 a1 b0 b1.
        return _mm256_permute4x64_epi64(_mm256_packus_epi16(a, b), 0xD8);
    }
    static Vec LoadWidened(const uint8_t* p) {
        return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
    }
};

}  // namespace

void MedianRow_AVX2(const uint8_t* s, uint8_t* t, int width) {
    resizeACC_vector::MedianRow<Avx2>(s, t, width);
}

void MedianColumn_AVX2(const uint8_t* up, const uint8_t* mid, const uint8_t* down, const uint8_t* s,
                       uint8_t* d, int width) {
    resizeACC_vector::MedianColumn<Avx2>(up, mid, down, s, d, width);
}

void AverageRowPair_AVX2(const uint8_t* r0, const uint8_t* r1, uint8_t* d, int outWidth) {
    resizeACC_vector::AverageRowPair<Avx2>(r0, r1, d, outWidth);
}

void BinomialColumn_AVX2(const uint8_t* up, const uint8_t* mid, const uint8_t* down, uint8_t* t,
                         int width) {
    resizeACC_vector::BinomialColumn<Avx2>(up, mid, down, t, width);
}

// Vectors take over from width 18: 16 inner pairs plus the two outer ones the scalar row makes.
void UpscaleRow_AVX2(const uint8_t* a, const uint8_t* b, uint8_t* d, int width) {
    resizeACC_vector::UpscaleRow<Avx2>(a, b, d, width);
}

}  // namespace lorvan
