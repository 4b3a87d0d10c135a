/*
 * Compares the records a caller hands over with the fixed values the runtime accepts, and answers
 * with a string literal for the first mismatch or null when there is none. CheckLoadInfo goes
 * through the load record's own fields and then passes its two tensor records to
 * CheckTensorConfig; the manager record has a separate check. Nothing is stored or allocated, so
 * the checks may run in any order and their messages are not to be freed.
 */
#include "record_checks.h"

#include <cstring>

namespace zrnn {
namespace {

constexpr uint64_t kMaxTensorElements = uint64_t{1} << 26;  // 256 MiB of floats
constexpr size_t kMaxNameLength = 255;

// Goes byte by byte, so it serves the uint8_t and the uint64_t reserved arrays alike.
bool IsZero(const void* p, size_t n) {
    const uint8_t* b = static_cast<const uint8_t*>(p);
    for (size_t i = 0; i < n; ++i) {
        if (b[i] != 0) {
            return false;
        }
    }
    return true;
}

}  // namespace

// Reads at most 256 bytes: a 255-character name has its terminator at index 255 and passes, while
// any other byte there ends the loop with -1.
long NameLength(const char* name) {
    if (name == nullptr) {
        return -1;
    }
    for (size_t i = 0; i <= kMaxNameLength; ++i) {
        if (name[i] == '\0') {
            return static_cast<long>(i);
        }
    }
    return -1;
}

// The length test comes first because strcmp needs a non-null, terminated string.
bool NameIs(const char* name, const char* expected) {
    return NameLength(name) >= 0 && std::strcmp(name, expected) == 0;
}

uint64_t Elements(const TensorBufferConfig& c) {
    return uint64_t{c.batch} * c.channels * c.height * c.width;
}

// Compares side by side, since 4 x 8 and 8 x 4 have the same number of elements.
bool SameShape(const TensorBufferConfig& a, const TensorBufferConfig& b) {
    return a.batch == b.batch && a.channels == b.channels && a.height == b.height &&
           a.width == b.width;
}

const char* CheckTensorConfig(const TensorBufferConfig* c) {
    if (c == nullptr)
        return "tensor config is null";
    if (c->batch != NN_TENSOR_BATCH)
        return "tensor batch must be 1";
    if (c->channels == 0 || c->width == 0 || c->height == 0)
        return "tensor shape has a zero";
    if (Elements(*c) > kMaxTensorElements)
        return "tensor shape too large";
    if (c->layout != NN_TENSOR_LAYOUT_NCHW)
        return "tensor layout must be 0";
    if (c->dataType != NN_TENSOR_TYPE_FLOAT32)
        return "tensor element type must be 1";
    if (c->bufferCount != NN_TENSOR_BUFFER_COUNT)
        return "tensor buffer count must be 1";
    if (!IsZero(c->reserved, sizeof(c->reserved)))
        return "tensor reserved fields not zero";
    // Either name passes here; CheckLoadInfo tests which of the two belongs in which list.
    if (!NameIs(c->name, kInputName) && !NameIs(c->name, kOutputName)) {
        return "tensor name must be Placeholder or output";
    }
    return nullptr;
}

const char* CheckManagerConfig(const ModelManagerConfig* c) {
    if (c == nullptr)
        return "manager config is null";
    if (!IsZero(c->reserved0, sizeof(c->reserved0)))
        return "manager bytes 0..31 not zero";
    if (c->backend != NN_MANAGER_BACKEND_CPU)
        return "manager backend must be 2";
    if (c->performance != NN_MANAGER_PERFORMANCE_HIGH)
        return "manager performance must be 3";
    if (c->instanceCount != NN_MANAGER_INSTANCE_COUNT)
        return "manager instance count must be 1";
    if (!IsZero(c->reserved1, sizeof(c->reserved1)))
        return "manager bytes 44..63 not zero";
    return nullptr;
}

const char* CheckLoadInfo(const ModelLoadInfo* info) {
    // An empty name has length 0 and is refused together with null and overlong ones.
    if (info->modelName == nullptr || NameLength(info->modelName) <= 0) {
        return "model name missing or too long";
    }
    if (info->modelSize == 0)
        return "model is empty";
    if (info->modelData == nullptr)
        return "model bytes are null";
    if (info->tag != NN_MODEL_TAG)
        return "model tag wrong";
    if (info->version != NN_MODEL_INFO_VERSION)
        return "model info version must be 1";
    if (info->format != NN_MODEL_FORMAT_ONNX)
        return "model format must be 4";
    if (info->flags != 0)
        return "model flags must be 0";
    if (!IsZero(info->reserved0, sizeof(info->reserved0)))
        return "model bytes 40..55 not zero";
    if (!IsZero(info->reserved1, sizeof(info->reserved1)))
        return "model bytes 80..127 not zero";
    // Both counts must be 1 before element 0 of each list is read below.
    if (info->inputCount != 1 || info->outputCount != 1)
        return "tensor list counts must be 1";
    if (info->inputs == nullptr || info->outputs == nullptr)
        return "tensor lists are null";
    const TensorBufferConfig* in = info->inputs[0];
    const TensorBufferConfig* out = info->outputs[0];
    // A null entry in a list is caught by CheckTensorConfig, so the names can be read afterwards.
    if (const char* why = CheckTensorConfig(in))
        return why;
    if (const char* why = CheckTensorConfig(out))
        return why;
    // Records in swapped lists pass both checks above and fail only here.
    if (!NameIs(in->name, kInputName))
        return "input tensor must be named Placeholder";
    if (!NameIs(out->name, kOutputName))
        return "output tensor must be named output";
    return nullptr;
}

}  // namespace zrnn
