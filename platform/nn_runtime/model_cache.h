// Compiled models kept across loads: a device's runtime compiles a model
// once, and a process that runs many frames with one model file should not
// parse, check and set up the network for each. An entry is found by a hash
// of the model bytes, confirmed by the bytes themselves and the tensors'
// shapes, and holds a small pool of nets: a loaded manager borrows one for
// itself, since one net must not run on two threads at once.
#ifndef ZR_NN_MODEL_CACHE_H
#define ZR_NN_MODEL_CACHE_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "dnn_net.h"
#include "onnx_check.h"
#include "zr_nn_adapter.h"

namespace zrnn {

class CompiledModel;

// A net lent to one loaded manager until it is handed back.
struct NetLease {
    std::shared_ptr<CompiledModel> model;
    DnnNetPtr net;
    bool pooled = false;  // counted in its model's pool
};

struct LeaseResult {
    NetLease lease;  // a net when `verdict` is kAccepted
    Verdict verdict = Verdict::kBroken;
    std::string why;
};

struct CacheCounts {
    uint32_t modelsChecked = 0;  // model bytes checked and compiled anew
    uint32_t netsBuilt = 0;      // nets set up from model bytes
    uint32_t hits = 0;           // leases of a model compiled before
    uint32_t models = 0;         // compiled models kept now
    uint32_t idleNets = 0;       // their nets not lent now
};

// A net for the model `data` with tensors of the shapes of `in` and `out`:
// an idle one of the compiled model, else a new one, the model checked
// first when it is new. Takes the cache's own lock only while it looks and
// files; checking and building run unlocked.
LeaseResult LeaseNet(const uint8_t* data, size_t size, const TensorBufferConfig& in,
                     const TensorBufferConfig& out);
// The net goes back to its model's pool, or away when the model is no
// longer kept.
void ReturnNet(NetLease lease);

// Drops every compiled model; nets lent now go away when handed back.
void EmptyCache();

CacheCounts GetCacheCounts();
void ResetCacheCounts();

}  // namespace zrnn

#endif  // ZR_NN_MODEL_CACHE_H
