#include "memory_gate.h"

#include <cstdio>
#include <cstring>

#include <exiv2/exiv2.hpp>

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

// What a memory control group still allows; 0 when none limits the run.
uint64_t GroupAllowance() {
    static const char* const kLimits[][2] = {
        {"/sys/fs/cgroup/memory.max", "/sys/fs/cgroup/memory.current"},
        {"/sys/fs/cgroup/memory/memory.limit_in_bytes",
         "/sys/fs/cgroup/memory/memory.usage_in_bytes"}};
    for (const auto& files : kLimits) {
        const uint64_t limit = NumberIn(files[0]);  // "max" reads as none
        if (limit == 0 || limit >= (1ull << 60))
            continue;
        const uint64_t used = NumberIn(files[1]);
        return limit > used ? limit - used : 1;
    }
    return 0;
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
