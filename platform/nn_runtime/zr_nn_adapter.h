// Neural-network runtime: model manager, tensor buffers, model loading and
// running. Plain C interface; every handle is opaque and null means failure.
//
// This build executes the model bytes as an ONNX network on the CPU.
#ifndef ZR_NN_ADAPTER_H
#define ZR_NN_ADAPTER_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define ZR_NN_API __attribute__((visibility("default")))

typedef struct NNModelManager NNModelManager;
typedef struct NNTensorBuffer NNTensorBuffer;

// Result codes of the int32 calls.
enum {
    NN_OK = 0,
    NN_ERR_INVALID_ARGUMENT = -1,
    NN_ERR_BAD_MODEL = -2,
    NN_ERR_NOT_LOADED = -3,
    NN_ERR_RUN_FAILED = -4,
    NN_ERR_INTERNAL = -5,
    // The model's declared input or output is not the tensors described.
    NN_ERR_TENSORS_DIFFER = -6,
};

// Values the records carry.
enum {
    NN_MANAGER_BACKEND_CPU = 2,
    NN_MANAGER_PERFORMANCE_HIGH = 3,
    NN_MANAGER_INSTANCE_COUNT = 1,
    NN_TENSOR_BATCH = 1,
    NN_TENSOR_LAYOUT_NCHW = 0,
    NN_TENSOR_TYPE_FLOAT32 = 1,
    NN_TENSOR_BUFFER_COUNT = 1,
    NN_MODEL_TAG = 0x43414645,  // bytes 45 46 41 43 in memory
    NN_MODEL_INFO_VERSION = 1,
    NN_MODEL_FORMAT_ONNX = 4,
};

// 64 bytes.
typedef struct ModelManagerConfig {
    uint8_t reserved0[32];   // zero
    uint32_t backend;        // NN_MANAGER_BACKEND_CPU
    uint32_t performance;    // NN_MANAGER_PERFORMANCE_HIGH
    uint32_t instanceCount;  // NN_MANAGER_INSTANCE_COUNT
    uint8_t reserved1[20];   // zero
} ModelManagerConfig;

// 64 bytes. Shape is NCHW: batch x channels x height x width.
typedef struct TensorBufferConfig {
    uint32_t batch;  // NN_TENSOR_BATCH
    uint32_t channels;
    uint32_t width;
    uint32_t height;
    uint32_t layout;       // NN_TENSOR_LAYOUT_NCHW
    uint32_t dataType;     // NN_TENSOR_TYPE_FLOAT32
    uint32_t bufferCount;  // NN_TENSOR_BUFFER_COUNT
    uint32_t padding0;
    const char* name;      // "Placeholder" (input) or "output"
    uint64_t reserved[3];  // zero
} TensorBufferConfig;

// 128 bytes.
typedef struct ModelLoadInfo {
    const char* modelName;
    const void* modelData;
    uint32_t modelSize;
    uint32_t padding0;
    uint32_t tag;      // NN_MODEL_TAG
    uint32_t version;  // NN_MODEL_INFO_VERSION
    uint32_t format;   // NN_MODEL_FORMAT_ONNX
    uint16_t flags;    // zero
    uint16_t padding1;
    uint64_t reserved0[2];  // zero
    uint32_t inputCount;    // 1
    uint32_t outputCount;   // 1
    const TensorBufferConfig* const* inputs;
    const TensorBufferConfig* const* outputs;
    uint8_t reserved1[48];  // zero
} ModelLoadInfo;

// Null on failure.
ZR_NN_API NNModelManager* NNModelManagerCreateWithConfig(const ModelManagerConfig* config);
// Null on failure. The tensor owns float storage for its whole shape.
ZR_NN_API NNTensorBuffer* NNTensorBufferCreateWithConfig(NNModelManager* manager,
                                                         const TensorBufferConfig* config);
// Loads `count` models (only 1 is supported); 0 on success. The records and
// the model bytes must stay alive and unchanged until the model is unloaded.
// The model's one input and one output must be float tensors of the names
// and shapes of the tensor records (a symbolic side agrees with any). A
// model seen before with the same tensors is not compiled again.
ZR_NN_API int32_t NNModelLoadFromBuffer(NNModelManager* manager, const ModelLoadInfo* infos,
                                        uint32_t count);
