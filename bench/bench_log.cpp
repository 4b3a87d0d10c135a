/*
 * Takes the place of Android's two log entry points: both hand the format and its arguments to one
 * parser, which adds up the cost of each stage timing line in a mutex-guarded map that the reader
 * empties by swapping.
 */
#include "bench_log.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace benchlog {
namespace {

std::mutex g_mutex;
std::map<std::string, double> g_stageTimes;

void Record(const char* format, va_list args) {
    if (std::strstr(format, "[LORVAN_TIME]") == nullptr) {
        return;
    }
    char line[512];
    std::vsnprintf(line, sizeof(line), format, args);
    const char* start = std::strstr(line, "===");
    const char* end = start != nullptr ? std::strstr(start + 3, "===") : nullptr;
    const char* cost = end != nullptr ? std::strstr(end, "cost: ") : nullptr;
    if (cost == nullptr) {
        return;
    }
    std::string stage(start + 3, end);
    // The name is what stands between the two "===" marks, less trailing spaces: "=== blur ===
    // cost: 2.5" adds 2.5 to " blur", its leading space kept.
    stage.erase(stage.find_last_not_of(' ') + 1);
    std::lock_guard<std::mutex> lock(g_mutex);
    g_stageTimes[stage] += std::strtod(cost + 6, nullptr);
}

}  // namespace

std::map<std::string, double> TakeStageTimes() {
    std::lock_guard<std::mutex> lock(g_mutex);
    std::map<std::string, double> times;
    times.swap(g_stageTimes);
    return times;
}

}  // namespace benchlog

extern "C" int __android_log_vprint(int, const char*, const char* format, va_list args) {
    benchlog::Record(format, args);
    return 1;
}

extern "C" int __android_log_print(int, const char*, const char* format, ...) {
    va_list args;
    va_start(args, format);
    benchlog::Record(format, args);
    va_end(args);
    return 1;
}
