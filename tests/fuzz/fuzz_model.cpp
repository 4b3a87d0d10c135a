// The runtime stand-in's model loader on mutated ONNX bytes.
//
// Input: a byte choosing the tensors' side (16, 64 or 512 samples), then the
// model bytes. The harness sets the runtime up as the model runner does, loads
// the bytes, runs a model that loaded and tears everything down; the
// stand-in must answer with a result code, hold no handle afterwards and see
// no misuse.
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_support.h"
#include "zr_nn_adapter.h"
#include "zr_nn_adapter_test.h"

namespace {

TensorBufferConfig Tensor(const char* name, uint32_t side) {
    TensorBufferConfig c;
    std::memset(&c, 0, sizeof(c));
    c.batch = NN_TENSOR_BATCH;
    c.channels = 1;
    c.width = side;
    c.height = side;
    c.layout = NN_TENSOR_LAYOUT_NCHW;
    c.dataType = NN_TENSOR_TYPE_FLOAT32;
    c.bufferCount = NN_TENSOR_BUFFER_COUNT;
    c.name = name;
    return c;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1)
        return 0;
    static const uint32_t kSides[] = {16, 64, 512};
    const uint32_t side = kSides[data[0] % 3];
    // A copy of exactly the model's size, so reads past it are caught.
    const std::vector<uint8_t> model(data + 1, data + size);

    ModelManagerConfig managerConfig;
    std::memset(&managerConfig, 0, sizeof(managerConfig));
    managerConfig.backend = NN_MANAGER_BACKEND_CPU;
    managerConfig.performance = NN_MANAGER_PERFORMANCE_HIGH;
    managerConfig.instanceCount = NN_MANAGER_INSTANCE_COUNT;
    const TensorBufferConfig inputConfig = Tensor("Placeholder", side);
    const TensorBufferConfig outputConfig = Tensor("output", side);
    const TensorBufferConfig* inputs[1] = {&inputConfig};
    const TensorBufferConfig* outputs[1] = {&outputConfig};
    ModelLoadInfo info;
    std::memset(&info, 0, sizeof(info));
    info.modelName = "lorvan";
    info.modelData = model.empty() ? nullptr : model.data();
    info.modelSize = static_cast<uint32_t>(model.size());
    info.tag = NN_MODEL_TAG;
    info.version = NN_MODEL_INFO_VERSION;
    info.format = NN_MODEL_FORMAT_ONNX;
    info.inputCount = 1;
    info.outputCount = 1;
    info.inputs = inputs;
    info.outputs = outputs;

    ZrNNStandInResetLog();
    NNModelManager* manager = NNModelManagerCreateWithConfig(&managerConfig);
    NNTensorBuffer* input = NNTensorBufferCreateWithConfig(manager, &inputConfig);
    NNTensorBuffer* output = NNTensorBufferCreateWithConfig(manager, &outputConfig);
    if (manager == nullptr || input == nullptr || output == nullptr)
        fuzz::Fail("setup", 0);
    const int32_t loaded = NNModelLoadFromBuffer(manager, &info, 1);
    if (loaded > 0 || loaded < NN_ERR_INTERNAL)
        fuzz::Fail("load result", loaded);
    if (loaded == NN_OK) {
        float* in = static_cast<float*>(NNTensorBufferGetData(input));
        if (in == nullptr)
            fuzz::Fail("input data", 0);
        for (uint32_t i = 0; i < side * side; ++i)
            in[i] = static_cast<float>(i % 256) / 255.0f;
        NNTensorBuffer* ins[1] = {input};
        NNTensorBuffer* outs[1] = {output};
        const int32_t ran = NNModelRun(manager, "lorvan", ins, 1, outs, 1, 1000);
        if (ran > 0 || ran < NN_ERR_INTERNAL)
            fuzz::Fail("run result", ran);
        NNModelUnload(manager);
    }
    NNTensorBufferDestroy(output);
    NNTensorBufferDestroy(input);
    NNModelManagerDestroy(manager);
    if (ZrNNStandInLiveHandles() != 0)
        fuzz::Fail("handles held", ZrNNStandInLiveHandles());
    if (ZrNNStandInViolations() != 0)
        fuzz::Fail("misuse seen", ZrNNStandInViolations());
    return 0;
}
