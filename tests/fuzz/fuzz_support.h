// Shared pieces of the fuzz targets: a reader over the fuzzer's bytes and the
// check that ends the run on a broken promise.
#ifndef LORVAN_TESTS_FUZZ_SUPPORT_H
#define LORVAN_TESTS_FUZZ_SUPPORT_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "lorvan_algo.h"

namespace fuzz {

// Reads fixed-size values from the front of the input; past the end every
// value reads as zero, so short inputs stay meaningful.
class Reader {
public:
    Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    template <typename T>
    T Take() {
        T value{};
        uint8_t bytes[sizeof(T)] = {};
        const size_t n = size_ < sizeof(T) ? size_ : sizeof(T);
        if (n != 0)
            std::memcpy(bytes, data_, n);
        std::memcpy(&value, bytes, sizeof(T));
        data_ += n;
        size_ -= n;
        return value;
    }
    uint8_t Byte() { return Take<uint8_t>(); }
    // A value in [lo, hi].
    int Int(int lo, int hi) {
        const uint32_t span = static_cast<uint32_t>(hi - lo) + 1u;
        return lo + static_cast<int>(span == 0 ? Take<uint32_t>() : Take<uint16_t>() % span);
    }
    const uint8_t* Rest() const { return data_; }
    size_t RestSize() const { return size_; }

private:
    const uint8_t* data_;
    size_t size_;
};

// Fills `size` bytes cyclically from `pattern` (a fixed ramp when empty).
void Fill(uint8_t* dst, size_t size, const uint8_t* pattern, size_t patternSize);

// Ends the process with a message: the fuzzer reports it as a crash.
[[noreturn]] void Fail(const char* what, long long value);

inline bool DefinedResult(int32_t rc) {
    return rc == RC_OK || rc == RC_Failed || rc == RC_NullPointer || rc == RC_InvalidArgument ||
           rc == -1;
}

}  // namespace fuzz

#endif  // LORVAN_TESTS_FUZZ_SUPPORT_H
