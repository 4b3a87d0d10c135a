// The benchmarks' host: the simulated allocator, installed once per process.
#ifndef LORVAN_BENCH_HOST_H
#define LORVAN_BENCH_HOST_H

#include "host_camera.h"
#include "runtime/host_memory.h"

namespace benchhost {

inline void InstallHostAllocator() {
    static const bool installed = [] {
        lorvan::SetMemAllocator(hostsim::Allocator());
        return true;
    }();
    (void)installed;
}

}  // namespace benchhost

#endif  // LORVAN_BENCH_HOST_H
