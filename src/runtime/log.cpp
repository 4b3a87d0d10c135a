#include "runtime/log.h"

#include <strings.h>

#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "lorvan_config.h"

#if __has_include(<android/log.h>)
#include <android/log.h>
#else
// Builds for unit tests under emulation have no liblog; the tests define it.
extern "C" int __android_log_vprint(int priority, const char* tag, const char* format,
                                    va_list args);
#endif

namespace lorvan {

#if LORVAN_HOST_LAYOUT
namespace {

// A workstation's liblog writes every entry to standard error; a host that
// wants fewer names the lowest priority to write in LORVAN_LOG_PRIORITY.
// Unset, empty or not understood: everything, as on a device.
int PriorityNamed(const char* name) {
    if (name == nullptr || name[0] == '\0') {
        return kLogDebug;
    }
    static const struct {
        const char* name;
        int priority;
    } kNames[] = {
        {"debug", kLogDebug}, {"info", kLogInfo},        {"warn", kLogWarn},
        {"error", kLogError}, {"silent", kLogError + 2},
    };
    for (const auto& entry : kNames) {
        if (strcasecmp(name, entry.name) == 0) {
            return entry.priority;
        }
    }
    char* end = nullptr;
    const long number = std::strtol(name, &end, 10);
    return end != name && *end == '\0' && number >= 0 && number <= 8 ? static_cast<int>(number)
                                                                     : kLogDebug;
}

int LowestPriorityWritten() {
    static const int lowest = PriorityNamed(std::getenv("LORVAN_LOG_PRIORITY"));
    return lowest;
}

}  // namespace
#endif

void LogPrint(int priority, const char* tag, const char* format, ...) {
#if LORVAN_HOST_LAYOUT
    if (priority < LowestPriorityWritten()) {
        return;
    }
#endif
    va_list args;
    va_start(args, format);
    __android_log_vprint(priority, tag, format, args);
    va_end(args);
}

const char* FileBaseName(const char* path) {
    const char* slash = std::strrchr(path, '/');
    return slash != nullptr ? slash + 1 : path;
}

}  // namespace lorvan
