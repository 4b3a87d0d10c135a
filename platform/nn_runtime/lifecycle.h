// The runtime's handles from creation to destruction: managers, tensors,
// the load that lends a manager a net and the run on it, with the call log,
// faults and misuse accounting behind the stand-in's controls. Every
// function here runs under the state's lock; a load and a run let it go
// while they check, build or run a network.
#ifndef ZR_NN_LIFECYCLE_H
#define ZR_NN_LIFECYCLE_H

#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "model_cache.h"
#include "zr_nn_adapter.h"
#include "zr_nn_stand_in_controls.h"

struct NNModelManager {
    ModelManagerConfig config;
    bool loaded = false;
    // A load or a run is under way without the lock.
    bool busy = false;
    std::string modelName;
    zrnn::NetLease lease;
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

namespace zrnn {

struct State {
    std::mutex mutex;
    std::set<const NNModelManager*> managers;
    std::set<const NNTensorBuffer*> tensors;
    bool faultArmed[ZR_NN_FAULT_COUNT] = {};
    int32_t faultValue[ZR_NN_FAULT_COUNT] = {};
    std::vector<float> outputOverride;
    std::vector<ZrNNStandInCall> calls;
    uint32_t violations = 0;
    uint32_t forwardPasses = 0;
    std::string lastError;
    bool seenManager = false, seenInput = false, seenOutput = false, seenLoad = false;
    ModelManagerConfig lastManager{};
    TensorBufferConfig lastInput{};
    TensorBufferConfig lastOutput{};
    ModelLoadInfo lastLoad{};
    std::vector<float> lastRunInput;
    // Storage of destroyed tensors, for the next of their size: a runner
    // that creates its tensors for every frame then touches no fresh pages.
    std::vector<std::vector<float>> spareStorage;
};

State& GetState();

using Lock = std::unique_lock<std::mutex>;

NNModelManager* ManagerCreate(State& s, const ModelManagerConfig* config);
NNTensorBuffer* TensorCreate(State& s, NNModelManager* manager, const TensorBufferConfig* config);
int32_t ModelLoad(State& s, Lock& lock, NNModelManager* m, const ModelLoadInfo* infos,
                  uint32_t count);
void* TensorGetData(State& s, NNTensorBuffer* t);
int32_t ModelRun(State& s, Lock& lock, NNModelManager* m, const char* modelName,
                 NNTensorBuffer* const* inputs, uint32_t inputCount, NNTensorBuffer* const* outputs,
                 uint32_t outputCount, uint32_t timeoutMs);
void TensorDestroy(State& s, NNTensorBuffer* t);
int32_t ModelUnload(State& s, NNModelManager* m);
void ManagerDestroy(State& s, NNModelManager* m);

}  // namespace zrnn

#endif  // ZR_NN_LIFECYCLE_H
