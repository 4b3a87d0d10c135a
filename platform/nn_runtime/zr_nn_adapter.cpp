// CPU runtime: runs the model bytes as an ONNX network with OpenCV's DNN
// module. Everything it is handed is checked against the records' fixed
// contents; nothing thrown inside may cross the C boundary.
#include "zr_nn_adapter.h"

#include <opencv2/core.hpp>
#include <opencv2/core/utils/logger.hpp>
#include <opencv2/dnn.hpp>

#include <algorithm>
#include <cstring>
#include <exception>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "onnx_check.h"
#include "zr_nn_adapter_test.h"

struct NNModelManager {
    ModelManagerConfig config;
    bool loaded = false;
    std::string modelName;
    cv::dnn::Net net;
    // The caller's records, which must stay unchanged while loaded, and our
    // copies to compare against.
    const ModelLoadInfo* info = nullptr;
    const TensorBufferConfig* inputConfig = nullptr;
    const TensorBufferConfig* outputConfig = nullptr;
    ModelLoadInfo infoCopy;
    TensorBufferConfig inputCopy;
    TensorBufferConfig outputCopy;
    uint32_t liveTensors = 0;
};

struct NNTensorBuffer {
    NNModelManager* manager = nullptr;
    TensorBufferConfig config;
    std::string name;
    std::vector<float> data;
};

namespace {

constexpr const char* kInputName = "Placeholder";
constexpr const char* kOutputName = "output";
constexpr uint64_t kMaxTensorElements = uint64_t{1} << 26;  // 256 MiB of floats
constexpr size_t kMaxLoggedCalls = 65536;
constexpr size_t kMaxNameLength = 255;

struct State {
    std::mutex mutex;
    std::set<const NNModelManager*> managers;
    std::set<const NNTensorBuffer*> tensors;
    bool faultArmed[ZR_NN_FAULT_COUNT] = {};
    int32_t faultValue[ZR_NN_FAULT_COUNT] = {};
    std::vector<float> outputOverride;
    std::vector<ZrNNStandInCall> calls;
    uint32_t violations = 0;
    std::string lastError;
    bool seenManager = false, seenInput = false, seenOutput = false, seenLoad = false;
    ModelManagerConfig lastManager{};
    TensorBufferConfig lastInput{};
    TensorBufferConfig lastOutput{};
    ModelLoadInfo lastLoad{};
    std::vector<float> lastRunInput;
};

State& GetState() {
    static State* state = new State();  // never destroyed: usable during exit
    return *state;
}

void QuietOpenCv() {
    static std::once_flag once;
    std::call_once(once,
                   [] { cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT); });
}

void CopyName(char (&out)[32], const char* name) {
    std::memset(out, 0, sizeof(out));
    if (name != nullptr) {
        std::strncpy(out, name, sizeof(out) - 1);
    }
}

ZrNNStandInCall& LogCall(State& s, ZrNNStandInCallKind kind) {
    static ZrNNStandInCall overflow;
    ZrNNStandInCall call{};
    call.kind = kind;
    if (s.calls.size() >= kMaxLoggedCalls) {
        overflow = call;
        return overflow;
    }
    s.calls.push_back(call);
    return s.calls.back();
}

// Records `why` and returns `result`, for one-line failure returns.
template <typename T>
T Fail(State& s, T result, const std::string& why) {
    s.lastError = why;
    return result;
}

void Violation(State& s, const std::string& why) {
    ++s.violations;
    s.lastError = why;
}

bool IsZero(const void* p, size_t n) {
    const uint8_t* b = static_cast<const uint8_t*>(p);
    for (size_t i = 0; i < n; ++i) {
        if (b[i] != 0) {
            return false;
        }
    }
    return true;
}

// Length of a NUL-terminated name of at most kMaxNameLength characters, or
// -1 for null and overlong names.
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

bool NameIs(const char* name, const char* expected) {
    return NameLength(name) >= 0 && std::strcmp(name, expected) == 0;
}

uint64_t Elements(const TensorBufferConfig& c) {
    return uint64_t{c.batch} * c.channels * c.height * c.width;
}

