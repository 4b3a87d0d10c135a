#include "runtime/properties.h"

#include <dlfcn.h>
#include <strings.h>
#include <unistd.h>

#include <atomic>

#include "lorvan_config.h"
#include "runtime/library_files.h"
#include "runtime/log.h"

namespace lorvan {
namespace {

using PropertyGetFunction = int (*)(const char*, char*);

// One pointer, resolved once; concurrent first calls store the same value.
std::atomic<PropertyGetFunction> g_propertyGet{nullptr};

#if LORVAN_HOST_LAYOUT
// Set once the missing store has been reported.
std::atomic<bool> g_noStoreSaid{false};

// A workstation has no property service of its own: a host may load the
// store itself (as the tools do), or the store installed beside the library
// stands in. Loaded into its own scope, it shadows nothing of the process.
void* OpenPropertyStore() {
    void* store = dlopen("libc.so", RTLD_NOLOAD | RTLD_LAZY);
    if (store != nullptr) {
        return store;
    }
    char path[kLibraryPathMax];
    if (!PathFromLibrary(LORVAN_PROPERTY_STORE_FROM_LIBRARY, path, sizeof(path)) ||
        access(path, R_OK) != 0) {
        return nullptr;
    }
    return dlopen(path, RTLD_LAZY | RTLD_LOCAL);
}
#endif

}  // namespace

bool ReadPropertySwitch(const char* name) {
    char value[kPropValueMax] = {};
    const int length = __system_property_get(name, value);
    return length >= 1 && strncasecmp(value, "1", 1) == 0;
}

}  // namespace lorvan

extern "C" int __system_property_get(const char* name, char* value) {
    using lorvan::g_propertyGet;
    lorvan::PropertyGetFunction function = g_propertyGet.load(std::memory_order_acquire);
    if (function == nullptr) {
#if LORVAN_HOST_LAYOUT
        void* libc = lorvan::OpenPropertyStore();
        if (libc == nullptr) {
            // No store is an ordinary workstation: every switch is off.
            if (!lorvan::g_noStoreSaid.exchange(true)) {
                LOGI_FN("__system_property_get",
                        "No property store loaded or installed: every switch is off.\n");
            }
            return 0;
        }
#else
        // Bionic takes RTLD_NOLOAD alone; glibc also wants a binding mode.
        void* libc = dlopen("libc.so", RTLD_NOLOAD | RTLD_LAZY);
        if (libc == nullptr) {
            LOGE_FN("__system_property_get", "Cannot dlopen libc.so.\n");
            return 0;
        }
#endif
        function =
            reinterpret_cast<lorvan::PropertyGetFunction>(dlsym(libc, "__system_property_get"));
        g_propertyGet.store(function, std::memory_order_release);
        if (function == nullptr) {
            LOGE_FN("__system_property_get", "Cannot resolve __system_property_get().\n");
            return 0;
        }
    }
    return function(name, value);
}
