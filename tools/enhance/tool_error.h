// Failures of the tools: the exit status and the one line that tells a person
// which file and what went wrong.
#ifndef LORVAN_TOOLS_TOOL_ERROR_H
#define LORVAN_TOOLS_TOOL_ERROR_H

#include <cstdio>
#include <new>
#include <stdexcept>
#include <string>

namespace lorvan_tool {

// Exit statuses; --help and the README list them.
enum ExitCode {
    kExitOk = 0,
    kExitInternal = 1,       // unexpected: out of memory and the like
    kExitUsage = 2,          // unknown option, missing or bad value
    kExitInput = 3,          // input unreadable, corrupt, truncated, wrong size or extension
    kExitNoMoon = 4,         // no moon found
    kExitRect = 5,           // moon rectangle outside the frame or too small
    kExitModel = 6,          // model file missing or not usable
    kExitLibrary = 7,        // the library reported another failure
    kExitOutput = 8,         // output cannot be written
    kExitSomeFailed = 9,     // many photos: at least one failed
    kExitTooFewFrames = 10,  // a stack: fewer than two usable frames
    kExitInterrupted = 130,  // many photos: stopped by Ctrl-C, as a shell reports SIGINT
};

class ToolError : public std::runtime_error {
public:
    ToolError(int code, const std::string& message) : std::runtime_error(message), code_(code) {}
    int code() const { return code_; }

private:
    int code_;
};

// OpenCV's failed allocation ("Insufficient memory"), or a thread the image
// libraries could not start: memory running short, as bad_alloc is.
inline bool SaysOutOfMemory(const std::exception& e) {
    const std::string what = e.what();
    return what.find("(-4:Insufficient memory)") != std::string::npos ||
           what.find("pthread_create has failed") != std::string::npos;
}

// Runs a tool's main: every failure that reaches it becomes one line
// "tool: message" on standard error and its exit status.
template <typename Main>
int RunTool(const char* tool, Main main) {
    std::string message;
    int code = kExitInternal;
    try {
        return main();
    } catch (const ToolError& e) {
        message = e.what();
        code = e.code();
    } catch (const std::bad_alloc&) {
        message = "out of memory";
    } catch (const std::exception& e) {
        message = SaysOutOfMemory(e) ? "out of memory" : e.what();
    }
    std::fprintf(stderr, "%s: %s\n", tool, message.c_str());
    return code;
}

}  // namespace lorvan_tool

#endif  // LORVAN_TOOLS_TOOL_ERROR_H
