// The factor between 8-bit samples and the unit range, shared by the model's
// input conversion and the merge.
#ifndef LORVAN_IMAGING_UNIT_SCALE_H
#define LORVAN_IMAGING_UNIT_SCALE_H

namespace lorvan {

// The single-precision value nearest to 1/255 (bit pattern 0x3B808081).
constexpr float kInverse255 = 0x1.010102p-8f;

}  // namespace lorvan

#endif  // LORVAN_IMAGING_UNIT_SCALE_H
