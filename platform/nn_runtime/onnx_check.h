// Structural check of serialized ONNX model bytes before they reach the ONNX
// importer, which trusts its input: dangling tensor names, zero or negative
// dimensions and tensor data that disagrees with its dimensions crash it
// instead of raising an error.
#ifndef ZR_NN_ONNX_CHECK_H
#define ZR_NN_ONNX_CHECK_H

#include <cstddef>
#include <cstdint>

namespace zrnn {

// Null when the bytes form a well-formed, self-consistent model graph;
// otherwise why not.
const char* CheckOnnxModel(const uint8_t* data, size_t size);

}  // namespace zrnn

#endif  // ZR_NN_ONNX_CHECK_H
