// The golden-frame reference checked against values fixed independently of
// any code, so that a frame mismatch can be blamed on the right side.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "reference_pipeline.h"
#include "synthetic_moon.h"

namespace {

using refpipe::Bytes;

// Pins the scaler's coefficients at both levels: the four taps of each eighth-pixel phase, then
// the 4 x 4 weights built from two phases.
TEST(ReferenceScaler, KeysTapsAndWeightTable) {
    // Every row sums to 20480, which stands for 1.0, and row 8 - p is row p reversed. Phase 4,
    // halfway between samples, is therefore symmetric: -0.1, 0.6, 0.6, -0.1.
    const int expected[8][4] = {
        {0, 20480, 0, 0},
        {-1568, 19824, 2448, -224},
        {-2304, 18048, 5504, -768},
        {-2400, 15440, 8880, -1440},
        {-2048, 12288, 12288, -2048},
        {-1440, 8880, 15440, -2400},
        {-768, 5504, 18048, -2304},
        {-224, 2448, 19824, -1568},
    };
    for (int p = 0; p < 8; ++p) {
        const auto taps = refpipe::KeysTaps(p);
        for (int k = 0; k < 4; ++k) {
            EXPECT_EQ(taps[k], expected[p][k]) << "phase " << p << " tap " << k;
        }
    }
    // The index is row phase * 8 + column phase: 9 is phase 1 both ways, 36 is phase 4 both ways,
    // and 4 spreads over columns only. Each weight is the product of two taps scaled to 4096 and
    // cut toward zero: 0.6 * 0.6 * 4096 = 1474.56 gives 1474.
    struct Entry {
        int index;
        int w[4][4];
        int divisor;
    };
    const Entry entries[] = {
        {0, {{0, 0, 0, 0}, {0, 4096, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}}, 4096},
        {4, {{0, 0, 0, 0}, {-409, 2457, 2457, -409}, {0, 0, 0, 0}, {0, 0, 0, 0}}, 4096},
        {9,
         {{24, -303, -37, 3}, {-303, 3837, 473, -43}, {-37, 473, 58, -5}, {3, -43, -5, 0}},
         4095},
        {36,
         {{40, -245, -245, 40},
          {-245, 1474, 1474, -245},
          {-245, 1474, 1474, -245},
          {40, -245, -245, 40}},
         4096},
    };
    const auto& table = refpipe::WeightTable();
    for (const Entry& e : entries) {
        for (int r = 0; r < 4; ++r) {
            for (int c = 0; c < 4; ++c) {
                EXPECT_EQ(table[e.index].w[r][c], e.w[r][c]) << e.index << " " << r << "," << c;
            }
        }
        // The divisor is the sum of the sixteen cut weights, so it can miss 4096: entry 9 adds up
        // to 4095.
        EXPECT_EQ(table[e.index].divisor, e.divisor) << e.index;
    }
    // Bounds the rounding loss over the whole table, not just the four entries written out above.
    for (const auto& entry : table) {
        EXPECT_TRUE(entry.divisor == 4094 || entry.divisor == 4095 || entry.divisor == 4096 ||
                    entry.divisor == 4097 || entry.divisor == 4099)
            << entry.divisor;
    }
}

// Checks the scaler by properties that need no stored picture: same size, flat input, doubling and
// a hard edge.
TEST(ReferenceScaler, IdentityConstantAndDoubling) {
    const int w = 13, h = 9;
    Bytes plane(w * h);
    for (int i = 0; i < w * h; ++i) {
        // The step 37 is odd and there are only 117 samples, so all values differ modulo 256 and a
        // sample taken from the wrong place is noticed.
        plane[i] = static_cast<uint8_t>(i * 37 + 11);
    }
    Bytes same(w * h);
    refpipe::ScalePlane(plane.data(), w, h, same.data(), w, h, w);
    EXPECT_EQ(same, plane);

    // 13 x 9 to 40 x 23 is no whole ratio, so many phases are used, and each must still reproduce
    // 77.
    const Bytes flat(w * h, 77);
    Bytes scaled(40 * 23);
    refpipe::ScalePlane(flat.data(), w, h, scaled.data(), 40, 23, 40);
    EXPECT_EQ(scaled, Bytes(40 * 23, 77));

    Bytes doubled(2 * w * 2 * h);
    refpipe::ScalePlane(plane.data(), w, h, doubled.data(), 2 * w, 2 * h, 2 * w);
    // Pins the edge rule at ratio 2: output rows 0 and 1 are equal, and below, output columns 0
    // and 1.
    for (int x = 0; x < 2 * w; ++x) {
        EXPECT_EQ(doubled[x], doubled[2 * w + x]) << x;
    }
    for (int y = 0; y < 2 * h; ++y) {
        EXPECT_EQ(doubled[y * 2 * w], doubled[y * 2 * w + 1]) << y;
    }

    // A hard edge overshoots; the clamp keeps both sides in range.
    Bytes edge(16 * 4);
    for (int y = 0; y < 4; ++y) {
        for (int x = 8; x < 16; ++x) {
            edge[y * 16 + x] = 255;
        }
    }
    Bytes wide(37 * 4);
    refpipe::ScalePlane(edge.data(), 16, 4, wide.data(), 37, 4, 37);
    EXPECT_EQ(wide[0], 0);
    EXPECT_EQ(wide[36], 255);
}

// Pins two different window operations: SpreadValue spreads one chosen value, DilMax takes the
// maximum. Their last arguments differ in meaning too, a value for the first and a radius for the
// second.
TEST(ReferenceMorphology, SpreadAndMaximum) {
    const int w = 20, h = 18;
    Bytes plane(w * h, 170);
    plane[0] = 0;
    // Radius 7 means a 15 x 15 window, so the single 0 in the corner reaches rows and columns 0 to
    // 7 and no further.
    ASSERT_TRUE(refpipe::SpreadValue(plane, w, h, 7, 7, 0));
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            EXPECT_EQ(plane[y * w + x], (y <= 7 && x <= 7) ? 0 : 170) << y << "," << x;
        }
    }
    // Not a minimum filter: no 0 present, nothing changes.
    Bytes twoLevels(w * h, 255);
    twoLevels[5 * w + 5] = 170;
    const Bytes before = twoLevels;
    ASSERT_TRUE(refpipe::SpreadValue(twoLevels, w, h, 7, 7, 0));
    EXPECT_EQ(twoLevels, before);
    // The window has to fit the plane: width 8 is refused, width 15 is just enough. The second
    // call reuses the same 256 bytes as a 15 x 16 plane, which needs 240.
    Bytes narrow(8 * 32, 0);
    EXPECT_FALSE(refpipe::SpreadValue(narrow, 8, 32, 7, 7, 0));
    EXPECT_TRUE(refpipe::SpreadValue(narrow, 15, 16, 7, 7, 0));

    Bytes dark(12 * 12, 3);
    dark[1 * 12 + 10] = 200;
    const Bytes dilated = refpipe::DilMax(dark, 12, 12, 3);
    for (int y = 0; y < 12; ++y) {
        for (int x = 0; x < 12; ++x) {
            // The bright sample is at column 10, row 1. Radius 3 covers columns 7 to 13 and rows
            // -2 to 4, clipped to the plane.
            const bool near = y <= 4 && x >= 7;
            EXPECT_EQ(dilated[y * 12 + x], near ? 200 : 3) << y << "," << x;
        }
    }
}

