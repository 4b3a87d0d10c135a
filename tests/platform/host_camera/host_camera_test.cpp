// The host camera simulator's allocator: its live and peak accounting and
// its buffer pool, which the library's tests and the tools rely on.
#include "host_camera.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

class HostCameraTest : public ::testing::Test {
protected:
    void SetUp() override { hostsim::ResetCounters(); }
    void TearDown() override {
        hostsim::SetBufferReuse(false);
        EXPECT_EQ(hostsim::LiveAllocations(), 0u);
    }
};

TEST_F(HostCameraTest, HostCountsLiveAndPeakBytes) {
    // Each step: allocate (size > 0) or free the n-th live buffer (size < 0,
    // index -size - 1), then the host's live and peak bytes.
    struct Step {
        int64_t op;
        uint64_t live;
        uint64_t peak;
    };
    const Step steps[] = {
        {3000, 3000, 3000},   {5000, 8000, 8000}, {-1, 5000, 8000},  {2000, 7000, 8000},
        {4000, 11000, 11000}, {-1, 6000, 11000},  {-1, 4000, 11000}, {-1, 0, 11000},
    };
    const zra_algo_mem_allocator_t* host = hostsim::Allocator();
    std::vector<void*> live;
    for (const Step& step : steps) {
        if (step.op > 0) {
            live.push_back(host->malloc(static_cast<uint32_t>(step.op), "test", nullptr));
            ASSERT_NE(live.back(), nullptr);
        } else {
            host->free(live[-step.op - 1], "test", nullptr);
            live.erase(live.begin() + (-step.op - 1));
        }
        EXPECT_EQ(hostsim::LiveBytes(), step.live) << step.op;
        EXPECT_EQ(hostsim::PeakLiveBytes(), step.peak) << step.op;
    }
    // A reset starts the peak from what is live; failed requests add nothing.
    void* kept = host->malloc(1234, "test", nullptr);
    hostsim::ResetCounters();
    EXPECT_EQ(hostsim::PeakLiveBytes(), 1234u);
    hostsim::FailMallocNumber(1);
    EXPECT_EQ(host->malloc(999, "test", nullptr), nullptr);
    EXPECT_EQ(hostsim::PeakLiveBytes(), 1234u);
    host->free(kept, "test", nullptr);
    EXPECT_EQ(hostsim::LiveBytes(), 0u);
    EXPECT_EQ(hostsim::PeakLiveBytes(), 1234u);
}

TEST_F(HostCameraTest, HostPoolHandsFreedBuffersBack) {
    const zra_algo_mem_allocator_t* host = hostsim::Allocator();
    hostsim::SetBufferReuse(true);
    uint8_t* first = static_cast<uint8_t*>(host->malloc(5000, "test", nullptr));
    ASSERT_NE(first, nullptr);
    first[4999] = 77;
    host->free(first, "test", nullptr);
    EXPECT_EQ(hostsim::LiveBytes(), 0u);
    // Same size: the same buffer with its bytes; another size: a new one.
    uint8_t* again = static_cast<uint8_t*>(host->malloc(5000, "test", nullptr));
    uint8_t* other = static_cast<uint8_t*>(host->malloc(6000, "test", nullptr));
    EXPECT_EQ(again, first);
    EXPECT_EQ(again[4999], 77);
    EXPECT_NE(other, first);
    EXPECT_EQ(hostsim::LiveBytes(), 11000u);
    EXPECT_NE(host->get_ibuf(again), nullptr);
    host->free(again, "test", nullptr);
    host->free(other, "test", nullptr);
    EXPECT_EQ(host->get_ibuf(again), nullptr);  // pooled buffers are not live
    // Off again: the pool is gone and buffers are fresh.
    hostsim::SetBufferReuse(false);
    uint8_t* fresh = static_cast<uint8_t*>(host->malloc(5000, "test", nullptr));
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(fresh[4999], 0);
    host->free(fresh, "test", nullptr);
}

// A frame buffer is usable to its last byte, its descriptor tells its
// address and size, and the byte after it lies on a guard page: a read past
// the end faults at once instead of reading a neighbour's bytes.
TEST_F(HostCameraTest, FrameBufferEndsAtAGuardPage) {
    for (uint32_t size : {1u, 4095u, 4096u, 100001u}) {
        SCOPED_TRACE(size);
        hostsim::Frame frame(size);
        ibuf_t* ibuf = frame.ibuf();
        ASSERT_NE(ibuf, nullptr);
        EXPECT_EQ(ibuf->get_va(ibuf), frame.data());
        EXPECT_EQ(ibuf->get_size(ibuf), size);
        EXPECT_EQ(frame.data()[0], 0);
        EXPECT_EQ(frame.data()[size - 1], 0);
        std::memset(frame.data(), 0x5A, size);
        EXPECT_DEATH(
            {
                volatile const uint8_t* end = frame.data() + size;
                static_cast<void>(*end);
            },
            "");
    }
}

}  // namespace
