#include "model_cache.h"

#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

#include "record_checks.h"

namespace zrnn {

namespace {

// A few models (a process seldom runs more than one) and a few nets each:
// as many handles as run frames at once keep a warm net, more get one for
// their load only. A warm net of a 512 x 512 network holds its
// activations, tens of MiB.
constexpr size_t kCachedModels = 4;
constexpr size_t kNetsPerModel = 8;

uint64_t Rotl(uint64_t v, int s) { return (v << s) | (v >> (64 - s)); }

// The key: the size and words sampled evenly across the bytes, so that
// finding a model of a few MiB costs microseconds; the bytes themselves
// confirm every match, so models that differ only between the samples just
// miss each other.
uint64_t HashBytes(const uint8_t* data, size_t size) {
    constexpr uint64_t kMul1 = 0x9E3779B185EBCA87ull;
    constexpr uint64_t kMul2 = 0xC2B2AE3D27D4EB4Full;
    constexpr size_t kSamples = 512;
    uint64_t h = static_cast<uint64_t>(size) * kMul1;
    auto mix = [&](uint64_t word) { h = Rotl(h ^ (word * kMul2), 31) * kMul1; };
    if (size <= kSamples * sizeof(uint64_t)) {
        for (size_t i = 0; i < size; ++i) {
            mix(data[i]);
        }
    } else {
        const size_t step = (size - sizeof(uint64_t)) / (kSamples - 1);
        for (size_t k = 0; k < kSamples; ++k) {
            uint64_t word;
            std::memcpy(&word, data + k * step, sizeof(word));
            mix(word);
        }
    }
    return h ^ (h >> 29);
}

struct Sides {
    uint32_t channels, height, width;
    bool operator==(const Sides& o) const {
        return channels == o.channels && height == o.height && width == o.width;
    }
};

Sides SidesOf(const TensorBufferConfig& c) { return Sides{c.channels, c.height, c.width}; }

ExpectedTensor ExpectedOf(const char* name, const TensorBufferConfig& c) {
    return ExpectedTensor{name, {c.batch, c.channels, c.height, c.width}};
}

}  // namespace

class CompiledModel {
public:
    uint64_t hash = 0;
    std::vector<uint8_t> bytes;
    Sides in{}, out{};
    // Guarded by the cache's lock; `bytes` and the sides never change.
    std::vector<DnnNetPtr> idle;
    size_t pooledNets = 0;  // idle and lent
    uint64_t lastUse = 0;

