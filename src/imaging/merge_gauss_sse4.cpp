#include <smmintrin.h>

#include "imaging/merge_gauss_rows.h"
#include "imaging/merge_gauss_vector.h"

namespace lorvan {
namespace {

struct Sse4 {
    using Vec = __m128;
    using Int = __m128i;
    static constexpr int kLanes = 4;
    static Vec Widen(const uint8_t* p) {
        int32_t word;
        __builtin_memcpy(&word, p, sizeof(word));
        return _mm_cvtepi32_ps(_mm_cvtepu8_epi32(_mm_cvtsi32_si128(word)));
    }
    static Vec Sub(Vec a, Vec b) { return _mm_sub_ps(a, b); }
    static Vec Mul(Vec a, Vec b) { return _mm_mul_ps(a, b); }
    static Vec Min(Vec a, Vec b) { return _mm_min_ps(a, b); }
    static Vec Set1(float v) { return _mm_set1_ps(v); }
    // g * t + o with one rounding and no FMA unit: in double the product (at
    // most 32 significant bits) and the sum (bits 2^9 down to 2^-31) are
    // exact, so the only rounding is the final conversion to float.
    static Vec FusedMultiplyAdd(Vec g, Vec t, Vec o) {
        const __m128d lo =
            _mm_add_pd(_mm_mul_pd(_mm_cvtps_pd(g), _mm_cvtps_pd(t)), _mm_cvtps_pd(o));
        const __m128d hi = _mm_add_pd(
            _mm_mul_pd(_mm_cvtps_pd(_mm_movehl_ps(g, g)), _mm_cvtps_pd(_mm_movehl_ps(t, t))),
            _mm_cvtps_pd(_mm_movehl_ps(o, o)));
        return _mm_movelh_ps(_mm_cvtpd_ps(lo), _mm_cvtpd_ps(hi));
    }
    static Int Truncate(Vec v) { return _mm_cvttps_epi32(v); }
    static void PackInOrder(uint8_t* p, Int a, Int b, Int c, Int d) {
        const __m128i bytes = _mm_packus_epi16(_mm_packus_epi32(a, b), _mm_packus_epi32(c, d));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), bytes);
    }
};

}  // namespace

void MergeGaussRow_SSE4(const uint8_t* crop, const uint8_t* gauss, uint8_t* merge, int n) {
    merge_gauss_vector::Row<Sse4>(crop, gauss, merge, n);
}

}  // namespace lorvan
