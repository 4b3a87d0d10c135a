// Without the platform's property service every switch stays off and the
// library still initialises.
#include <gtest/gtest.h>

#include "host_fixture.h"
#include "log_capture.h"
#include "lorvan_algo.h"

TEST(NoPropertyStore, AllSwitchesOffAndTheFailureIsLogged) {
    testlog::Clear();
    void* handle = testhost::InitHandle();
    ASSERT_NE(handle, nullptr);
    const auto failures = testlog::FindNormalized("[E] ");
    ASSERT_EQ(failures.size(), 6u) << testlog::Dump();
    for (const auto& line : failures) {
        EXPECT_EQ(line.text,
                  "[E] properties.cpp: __system_property_get   Cannot dlopen libc.so.\n");
        EXPECT_EQ(line.tag, "LORVAN_AP_ROUTER");
    }
    const auto switches = testlog::FindNormalized("[LorvanAlgoInit] bypassalgo:");
    ASSERT_EQ(switches.size(), 1u);
    EXPECT_EQ(switches[0].text, testhost::kSwitchesOffLine);
    EXPECT_EQ(LorvanAlgoDeinit(&handle), RC_OK);
}
