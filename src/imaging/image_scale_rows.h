// Row kernels of the plane scaler: the scalar rows, their vector forms, and
// the selector that picks them per call.
#ifndef LORVAN_IMAGING_IMAGE_SCALE_ROWS_H
#define LORVAN_IMAGING_IMAGE_SCALE_ROWS_H

#include <cstddef>
#include <cstdint>

namespace lorvan {

// Destination columns are handled in chunks of at most this many, whose
// first taps and phases are computed once per call.
constexpr int kColumnChunk = 256;
// Source columns one chunk may reach: the four source rows of a destination
// row are interleaved over this span, so that each column's 4 x 4 window is
// 16 consecutive bytes (column by column, rows within a column).
constexpr int kSpanColumns = 1024;

// Everything the inner loops touch besides the padded copy, on the stack
// (under 15 KiB).
// The destination row is written from `out` in one copy: single-byte stores
// into it between the loads would stall some cores whenever they fall a
// multiple of 4 KiB from a load.
struct ScaleScratch {
    uint8_t rows[4 * kSpanColumns];  // source column x of the span at 4 * (x - first)
    uint32_t mul[8][kColumnChunk];   // reciprocal of each column's divisor, per vphase
    int32_t window[kColumnChunk];    // each column's window in `rows`
    int32_t sum[kColumnChunk];
    uint8_t phase[kColumnChunk];  // horizontal phase
    uint8_t out[kColumnChunk];
    int first;  // first source column of the span (tap 0)
    int span;
    unsigned loadedPhases;  // bit v: mul[v] holds this chunk's reciprocals
};

// Interleaves four padded rows (r0 and the three below it, `pitch` apart)
// over n columns: t[4 * x + r] = row r, column x.
using InterleaveRowsFn = void (*)(const uint8_t* r0, ptrdiff_t pitch, int n, uint8_t* t);
// Columns [begin, count) of one destination row into s->out. weights: the
// row's eight window-order entries, one per horizontal phase; mul: the
// row's per-column reciprocals.
using ScaleColumnsFn = void (*)(const int16_t (*weights)[16], const uint32_t* mul, ScaleScratch* s,
                                int begin, int count);

struct ScaleRows {
    InterleaveRowsFn interleave;
    ScaleColumnsFn columns;
};

void InterleaveRows_C(const uint8_t* r0, ptrdiff_t pitch, int n, uint8_t* t);
void ScaleColumns_C(const int16_t (*weights)[16], const uint32_t* mul, ScaleScratch* s, int begin,
                    int count);
void ScaleColumns_NEON(const int16_t (*weights)[16], const uint32_t* mul, ScaleScratch* s,
                       int begin, int count);

ScaleRows SelectScaleRows();

}  // namespace lorvan

#endif  // LORVAN_IMAGING_IMAGE_SCALE_ROWS_H