// Null when the config holds the fixed values and a usable shape.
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
    if (info->inputCount != 1 || info->outputCount != 1)
        return "tensor list counts must be 1";
    if (info->inputs == nullptr || info->outputs == nullptr)
        return "tensor lists are null";
    const TensorBufferConfig* in = info->inputs[0];
    const TensorBufferConfig* out = info->outputs[0];
    if (const char* why = CheckTensorConfig(in))
        return why;
    if (const char* why = CheckTensorConfig(out))
        return why;
    if (!NameIs(in->name, kInputName))
        return "input tensor must be named Placeholder";
    if (!NameIs(out->name, kOutputName))
        return "output tensor must be named output";
    return nullptr;
}

bool SameShape(const TensorBufferConfig& a, const TensorBufferConfig& b) {
    return a.batch == b.batch && a.channels == b.channels && a.height == b.height &&
           a.width == b.width;
}

// Wraps float storage as an NCHW blob without copying.
cv::Mat Blob(const TensorBufferConfig& c, float* data) {
    const int sizes[4] = {static_cast<int>(c.batch), static_cast<int>(c.channels),
                          static_cast<int>(c.height), static_cast<int>(c.width)};
    return cv::Mat(4, sizes, CV_32F, data);
}

bool BlobMatches(const cv::Mat& m, const TensorBufferConfig& c) {
    return m.type() == CV_32F && m.dims == 4 && m.isContinuous() &&
           m.size[0] == static_cast<int>(c.batch) && m.size[1] == static_cast<int>(c.channels) &&
           m.size[2] == static_cast<int>(c.height) && m.size[3] == static_cast<int>(c.width);
}

// Runs `net` on `input` into a blob; throws on OpenCV errors.
cv::Mat Forward(cv::dnn::Net& net, const cv::Mat& input) {
    net.setInput(input, kInputName);
    return net.forward(kOutputName);
}

bool LiveTensorOf(State& s, const NNTensorBuffer* t, const NNModelManager* m) {
    return t != nullptr && s.tensors.count(t) != 0 && t->manager == m;
}

int32_t FaultResult(const State& s, ZrNNStandInFault f) {
    return s.faultValue[f] != 0 ? s.faultValue[f] : -1;
}

NNModelManager* ManagerCreate(State& s, const ModelManagerConfig* config) {
    ZrNNStandInCall& call = LogCall(s, ZR_NN_CALL_MANAGER_CREATE);
    if (config != nullptr) {
        s.lastManager = *config;
        s.seenManager = true;
    }
    if (s.faultArmed[ZR_NN_FAULT_MANAGER_CREATE]) {
        return Fail<NNModelManager*>(s, nullptr, "manager creation fault");
    }
    if (const char* why = CheckManagerConfig(config)) {
        return Fail<NNModelManager*>(s, nullptr, why);
    }
    QuietOpenCv();
    NNModelManager* m = new NNModelManager();
    m->config = *config;
    s.managers.insert(m);
    call.manager = m;
    call.result = 1;
    return m;
}

NNTensorBuffer* TensorCreate(State& s, NNModelManager* manager, const TensorBufferConfig* config) {
    ZrNNStandInCall& call = LogCall(s, ZR_NN_CALL_TENSOR_CREATE);
    call.manager = manager;
    if (config != nullptr) {
        CopyName(call.name, NameLength(config->name) >= 0 ? config->name : nullptr);
    }
    if (manager == nullptr || s.managers.count(manager) == 0) {
        return Fail<NNTensorBuffer*>(s, nullptr, "tensor creation on an unknown manager");
    }
    const bool isInput = config != nullptr && NameIs(config->name, kInputName);
    const bool isOutput = config != nullptr && NameIs(config->name, kOutputName);
    if (isInput) {
        s.lastInput = *config;
        s.seenInput = true;
    }
    if (isOutput) {
        s.lastOutput = *config;
        s.seenOutput = true;
    }
    if ((isInput && s.faultArmed[ZR_NN_FAULT_INPUT_TENSOR_CREATE]) ||
        (isOutput && s.faultArmed[ZR_NN_FAULT_OUTPUT_TENSOR_CREATE])) {
        return Fail<NNTensorBuffer*>(s, nullptr, "tensor creation fault");
    }
    if (const char* why = CheckTensorConfig(config)) {
        return Fail<NNTensorBuffer*>(s, nullptr, why);
    }
    NNTensorBuffer* t = new NNTensorBuffer();
    t->manager = manager;
    t->config = *config;
    t->name = config->name;
    t->data.assign(static_cast<size_t>(Elements(*config)), 0.0f);
    s.tensors.insert(t);
    ++manager->liveTensors;
    call.tensor = t;
    call.result = 1;
    return t;
}

