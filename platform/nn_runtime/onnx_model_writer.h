// Minimal ONNX model encoder: builds the serialized ModelProto of two tiny
// float networks, input "Placeholder" [1,1,H,W] -> output "output"
// [1,1,H,W], without any protobuf library.
#ifndef ONNX_MODEL_WRITER_H
#define ONNX_MODEL_WRITER_H

#include <cstdint>
#include <string>
#include <vector>

namespace onnxw {

// Output equals input.
std::vector<uint8_t> IdentityModel(int height = 512, int width = 512);

// One 3x3 cross-correlation with zero padding 1 and no bias:
// out(y, x) = sum over dy, dx in -1..1 of weights[(dy+1)*3 + dx+1] * in(y+dy, x+dx).
std::vector<uint8_t> Conv3x3Model(int height, int width, const float weights[9]);

// Writes bytes to a file; false on any I/O error.
bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes);

}  // namespace onnxw

#endif  // ONNX_MODEL_WRITER_H
