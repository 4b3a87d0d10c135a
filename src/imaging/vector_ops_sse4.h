// The SSE4.1 vector layer: the operations the families' vector rows
// (<family>_simd.h) are written against, for 128-bit x86 vectors. Included
// only by the generated SSE4.1 row files, which alone are built with
// -msse4.1. Everything lives in lorvan::sse4 inside an anonymous namespace,
// so each including file keeps its own copy, built with that file's flags.
#ifndef LORVAN_IMAGING_VECTOR_OPS_SSE4_H
#define LORVAN_IMAGING_VECTOR_OPS_SSE4_H

#include <smmintrin.h>

#include <cstdint>

namespace lorvan {
namespace sse4 {
namespace {

// Unsigned bytes, 16 to a vector.
struct Bytes {
    using Vec = __m128i;
    static int Lanes() { return 16; }
    static Vec Load(const uint8_t* p) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    }
    static void Store(uint8_t* p, Vec v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
    static Vec Min(Vec a, Vec b) { return _mm_min_epu8(a, b); }
    static Vec Max(Vec a, Vec b) { return _mm_max_epu8(a, b); }
    static Vec Zero() { return _mm_setzero_si128(); }
    static Vec Set8(char v) { return _mm_set1_epi8(v); }
    static Vec Set16(short v) { return _mm_set1_epi16(v); }
    static Vec And(Vec a, Vec b) { return _mm_and_si128(a, b); }
    static Vec Or(Vec a, Vec b) { return _mm_or_si128(a, b); }
    static Vec AndNot(Vec a, Vec b) { return _mm_andnot_si128(a, b); }
    static Vec CmpEq8(Vec a, Vec b) { return _mm_cmpeq_epi8(a, b); }
    static Vec Add16(Vec a, Vec b) { return _mm_add_epi16(a, b); }
    static Vec Mul16(Vec a, Vec b) { return _mm_mullo_epi16(a, b); }
    static Vec UnpackLo8(Vec a, Vec b) { return _mm_unpacklo_epi8(a, b); }
    static Vec UnpackHi8(Vec a, Vec b) { return _mm_unpackhi_epi8(a, b); }
    static Vec PackUs16(Vec a, Vec b) { return _mm_packus_epi16(a, b); }
    // For the running counts: bytes as 16-bit counts, signed byte deltas.
    using Vec8 = Vec;
    using Vec16 = Vec;
    static Vec16 Load16(const uint16_t* p) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    }
    static void Store16(uint16_t* p, Vec16 v) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
    }
    static Vec8 Dup8(uint8_t v) { return _mm_set1_epi8(static_cast<char>(v)); }
    static Vec8 Add8(Vec8 a, Vec8 b) { return _mm_add_epi8(a, b); }
    static Vec8 Sub8(Vec8 a, Vec8 b) { return _mm_sub_epi8(a, b); }
    // Signed bytes of the low and the high half widened to 16 bits.
    static Vec16 WidenLow(Vec8 d) { return _mm_cvtepi8_epi16(d); }
    static Vec16 WidenHigh(Vec8 d) { return _mm_cvtepi8_epi16(_mm_srli_si128(d, 8)); }
    // frozen where `zero` is set, else value.
    static Vec8 Select(Vec8 zero, Vec8 frozen, Vec8 value) {
        return _mm_blendv_epi8(value, frozen, zero);
    }
    // For the mask's levels: sums of bytes in 64-bit lanes, the lowest byte.
    using Sums = Vec;
    static Sums SumsZero() { return _mm_setzero_si128(); }
    static Sums AddByteSums(Sums total, Vec v) {
        return _mm_add_epi64(total, _mm_sad_epu8(v, _mm_setzero_si128()));
    }
    static uint64_t Sum64(Sums total) {
        return static_cast<uint64_t>(_mm_cvtsi128_si64(total)) +
               static_cast<uint64_t>(_mm_extract_epi64(total, 1));
    }
    static uint32_t LowestByte(Vec low) {
        __m128i m = _mm_min_epu8(low, _mm_srli_si128(low, 8));
        m = _mm_min_epu8(m, _mm_srli_si128(m, 4));
        m = _mm_min_epu8(m, _mm_srli_si128(m, 2));
        m = _mm_min_epu8(m, _mm_srli_si128(m, 1));
        return static_cast<uint32_t>(_mm_cvtsi128_si32(m) & 0xFF);
    }
    // Unsigned bytes times signed bytes, adjacent products summed in 16
    // bits (saturating).
    static Vec MulAddPairs(Vec u8, Vec s8) { return _mm_maddubs_epi16(u8, s8); }
    static Vec Shr16By8(Vec a) { return _mm_srli_epi16(a, 8); }
    // For the pyramid: rounded averages and shifts of 16-bit lanes, packs in
    // memory order, bytes widened to words.
    static Vec Avg16(Vec a, Vec b) { return _mm_avg_epu16(a, b); }
    template <int n>
    static Vec Shl16(Vec a) {
        return _mm_slli_epi16(a, n);
    }
    template <int n>
    static Vec Shr16(Vec a) {
        return _mm_srli_epi16(a, n);
    }
    static Vec PackUs16InOrder(Vec a, Vec b) { return _mm_packus_epi16(a, b); }
    static Vec LoadWidened(const uint8_t* p) {
        return _mm_cvtepu8_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
    }
    // For the plane scaler: 2 * Lanes() bytes of pairs a[i], b[i]; a byte
    // table look-up; four 32-bit words from row + at[j] + off.
    static void StoreInterleaved(uint8_t* p, Vec a, Vec b) {
        Store(p, _mm_unpacklo_epi8(a, b));
        Store(p + 16, _mm_unpackhi_epi8(a, b));
    }
    static Vec Shuffle(Vec v, Vec m) { return _mm_shuffle_epi8(v, m); }
    static Vec Words(const uint8_t* row, const int32_t* at, int off) {
        int32_t w[4];
        for (int j = 0; j < 4; ++j) {
            __builtin_memcpy(&w[j], row + at[j] + off, sizeof w[j]);
        }
        return _mm_setr_epi32(w[0], w[1], w[2], w[3]);
    }
};

// Floats, 4 to a vector, made from bytes and made back into them.
struct Floats {
    using Vec = __m128;
    using Int = __m128i;
    static int Lanes() { return 4; }
    // Lanes() bytes from p as floats.
    static Vec Widen(const uint8_t* p) {
        int32_t word;
        __builtin_memcpy(&word, p, sizeof(word));
        return _mm_cvtepi32_ps(_mm_cvtepu8_epi32(_mm_cvtsi32_si128(word)));
    }
    static Vec Sub(Vec a, Vec b) { return _mm_sub_ps(a, b); }
    static Vec Mul(Vec a, Vec b) { return _mm_mul_ps(a, b); }
    static Vec Min(Vec a, Vec b) { return _mm_min_ps(a, b); }
    static Vec Set1(float v) { return _mm_set1_ps(v); }
    // g * t + o rounded once, for byte values g and o and |t| <= 1 (the
    // merge's operands), with no FMA unit: in double the product (at most 32
    // significant bits) and the sum (bits 2^9 down to 2^-31) are exact, so
    // the only rounding is the final conversion to float.
    static Vec MulAdd(Vec g, Vec t, Vec o) {
        const __m128d lo =
            _mm_add_pd(_mm_mul_pd(_mm_cvtps_pd(g), _mm_cvtps_pd(t)), _mm_cvtps_pd(o));
        const __m128d hi = _mm_add_pd(
            _mm_mul_pd(_mm_cvtps_pd(_mm_movehl_ps(g, g)), _mm_cvtps_pd(_mm_movehl_ps(t, t))),
            _mm_cvtps_pd(_mm_movehl_ps(o, o)));
        return _mm_movelh_ps(_mm_cvtpd_ps(lo), _mm_cvtpd_ps(hi));
    }
    // Toward zero, to 32-bit integers.
    static Int Truncate(Vec v) { return _mm_cvttps_epi32(v); }
    // Four vectors of 32-bit values to 4 * Lanes() bytes in memory order,
    // saturating.
    static void PackInOrder(uint8_t* p, Int a, Int b, Int c, Int d) {
        const __m128i bytes = _mm_packus_epi16(_mm_packus_epi32(a, b), _mm_packus_epi32(c, d));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), bytes);
    }
};

}  // namespace
}  // namespace sse4

}  // namespace lorvan

#endif  // LORVAN_IMAGING_VECTOR_OPS_SSE4_H