int32_t ModelLoad(State& s, NNModelManager* m, const ModelLoadInfo* infos, uint32_t count) {
    ZrNNStandInCall& call = LogCall(s, ZR_NN_CALL_MODEL_LOAD);
    call.manager = m;
    call.count = count;
    call.result = NN_ERR_INVALID_ARGUMENT;
    if (infos != nullptr) {
        s.lastLoad = *infos;
        s.seenLoad = true;
        CopyName(call.name, NameLength(infos->modelName) >= 0 ? infos->modelName : nullptr);
    }
    if (m == nullptr || s.managers.count(m) == 0) {
        return Fail(s, call.result, "load on an unknown manager");
    }
    if (s.faultArmed[ZR_NN_FAULT_LOAD]) {
        call.result = FaultResult(s, ZR_NN_FAULT_LOAD);
        return Fail(s, call.result, "load fault");
    }
    if (infos == nullptr || count != 1) {
        return Fail(s, call.result, "load takes exactly one model record");
    }
    if (m->loaded) {
        return Fail(s, call.result, "a model is loaded already");
    }
    if (const char* why = CheckLoadInfo(infos)) {
        call.result = infos->modelSize == 0 ? NN_ERR_BAD_MODEL : NN_ERR_INVALID_ARGUMENT;
        return Fail(s, call.result, why);
    }
    const TensorBufferConfig& in = *infos->inputs[0];
    const TensorBufferConfig& out = *infos->outputs[0];
    call.result = NN_ERR_BAD_MODEL;
    const std::string why =
        zrnn::CheckOnnxModel(static_cast<const uint8_t*>(infos->modelData), infos->modelSize);
    if (!why.empty()) {
        return Fail(s, call.result, "model rejected: " + why);
    }
    cv::dnn::Net net;
    try {
        net =
            cv::dnn::readNetFromONNX(static_cast<const char*>(infos->modelData), infos->modelSize);
        if (net.empty()) {
            return Fail(s, call.result, "model has no layers");
        }
        // One trial run proves the names and shapes before anything is relied on.
        std::vector<float> zeros(static_cast<size_t>(Elements(in)), 0.0f);
        const cv::Mat result = Forward(net, Blob(in, zeros.data()));
        if (!BlobMatches(result, out)) {
            return Fail(s, call.result, "model output shape differs from the output tensor");
        }
    } catch (const cv::Exception& e) {
        return Fail(s, call.result, std::string("model rejected: ") + e.what());
    } catch (const std::exception& e) {
        return Fail(s, call.result, std::string("model rejected: ") + e.what());
    }
    m->net = net;
    m->loaded = true;
    m->modelName = infos->modelName;
    m->info = infos;
    m->infoCopy = *infos;
    m->inputConfig = &in;
    m->outputConfig = &out;
    m->inputCopy = in;
    m->outputCopy = out;
    call.result = NN_OK;
    s.lastError.clear();
    return NN_OK;
}

