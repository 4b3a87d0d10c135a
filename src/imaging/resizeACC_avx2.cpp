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
    static Vec AddByteSums(Vec total, Vec v) {
        return _mm256_add_epi64(total, _mm256_sad_epu8(v, _mm256_setzero_si256()));
    }
    // The pack interleaves 128-bit lanes; the permute puts them back.
    static Vec PackUs16InOrder(Vec a, Vec b) {
        return _mm256_permute4x64_epi64(_mm256_packus_epi16(a, b), 0xD8);
    }
    static Vec LoadWidened(const uint8_t* p) {
        return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
    }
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

void UpscaleRow_AVX2(const uint8_t* a, const uint8_t* b, uint8_t* d, int width) {
    resizeACC_vector::UpscaleRow<Avx2>(a, b, d, width);
}

void MinSumRow_AVX2(const uint8_t* s, int width, uint32_t* minimum, uint64_t* sum) {
    resizeACC_vector::MinSumRow<Avx2>(s, width, minimum, sum);
}

void ThreeLevelRow_AVX2(uint8_t* p, int n, uint8_t above2, uint8_t above) {
    resizeACC_vector::ThreeLevelRow<Avx2>(p, n, above2, above);
}

}  // namespace lorvan
