// Row kernels of the NV12 resize: the scalar rows, their vector forms, and
// the selector that picks them per call.
#ifndef LORVAN_IMAGING_CROP_RESIZE_ROWS_H
#define LORVAN_IMAGING_CROP_RESIZE_ROWS_H

#include <cstdint>

namespace lorvan {

struct CropResizeRows {
    // u[k] = uv[2k], v[k] = uv[2k + 1] for k < n.
    void (*splitUV)(const uint8_t* uv, uint8_t* u, uint8_t* v, int n);
    // uv[2k] = u[k], uv[2k + 1] = v[k] for k < n.
    void (*mergeUV)(const uint8_t* u, const uint8_t* v, uint8_t* uv, int n);
};

void SplitUVRow_C(const uint8_t* uv, uint8_t* u, uint8_t* v, int n);
void MergeUVRow_C(const uint8_t* u, const uint8_t* v, uint8_t* uv, int n);

CropResizeRows SelectCropResizeRows();

}  // namespace lorvan

#endif  // LORVAN_IMAGING_CROP_RESIZE_ROWS_H
