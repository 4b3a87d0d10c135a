// Failures of the tools: the exit status and the one line that tells a person
// which file and what went wrong.
#ifndef LORVAN_TOOLS_TOOL_ERROR_H
#define LORVAN_TOOLS_TOOL_ERROR_H

#include <stdexcept>
#include <string>

namespace lorvan_tool {

// Exit statuses; --help and the README list them.
enum ExitCode {
    kExitOk = 0,
    kExitInternal = 1,   // unexpected: out of memory and the like
    kExitUsage = 2,      // unknown option, missing or bad value
    kExitInput = 3,      // input unreadable, corrupt, truncated, wrong size or extension
    kExitNoMoon = 4,     // no moon found
    kExitRect = 5,       // moon rectangle outside the frame or too small
    kExitModel = 6,      // model file missing or not usable
    kExitLibrary = 7,    // the library reported another failure
    kExitOutput = 8,     // output cannot be written
    kExitSomeFailed = 9, // many photos: at least one failed
};

class ToolError : public std::runtime_error {
public:
    ToolError(int code, const std::string& message) : std::runtime_error(message), code_(code) {}
    int code() const { return code_; }

private:
    int code_;
};

}  // namespace lorvan_tool

#endif  // LORVAN_TOOLS_TOOL_ERROR_H