// Small planes whose results can be worked out by hand, one for each pyramid step: median,
// halving, blur and doubling.
TEST(ReferencePyramid, PinnedValues) {
    // Median: an inner outlier goes, one on the outer row stays.
    Bytes m(6 * 5, 10);
    m[2 * 6 + 3] = 250;
    m[0 * 6 + 2] = 240;
    const Bytes med = refpipe::Median3x3Separable(m, 6, 5);
    EXPECT_EQ(med[2 * 6 + 3], 10);
    // A horizontal median of 10, 240, 10 would give 10, so 240 shows that the outer row keeps its
    // input.
    EXPECT_EQ(med[2], 240);

    struct Block {
        uint8_t a, b, c, d, out;
    };
    // Averaging is done in two steps that both round up. For 0, 1, 0, 0 the pairs give 1 and 0,
    // then (1 + 0 + 1) >> 1 = 1, where one rounded mean of four would give 0.
    for (const Block& k : {Block{10, 11, 12, 13, 12}, Block{0, 1, 0, 0, 1}, Block{0, 0, 0, 1, 1},
                           Block{0, 0, 0, 0, 0}}) {
        EXPECT_EQ(refpipe::Downscale2x2(Bytes{k.a, k.b, k.c, k.d}, 2, 2)[0], k.out);
    }

    Bytes spot(5 * 5, 0);
    spot[2 * 5 + 2] = 255;
    const Bytes blurred = refpipe::BinomialBlur3x3(spot, 5, 5);
    // Weights 1, 2 and 4 out of 16, cut and not rounded: 255 / 16 = 15.9 gives 15, and 255 * 4 /
    // 16 = 63.75 gives 63.
    const uint8_t pattern[3][3] = {{15, 31, 15}, {31, 63, 31}, {15, 31, 15}};
    for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < 3; ++x) {
            EXPECT_EQ(blurred[(y + 1) * 5 + x + 1], pattern[y][x]);
        }
    }
    Bytes corner(4 * 4, 0);
    corner[0] = 255;
    // The edge sample is repeated outward, so the corner weighs 3 of 4 on each axis: 255 * 9 / 16
    // = 143.4. Mirroring about the sample would leave 4 / 16 and give 63.
    EXPECT_EQ(refpipe::BinomialBlur3x3(corner, 4, 4)[0], 143);

    // Inner samples mix 3 to 1 with rounding: (0 * 3 + 255 + 2) >> 2 = 64 and (255 * 3 + 0 + 2) >>
    // 2 = 191. The single input row gives two equal output rows.
    const Bytes up = refpipe::UpscaleBilinear2x(Bytes{0, 255}, 2, 1);
    EXPECT_EQ(up, (Bytes{0, 64, 191, 255, 0, 64, 191, 255}));
    EXPECT_EQ(refpipe::UpscaleBilinear2x(Bytes{9}, 1, 1), Bytes(4, 9));
}

