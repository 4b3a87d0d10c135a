/*
 * Checks how AlignedMalloc turns a size and an alignment into one host request and how AlignedFree
 * returns it. Each case allocates, compares the recorded host call with the returned address,
 * writes the whole range, then frees and checks that the host got its own address back. The
 * counters are reset per case, so exactly one call of each kind is expected.
 */
#include "runtime/host_memory.h"

#include <gtest/gtest.h>

#include <cstring>

#include "host_camera.h"
#include "log_capture.h"

namespace {

class HostMemoryTest : public ::testing::Test {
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

TEST_F(HostMemoryTest, AlignedMallocRequestSizes) {
    struct Case {
        size_t size;
        uint32_t alignment;
        uint32_t expectedRequest;
    };
    // The request is the larger of size and 1 MiB, plus alignment + 11. The first two cases both
    // give 1048576 + 4096 + 11 = 1052683, and one byte more gives 1052684.
    const Case cases[] = {
        {8, 4096, 1052683},
        {1048576, 4096, 1052683},
        {1048577, 4096, 1052684},
        {8, 128, 1048715},
        {3000000, 4096, 3004107},
    };
    for (const Case& c : cases) {
        hostsim::ResetCounters();
        void* p = lorvan::AlignedMalloc(c.size, c.alignment, "LORVAN", 0);
        ASSERT_NE(p, nullptr);
        const auto calls = hostsim::MallocCalls();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].size, c.expectedRequest) << c.size;
        EXPECT_EQ(calls[0].tag, "lorvan_algo");
        ASSERT_TRUE(calls[0].hasParam);
        EXPECT_EQ(calls[0].word0, 0u);
        EXPECT_EQ(calls[0].word1, 1u);
        const uintptr_t raw = reinterpret_cast<uintptr_t>(calls[0].result);
        const uintptr_t addr = reinterpret_cast<uintptr_t>(p);
        EXPECT_EQ(addr % c.alignment, 0u);
        // At least 12 bytes must lie before the aligned address, because the request's total is
        // stored there; rounding up adds at most alignment - 1 more.
        EXPECT_GE(addr - raw, 12u);
        EXPECT_LE(addr - raw, c.alignment + 11u);
        EXPECT_LE(addr + c.size, raw + c.expectedRequest);
        uint32_t total = 0;
        std::memcpy(&total, reinterpret_cast<uint8_t*>(p) - 12, 4);
        EXPECT_EQ(total, c.expectedRequest);
        // The whole usable range is writable.
        std::memset(p, 0x5A, c.size);
        EXPECT_EQ(lorvan::BufferListSize(), 1u);
        lorvan::AlignedFree(p, c.alignment, "LORVAN", 0);
        const auto frees = hostsim::FreeCalls();
        ASSERT_EQ(frees.size(), 1u);
        EXPECT_EQ(frees[0].address, calls[0].result);
        EXPECT_EQ(frees[0].tag, "lorvan_algo");
        EXPECT_TRUE(frees[0].paramIsNull);
        EXPECT_EQ(lorvan::BufferListSize(), 0u);
    }
}

}  // namespace
