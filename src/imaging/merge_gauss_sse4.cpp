#include <smmintrin.h>

#include "imaging/merge_gauss_rows.h"
#include "imaging/unit_scale.h"

namespace lorvan {
namespace {

__m128 Widen4(const uint8_t* p) {
    int32_t word;
    __builtin_memcpy(&word, p, sizeof(word));
    return _mm_cvtepi32_ps(_mm_cvtepu8_epi32(_mm_cvtsi32_si128(word)));
}

// g * t + o with one rounding and no FMA unit: in double the product (at
// most 32 significant bits) and the sum (bits 2^9 down to 2^-31) are exact, so
// the only rounding is the final conversion to float.
__m128 FusedMultiplyAdd(__m128 g, __m128 t, __m128 o) {
    const __m128d lo = _mm_add_pd(_mm_mul_pd(_mm_cvtps_pd(g), _mm_cvtps_pd(t)), _mm_cvtps_pd(o));
    const __m128d hi =
        _mm_add_pd(_mm_mul_pd(_mm_cvtps_pd(_mm_movehl_ps(g, g)), _mm_cvtps_pd(_mm_movehl_ps(t, t))),
                   _mm_cvtps_pd(_mm_movehl_ps(o, o)));
    return _mm_movelh_ps(_mm_cvtpd_ps(lo), _mm_cvtpd_ps(hi));
}

__m128i Merge4(const uint8_t* crop, const uint8_t* gauss, const uint8_t* merge) {
    const __m128 o = Widen4(crop);
    const __m128 t = _mm_mul_ps(_mm_sub_ps(Widen4(merge), o), _mm_set1_ps(kInverse255));
    const __m128 v = _mm_min_ps(FusedMultiplyAdd(Widen4(gauss), t, o), _mm_set1_ps(255.0f));
    return _mm_cvttps_epi32(v);
}

}  // namespace

// 16 samples per step; the rest through the scalar row.
void MergeGaussRow_SSE4(const uint8_t* crop, const uint8_t* gauss, uint8_t* merge, int n) {
    int i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m128i a = Merge4(crop + i, gauss + i, merge + i);
        const __m128i b = Merge4(crop + i + 4, gauss + i + 4, merge + i + 4);
        const __m128i c = Merge4(crop + i + 8, gauss + i + 8, merge + i + 8);
        const __m128i d = Merge4(crop + i + 12, gauss + i + 12, merge + i + 12);
        const __m128i bytes = _mm_packus_epi16(_mm_packus_epi32(a, b), _mm_packus_epi32(c, d));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(merge + i), bytes);
    }
    MergeGaussRow_C(crop + i, gauss + i, merge + i, n - i);
}

}  // namespace lorvan
