#include "pipeline/moon_mask.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "host_camera.h"
#include "log_capture.h"
#include "imaging/merge_gauss.h"
#include "imaging/unit_scale.h"
#include "reference/merge_gauss_ref.h"
#include "runtime/host_memory.h"

namespace {

class MoonMaskTest : public ::testing::Test {
protected:
    void SetUp() override {
        lorvan::SetMemAllocator(hostsim::Allocator());
        hostsim::ResetCounters();
        testlog::Clear();
    }
    void TearDown() override { EXPECT_EQ(hostsim::LiveAllocations(), 0u); }
};

// Straight from the rule: one fused multiply-add, clamp, truncate.
uint8_t MergeOne(uint8_t o, uint8_t s, uint8_t g) {
    const float k = lorvan::kInverse255;
    const float v = std::fmaf(static_cast<float>(g), (static_cast<float>(s) - o) * k, o);
    return v < 0 ? 0 : (v > 255 ? 255 : static_cast<uint8_t>(v));
}

TEST_F(MoonMaskTest, MergeMatchesTheRuleOnEveryTriple) {
    // Every (o, s) pair for a spread of masks, in lengths that leave vector tails.
    for (int g : {0, 1, 2, 127, 128, 200, 253, 254, 255}) {
        std::vector<uint8_t> crop, merge, gauss;
        for (int o = 0; o < 256; ++o) {
            for (int s = 0; s < 256; ++s) {
                crop.push_back(static_cast<uint8_t>(o));
                merge.push_back(static_cast<uint8_t>(s));
                gauss.push_back(static_cast<uint8_t>(g));
            }
        }
        for (int count : {65536, 65535, 17, 15, 1}) {
            std::vector<uint8_t> shipped(merge.begin(), merge.begin() + count);
            std::vector<uint8_t> reference = shipped;
            lorvan::MergeGaussLuma(crop.data(), gauss.data(), shipped.data(), count);
            lorvan::ref::MergeGaussLuma(crop.data(), gauss.data(), reference.data(), count);
            ASSERT_EQ(shipped, reference) << "g " << g << " count " << count;
            for (int i = 0; i < count; ++i) {
                ASSERT_EQ(reference[i], MergeOne(crop[i], merge[i], gauss[i])) << i;
            }
        }
    }
    // A dark mask keeps the crop, a full one gives the super-resolved sample.
    EXPECT_EQ(MergeOne(10, 250, 0), 10);
    EXPECT_EQ(MergeOne(10, 250, 255), 250);
    EXPECT_EQ(MergeOne(255, 0, 255), 0);
}

// A ROI of one brightness gives an all-dark mask; so does a ROI whose
// thresholds pass 255.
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
        hostsim::FailMallocNumber(n);
        std::vector<uint8_t> crop(32 * 32, 100), mask(32 * 32, 9);
        EXPECT_FALSE(lorvan::MoonMask(crop.data(), mask.data(), 32, 32));
        EXPECT_EQ(testlog::FindNormalized("[E] lorvan_pipeline.cpp: MoonMask   allocate buffer is "
                                          "failed.")
                      .size(),
                  1u);
        EXPECT_EQ(mask, std::vector<uint8_t>(32 * 32, 9));
    }
}

}  // namespace
