// Loads the property store as the platform's libc.so before any test runs,
// as a device has it loaded before the library is used.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>

int main(int argc, char** argv) {
    if (dlopen(LORVAN_PROPERTY_STORE_PATH, RTLD_NOW | RTLD_GLOBAL) == nullptr) {
        std::fprintf(stderr, "cannot load the property store: %s\n", dlerror());
        return 1;
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
