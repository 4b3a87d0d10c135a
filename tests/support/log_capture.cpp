/*
 * Stores log calls as formatted lines in one global list and lets tests search it. Both log entry
 * points pass through Record, which appends under the mutex. The queries work on the copy that
 * Lines returns, so they hold no lock while they search, and lines logged meanwhile do not disturb
 * them. The list grows until Clear is called, so a test that wants only its own lines clears it
 * first.
 */
#include "log_capture.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace testlog {
namespace {

std::mutex g_mutex;
std::vector<Line> g_lines;
bool g_echo = false;

void Record(int priority, const char* tag, const char* format, va_list args) {
    // vsnprintf cuts longer messages to 4095 characters plus the terminator.
    char buffer[4096];
    std::vsnprintf(buffer, sizeof(buffer), format, args);
    std::lock_guard<std::mutex> lock(g_mutex);
    g_lines.push_back(Line{priority, tag != nullptr ? tag : "", buffer});
    if (g_echo) {
        std::fprintf(stderr, "%d %s %s\n", priority, tag, buffer);
    }
}

}  // namespace

void Clear() {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_lines.clear();
}

std::vector<Line> Lines() {
    // The mutex is not recursive, so code that already holds it must not call this.
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_lines;
}

std::vector<Line> Find(const std::string& needle) {
    std::vector<Line> found;
    for (const Line& line : Lines()) {
        if (line.text.find(needle) != std::string::npos) {
            found.push_back(line);
        }
    }
    return found;
}

bool Contains(const std::string& needle) { return !Find(needle).empty(); }

std::string Dump() {
    std::string all;
    for (const Line& line : Lines()) {
        all += std::to_string(line.priority) + " " + line.tag + " " + line.text + "\n";
    }
    return all;
}

namespace {

size_t SkipDigits(const std::string& text, size_t at) {
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
        ++at;
    }
    return at;
}

}  // namespace

std::string WithoutLineNumbers(const std::string& text) {
    // "[E] file: function : 123   text" or "[I] ..."
    if (text.compare(0, 4, "[E] ") == 0 || text.compare(0, 4, "[I] ") == 0) {
        const size_t colon = text.find(" : ");
        // A missing " : " is carried on as npos, and the check below then returns the text
        // unchanged.
        const size_t digitsEnd = colon == std::string::npos ? colon : SkipDigits(text, colon + 3);
        if (digitsEnd != std::string::npos && digitsEnd > colon + 3) {
            return text.substr(0, colon) + text.substr(digitsEnd);
        }
        return text;
    }
    // "[function.12  ] text"
    if (text.empty() || text[0] != '[') {
        return text;
    }
    const size_t close = text.find("] ");
    // Searching backwards from the bracket takes the last dot, so earlier dots in the name
    // survive: "[a.b.12  ] t" becomes "[a.b] t".
    const size_t dot = close == std::string::npos ? close : text.rfind('.', close);
    if (dot == std::string::npos || dot == 0) {
        return text;
    }
    size_t end = SkipDigits(text, dot + 1);
    if (end == dot + 1) {
        return text;
    }
    while (end < close && text[end] == ' ') {
        ++end;
    }
    // Only digits and padding may stand between the dot and the bracket; "[fn.12x] t" is returned
    // unchanged.
    return end == close ? text.substr(0, dot) + text.substr(close) : text;
}

std::vector<std::string> TextsWithoutLineNumbers() {
    std::vector<std::string> texts;
    for (const Line& line : Lines()) {
        texts.push_back(WithoutLineNumbers(line.text));
    }
    return texts;
}

std::vector<Line> FindNormalized(const std::string& prefix) {
    std::vector<Line> found;
    // Taken by value because the text is rewritten; the returned lines carry the stripped text.
    for (Line line : Lines()) {
        line.text = WithoutLineNumbers(line.text);
        if (line.text.compare(0, prefix.size(), prefix) == 0) {
            found.push_back(line);
        }
    }
    return found;
}

void SetEcho(bool echo) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_echo = echo;
}

}  // namespace testlog

extern "C" __attribute__((visibility("default"))) int __android_log_vprint(int priority,
                                                                           const char* tag,
                                                                           const char* format,
                                                                           va_list args) {
    testlog::Record(priority, tag, format, args);
    return 1;
}

extern "C" __attribute__((visibility("default"))) int __android_log_print(int priority,
                                                                          const char* tag,
                                                                          const char* format, ...) {
    va_list args;
    va_start(args, format);
    // The variable arguments become a va_list so that both entry points share Record.
    testlog::Record(priority, tag, format, args);
    va_end(args);
    return 1;
}
