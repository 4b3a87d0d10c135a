#include <smmintrin.h>

#include "imaging/dil_max_rows.h"
#include "imaging/dil_max_vector.h"
#include "imaging/vector_ops_sse4.h"

namespace lorvan {
namespace {

struct Sse4 : Sse4Bytes {};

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
