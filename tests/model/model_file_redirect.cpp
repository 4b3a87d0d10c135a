// Opens of the model path can be sent to another file, so that tests of
// unusual model files never change the file other test processes read.
#include <dlfcn.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "model_test_util.h"

namespace {

std::mutex g_mutex;
std::string g_redirect;
std::string g_lastMode;
std::atomic<int> g_opens{0};

using FopenFn = FILE* (*)(const char*, const char*);

FopenFn RealFopen() {
    static FopenFn real = reinterpret_cast<FopenFn>(dlsym(RTLD_NEXT, "fopen"));
    return real;
}

}  // namespace

// Interposes the C library's fopen for this test executable.
extern "C" FILE* fopen(const char* path, const char* mode) {
    if (path != nullptr && std::strcmp(path, LORVAN_MODEL_PATH) == 0) {
        std::string target;
        {
            std::lock_guard<std::mutex> lock(g_mutex);
            g_lastMode = mode != nullptr ? mode : "";
            target = g_redirect;
        }
        ++g_opens;
        if (!target.empty()) {
            return RealFopen()(target.c_str(), mode);
        }
    }
    return RealFopen()(path, mode);
}

namespace modeltest {

void RedirectModelFile(const std::string& path) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_redirect = path;
}

std::string LastModelOpenMode() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_lastMode;
}

int ModelOpens() { return g_opens.load(); }

}  // namespace modeltest
