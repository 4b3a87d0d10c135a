// Runs the super-resolution network once on the luma working square
// (model/model_contract.h).
#ifndef LORVAN_MODEL_AI_LORVAN_H
#define LORVAN_MODEL_AI_LORVAN_H

#include <cstdint>

namespace lorvan {

// 0 when dst holds the model's output (channels planes of height x width
// bytes), -1 on any failure; dst is untouched then.
int AiLorvanFloat(const uint8_t* src, uint8_t* dst, int width, int height, int channels);

}  // namespace lorvan

#endif  // LORVAN_MODEL_AI_LORVAN_H
