/*
 * Simulates a camera host's memory: every buffer is its own mapping whose usable bytes end at an
 * inaccessible page, so an overrun faults at once. The allocator callbacks log their calls and
 * track live buffers in one mutex-guarded state, which the counter functions read and the failure
 * switches change. Frames use the same guarded buffers but bypass the allocator, so they appear in
 * none of its logs or counts. ProcessParamFor ties two frames and a moon rectangle into a process
 * record.
 */
#include "host_camera.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <new>

namespace hostsim {
namespace {

// Descriptor: the operation table first, as the library expects, then ours.
struct SimIbuf {
    // Must stay the first member: the callbacks get the address of ops and cast it back to the
    // whole SimIbuf.
    ibuf_t ops;
    uint8_t* va;
    uint32_t size;
    // The whole mapping with its guard pages, as munmap needs it; va points somewhere inside.
    uint8_t* mapping;
    size_t mappingSize;
};

void* GetVa(ibuf_t* self) { return reinterpret_cast<SimIbuf*>(self)->va; }
// Keeps only the low 32 bits of the address, so on a 64-bit system the result cannot be turned
// back into a pointer.
uint32_t GetIova(ibuf_t* self) {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(reinterpret_cast<SimIbuf*>(self)->va));
}
uint32_t GetSize(ibuf_t* self) { return reinterpret_cast<SimIbuf*>(self)->size; }

size_t PageSize() { return static_cast<size_t>(sysconf(_SC_PAGESIZE)); }

// Counts buffers the system refused to this thread. Failures injected through the switches are not
// counted, and ResetCounters leaves it alone.
thread_local size_t t_refused = 0;

// Returns null on failure, with nothing left mapped. With 4096-byte pages, size 5000 gives a body
// of 8192 and a mapping of 16384; va lies 3192 bytes into the body, so byte 5000 is the first of
// the end guard. Pushing the data to the end means va is only as aligned as the size allows.
SimIbuf* NewGuardedBuffer(uint32_t size) {
    const size_t page = PageSize();
    const size_t body = (static_cast<size_t>(size) + page - 1) / page * page;
    const size_t mappingSize = body + 2 * page;
    // Everything starts inaccessible and only the body is opened below, which leaves a guard page
    // on either side.
    void* mapping = mmap(nullptr, mappingSize, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapping == MAP_FAILED) {
        ++t_refused;
        return nullptr;
    }
    uint8_t* base = static_cast<uint8_t*>(mapping);
    // For size 0 there is no body to open; va is then a distinct, non-null address that faults on
    // any access.
    if (body != 0 && mprotect(base + page, body, PROT_READ | PROT_WRITE) != 0) {
        munmap(mapping, mappingSize);
        ++t_refused;
        return nullptr;
    }
    // Called from the library's allocator callback: nothing may throw here.
    SimIbuf* buffer = new (std::nothrow) SimIbuf{};
    if (buffer == nullptr) {
        munmap(mapping, mappingSize);
        ++t_refused;
        return nullptr;
    }
    buffer->ops.get_va = &GetVa;
    buffer->ops.get_iova = &GetIova;
    buffer->ops.get_size = &GetSize;
    buffer->va = base + page + (body - size);
    buffer->size = size;
    buffer->mapping = base;
    buffer->mappingSize = mappingSize;
    return buffer;
}

void DeleteGuardedBuffer(SimIbuf* buffer) {
    munmap(buffer->mapping, buffer->mappingSize);
    delete buffer;
}

struct State {
    std::mutex mutex;
    // Keyed by the data address handed to the library; pooled buffers are not in here.
    std::map<void*, SimIbuf*> live;
    std::vector<MallocCall> mallocCalls;
    std::vector<FreeCall> freeCalls;
    uint64_t liveBytes = 0;
    uint64_t peakLiveBytes = 0;
    // Countdown to the allocation that fails; 0 means off.
    int failAt = 0;
    bool failAll = false;
    bool getIbufNull = false;
    bool reuse = false;
    std::multimap<uint32_t, SimIbuf*> pool;  // freed buffers by size, while reusing
};

State& TheState() {
    static State* state = new State;  // never destroyed: callbacks may run at exit
    return *state;
}

// Logs every request, including failed ones, whose result stays null. A pooled buffer is reused
// only for exactly the same size and keeps its old contents, whereas a fresh mapping reads as
// zeros.
void* SimMalloc(uint32_t size, const char* tag, malloc_param_v1* param) {
    State& s = TheState();
    std::lock_guard<std::mutex> lock(s.mutex);
    MallocCall call{size,
                    tag != nullptr ? tag : "",
                    param != nullptr,
                    param != nullptr ? param->version : 0,
                    param != nullptr ? param->flags : 0,
                    nullptr};
    bool fail = s.failAll;
    // Set to 3, this lets two calls through and fails the third; it then rests at 0, so later
    // calls succeed again.
    if (s.failAt > 0 && --s.failAt == 0) {
        fail = true;
    }
    if (!fail) {
        SimIbuf* buffer = nullptr;
        auto pooled = s.pool.find(size);
        if (pooled != s.pool.end()) {
            buffer = pooled->second;
            s.pool.erase(pooled);
        } else {
            buffer = NewGuardedBuffer(size);
        }
        if (buffer != nullptr) {
            s.live[buffer->va] = buffer;
            call.result = buffer->va;
            s.liveBytes += size;
            s.peakLiveBytes = std::max(s.peakLiveBytes, s.liveBytes);
        }
    }
    s.mallocCalls.push_back(call);
    return call.result;
}

// An address that is not live aborts the process, which covers null and a second free of the same
// buffer. Without reuse the memory is unmapped at once; with reuse it stays accessible in the
// pool.
void SimFree(void* address, const char* tag, malloc_param_v1* param) {
    State& s = TheState();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.freeCalls.push_back(FreeCall{address, tag != nullptr ? tag : "", param == nullptr});
    auto it = s.live.find(address);
    if (it == s.live.end()) {
        std::fprintf(stderr, "hostsim: free of unknown address %p\n", address);
        std::abort();
    }
    // The size is read before the buffer may be deleted below.
    s.liveBytes -= it->second->size;
    if (s.reuse) {
        s.pool.emplace(it->second->size, it->second);
    } else {
        DeleteGuardedBuffer(it->second);
    }
    s.live.erase(it);
}

// Finds a buffer only by its exact start address; a pointer into its middle gives null.
ibuf_t* SimGetIbuf(void* address) {
    State& s = TheState();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.getIbufNull) {
        return nullptr;
    }
    auto it = s.live.find(address);
    return it == s.live.end() ? nullptr : &it->second->ops;
}

