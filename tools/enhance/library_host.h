// The camera host side of lorvan-enhance: frames from the host simulator,
// the library's log lines and file opens caught on their way out.
#ifndef LORVAN_TOOLS_LIBRARY_HOST_H
#define LORVAN_TOOLS_LIBRARY_HOST_H

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "moon_finder.h"
#include "nv12_image.h"

namespace hostsim {
class Frame;
}

namespace lorvan_tool {

// Set before any handle exists. An empty path keeps the library's own.
void RedirectModelFile(const std::string& path);
void RedirectDumpDirectory(const std::string& dir);
// The folder this thread's frames dump into, instead of the one above (empty:
// that one again).
void SetThreadDumpDirectory(const std::string& dir);
// From now on every dump open fails, so that a folder of dumps can be removed
// while a frame is still running; safe from any thread.
void RefuseDumps();
// The path the library opens the model from, after any redirection.
std::string ModelFileInUse();

// The liblorvan file this process runs (symbolic links resolved), and in
// `version` the version its name carries ("liblorvan.so.1.0.0": 1.0.0), or
// "unknown" for a file of another name.
std::string LoadedLibraryFile(std::string* version);

// Hands the model file to the runtime as the library will, with the tensors
// the library describes (model/model_contract.h): empty when the runtime takes its declared
// tensors, otherwise what differs. Other problems of the file are left to the first frame. The
// runtime keeps the model compiled for the frames.
std::string ModelTensorsDiffer(const std::string& path);

// Those tensors in words: 1×1×side×side floats, their names in and out.
std::string ModelTensorsText();

// Threads of every forward pass, for `jobs` photos at a time to share the
// cores; ZR_NN_THREADS in the environment has the last word.
void ShareCoresAmongJobs(unsigned jobs);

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
    // The call failed where memory ran short: the host's buffers were
    // refused, or little address space was left after it.
    bool memoryShort = false;
};

// Where the library's file opens go during one call; empty fields keep the
// process-wide choice. Calls on different threads may name different files.
struct RunFiles {
    std::string modelFile;
    std::string dumpDir;
    bool discardDumps = false;  // a pass whose dumps nobody asked for
};

// A frame in a guarded host buffer, as the camera hands it over.
class HostFrame {
public:
    HostFrame(int width, int height, int stride);
    ~HostFrame();
    HostFrame(const HostFrame&) = delete;
    HostFrame& operator=(const HostFrame&) = delete;

    int width() const { return width_; }
    int height() const { return height_; }
    int stride() const { return stride_; }
    uint8_t* luma();
    const uint8_t* luma() const;
    uint8_t* chroma() { return luma() + static_cast<size_t>(stride_) * height_; }
    const uint8_t* chroma() const { return luma() + static_cast<size_t>(stride_) * height_; }
    size_t size() const;
    hostsim::Frame& buffer() { return *buffer_; }

private:
    int width_, height_, stride_;
    std::unique_ptr<hostsim::Frame> buffer_;
};

// One frame through LorvanAlgoProcess; the library writes `dst`, which has
// the source's geometry.
FrameRun ProcessHostFrame(void* handle, HostFrame& src, HostFrame* dst, const Rect& moon,
                          bool fusion, const RunFiles& files = RunFiles());

// The same for frames in ordinary memory; `dst` gets the destination frame.
// The library neither detects nor reports a dump it could not write, so the
// host watches their writes: when one failed, the frame's dumps are removed
// and ToolError (output) names it (both calls).
FrameRun ProcessFrame(void* handle, const Nv12Frame& src, Nv12Frame* dst, const Rect& moon,
                      bool fusion, const RunFiles& files = RunFiles());

}  // namespace lorvan_tool

#endif  // LORVAN_TOOLS_LIBRARY_HOST_H
