// Random frame descriptions, many of them wrong: every call must end with a
// result code, with every host buffer released and nothing touched outside
// the frames' buffers (which end at guard pages).
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <random>

#include "host_camera.h"
#include "host_fixture.h"
#include "log_capture.h"
#include "lorvan_algo.h"
#include "test_model.h"

namespace {

// Both ends are included, and lo must not exceed hi. The standard does not fix how the
// distribution maps the generator's output, so another library may draw other values from the same
// seed.
int Pick(std::mt19937& rng, int lo, int hi) {
    return std::uniform_int_distribution<int>(lo, hi)(rng);
}

// Four draws in ten give an extreme, negative or zero value; the other six fall between 0 and
// typical, which must not be negative.
int OddValue(std::mt19937& rng, int typical) {
    switch (Pick(rng, 0, 9)) {
        case 0:
            return INT_MIN;
        case 1:
            return INT_MAX;
        case 2:
            return -Pick(rng, 1, 64);
        case 3:
            return 0;
        default:
            return Pick(rng, 0, typical);
    }
}

TEST(Robustness, RandomFrameDescriptionsNeverCrash) {
    testhost::SetProperties({});
    // Any network reaches the whole chain; the identity is the cheapest.
    ASSERT_TRUE(testmodel::Use(testmodel::Network::kIdentity));
    void* handle = testhost::InitHandle();
    // The fixed seed repeats the same sequence of cases on each run of the same build.
    std::mt19937 rng(20261222);
    int enhanced = 0;
    for (int iteration = 0; iteration < 400; ++iteration) {
        const int w = Pick(rng, 1, 96), h = Pick(rng, 1, 96);
        // The stride may fall up to 2 below the width, and for tiny frames even to zero or less.
        const int stride = w + Pick(rng, -2, 16);
        // Bytes for luma and chroma rows together, with the stride taken as at least 1. The row
        // count rounds down: a height of 5 gives 15 / 2 = 7 rows.
        const uint32_t span = static_cast<uint32_t>(std::max(stride, 1)) * (3 * h / 2);
        const uint32_t srcBuffer = std::max<uint32_t>(1, span + Pick(rng, -8, 64));
        testhost::Nv12Frame src(w, h, stride, srcBuffer);
        // About one call in eight writes into its own source.
        const bool oneBuffer = Pick(rng, 0, 7) == 0;
        const int dw = Pick(rng, 0, 3) == 0 ? Pick(rng, 1, 96) : w;
        const int dh = Pick(rng, 0, 3) == 0 ? Pick(rng, 1, 96) : h;
        const int ds = dw + Pick(rng, -2, 16);
        const uint32_t dspan = static_cast<uint32_t>(std::max(ds, 1)) * (3 * dh / 2);
        testhost::Nv12Frame dst(dw, dh, ds, std::max<uint32_t>(1, dspan + Pick(rng, -8, 64)));
        testhost::FillRandom(src, static_cast<uint32_t>(iteration));
        // Region sizes are drawn up to 8 beyond the frame, so a region can overrun it even without
        // an extreme value.
        LorvanAlgoProcessParam p = testhost::MakeProcessParam(
            src, oneBuffer ? src : dst, OddValue(rng, w), OddValue(rng, h), OddValue(rng, w + 8),
            OddValue(rng, h + 8), Pick(rng, 0, 1) == 1);
        // The declared sizes are replaced independently of the real buffers, so they can claim far
        // more or far less than is there.
        if (Pick(rng, 0, 3) == 0)
            p.srcSize = static_cast<uint32_t>(rng());
        if (Pick(rng, 0, 3) == 0)
            p.dstSize = rng();
        if (Pick(rng, 0, 5) == 0)
            p.srcScanline = OddValue(rng, h + 4);
        // A 32-bit value shifted by at most 31 stays below 2^63, so the stride is never negative
        // but often too large for 32 bits.
        if (Pick(rng, 0, 7) == 0)
            p.dstStride = static_cast<int64_t>(rng()) << Pick(rng, 0, 31);
        testlog::Clear();
        const int32_t rc = LorvanAlgoProcess(handle, &p, sizeof(p));
        EXPECT_TRUE(rc == RC_OK || rc == RC_Failed || rc == RC_NullPointer ||
                    rc == RC_InvalidArgument || rc == -1)
            << iteration << ": " << rc;
        // Stops at the first leak, so that it is reported against the iteration that caused it.
        ASSERT_EQ(hostsim::LiveAllocations(), 0u) << iteration;
        if (rc != RC_OK) {
            // A refused frame must also leave at least one line in the log, not just a result
            // code.
            EXPECT_FALSE(testlog::FindNormalized("[").empty()) << iteration;
        }
        enhanced += rc == RC_OK;
    }
    // The mix holds enough sound frames to reach the whole chain.
    EXPECT_GT(enhanced, 5);
    LorvanAlgoDeinit(&handle);
    // Restores the configured model for tests that run later in the same process.
    testmodel::UseConfigured();
}

}  // namespace
