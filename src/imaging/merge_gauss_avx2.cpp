/*
 * Gives the merge template its AVX2 operations on eight floats, so one template step reads and
 * writes 32 samples. The build must enable FMA as well as AVX2 for this code.
 */
#include <immintrin.h>

#include "imaging/merge_gauss_rows.h"
#include "imaging/merge_gauss_vector.h"

namespace lorvan {
namespace {

struct Avx2 {
    using Vec = __m256;
    using Int = __m256i;
    static constexpr int kLanes = 8;
    // Loads exactly eight bytes, so the last block never reads past the row.
    static Vec Widen(const uint8_t* p) {
        const __m128i bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
        return _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(bytes));
    }
    static Vec Sub(Vec a, Vec b) { return _mm256_sub_ps(a, b); }
    static Vec Mul(Vec a, Vec b) { return _mm256_mul_ps(a, b); }
    static Vec Min(Vec a, Vec b) { return _mm256_min_ps(a, b); }
    static Vec Set1(float v) { return _mm256_set1_ps(v); }
    // Fused, so it rounds once like std::fmaf in the scalar row.
    static Vec FusedMultiplyAdd(Vec g, Vec t, Vec o) { return _mm256_fmadd_ps(g, t, o); }
    static Int Truncate(Vec v) { return _mm256_cvttps_epi32(v); }
    // The packs work per 128-bit lane; the permute puts the dwords back in
    // order.
    static void PackInOrder(uint8_t* p, Int a, Int b, Int c, Int d) {
        // Unsigned saturation turns negatives into 0. The dwords come out as a, b, c, d low
        // halves, then the high halves, hence the indices 0, 4, 1, 5.
        const __m256i bytes =
            _mm256_packus_epi16(_mm256_packus_epi32(a, b), _mm256_packus_epi32(c, d));
        _mm256_storeu_si256(
            reinterpret_cast<__m256i*>(p),
            _mm256_permutevar8x32_epi32(bytes, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7)));
    }
};

}  // namespace

void MergeGaussRow_AVX2(const uint8_t* crop, const uint8_t* gauss, uint8_t* merge, int n) {
    merge_gauss_vector::Row<Avx2>(crop, gauss, merge, n);
}

}  // namespace lorvan
