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
// The text with source line numbers taken out of both prefixes:
// "[Fn.12  ] text" becomes "[Fn] text", "[E] f.cpp: Fn : 12   text" becomes
// "[E] f.cpp: Fn   text".
std::string WithoutLineNumbers(const std::string& text);
// The text of every captured line, line numbers taken out.
std::vector<std::string> TextsWithoutLineNumbers();
// Captured lines, line numbers taken out, that start with `prefix`.
std::vector<Line> FindNormalized(const std::string& prefix);

// Every captured line, one per row, for failure messages.
std::string Dump();
// Also print captured lines to stderr (off by default).
void SetEcho(bool echo);

}  // namespace testlog

#endif  // LORVAN_TESTS_LOG_CAPTURE_H
