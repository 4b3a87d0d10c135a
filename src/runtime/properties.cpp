#include "runtime/properties.h"

#include <dlfcn.h>
#include <strings.h>

#include <atomic>

#include "runtime/log.h"

namespace lorvan {
namespace {

using PropertyGetFunction = int (*)(const char*, char*);

// One pointer, resolved once; concurrent first calls store the same value.
std::atomic<PropertyGetFunction> g_propertyGet{nullptr};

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
        // Bionic takes RTLD_NOLOAD alone; glibc also wants a binding mode.
        void* libc = dlopen("libc.so", RTLD_NOLOAD | RTLD_LAZY);
        if (libc == nullptr) {
            LOGE_FN("__system_property_get", "Cannot dlopen libc.so.\n");
            return 0;
        }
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
