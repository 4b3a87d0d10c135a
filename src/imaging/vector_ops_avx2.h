// The AVX2 vector layer: the operations the families' vector rows
// (<family>_simd.h) are written against, for 256-bit x86 vectors with FMA.
// Included only by the generated AVX2 row files, which alone are built with
// -mavx2 -mfma. Everything lives in lorvan::avx2 inside an anonymous
// namespace, so each including file keeps its own copy and the linker has
// no AVX2 body to merge into another file.
#ifndef LORVAN_IMAGING_VECTOR_OPS_AVX2_H
#define LORVAN_IMAGING_VECTOR_OPS_AVX2_H

#include <immintrin.h>

#include <cstdint>

namespace lorvan {
namespace avx2 {
namespace {

// Unsigned bytes, 32 to a vector.
struct Bytes {
    using Vec = __m256i;
    static int Lanes() { return 32; }
    static Vec Load(const uint8_t* p) {
        return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    }
    static void Store(uint8_t* p, Vec v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }
    static Vec Min(Vec a, Vec b) { return _mm256_min_epu8(a, b); }
    static Vec Max(Vec a, Vec b) { return _mm256_max_epu8(a, b); }
    static Vec Zero() { return _mm256_setzero_si256(); }
    static Vec Set8(char v) { return _mm256_set1_epi8(v); }
    static Vec Set16(short v) { return _mm256_set1_epi16(v); }
    static Vec And(Vec a, Vec b) { return _mm256_and_si256(a, b); }
    static Vec Or(Vec a, Vec b) { return _mm256_or_si256(a, b); }
    static Vec AndNot(Vec a, Vec b) { return _mm256_andnot_si256(a, b); }
    static Vec CmpEq8(Vec a, Vec b) { return _mm256_cmpeq_epi8(a, b); }
    static Vec Add16(Vec a, Vec b) { return _mm256_add_epi16(a, b); }
    static Vec Mul16(Vec a, Vec b) { return _mm256_mullo_epi16(a, b); }
    // The unpacks and the pack work within each 128-bit half alike, so the
    // order they take apart is the order they restore.
    static Vec UnpackLo8(Vec a, Vec b) { return _mm256_unpacklo_epi8(a, b); }
    static Vec UnpackHi8(Vec a, Vec b) { return _mm256_unpackhi_epi8(a, b); }
    static Vec PackUs16(Vec a, Vec b) { return _mm256_packus_epi16(a, b); }
    // For the running counts: bytes as 16-bit counts, signed byte deltas.
    using Vec8 = Vec;
    using Vec16 = Vec;
    static Vec16 Load16(const uint16_t* p) {
        return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    }
    static void Store16(uint16_t* p, Vec16 v) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
    }
    static Vec8 Dup8(uint8_t v) { return _mm256_set1_epi8(static_cast<char>(v)); }
    static Vec8 Add8(Vec8 a, Vec8 b) { return _mm256_add_epi8(a, b); }
    static Vec8 Sub8(Vec8 a, Vec8 b) { return _mm256_sub_epi8(a, b); }
    // Signed bytes of the low and the high half widened to 16 bits.
    static Vec16 WidenLow(Vec8 d) { return _mm256_cvtepi8_epi16(_mm256_castsi256_si128(d)); }
    static Vec16 WidenHigh(Vec8 d) { return _mm256_cvtepi8_epi16(_mm256_extracti128_si256(d, 1)); }
    // frozen where `zero` is set, else value.
    static Vec8 Select(Vec8 zero, Vec8 frozen, Vec8 value) {
        return _mm256_blendv_epi8(value, frozen, zero);
    }
    // For the mask's levels: sums of bytes in 64-bit lanes, the lowest byte.
    using Sums = Vec;
    static Sums SumsZero() { return _mm256_setzero_si256(); }
    static Sums AddByteSums(Sums total, Vec v) {
        return _mm256_add_epi64(total, _mm256_sad_epu8(v, _mm256_setzero_si256()));
    }
    static uint64_t Sum64(Sums total) {
        const __m128i t =
            _mm_add_epi64(_mm256_castsi256_si128(total), _mm256_extracti128_si256(total, 1));
        return static_cast<uint64_t>(_mm_cvtsi128_si64(t)) +
               static_cast<uint64_t>(_mm_extract_epi64(t, 1));
    }
    static uint32_t LowestByte(Vec low) {
        __m128i m = _mm_min_epu8(_mm256_castsi256_si128(low), _mm256_extracti128_si256(low, 1));
        m = _mm_min_epu8(m, _mm_srli_si128(m, 8));
        m = _mm_min_epu8(m, _mm_srli_si128(m, 4));
        m = _mm_min_epu8(m, _mm_srli_si128(m, 2));
        m = _mm_min_epu8(m, _mm_srli_si128(m, 1));
        return static_cast<uint32_t>(_mm_cvtsi128_si32(m) & 0xFF);
    }
    // Unsigned bytes times signed bytes, adjacent products summed in 16
    // bits (saturating).
    static Vec MulAddPairs(Vec u8, Vec s8) { return _mm256_maddubs_epi16(u8, s8); }
    static Vec Shr16By8(Vec a) { return _mm256_srli_epi16(a, 8); }
    // For the pyramid: rounded averages and shifts of 16-bit lanes, packs in
    // memory order, bytes widened to words.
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
        return _mm256_permute4x64_epi64(_mm256_packus_epi16(a, b), 0xD8);
    }
    static Vec LoadWidened(const uint8_t* p) {
        return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
    }
    // For the plane scaler: 2 * Lanes() bytes of pairs a[i], b[i].
    static void StoreInterleaved(uint8_t* p, Vec a, Vec b) {
        // In-lane interleaves hold pairs 0-7 | 16-23 and 8-15 | 24-31.
        const __m256i lo = _mm256_unpacklo_epi8(a, b);
        const __m256i hi = _mm256_unpackhi_epi8(a, b);
        Store(p, _mm256_permute2x128_si256(lo, hi, 0x20));
        Store(p + 32, _mm256_permute2x128_si256(lo, hi, 0x31));
    }
};

// Floats, 8 to a vector, made from bytes and made back into them.
struct Floats {
    using Vec = __m256;
    using Int = __m256i;
    static int Lanes() { return 8; }
    // Lanes() bytes from p as floats.
    static Vec Widen(const uint8_t* p) {
        const __m128i bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
        return _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(bytes));
    }
    static Vec Sub(Vec a, Vec b) { return _mm256_sub_ps(a, b); }
    static Vec Mul(Vec a, Vec b) { return _mm256_mul_ps(a, b); }
    static Vec Min(Vec a, Vec b) { return _mm256_min_ps(a, b); }
    static Vec Set1(float v) { return _mm256_set1_ps(v); }
    // g * t + o rounded once (the fused instruction).
    static Vec MulAdd(Vec g, Vec t, Vec o) { return _mm256_fmadd_ps(g, t, o); }
    // Toward zero, to 32-bit integers.
    static Int Truncate(Vec v) { return _mm256_cvttps_epi32(v); }
    // Four vectors of 32-bit values to 4 * Lanes() bytes in memory order,
    // saturating. The packs work per 128-bit lane; the permute puts the
    // dwords back in order.
    static void PackInOrder(uint8_t* p, Int a, Int b, Int c, Int d) {
        const __m256i bytes =
            _mm256_packus_epi16(_mm256_packus_epi32(a, b), _mm256_packus_epi32(c, d));
        _mm256_storeu_si256(
            reinterpret_cast<__m256i*>(p),
            _mm256_permutevar8x32_epi32(bytes, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7)));
    }
};

}  // namespace
}  // namespace avx2

}  // namespace lorvan

#endif  // LORVAN_IMAGING_VECTOR_OPS_AVX2_H
