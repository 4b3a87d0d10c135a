/*
 * Carries out the runtime's calls as checked changes to one shared State. A call first gets a log
 * record, then passes a chain of checks, and only then changes handles. Pointers to managers and
 * tensors are looked up in the state's sets before they are read, so an unknown one is refused
 * unread. Fail stores a reason, while Violation also counts misuse. A manager needs a loaded model
 * and two of its own tensors before a run, and both the model and the tensors must be gone before
 * it is destroyed.
 */
#include "lifecycle.h"

#include <cstdarg>
#include <cstring>
#include <utility>

#include "dnn_net.h"
#include "record_checks.h"

#if __has_include(<android/log.h>)
#include <android/log.h>
#else
// Declared by hand where the Android header is absent, so that Refuse compiles unchanged; the
// definition then has to come from the link.
extern "C" int __android_log_print(int priority, const char* tag, const char* format, ...);
#endif

namespace zrnn {
namespace {

// Calls beyond this many still do their work but leave no record.
constexpr size_t kMaxLoggedCalls = 65536;
constexpr size_t kSpareStorages = 4;
// The largest size_t, which is never below the log's size, so CallAt sends it to the spare record.
constexpr size_t kNoCall = ~size_t{0};
constexpr int kLogError = 6;
constexpr const char* kLogTag = "ZrNNAdapter";

void CopyName(char (&out)[32], const char* name) {
    std::memset(out, 0, sizeof(out));
    if (name != nullptr) {
        // At most 31 characters go into the zeroed array, so the last byte stays a terminator: a
        // 40-character name is cut to 31.
        std::strncpy(out, name, sizeof(out) - 1);
    }
}

// The call's place in the log, which stays valid while the lock is let go.
size_t LogCall(State& s, ZrNNStandInCallKind kind) {
    if (s.calls.size() >= kMaxLoggedCalls) {
        return kNoCall;
    }
    ZrNNStandInCall call{};
    call.kind = kind;
    s.calls.push_back(call);
    return s.calls.size() - 1;
}

// Gives callers a record they can write to even when the log is full: the shared spare one, zeroed
// each time it is handed out. A reference into the log dies when the vector grows, so it must not
// be kept across a stretch without the lock.
ZrNNStandInCall& CallAt(State& s, size_t index) {
    static ZrNNStandInCall overflow;
    if (index >= s.calls.size()) {
        overflow = ZrNNStandInCall{};
        return overflow;
    }
    return s.calls[index];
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

// A model the runtime will not run: the caller learns it from the result,
// the integrator from the log.
int32_t Refuse(State& s, int32_t result, const std::string& why) {
    __android_log_print(kLogError, kLogTag, "NNModelLoadFromBuffer: %s", why.c_str());
    return Fail(s, result, why);
}

bool LiveTensorOf(State& s, const NNTensorBuffer* t, const NNModelManager* m) {
    // The set lookup comes before `t->manager`, so a destroyed tensor's memory is not read.
    return t != nullptr && s.tensors.count(t) != 0 && t->manager == m;
}

int32_t FaultResult(const State& s, ZrNNStandInFault f) {
    // A fault value of 0 counts as not chosen and becomes -1; 7 stays 7.
    return s.faultValue[f] != 0 ? s.faultValue[f] : -1;
}

// Compares bytes through the caller's own pointers, so those records must stay allocated as long
// as the model is loaded. Pointers inside them count by address: a change in what they point to
// goes unnoticed here.
bool RecordsUnchanged(const NNModelManager* m) {
    return std::memcmp(m->info, &m->infoCopy, sizeof(ModelLoadInfo)) == 0 &&
           std::memcmp(m->inputConfig, &m->inputCopy, sizeof(TensorBufferConfig)) == 0 &&
           std::memcmp(m->outputConfig, &m->outputCopy, sizeof(TensorBufferConfig)) == 0;
}

// The lock let go for the work of one manager, which stays marked busy so
// that a call on it from another thread is refused as misuse meanwhile.
class Unlocked {
public:
    Unlocked(Lock& lock, NNModelManager* m) : lock_(lock), m_(m) {
        // Set while the lock is still held, so no other thread can find the lock free and the
        // manager idle.
        m_->busy = true;
        lock_.unlock();
    }
    ~Unlocked() {
        // Locks again before clearing the mark, since `busy` is shared state. As a destructor this
        // also runs when the work throws, so the caller holds the lock again either way.
        lock_.lock();
        m_->busy = false;
    }
    Unlocked(const Unlocked&) = delete;
    Unlocked& operator=(const Unlocked&) = delete;

private:
    Lock& lock_;
    NNModelManager* m_;
};

}  // namespace

State& GetState() {
    static State* state = new State();  // never destroyed: usable during exit
    return *state;
}

NNModelManager* ManagerCreate(State& s, const ModelManagerConfig* config) {
    ZrNNStandInCall& call = CallAt(s, LogCall(s, ZR_NN_CALL_MANAGER_CREATE));
    // Kept before the checks, so that a refused configuration can be inspected too.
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
    // Reached only with an accepted configuration, and before this manager can load a network.
    PrepareOpenCv();
    NNModelManager* m = new NNModelManager();
    m->config = *config;
    s.managers.insert(m);
    call.manager = m;
    call.result = 1;
    return m;
}

NNTensorBuffer* TensorCreate(State& s, NNModelManager* manager, const TensorBufferConfig* config) {
    ZrNNStandInCall& call = CallAt(s, LogCall(s, ZR_NN_CALL_TENSOR_CREATE));
    call.manager = manager;
    if (config != nullptr) {
        CopyName(call.name, NameLength(config->name) >= 0 ? config->name : nullptr);
    }
    if (manager == nullptr || s.managers.count(manager) == 0) {
        return Fail<NNTensorBuffer*>(s, nullptr, "tensor creation on an unknown manager");
    }
    const bool isInput = config != nullptr && NameIs(config->name, kInputName);
    const bool isOutput = config != nullptr && NameIs(config->name, kOutputName);
    // Only the two known names are remembered and can meet a creation fault; a tensor of another
    // name goes straight to the configuration check.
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
    const size_t elements = static_cast<size_t>(Elements(*config));
    // Takes the first spare that is large enough. With capacities 100 and 400 and 300 elements
    // wanted, the first is passed over and the second taken; the swap leaves an empty vector in
    // its slot, which is then erased.
    for (size_t i = 0; i < s.spareStorage.size(); ++i) {
        if (s.spareStorage[i].capacity() >= elements) {
            t->data.swap(s.spareStorage[i]);
            s.spareStorage.erase(s.spareStorage.begin() + static_cast<long>(i));
            break;
        }
    }
    // Sets the exact size and clears what an earlier tensor left behind; with a reused storage the
    // capacity suffices, so nothing is allocated.
    t->data.assign(elements, 0.0f);
    s.tensors.insert(t);
    ++manager->liveTensors;
    call.tensor = t;
    call.result = 1;
    return t;
}

int32_t ModelLoad(State& s, Lock& lock, NNModelManager* m, const ModelLoadInfo* infos,
                  uint32_t count) {
    // An index, not a reference: other threads may add calls while the net is being leased.
    const size_t index = LogCall(s, ZR_NN_CALL_MODEL_LOAD);
    {
        ZrNNStandInCall& call = CallAt(s, index);
        call.manager = m;
        call.count = count;
        // The result of the early returns below unless they set a more specific one.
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
        // `loaded` stays false until a load has finished, so only this test stops a second load
        // from starting during the first.
        if (m->busy) {
            Violation(s, "load on a manager in use on another thread");
            return call.result;
        }
        if (m->loaded) {
            return Fail(s, call.result, "a model is loaded already");
        }
        if (const char* why = CheckLoadInfo(infos)) {
            call.result = infos->modelSize == 0 ? NN_ERR_BAD_MODEL : NN_ERR_INVALID_ARGUMENT;
            return Fail(s, call.result, why);
        }
    }
    // Copied under the lock, so the lease and the later comparisons in RecordsUnchanged rest on
    // the same values.
    const TensorBufferConfig in = *infos->inputs[0];
    const TensorBufferConfig out = *infos->outputs[0];
    LeaseResult leased;
    {
        // The manager can't vanish meanwhile, because ManagerDestroy refuses a busy one.
        Unlocked unlocked(lock, m);
        leased = LeaseNet(static_cast<const uint8_t*>(infos->modelData), infos->modelSize, in, out);
    }
    // Looked up afresh, as the log may have moved while the lock was free.
    ZrNNStandInCall& call = CallAt(s, index);
    if (leased.verdict != Verdict::kAccepted) {
        call.result =
            leased.verdict == Verdict::kTensorsDiffer ? NN_ERR_TENSORS_DIFFER : NN_ERR_BAD_MODEL;
        // True when the reason already starts with "model ". "model has no layers" is logged as it
        // stands, while "bad shape" would become "model rejected: bad shape".
        const bool prefixed = leased.why.rfind("model ", 0) == 0;
        return Refuse(s, call.result, prefixed ? leased.why : "model rejected: " + leased.why);
    }
    // The manager changes only from here on, so a refused load leaves it unloaded and ready for
    // another try.
    m->lease = std::move(leased.lease);
    m->loaded = true;
    m->modelName = infos->modelName;
    m->info = infos;
    m->infoCopy = *infos;
    m->inputConfig = infos->inputs[0];
    m->outputConfig = infos->outputs[0];
    m->inputCopy = in;
    m->outputCopy = out;
    call.result = NN_OK;
    s.lastError.clear();
    return NN_OK;
}

void* TensorGetData(State& s, NNTensorBuffer* t) {
    ZrNNStandInCall& call = CallAt(s, LogCall(s, ZR_NN_CALL_TENSOR_GET_DATA));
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

int32_t ModelRun(State& s, Lock& lock, NNModelManager* m, const char* modelName,
                 NNTensorBuffer* const* inputs, uint32_t inputCount, NNTensorBuffer* const* outputs,
                 uint32_t outputCount, uint32_t timeoutMs) {
    const size_t index = LogCall(s, ZR_NN_CALL_MODEL_RUN);
    // The first slot is read only when the array exists and has one. The pointers are logged even
    // for a refused call, but not followed until LiveTensorOf has accepted them.
    NNTensorBuffer* in = inputs != nullptr && inputCount >= 1 ? inputs[0] : nullptr;
    NNTensorBuffer* out = outputs != nullptr && outputCount >= 1 ? outputs[0] : nullptr;
    {
        ZrNNStandInCall& call = CallAt(s, index);
        call.manager = m;
        call.count = inputCount;
        call.outputCount = outputCount;
        call.timeoutMs = timeoutMs;
        call.result = NN_ERR_INVALID_ARGUMENT;
        CopyName(call.name, NameLength(modelName) >= 0 ? modelName : nullptr);
        call.tensor = in;
        call.output = out;
        if (m == nullptr || s.managers.count(m) == 0) {
            return Fail(s, call.result, "run on an unknown manager");
        }
        // Comes before the state checks, so an armed fault answers even when no model is loaded.
        if (s.faultArmed[ZR_NN_FAULT_RUN]) {
            call.result = FaultResult(s, ZR_NN_FAULT_RUN);
            return Fail(s, call.result, "run fault");
        }
        if (m->busy) {
            Violation(s, "run on a manager in use on another thread");
            return call.result;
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
        // Must follow the `loaded` test: the record pointers are null before the first load and
        // may be outdated after an unload.
        if (!RecordsUnchanged(m)) {
            Violation(s, "load records changed while the model is loaded");
            return call.result;
        }
        if (!SameShape(in->config, m->inputCopy) || !SameShape(out->config, m->outputCopy)) {
            return Fail(s, call.result, "run tensor shapes differ from the loaded ones");
        }
    }
    // A copy of the input as it was before the pass, taken while the lock is held.
    s.lastRunInput = in->data;
    // Counts passes started, including those that fail.
    ++s.forwardPasses;
    std::string why;
    bool ran = false;
    {
        // The manager's tensors and its net are this call's alone meanwhile.
        Unlocked unlocked(lock, m);
        ran =
            RunNet(*m->lease.net, in->config, in->data.data(), out->config, out->data.data(), &why);
    }
    ZrNNStandInCall& call = CallAt(s, index);
    if (!ran) {
        call.result = NN_ERR_RUN_FAILED;
        return Fail(s, call.result, why);
    }
    // Replaces the output of a successful pass, repeating the values as needed: 3 values over 7
    // elements give 0, 1, 2, 0, 1, 2, 0 by index.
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
    ZrNNStandInCall& call = CallAt(s, LogCall(s, ZR_NN_CALL_TENSOR_DESTROY));
    call.tensor = t;
    if (t == nullptr || s.tensors.count(t) == 0) {
        Violation(s, "destroy of an unknown tensor");
        return;
    }
    call.manager = t->manager;
    CopyName(call.name, t->name.c_str());
    // A run works on the tensor's storage without the lock, so freeing it now would pull the
    // memory from under the network.
    if (t->manager != nullptr && t->manager->busy) {
        Violation(s, "destroy of a tensor in use on another thread");
        return;
    }
    // Null when the manager was destroyed before this tensor.
    if (t->manager != nullptr) {
        --t->manager->liveTensors;
    }
    s.tensors.erase(t);
    // Up to four storages are kept for TensorCreate; with the list full, the memory goes with the
    // tensor.
    if (s.spareStorage.size() < kSpareStorages) {
        s.spareStorage.push_back(std::move(t->data));
    }
    delete t;
}

int32_t ModelUnload(State& s, NNModelManager* m) {
    ZrNNStandInCall& call = CallAt(s, LogCall(s, ZR_NN_CALL_MODEL_UNLOAD));
    call.manager = m;
    if (m == nullptr || s.managers.count(m) == 0) {
        Violation(s, "unload on an unknown manager");
        call.result = NN_ERR_INVALID_ARGUMENT;
        return call.result;
    }
    if (m->busy) {
        Violation(s, "unload on a manager in use on another thread");
        call.result = NN_ERR_INVALID_ARGUMENT;
        return call.result;
    }
    // Unloading a manager that holds no model is not an error and returns NN_OK.
    if (m->loaded) {
        ReturnNet(std::move(m->lease));
        // Replaces the moved-from lease with a fresh one, so the next load starts from a clean
        // value.
        m->lease = NetLease();
        m->loaded = false;
        m->modelName.clear();
    }
    // Tested after the net has been given back: the caller sees a failure, yet the manager is
    // unloaded and can be destroyed without a violation.
    if (s.faultArmed[ZR_NN_FAULT_UNLOAD]) {
        call.result = FaultResult(s, ZR_NN_FAULT_UNLOAD);
        return Fail(s, call.result, "unload fault");
    }
    call.result = NN_OK;
    return NN_OK;
}

void ManagerDestroy(State& s, NNModelManager* m) {
    ZrNNStandInCall& call = CallAt(s, LogCall(s, ZR_NN_CALL_MANAGER_DESTROY));
    call.manager = m;
    if (m == nullptr || s.managers.count(m) == 0) {
        Violation(s, "destroy of an unknown manager");
        return;
    }
    if (m->busy) {
        Violation(s, "destroy of a manager in use on another thread");
        return;
    }
    // The misuse is counted, but destruction goes on. The remaining tensors lose their link to the
    // manager, so that a later TensorDestroy doesn't reach into freed memory and a run on another
    // manager refuses them.
    if (m->liveTensors != 0) {
        Violation(s, "manager destroyed before its tensors");
        for (const NNTensorBuffer* t : s.tensors) {
            if (t->manager == m) {
                // The set holds pointers to const, though the tensors themselves were created
                // non-const.
                const_cast<NNTensorBuffer*>(t)->manager = nullptr;
            }
        }
    }
    if (m->loaded) {
        Violation(s, "manager destroyed with a model loaded");
        // The net is given back even on this misuse path, before the manager holding the lease is
        // deleted.
        ReturnNet(std::move(m->lease));
    }
    s.managers.erase(m);
    delete m;
}

}  // namespace zrnn
