#include <arm_neon.h>

#include "imaging/dil_max_rows.h"
#include "imaging/dil_max_vector.h"
#include "imaging/vector_ops_neon.h"

namespace lorvan {
namespace {

struct Neon : NeonBytes {};

}  // namespace

void ColumnMaxRow_NEON(const uint8_t* const* rows, int count, uint8_t* line, int begin, int n) {
    dil_max_vector::ColumnMaxRow<Neon>(rows, count, line, begin, n);
}

void ColumnMaxPairRow_NEON(const uint8_t* const* rows, int count, uint8_t* lineA, uint8_t* lineB,
                           int begin, int n) {
    dil_max_vector::ColumnMaxPairRow<Neon>(rows, count, lineA, lineB, begin, n);
}

void ColumnMaxQuadRow_NEON(const uint8_t* const* rows, int count, uint8_t* const* lines, int begin,
                           int n) {
    dil_max_vector::ColumnMaxQuadRow<Neon>(rows, count, lines, begin, n);
}

void WindowMaxRow_NEON(const uint8_t* base, uint8_t* out, int n, int r) {
    dil_max_vector::WindowMaxRow<Neon>(base, out, n, r);
}

}  // namespace lorvan
