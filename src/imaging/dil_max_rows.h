// Row kernels of the square maximum: the scalar rows, their vector forms,
// and the selector that picks them per call.
#ifndef LORVAN_IMAGING_DIL_MAX_ROWS_H
#define LORVAN_IMAGING_DIL_MAX_ROWS_H

#include <cstdint>

namespace lorvan {

// line[i] = max(line[i], row[i]) for i < n.
using ColumnMaxRowFn = void (*)(uint8_t* line, const uint8_t* row, int n);
// out[i] = max of base[i - r .. i + r] for i < n; the caller keeps the
// window inside the line (r >= 0).
using WindowMaxRowFn = void (*)(const uint8_t* base, uint8_t* out, int n, int r);

struct DilMaxRows {
    ColumnMaxRowFn accumulate;
    WindowMaxRowFn window;
};

void ColumnMaxRow_C(uint8_t* line, const uint8_t* row, int n);
void WindowMaxRow_C(const uint8_t* base, uint8_t* out, int n, int r);

DilMaxRows SelectDilMaxRows();

}  // namespace lorvan

#endif  // LORVAN_IMAGING_DIL_MAX_ROWS_H
