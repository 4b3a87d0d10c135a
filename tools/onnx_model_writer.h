// Small float networks for tools and tests, built with the ONNX library's
// protobuf classes: the model's input [1,1,H,W] -> its output [1,1,H,W],
// named and, by default, sized as model/model_contract.h says.
#ifndef ONNX_MODEL_WRITER_H
#define ONNX_MODEL_WRITER_H

#include <onnx/onnx_pb.h>

#include <cstdint>
#include <string>
#include <vector>

#include "model/model_contract.h"

namespace onnxw {

// Output equals input.
onnx::ModelProto IdentityModelProto(int height = lorvan::contract::kSquareSide,
                                    int width = lorvan::contract::kSquareSide);

// One 3x3 cross-correlation with zero padding 1 and no bias:
// out(y, x) = sum over dy, dx in -1..1 of weights[(dy+1)*3 + dx+1] * in(y+dy, x+dx).
onnx::ModelProto Conv3x3ModelProto(int height, int width, const float weights[9]);

// A bilinear upscale by 2 as one Resize (half-pixel centres, edges
// repeated) to the output [1,1,2H,2W]. Its region of interest is the empty
// tensor that ONNX allows, as an initializer or, with roiAsConstant, as a
// Constant node's output.
onnx::ModelProto Upscale2xModelProto(int height, int width, bool roiAsConstant);

// `model` with every bilinear 2x Resize that follows a Conv written in the
// earlier form of the same upsampling: edges repeated by slices and
// concatenation, a fixed depthwise transposed convolution (taps 1/4, 3/4),
// the border sliced off. Same output; for speed comparisons. Empty `why`
// on success, else what could not be rewritten.
onnx::ModelProto WithTransposedUpsampling(const onnx::ModelProto& model, std::string* why);

// The serialized bytes of a model.
std::vector<uint8_t> Serialize(const onnx::ModelProto& model);

std::vector<uint8_t> IdentityModel(int height = lorvan::contract::kSquareSide,
                                   int width = lorvan::contract::kSquareSide);
std::vector<uint8_t> Conv3x3Model(int height, int width, const float weights[9]);

// Writes bytes to a file; false on any I/O error.
bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes);

}  // namespace onnxw

#endif  // ONNX_MODEL_WRITER_H
