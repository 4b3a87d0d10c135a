#include <smmintrin.h>

#include "imaging/resizeACC_rows.h"
#include "imaging/resizeACC_vector.h"
#include "imaging/vector_ops_sse4.h"

namespace lorvan {
namespace {

struct Sse4 : Sse4Bytes {
    static Vec Avg16(Vec a, Vec b) { return _mm_avg_epu16(a, b); }
    template <int n>
    static Vec Shl16(Vec a) {
        return _mm_slli_epi16(a, n);
    }
    template <int n>
    static Vec Shr16(Vec a) {
        return _mm_srli_epi16(a, n);
    }
    static Vec AddByteSums(Vec total, Vec v) {
        return _mm_add_epi64(total, _mm_sad_epu8(v, _mm_setzero_si128()));
    }
    static Vec PackUs16InOrder(Vec a, Vec b) { return _mm_packus_epi16(a, b); }
    static Vec LoadWidened(const uint8_t* p) {
        return _mm_cvtepu8_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
    }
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

void MedianRow_SSE4(const uint8_t* s, uint8_t* t, int width) {
    resizeACC_vector::MedianRow<Sse4>(s, t, width);
}

void MedianColumn_SSE4(const uint8_t* up, const uint8_t* mid, const uint8_t* down, const uint8_t* s,
                       uint8_t* d, int width) {
    resizeACC_vector::MedianColumn<Sse4>(up, mid, down, s, d, width);
}

void AverageRowPair_SSE4(const uint8_t* r0, const uint8_t* r1, uint8_t* d, int outWidth) {
    resizeACC_vector::AverageRowPair<Sse4>(r0, r1, d, outWidth);
}

void BinomialColumn_SSE4(const uint8_t* up, const uint8_t* mid, const uint8_t* down, uint8_t* t,
                         int width) {
    resizeACC_vector::BinomialColumn<Sse4>(up, mid, down, t, width);
}

void UpscaleRow_SSE4(const uint8_t* a, const uint8_t* b, uint8_t* d, int width) {
    resizeACC_vector::UpscaleRow<Sse4>(a, b, d, width);
}

void MinSumRow_SSE4(const uint8_t* s, int width, uint32_t* minimum, uint64_t* sum) {
    resizeACC_vector::MinSumRow<Sse4>(s, width, minimum, sum);
}

void ThreeLevelRow_SSE4(uint8_t* p, int n, uint8_t above2, uint8_t above) {
    resizeACC_vector::ThreeLevelRow<Sse4>(p, n, above2, above);
}

}  // namespace lorvan