    bool Is(uint64_t h, const uint8_t* data, size_t size, const Sides& i, const Sides& o) const {
        return hash == h && bytes.size() == size && in == i && out == o &&
               std::memcmp(bytes.data(), data, size) == 0;
    }
};

namespace {

struct Cache {
    std::mutex mutex;
    std::vector<std::shared_ptr<CompiledModel>> models;
    uint64_t clock = 0;
    CacheCounts counts;
};

Cache& GetCache() {
    static Cache* cache = new Cache();  // never destroyed: usable during exit
    return *cache;
}

// The compiled models go when the runtime is unloaded (at the latest when
// the process ends), before OpenCV, which the runtime depends on: nothing of
// theirs is left for a leak checker to puzzle over.
struct DropModelsAtUnload {
    ~DropModelsAtUnload() { EmptyCache(); }
} g_dropModelsAtUnload;

std::shared_ptr<CompiledModel> Find(Cache& c, uint64_t hash, const uint8_t* data, size_t size,
                                    const Sides& in, const Sides& out) {
    for (const std::shared_ptr<CompiledModel>& m : c.models) {
        if (m->Is(hash, data, size, in, out)) {
            return m;
        }
    }
    return nullptr;
}

bool Kept(const Cache& c, const CompiledModel* model) {
    for (const std::shared_ptr<CompiledModel>& m : c.models) {
        if (m.get() == model) {
            return true;
        }
    }
    return false;
}

// Under the lock: an idle net of `m`, or the promise of a new one, pooled
// while the pool has room.
NetLease Borrow(Cache& c, const std::shared_ptr<CompiledModel>& m) {
    NetLease lease;
    lease.model = m;
    m->lastUse = ++c.clock;
    if (!m->idle.empty()) {
        lease.net = std::move(m->idle.back());
        m->idle.pop_back();
        lease.pooled = true;
    } else if (m->pooledNets < kNetsPerModel) {
        ++m->pooledNets;
        lease.pooled = true;
    }
    return lease;
}

// Under the lock: the least recently used models beyond the bound, handed
// to the caller to destroy unlocked.
std::vector<std::shared_ptr<CompiledModel>> Evict(Cache& c) {
    std::vector<std::shared_ptr<CompiledModel>> gone;
    while (c.models.size() > kCachedModels) {
        size_t oldest = 0;
        for (size_t i = 1; i < c.models.size(); ++i) {
            if (c.models[i]->lastUse < c.models[oldest]->lastUse) {
                oldest = i;
            }
        }
        gone.push_back(std::move(c.models[oldest]));
        c.models.erase(c.models.begin() + static_cast<long>(oldest));
    }
    return gone;
}

// A net for a lease that Borrow left without one; a failed build gives its
// pool place back.
LeaseResult Complete(Cache& c, NetLease lease, const uint8_t* data, size_t size) {
    LeaseResult result;
    if (lease.net == nullptr) {
        lease.net = BuildNet(data, size, &result.why);
        std::lock_guard<std::mutex> lock(c.mutex);
        if (lease.net == nullptr) {
            if (lease.pooled) {
                --lease.model->pooledNets;
            }
            return result;
        }
        ++c.counts.netsBuilt;
    }
    result.lease = std::move(lease);
    result.verdict = Verdict::kAccepted;
    return result;
}

}  // namespace

LeaseResult LeaseNet(const uint8_t* data, size_t size, const TensorBufferConfig& in,
                     const TensorBufferConfig& out) {
    Cache& c = GetCache();
    const uint64_t hash = HashBytes(data, size);
    const Sides inSides = SidesOf(in), outSides = SidesOf(out);
    {
        std::unique_lock<std::mutex> lock(c.mutex);
        if (std::shared_ptr<CompiledModel> m = Find(c, hash, data, size, inSides, outSides)) {
            ++c.counts.hits;
            NetLease lease = Borrow(c, m);
            lock.unlock();
            return Complete(c, std::move(lease), m->bytes.data(), m->bytes.size());
        }
    }

    LeaseResult result;
    const CheckResult check =
        CheckOnnxModel(data, size, ExpectedOf(kInputName, in), ExpectedOf(kOutputName, out));
    {
        std::lock_guard<std::mutex> lock(c.mutex);
        ++c.counts.modelsChecked;
    }
    if (check.verdict != Verdict::kAccepted) {
        result.verdict = check.verdict;
        result.why = check.why;
        return result;
    }
    DnnNetPtr net = BuildNet(data, size, &result.why);
    if (net == nullptr) {
        return result;
    }
    auto model = std::make_shared<CompiledModel>();
    model->hash = hash;
    model->bytes.assign(data, data + size);
    model->in = inSides;
    model->out = outSides;

    std::vector<std::shared_ptr<CompiledModel>> evicted;
    {
        std::lock_guard<std::mutex> lock(c.mutex);
        ++c.counts.netsBuilt;
        // Another thread may have filed the same model meanwhile.
        std::shared_ptr<CompiledModel> kept = Find(c, hash, data, size, inSides, outSides);
        if (kept == nullptr) {
            kept = model;
        }
        kept->lastUse = ++c.clock;
        if (kept == model) {
            c.models.push_back(model);
            evicted = Evict(c);
        }
        result.lease.model = kept;
        if (kept->pooledNets < kNetsPerModel) {
            ++kept->pooledNets;
            result.lease.pooled = true;
        }
    }
    result.lease.net = std::move(net);
    result.verdict = Verdict::kAccepted;
    result.why.clear();
    return result;
}

void ReturnNet(NetLease lease) {
    if (lease.model == nullptr) {
        return;
    }
    Cache& c = GetCache();
    std::lock_guard<std::mutex> lock(c.mutex);
    if (!lease.pooled) {
        return;
    }
    if (lease.net != nullptr && Kept(c, lease.model.get())) {
        lease.model->idle.push_back(std::move(lease.net));
    } else {
        --lease.model->pooledNets;
    }
    // What is left of the lease (a net not kept, a model no longer kept)
    // goes when it leaves this scope, after the lock.
}

void EmptyCache() {
    std::vector<std::shared_ptr<CompiledModel>> gone;
    Cache& c = GetCache();
    std::lock_guard<std::mutex> lock(c.mutex);
    gone.swap(c.models);
}

CacheCounts GetCacheCounts() {
    Cache& c = GetCache();
    std::lock_guard<std::mutex> lock(c.mutex);
    CacheCounts counts = c.counts;
    counts.models = static_cast<uint32_t>(c.models.size());
    counts.idleNets = 0;
    for (const std::shared_ptr<CompiledModel>& m : c.models) {
        counts.idleNets += static_cast<uint32_t>(m->idle.size());
    }
    return counts;
}

void ResetCacheCounts() {
    Cache& c = GetCache();
    std::lock_guard<std::mutex> lock(c.mutex);
    c.counts = CacheCounts();
}

}  // namespace zrnn
