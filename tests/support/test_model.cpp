/*
 * Replaces fopen so that opens of the configured model path can land on a file the test picks. Use
 * and UseFile set the target and UseConfigured clears it; other paths pass straight through. The
 * mutex guards both strings, while the open count is atomic.
 */
#include "test_model.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "lorvan_config.h"

namespace {

std::mutex g_mutex;
std::string g_target;
std::string g_lastMode;
std::atomic<int> g_opens{0};

using FopenFn = FILE* (*)(const char*, const char*);

FopenFn RealFopen() {
    // RTLD_NEXT searches past this definition; a plain lookup could return the replacement and
    // recurse forever.
    static FopenFn real = reinterpret_cast<FopenFn>(dlsym(RTLD_NEXT, "fopen"));
    return real;
}

}  // namespace

// Interposes the C library's fopen for the test executable and the library
// it loads.
extern "C" FILE* fopen(const char* path, const char* mode) {
    if (path != nullptr && std::strcmp(path, LORVAN_MODEL_PATH) == 0) {
        std::string target;
        {
            std::lock_guard<std::mutex> lock(g_mutex);
            g_lastMode = mode != nullptr ? mode : "";
            // Copied so the lock is released before the real open.
            target = g_target;
        }
        // Counted before the open, so failed opens count too.
        ++g_opens;
        if (!target.empty()) {
            return RealFopen()(target.c_str(), mode);
        }
    }
    return RealFopen()(path, mode);
}

namespace testmodel {

std::string PathOf(Network network) {
    return network == Network::kIdentity ? LORVAN_IDENTITY_MODEL_FILE : LORVAN_SHIPPED_MODEL_FILE;
}

bool Use(Network network) {
    const std::string path = PathOf(network);
    struct stat info {};
    if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return false;
    }
    UseFile(path);
    return true;
}

void UseFile(const std::string& path) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_target = path;
}

void UseConfigured() { UseFile(""); }

int ModelOpens() { return g_opens.load(); }

std::string LastModelOpenMode() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_lastMode;
}

}  // namespace testmodel