TEST(ReferenceGaussian, TapsAndConstantPlanes) {
    const auto taps = refpipe::GaussianTaps11(11.0f);
    // The taps add up to 255, not 256, and the centre is 23 between two 24s. Both oddities are
    // part of the expected output and must not be smoothed out.
    const uint16_t expected[11] = {22, 23, 23, 24, 24, 23, 24, 24, 23, 23, 22};
    for (int i = 0; i < 11; ++i) {
        EXPECT_EQ(taps[i], expected[i]) << i;
    }
    struct Flat {
        uint8_t in, out;
    };
    // Each pass computes (127 + 255 * v) >> 8, which loses 1 once v is above 127. So 255 goes to
    // 254 and then 253, while 100 stays 100.
    for (const Flat& f : {Flat{255, 253}, Flat{170, 168}, Flat{100, 100}, Flat{0, 0}}) {
        EXPECT_EQ(refpipe::GaussianBlur11(Bytes(16 * 12, f.in), 16, 12, 11.0f),
                  Bytes(16 * 12, f.out))
            << int(f.in);
    }
    // The edge sample is the mirror axis: column 1 reaches column 0 twice.
    Bytes column0(16 * 16, 0), column1(16 * 16, 0);
    for (int y = 0; y < 16; ++y) {
        column0[y * 16] = 200;
        column1[y * 16 + 1] = 200;
    }
    // The two planes tell edge rules apart. A mirror that repeated column 0 would add a tap of 24
    // to its 23 and give 37 in the first plane, not 18.
    const Bytes b0 = refpipe::GaussianBlur11(column0, 16, 16, 11.0f);
    const Bytes b1 = refpipe::GaussianBlur11(column1, 16, 16, 11.0f);
    // (127 + 23 * 200) >> 8 = 18 and (127 + 2 * 24 * 200) >> 8 = 37; the
    // vertical pass keeps a constant column of values up to 127 unchanged.
    EXPECT_EQ(b0[8 * 16], 18);
    EXPECT_EQ(b1[8 * 16], 37);
}

