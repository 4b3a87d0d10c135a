// The runtime's glue to OpenCV's DNN module: a network built from ONNX
// bytes, one forward pass between tensor storages, and the process's thread
// count. Nothing of OpenCV shows outside dnn_net.cpp; nothing it throws
// leaves these functions.
#ifndef ZR_NN_DNN_NET_H
#define ZR_NN_DNN_NET_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "zr_nn_adapter.h"

namespace zrnn {

class DnnNet;
struct DnnNetDeleter {
    void operator()(DnnNet* net) const;
};
using DnnNetPtr = std::unique_ptr<DnnNet, DnnNetDeleter>;

// A network of the model bytes, not yet run; null with `why` when the
// importer refuses them. The bytes must have passed CheckOnnxModel.
DnnNetPtr BuildNet(const uint8_t* data, size_t size, std::string* why);

// One forward pass: `input` holds `in`'s elements, `output` receives exactly
// `out`'s. False with `why` when the network fails or gives another shape.
// One net must not run on two threads at once.
bool RunNet(DnnNet& net, const TensorBufferConfig& in, float* input, const TensorBufferConfig& out,
            float* output, std::string* why);

// Once per process, before the first network: OpenCV's own log silenced
// and the thread count of ZR_NN_THREADS applied, unless SetThreads came
// first.
void PrepareOpenCv();

// The threads OpenCV's forward passes use from now on, for the whole
// process; 0 is OpenCV's default.
void SetThreads(int32_t count);
int32_t Threads();

}  // namespace zrnn

#endif  // ZR_NN_DNN_NET_H