void* TensorGetData(State& s, NNTensorBuffer* t) {
    ZrNNStandInCall& call = LogCall(s, ZR_NN_CALL_TENSOR_GET_DATA);
    call.tensor = t;
    if (t == nullptr || s.tensors.count(t) == 0) {
        return Fail<void*>(s, nullptr, "data of an unknown tensor");
    }
    call.manager = t->manager;
    CopyName(call.name, t->name.c_str());
    if ((t->name == kInputName && s.faultArmed[ZR_NN_FAULT_INPUT_DATA_NULL]) ||
        (t->name == kOutputName && s.faultArmed[ZR_NN_FAULT_OUTPUT_DATA_NULL])) {
        return Fail<void*>(s, nullptr, "data pointer fault");
    }
    call.result = 1;
    return t->data.data();
}

bool RecordsUnchanged(const NNModelManager* m) {
    return std::memcmp(m->info, &m->infoCopy, sizeof(ModelLoadInfo)) == 0 &&
           std::memcmp(m->inputConfig, &m->inputCopy, sizeof(TensorBufferConfig)) == 0 &&
           std::memcmp(m->outputConfig, &m->outputCopy, sizeof(TensorBufferConfig)) == 0;
}

int32_t ModelRun(State& s, NNModelManager* m, const char* modelName, NNTensorBuffer* const* inputs,
                 uint32_t inputCount, NNTensorBuffer* const* outputs, uint32_t outputCount,
                 uint32_t timeoutMs) {
    ZrNNStandInCall& call = LogCall(s, ZR_NN_CALL_MODEL_RUN);
    call.manager = m;
    call.count = inputCount;
    call.outputCount = outputCount;
    call.timeoutMs = timeoutMs;
    call.result = NN_ERR_INVALID_ARGUMENT;
    CopyName(call.name, NameLength(modelName) >= 0 ? modelName : nullptr);
    NNTensorBuffer* in = inputs != nullptr && inputCount >= 1 ? inputs[0] : nullptr;
    NNTensorBuffer* out = outputs != nullptr && outputCount >= 1 ? outputs[0] : nullptr;
    call.tensor = in;
    call.output = out;
    if (m == nullptr || s.managers.count(m) == 0) {
        return Fail(s, call.result, "run on an unknown manager");
    }
    if (s.faultArmed[ZR_NN_FAULT_RUN]) {
        call.result = FaultResult(s, ZR_NN_FAULT_RUN);
        return Fail(s, call.result, "run fault");
    }
    if (!m->loaded) {
        call.result = NN_ERR_NOT_LOADED;
        return Fail(s, call.result, "run without a loaded model");
    }
    if (!NameIs(modelName, m->modelName.c_str())) {
        return Fail(s, call.result, "run names another model than the loaded one");
    }
    if (inputCount != 1 || outputCount != 1) {
        return Fail(s, call.result, "run takes one input and one output tensor");
    }
    if (!LiveTensorOf(s, in, m) || !LiveTensorOf(s, out, m)) {
        return Fail(s, call.result, "run with an unknown tensor");
    }
    if (in->name != kInputName || out->name != kOutputName) {
        return Fail(s, call.result, "run tensors must be Placeholder and output");
    }
    if (!RecordsUnchanged(m)) {
        Violation(s, "load records changed while the model is loaded");
        return call.result;
    }
    if (!SameShape(in->config, m->inputCopy) || !SameShape(out->config, m->outputCopy)) {
        return Fail(s, call.result, "run tensor shapes differ from the loaded ones");
    }
    call.result = NN_ERR_RUN_FAILED;
    try {
        s.lastRunInput = in->data;
        const cv::Mat result = Forward(m->net, Blob(in->config, in->data.data()));
        if (!BlobMatches(result, out->config)) {
            return Fail(s, call.result, "network output shape differs from the output tensor");
        }
        std::memcpy(out->data.data(), result.ptr<float>(), out->data.size() * sizeof(float));
    } catch (const cv::Exception& e) {
        return Fail(s, call.result, std::string("run failed: ") + e.what());
    } catch (const std::exception& e) {
        return Fail(s, call.result, std::string("run failed: ") + e.what());
    }
    if (!s.outputOverride.empty()) {
        for (size_t i = 0; i < out->data.size(); ++i) {
            out->data[i] = s.outputOverride[i % s.outputOverride.size()];
        }
    }
    call.result = NN_OK;
    s.lastError.clear();
    return NN_OK;
}