// OutputToByte cuts the fraction, so a product landing slightly under a whole number would lose 1.
// That is why the round trip is tried for all 256 values.
TEST(ReferenceModel, ConversionsRoundTripAndClamp) {
    for (int v = 0; v < 256; ++v) {
        EXPECT_EQ(refpipe::OutputToByte(refpipe::ByteToInput(static_cast<uint8_t>(v))), v);
    }
    struct Out {
        float in;
        uint8_t out;
    };
    // 0.5 is 127.5 and 0.999 is 254.7, both cut down. NaN is pinned to 255 because converting it
    // straight to an integer is undefined in C++.
    for (const Out& o :
         {Out{-0.5f, 0}, Out{0.0f, 0}, Out{0.5f, 127}, Out{1.0f, 255}, Out{2.0f, 255},
          Out{0.999f, 254}, Out{std::numeric_limits<float>::quiet_NaN(), 255}}) {
        EXPECT_EQ(refpipe::OutputToByte(o.in), o.out) << o.in;
    }
}

TEST(ReferenceMerge, MaskEndsAndStatistics) {
    // Steps 15 and 17 both land on 255, so the sweep includes both ends of each range. Mask 0 must
    // return the first argument exactly; mask 255 may be off by one from the second.
    for (int o = 0; o < 256; o += 15) {
        for (int s = 0; s < 256; s += 17) {
            EXPECT_EQ(refpipe::MergeSample(o, s, 0), o);
            EXPECT_LE(std::abs(refpipe::MergeSample(o, s, 255) - s), 1) << o << " " << s;
        }
    }
    EXPECT_EQ(refpipe::MergeSample(0, 255, 255), 255);
    // One rounding: g * t + o lands just below the integer that a rounded
    // product would reach, and truncation keeps the difference.
    EXPECT_EQ(refpipe::MergeSample(2, 1, 255), 0);
    // Mask 153 is 0.6 of 255, so exact arithmetic gives 5 - 3 = 2; the pinned result is one lower.
    EXPECT_EQ(refpipe::MergeSample(5, 0, 153), 1);
    // Mask 204 is 0.8 of 255: exactly 7 - 4 = 3, pinned as 2.
    EXPECT_EQ(refpipe::MergeSample(7, 2, 204), 2);

    // On a flat plane of 90 both thresholds come out at 100, above every sample, and the mask is
    // all 0.
    const Bytes uniform(32 * 24, 90);
    const refpipe::MaskStats s = refpipe::MeasureMaskStats(uniform, 32, 24);
    EXPECT_EQ(s.minMoon, 90);
    EXPECT_EQ(s.meanMoon, 90);
    EXPECT_EQ(s.lumaTh, 100);
    EXPECT_EQ(s.lumaTh2, 100);
    Bytes mask;
    ASSERT_TRUE(refpipe::MoonMask(uniform, 32, 24, mask));
    EXPECT_EQ(mask, Bytes(32 * 24, 0));
    EXPECT_FALSE(refpipe::MoonMask(Bytes(8 * 64, 90), 8, 64, mask));

    // 0 .. 99 once each: mean 49, minimum 0, thresholds 39.2 and 31.85.
    Bytes ramp(10 * 10);
    for (int i = 0; i < 100; ++i) {
        ramp[i] = static_cast<uint8_t>(i);
    }
    // The sum is 4950, so the mean of 49.5 is cut to 49 before the thresholds are formed. From
    // 49.5 the second would be 32.175 and give 32, not 31.
    const refpipe::MaskStats r = refpipe::MeasureMaskStats(ramp, 10, 10);
    EXPECT_EQ(r.meanMoon, 49);
    EXPECT_EQ(r.lumaTh, 39);
    EXPECT_EQ(r.lumaTh2, 31);
}

