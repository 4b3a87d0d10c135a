// Row kernels of the mask pyramid filters: the scalar rows, their vector
// forms, and the selector that picks them per call.
#ifndef LORVAN_IMAGING_RESIZEACC_ROWS_H
#define LORVAN_IMAGING_RESIZEACC_ROWS_H

#include <cstdint>

#include "imaging/cpu_features.h"

namespace lorvan {

struct ResizeACCRows {
    // t[x] = median of s[x - 1 .. x + 1]; the two outer samples copied.
    void (*medianRow)(const uint8_t* s, uint8_t* t, int width);
    // d[x] = median of up[x], mid[x], down[x]; the outer samples from s.
    void (*medianColumn)(const uint8_t* up, const uint8_t* mid, const uint8_t* down,
                         const uint8_t* s, uint8_t* d, int width);
    // d[i] = rounded average of the rounded averages of the pairs at 2i of
    // rows r0 and r1.
    void (*averageRowPair)(const uint8_t* r0, const uint8_t* r1, uint8_t* d, int outWidth);
    // t[x] = (up[x] + 2 mid[x] + down[x]) >> 2.
    void (*binomialColumn)(const uint8_t* up, const uint8_t* mid, const uint8_t* down, uint8_t* t,
                           int width);
    // d[x] = (t[x - 1] + 2 t[x] + t[x + 1]) >> 2, edges replicated (width >= 2).
    void (*binomialRow)(const uint8_t* t, uint8_t* d, int width);
    // One doubled row of 2 * width samples from its nearer source row a and
    // its farther row b.
    void (*upscaleRow)(const uint8_t* a, const uint8_t* b, uint8_t* d, int width);
};

void MedianRow_C(const uint8_t* s, uint8_t* t, int width);
void MedianColumn_C(const uint8_t* up, const uint8_t* mid, const uint8_t* down, const uint8_t* s,
                    uint8_t* d, int width);
void AverageRowPair_C(const uint8_t* r0, const uint8_t* r1, uint8_t* d, int outWidth);
void BinomialColumn_C(const uint8_t* up, const uint8_t* mid, const uint8_t* down, uint8_t* t,
                      int width);
void BinomialRow_C(const uint8_t* t, uint8_t* d, int width);
void UpscaleRow_C(const uint8_t* a, const uint8_t* b, uint8_t* d, int width);

// The outer pairs of a vector upscale row of `lanes` pairs per step, from the
// scalar row, run before the vectors (the inner pair next to each is the
// vectors' to overwrite); the whole row when fewer than `lanes` inner pairs
// leave nothing for the vectors, and then false. Compiled for the baseline
// instruction set, so the rows of every vector target can share it.
bool UpscaleRowEdges(const uint8_t* a, const uint8_t* b, uint8_t* d, int width, int lanes);

// Each vector target's rows, in one table:
// lorvan::<target>::ResizeACCVectorRows(), from resizeACC_simd.h.
LORVAN_DECLARE_VECTOR_ROWS(ResizeACCRows, ResizeACCVectorRows)

// The rows for the CpuFeature bits in `features` (the entry points pass
// CpuFeatures(); tests pass each set on its own). The binomial row stays
// scalar: it runs on the smallest level only.
ResizeACCRows SelectResizeACCRows(unsigned features);

}  // namespace lorvan

#endif  // LORVAN_IMAGING_RESIZEACC_ROWS_H
