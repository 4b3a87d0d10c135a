// Row kernels of the square maximum: the scalar rows, their vector forms,
// and the selector that picks them per call.
#ifndef LORVAN_IMAGING_DIL_MAX_ROWS_H
#define LORVAN_IMAGING_DIL_MAX_ROWS_H

#include <cstdint>

#include "imaging/cpu_features.h"

namespace lorvan {

// line[i] = max over k < count of rows[k][i], for begin <= i < n (count >=
// 1). rows[0] may be line itself: each column is read before it is written.
using ColumnMaxRowFn = void (*)(const uint8_t* const* rows, int count, uint8_t* line, int begin,
                                int n);
// Two lines of consecutive windows (count >= 3), sharing their common rows:
// lineA[i] = max over k < count - 1 of rows[k][i], lineB[i] = max over 0 < k
// < count, for begin <= i < n.
using ColumnMaxPairRowFn = void (*)(const uint8_t* const* rows, int count, uint8_t* lineA,
                                    uint8_t* lineB, int begin, int n);
// Four lines of consecutive windows of count - 3 >= 4 rows, sharing their
// common rows: lines[j][i] = max over j <= k < j + count - 3 of rows[k][i],
// for j < 4 and begin <= i < n.
using ColumnMaxQuadRowFn = void (*)(const uint8_t* const* rows, int count, uint8_t* const* lines,
                                    int begin, int n);
// out[i] = max of base[i - r .. i + r] for i < n; the caller keeps the
// window inside the line (r >= 0).
using WindowMaxRowFn = void (*)(const uint8_t* base, uint8_t* out, int n, int r);

struct DilMaxRows {
    ColumnMaxRowFn column;
    ColumnMaxPairRowFn columnPair;
    ColumnMaxQuadRowFn columnQuad;
    WindowMaxRowFn window;
};

void ColumnMaxRow_C(const uint8_t* const* rows, int count, uint8_t* line, int begin, int n);
void ColumnMaxPairRow_C(const uint8_t* const* rows, int count, uint8_t* lineA, uint8_t* lineB,
                        int begin, int n);
void ColumnMaxQuadRow_C(const uint8_t* const* rows, int count, uint8_t* const* lines, int begin,
                        int n);
void WindowMaxRow_C(const uint8_t* base, uint8_t* out, int n, int r);

// Each vector target's rows, in one table: lorvan::<target>::DilMaxVectorRows(),
// from dil_max_simd.h.
LORVAN_DECLARE_VECTOR_ROWS(DilMaxRows, DilMaxVectorRows)

// The widest rows among `features` (CpuFeature bits) that the build carries
// and the CPU runs; the _C rows when none. DilMax passes CpuFeatures().
DilMaxRows SelectDilMaxRows(unsigned features);

}  // namespace lorvan

#endif  // LORVAN_IMAGING_DIL_MAX_ROWS_H