// The tensor's float storage, null on failure.
ZR_NN_API void* NNTensorBufferGetData(NNTensorBuffer* tensor);
// Runs the loaded model named `modelName`; 0 on success, the outputs then
// hold the result.
ZR_NN_API int32_t NNModelRun(NNModelManager* manager, const char* modelName,
                             NNTensorBuffer* const* inputs, uint32_t inputCount,
                             NNTensorBuffer* const* outputs, uint32_t outputCount,
                             uint32_t timeoutMs);
ZR_NN_API void NNTensorBufferDestroy(NNTensorBuffer* tensor);
// Negative on failure; 0 also when no model was loaded.
ZR_NN_API int32_t NNModelUnload(NNModelManager* manager);
ZR_NN_API void NNModelManagerDestroy(NNModelManager* manager);

#ifdef __cplusplus
}  // extern "C"

static_assert(sizeof(ModelManagerConfig) == 64, "ModelManagerConfig size");
static_assert(offsetof(ModelManagerConfig, reserved0) == 0, "ModelManagerConfig layout");
static_assert(offsetof(ModelManagerConfig, backend) == 32, "ModelManagerConfig layout");
static_assert(offsetof(ModelManagerConfig, performance) == 36, "ModelManagerConfig layout");
static_assert(offsetof(ModelManagerConfig, instanceCount) == 40, "ModelManagerConfig layout");
static_assert(offsetof(ModelManagerConfig, reserved1) == 44, "ModelManagerConfig layout");

static_assert(sizeof(TensorBufferConfig) == 64, "TensorBufferConfig size");
static_assert(offsetof(TensorBufferConfig, batch) == 0, "TensorBufferConfig layout");
static_assert(offsetof(TensorBufferConfig, channels) == 4, "TensorBufferConfig layout");
static_assert(offsetof(TensorBufferConfig, width) == 8, "TensorBufferConfig layout");
static_assert(offsetof(TensorBufferConfig, height) == 12, "TensorBufferConfig layout");
static_assert(offsetof(TensorBufferConfig, layout) == 16, "TensorBufferConfig layout");
static_assert(offsetof(TensorBufferConfig, dataType) == 20, "TensorBufferConfig layout");
static_assert(offsetof(TensorBufferConfig, bufferCount) == 24, "TensorBufferConfig layout");
static_assert(offsetof(TensorBufferConfig, padding0) == 28, "TensorBufferConfig layout");
static_assert(offsetof(TensorBufferConfig, name) == 32, "TensorBufferConfig layout");
static_assert(offsetof(TensorBufferConfig, reserved) == 40, "TensorBufferConfig layout");

static_assert(sizeof(ModelLoadInfo) == 128, "ModelLoadInfo size");
static_assert(offsetof(ModelLoadInfo, modelName) == 0, "ModelLoadInfo layout");
static_assert(offsetof(ModelLoadInfo, modelData) == 8, "ModelLoadInfo layout");
static_assert(offsetof(ModelLoadInfo, modelSize) == 16, "ModelLoadInfo layout");
static_assert(offsetof(ModelLoadInfo, padding0) == 20, "ModelLoadInfo layout");
static_assert(offsetof(ModelLoadInfo, tag) == 24, "ModelLoadInfo layout");
static_assert(offsetof(ModelLoadInfo, version) == 28, "ModelLoadInfo layout");
static_assert(offsetof(ModelLoadInfo, format) == 32, "ModelLoadInfo layout");
static_assert(offsetof(ModelLoadInfo, flags) == 36, "ModelLoadInfo layout");
static_assert(offsetof(ModelLoadInfo, padding1) == 38, "ModelLoadInfo layout");
static_assert(offsetof(ModelLoadInfo, reserved0) == 40, "ModelLoadInfo layout");
static_assert(offsetof(ModelLoadInfo, inputCount) == 56, "ModelLoadInfo layout");
static_assert(offsetof(ModelLoadInfo, outputCount) == 60, "ModelLoadInfo layout");
static_assert(offsetof(ModelLoadInfo, inputs) == 64, "ModelLoadInfo layout");
static_assert(offsetof(ModelLoadInfo, outputs) == 72, "ModelLoadInfo layout");
static_assert(offsetof(ModelLoadInfo, reserved1) == 80, "ModelLoadInfo layout");
#endif

#endif  // ZR_NN_ADAPTER_H
