#include <immintrin.h>

#include "imaging/merge_gauss_rows.h"
#include "imaging/unit_scale.h"

namespace lorvan {
namespace {

// Eight samples of a row as floats.
__m256 Widen8(const uint8_t* p) {
    const __m128i bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
    return _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(bytes));
}

// Eight merged samples, clamped above; still 32-bit, negatives left for the
// saturating packs.
__m256i Merge8(const uint8_t* crop, const uint8_t* gauss, const uint8_t* merge) {
    const __m256 o = Widen8(crop);
    const __m256 t = _mm256_mul_ps(_mm256_sub_ps(Widen8(merge), o), _mm256_set1_ps(kInverse255));
    const __m256 v = _mm256_min_ps(_mm256_fmadd_ps(Widen8(gauss), t, o), _mm256_set1_ps(255.0f));
    return _mm256_cvttps_epi32(v);
}

}  // namespace

// 32 samples per step; the rest through the scalar row.
void MergeGaussRow_AVX2(const uint8_t* crop, const uint8_t* gauss, uint8_t* merge, int n) {
    // The packs below work per 128-bit lane; this puts the dwords back in order.
    const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    int i = 0;
    for (; i + 32 <= n; i += 32) {
        const __m256i a = Merge8(crop + i, gauss + i, merge + i);
        const __m256i b = Merge8(crop + i + 8, gauss + i + 8, merge + i + 8);
        const __m256i c = Merge8(crop + i + 16, gauss + i + 16, merge + i + 16);
        const __m256i d = Merge8(crop + i + 24, gauss + i + 24, merge + i + 24);
        const __m256i bytes =
            _mm256_packus_epi16(_mm256_packus_epi32(a, b), _mm256_packus_epi32(c, d));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(merge + i),
                            _mm256_permutevar8x32_epi32(bytes, order));
    }
    MergeGaussRow_C(crop + i, gauss + i, merge + i, n - i);
}

}  // namespace lorvan
