// CPU runtime: runs the model bytes as an ONNX network with OpenCV's DNN
// module. This file is its C boundary, the runtime's calls and the
// stand-in's controls: every entry point takes the state's lock and catches
// everything, so that nothing thrown inside crosses it.
#include "zr_nn_adapter.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include "dnn_net.h"
#include "lifecycle.h"
#include "model_cache.h"
#include "zr_nn_stand_in_controls.h"

using zrnn::State;

namespace {

// A failure result is the only way out. Load and run get the lock itself,
// to let it go while they work on a network.
template <typename R, typename F>
R GuardedLocking(R failure, F&& body) {
    // Fetching the state and taking the lock are inside the try as well, since a throw from either
    // must not leave an extern "C" function.
    try {
        State& s = zrnn::GetState();
        zrnn::Lock lock(s.mutex);
        return body(s, lock);
    } catch (...) {
        // The lock is already released here, and the state's last error is left as it was: an
        // exception shows only in the failure result.
        return failure;
    }
}

// The body is not given the lock, so the mutex stays held until the body returns. A body must not
// call another entry point, because std::mutex cannot be taken twice by one thread.
template <typename R, typename F>
R Guarded(R failure, F&& body) {
    return GuardedLocking<R>(failure, [&](State& s, zrnn::Lock&) { return body(s); });
}

// For calls without a result: an exception is dropped, and what the body changed before it stays
// changed.
template <typename F>
void GuardedVoid(F&& body) {
    try {
        State& s = zrnn::GetState();
        std::lock_guard<std::mutex> lock(s.mutex);
        body(s);
    } catch (...) {
    }
}

}  // namespace

