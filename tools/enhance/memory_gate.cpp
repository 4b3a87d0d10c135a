#include "memory_gate.h"

#include <malloc.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include <exiv2/exiv2.hpp>
#include <opencv2/core.hpp>

#include "cpu_budget.h"

namespace lorvan_tool {

namespace {

// The first number in a file; 0 when there is none.
uint64_t NumberIn(const char* path) {
    FILE* file = std::fopen(path, "r");
    if (file == nullptr)
        return 0;
    unsigned long long value = 0;
    if (std::fscanf(file, "%llu", &value) != 1)
        value = 0;
    std::fclose(file);
    return value;
}

// A value of a "name value" line in a control group's memory.stat; 0 when
// missing.
uint64_t StatValue(const std::string& path, const char* name) {
    FILE* file = std::fopen(path.c_str(), "r");
    if (file == nullptr)
        return 0;
    char key[64];
    unsigned long long value = 0, found = 0;
    while (std::fscanf(file, "%63s %llu", key, &value) == 2) {
        if (std::strcmp(key, name) == 0) {
            found = value;
            break;
        }
    }
    std::fclose(file);
    return found;
}

// The run's control group in a hierarchy: "memory" for the first version's
// controller, "" for the unified one.
std::string GroupOf(const std::string& controller) {
    FILE* file = std::fopen("/proc/self/cgroup", "r");
    if (file == nullptr)
        return "";
    char line[1024];
    std::string path;
    while (std::fgets(line, sizeof(line), file) != nullptr) {
        std::string text = line;
        while (!text.empty() && text.back() == '\n')
            text.pop_back();
        const size_t first = text.find(':'), second = text.find(':', first + 1);
        if (first == std::string::npos || second == std::string::npos)
            continue;
        const std::string controllers = text.substr(first + 1, second - first - 1);
        const bool match =
            controller.empty()
                ? controllers.empty()
                : ("," + controllers + ",").find("," + controller + ",") != std::string::npos;
        if (match) {
            path = text.substr(second + 1);
            break;
        }
    }
    std::fclose(file);
    return path;
}

// What the memory control groups of the run still allow, the tightest of
// its group and the groups above it; 0 when none limits it. Reclaimable
// file pages do not count as used.
uint64_t GroupAllowance() {
    struct Hierarchy {
        const char* root;
        const char* controller;
        const char* limit;
        const char* usage;
        const char* inactive;
    } const kHierarchies[] = {
        {"/sys/fs/cgroup", "", "memory.max", "memory.current", "inactive_file"},
        {"/sys/fs/cgroup/memory", "memory", "memory.limit_in_bytes", "memory.usage_in_bytes",
         "total_inactive_file"},
    };
    uint64_t tightest = 0;
    for (const Hierarchy& h : kHierarchies) {
        std::string group = GroupOf(h.controller);
        while (true) {
            const std::string folder = std::string(h.root) + (group == "/" ? "" : group);
            const uint64_t limit = NumberIn((folder + "/" + h.limit).c_str());  // "max": none
            if (limit != 0 && limit < (1ull << 60)) {
                const uint64_t used = NumberIn((folder + "/" + h.usage).c_str());
                const uint64_t idle = StatValue(folder + "/memory.stat", h.inactive);
                const uint64_t busy = used > idle ? used - idle : 0;
                const uint64_t left = limit > busy ? limit - busy : 1;
                tightest = tightest == 0 || left < tightest ? left : tightest;
            }
            if (group.empty() || group == "/")
                break;
            const size_t slash = group.find_last_of('/');
            group = slash == 0 || slash == std::string::npos ? "/" : group.substr(0, slash);
        }
    }
    return tightest;
}

}  // namespace

uint64_t PhotoMemory(uint64_t pixels) {
    // Measured peak of one photo: 12.5 bytes a pixel (1.31 GB for 108 MP,
    // 226 MB for 12 MP), with a margin for the allocator.
    constexpr uint64_t kBytesPerPixel = 16;
    constexpr uint64_t kFixed = 64ull << 20;
    return pixels * kBytesPerPixel + kFixed;
}

uint64_t PhotoPixels(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return 0;  // a pipe would block the opening; the photo fails on its own
    try {
        auto image = Exiv2::ImageFactory::open(path);
        if (image.get() == nullptr)
            return 0;
        image->readMetadata();
        return static_cast<uint64_t>(image->pixelWidth()) *
               static_cast<uint64_t>(image->pixelHeight());
    } catch (const std::exception&) {
        return 0;
    }
}

void FitThreadsToAddressSpace() {
    const unsigned cores = UsableCores();
    struct rlimit limit;
    if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
        // The image libraries' pool would otherwise size itself by the
        // machine, not by the CPU set or quota the process runs in.
        cv::setNumThreads(static_cast<int>(cores));
        return;
    }
    mallopt(M_ARENA_MAX, 2);
    // The process itself takes about half a gigabyte of address space; each
    // thread beyond the first gets 128 MB of what is left.
    const uint64_t megabytes = static_cast<uint64_t>(limit.rlim_cur) >> 20;
    const uint64_t spare = megabytes > 640 ? (megabytes - 640) / 128 : 0;
    const int threads = static_cast<int>(std::min<uint64_t>(cores, 1 + spare));
    if (std::getenv("ZR_NN_THREADS") == nullptr)
        setenv("ZR_NN_THREADS", std::to_string(threads).c_str(), 1);
    cv::setNumThreads(threads);
    if (threads > 1) {
        // Every thread of the pool takes a stripe, and so starts.
        cv::parallel_for_(cv::Range(0, threads * 4), [](const cv::Range&) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        });
    }
}

bool AddressSpaceShort(size_t bytes) {
    void* probe =
        mmap(nullptr, bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (probe == MAP_FAILED)
        return true;
    munmap(probe, bytes);
    return false;
}

uint64_t AvailableMemory() {
    FILE* file = std::fopen("/proc/meminfo", "r");
    if (file == nullptr)
        return 0;
    char line[256];
    uint64_t available = 0;
    while (std::fgets(line, sizeof(line), file) != nullptr) {
        unsigned long long kib = 0;
        if (std::sscanf(line, "MemAvailable: %llu kB", &kib) == 1) {
            available = static_cast<uint64_t>(kib) * 1024;
            break;
        }
    }
    std::fclose(file);
    const uint64_t group = GroupAllowance();
    return group != 0 && (available == 0 || group < available) ? group : available;
}

void MemoryGate::Enter(uint64_t bytes) {
    std::unique_lock<std::mutex> lock(mutex_);
    auto fits = [&] { return inside_ == 0 || used_ + bytes <= budget_; };
    if (!fits()) {
        waited_ = true;
        changed_.wait(lock, fits);
    }
    used_ += bytes;
    ++inside_;
}

void MemoryGate::Leave(uint64_t bytes) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        used_ -= bytes;
        --inside_;
    }
    changed_.notify_all();
}

bool MemoryGate::waited() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return waited_;
}

}  // namespace lorvan_tool