void TensorDestroy(State& s, NNTensorBuffer* t) {
    ZrNNStandInCall& call = LogCall(s, ZR_NN_CALL_TENSOR_DESTROY);
    call.tensor = t;
    if (t == nullptr || s.tensors.count(t) == 0) {
        Violation(s, "destroy of an unknown tensor");
        return;
    }
    call.manager = t->manager;
    CopyName(call.name, t->name.c_str());
    if (t->manager != nullptr) {
        --t->manager->liveTensors;
    }
    s.tensors.erase(t);
    delete t;
}

int32_t ModelUnload(State& s, NNModelManager* m) {
    ZrNNStandInCall& call = LogCall(s, ZR_NN_CALL_MODEL_UNLOAD);
    call.manager = m;
    if (m == nullptr || s.managers.count(m) == 0) {
        Violation(s, "unload on an unknown manager");
        call.result = NN_ERR_INVALID_ARGUMENT;
        return call.result;
    }
    if (m->loaded) {
        m->net = cv::dnn::Net();
        m->loaded = false;
        m->modelName.clear();
    }
    if (s.faultArmed[ZR_NN_FAULT_UNLOAD]) {
        call.result = FaultResult(s, ZR_NN_FAULT_UNLOAD);
        return Fail(s, call.result, "unload fault");
    }
    call.result = NN_OK;
    return NN_OK;
}

void ManagerDestroy(State& s, NNModelManager* m) {
    ZrNNStandInCall& call = LogCall(s, ZR_NN_CALL_MANAGER_DESTROY);
    call.manager = m;
    if (m == nullptr || s.managers.count(m) == 0) {
        Violation(s, "destroy of an unknown manager");
        return;
    }
    if (m->liveTensors != 0) {
        Violation(s, "manager destroyed before its tensors");
        for (const NNTensorBuffer* t : s.tensors) {
            if (t->manager == m) {
                const_cast<NNTensorBuffer*>(t)->manager = nullptr;
            }
        }
    }
    if (m->loaded) {
        Violation(s, "manager destroyed with a model loaded");
    }
    s.managers.erase(m);
    delete m;
}

}  // namespace

// Every entry point takes the lock and catches everything: a failure result
// is the only way out.
template <typename R, typename F>
R Guarded(R failure, F&& body) {
    try {
        State& s = GetState();
        std::lock_guard<std::mutex> lock(s.mutex);
        return body(s);
    } catch (...) {
        return failure;
    }
}

template <typename F>
void GuardedVoid(F&& body) {
    try {
        State& s = GetState();
        std::lock_guard<std::mutex> lock(s.mutex);
        body(s);
    } catch (...) {
    }
}

