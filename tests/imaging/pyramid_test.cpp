/*
 * Exercises four filters on 8-bit planes: a separable 3x3 median, a 3x3 binomial blur, a 2x2
 * averaging downscale and a bilinear 2x upscale. Small planes with hand-computed results pin
 * borders, rounding and refusals, then random planes are compared with reference versions. The
 * last test goes below the plane functions and compares their row routines across CPU feature
 * sets. Planes start filled with a canary value, so the tests can show both that refused calls
 * write nothing and that accepted ones leave the stride padding alone.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "imaging/resizeACC.h"
#include "imaging/resizeACC_rows.h"
#include "mask_test_util.h"
#include "reference/resizeACC_ref.h"
#include "row_features.h"

namespace {

using masktest::Plane;

// Adds an allocator check to the shared host fixture, which also supplies the random generator
// rng_. Scratch space is therefore passed in by the caller, as the tmp planes are for the median
// and the blur.
class PyramidTest : public masktest::HostFixture {
protected:
    void TearDown() override {
        // None of these filters touches the host allocator.
        EXPECT_TRUE(hostsim::MallocCalls().empty());
        // Runs last, so the allocator record above is read while the base fixture is still set up.
        HostFixture::TearDown();
    }
    // The samples of a plane nobody has written to. A destination equal to this after a refused
    // call was left alone.
    std::vector<uint8_t> AllCanary(int n) { return std::vector<uint8_t>(n, masktest::kCanary); }
};

TEST_F(PyramidTest, ConstantPlanesStayConstant) {
    // On a flat plane each filter must return its input exactly, including at 0 and 255, where a
    // rounding bias or an overflow would show.
    for (const uint8_t v : {0, 1, 100, 170, 254, 255}) {
        Plane src(18, 14, 21);
        src.Fill(v);
        Plane tmp(18, 14, 21);
        Plane dst(18, 14, 21);
        EXPECT_EQ(lorvan::median_3x3_separable(src.data(), dst.data(), tmp.data(), 18, 14, 21), 0);
        EXPECT_EQ(dst.Samples(), src.Samples());
        lorvan::binomial_blur_3x3(src.data(), dst.data(), tmp.data(), 18, 14, 21);
        EXPECT_EQ(dst.Samples(), src.Samples());
        Plane half(9, 7, 11);
        lorvan::downscale_x4_avg_uv(src.data(), half.data(), 18, 14, 21, 11);
        // 18x14 halves to 9x7, which is 63 samples.
        EXPECT_EQ(half.Samples(), std::vector<uint8_t>(63, v));
        Plane twice(36, 28, 40);
        lorvan::upscale_x4_bilinear(src.data(), twice.data(), 18, 14, 21, 40);
        EXPECT_EQ(twice.Samples(), std::vector<uint8_t>(36 * 28, v));
        EXPECT_TRUE(dst.PaddingIntact() && half.PaddingIntact() && twice.PaddingIntact());
    }
}

// A lone 250 among 20s is outvoted wherever the 3x3 window fits, but a sample on the outer border
// keeps its source value.
TEST_F(PyramidTest, MedianRemovesInnerSpikesOnly) {
    struct Case {
        int y, x;
    };
    // Two inner points, with (1,1) as the first position that has a full window, then one point
    // each on the top, bottom, left and right edges.
    const Case cases[] = {{4, 5}, {1, 1}, {0, 5}, {9, 3}, {4, 0}, {6, 11}};
    for (const Case& c : cases) {
        Plane src(12, 10, 16);
        src.Fill(20);
        src.at(c.y, c.x) = 250;
        Plane tmp(12, 10, 16);
        Plane dst(12, 10, 16);
        ASSERT_EQ(lorvan::median_3x3_separable(src.data(), dst.data(), tmp.data(), 12, 10, 16), 0);
        // For a plane 12 wide and 10 high, rows 1 to 8 and columns 1 to 10 are inner.
        const bool inner = c.y > 0 && c.y < 9 && c.x > 0 && c.x < 11;
        EXPECT_EQ(dst.at(c.y, c.x), inner ? 20 : 250) << c.y << "," << c.x;
        EXPECT_TRUE(dst.PaddingIntact());
    }
}

// With a width or height below 3 no sample has neighbours on both sides in both directions, so the
// whole plane counts as border and is copied.
TEST_F(PyramidTest, MedianOfThinPlanesIsACopy) {
    struct Case {
        int width, height;
    };
    const Case cases[] = {{9, 2}, {2, 9}, {1, 9}, {1, 2}};
    for (const Case& c : cases) {
        Plane src(c.width, c.height, c.width + 2);
        src.FillRandom(rng_);
        Plane tmp(c.width, c.height, c.width + 2);
        Plane dst(c.width, c.height, c.width + 2);
        EXPECT_EQ(lorvan::median_3x3_separable(src.data(), dst.data(), tmp.data(), c.width,
                                               c.height, c.width + 2),
                  0);
        EXPECT_EQ(dst.Samples(), src.Samples());
        EXPECT_TRUE(dst.PaddingIntact());
    }
}

// Height 1 is refused although width 1 is accepted in the test above. The last case has a stride
// smaller than the width.
TEST_F(PyramidTest, MedianRejectsTooSmallPlanes) {
    struct Case {
        int width, height, stride;
    };
    const Case cases[] = {{8, 1, 8}, {0, 8, 8}, {-3, 8, 8}, {8, -2, 8}, {8, 8, 7}};
    for (const Case& c : cases) {
        testlog::Clear();
        // The planes stay 8x8 whatever size is passed, so a stray write from a refused call lands
        // where the canary checks can see it.
        Plane src(8, 8, 8);
        Plane tmp(8, 8, 8);
        Plane dst(8, 8, 8);
        EXPECT_EQ(lorvan::median_3x3_separable(src.data(), dst.data(), tmp.data(), c.width,
                                               c.height, c.stride),
                  -1);
        EXPECT_EQ(dst.Samples(), AllCanary(64));
        // The scratch plane must be untouched too, so the check has to come before the first pass.
        EXPECT_EQ(tmp.Samples(), AllCanary(64));
        ASSERT_EQ(testlog::Lines().size(), 1u);
        EXPECT_EQ(testlog::Lines()[0].priority, 6);
    }
}

TEST_F(PyramidTest, DownscaleBlocks) {
    struct Case {
        uint8_t a, b, c, d, expected;
    };
    // Fractions go up, not to the nearest value: 0, 1, 0, 0 has a mean of 0.25 yet gives 1.
    // Averaging in pairs with each half rounded up does this: (0+1+1)/2 = 1, (0+0+1)/2 = 0, then
    // (1+0+1)/2 = 1.
    const Case cases[] = {{10, 11, 12, 13, 12}, {0, 1, 0, 0, 1},           {0, 0, 0, 1, 1},
                          {0, 0, 0, 0, 0},      {255, 255, 255, 254, 255}, {1, 2, 3, 4, 3}};
    for (const Case& c : cases) {
        Plane src(2, 2, 3);
        src.at(0, 0) = c.a;
        src.at(0, 1) = c.b;
        src.at(1, 0) = c.c;
        src.at(1, 1) = c.d;
        Plane dst(1, 1, 2);
        lorvan::downscale_x4_avg_uv(src.data(), dst.data(), 2, 2, 3, 2);
        EXPECT_EQ(dst.at(0, 0), c.expected)
            << int(c.a) << " " << int(c.b) << " / " << int(c.c) << " " << int(c.d);
        EXPECT_TRUE(dst.PaddingIntact());
    }
}

TEST_F(PyramidTest, DownscaleOddSizesAreLoggedAndUntouched) {
    struct Case {
        int width, height;
        const char* line;
    };
    // The function reports refusals only through the log. Zero is even and means no work, so it
    // stays silent, unlike in the median and the upscale, which log it. A width of -4 is also
    // even, so it passes the parity test and needs its own message.
    const Case cases[] = {
        {6, 5,
         "[E] resizeACC.cpp: downscale_x4_avg_uv   width or height is not divided by "
         "2. width:6 height:5"},
        {5, 6,
         "[E] resizeACC.cpp: downscale_x4_avg_uv   width or height is not divided by "
         "2. width:5 height:6"},
        {5, 5,
         "[E] resizeACC.cpp: downscale_x4_avg_uv   width or height is not divided by "
         "2. width:5 height:5"},
        {0, 4, nullptr},  // nothing to do, nothing logged
        {4, 0, nullptr},
        {-4, 4,
         "[E] resizeACC.cpp: downscale_x4_avg_uv   invalid plane. width:-4 height:4 "
         "srcStride:8 dstStride:4"},
    };
    for (const Case& c : cases) {
        testlog::Clear();
        Plane src(8, 8, 8);
        src.FillRandom(rng_);
        Plane dst(4, 4, 4);
        lorvan::downscale_x4_avg_uv(src.data(), dst.data(), c.width, c.height, 8, 4);
        EXPECT_EQ(dst.Samples(), AllCanary(16));
        // Source line numbers are stripped so that edits to the filter's source don't break the
        // expected text.
        const auto lines = testlog::TextsWithoutLineNumbers();
        if (c.line == nullptr) {
            EXPECT_TRUE(lines.empty()) << testlog::Dump();
        } else {
            ASSERT_EQ(lines.size(), 1u) << testlog::Dump();
            EXPECT_EQ(lines[0], c.line);
            EXPECT_EQ(testlog::Lines()[0].priority, 6);
        }
    }
}

TEST_F(PyramidTest, BinomialSpikeAndCorner) {
    Plane src(7, 6, 9);
    src.Fill(0);
    src.at(2, 3) = 255;
    Plane tmp(7, 6, 9);
    Plane dst(7, 6, 9);
    lorvan::binomial_blur_3x3(src.data(), dst.data(), tmp.data(), 7, 6, 9);
    // Each pass weighs 1, 2, 1 and drops the fraction after dividing by 4. Down the spike's column
    // 255 becomes 63, 127, 63; across, 127 gives 31, 63, 31 and 63 gives 15, 31, 15.
    const int expected[3][3] = {{15, 31, 15}, {31, 63, 31}, {15, 31, 15}};
    for (int y = 0; y < 6; ++y) {
        for (int x = 0; x < 7; ++x) {
            // The spike at row 2, column 3 reaches one sample each way, so the block starts at row
            // 1, column 2.
            const bool near = y >= 1 && y <= 3 && x >= 2 && x <= 4;
            EXPECT_EQ(dst.at(y, x), near ? expected[y - 1][x - 2] : 0) << y << "," << x;
        }
    }

    src.Fill(0);
    src.at(0, 0) = 255;
    lorvan::binomial_blur_3x3(src.data(), dst.data(), tmp.data(), 7, 6, 9);
    // The missing row above repeats the edge row: (255 + 2*255 + 0) / 4 = 191.25, cut to 191. The
    // horizontal pass repeats the edge column likewise: 3*191 / 4 = 143.25, cut to 143.
    EXPECT_EQ(tmp.at(0, 0), 191);  // after the vertical pass
    EXPECT_EQ(dst.at(0, 0), 143);
    EXPECT_TRUE(dst.PaddingIntact());
    EXPECT_TRUE(tmp.PaddingIntact());
}

TEST_F(PyramidTest, UpscaleSmallestPlanes) {
    Plane one(1, 1, 2);
    one.at(0, 0) = 77;
    Plane out(2, 2, 3);
    lorvan::upscale_x4_bilinear(one.data(), out.data(), 1, 1, 2, 3);
    EXPECT_EQ(out.Samples(), std::vector<uint8_t>(4, 77));
    EXPECT_TRUE(out.PaddingIntact());

    Plane row(2, 1, 2);
    row.at(0, 0) = 0;
    row.at(0, 1) = 255;
    Plane wide(4, 2, 6);
    lorvan::upscale_x4_bilinear(row.data(), wide.data(), 2, 1, 2, 6);
    // The outer samples repeat the edge and the inner ones mix their neighbours 3 to 1. Here
    // results round to the nearest, unlike the blur: 255/4 = 63.75 gives 64 and 765/4 = 191.25
    // gives 191.
    EXPECT_EQ(wide.Samples(), (std::vector<uint8_t>{0, 64, 191, 255, 0, 64, 191, 255}));
    EXPECT_TRUE(wide.PaddingIntact());
}

TEST_F(PyramidTest, TooSmallPlanesAreLoggedAndSkipped) {
    struct Case {
        int width, height, stride;
    };
    // The blur needs at least 2 samples in both directions, so width 1 is refused here although
    // the median takes it.
    const Case blurCases[] = {{1, 8, 8}, {8, 1, 8}, {-2, 8, 8}, {8, 8, 6}};
    for (const Case& c : blurCases) {
        testlog::Clear();
        Plane src(8, 8, 8);
        Plane tmp(8, 8, 8);
        Plane dst(8, 8, 8);
        lorvan::binomial_blur_3x3(src.data(), dst.data(), tmp.data(), c.width, c.height, c.stride);
        EXPECT_EQ(dst.Samples(), AllCanary(64));
        EXPECT_EQ(testlog::Lines().size(), 1u);
    }
    // Zero sizes are logged here, while a 1x1 plane is valid input.
    const Case upCases[] = {{0, 4, 4}, {4, 0, 4}, {4, -1, 4}, {4, 4, 3}};
    for (const Case& c : upCases) {
        testlog::Clear();
        Plane src(4, 4, 4);
        Plane dst(8, 8, 8);
        lorvan::upscale_x4_bilinear(src.data(), dst.data(), c.width, c.height, c.stride, 8);
        EXPECT_EQ(dst.Samples(), AllCanary(64));
        EXPECT_EQ(testlog::Lines().size(), 1u);
    }
    testlog::Clear();
    Plane src(4, 4, 4);
    Plane dst(8, 8, 8);
    // Four columns double to eight, one more than the stride of 7.
    lorvan::upscale_x4_bilinear(src.data(), dst.data(), 4, 4, 4, 7);  // destination too narrow
    EXPECT_EQ(dst.Samples(), AllCanary(64));
    EXPECT_EQ(testlog::Lines().size(), 1u);
}

TEST_F(PyramidTest, MatchReferenceOnRandomPlanes) {
    std::uniform_int_distribution<int> size(1, 70);
    // A pad of 0 makes the stride equal the width, so rows with no gap are covered as well.
    std::uniform_int_distribution<int> pad(0, 9);
    for (int iter = 0; iter < 300; ++iter) {
        const int width = size(rng_);
        const int height = size(rng_);
        const int stride = width + pad(rng_);
        Plane src(width, height, stride);
        // Mixed levels and noise.
        if (iter % 2 == 0) {
            src.FillRandom(rng_);
        } else {
            src.FillRandom(rng_, {0, 170, 255});
        }
        SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height) + " stride " +
                     std::to_string(stride));

        // Height 1 would be refused and logged, which would also fail the empty-log check at the
        // end.
        if (height >= 2) {
            Plane tmp(width, height, stride), dst(width, height, stride);
            // The reference gets its own scratch and output planes, so neither version can see the
            // other's results.
            Plane rtmp(width, height, stride), rdst(width, height, stride);
            ASSERT_EQ(lorvan::median_3x3_separable(src.data(), dst.data(), tmp.data(), width,
                                                   height, stride),
                      0);
            lorvan::ref::median_3x3_separable(src.data(), rdst.data(), rtmp.data(), width, height,
                                              stride);
            ASSERT_EQ(dst.Samples(), rdst.Samples());
            ASSERT_TRUE(dst.PaddingIntact() && tmp.PaddingIntact());
        }
        if (width >= 2 && height >= 2) {
            Plane tmp(width, height, stride), dst(width, height, stride);
            Plane rtmp(width, height, stride), rdst(width, height, stride);
            lorvan::binomial_blur_3x3(src.data(), dst.data(), tmp.data(), width, height, stride);
            lorvan::ref::binomial_blur_3x3(src.data(), rdst.data(), rtmp.data(), width, height,
                                           stride);
            ASSERT_EQ(dst.Samples(), rdst.Samples());
            ASSERT_TRUE(dst.PaddingIntact() && tmp.PaddingIntact());
        }
        {
            // Clearing the low bit rounds down to an even size, as the downscale demands: 7
            // becomes 6, and 1 becomes 0, which is a silent no-op.
            const int ew = width & ~1, eh = height & ~1;
            const int dstStride = ew / 2 + pad(rng_);
            // Width 1 with no padding gives a stride of 0, so 1 is used instead.
            Plane dst(ew / 2, eh / 2, dstStride > 0 ? dstStride : 1);
            Plane rdst(ew / 2, eh / 2, dstStride > 0 ? dstStride : 1);
            lorvan::downscale_x4_avg_uv(src.data(), dst.data(), ew, eh, stride, dst.stride());
            lorvan::ref::downscale_x4_avg_uv(src.data(), rdst.data(), ew, eh, stride,
                                             rdst.stride());
            ASSERT_EQ(dst.Samples(), rdst.Samples());
            ASSERT_TRUE(dst.PaddingIntact());
        }
        {
            const int dstStride = 2 * width + pad(rng_);
            Plane dst(2 * width, 2 * height, dstStride);
            Plane rdst(2 * width, 2 * height, dstStride);
            lorvan::upscale_x4_bilinear(src.data(), dst.data(), width, height, stride, dstStride);
            lorvan::ref::upscale_x4_bilinear(src.data(), rdst.data(), width, height, stride,
                                             dstStride);
            ASSERT_EQ(dst.Samples(), rdst.Samples());
            ASSERT_TRUE(dst.PaddingIntact());
        }
    }
    // Each call above stayed within the accepted sizes, so a logged line means a valid plane was
    // refused.
    EXPECT_TRUE(testlog::Lines().empty()) << testlog::Dump();
}

TEST_F(PyramidTest, EveryRowSetMatchesTheScalarRows) {
    // Widths around 16 and 32 lanes, from the narrowest each row accepts.
    std::uniform_int_distribution<int> any(0, 255);
    const auto randomRow = [&](int n) {
        std::vector<uint8_t> row(n);
        // The distribution draws int because the standard does not allow uint8_t as its type; the
        // range 0 to 255 makes the cast lossless.
        for (uint8_t& v : row)
            v = static_cast<uint8_t>(any(rng_));
        return row;
    };
    // Going up to 140 covers each possible leftover after whole blocks of 16 or 32, as well as
    // rows shorter than one block.
    for (int width = 1; width <= 140; ++width) {
        // Inputs are twice the width, leaving room for a routine that reads two samples per
        // output.
        const std::vector<uint8_t> up = randomRow(2 * width), mid = randomRow(2 * width),
                                   down = randomRow(2 * width), s = randomRow(2 * width);
        struct Out {
            std::vector<uint8_t> median, column, average, binomial, upscale;
        };
        // Outputs start at zero, so a position that a routine leaves unwritten still compares
        // equal between sets.
        const auto run = [&](const lorvan::ResizeACCRows& rows) {
            Out o{std::vector<uint8_t>(width, 0), std::vector<uint8_t>(width, 0),
                  std::vector<uint8_t>(width, 0), std::vector<uint8_t>(width, 0),
                  std::vector<uint8_t>(2 * width, 0)};
            rows.medianRow(s.data(), o.median.data(), width);
            rows.medianColumn(up.data(), mid.data(), down.data(), s.data(), o.column.data(), width);
            rows.averageRowPair(up.data(), down.data(), o.average.data(), width);
            rows.binomialColumn(up.data(), mid.data(), down.data(), o.binomial.data(), width);
            rows.upscaleRow(up.data(), down.data(), o.upscale.data(), width);
            return o;
        };
        // Feature set 0 selects the scalar rows, which serve as the expected result for the other
        // sets.
        const Out want = run(lorvan::SelectResizeACCRows(0));
        for (unsigned set : rowfeatures::Sets()) {
            const Out got = run(lorvan::SelectResizeACCRows(set));
            const std::string where = rowfeatures::Name(set) + " width " + std::to_string(width);
            ASSERT_EQ(got.median, want.median) << where;
            ASSERT_EQ(got.column, want.column) << where;
            ASSERT_EQ(got.average, want.average) << where;
            ASSERT_EQ(got.binomial, want.binomial) << where;
            ASSERT_EQ(got.upscale, want.upscale) << where;
        }
    }
}

}  // namespace
