#include <immintrin.h>

#include "imaging/dil_max_rows.h"
#include "imaging/dil_max_vector.h"

namespace lorvan {
namespace {

struct Avx2 {
    using Vec = __m256i;
    static constexpr int kLanes = 32;
    static Vec Load(const uint8_t* p) {
        return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    }
    static void Store(uint8_t* p, Vec v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }
    static Vec Max(Vec a, Vec b) { return _mm256_max_epu8(a, b); }
};

}  // namespace

void ColumnMaxRow_AVX2(const uint8_t* const* rows, int count, uint8_t* line, int begin, int n) {
    dil_max_vector::ColumnMaxRow<Avx2>(rows, count, line, begin, n);
}

void ColumnMaxPairRow_AVX2(const uint8_t* const* rows, int count, uint8_t* lineA, uint8_t* lineB,
                           int begin, int n) {
    dil_max_vector::ColumnMaxPairRow<Avx2>(rows, count, lineA, lineB, begin, n);
}

void ColumnMaxQuadRow_AVX2(const uint8_t* const* rows, int count, uint8_t* const* lines, int begin,
                           int n) {
    dil_max_vector::ColumnMaxQuadRow<Avx2>(rows, count, lines, begin, n);
}

void WindowMaxRow_AVX2(const uint8_t* base, uint8_t* out, int n, int r) {
    dil_max_vector::WindowMaxRow<Avx2>(base, out, n, r);
}

}  // namespace lorvan