extern "C" {

NNModelManager* NNModelManagerCreateWithConfig(const ModelManagerConfig* config) {
    return Guarded<NNModelManager*>(nullptr,
                                    [&](State& s) { return zrnn::ManagerCreate(s, config); });
}

NNTensorBuffer* NNTensorBufferCreateWithConfig(NNModelManager* manager,
                                               const TensorBufferConfig* config) {
    return Guarded<NNTensorBuffer*>(
        nullptr, [&](State& s) { return zrnn::TensorCreate(s, manager, config); });
}

// The lock is passed on so that ModelLoad can release it during long work; other calls may then
// change the state in between.
int32_t NNModelLoadFromBuffer(NNModelManager* manager, const ModelLoadInfo* infos, uint32_t count) {
    return GuardedLocking<int32_t>(NN_ERR_INTERNAL, [&](State& s, zrnn::Lock& lock) {
        return zrnn::ModelLoad(s, lock, manager, infos, count);
    });
}

// The pointer is used after the lock is gone, so the caller's reads and writes of the storage are
// not covered by the mutex.
void* NNTensorBufferGetData(NNTensorBuffer* tensor) {
    return Guarded<void*>(nullptr, [&](State& s) { return zrnn::TensorGetData(s, tensor); });
}

int32_t NNModelRun(NNModelManager* manager, const char* modelName, NNTensorBuffer* const* inputs,
                   uint32_t inputCount, NNTensorBuffer* const* outputs, uint32_t outputCount,
                   uint32_t timeoutMs) {
    return GuardedLocking<int32_t>(NN_ERR_INTERNAL, [&](State& s, zrnn::Lock& lock) {
        return zrnn::ModelRun(s, lock, manager, modelName, inputs, inputCount, outputs, outputCount,
                              timeoutMs);
    });
}

void NNTensorBufferDestroy(NNTensorBuffer* tensor) {
    GuardedVoid([&](State& s) { zrnn::TensorDestroy(s, tensor); });
}

int32_t NNModelUnload(NNModelManager* manager) {
    return Guarded<int32_t>(NN_ERR_INTERNAL,
                            [&](State& s) { return zrnn::ModelUnload(s, manager); });
}

void NNModelManagerDestroy(NNModelManager* manager) {
    GuardedVoid([&](State& s) { zrnn::ManagerDestroy(s, manager); });
}

// The fault number is an array index below, so it is range-checked first; ZR_NN_FAULT_COUNT itself
// is refused, being one past the last slot.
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

// The values are copied, so the caller's array need not outlive the call.
void ZrNNStandInSetOutputOverride(const float* values, uint32_t count) {
    GuardedVoid([&](State& s) {
        if (values == nullptr || count == 0) {
            s.outputOverride.clear();
        } else {
            s.outputOverride.assign(values, values + count);
        }
    });
}

// Starts a new observation period. Armed faults, the output override and the live handles are left
// alone.
void ZrNNStandInResetLog(void) {
    GuardedVoid([](State& s) {
        s.calls.clear();
        s.violations = 0;
        s.lastError.clear();
        // The record copies themselves stay; with the flags down, ZrNNStandInLastRecords answers
        // -1 until all four kinds have been seen again.
        s.seenManager = s.seenInput = s.seenOutput = s.seenLoad = false;
        s.lastRunInput.clear();
        s.forwardPasses = 0;
        zrnn::ResetCacheCounts();
    });
}

// Swapping with an empty vector frees the storage, which clear() would keep as capacity.
void ZrNNStandInForgetCalls(void) {
    GuardedVoid([](State& s) { std::vector<ZrNNStandInCall>().swap(s.calls); });
}

uint32_t ZrNNStandInCallCount(void) {
    return Guarded<uint32_t>(0, [](State& s) { return static_cast<uint32_t>(s.calls.size()); });
}

// A null `call` also gives -1, as does an exception.
int32_t ZrNNStandInGetCall(uint32_t index, ZrNNStandInCall* call) {
    return Guarded<int32_t>(-1, [&](State& s) {
        if (call == nullptr || index >= s.calls.size()) {
            return -1;
        }
        *call = s.calls[index];
        return 0;
    });
}

// One manager with its two tensors counts as 3.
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

// Each destination may be null and is then skipped. Copies are made even when -1 is returned, so
// the result must be looked at before the records are used.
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

// Copies the smaller of the two sizes: with room for 10 floats and 4 recorded, 4 are written and 4
// returned.
uint32_t ZrNNStandInLastRunInput(float* values, uint32_t count) {
    return Guarded<uint32_t>(0, [&](State& s) {
        if (values == nullptr) {
            // The explicit type matches the other return; a lambda with two different return types
            // would not compile.
            return uint32_t{0};
        }
        const size_t n = std::min<size_t>(count, s.lastRunInput.size());
        // An empty vector may have a null data(), which memcpy must not be given.
        if (n > 0) {
            std::memcpy(values, s.lastRunInput.data(), n * sizeof(float));
        }
        return static_cast<uint32_t>(n);
    });
}

// The forward passes come from the state and the rest from one snapshot of the cache. Null is
// ignored.
void ZrNNStandInGetCounters(ZrNNStandInCounters* counters) {
    GuardedVoid([&](State& s) {
        if (counters == nullptr) {
            return;
        }
        const zrnn::CacheCounts cache = zrnn::GetCacheCounts();
        counters->forwardPasses = s.forwardPasses;
        counters->modelsChecked = cache.modelsChecked;
        counters->netsBuilt = cache.netsBuilt;
        counters->cacheHits = cache.hits;
        counters->cachedModels = cache.models;
        counters->idleNets = cache.idleNets;
    });
}

// The state is not used, but going through the guard still takes the mutex, so the cache is not
// emptied in the middle of another locked call.
void ZrNNStandInEmptyCache(void) {
    GuardedVoid([](State&) { zrnn::EmptyCache(); });
}

void ZrNNStandInSetThreads(int32_t count) {
    GuardedVoid([&](State&) { zrnn::SetThreads(count); });
}

int32_t ZrNNStandInThreads(void) {
    return Guarded<int32_t>(0, [](State&) { return zrnn::Threads(); });
}

}  // extern "C"
