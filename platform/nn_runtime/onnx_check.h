// Check of serialized ONNX model bytes before they reach OpenCV's importer,
// which trusts its input: the few checks that importer needs beyond the ONNX
// library's own checker, the checker, the declared input and output against
// the tensors they are to fill, and shape inference with the input's sides
// bound to the tensor's, so that the output's shape is known without
// running the network.
#ifndef ZR_NN_ONNX_CHECK_H
#define ZR_NN_ONNX_CHECK_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace zrnn {

// A float NCHW tensor as the runtime's records describe it.
struct ExpectedTensor {
    const char* name;
    int64_t dims[4];
};

enum class Verdict {
    kAccepted,
    kBroken,         // not a model the importer can take
    kTensorsDiffer,  // a valid model whose input or output is not the tensors described
};

struct CheckResult {
    Verdict verdict;
    std::string why;  // empty when accepted
};

// The model's one graph input must be a float tensor named `input.name`
// whose declared sides agree with `input.dims` (a symbolic or missing side
// agrees with any), and its one output likewise with `output`, both as
// declared and as inferred.
CheckResult CheckOnnxModel(const uint8_t* data, size_t size, const ExpectedTensor& input,
                           const ExpectedTensor& output);

}  // namespace zrnn

#endif  // ZR_NN_ONNX_CHECK_H
