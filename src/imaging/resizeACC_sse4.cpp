/*
 * Builds the pyramid's vector rows for 128-bit SSE4.1 registers, each exported function running
 * the shared template with Sse4 as its operations.
 */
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
    // A 128-bit register is a single lane, so the pack already leaves a's words before b's.
    static Vec PackUs16InOrder(Vec a, Vec b) { return _mm_packus_epi16(a, b); }
    // Reads just 8 bytes: the last upscale vector loads at width - 8, where 16 bytes would pass
    // the row's end.
    static Vec LoadWidened(const uint8_t* p) {
        return _mm_cvtepu8_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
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

// The weighted sum peaks at 4 * 255 = 1020, which the shift by 2 brings back to 255.
void BinomialColumn_SSE4(const uint8_t* up, const uint8_t* mid, const uint8_t* down, uint8_t* t,
                         int width) {
    resizeACC_vector::BinomialColumn<Sse4>(up, mid, down, t, width);
}

void UpscaleRow_SSE4(const uint8_t* a, const uint8_t* b, uint8_t* d, int width) {
    resizeACC_vector::UpscaleRow<Sse4>(a, b, d, width);
}

}  // namespace lorvan
