#include "model/ai_lorvan.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "imaging/unit_scale.h"
#include "lorvan_config.h"
#include "model/model_contract.h"
#include "runtime/library_files.h"
#include "runtime/log.h"
#include "zr_nn_adapter.h"

namespace lorvan {
namespace {

constexpr const char* kRunnerName = "AiLorvanFloat";
constexpr const char* kModelName = "lorvan";
constexpr const char* kInputTensorName = contract::kInputName;
constexpr const char* kOutputTensorName = contract::kOutputName;
constexpr int kModelSide = contract::kSquareSide;
constexpr uint32_t kRunTimeoutMs = 1000;
constexpr float kInputScale = kInverse255;

// Unload, destroy, and report a failed unload; the result of the call stays
// what it was.
void deleterModelManager(NNModelManager* manager) {
    const int32_t ret = NNModelUnload(manager);
    NNModelManagerDestroy(manager);
    if (ret < 0) {
        LOGE(" KORA_ModelManager_unloadModel failed! ret=%d\n", ret);
    }
}

void DestroyTensor(NNTensorBuffer* tensor) { NNTensorBufferDestroy(tensor); }
void CloseFile(FILE* file) { std::fclose(file); }
void FreeModelBytes(uint8_t* bytes) { std::free(bytes); }

// Owners are declared in creation order, so scope exit tears down in the
// fixed reverse order: model bytes, file, output, input, manager.
using ManagerOwner = std::unique_ptr<NNModelManager, void (*)(NNModelManager*)>;
using TensorOwner = std::unique_ptr<NNTensorBuffer, void (*)(NNTensorBuffer*)>;
using FileOwner = std::unique_ptr<FILE, void (*)(FILE*)>;
using BytesOwner = std::unique_ptr<uint8_t, void (*)(uint8_t*)>;

void FillManagerConfig(ModelManagerConfig* config) {
    std::memset(config, 0, sizeof(*config));
    config->backend = NN_MANAGER_BACKEND_CPU;
    config->performance = NN_MANAGER_PERFORMANCE_HIGH;
    config->instanceCount = NN_MANAGER_INSTANCE_COUNT;
}

void FillTensorConfig(TensorBufferConfig* config, int channels, int width, int height,
                      const char* name) {
    std::memset(config, 0, sizeof(*config));
    config->batch = NN_TENSOR_BATCH;
    config->channels = static_cast<uint32_t>(channels);
    config->width = static_cast<uint32_t>(width);
    config->height = static_cast<uint32_t>(height);
    config->layout = NN_TENSOR_LAYOUT_NCHW;
    config->dataType = NN_TENSOR_TYPE_FLOAT32;
    config->bufferCount = NN_TENSOR_BUFFER_COUNT;
    config->name = name;
}

void FillLoadInfo(ModelLoadInfo* info, const uint8_t* bytes, uint32_t size,
                  const TensorBufferConfig* const* inputs,
                  const TensorBufferConfig* const* outputs) {
    std::memset(info, 0, sizeof(*info));
    info->modelName = kModelName;
    info->modelData = bytes;
    info->modelSize = size;
    info->tag = NN_MODEL_TAG;
    info->version = NN_MODEL_INFO_VERSION;
    info->format = NN_MODEL_FORMAT_ONNX;
    info->inputCount = 1;
    info->outputCount = 1;
    info->inputs = inputs;
    info->outputs = outputs;
}

// Reads the whole open file into a fresh heap buffer owned by `bytes`.
bool ReadModelFile(FILE* file, BytesOwner* bytes, uint32_t* size) {
    if (std::fseek(file, 0, SEEK_END) != 0) {
        LOGE_FN(kRunnerName, "model file seek failed");
        return false;
    }
    const long end = std::ftell(file);
    if (end < 0 || static_cast<unsigned long>(end) > UINT32_MAX ||
        std::fseek(file, 0, SEEK_SET) != 0) {
        LOGE_FN(kRunnerName, "model file size unknown or too large: %ld", end);
        return false;
    }
    const size_t fileSize = static_cast<size_t>(end);
    // One byte at least, so that an empty file still yields a buffer.
    bytes->reset(static_cast<uint8_t*>(std::malloc(fileSize > 0 ? fileSize : 1)));
    if (bytes->get() == nullptr) {
        LOGE_FN(kRunnerName, "model buffer malloc failed, size = %zu", fileSize);
        return false;
    }
    const size_t readSize = std::fread(bytes->get(), 1, fileSize, file);
    if (readSize != fileSize) {
        LOGE_FN(kRunnerName, "fread failed readSize = %zu, size = %zu", readSize, fileSize);
        return false;
    }
    *size = static_cast<uint32_t>(fileSize);
    return true;
}

// The square's rows of samples, rows `width` bytes apart, scaled to [0, 1].
void ConvertInput(const uint8_t* src, int width, float* input) {
    for (int y = 0; y < kModelSide; ++y) {
        const uint8_t* row = src + static_cast<size_t>(y) * static_cast<size_t>(width);
        float* out = input + static_cast<size_t>(y) * kModelSide;
        for (int x = 0; x < kModelSide; ++x) {
            out[x] = static_cast<float>(row[x]) * kInputScale;
        }
    }
}

// x 255 in single precision, clamped in double (a NaN becomes 255, as
// fmin(v, 255) then fmax(v, 0) make it), truncated. Written as comparisons
// so that the compiler keeps it in registers instead of calling fmin and
// fmax per sample.
void ConvertOutput(const float* output, size_t count, uint8_t* dst) {
    for (size_t i = 0; i < count; ++i) {
        double v = static_cast<double>(output[i] * 255.0f);
        v = v < 255.0 ? v : 255.0;  // a NaN compares false: 255
        v = v > 0.0 ? v : 0.0;
        dst[i] = static_cast<uint8_t>(v);
    }
}

}  // namespace

int AiLorvanFloat(const uint8_t* src, uint8_t* dst, int width, int height, int channels) {
    LOGA(kLogInfo, "Enter %s.", __func__);
    if (src == nullptr || dst == nullptr) {
        LOGA(kLogError, "null image: src[%p] dst[%p]", static_cast<const void*>(src),
             static_cast<void*>(dst));
        return -1;
    }
    // The input conversion reads a whole square whatever the shape says.
    if (width != kModelSide || height != kModelSide || channels < 1 || channels > 64) {
        LOGA(kLogError, "Unsupported size: width[%d] height[%d] channels[%d], need %d x %d", width,
             height, channels, kModelSide, kModelSide);
        return -1;
    }

    // The records stay alive and unchanged until the teardown below is done.
    ModelManagerConfig managerConfig;
    TensorBufferConfig inputConfig;
    TensorBufferConfig outputConfig;
    FillManagerConfig(&managerConfig);
    FillTensorConfig(&inputConfig, channels, width, height, kInputTensorName);
    FillTensorConfig(&outputConfig, channels, width, height, kOutputTensorName);
    const TensorBufferConfig* inputList[1] = {&inputConfig};
    const TensorBufferConfig* outputList[1] = {&outputConfig};
    ModelLoadInfo loadInfo;

    ManagerOwner manager(NNModelManagerCreateWithConfig(&managerConfig), deleterModelManager);
    if (manager.get() == nullptr) {
        LOGA(kLogError, "Lorvan_ModelManager create is failed!!");
        return -1;
    }
    TensorOwner input(NNTensorBufferCreateWithConfig(manager.get(), &inputConfig), DestroyTensor);
    if (input.get() == nullptr) {
        LOGA(kLogError, "Lorvan_TensorBuffer malloc is failed!!");
        return -1;
    }
    LOGA(kLogInfo, "srcTensorBuf info  channel:%d height:%d width:%d", channels, height, width);
    TensorOwner output(NNTensorBufferCreateWithConfig(manager.get(), &outputConfig), DestroyTensor);
    if (output.get() == nullptr) {
        LOGA(kLogError, "Lorvan_dstTensorBuffer malloc is failed!!");
        return -1;
    }
    LOGA(kLogInfo, "dstTensorBuf info  channel:%d height:%d width:%d", channels, height, width);

    char modelPathBuffer[kLibraryPathMax];
    const char* modelPath = ModelFilePath(modelPathBuffer);
    LOGA(kLogInfo, "LoadModelFromBuffer, the LORVAN modelPath %s", modelPath);
    FileOwner file(std::fopen(modelPath, "rb"), CloseFile);
    if (file.get() == nullptr) {
        LOGA(kLogError, "fopen failed");
        return -1;
    }
    BytesOwner modelBytes(nullptr, FreeModelBytes);
    uint32_t modelSize = 0;
    if (!ReadModelFile(file.get(), &modelBytes, &modelSize)) {
        return -1;
    }

    FillLoadInfo(&loadInfo, modelBytes.get(), modelSize, inputList, outputList);
    int32_t ret = NNModelLoadFromBuffer(manager.get(), &loadInfo, 1);
    if (ret != 0) {
        LOGE("%s LoadFromBuffer Fail! ret=%d, \n", __func__, ret);
        return -1;
    }

    float* inputData = static_cast<float*>(NNTensorBufferGetData(input.get()));
    const float* outputData = static_cast<const float*>(NNTensorBufferGetData(output.get()));
    if (inputData == nullptr || outputData == nullptr) {
        LOGE("Lorvan_TensorBuffer_getRawBuffer Fail!");
        return -1;
    }
    ConvertInput(src, width, inputData);

    // One run per call: a failed run fails the frame, and the caller does
    // not expect the runner to try again.
    NNTensorBuffer* inputs[1] = {input.get()};
    NNTensorBuffer* outputs[1] = {output.get()};
    ret = NNModelRun(manager.get(), kModelName, inputs, 1, outputs, 1, kRunTimeoutMs);
    if (ret != 0) {
        LOGE(" runModel Fail! ret=%d, restart model try once \n", ret);
        return -1;
    }
    LOGI(" runModel Success! ret=%d \n", ret);

    const size_t count =
        static_cast<size_t>(channels) * static_cast<size_t>(height) * static_cast<size_t>(width);
    ConvertOutput(outputData, count, dst);
    LOGA(kLogInfo, "Exit %s.", __func__);
    return 0;
}

}  // namespace lorvan
