// The runtime stand-in's model loader on mutated ONNX bytes.
//
// Input: a byte choosing the tensors' side (16, 64 or the working square's), then the
// model bytes. The harness sets the runtime up as the model runner does, loads
// the bytes, runs a model that loaded and tears everything down; the
// stand-in must answer with a result code, hold no handle afterwards and see
// no misuse.
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_support.h"
#include "model/model_contract.h"
#include "zr_nn_adapter.h"
#include "zr_nn_records.h"
#include "zr_nn_stand_in_controls.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1)
        return 0;
    static const uint32_t kSides[] = {16, 64, lorvan::contract::kSquareSide};
    const uint32_t side = kSides[data[0] % 3];
    // A copy of exactly the model's size, so reads past it are caught.
    const std::vector<uint8_t> model(data + 1, data + size);

    const ModelManagerConfig managerConfig = ZrNNManagerConfig();
    const TensorBufferConfig inputConfig =
        ZrNNTensorConfig(1, side, side, lorvan::contract::kInputName);
    const TensorBufferConfig outputConfig =
        ZrNNTensorConfig(1, side, side, lorvan::contract::kOutputName);
    const TensorBufferConfig* inputs[1] = {&inputConfig};
    const TensorBufferConfig* outputs[1] = {&outputConfig};
    const ModelLoadInfo info = ZrNNLoadInfo("lorvan", model.empty() ? nullptr : model.data(),
                                            static_cast<uint32_t>(model.size()), inputs, outputs);

    ZrNNStandInResetLog();
    NNModelManager* manager = NNModelManagerCreateWithConfig(&managerConfig);
    NNTensorBuffer* input = NNTensorBufferCreateWithConfig(manager, &inputConfig);
    NNTensorBuffer* output = NNTensorBufferCreateWithConfig(manager, &outputConfig);
    if (manager == nullptr || input == nullptr || output == nullptr)
        fuzz::Fail("setup", 0);
    const int32_t loaded = NNModelLoadFromBuffer(manager, &info, 1);
    if (loaded > 0 || loaded < NN_ERR_TENSORS_DIFFER)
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
    // Each input on its own: nothing compiled stays for the next.
    ZrNNStandInEmptyCache();
    if (ZrNNStandInLiveHandles() != 0)
        fuzz::Fail("handles held", ZrNNStandInLiveHandles());
    if (ZrNNStandInViolations() != 0)
        fuzz::Fail("misuse seen", ZrNNStandInViolations());
    return 0;
}
