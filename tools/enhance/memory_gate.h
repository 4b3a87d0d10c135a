// How many photos run at once when the command line does not say: one per
// core, and no more than the memory holds.
#ifndef LORVAN_TOOLS_MEMORY_GATE_H
#define LORVAN_TOOLS_MEMORY_GATE_H

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

namespace lorvan_tool {

// Resident bytes one photo of `pixels` pixels needs at its peak: the decoded
// picture, its NV12 frame, the host's source and destination frames, the
// result converted back and the encoded file.
uint64_t PhotoMemory(uint64_t pixels);

// The photo's pixel count from its header, without decoding it; 0 when the
// header cannot be read (the photo then fails on its own).
uint64_t PhotoPixels(const std::string& path);

// The image libraries' threads as many as the cores the process may use
// (its CPU set and CPU quota). Under a limit on the process's address space
// (ulimit -v), they and the network's threads are fewer, the allocator keeps to a
// few arenas (each reserves 64 MB of address space), and the threads start
// now, before a photo takes the room: a thread that cannot start later ends
// the process. Call once, early.
void FitThreadsToAddressSpace();

// Address space a network's run takes at most beside the frames.
constexpr size_t kModelRunAddressSpace = size_t{128} << 20;

// True when `bytes` more of address space cannot be had now: a failure just
// before is then memory's, not the input's or the model's.
bool AddressSpaceShort(size_t bytes);

// MemAvailable of /proc/meminfo, or less where a memory control group limits
// the run; 0 when unknown.
uint64_t AvailableMemory();

// Admits jobs while their memory fits the budget; a job alone is always
// admitted, however large.
class MemoryGate {
public:
    explicit MemoryGate(uint64_t budget) : budget_(budget) {}
    void Enter(uint64_t bytes);
    void Leave(uint64_t bytes);
    // True once a job had to wait for memory.
    bool waited() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    uint64_t budget_;
    uint64_t used_ = 0;
    int inside_ = 0;
    bool waited_ = false;
};

}  // namespace lorvan_tool

#endif  // LORVAN_TOOLS_MEMORY_GATE_H
