#include "fuzz_support.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace fuzz {

void Fill(uint8_t* dst, size_t size, const uint8_t* pattern, size_t patternSize) {
    for (size_t i = 0; i < size; ++i) {
        dst[i] = patternSize != 0 ? pattern[i % patternSize] : static_cast<uint8_t>(i * 7 + 3);
    }
}

void Fail(const char* what, long long value) {
    std::fprintf(stderr, "fuzz check failed: %s (%lld)\n", what, value);
    std::abort();
}

}  // namespace fuzz

// The library's log lines are formatted (so that every argument is read) and
// dropped: printing them would swamp the fuzzer's own output.
extern "C" int __android_log_vprint(int, const char*, const char* format, va_list args) {
    char line[1024];
    return std::vsnprintf(line, sizeof(line), format, args);
}

extern "C" int __android_log_print(int priority, const char* tag, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int n = __android_log_vprint(priority, tag, format, args);
    va_end(args);
    return n;
}
