// Host camera service simulator: allocator callbacks, buffer descriptors and
// frame buffers as a camera host hands them to the library.
//
// Every buffer sits between two PROT_NONE guard pages and ends right at the
// trailing one, so that a read or write past its end faults at once. The
// simulator is process-wide because the allocator callbacks carry no context.
#ifndef LORVAN_PLATFORM_HOST_CAMERA_H
#define LORVAN_PLATFORM_HOST_CAMERA_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "lorvan_algo.h"
#include "lorvan_host.h"

namespace hostsim {

struct MallocCall {
    uint32_t size;
    std::string tag;
    bool hasParam;
    uint32_t word0;
    uint32_t word1;
    void* result;
};

struct FreeCall {
    void* address;
    std::string tag;
    bool paramIsNull;
};

// Callbacks of the simulated allocator.
const zra_algo_mem_allocator_t* Allocator();

// Forgets recorded calls and faults and starts the peak afresh from the
// bytes live now; live buffers stay live.
void ResetCounters();

// Buffers handed out by the allocator and not yet freed.
size_t LiveAllocations();
// Their requested sizes summed, and the largest that sum has been since the
// last ResetCounters (or the start).
uint64_t LiveBytes();
uint64_t PeakLiveBytes();
std::vector<MallocCall> MallocCalls();
std::vector<FreeCall> FreeCalls();

// The n-th malloc call from now on returns null (1 is the next call); 0 never.
void FailMallocNumber(int n);
// Every malloc returns null while set.
void FailAllMallocs(bool fail);
// get_ibuf returns null while set.
void SetGetIbufReturnsNull(bool returnsNull);

// While set, the allocator works as a camera host's buffer pool: a freed
// buffer keeps its pages (and its bytes) and is handed out again for a later
// request of the same size, so its pages are not touched for the first time
// again. Off by default: every buffer is then fresh. Turning it off returns
// the pooled pages to the system.
void SetBufferReuse(bool reuse);

// Buffers whose pages the system refused on the calling thread since it
// started (the library's requests and frames alike): a failure of the
// library's call while this grew is memory running short.
size_t RefusedOnThisThread();

// A host frame buffer with its descriptor, filled with zeros; throws
// std::bad_alloc when its pages cannot be had.
class Frame {
public:
    explicit Frame(uint32_t size);
    ~Frame();
    Frame(const Frame&) = delete;
    Frame& operator=(const Frame&) = delete;

    ibuf_t* ibuf();
    uint8_t* data();
    uint32_t size() const;

private:
    void* descriptor_;
};

// Where an NV12 image lies in a frame buffer.
struct FrameLayout {
    int width;
    int height;
    int stride;
};

// A process record as a host fills it for two frame buffers: sizes from the
// buffers, the luma height as the source scanline, the moon rectangle and the
// fusion flag; every other field zero.
LorvanAlgoProcessParam ProcessParamFor(Frame& src, FrameLayout srcLayout, Frame& dst,
                                       FrameLayout dstLayout, int left, int top, int width,
                                       int height, bool fusion);

}  // namespace hostsim

#endif  // LORVAN_PLATFORM_HOST_CAMERA_H
