// Check of serialized ONNX model bytes before they reach OpenCV's importer,
// which trusts its input: the ONNX library's own checker and shape
// inference, then the few checks that importer needs beyond them.
#ifndef ZR_NN_ONNX_CHECK_H
#define ZR_NN_ONNX_CHECK_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace zrnn {

// Empty when the bytes form a valid model that the importer can take;
// otherwise why not.
std::string CheckOnnxModel(const uint8_t* data, size_t size);

}  // namespace zrnn

#endif  // ZR_NN_ONNX_CHECK_H
