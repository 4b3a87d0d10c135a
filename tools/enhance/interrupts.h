// Ctrl-C and termination. One thread waits for the signals, so that what it
// cleans up need not be async-signal-safe: temporary outputs, the library's
// dumps and the run's scratch folders.
#ifndef LORVAN_TOOLS_INTERRUPTS_H
#define LORVAN_TOOLS_INTERRUPTS_H

#include <string>

namespace lorvan_tool {

// Blocks SIGINT, SIGTERM and SIGHUP in the calling thread, and so in every
// thread started later, and starts the thread that waits for them. Call
// before any other thread exists.
void StartInterruptWatch();

// With many photos the first Ctrl-C only asks the run to stop after the
// photos under way; a second one, or SIGTERM, ends it at once.
void AllowGracefulStop();

// A folder the run made for dumps: a signal that ends the run removes it
// once the dumps of the frames under way are gone, when nothing else is in
// it.
void RemoveOnSignalIfEmpty(const std::string& folder);
bool StopRequested();

// A folder of this run in the temporary folder ($TMPDIR, else /tmp), removed
// with its files when the object goes and on an interrupt.
class ScratchFolder {
public:
    // Throws ToolError (internal) when it cannot be made.
    explicit ScratchFolder(const std::string& prefix);
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

}  // namespace lorvan_tool

#endif  // LORVAN_TOOLS_INTERRUPTS_H
