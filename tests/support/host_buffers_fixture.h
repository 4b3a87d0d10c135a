// The fixture of tests that reach the library's internals: the simulated
// host allocator installed, counters and captured log lines cleared, and
// every host buffer released when the test ends.
#ifndef LORVAN_TESTS_HOST_BUFFERS_FIXTURE_H
#define LORVAN_TESTS_HOST_BUFFERS_FIXTURE_H

#include <gtest/gtest.h>

#include "host_camera.h"
#include "log_capture.h"
#include "runtime/host_memory.h"

namespace testsupport {

class HostBuffersTest : public ::testing::Test {
protected:
    void SetUp() override {
        lorvan::SetMemAllocator(hostsim::Allocator());
        hostsim::ResetCounters();
        testlog::Clear();
    }
    void TearDown() override {
        hostsim::ResetCounters();
        EXPECT_EQ(hostsim::LiveAllocations(), 0u);
        EXPECT_EQ(lorvan::BufferListSize(), 0u);
    }
};

}  // namespace testsupport

#endif  // LORVAN_TESTS_HOST_BUFFERS_FIXTURE_H
