/*
 * Runs lorvan::MoonMask on synthetic luma crops and checks its return value, the mask it writes,
 * its log lines and, in one test, its allocations. Flat crops and a clean disc have results known
 * in advance, while the mixed sizes are compared with an independent computation in refpipe. Log
 * lines are matched by their text and must occur exactly once, so the loops clear the log between
 * calls. Masks are mostly prefilled with a nonzero value, which shows whether a call wrote to
 * them.
 */
#include "pipeline/moon_mask.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "host_buffers_fixture.h"
#include "host_camera.h"
#include "log_capture.h"
#include "reference_pipeline.h"
#include "runtime/host_memory.h"

namespace {

using MoonMaskTest = testsupport::HostBuffersTest;

// On a flat crop the minimum and mean both equal the value, and both thresholds are expected 10
// above it, so no pixel can exceed them. For 255 the line must report 265: the thresholds are not
// clamped to the 8-bit range.
TEST_F(MoonMaskTest, FlatOrVeryBrightRoiGivesAnEmptyMask) {
    for (int value : {0, 90, 246, 255}) {
        const int w = 48, h = 40;
        std::vector<uint8_t> crop(w * h, static_cast<uint8_t>(value)), mask(w * h, 7);
        ASSERT_TRUE(lorvan::MoonMask(crop.data(), mask.data(), w, h));
        EXPECT_EQ(mask, std::vector<uint8_t>(w * h, 0)) << value;
        char line[128];
        std::snprintf(line, sizeof(line),
                      "[I] lorvan_pipeline.cpp: MoonMask   luma_th:%d luma_th2:%d mean_moon:%d "
                      "min_moon:%d",
                      value + 10, value + 10, value, value);
        EXPECT_EQ(testlog::FindNormalized(line).size(), 1u) << testlog::Dump();
        testlog::Clear();
    }
}

TEST_F(MoonMaskTest, BrightDiscGivesASoftMaskInsideTheBorder) {
    const int w = 96, h = 80;
    std::vector<uint8_t> crop(w * h), mask(w * h);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            // The disc spans rows 13 to 67 of 80, leaving a dark margin on every side.
            crop[y * w + x] = std::hypot(x - 48, y - 40) < 28 ? 220 : 12;
        }
    }
    ASSERT_TRUE(lorvan::MoonMask(crop.data(), mask.data(), w, h));
    // The pyramid smooths at an eighth of the size, so the disc's middle stays
    // bright and the corners fade to almost nothing.
    EXPECT_GE(mask[40 * w + 48], 200);
    EXPECT_LE(mask[0], 4);
    EXPECT_LE(mask[w * h - 1], 4);
    EXPECT_EQ(testlog::FindNormalized("[I] lorvan_pipeline.cpp: MoonMask    valid_edge:16").size(),
              1u);
    // planeA, planeB, workBuf and the two morphology work blocks, all released.
    EXPECT_EQ(hostsim::MallocCalls().size(), 5u);
}

TEST_F(MoonMaskTest, RefusedScratchFailsWithItsLine) {
    for (int n = 1; n <= 3; ++n) {
        hostsim::ResetCounters();
        testlog::Clear();
        // Armed after the counter reset, so that n counts from this round's first allocation.
        hostsim::FailMallocNumber(n);
        std::vector<uint8_t> crop(32 * 32, 100), mask(32 * 32, 9);
        EXPECT_FALSE(lorvan::MoonMask(crop.data(), mask.data(), 32, 32));
        EXPECT_EQ(testlog::FindNormalized("[E] lorvan_pipeline.cpp: MoonMask   allocate buffer is "
                                          "failed.")
                      .size(),
                  1u);
        // A failed call must leave the caller's mask as it was.
        EXPECT_EQ(mask, std::vector<uint8_t>(32 * 32, 9));
    }
}

TEST_F(MoonMaskTest, MatchesTheReferenceMask) {
    // Discs, noise and flat patches on ROIs from the smallest the morphology
    // accepts to several vector widths, square and not.
    struct Case {
        int w, h;
    };
    // Planes too small for the morphology fail after their statistics line;
    // the lowest of them take the median passes one by one.
    const Case cases[] = {{16, 16},   {24, 16}, {32, 32}, {40, 64}, {96, 80}, {136, 48},
                          {256, 120}, {40, 3},  {40, 2},  {40, 8},  {8, 40}};
    // One generator serves all cases, so adding or reordering a case changes the noise of those
    // after it.
    std::mt19937 rng(5);
    for (const Case& c : cases) {
        std::vector<uint8_t> crop(c.w * c.h);
        std::uniform_int_distribution<int> noise(0, 40);
        const double radius = 0.4 * std::min(c.w, c.h);
        for (int y = 0; y < c.h; ++y) {
            for (int x = 0; x < c.w; ++x) {
                const bool inside = std::hypot(x - c.w / 2.0, y - c.h / 2.0) < radius;
                // The sums stay within 10 to 50 outside and 180 to 220 inside, so the cast never
                // wraps.
                crop[y * c.w + x] = static_cast<uint8_t>((inside ? 180 : 10) + noise(rng));
            }
        }
        std::vector<uint8_t> mask(c.w * c.h, 1);
        refpipe::Bytes expected;
        const bool accepted = refpipe::MoonMask(crop, c.w, c.h, expected);
        // Refusing a size is also a result to match; the mask is compared only when the size is
        // accepted.
        ASSERT_EQ(lorvan::MoonMask(crop.data(), mask.data(), c.w, c.h), accepted)
            << c.w << "x" << c.h;
        if (accepted) {
            EXPECT_EQ(mask, expected) << c.w << "x" << c.h;
        }
        // The logged statistics describe the crop after three median passes, not the raw crop.
        const refpipe::MaskStats s = refpipe::MeasureMaskStats(
            refpipe::Median3x3Separable(
                refpipe::Median3x3Separable(refpipe::Median3x3Separable(crop, c.w, c.h), c.w, c.h),
                c.w, c.h),
            c.w, c.h);
        char line[128];
        std::snprintf(line, sizeof(line),
                      "[I] lorvan_pipeline.cpp: MoonMask   luma_th:%d luma_th2:%d mean_moon:%d "
                      "min_moon:%d",
                      s.lumaTh, s.lumaTh2, s.meanMoon, s.minMoon);
        EXPECT_EQ(testlog::FindNormalized(line).size(), 1u) << testlog::Dump();
        testlog::Clear();
    }
}

}  // namespace
