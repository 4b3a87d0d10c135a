// Guarded planes with canary padding, and the host fixture with the size
// AlignedMalloc asks the host for.
#ifndef LORVAN_TESTS_MASK_TEST_UTIL_H
#define LORVAN_TESTS_MASK_TEST_UTIL_H

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "host_buffers_fixture.h"
#include "host_camera.h"
#include "log_capture.h"
#include "runtime/host_memory.h"

namespace masktest {

constexpr uint8_t kCanary = 0xA5;

// A plane in a host frame that ends at a guard page; bytes between width and
// stride hold the canary.
class Plane {
public:
    Plane(int width, int height, int stride)
        : width_(width),
          height_(height),
          stride_(stride),
          frame_(static_cast<uint32_t>(Bytes(stride, height))) {
        std::memset(frame_.data(), kCanary, frame_.size());
    }
    Plane(const Plane&) = delete;
    Plane& operator=(const Plane&) = delete;

    uint8_t* data() { return frame_.data(); }
    int width() const { return width_; }
    int height() const { return height_; }
    int stride() const { return stride_; }
    uint8_t& at(int y, int x) { return frame_.data()[y * stride_ + x]; }

    void Fill(uint8_t v) {
        for (int y = 0; y < height_; ++y) {
            std::memset(frame_.data() + y * stride_, v, static_cast<size_t>(width_));
        }
    }
    // Samples drawn from `values` (any byte when empty).
    void FillRandom(std::mt19937& rng, const std::vector<uint8_t>& values = {}) {
        std::uniform_int_distribution<int> any(0, 255);
        std::uniform_int_distribution<size_t> pick(0, values.empty() ? 0 : values.size() - 1);
        for (int y = 0; y < height_; ++y) {
            for (int x = 0; x < width_; ++x) {
                at(y, x) = values.empty() ? static_cast<uint8_t>(any(rng)) : values[pick(rng)];
            }
        }
    }
    void CopyFrom(Plane& other) {
        for (int y = 0; y < height_; ++y) {
            std::memcpy(data() + y * stride_, other.data() + y * other.stride(),
                        static_cast<size_t>(width_));
        }
    }
    // The used samples, row by row.
    std::vector<uint8_t> Samples() {
        std::vector<uint8_t> out;
        for (int y = 0; y < height_; ++y) {
            out.insert(out.end(), data() + y * stride_, data() + y * stride_ + width_);
        }
        return out;
    }
    bool PaddingIntact() {
        const uint8_t* p = frame_.data();
        for (size_t i = 0; i < frame_.size(); ++i) {
            const bool used = height_ > 0 && static_cast<int>(i / stride_) < height_ &&
                              static_cast<int>(i % stride_) < width_;
            if (!used && p[i] != kCanary) {
                return false;
            }
        }
        return true;
    }

private:
    static size_t Bytes(int stride, int height) {
        const long long n = static_cast<long long>(stride) * height;
        return n > 0 ? static_cast<size_t>(n) : 1u;
    }
    int width_;
    int height_;
    int stride_;
    hostsim::Frame frame_;
};

class HostFixture : public testsupport::HostBuffersTest {
protected:
    // The size AlignedMalloc asks the host for.
    static uint32_t HostRequest(uint64_t size, uint32_t alignment) {
        return static_cast<uint32_t>((size < 1048576u ? 1048576u : size) + alignment + 11u);
    }
    std::mt19937 rng_{12345};
};

}  // namespace masktest

#endif  // LORVAN_TESTS_MASK_TEST_UTIL_H
