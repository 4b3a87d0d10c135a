// Working buffers from the host allocator.
//
// Every host buffer obtained is recorded in a process-wide list until it is
// released. AlignedMalloc layers an aligned block with a 12-byte header on a
// host buffer; MakeUniquePtr gives a single owner that releases on scope exit.
#ifndef LORVAN_RUNTIME_HOST_MEMORY_H
#define LORVAN_RUNTIME_HOST_MEMORY_H

#include <cstddef>
#include <cstdint>
#include <memory>

#include "lorvan_host.h"

namespace lorvan {

// Copies the three callbacks; replaces any earlier copy.
void SetMemAllocator(const zra_algo_mem_allocator_t* allocator);

void* driver_mem_malloc(uint32_t size);
void driver_mem_free(void* address);

// Number of host buffers currently recorded (for tests and diagnostics).
size_t BufferListSize();

// At least `size` usable bytes at an address aligned to `alignment` (a power
// of two). Requests below 1 MiB are raised to 1 MiB. Null on failure,
// including a request whose total does not fit in 32 bits.
void* AlignedMalloc(size_t size, uint32_t alignment, const char* tag, int line);
void AlignedFree(void* p, uint32_t alignment, const char* tag, int line);

template <typename T>
void BufferDeleter(T* p) {
    if (p != nullptr) {
        AlignedFree(p, 4096, "LORVAN", 0);
    }
}

template <typename T>
using UniqueBuffer = std::unique_ptr<T[], void (*)(T*)>;

// Logs the error line for a non-positive count; lives in host_memory.cpp so
// that the line names this layer's source file.
void LogNonPositiveCount();
// Byte count of `count` elements, or 0 when it does not fit in 32 bits.
uint32_t CheckedByteCount(int count, size_t elementSize);

// Owner of `count` elements of T. Empty (null, no deleter) when count <= 0;
// holds null when the allocation failed.
template <typename T>
UniqueBuffer<T> MakeUniquePtr(int count) {
    if (count <= 0) {
        LogNonPositiveCount();
        return UniqueBuffer<T>(nullptr, nullptr);
    }
    const uint32_t bytes = CheckedByteCount(count, sizeof(T));
    T* p = bytes == 0 ? nullptr : static_cast<T*>(AlignedMalloc(bytes, 4096, "LORVAN", 0));
    return UniqueBuffer<T>(p, &BufferDeleter<T>);
}

}  // namespace lorvan

#endif  // LORVAN_RUNTIME_HOST_MEMORY_H
