#include "memory_gate.h"

#include <cstdio>
#include <cstring>

#include <exiv2/exiv2.hpp>

namespace lorvan_tool {

uint64_t PhotoMemory(uint64_t pixels) {
    // Measured peak of one photo, with a margin for the allocator.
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
    return available;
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
