/*
 * Runs the C host's init, process and deinit sequence on a 128 by 96 noise frame and checks that
 * no allocation outlives it.
 */
#include <gtest/gtest.h>

#include "host_fixture.h"
#include "lorvan_algo.h"

// C linkage keeps the name unmangled, so it links to the definition compiled as C.
extern "C" int32_t EnhanceOneFrame(const zra_algo_mem_allocator_t* hostAllocator,
                                   ibuf_t* srcDescriptor, ibuf_t* dstDescriptor, int32_t w,
                                   int32_t h, int32_t stride);

TEST(CHost, IntegrationSequenceFromC) {
    testhost::Nv12Frame src(128, 96, 128), dst(128, 96, 128);
    testhost::FillRandom(src, 11);
    const int32_t rc =
        EnhanceOneFrame(hostsim::Allocator(), src.buffer->ibuf(), dst.buffer->ibuf(), 128, 96, 128);
    // A frame of noise holds no moon, but the sequence runs through.
    EXPECT_TRUE(rc == RC_OK || rc == -1) << rc;
    EXPECT_EQ(hostsim::LiveAllocations(), 0u);
}