extern "C" {

NNModelManager* NNModelManagerCreateWithConfig(const ModelManagerConfig* config) {
    return Guarded<NNModelManager*>(nullptr, [&](State& s) { return ManagerCreate(s, config); });
}

NNTensorBuffer* NNTensorBufferCreateWithConfig(NNModelManager* manager,
                                               const TensorBufferConfig* config) {
    return Guarded<NNTensorBuffer*>(nullptr,
                                    [&](State& s) { return TensorCreate(s, manager, config); });
}

int32_t NNModelLoadFromBuffer(NNModelManager* manager, const ModelLoadInfo* infos, uint32_t count) {
    return Guarded<int32_t>(NN_ERR_INTERNAL,
                            [&](State& s) { return ModelLoad(s, manager, infos, count); });
}

void* NNTensorBufferGetData(NNTensorBuffer* tensor) {
    return Guarded<void*>(nullptr, [&](State& s) { return TensorGetData(s, tensor); });
}

int32_t NNModelRun(NNModelManager* manager, const char* modelName, NNTensorBuffer* const* inputs,
                   uint32_t inputCount, NNTensorBuffer* const* outputs, uint32_t outputCount,
                   uint32_t timeoutMs) {
    return Guarded<int32_t>(NN_ERR_INTERNAL, [&](State& s) {
        return ModelRun(s, manager, modelName, inputs, inputCount, outputs, outputCount, timeoutMs);
    });
}

void NNTensorBufferDestroy(NNTensorBuffer* tensor) {
    GuardedVoid([&](State& s) { TensorDestroy(s, tensor); });
}

int32_t NNModelUnload(NNModelManager* manager) {
    return Guarded<int32_t>(NN_ERR_INTERNAL, [&](State& s) { return ModelUnload(s, manager); });
}

void NNModelManagerDestroy(NNModelManager* manager) {
    GuardedVoid([&](State& s) { ManagerDestroy(s, manager); });
}

void ZrNNStandInSetFault(ZrNNStandInFault fault, int32_t value) {
    if (fault < 0 || fault >= ZR_NN_FAULT_COUNT) {
        return;
    }
    GuardedVoid([&](State& s) {
        s.faultArmed[fault] = true;
        s.faultValue[fault] = value;
    });
}

void ZrNNStandInClearFaults(void) {
    GuardedVoid([](State& s) {
        for (int f = 0; f < ZR_NN_FAULT_COUNT; ++f) {
            s.faultArmed[f] = false;
            s.faultValue[f] = 0;
        }
        s.outputOverride.clear();
    });
}

void ZrNNStandInSetOutputOverride(const float* values, uint32_t count) {
    GuardedVoid([&](State& s) {
        if (values == nullptr || count == 0) {
            s.outputOverride.clear();
        } else {
            s.outputOverride.assign(values, values + count);
        }
    });
}

void ZrNNStandInResetLog(void) {
    GuardedVoid([](State& s) {
        s.calls.clear();
        s.violations = 0;
        s.lastError.clear();
        s.seenManager = s.seenInput = s.seenOutput = s.seenLoad = false;
        s.lastRunInput.clear();
    });
}

void ZrNNStandInForgetCalls(void) {
    GuardedVoid([](State& s) { std::vector<ZrNNStandInCall>().swap(s.calls); });
}

uint32_t ZrNNStandInCallCount(void) {
    return Guarded<uint32_t>(0, [](State& s) { return static_cast<uint32_t>(s.calls.size()); });
}

int32_t ZrNNStandInGetCall(uint32_t index, ZrNNStandInCall* call) {
    return Guarded<int32_t>(-1, [&](State& s) {
        if (call == nullptr || index >= s.calls.size()) {
            return -1;
        }
        *call = s.calls[index];
        return 0;
    });
}

uint32_t ZrNNStandInLiveHandles(void) {
    return Guarded<uint32_t>(
        0, [](State& s) { return static_cast<uint32_t>(s.managers.size() + s.tensors.size()); });
}

uint32_t ZrNNStandInViolations(void) {
    return Guarded<uint32_t>(0, [](State& s) { return s.violations; });
}

const char* ZrNNStandInLastError(void) {
    // Valid until the next failing call; tests read it right away.
    return Guarded<const char*>("", [](State& s) { return s.lastError.c_str(); });
}

int32_t ZrNNStandInLastRecords(ModelManagerConfig* manager, TensorBufferConfig* input,
                               TensorBufferConfig* output, ModelLoadInfo* load) {
    return Guarded<int32_t>(-1, [&](State& s) {
        if (manager != nullptr)
            *manager = s.lastManager;
        if (input != nullptr)
            *input = s.lastInput;
        if (output != nullptr)
            *output = s.lastOutput;
        if (load != nullptr)
            *load = s.lastLoad;
        return s.seenManager && s.seenInput && s.seenOutput && s.seenLoad ? 0 : -1;
    });
}

uint32_t ZrNNStandInLastRunInput(float* values, uint32_t count) {
    return Guarded<uint32_t>(0, [&](State& s) {
        if (values == nullptr) {
            return uint32_t{0};
        }
        const size_t n = std::min<size_t>(count, s.lastRunInput.size());
        if (n > 0) {
            std::memcpy(values, s.lastRunInput.data(), n * sizeof(float));
        }
        return static_cast<uint32_t>(n);
    });
}

}  // extern "C"