// Runs the two entry steps in their real order: correct the rectangle against a 200 x 120 frame,
// then round it to the ROI.
TEST(ReferenceEntry, CorrectionsAndRounding) {
    struct Case {
        refpipe::Rect in;
        bool accepted;
        refpipe::Rect corrected, roi;
    };
    // A negative width means up to the frame edge, 200 - 40 = 160. A left of 199 is still accepted
    // although its ROI is 0 wide; 200 is refused and the rectangle is left unchanged. Rounding
    // lowers position and size separately to multiples of 8, so 13 with width 100 becomes 8 with
    // width 96.
    const Case cases[] = {
        {{13, 21, 100, 60}, true, {13, 21, 100, 60}, {8, 16, 96, 56}},
        {{40, 10, -5, 20}, true, {40, 10, 160, 20}, {40, 8, 160, 16}},
        {{0, 0, 500, 900}, true, {0, 0, 200, 120}, {0, 0, 200, 120}},
        {{150, 100, 100, 100}, true, {150, 100, 50, 20}, {144, 96, 48, 16}},
        {{199, 0, 8, 8}, true, {199, 0, 1, 8}, {192, 0, 0, 8}},
        {{200, 0, 8, 8}, false, {200, 0, 8, 8}, {}},
        {{0, -1, 8, 8}, false, {0, -1, 8, 8}, {}},
    };
    for (const Case& c : cases) {
        refpipe::Rect r = c.in;
        ASSERT_EQ(refpipe::CorrectMoonRect(200, 120, r), c.accepted);
        EXPECT_EQ(r.left, c.corrected.left);
        EXPECT_EQ(r.top, c.corrected.top);
        EXPECT_EQ(r.width, c.corrected.width);
        EXPECT_EQ(r.height, c.corrected.height);
        if (c.accepted) {
            const refpipe::Rect roi = refpipe::RoundRoi(r);
            EXPECT_EQ(roi.left, c.roi.left);
            EXPECT_EQ(roi.top, c.roi.top);
            EXPECT_EQ(roi.width, c.roi.width);
            EXPECT_EQ(roi.height, c.roi.height);
        }
    }
}

TEST(SyntheticMoon, RepeatableBrightDiscOnDarkSky) {
    const int w = 161, h = 121, stride = 176;
    // With odd height, 3 * 121 / 2 is 181 rows: 121 of luma and 60 of chroma.
    const size_t size = static_cast<size_t>(stride) * (3 * h / 2);
    std::vector<uint8_t> a(size, 0), b(size, 0), c(size, 0);
    SynthesizeMoonFrame(a.data(), w, h, stride, 80, 60, 45, 7);
    SynthesizeMoonFrame(b.data(), w, h, stride, 80, 60, 45, 7);
    SynthesizeMoonFrame(c.data(), w, h, stride, 80, 60, 45, 8);
    EXPECT_EQ(a, b);
    EXPECT_NE(a, c);
    // Averages an n x n luma square. The first one lies well inside the disc of radius 45 around
    // 80,60, the other two in opposite corners, outside it.
    auto mean = [&](int x0, int y0, int n) {
        int sum = 0;
        for (int y = y0; y < y0 + n; ++y) {
            for (int x = x0; x < x0 + n; ++x) {
                sum += a[static_cast<size_t>(y) * stride + x];
            }
        }
        return sum / (n * n);
    };
    EXPECT_GT(mean(70, 50, 20), 100);
    EXPECT_LT(mean(0, 0, 10), 40);
    EXPECT_LT(mean(150, 110, 10), 40);
    int lo = 255, hi = 0;
    for (size_t i = static_cast<size_t>(stride) * h; i < size; ++i) {
        // The chroma plane starts at a multiple of the stride, so i % stride is the column; this
        // skips the padding in columns 161 to 175.
        if (i % stride < static_cast<size_t>(w)) {
            lo = std::min<int>(lo, a[i]);
            hi = std::max<int>(hi, a[i]);
        }
    }
    EXPECT_GE(lo, 110);
    EXPECT_LE(hi, 145);
    // Chroma stays near the neutral 128 but has to vary, so a constant fill would fail here.
    EXPECT_LT(lo, hi);
}

}  // namespace
