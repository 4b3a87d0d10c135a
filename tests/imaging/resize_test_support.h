// Shared pieces of the resize tests: the host fixture, random planes,
// guarded buffers and log-line matching without line numbers.
#ifndef LORVAN_TESTS_RESIZE_SUPPORT_H
#define LORVAN_TESTS_RESIZE_SUPPORT_H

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
#include "runtime/log.h"

namespace resizetest {

using HostBuffersTest = testsupport::HostBuffersTest;

inline std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> v(n);
    for (uint8_t& b : v) {
        b = static_cast<uint8_t>(rng() & 0xFF);
    }
    return v;
}

// Guarded host frames (they end at a PROT_NONE page): copy in, copy out.
inline void Fill(hostsim::Frame& frame, const std::vector<uint8_t>& content) {
    std::memcpy(frame.data(), content.data(), content.size());
}
inline std::vector<uint8_t> Bytes(hostsim::Frame& frame) {
    return std::vector<uint8_t>(frame.data(), frame.data() + frame.size());
}

// A captured line with this tag and priority whose text, line number taken
// out, is exactly `text`.
inline bool HasLine(const char* tag, int priority, const std::string& text) {
    for (const testlog::Line& line : testlog::Lines()) {
        if (line.tag == tag && line.priority == priority &&
            testlog::WithoutLineNumbers(line.text) == text) {
            return true;
        }
    }
    return false;
}

// Algorithm-log line "[fn.<line> ] message" at `priority`.
inline bool HasAlgoLine(int priority, const std::string& fn, const std::string& message) {
    return HasLine("LORVAN_AP_ALGO", priority, "[" + fn + "] " + message);
}

// Error-line form "[E] file: fn : <line>   message" at error priority.
inline bool HasErrorLine(const std::string& file, const std::string& fn,
                         const std::string& message) {
    return HasLine("LORVAN_AP_ROUTER", 6, "[E] " + file + ": " + fn + "   " + message);
}

inline bool HasSizeLessThanZeroLine() {
    return HasErrorLine("host_memory.cpp", "MakeUniquePtr", "sz is less than zero.");
}

// Host request for a buffer of `bytes` from MakeUniquePtr.
inline uint32_t HostRequest(uint32_t bytes) {
    return (bytes < 1048576u ? 1048576u : bytes) + 4096u + 11u;
}

}  // namespace resizetest

#endif  // LORVAN_TESTS_RESIZE_SUPPORT_H
