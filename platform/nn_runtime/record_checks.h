// The fixed contents of the records the runtime is handed: what a model
// manager, a tensor and a model load must carry before anything is built
// from them.
#ifndef ZR_NN_RECORD_CHECKS_H
#define ZR_NN_RECORD_CHECKS_H

#include <cstddef>
#include <cstdint>

#include "model/model_contract.h"
#include "zr_nn_adapter.h"

namespace zrnn {

// The tensors' names are the model's (model/model_contract.h).
constexpr const char* kInputName = lorvan::contract::kInputName;
constexpr const char* kOutputName = lorvan::contract::kOutputName;

// Length of a NUL-terminated name of at most 255 characters, or -1 for null
// and overlong names.
long NameLength(const char* name);
bool NameIs(const char* name, const char* expected);

uint64_t Elements(const TensorBufferConfig& c);
bool SameShape(const TensorBufferConfig& a, const TensorBufferConfig& b);

// Each returns null when the record holds the fixed values and a usable
// shape, otherwise why not.
const char* CheckManagerConfig(const ModelManagerConfig* c);
const char* CheckTensorConfig(const TensorBufferConfig* c);
const char* CheckLoadInfo(const ModelLoadInfo* info);

}  // namespace zrnn

#endif  // ZR_NN_RECORD_CHECKS_H
