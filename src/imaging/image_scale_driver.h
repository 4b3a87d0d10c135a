// The plane scaler's driver: the start of a scale and the loop over chunks
// and rows, apart from the rows it runs.
#ifndef LORVAN_IMAGING_IMAGE_SCALE_DRIVER_H
#define LORVAN_IMAGING_IMAGE_SCALE_DRIVER_H

#include <cstddef>
#include <cstdint>

#include "imaging/image_scale_rows.h"

namespace lorvan {

// The scaler's start on its own: the log line, the argument checks and the
// request of the padded copy, which is released again at once (the rows
// never need it). False when the scale must fail (logged). Lets a caller
// check every plane before it writes any.
bool ScaleAccepted(const uint8_t* src, int inputWidth, int inputHeight, const uint8_t* dst,
                   int dstWidth, int dstHeight, int dstStride);

// The scale itself, on arguments already accepted, with a given set of rows
// (the entry point passes the selected ones; tests pass each set). With
// planes = 2 the source holds two planes interleaved sample by sample (rows
// 2 * inputWidth bytes apart) and so does each destination row: both chroma
// planes of an NV12 image, scaled straight from and into their flat runs of
// pairs. Source rows start srcPitch bytes apart (at least planes * inputWidth),
// so a plane can be scaled where it lies inside a larger frame.
void ScalePlanes(const ImageScaleRows& rows, int planes, const uint8_t* src, ptrdiff_t srcPitch,
                 int inputWidth, int inputHeight, uint8_t* dst, int dstWidth, int dstHeight,
                 int dstStride);

}  // namespace lorvan

#endif  // LORVAN_IMAGING_IMAGE_SCALE_DRIVER_H
