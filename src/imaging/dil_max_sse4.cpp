#include <smmintrin.h>

#include "imaging/dil_max_rows.h"
#include "imaging/dil_max_vector.h"

namespace lorvan {
namespace {

struct Sse4 {
    using Vec = __m128i;
    static constexpr int kLanes = 16;
    static Vec Load(const uint8_t* p) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    }
    static void Store(uint8_t* p, Vec v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
    static Vec Max(Vec a, Vec b) { return _mm_max_epu8(a, b); }
};

}  // namespace

void ColumnMaxRow_SSE4(const uint8_t* const* rows, int count, uint8_t* line, int begin, int n) {
    dil_max_vector::ColumnMaxRow<Sse4>(rows, count, line, begin, n);
}

void ColumnMaxPairRow_SSE4(const uint8_t* const* rows, int count, uint8_t* lineA, uint8_t* lineB,
                           int begin, int n) {
    dil_max_vector::ColumnMaxPairRow<Sse4>(rows, count, lineA, lineB, begin, n);
}

void ColumnMaxQuadRow_SSE4(const uint8_t* const* rows, int count, uint8_t* const* lines, int begin,
                           int n) {
    dil_max_vector::ColumnMaxQuadRow<Sse4>(rows, count, lines, begin, n);
}

void WindowMaxRow_SSE4(const uint8_t* base, uint8_t* out, int n, int r) {
    dil_max_vector::WindowMaxRow<Sse4>(base, out, n, r);
}

}  // namespace lorvan
