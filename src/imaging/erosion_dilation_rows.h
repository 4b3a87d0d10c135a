// Row kernels of the running-count spreading, for 8-bit and 16-bit column
// counts: the scalar rows, their vector forms, and the selector that picks
// them per call.
#ifndef LORVAN_IMAGING_EROSION_DILATION_ROWS_H
#define LORVAN_IMAGING_EROSION_DILATION_ROWS_H

#include <cstdint>

#include "imaging/cpu_features.h"

namespace lorvan {

template <typename Count>
struct ErosionDilationRows {
    // counts[x] += (row[x] == value) for x < width.
    void (*add)(Count* counts, const uint8_t* row, int width, uint8_t value);
    // counts[x] -= (row[x] == value).
    void (*remove)(Count* counts, const uint8_t* row, int width, uint8_t value);
    // Both in one pass: the entering row added, the leaving row removed.
    void (*addRemove)(Count* counts, const uint8_t* entering, const uint8_t* leaving, int width,
                      uint8_t value);
    // Output columns begin <= x < end of one row: `value` where the window
    // of 2 * kWidth + 1 column counts around x, clipped to the row, holds a
    // non-zero count, else the frozen sample. counts has 8 zero entries
    // behind the last column.
    void (*emit)(uint8_t* out, const uint8_t* frozen, const Count* counts, int width, int kWidth,
                 uint8_t value, int begin, int end);
};

template <typename Count>
void CountAddRow_C(Count* counts, const uint8_t* row, int width, uint8_t value);
template <typename Count>
void CountRemoveRow_C(Count* counts, const uint8_t* row, int width, uint8_t value);
template <typename Count>
void CountAddRemoveRow_C(Count* counts, const uint8_t* entering, const uint8_t* leaving, int width,
                         uint8_t value);
template <typename Count>
void CountEmitRow_C(uint8_t* out, const uint8_t* frozen, const Count* counts, int width, int kWidth,
                    uint8_t value, int begin, int end);

// Each vector target's rows, in one table, for Count = uint8_t and uint16_t:
// lorvan::<target>::ErosionDilationVectorRows<Count>(), from
// erosion_dilation_simd.h.
#define LORVAN_DECLARE_EROSION_DILATION_ROWS(name, feature, label, unused) \
    namespace name {                                                       \
    template <typename Count>                                              \
    ErosionDilationRows<Count> ErosionDilationVectorRows();                \
    }
LORVAN_VECTOR_TARGETS_WITH(LORVAN_DECLARE_EROSION_DILATION_ROWS, 0)
#undef LORVAN_DECLARE_EROSION_DILATION_ROWS

// For Count = uint8_t and uint16_t: the widest rows among `features`
// (CpuFeature bits) that the build carries and the CPU runs; the _C rows
// when none. Erosion_Dilation_ACC passes CpuFeatures().
template <typename Count>
ErosionDilationRows<Count> SelectErosionDilationRows(unsigned features);

}  // namespace lorvan

#endif  // LORVAN_IMAGING_EROSION_DILATION_ROWS_H
