// The camera host side of lorvan-enhance: frames from the host simulator,
// the library's log lines and file opens caught on their way out.
#ifndef LORVAN_TOOLS_LIBRARY_HOST_H
#define LORVAN_TOOLS_LIBRARY_HOST_H

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "moon_finder.h"
#include "nv12_image.h"

namespace lorvan_tool {

// Set before any handle exists. An empty path keeps the library's own.
void RedirectModelFile(const std::string& path);
void RedirectDumpDirectory(const std::string& dir);
// The path the library opens the model from, after any redirection.
std::string ModelFileInUse();

// Loads the property store and points it at `propertyFile`. False with a
// reason when the store cannot be loaded.
bool UsePropertyFile(const std::string& propertyFile, std::string* error);

const char* ResultName(int32_t rc);

class LibraryHandle {
public:
    LibraryHandle();
    ~LibraryHandle();
    LibraryHandle(const LibraryHandle&) = delete;
    LibraryHandle& operator=(const LibraryHandle&) = delete;

    int32_t initResult() const { return initResult_; }
    void* get() const { return handle_; }

private:
    void* handle_ = nullptr;
    int32_t initResult_ = 0;
};

struct FrameRun {
    int32_t rc = 0;
    Rect used;  // the rectangle after the library's own corrections
    std::vector<std::pair<std::string, double>> stages;  // from "[LORVAN_TIME]" lines
    double totalMs = -1;
    std::vector<std::string> errors;  // the library's error-priority lines
    std::vector<std::string> dumps;   // dump files written, in order
};

// One frame through LorvanAlgoProcess; `dst` gets the destination frame.
FrameRun ProcessFrame(void* handle, const Nv12Frame& src, Nv12Frame* dst, const Rect& moon,
                      bool fusion);

}  // namespace lorvan_tool

#endif  // LORVAN_TOOLS_LIBRARY_HOST_H
