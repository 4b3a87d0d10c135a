// Android log output in the library's two line forms.
//
// Algorithm-log form: tag "LORVAN_AP_ALGO", prefix "[function.line ] ".
// Error-line form: tag "LORVAN_AP_ROUTER", prefix "[E] file: function : line   "
// (priority 6) or "[I] ..." (priority 4).
//
// The error-line form prints the base name of the source file. A source file
// whose log lines must carry another name defines LORVAN_LOG_SOURCE before
// including this header.
#ifndef LORVAN_RUNTIME_LOG_H
#define LORVAN_RUNTIME_LOG_H

#ifndef LORVAN_LOG_SOURCE
#define LORVAN_LOG_SOURCE __FILE__
#endif

namespace lorvan {

enum LogPriority : int {
    kLogDebug = 3,
    kLogInfo = 4,
    kLogWarn = 5,
    kLogError = 6,
};

// Hosts' log filters match the tags and both prefixes: keep them (CONTRIBUTING.md).
constexpr const char* kAlgoTag = "LORVAN_AP_ALGO";
constexpr const char* kRouterTag = "LORVAN_AP_ROUTER";

// Formats by printf rules and writes one entry with __android_log_vprint.
void LogPrint(int priority, const char* tag, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// The part of a path after its last '/', or the whole path without one.
const char* FileBaseName(const char* path);

}  // namespace lorvan

// Algorithm-log form, function name given explicitly.
#define LOGA_FN(priority, function, fmt, ...)                                                  \
    ::lorvan::LogPrint((priority), ::lorvan::kAlgoTag, "[%s.%-4d] " fmt, (function), __LINE__, \
                       ##__VA_ARGS__)
// Algorithm-log form under the calling function's name.
#define LOGA(priority, fmt, ...) LOGA_FN(priority, __func__, fmt, ##__VA_ARGS__)

// Error-line form at error priority, function name given explicitly.
#define LOGE_FN(function, fmt, ...)                                                         \
    ::lorvan::LogPrint(::lorvan::kLogError, ::lorvan::kRouterTag, "[E] %s: %s : %d   " fmt, \
                       ::lorvan::FileBaseName(LORVAN_LOG_SOURCE), (function), __LINE__,     \
                       ##__VA_ARGS__)
#define LOGE(fmt, ...) LOGE_FN(__func__, fmt, ##__VA_ARGS__)

// Error-line form at information priority.
#define LOGI_FN(function, fmt, ...)                                                        \
    ::lorvan::LogPrint(::lorvan::kLogInfo, ::lorvan::kRouterTag, "[I] %s: %s : %d   " fmt, \
                       ::lorvan::FileBaseName(LORVAN_LOG_SOURCE), (function), __LINE__,    \
                       ##__VA_ARGS__)
#define LOGI(fmt, ...) LOGI_FN(__func__, fmt, ##__VA_ARGS__)

#endif  // LORVAN_RUNTIME_LOG_H
