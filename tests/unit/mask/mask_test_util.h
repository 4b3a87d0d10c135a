// Guarded planes with canary padding and a fixture that checks that every
// host buffer is released.
#ifndef LORVAN_TESTS_MASK_TEST_UTIL_H
#define LORVAN_TESTS_MASK_TEST_UTIL_H

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "host_camera.h"
#include "log_capture.h"
#include "runtime/host_memory.h"

namespace masktest {

// Samples may hold this value too: PaddingIntact looks only at bytes outside the picture, so a
// sample of 0xA5 causes no false alarm.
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
        // Fills the whole frame, samples included, so a new plane reads 0xA5 until one of the fill
        // methods runs.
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
        // With no values, size() - 1 would wrap to the largest size_t; the bound of 0 keeps the
        // distribution valid, though it is not drawn from then.
        std::uniform_int_distribution<size_t> pick(0, values.empty() ? 0 : values.size() - 1);
        for (int y = 0; y < height_; ++y) {
            for (int x = 0; x < width_; ++x) {
                at(y, x) = values.empty() ? static_cast<uint8_t>(any(rng)) : values[pick(rng)];
            }
        }
    }
    // Copies this plane's width and height, so `other` must be at least as large. The strides may
    // differ, and the padding here keeps its canary.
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
            // Leaving the padding out lets planes of different strides compare equal when their
            // samples match.
            out.insert(out.end(), data() + y * stride_, data() + y * stride_ + width_);
        }
        return out;
    }
    // Sorts each byte by row i / stride and column i % stride. With width 5 and stride 8, byte 14
    // is row 1, column 6, so it must still hold the canary. At height 0 every byte counts as
    // padding.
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
    // Multiplies in 64 bits, and gives one byte when the product is zero or negative, so that the
    // frame is never asked for with size 0.
    static size_t Bytes(int stride, int height) {
        const long long n = static_cast<long long>(stride) * height;
        return n > 0 ? static_cast<size_t>(n) : 1u;
    }
    int width_;
    int height_;
    int stride_;
    hostsim::Frame frame_;
};

// Log text with the source line numbers replaced by "N":
// "[Fn.12  ] text" -> "[Fn.N] text", "[E] f.cpp: Fn : 12   text" -> "[E] f.cpp: Fn : N   text".
inline std::string Normalized(const std::string& text) {
    // An empty range gives false, so text with no number in the expected place is returned
    // unchanged.
    auto digitsAndBlanks = [&](size_t from, size_t to, bool blanks) {
        if (from >= to) {
            return false;
        }
        for (size_t i = from; i < to; ++i) {
            const char c = text[i];
            if (!(c >= '0' && c <= '9') && !(blanks && c == ' ')) {
                return false;
            }
        }
        return true;
    };
    if (text.rfind("[E] ", 0) == 0 || text.rfind("[I] ", 0) == 0) {
        // In "[E] f.cpp: Fn : 12   text" the number runs from just after " : " to the next three
        // blanks; the blanks themselves are kept.
        const size_t colon = text.find(" : ");
        const size_t gap = colon == std::string::npos ? colon : text.find("   ", colon + 3);
        if (gap != std::string::npos && digitsAndBlanks(colon + 3, gap, false)) {
            return text.substr(0, colon + 3) + "N" + text.substr(gap);
        }
        return text;
    }
    if (text.rfind("[", 0) == 0) {
        const size_t close = text.find("] ");
        // Searches backwards from the bracket, so a name with dots of its own loses only what
        // follows the last one. Blanks are allowed here because the number may be padded, as in
        // "[Fn.12  ]".
        const size_t dot = close == std::string::npos ? close : text.rfind('.', close);
        if (dot != std::string::npos && digitsAndBlanks(dot + 1, close, true)) {
            return text.substr(0, dot + 1) + "N" + text.substr(close);
        }
    }
    return text;
}

inline std::vector<std::string> NormalizedLines() {
    std::vector<std::string> out;
    for (const testlog::Line& line : testlog::Lines()) {
        out.push_back(Normalized(line.text));
    }
    return out;
}

// Each test starts with the host's allocator installed, fresh counters and an empty log, and fails
// at the end if a host allocation or a buffer list entry is left.
class HostFixture : public ::testing::Test {
protected:
    void SetUp() override {
        lorvan::SetMemAllocator(hostsim::Allocator());
        hostsim::ResetCounters();
        hostsim::FailMallocNumber(0);
        testlog::Clear();
    }
    void TearDown() override {
        // Puts back the value SetUp chose, so a failure a test armed does not reach the next one.
        hostsim::FailMallocNumber(0);
        EXPECT_EQ(hostsim::LiveAllocations(), 0u);
        EXPECT_EQ(lorvan::BufferListSize(), 0u);
    }
    // The size AlignedMalloc asks the host for.
    static uint32_t HostRequest(uint64_t size, uint32_t alignment) {
        // Sizes below 1 MiB are raised to it before the overhead is added: 8 bytes at alignment
        // 128 give 1048576 + 128 + 11 = 1048715.
        return static_cast<uint32_t>((size < 1048576u ? 1048576u : size) + alignment + 11u);
    }
    // The fixed seed gives each test the same samples on every run, so a failure can be repeated.
    std::mt19937 rng_{12345};
};

}  // namespace masktest

#endif  // LORVAN_TESTS_MASK_TEST_UTIL_H
