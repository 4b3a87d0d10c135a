/*
 * Turns SIGINT, SIGTERM and SIGHUP into ordinary code on one detached thread, which either notes a
 * request to stop or removes the run's files and ends the process. StartInterruptWatch blocks the
 * signals before it starts that thread, so that sigwait receives them. ScratchFolder and
 * RemoveOnSignalIfEmpty enter folders in two lists under one mutex, which EndBySignal takes to
 * clean them up.
 */
#include "interrupts.h"

#include <dirent.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "image_io.h"
#include "library_host.h"
#include "paths.h"
#include "tool_error.h"

namespace lorvan_tool {
namespace {

std::mutex g_foldersMutex;
std::vector<std::string> g_folders;
std::vector<std::string> g_dumpFolders;  // removed on a signal when empty
std::atomic<bool> g_graceful{false};
std::atomic<bool> g_stopRequested{false};

// Goes one level deep: a subfolder is not unlinked, and rmdir then fails and leaves the folder.
// Errors are ignored.
void RemoveFolder(const std::string& path) {
    if (DIR* dir = opendir(path.c_str())) {
        while (dirent* entry = readdir(dir)) {
            if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
                ::unlink((path + "/" + entry->d_name).c_str());
        }
        closedir(dir);
    }
    ::rmdir(path.c_str());
}

sigset_t Watched() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    return set;
}

[[noreturn]] void EndBySignal(int signal) {
    // Comes first, so that no dump is opened and registered after the pending files have been
    // removed.
    RefuseDumps();
    RemovePendingTemporaries();
    {
        std::lock_guard<std::mutex> lock(g_foldersMutex);
        for (const std::string& folder : g_folders)
            RemoveFolder(folder);
        // The last folder added goes first, so a folder entered after its parent is gone when the
        // parent is tried. One that still holds something stays.
        for (auto it = g_dumpFolders.rbegin(); it != g_dumpFolders.rend(); ++it)
            ::rmdir(it->c_str());
    }
    // Dies of the signal, as the shell expects of an interrupted program.
    ::signal(signal, SIG_DFL);
    // This thread inherited the blocked mask; without the unblocking, raise would leave the signal
    // pending.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    ::raise(signal);
    std::_Exit(128 + signal);
}

void Watch() {
    const sigset_t set = Watched();
    while (true) {
        int signal = 0;
        if (sigwait(&set, &signal) != 0)
            continue;
        // Only the first SIGINT is taken as a request. A second one finds g_stopRequested set and
        // falls through to EndBySignal.
        if (signal == SIGINT && g_graceful && !g_stopRequested) {
            g_stopRequested = true;
            static const char kLine[] =
                "\nlorvan-enhance: stopping after the photos under way (Ctrl-C again: at once)\n";
            if (::write(STDERR_FILENO, kLine, sizeof(kLine) - 1) < 0) {
                // Nothing better to do.
            }
            continue;
        }
        EndBySignal(signal);
    }
}

std::string TemporaryFolder() {
    const char* dir = std::getenv("TMPDIR");
    return dir != nullptr && dir[0] != '\0' ? dir : "/tmp";
}

}  // namespace

void StartInterruptWatch() {
    const sigset_t set = Watched();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    std::thread(Watch).detach();
}

void AllowGracefulStop() { g_graceful = true; }

void RemoveOnSignalIfEmpty(const std::string& folder) {
    std::lock_guard<std::mutex> lock(g_foldersMutex);
    g_dumpFolders.push_back(folder);
}

bool StopRequested() { return g_stopRequested; }

ScratchFolder::ScratchFolder(const std::string& prefix) {
    // What a killed run left is removed by the next one.
    const std::string mine = prefix + "-";
    if (DIR* dir = opendir(TemporaryFolder().c_str())) {
        while (dirent* entry = readdir(dir)) {
            if (LeftByEndedProcess(entry->d_name, mine))
                RemoveFolder(TemporaryFolder() + "/" + entry->d_name);
        }
        closedir(dir);
    }
    std::string path = TemporaryFolder() + "/" + mine + std::to_string(::getpid()) + "-XXXXXX";
    // Held from the making of the folder to its entry in the list, so that the clean-up cannot run
    // between the two and miss it.
    std::lock_guard<std::mutex> lock(g_foldersMutex);
    if (mkdtemp(&path[0]) == nullptr) {
        throw ToolError(kExitInternal, "cannot create a scratch folder in " + TemporaryFolder() +
                                           " (" + std::strerror(errno) + ")");
    }
    path_ = path;
    g_folders.push_back(path_);
}

ScratchFolder::~ScratchFolder() {
    std::lock_guard<std::mutex> lock(g_foldersMutex);
    RemoveFolder(path_);
    g_folders.erase(std::remove(g_folders.begin(), g_folders.end(), path_), g_folders.end());
}

}  // namespace lorvan_tool
