// Row kernels of the 11-tap Gaussian: the scalar rows, their vector forms,
// and the selector that picks them per call.
#ifndef LORVAN_IMAGING_GAUSSIAN_BLUR_ROWS_H
#define LORVAN_IMAGING_GAUSSIAN_BLUR_ROWS_H

#include <cstdint>

#include "imaging/cpu_features.h"

namespace lorvan {

// out[x] for x in [begin, end) from s[x - 5 .. x + 5]: the inner columns of
// the horizontal pass, where no index is mirrored. t: the six distinct taps
// (t[5] the centre).
using GaussHorizontalRowFn = void (*)(const uint8_t* s, uint8_t* out, int begin, int end,
                                      const uint16_t* t, uint16_t addend);
// One output row of the vertical pass from eleven work rows (rows[5] the
// centre, mirrored rows already chosen by the caller).
using GaussVerticalRowFn = void (*)(const uint8_t* const* rows, uint8_t* out, int width,
                                    const uint16_t* t, uint16_t addend);

struct GaussianBlurRows {
    GaussHorizontalRowFn horizontal;
    GaussVerticalRowFn vertical;
};

void GaussHorizontalRow_C(const uint8_t* s, uint8_t* out, int begin, int end, const uint16_t* t,
                          uint16_t addend);
void GaussVerticalRow_C(const uint8_t* const* rows, uint8_t* out, int width, const uint16_t* t,
                        uint16_t addend);
// Each vector target's rows, in one table:
// lorvan::<target>::GaussianBlurVectorRows(), from gaussian_blur_simd.h.
LORVAN_DECLARE_VECTOR_ROWS(GaussianBlurRows, GaussianBlurVectorRows)

// The rows for the CpuFeature bits in `features` (the entry points pass
// CpuFeatures(); tests pass each set on its own).
GaussianBlurRows SelectGaussianBlurRows(unsigned features);

}  // namespace lorvan

#endif  // LORVAN_IMAGING_GAUSSIAN_BLUR_ROWS_H
