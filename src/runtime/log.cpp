#include "runtime/log.h"

#include <cstdarg>
#include <cstring>

#if __has_include(<android/log.h>)
#include <android/log.h>
#else
// Builds for unit tests under emulation have no liblog; the tests define it.
extern "C" int __android_log_vprint(int priority, const char* tag, const char* format,
                                    va_list args);
#endif

namespace lorvan {

void LogPrint(int priority, const char* tag, const char* format, ...) {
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
