// Captures the library's Android log lines. The test executable defines
// __android_log_print and __android_log_vprint itself and exports them, so
// that the library binds to these instead of the real log.
#ifndef LORVAN_TESTS_LOG_CAPTURE_H
#define LORVAN_TESTS_LOG_CAPTURE_H

#include <string>
#include <vector>

namespace testlog {

struct Line {
    int priority;
    std::string tag;
    std::string text;
};

void Clear();
std::vector<Line> Lines();
// Lines whose text contains `needle`.
std::vector<Line> Find(const std::string& needle);
bool Contains(const std::string& needle);
// Every captured line, one per row, for failure messages.
std::string Dump();
// Also print captured lines to stderr (off by default).
void SetEcho(bool echo);

}  // namespace testlog

#endif  // LORVAN_TESTS_LOG_CAPTURE_H
