/*
 * Obtains working buffers through callbacks installed by the host and records each one, so that a
 * later free can find the buffer an address belongs to. AlignedMalloc places an aligned block with
 * a small header inside such a buffer, and AlignedFree follows the header back to the raw address.
 * Installing, allocating, freeing and counting all take the same mutex. SetMemAllocator must come
 * first, as allocation returns null without it.
 */
#include "runtime/host_memory.h"

#include <pthread.h>

#include <cstdlib>
#include <cstring>

#include "runtime/log.h"

namespace lorvan {
namespace {

constexpr uint32_t kMinRequest = 1048576;  // every host request is at least 1 MiB
constexpr uint32_t kHeaderBytes = 12;      // total (4 bytes) + raw address (8 bytes)
const char* const kHostTag = "lorvan_algo";

struct BufferRecord {
    ibuf_t* descriptor;
    void* address;
};

// Growable array of the host buffers held, in allocation order.
struct BufferList {
    BufferRecord* records;
    // The first `size` records are live; `size` stays at or below `capacity`.
    size_t size;
    size_t capacity;
};

BufferList g_bufferList;
pthread_mutex_t g_bufferMutex = PTHREAD_MUTEX_INITIALIZER;
zra_algo_mem_allocator_t g_allocator;  // all null until the first SetMemAllocator

// Unlocks on every return path of the enclosing scope. Host callbacks run while the lock is held
// and the mutex is not recursive, so they must not call back into the functions that take it.
class MutexLock {
public:
    explicit MutexLock(pthread_mutex_t* mutex) : mutex_(mutex) { pthread_mutex_lock(mutex_); }
    ~MutexLock() { pthread_mutex_unlock(mutex_); }
    MutexLock(const MutexLock&) = delete;
    MutexLock& operator=(const MutexLock&) = delete;

private:
    pthread_mutex_t* mutex_;
};

// Frees the array of records, not the host buffers they describe.
void ReleaseBufferList() {
    std::free(g_bufferList.records);
    g_bufferList = BufferList{nullptr, 0, 0};
}

void DestroyBufferMutex() { pthread_mutex_destroy(&g_bufferMutex); }

// The attribute runs this when the library is loaded, ahead of ordinary calls into it.
__attribute__((constructor)) void StartUpBufferList() {
    g_bufferList = BufferList{nullptr, 0, 0};
    // Registered from inside the library, so they run when it is unloaded.
    std::atexit(DestroyBufferMutex);
    // Handlers run in reverse order of registration, so the list is released before the mutex is
    // destroyed.
    std::atexit(ReleaseBufferList);
}

bool AppendRecord(const BufferRecord& record) {
    if (g_bufferList.size == g_bufferList.capacity) {
        // Capacity goes 16, 32, 64; the first realloc gets a null pointer and acts as malloc.
        const size_t capacity = g_bufferList.capacity == 0 ? 16 : g_bufferList.capacity * 2;
        void* grown = std::realloc(g_bufferList.records, capacity * sizeof(BufferRecord));
        // On failure the old array is still valid and stays in place, because the result was kept
        // apart.
        if (grown == nullptr) {
            return false;
        }
        g_bufferList.records = static_cast<BufferRecord*>(grown);
        g_bufferList.capacity = capacity;
    }
    g_bufferList.records[g_bufferList.size++] = record;
    return true;
}

// Keeps allocation order: removing index 1 of 4 moves records 2 and 3 down. `index` must be below
// `size`.
void RemoveRecord(size_t index) {
    std::memmove(&g_bufferList.records[index], &g_bufferList.records[index + 1],
                 (g_bufferList.size - index - 1) * sizeof(BufferRecord));
    --g_bufferList.size;
}

}  // namespace

// `allocator` must not be null. Buffers already held will be freed through the new callbacks.
void SetMemAllocator(const zra_algo_mem_allocator_t* allocator) {
    MutexLock lock(&g_bufferMutex);
    g_allocator = *allocator;
}

size_t BufferListSize() {
    MutexLock lock(&g_bufferMutex);
    return g_bufferList.size;
}

void* driver_mem_malloc(uint32_t size) {
    MutexLock lock(&g_bufferMutex);
    if (g_allocator.malloc == nullptr) {
        LOGE("no host allocator installed. size:%u", size);
        return nullptr;
    }
    malloc_param_v1 param = {0, 1};
    void* buffer = g_allocator.malloc(size, kHostTag, &param);
    if (buffer == nullptr) {
        LOGE("allocate buffer is failed for driver_mem_malloc. size:%d", static_cast<int>(size));
        return nullptr;
    }
    // From here on a failure hands the buffer back, so that it is not lost.
    if (g_allocator.get_ibuf == nullptr) {
        LOGE("get_ibuf is NULL , pls checkout your mem_allocator version.");
        g_allocator.free(buffer, kHostTag, nullptr);
        return nullptr;
    }
    ibuf_t* descriptor = g_allocator.get_ibuf(buffer);
    if (descriptor == nullptr) {
        LOGE("%s get ibuf fail p:%p", "driver_mem_malloc", buffer);
        g_allocator.free(buffer, kHostTag, nullptr);
        return nullptr;
    }
    if (!AppendRecord(BufferRecord{descriptor, descriptor->get_va(descriptor)})) {
        LOGE("buffer list is full p:%p", buffer);
        g_allocator.free(buffer, kHostTag, nullptr);
        return nullptr;
    }
    return descriptor->get_va(descriptor);
}

// Accepts any address inside a recorded buffer, not just its start. The end is exclusive: base
// 1000 with size 100 matches 1000 to 1099. An address that matches no record is ignored without a
// log line.
void driver_mem_free(void* address) {
    if (address == nullptr) {
        LOGE("Input ptr for driver_mem_free is NULL, return.");
        return;
    }
    MutexLock lock(&g_bufferMutex);
    const uintptr_t target = reinterpret_cast<uintptr_t>(address);
    for (size_t i = 0; i < g_bufferList.size; ++i) {
        ibuf_t* descriptor = g_bufferList.records[i].descriptor;
        const uintptr_t base = reinterpret_cast<uintptr_t>(descriptor->get_va(descriptor));
        const uintptr_t size = descriptor->get_size(descriptor);
        if (base <= target && target < base + size) {
            // The descriptor is not used after the free, and the loop ends here because the
            // removal shifts later records.
            g_allocator.free(descriptor->get_va(descriptor), kHostTag, nullptr);
            RemoveRecord(i);
            return;
        }
    }
}

void* AlignedMalloc(size_t size, uint32_t alignment, const char* /*tag*/, int /*line*/) {
    const uint64_t request = size < kMinRequest ? kMinRequest : size;
    // Room for the worst placement: 1048576 bytes at alignment 4096 need 1048576 + 4096 + 11 =
    // 1052683.
    const uint64_t total = request + alignment + (kHeaderBytes - 1);
    if (total > UINT32_MAX) {
        LOGE("request does not fit in 32 bits. size:%zu alignment:%u", size, alignment);
        return nullptr;
    }
    uint8_t* raw = static_cast<uint8_t*>(driver_mem_malloc(static_cast<uint32_t>(total)));
    if (raw == nullptr) {
        return nullptr;
    }
    // Skips the header, then rounds to the alignment, so 12 bytes always remain before `p`: raw
    // 5000 at 4096 gives 9107, masked to 8192. The mask works only for powers of two.
    const uintptr_t start = reinterpret_cast<uintptr_t>(raw) + kHeaderBytes + alignment - 1;
    uint8_t* p = reinterpret_cast<uint8_t*>(start & ~static_cast<uintptr_t>(alignment - 1));
    const uint32_t total32 = static_cast<uint32_t>(total);
    // The total sits at p - 12 and the raw address at p - 8; memcpy is used since small alignments
    // leave these places unaligned.
    std::memcpy(p - 12, &total32, sizeof(total32));
    std::memcpy(p - 8, &raw, sizeof(raw));
    return p;
}

// `p` must come from AlignedMalloc, because the 8 bytes before it are taken as the raw address.
void AlignedFree(void* p, uint32_t /*alignment*/, const char* /*tag*/, int /*line*/) {
    if (p == nullptr) {
        return;
    }
    void* raw = nullptr;
    std::memcpy(&raw, static_cast<uint8_t*>(p) - 8, sizeof(raw));
    driver_mem_free(raw);
}

void LogNonPositiveCount() { LOGE_FN("MakeUniquePtr", "sz is less than zero."); }

// Multiplies in 64 bits so the limit can be tested: 2000000000 elements of 4 bytes make 8000000000
// and return 0, which MakeUniquePtr turns into a null owner without allocating.
uint32_t CheckedByteCount(int count, size_t elementSize) {
    const uint64_t bytes = static_cast<uint64_t>(count) * elementSize;
    if (bytes > UINT32_MAX) {
        LOGE_FN("MakeUniquePtr", "size does not fit in 32 bits. count:%d", count);
        return 0;
    }
    return static_cast<uint32_t>(bytes);
}

}  // namespace lorvan
