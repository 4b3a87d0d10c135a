// Row kernels of the plane scaler: the scalar rows, their vector forms, and
// the selector that picks them per call.
//
// Destination columns go in blocks of 8, one column per lane. For each block
// a source row is gathered once into "taps": the four samples of each
// column's window as 16-bit values, in two halves of the block (taps 0 and 1
// of the 8 columns, then taps 2 and 3), each column's pair adjacent. The
// weights of a row's vertical phase are laid out the same way, one pair per
// (window row, half), so a destination sample is 8 pairwise products of
// pairs summed lane by lane: the same 16 products as the 4 x 4 rule, summed
// in 32 bits, with no reduction across lanes.
#ifndef LORVAN_IMAGING_IMAGE_SCALE_ROWS_H
#define LORVAN_IMAGING_IMAGE_SCALE_ROWS_H

#include <cstdint>

#include "imaging/cpu_features.h"

namespace lorvan {

constexpr int kScaleBlock = 8;
// Destination columns whose tables are built together; a multiple of the
// block.
constexpr int kColumnChunk = 64;
constexpr int kChunkBlocks = kColumnChunk / kScaleBlock;
// int16 values per block: gathered taps (4 per column) and weights (16 per
// column).
constexpr int kBlockTaps = 4 * kScaleBlock;
constexpr int kBlockWeights = 16 * kScaleBlock;

// Index of tap c (0..3) of column k in a gathered row.
constexpr int TapIndex(int k, int c) {
    return (k / kScaleBlock) * kBlockTaps + (c / 2) * (2 * kScaleBlock) + 2 * (k % kScaleBlock) +
           (c & 1);
}
// Index of weight (r, c) of column k in a row's weights.
constexpr int WeightIndex(int k, int r, int c) {
    return (k / kScaleBlock) * kBlockWeights + (2 * r + c / 2) * (2 * kScaleBlock) +
           2 * (k % kScaleBlock) + (c & 1);
}

// What the gather of one chunk needs, built once per chunk. Offsets are in
// bytes from the start of a source row; the mirrored margin is in `col`.
struct GatherPlan {
    int32_t col[kColumnChunk][4];  // each column's four taps
    int32_t tap0[kColumnChunk];    // col[k][0], in a run for vector loads
    // Per block, pair of taps (0, 1 or 2, 3) and half of 4 columns: the
    // offset a 16-byte load starts at, and the byte shuffle that takes the
    // half's pairs from it as 16-bit values (index 0x80: a zero byte).
    int32_t base[kChunkBlocks][2][2];
    uint8_t shuffle[kChunkBlocks][2][2][16];
    uint8_t kind[kChunkBlocks];  // GatherKind of each whole block
    // When not 0, every whole block is kGatherShuffle with the shuffles of
    // block 0 and its loads this many bytes after those of the block before.
    int32_t advance;
    int step;  // bytes between a row's samples
};

// How the vector rows may gather a whole block; the scalar row takes any.
enum GatherKind : uint8_t {
    kGatherScalar = 0,
    kGatherShuffle = 1,  // the halves fit the 16-byte loads of the plan
    // Every column's taps are consecutive samples, and 4 * step bytes from
    // its first tap lie inside the row: one 32-bit load per column (per pair
    // of taps for two interleaved planes) takes them.
    kGatherRuns = 2,
};

// Columns [begin, count) of one source row into taps (layout above).
using GatherRowFn = void (*)(const uint8_t* row, const GatherPlan* plan, int begin, int count,
                             int16_t* taps);
// One destination row of a chunk: the weights of its vertical phase, each
// column's reciprocal of its divisor, and where its bytes go.
struct ScaleTarget {
    const int16_t* weights;
    const uint32_t* mul;
    uint8_t* out;
};
// Columns [begin, count) of n (1 or 2) destination rows whose windows cover
// the same source rows: rows[r] holds the gathered source row y0 - 1 + r,
// read once for both. begin is a multiple of the block.
using ScaleColumnsFn = void (*)(const int16_t* const* rows, const ScaleTarget* targets, int n,
                                int begin, int count);

// uv[2k] = u[k], uv[2k + 1] = v[k] for k < n: the two planes' bytes of one
// destination row, interleaved.
using ZipRowFn = void (*)(const uint8_t* u, const uint8_t* v, uint8_t* uv, int n);

struct ImageScaleRows {
    GatherRowFn gather;
    ScaleColumnsFn columns;
    ZipRowFn zip;
};

void GatherRow_C(const uint8_t* row, const GatherPlan* plan, int begin, int count, int16_t* taps);
void ScaleColumns_C(const int16_t* const* rows, const ScaleTarget* targets, int n, int begin,
                    int count);
void ZipRow_C(const uint8_t* u, const uint8_t* v, uint8_t* uv, int n);

// Each vector target's rows, in one table:
// lorvan::<target>::ImageScaleVectorRows(), from image_scale_simd.h.
LORVAN_DECLARE_VECTOR_ROWS(ImageScaleRows, ImageScaleVectorRows)

// The widest rows among `features` (CpuFeature bits) that the build carries
// and the CPU runs; the _C rows when none. The entry points pass
// CpuFeatures().
ImageScaleRows SelectImageScaleRows(unsigned features);

}  // namespace lorvan

#endif  // LORVAN_IMAGING_IMAGE_SCALE_ROWS_H
