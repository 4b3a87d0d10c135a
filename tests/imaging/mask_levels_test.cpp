#include "imaging/mask_levels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "imaging/mask_levels_rows.h"
#include "mask_test_util.h"
#include "reference/resizeACC_ref.h"
#include "row_features.h"

namespace {

class MaskLevelsTest : public masktest::HostFixture {
protected:
    void TearDown() override {
        // The levels run on the caller's scratch; they never ask the host.
        EXPECT_TRUE(hostsim::MallocCalls().empty());
        HostFixture::TearDown();
    }
};

// The median-filtered plane is the reference's three passes, on planes of
// too few rows for the chain (2, 3), just enough (4) and more, at widths
// around the vector lengths; its statistics are those of that plane.
TEST_F(MaskLevelsTest, MediansAndStatisticsMatchThreeReferencePasses) {
    struct Size {
        int w, h;
    };
    const Size sizes[] = {{1, 2},  {40, 2},  {40, 3},  {17, 4}, {33, 5},
                          {16, 9}, {64, 31}, {97, 40}, {3, 64}, {130, 7}};
    std::uniform_int_distribution<int> any(0, 255);
    for (const Size& z : sizes) {
        const int n = z.w * z.h;
        std::vector<uint8_t> luma(n);
        for (uint8_t& v : luma)
            v = static_cast<uint8_t>(any(rng_));
        std::vector<uint8_t> want(n), a(n), b(n), tmp(n);
        lorvan::ref::median_3x3_separable(luma.data(), a.data(), tmp.data(), z.w, z.h, z.w);
        lorvan::ref::median_3x3_separable(a.data(), b.data(), tmp.data(), z.w, z.h, z.w);
        lorvan::ref::median_3x3_separable(b.data(), want.data(), tmp.data(), z.w, z.h, z.w);

        std::vector<uint8_t> out(n, 1), planeA(n), planeB(n), work(3 * n);
        const lorvan::MaskThresholds t = lorvan::MedianThresholds(
            luma.data(), out.data(), z.w, z.h, planeA.data(), planeB.data(), work.data());
        const std::string where = std::to_string(z.w) + "x" + std::to_string(z.h);
        ASSERT_EQ(out, want) << where;
        uint64_t sum = 0;
        for (uint8_t v : want)
            sum += v;
        EXPECT_EQ(t.minMoon, *std::min_element(want.begin(), want.end())) << where;
        EXPECT_EQ(t.meanMoon, static_cast<int>(sum / n)) << where;
    }
    EXPECT_TRUE(testlog::Lines().empty()) << testlog::Dump();
}

// Thresholds of planes whose statistics are known: 80 % and 65 % of the way
// from the minimum to the mean, never less than 10 above the minimum.
TEST_F(MaskLevelsTest, ThresholdsLieBetweenTheMinimumAndTheMean) {
    struct Case {
        uint8_t low, high;  // the plane's halves (after the medians)
        int minMoon, meanMoon, lumaTh, lumaTh2;
    };
    const Case cases[] = {
        {100, 100, 100, 100, 110, 110},  // flat: the floor of 10
        {0, 250, 0, 125, 100, 81},       // 0.8 * 125, 0.65 * 125 = 81.25
        {20, 40, 20, 30, 30, 30},        // a spread of 10: both at the floor
        {250, 255, 250, 252, 260, 260},  // above 255: never reached
    };
    for (const Case& c : cases) {
        // Rows of the low value above rows of the high one: the medians keep
        // them, so the statistics are the halves'.
        const int w = 24, h = 20, n = w * h;
        std::vector<uint8_t> luma(n, c.high);
        std::fill(luma.begin(), luma.begin() + n / 2, c.low);
        std::vector<uint8_t> out(n), planeA(n), planeB(n), work(3 * n);
        const lorvan::MaskThresholds t = lorvan::MedianThresholds(
            luma.data(), out.data(), w, h, planeA.data(), planeB.data(), work.data());
        EXPECT_EQ(t.minMoon, c.minMoon) << int{c.low} << "/" << int{c.high};
        EXPECT_EQ(t.meanMoon, c.meanMoon) << int{c.low} << "/" << int{c.high};
        EXPECT_EQ(t.lumaTh, c.lumaTh) << int{c.low} << "/" << int{c.high};
        EXPECT_EQ(t.lumaTh2, c.lumaTh2) << int{c.low} << "/" << int{c.high};

        // The cut: 255 from lumaTh on, 170 from lumaTh2 on, else 0.
        std::vector<uint8_t> levels(256);
        for (int v = 0; v < 256; ++v)
            levels[v] = static_cast<uint8_t>(v);
        lorvan::ThreeLevels(levels.data(), 256, t);
        for (int v = 0; v < 256; ++v) {
            const int want = v >= t.lumaTh ? 255 : (v >= t.lumaTh2 ? 170 : 0);
            ASSERT_EQ(levels[v], want) << "sample " << v << " th " << t.lumaTh << "/" << t.lumaTh2;
        }
    }
}

TEST_F(MaskLevelsTest, EveryRowSetSumsLikeTheScalarRow) {
    // Widths around 16 and 32 lanes, with a minimum carried in or not.
    std::uniform_int_distribution<int> any(0, 255);
    for (int width = 0; width <= 140; ++width) {
        std::vector<uint8_t> row(width);
        for (uint8_t& v : row)
            v = static_cast<uint8_t>(any(rng_));
        for (uint32_t carried : {256u, 40u}) {
            uint32_t wantMin = carried;
            uint64_t wantSum = 7;
            lorvan::MinSumRow_C(row.data(), width, &wantMin, &wantSum);
            for (unsigned set : rowfeatures::Sets()) {
                uint32_t minimum = carried;
                uint64_t sum = 7;
                lorvan::SelectMaskLevelsRows(set).minSum(row.data(), width, &minimum, &sum);
                ASSERT_EQ(minimum, wantMin) << rowfeatures::Name(set) << " width " << width;
                ASSERT_EQ(sum, wantSum) << rowfeatures::Name(set) << " width " << width;
            }
        }
    }
}

TEST_F(MaskLevelsTest, EveryRowSetFindsTheSmallestSampleAnywhere) {
    // One dark sample in a bright row, at either end or inside, with and
    // without a smaller minimum carried in.
    for (unsigned set : rowfeatures::Sets()) {
        const lorvan::MaskLevelsRows rows = lorvan::SelectMaskLevelsRows(set);
        for (int width : {1, 15, 16, 17, 31, 32, 33, 64, 100}) {
            for (int at : {0, width / 2, width - 1}) {
                std::vector<uint8_t> row(width, 200);
                row[at] = 5;
                for (uint32_t carried : {256u, 3u}) {
                    uint32_t minimum = carried;
                    uint64_t sum = 1000;
                    rows.minSum(row.data(), width, &minimum, &sum);
                    EXPECT_EQ(minimum, std::min(carried, 5u))
                        << rowfeatures::Name(set) << " width " << width << " at " << at;
                    EXPECT_EQ(sum, 1000u + 200u * (width - 1) + 5u);
                }
            }
        }
    }
}

TEST_F(MaskLevelsTest, EveryRowSetGivesTheThreeLevelsOfTheRule) {
    // Every sample against every pair of thresholds, on a row that leaves a
    // vector tail.
    std::vector<uint8_t> samples(256 + 37);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<uint8_t>(i * 7);
    for (unsigned set : rowfeatures::Sets()) {
        const lorvan::MaskLevelsRows rows = lorvan::SelectMaskLevelsRows(set);
        for (int above2 = 0; above2 < 256; ++above2) {
            for (int above = above2; above < 256; above += above < 250 ? 7 : 1) {
                std::vector<uint8_t> row = samples;
                rows.threeLevel(row.data(), static_cast<int>(row.size()),
                                static_cast<uint8_t>(above2), static_cast<uint8_t>(above));
                for (size_t i = 0; i < row.size(); ++i) {
                    const int p = samples[i];
                    const int want = p > above ? 255 : (p > above2 ? 170 : 0);
                    ASSERT_EQ(row[i], want) << rowfeatures::Name(set) << " p " << p << " above2 "
                                            << above2 << " above " << above;
                }
            }
        }
    }
}

}  // namespace