const zra_algo_mem_allocator_t kAllocator = {&SimMalloc, &SimFree, &SimGetIbuf};

}  // namespace

const zra_algo_mem_allocator_t* Allocator() { return &kAllocator; }

size_t RefusedOnThisThread() { return t_refused; }

// Live buffers, the pool and the reuse setting are kept. The peak restarts from the bytes still
// live, not from zero.
void ResetCounters() {
    State& s = TheState();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.mallocCalls.clear();
    s.freeCalls.clear();
    s.failAt = 0;
    s.failAll = false;
    s.getIbufNull = false;
    s.peakLiveBytes = s.liveBytes;
}

size_t LiveAllocations() {
    State& s = TheState();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.live.size();
}

uint64_t LiveBytes() {
    State& s = TheState();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.liveBytes;
}

uint64_t PeakLiveBytes() {
    State& s = TheState();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.peakLiveBytes;
}

// Returns a copy made under the lock, so later allocations do not disturb the caller's list.
std::vector<MallocCall> MallocCalls() {
    State& s = TheState();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.mallocCalls;
}

std::vector<FreeCall> FreeCalls() {
    State& s = TheState();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.freeCalls;
}

// Counts from this call on: 1 fails the next allocation, 0 cancels a pending failure.
void FailMallocNumber(int n) {
    State& s = TheState();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.failAt = n;
}

void FailAllMallocs(bool fail) {
    State& s = TheState();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.failAll = fail;
}

void SetGetIbufReturnsNull(bool returnsNull) {
    State& s = TheState();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.getIbufNull = returnsNull;
}

// Switching reuse off unmaps the pooled buffers; those still live are unmapped when they are
// freed.
void SetBufferReuse(bool reuse) {
    State& s = TheState();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.reuse = reuse;
    if (!reuse) {
        for (auto& entry : s.pool) {
            DeleteGuardedBuffer(entry.second);
        }
        s.pool.clear();
    }
}

Frame::Frame(uint32_t size) : descriptor_(NewGuardedBuffer(size)) {
    // A frame that cannot be mapped is memory running short, which a host
    // reports and survives.
    if (descriptor_ == nullptr)
        throw std::bad_alloc();
}

// Runs only for a fully constructed Frame, so the descriptor is never null here.
Frame::~Frame() { DeleteGuardedBuffer(static_cast<SimIbuf*>(descriptor_)); }

ibuf_t* Frame::ibuf() { return &static_cast<SimIbuf*>(descriptor_)->ops; }
uint8_t* Frame::data() { return static_cast<SimIbuf*>(descriptor_)->va; }
uint32_t Frame::size() const { return static_cast<SimIbuf*>(descriptor_)->size; }

// The record borrows both descriptors, so the frames must outlive its use. Layouts are copied
// without being checked against the buffer sizes.
LorvanAlgoProcessParam ProcessParamFor(Frame& src, FrameLayout srcLayout, Frame& dst,
                                       FrameLayout dstLayout, int left, int top, int width,
                                       int height, bool fusion) {
    LorvanAlgoProcessParam p;
    // Clears the fields not set below, the reserved bytes among them.
    std::memset(&p, 0, sizeof(p));
    p.srcIbuf = src.ibuf();
    p.srcSize = src.size();
    p.srcWidth = srcLayout.width;
    p.srcHeight = srcLayout.height;
    p.srcStride = srcLayout.stride;
    // Equal to the height, meaning no spare rows between luma and chroma.
    p.srcScanline = srcLayout.height;
    p.moonPositionLeft = left;
    p.moonPositionTop = top;
    p.moonPositionWidth = width;
    p.moonPositionHeight = height;
    p.is_successful_fusion_processed = fusion ? 1 : 0;
    p.dstIbuf = dst.ibuf();
    p.dstWidth = dstLayout.width;
    p.dstHeight = dstLayout.height;
    p.dstStride = dstLayout.stride;
    p.dstSize = dst.size();
    return p;
}

}  // namespace hostsim
