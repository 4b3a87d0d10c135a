#include <immintrin.h>

#include "imaging/dil_max_rows.h"
#include "imaging/dil_max_vector.h"
#include "imaging/vector_ops_avx2.h"

namespace lorvan {
namespace {

struct Avx2 : Avx2Bytes {};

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
