// Controls of the CPU runtime stand-in, for tests, tools and benchmarks:
// injected faults, a log of every call, handle accounting, output
// overrides, counters of its work, its compiled-model cache and its thread
// count. Process-wide; not meant for concurrent test setup (the calls
// themselves are safe on any thread).
#ifndef ZR_NN_STAND_IN_CONTROLS_H
#define ZR_NN_STAND_IN_CONTROLS_H

#include "zr_nn_adapter.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum ZrNNStandInFault {
    ZR_NN_FAULT_MANAGER_CREATE = 0,    // NNModelManagerCreateWithConfig returns null
    ZR_NN_FAULT_INPUT_TENSOR_CREATE,   // tensor creation of "Placeholder" returns null
    ZR_NN_FAULT_OUTPUT_TENSOR_CREATE,  // tensor creation of "output" returns null
    ZR_NN_FAULT_LOAD,                  // NNModelLoadFromBuffer returns the fault value
    ZR_NN_FAULT_INPUT_DATA_NULL,       // NNTensorBufferGetData of the input returns null
    ZR_NN_FAULT_OUTPUT_DATA_NULL,      // NNTensorBufferGetData of the output returns null
    ZR_NN_FAULT_RUN,                   // NNModelRun returns the fault value
    ZR_NN_FAULT_UNLOAD,                // NNModelUnload returns the fault value (after unloading)
    ZR_NN_FAULT_COUNT
} ZrNNStandInFault;

typedef enum ZrNNStandInCallKind {
    ZR_NN_CALL_MANAGER_CREATE = 1,
    ZR_NN_CALL_TENSOR_CREATE,
    ZR_NN_CALL_MODEL_LOAD,
    ZR_NN_CALL_TENSOR_GET_DATA,
    ZR_NN_CALL_MODEL_RUN,
    ZR_NN_CALL_TENSOR_DESTROY,
    ZR_NN_CALL_MODEL_UNLOAD,
    ZR_NN_CALL_MANAGER_DESTROY,
} ZrNNStandInCallKind;

typedef struct ZrNNStandInCall {
    int32_t kind;          // ZrNNStandInCallKind
    int32_t result;        // int32 result; for pointer results 1 = non-null, 0 = null
    const void* manager;   // manager passed or created
    const void* tensor;    // tensor passed or created (first input for runs)
    const void* output;    // first output tensor of a run
    uint32_t count;        // load: model count; run: input count
    uint32_t outputCount;  // run: output count
    uint32_t timeoutMs;    // run: last argument
    char name[32];         // tensor name at creation, model name at load/run
} ZrNNStandInCall;

// Arms `fault`; `value` is the result returned by load, run and unload faults
// (0 picks -1). Armed faults stay until cleared and act on every matching call.
ZR_NN_API void ZrNNStandInSetFault(ZrNNStandInFault fault, int32_t value);
// Disarms every fault and drops any output override.
ZR_NN_API void ZrNNStandInClearFaults(void);

// When set, every successful run fills the output storage with `values`
// repeated cyclically instead of the network's output. Null or 0 clears it.
ZR_NN_API void ZrNNStandInSetOutputOverride(const float* values, uint32_t count);

// Call log since the last reset.
ZR_NN_API void ZrNNStandInResetLog(void);
ZR_NN_API uint32_t ZrNNStandInCallCount(void);
// Empties the call log and releases its storage, keeping the misuse count:
// for long runs, whose log would otherwise grow to its limit.
ZR_NN_API void ZrNNStandInForgetCalls(void);
// 0 on success, -1 when `index` is out of range.
ZR_NN_API int32_t ZrNNStandInGetCall(uint32_t index, ZrNNStandInCall* call);

// Managers and tensors created and not yet destroyed.
ZR_NN_API uint32_t ZrNNStandInLiveHandles(void);
// Misuse seen since the last reset: unknown or destroyed handles, a manager
// destroyed before its tensors or while loaded, records changed after load.
ZR_NN_API uint32_t ZrNNStandInViolations(void);
// Why the last call failed or the last violation, empty when none.
ZR_NN_API const char* ZrNNStandInLastError(void);

// Copies of the records handed over most recently (pointers in them refer to
// the caller's memory and may be dangling by now). 0 when all were seen.
ZR_NN_API int32_t ZrNNStandInLastRecords(ModelManagerConfig* manager, TensorBufferConfig* input,
                                         TensorBufferConfig* output, ModelLoadInfo* load);
// Copies up to `count` floats of the input storage as it was at the last run;
// returns the number copied.
ZR_NN_API uint32_t ZrNNStandInLastRunInput(float* values, uint32_t count);

// The stand-in's work since the last ZrNNStandInResetLog, and what its
// cache holds now.
typedef struct ZrNNStandInCounters {
    uint32_t forwardPasses;  // networks run
    uint32_t modelsChecked;  // model bytes checked and compiled anew
    uint32_t netsBuilt;      // networks set up from model bytes
    uint32_t cacheHits;      // loads of a model compiled before
    uint32_t cachedModels;   // compiled models kept now
    uint32_t idleNets;       // their networks not lent to a manager now
} ZrNNStandInCounters;
ZR_NN_API void ZrNNStandInGetCounters(ZrNNStandInCounters* counters);

// Forgets every compiled model; a loaded manager keeps its network until it
// unloads.
ZR_NN_API void ZrNNStandInEmptyCache(void);

// Threads of every forward pass from now on, for the whole process; 0 is
// OpenCV's default. Without this call, the environment variable
// ZR_NN_THREADS (a positive count) decides at the first manager.
ZR_NN_API void ZrNNStandInSetThreads(int32_t count);
ZR_NN_API int32_t ZrNNStandInThreads(void);

#ifdef __cplusplus
}  // extern "C"
#endif

#endif  // ZR_NN_STAND_IN_CONTROLS_H
