// Without the platform's property service every switch stays off and the
// library still initialises; on a workstation the store installed beside the
// library stands in for it without the host loading anything.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "host_fixture.h"
#include "log_capture.h"
#include "lorvan_algo.h"

namespace {

constexpr const char* kNoStoreLine =
    "[I] properties.cpp: __system_property_get   No property store loaded or installed: every "
    "switch is off.\n";

// The tests share one process: the missing store is said once in it.
TEST(NoPropertyStore, AllSwitchesOffSaidOnceAndNoErrorLine) {
    for (int init = 0; init < 2; ++init) {
        testlog::Clear();
        void* handle = testhost::InitHandle();
        ASSERT_NE(handle, nullptr);
        EXPECT_TRUE(testlog::FindNormalized("[E] ").empty()) << testlog::Dump();
        const auto said = testlog::FindNormalized("[I] properties.cpp:");
        if (init == 0) {
            ASSERT_EQ(said.size(), 1u) << testlog::Dump();
            EXPECT_EQ(said[0].text, kNoStoreLine);
            EXPECT_EQ(said[0].tag, "LORVAN_AP_ROUTER");
        } else {
            EXPECT_TRUE(said.empty()) << testlog::Dump();
        }
        const auto switches = testlog::FindNormalized("[LorvanAlgoInit] bypassalgo:");
        ASSERT_EQ(switches.size(), 1u);
        EXPECT_EQ(switches[0].text, testhost::kSwitchesOffLine);
        EXPECT_EQ(LorvanAlgoDeinit(&handle), RC_OK);
    }
}

// A copy of the library in a folder of its own with the store at its
// installed place, lorvan/libc.so: the copy reads the switches through it.
TEST(NoPropertyStore, StoreBesideTheLibraryIsFound) {
    const std::string dir = testhost::TestDir("store-beside-library");
    testhost::EnsureDir(dir + "/lorvan");
    testhost::WriteFile(dir + "/liblorvan-copy.so", testhost::ReadFile(LORVAN_LIBRARY_FILE));
    testhost::WriteFile(dir + "/lorvan/libc.so", testhost::ReadFile(LORVAN_PROPERTY_STORE_PATH));
    testhost::SetProperties({{"vendor.lorvan.bypassalgo", "1"}, {"vendor.lorvan.pressTest", "1"}});

    void* copy = dlopen((dir + "/liblorvan-copy.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(copy, nullptr) << dlerror();
    auto init = reinterpret_cast<decltype(&LorvanAlgoInit)>(dlsym(copy, "LorvanAlgoInit"));
    auto deinit = reinterpret_cast<decltype(&LorvanAlgoDeinit)>(dlsym(copy, "LorvanAlgoDeinit"));
    ASSERT_TRUE(init != nullptr && deinit != nullptr);
    testlog::Clear();
    LorvanAlgoInitParam param = testhost::MakeInitParam();
    void* handle = nullptr;
    ASSERT_EQ(init(&handle, &param, sizeof(param)), RC_OK) << testlog::Dump();
    EXPECT_TRUE(testlog::FindNormalized("[E] ").empty()) << testlog::Dump();
    EXPECT_TRUE(testlog::FindNormalized("[I] properties.cpp:").empty()) << testlog::Dump();
    const auto switches = testlog::FindNormalized("[LorvanAlgoInit] bypassalgo:");
    ASSERT_EQ(switches.size(), 1u) << testlog::Dump();
    EXPECT_EQ(switches[0].text,
              "[LorvanAlgoInit] bypassalgo:1, dumpIn:0, dumpOut:0, pushBack:0, "
              "bypassDetection:0, pressTest:1");
    EXPECT_EQ(deinit(&handle), RC_OK);
    testhost::SetProperties({});
}

}  // namespace
