// The runtime's records filled as the model runner fills them, for the
// tools, tests and benchmarks that call the runtime directly.
#ifndef ZR_NN_RECORDS_H
#define ZR_NN_RECORDS_H

#include <cstring>

#include "zr_nn_adapter.h"

inline ModelManagerConfig ZrNNManagerConfig() {
    ModelManagerConfig c;
    std::memset(&c, 0, sizeof(c));
    c.backend = NN_MANAGER_BACKEND_CPU;
    c.performance = NN_MANAGER_PERFORMANCE_HIGH;
    c.instanceCount = NN_MANAGER_INSTANCE_COUNT;
    return c;
}

// A float NCHW tensor of batch 1.
inline TensorBufferConfig ZrNNTensorConfig(uint32_t channels, uint32_t height, uint32_t width,
                                           const char* name) {
    TensorBufferConfig c;
    std::memset(&c, 0, sizeof(c));
    c.batch = NN_TENSOR_BATCH;
    c.channels = channels;
    c.width = width;
    c.height = height;
    c.layout = NN_TENSOR_LAYOUT_NCHW;
    c.dataType = NN_TENSOR_TYPE_FLOAT32;
    c.bufferCount = NN_TENSOR_BUFFER_COUNT;
    c.name = name;
    return c;
}

// One ONNX model with one input and one output tensor; the lists and the
// bytes must outlive the load.
inline ModelLoadInfo ZrNNLoadInfo(const char* modelName, const void* data, uint32_t size,
                                  const TensorBufferConfig* const* inputs,
                                  const TensorBufferConfig* const* outputs) {
    ModelLoadInfo info;
    std::memset(&info, 0, sizeof(info));
    info.modelName = modelName;
    info.modelData = data;
    info.modelSize = size;
    info.tag = NN_MODEL_TAG;
    info.version = NN_MODEL_INFO_VERSION;
    info.format = NN_MODEL_FORMAT_ONNX;
    info.inputCount = 1;
    info.outputCount = 1;
    info.inputs = inputs;
    info.outputs = outputs;
    return info;
}

#endif  // ZR_NN_RECORDS_H
