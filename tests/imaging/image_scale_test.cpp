/*
 * Tests an 8-bit plane scaler that weights 4 x 4 windows of source samples with a table entry
 * chosen by sub-sample phase. The pieces are pinned first: the table is rebuilt from its kernel,
 * the quantiser is compared with plain division, and step and mirror are checked against known
 * values. Whole scales then run through RunScale, which returns the status and a copy of the
 * destination, and are judged by exact properties, by host allocations and log lines, or by byte
 * equality with a reference scaler. The last test bypasses that entry point and drives ScalePlanes
 * with one row set at a time, on one plane and on two interleaved planes.
 */
#include "imaging/image_scale.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "imaging/border.h"
#include "imaging/cpu_features.h"
#include "imaging/image_scale_driver.h"
#include "imaging/image_scale_rows.h"
#include "reference/image_scale_ref.h"
#include "resize_test_support.h"
#include "row_features.h"

namespace {

using resizetest::HasAlgoLine;
using resizetest::HasSizeLessThanZeroLine;
using resizetest::HostBuffersTest;
using resizetest::RandomBytes;

// Random planes can scale to this value too, so finding it proves nothing inside the image area.
// It is evidence only in padding, or in a buffer that must stay wholly unwritten.
constexpr uint8_t kSentinel = 0xA5;
// Function name that HasAlgoLine is given along with the level and text of an expected log line.
const char* const kFn = "ImageScaleLanczosFixedMono";

using ScaleFn = int (*)(const uint8_t*, int, int, uint8_t*, int, int, int);

// Source plane in a guarded frame of exactly w * h bytes; destination of
// stride * dh bytes whose padding holds a sentinel.
struct ScaleRun {
    // 0 when the scale succeeded, -1 when the arguments were rejected or the allocation failed.
    int result;
    // stride * dh bytes, row padding included, so row i starts at i * stride and not at i * dw.
    std::vector<uint8_t> dst;
};

// Passing the scaler as a function pointer lets the shipped code and the reference run on
// identical input and an identically prepared destination. With dh of 0 the destination frame is
// empty. The bytes are copied out before both frames go out of scope, so a ScaleRun can outlive
// them.
ScaleRun RunScale(ScaleFn fn, const std::vector<uint8_t>& plane, int w, int h, int dw, int dh,
                  int stride) {
    hostsim::Frame src(static_cast<uint32_t>(plane.size()));
    resizetest::Fill(src, plane);
    hostsim::Frame dst(static_cast<uint32_t>(stride * dh));
    std::memset(dst.data(), kSentinel, dst.size());
    const int result = fn(src.data(), w, h, dst.data(), dw, dh, stride);
    return {result, resizetest::Bytes(dst)};
}

// Looks at columns dw to stride - 1 of each row. When stride equals dw there is no padding and the
// answer is true without a single comparison.
bool PaddingUntouched(const std::vector<uint8_t>& dst, int dw, int dh, int stride) {
    for (int i = 0; i < dh; ++i) {
        for (int j = dw; j < stride; ++j) {
            if (dst[i * stride + j] != kSentinel) {
                return false;
            }
        }
    }
    return true;
}

// ---- weight table -------------------------------------------------------

// Keys cubic convolution kernel, a = -0.8.
double Keys(double t) {
    const double a = -0.8;
    t = std::fabs(t);
    // Inner lobe, positive weights. At t = 0.5 it gives 1.2 * 0.125 - 2.2 * 0.25 + 1 = 0.6.
    if (t < 1) {
        return (a + 2) * t * t * t - (a + 3) * t * t + 1;
    }
    // Outer lobe, negative between 1 and 2: at t = 1.5 it gives -0.1. These negative weights are
    // what lets a weighted sum fall below 0 or rise above 255, and hence why results need
    // clamping.
    if (t < 2) {
        return a * t * t * t - 5 * a * t * t + 8 * a * t - 4 * a;
    }
    return 0;
}

// Rebuilds the 64 entries from the kernel. Two one-dimensional taps multiply to a scale of 20480 *
// 20480, and dividing by 102400 brings that to 4096. For phase 4 the taps are -2048, 12288, 12288,
// -2048, so the centre weight is 12288 * 12288 / 102400 = 1474.56, stored as 1474.
TEST(ScaleWeightTableTest, EveryEntryFollowsTheKernel) {
    // Taps for eighth-sample phases, scaled by 20480, are whole numbers.
    long taps[8][4];
    for (int p = 0; p < 8; ++p) {
        const double f = p / 8.0;
        // Distances from the sampling point to the window's four samples, the point lying f past
        // the second one. At phase 0 they are 1, 0, 1 and 2, where the kernel is 0, 1, 0, 0, so
        // only the second sample counts.
        const double d[4] = {1 + f, f, 1 - f, 2 - f};
        for (int k = 0; k < 4; ++k) {
            const double scaled = 20480.0 * Keys(d[k]);
            // Rounding only removes floating-point noise. The assertion after it stops the test if
            // a scaled tap was not a whole number to begin with, since the integer arithmetic
            // below would then start from a wrong value.
            taps[p][k] = std::lround(scaled);
            ASSERT_NEAR(scaled, static_cast<double>(taps[p][k]), 1e-6) << p << " " << k;
        }
    }
    // Two literal taps guard against a mistake in Keys itself: distance 1.125 gives -0.0765625 *
    // 20480 = -1568, and distance 0.625 gives 0.43359375 * 20480 = 8880.
    EXPECT_EQ(taps[1][0], -1568);
    EXPECT_EQ(taps[3][2], 8880);
    std::set<int> divisors;
    for (int py = 0; py < 8; ++py) {
        for (int px = 0; px < 8; ++px) {
            // The vertical phase picks the group of eight and the horizontal phase the entry
            // within it, so entry 36 is phase 4 in both directions. Within an entry the weights
            // run row by row.
            const int16_t* e = lorvan::ScaleWeightTable[8 * py + px];
            int sum = 0;
            for (int r = 0; r < 4; ++r) {
                for (int c = 0; c < 4; ++c) {
                    // The largest product, 20480 * 20480 = 419430400, fits in 32 bits, so the
                    // result does not depend on the width of long.
                    const long w = taps[py][r] * taps[px][c] / 102400;  // truncates toward zero
                    EXPECT_EQ(e[4 * r + c], w) << "entry " << 8 * py + px;
                    sum += e[4 * r + c];
                }
            }
            // The seventeenth value is the sum of the sixteen truncated weights, not a nominal
            // 4096. Dividing by it is what keeps a flat area at its exact value.
            EXPECT_EQ(e[16], sum);
            divisors.insert(e[16]);
        }
    }
    // Truncating sixteen products separately moves the sum by a few units either way. As the
    // divisor is not the same for all entries, a fixed shift by 12 bits could not replace the
    // division.
    EXPECT_EQ(divisors, (std::set<int>{4094, 4095, 4096, 4097, 4099}));
}

// Literal entries that do not depend on Keys. Entry 0 passes the sample at row 1, column 1
// straight through. Entry 4 has phase 0 vertically, so only row 1 carries weight. Entry 9 has
// phase 1 both ways and sums to 4095 rather than 4096. Entry 36 is symmetric in both directions.
TEST(ScaleWeightTableTest, TellingEntries) {
    struct Case {
        int entry;
        int16_t weights[16];
        int16_t divisor;
    };
    const Case cases[] = {
        {0, {0, 0, 0, 0, 0, 4096, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 4096},
        {4, {0, 0, 0, 0, -409, 2457, 2457, -409, 0, 0, 0, 0, 0, 0, 0, 0}, 4096},
        {9, {24, -303, -37, 3, -303, 3837, 473, -43, -37, 473, 58, -5, 3, -43, -5, 0}, 4095},
        {36,
         {40, -245, -245, 40, -245, 1474, 1474, -245, -245, 1474, 1474, -245, 40, -245, -245, 40},
         4096},
    };
    for (const Case& c : cases) {
        for (int k = 0; k < 16; ++k) {
            EXPECT_EQ(lorvan::ScaleWeightTable[c.entry][k], c.weights[k]) << c.entry << " " << k;
        }
        EXPECT_EQ(lorvan::ScaleWeightTable[c.entry][16], c.divisor) << c.entry;
    }
}

// The division-free quantiser against the signed division and clamp, for
// every sum that 8-bit samples can produce with each entry.
TEST(ScaleQuantiseTest, MatchesSignedDivisionOverEveryReachableSum) {
    for (int e = 0; e < lorvan::kScaleWeightEntries; ++e) {
        const int16_t* w = lorvan::ScaleWeightTable[e];
        // Lowest and highest sums: the lowest has 255 under the negative weights and 0 elsewhere,
        // the highest the opposite. Entry 36 has eight weights of -245, giving -499800, and
        // positive weights totalling 6056, giving 1544280.
        int32_t lo = 0;
        int32_t hi = 0;
        for (int k = 0; k < 16; ++k) {
            (w[k] < 0 ? lo : hi) += 255 * w[k];
        }
        const int32_t d = w[16];
        // Mismatches are counted and checked once per entry, because an expectation inside a loop
        // over some two million sums could flood the output.
        int mismatches = 0;
        for (int32_t s = lo; s <= hi; ++s) {
            // Integer division in C++ truncates toward zero, so a sum slightly below zero already
            // gives 0 before the clamp: -3686 / 4096 is 0.
            int32_t v = s / d;
            v = v > 255 ? 255 : (v < 0 ? 0 : v);
            if (lorvan::ScaleQuantise(s, e) != v) {
                ++mismatches;
            }
        }
        EXPECT_EQ(mismatches, 0) << "entry " << e << " sums " << lo << ".." << hi;
    }
}

TEST(ScaleQuantiseTest, TruncatesAndClamps) {
    struct Case {
        int32_t sum;
        int entry;
        int expected;
    };
    // The last two cases show that the entry's own divisor is used. 4095 * 200 = 819000 is exactly
    // 200 under entry 9, while dividing by 4096 would give 199. One less must drop to 199. The sum
    // -500000 lies just below the lowest that 8-bit samples can reach with entry 36, -499800.
    const Case cases[] = {
        {412467, 36, 100},                                                      // 100.7 -> 100
        {-3686, 36, 0},                                                         // -0.9 -> 0
        {-500000, 36, 0},                                                       // far below
        {255 * 4096, 36, 255},  {256 * 4096 + 7, 36, 255}, {1500000, 36, 255},  // overshoot
        {4094 * 17 - 1, 0, 16}, {4095 * 200, 9, 200},      {4095 * 200 - 1, 9, 199},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(lorvan::ScaleQuantise(c.sum, c.entry), c.expected) << c.sum;
    }
}

TEST(ScaleGeometryTest, StepsAndMirror) {
    // The step is source size over destination size with 20 fractional bits, rounded down: 512 *
    // 1048576 / 300 = 1789569.7 becomes 1789569. Equal sizes give exactly 1048576, which is 1.0.
    EXPECT_EQ(lorvan::ScaleStep(512, 300), 1789569);
    EXPECT_EQ(lorvan::ScaleStep(300, 300), 1048576);
    EXPECT_EQ(lorvan::ScaleStep(512, 1024), 524288);
    // Edge sample not repeated: 2, 1 | 0 .. n - 1 | n - 2, n - 3.
    const int n5[] = {2, 1, 0, 1, 2, 3, 4, 3, 2};
    // The range -2 to n + 1 takes in the two border samples on each side, matching the padded
    // plane of w + 4 by h + 4. The table is offset by 2 so that k = -2 reads its first element.
    for (int k = -2; k <= 6; ++k) {
        EXPECT_EQ(lorvan::ReflectIndex(k, 5), n5[k + 2]) << k;
    }
    const int n3[] = {2, 1, 0, 1, 2, 1, 0};
    for (int k = -2; k <= 4; ++k) {
        EXPECT_EQ(lorvan::ReflectIndex(k, 3), n3[k + 2]) << k;
    }
    // Planes of fewer than three samples fold within what they have.
    const int n2[] = {0, 1, 0, 1, 0, 1};
    // With two samples the pattern simply alternates, and with one sample each index must give 0.
    // A plain mirror would step outside here: for n = 1, index -1 would reflect to 1.
    for (int k = -2; k <= 3; ++k) {
        EXPECT_EQ(lorvan::ReflectIndex(k, 2), n2[k + 2]) << k;
        EXPECT_EQ(lorvan::ReflectIndex(k, 1), 0) << k;
    }
}

// ---- behaviour of the scaler ---------------------------------------------

class ImageScaleTest : public HostBuffersTest {};

// At equal sizes the step is exactly 1.0 and entry 0 applies throughout: sample * 4096 / 4096
// returns the sample, so the comparison can demand identity rather than closeness.
TEST_F(ImageScaleTest, SameSizeCopiesExactly) {
    const int sizes[][2] = {{1, 1}, {3, 3}, {7, 5}, {64, 48}, {33, 65}};
    for (const auto& s : sizes) {
        // Three bytes of padding per row give PaddingUntouched something to check, and make a
        // mix-up of stride and width visible.
        const int w = s[0], h = s[1], stride = w + 3;
        const auto plane = RandomBytes(static_cast<size_t>(w * h), 11u + w);
        const ScaleRun run =
            RunScale(lorvan::ImageScaleLanczosFixedMono, plane, w, h, w, h, stride);
        ASSERT_EQ(run.result, 0);
        for (int i = 0; i < h; ++i) {
            // Rows are compared one by one since the source is packed at w while the destination
            // rows lie stride apart.
            ASSERT_EQ(0, std::memcmp(&run.dst[i * stride], &plane[i * w], w)) << w << "x" << h;
        }
        EXPECT_TRUE(PaddingUntouched(run.dst, w, h, stride));
    }
}

// A flat plane sums to value * divisor, so dividing by the entry's own divisor returns the value
// exactly. With a fixed 4096, an entry summing to 4094 would turn 255 into 255 * 4094 / 4096 =
// 254. The stride equals the width, so each byte of the result is image data and can be checked.
TEST_F(ImageScaleTest, ConstantPlaneStaysConstant) {
    const int sizes[][4] = {{1, 1, 9, 4},     {2, 2, 5, 7}, {16, 16, 7, 3},  {9, 13, 40, 27},
                            {512, 8, 300, 5}, {5, 5, 1, 1}, {100, 3, 333, 2}};
    for (const uint8_t value : {uint8_t{0}, uint8_t{1}, uint8_t{128}, uint8_t{255}}) {
        for (const auto& s : sizes) {
            const std::vector<uint8_t> plane(static_cast<size_t>(s[0] * s[1]), value);
            const ScaleRun run =
                RunScale(lorvan::ImageScaleLanczosFixedMono, plane, s[0], s[1], s[2], s[3], s[2]);
            ASSERT_EQ(run.result, 0);
            for (uint8_t b : run.dst) {
                ASSERT_EQ(b, value) << s[0] << "x" << s[1] << " -> " << s[2] << "x" << s[3];
            }
        }
    }
}

// Halving an even size samples at phase 4 in both directions around source
// sample (2i, 2j): the 4 x 4 window starts one sample up and left.
TEST_F(ImageScaleTest, HalvingUsesTheHalfSampleEntry) {
    const int w = 20, h = 14;
    const auto plane = RandomBytes(w * h, 5);
    const ScaleRun run =
        RunScale(lorvan::ImageScaleLanczosFixedMono, plane, w, h, w / 2, h / 2, w / 2);
    ASSERT_EQ(run.result, 0);
    // Both phases are 4, so the index is 8 * 4 + 4 = 36. This entry's divisor is 4096, the
    // constant used in the division below.
    const int16_t* e = lorvan::ScaleWeightTable[36];
    for (int i = 0; i < h / 2; ++i) {
        for (int j = 0; j < w / 2; ++j) {
            int32_t sum = 0;
            for (int r = 0; r < 4; ++r) {
                for (int c = 0; c < 4; ++c) {
                    // Windows at the border leave the plane and are mirrored. For i = 0 the first
                    // row index is -1, which folds to 1; for i = 6 the last is 14, which folds to
                    // 12 with h = 14.
                    const int y = lorvan::ReflectIndex(2 * i - 1 + r, h);
                    const int x = lorvan::ReflectIndex(2 * j - 1 + c, w);
                    sum += e[4 * r + c] * plane[y * w + x];
                }
            }
            const int v = std::min(255, std::max(0, sum / 4096));
            ASSERT_EQ(run.dst[i * (w / 2) + j], v) << i << "," << j;
        }
    }
}

// The first two destination samples lie at mirrored positions around source sample 0, a quarter
// sample to either side. Reflection without repeating the edge sample then gives both windows the
// same samples with the same weights, so the results must be equal. A border that repeated the
// edge sample would break this.
TEST_F(ImageScaleTest, DoublingRepeatsFirstRowAndColumn) {
    const int w = 9, h = 6;
    const auto plane = RandomBytes(w * h, 17);
    const int dw = 2 * w, dh = 2 * h;
    const ScaleRun run = RunScale(lorvan::ImageScaleLanczosFixedMono, plane, w, h, dw, dh, dw);
    ASSERT_EQ(run.result, 0);
    EXPECT_EQ(0, std::memcmp(&run.dst[0], &run.dst[dw], dw));
    for (int i = 0; i < dh; ++i) {
        EXPECT_EQ(run.dst[i * dw], run.dst[i * dw + 1]) << i;
    }
    // The rows are not all alike: the repeat is the reflection, not a copy.
    EXPECT_NE(0, std::memcmp(&run.dst[dw], &run.dst[2 * dw], dw));
}

// A hard black-to-white edge overshoots on both sides; the overshoot is
// clamped, never wrapped around.
TEST_F(ImageScaleTest, EdgeOvershootIsClamped) {
    // The edge lies between source columns 5 and 6, which is destination column 24 after widening
    // four times. The height is unchanged, so only horizontal weights come into play.
    const int w = 12, h = 4;
    std::vector<uint8_t> plane(w * h);
    for (int i = 0; i < h; ++i) {
        for (int j = 0; j < w; ++j) {
            plane[i * w + j] = j < w / 2 ? 0 : 255;
        }
    }
    const int dw = 48;
    const ScaleRun run = RunScale(lorvan::ImageScaleLanczosFixedMono, plane, w, h, dw, h, dw);
    ASSERT_EQ(run.result, 0);
    for (int i = 0; i < h; ++i) {
        // Checks columns 0 to 19 and, below, 28 to 47; the four columns on each side of the edge
        // are left out because they may hold intermediate values. A window that takes in just one
        // white column gives it a negative weight, so the raw sum drops below 0. Wrapping would
        // show up as a bright value here.
        for (int j = 0; j < dw / 2 - 4; ++j) {
            ASSERT_EQ(run.dst[i * dw + j], 0) << j;
        }
        for (int j = dw / 2 + 4; j < dw; ++j) {
            ASSERT_EQ(run.dst[i * dw + j], 255) << j;
        }
    }
}

TEST_F(ImageScaleTest, EmptyDestinationWritesNothing) {
    const auto plane = RandomBytes(16, 3);
    // With 0 columns and 5 rows the buffer still holds 40 bytes that must keep the sentinel. With
    // 0 rows it is empty, and only the status and the allocation counts are tested.
    for (const auto& d : {std::pair<int, int>{0, 5}, {5, 0}, {0, 0}}) {
        // The counters must start afresh for each shape, or the second run would see the
        // allocations of the first.
        hostsim::ResetCounters();
        const ScaleRun run =
            RunScale(lorvan::ImageScaleLanczosFixedMono, plane, 4, 4, d.first, d.second, 8);
        EXPECT_EQ(run.result, 0);
        for (uint8_t b : run.dst) {
            EXPECT_EQ(b, kSentinel);
        }
        // The padded copy is still made and released.
        ASSERT_EQ(hostsim::MallocCalls().size(), 1u);
        EXPECT_EQ(hostsim::FreeCalls().size(), 1u);
    }
}

TEST_F(ImageScaleTest, PaddedCopyFromHostAndLogLine) {
    // Width and height differ so that swapping them would show in the log line, although it would
    // not change the allocation size, a product of the two.
    const int w = 1024, h = 1030;
    const auto plane = RandomBytes(w * h, 1);
    const ScaleRun run = RunScale(lorvan::ImageScaleLanczosFixedMono, plane, w, h, 10, 10, 10);
    ASSERT_EQ(run.result, 0);
    const auto calls = hostsim::MallocCalls();
    ASSERT_EQ(calls.size(), 1u);
    // Two samples of border on each side make the copy 1028 by 1034. HostRequest turns that byte
    // count into the size expected at the host's malloc.
    EXPECT_EQ(calls[0].size, resizetest::HostRequest((w + 4) * (h + 4)));
    EXPECT_EQ(hostsim::FreeCalls().size(), 1u);
    EXPECT_TRUE(HasAlgoLine(lorvan::kLogInfo, kFn,
                            "inputWidth: 1024, inputHeight:1030, widthNew:1028, heightNew:1034"))
        << testlog::Dump();
}

// Calls the scaler directly instead of through RunScale, which could neither pass a null source
// nor build frames for negative sizes.
TEST_F(ImageScaleTest, RejectedArgumentsWriteNothing) {
    struct Case {
        int w, h, dw, dh, stride;
        bool nullSrc;
        const char* line;
        bool sizeLine;  // MakeUniquePtr's own line comes first
    };
    // The cases show the order of the checks. The padded size (w + 4) * (h + 4) decides first: -4
    // by 5 gives 0 and -9 by 5 gives -45, so both fail at the allocation. 0 by 5 gives 36, and -5
    // by -5 gives -1 * -1 = 1, so these get past it and must be caught by the check on the plane
    // size itself.
    const Case cases[] = {
        {-4, 5, 4, 4, 4, false, "imgMirrorYUptr error", true},  // padded width 0
        {-9, 5, 4, 4, 4, false, "imgMirrorYUptr error", true},  // padded size negative
        {0, 5, 4, 4, 4, false, "unsupported plane size: inputWidth: 0, inputHeight:5", false},
        {6, -1, 4, 4, 4, false, "unsupported plane size: inputWidth: 6, inputHeight:-1", false},
        {-5, -5, 4, 4, 4, false, "unsupported plane size: inputWidth: -5, inputHeight:-5", false},
        {4, 4, -1, 4, 4, false, "unsupported destination: dstWidth: -1, dstHeight: 4, dstStride: 4",
         false},
        {4, 4, 4, 4, 3, false, "unsupported destination: dstWidth: 4, dstHeight: 4, dstStride: 3",
         false},
        {4, 4, 4, 4, 4, true, "plane is nullptr", false},
    };
    const std::vector<uint8_t> plane(64, 9);
    for (const Case& c : cases) {
        // Old lines must go, or a message logged by an earlier case could satisfy this one.
        testlog::Clear();
        std::vector<uint8_t> dst(64, kSentinel);
        const int result = lorvan::ImageScaleLanczosFixedMono(
            c.nullSrc ? nullptr : plane.data(), c.w, c.h, dst.data(), c.dw, c.dh, c.stride);
        EXPECT_EQ(result, -1) << c.line;
        EXPECT_TRUE(HasAlgoLine(lorvan::kLogError, kFn, c.line)) << testlog::Dump();
        // Compared in both directions: the extra line has to appear for a padded size of zero or
        // less and must be absent otherwise.
        EXPECT_EQ(HasSizeLessThanZeroLine(), c.sizeLine) << testlog::Dump();
        EXPECT_EQ(dst, std::vector<uint8_t>(64, kSentinel));
    }
}

TEST_F(ImageScaleTest, HostAllocationFailure) {
    const auto plane = RandomBytes(64, 2);
    std::vector<uint8_t> dst(64, kSentinel);
    // Makes the first host allocation fail, which is the padded copy. The arguments are valid, so
    // the error can only come from the failed allocation, and it must leave the destination as it
    // was.
    hostsim::FailMallocNumber(1);
    EXPECT_EQ(lorvan::ImageScaleLanczosFixedMono(plane.data(), 8, 8, dst.data(), 8, 8, 8), -1);
    EXPECT_TRUE(HasAlgoLine(lorvan::kLogError, kFn, "imgMirrorYUptr error")) << testlog::Dump();
    EXPECT_EQ(dst, std::vector<uint8_t>(64, kSentinel));
}

// ---- shipped against the plain rule ---------------------------------------

TEST_F(ImageScaleTest, MatchesReferenceOnRandomPlanes) {
    struct Size {
        int w, h, dw, dh;
    };
    std::vector<Size> sizes = {
        {1, 1, 1, 1},         {1, 1, 7, 3},         {2, 1, 5, 5},         {1, 2, 3, 8},
        {2, 2, 1, 1},         {2, 3, 9, 4},         {3, 3, 3, 3},         {3, 3, 1, 2},
        {3, 4, 11, 13},       {5, 7, 2, 3},         {8, 8, 4, 4},         {8, 8, 16, 16},
        {17, 9, 31, 40},      {64, 64, 63, 65},     {63, 65, 64, 64},     {100, 37, 7, 91},
        {320, 240, 512, 512}, {512, 512, 300, 300}, {512, 512, 320, 200}, {257, 129, 1000, 3},
        {4, 300, 4, 17},      {1000, 2, 999, 2},
    };
    // The fixed seed and the standardised sequence of mt19937 give the same sizes on each run.
    // Braced initialisation evaluates left to right, so the four draws always land in the same
    // fields.
    std::mt19937 rng(42);
    for (int k = 0; k < 30; ++k) {
        sizes.push_back({1 + static_cast<int>(rng() % 90), 1 + static_cast<int>(rng() % 90),
                         1 + static_cast<int>(rng() % 120), 1 + static_cast<int>(rng() % 120)});
    }
    uint32_t seed = 100;
    for (const Size& s : sizes) {
        const auto plane = RandomBytes(static_cast<size_t>(s.w * s.h), ++seed);
        // Padding varies from 0 to 4 bytes with the seed, so packed and padded rows both occur.
        const int stride = s.dw + static_cast<int>(seed % 5);
        const ScaleRun ours =
            RunScale(lorvan::ImageScaleLanczosFixedMono, plane, s.w, s.h, s.dw, s.dh, stride);
        const ScaleRun rule =
            RunScale(lorvan::ref::ImageScaleLanczosFixedMono, plane, s.w, s.h, s.dw, s.dh, stride);
        ASSERT_EQ(ours.result, 0);
        ASSERT_EQ(rule.result, 0);
        EXPECT_EQ(ours.dst, rule.dst) << s.w << "x" << s.h << " -> " << s.dw << "x" << s.dh;
        // Needed beside the equality check, which would still pass if both scalers wrote the same
        // bytes into the padding.
        EXPECT_TRUE(PaddingUntouched(ours.dst, s.dw, s.dh, stride));
    }
}

// Destination columns go in chunks of 64 and blocks of 8, the rest one by
// one. Widths around those sizes and far beyond them, ratios that take a
// chunk's windows across thousands of source columns or onto a single one,
// and strides above the width.
TEST_F(ImageScaleTest, MatchesReferenceAcrossChunksAndLanes) {
    struct Size {
        int w, h, dw, dh;
    };
    std::vector<Size> sizes = {
        {300, 4, 255, 3},  {300, 4, 256, 3},  {300, 4, 257, 3},  {700, 3, 511, 2},
        {700, 3, 512, 2},  {700, 3, 513, 2},  {128, 2, 1000, 3}, {2, 1, 300, 2},
        {1, 2, 9, 17},     {1024, 3, 256, 1}, {1021, 2, 255, 2}, {1100, 2, 256, 2},
        {5000, 3, 300, 2}, {4100, 2, 2, 3},   {3000, 1, 1, 1},   {2, 4100, 3, 2},
        {3, 3, 1500, 2},   {1, 1, 1200, 1},   {2050, 2, 513, 1}, {4, 4, 4, 1000},
    };
    // Adds widths on both sides of 8 and 16. The first series shrinks slightly, 5 + dw columns to
    // dw; the second starts from three columns and enlarges once dw exceeds 3.
    for (int dw = 1; dw <= 17; ++dw) {
        sizes.push_back({5 + dw, 6, dw, 5});
        sizes.push_back({3, 4, dw, 2});
    }
    uint32_t seed = 500;
    for (const Size& s : sizes) {
        const auto plane = RandomBytes(static_cast<size_t>(s.w) * s.h, ++seed);
        // With padding, a write past the end of a row lands in sentinel bytes and is seen. Without
        // it, the last row ends exactly where the destination frame does.
        for (const int pad : {0, 7}) {
            const int stride = s.dw + pad;
            const ScaleRun ours =
                RunScale(lorvan::ImageScaleLanczosFixedMono, plane, s.w, s.h, s.dw, s.dh, stride);
            const ScaleRun rule = RunScale(lorvan::ref::ImageScaleLanczosFixedMono, plane, s.w, s.h,
                                           s.dw, s.dh, stride);
            ASSERT_EQ(ours.result, 0);
            ASSERT_EQ(rule.result, 0);
            EXPECT_EQ(ours.dst, rule.dst)
                << s.w << "x" << s.h << " -> " << s.dw << "x" << s.dh << " stride " << stride;
            EXPECT_TRUE(PaddingUntouched(ours.dst, s.dw, s.dh, stride));
        }
    }
}

// Planes of only 0 and 255 drive every sum to its extremes.
TEST_F(ImageScaleTest, MatchesReferenceOnExtremePlanes) {
    const int sizes[][4] = {{16, 16, 23, 9}, {9, 11, 18, 22}, {30, 30, 15, 15}, {3, 3, 8, 8}};
    uint32_t seed = 7;
    for (const auto& s : sizes) {
        auto plane = RandomBytes(static_cast<size_t>(s[0] * s[1]), ++seed);
        for (uint8_t& b : plane) {
            // The lowest bit of each random byte chooses black or white, so neighbouring samples
            // often jump the full range and sums run past both clamp limits.
            b = (b & 1) ? 255 : 0;
        }
        const ScaleRun ours =
            RunScale(lorvan::ImageScaleLanczosFixedMono, plane, s[0], s[1], s[2], s[3], s[2]);
        const ScaleRun rule =
            RunScale(lorvan::ref::ImageScaleLanczosFixedMono, plane, s[0], s[1], s[2], s[3], s[2]);
        ASSERT_EQ(ours.result, 0);
        EXPECT_EQ(ours.dst, rule.dst) << s[0] << "x" << s[1];
    }
}

// ---- each set of rows against the rule --------------------------------------

// The row sets this machine can run: the scalar rows and each vector target
// the build carries, one at a time.
std::vector<std::pair<std::string, lorvan::ImageScaleRows>> RowSets() {
    std::vector<std::pair<std::string, lorvan::ImageScaleRows>> sets;
    for (unsigned set : rowfeatures::Sets()) {
        // The name is kept with its row set so that a failure message can tell which set produced
        // it.
        sets.emplace_back(rowfeatures::Name(set), lorvan::SelectImageScaleRows(set));
    }
    return sets;
}

// Every set of rows on its own, on widths around the 8-column blocks and the
// 64-column chunks, ratios that keep the gather in 16-byte loads and ratios
// beyond 4 : 1 that push it out, planes narrower than one load, two planes
// interleaved (as the chroma planes are scaled), and chunks whose columns'
// phases repeat those of the chunk before, repeat and then change (262 to
// 243), or agree on their first 40 columns only (383 to 193). The source ends
// at a guard page right after its last sample.
TEST_F(ImageScaleTest, EveryRowSetMatchesTheReference) {
    struct Size {
        int w, h, dw, dh;
    };
    const Size sizes[] = {
        {1, 1, 9, 3},      {2, 3, 17, 5},     {16, 4, 7, 3},     {17, 5, 8, 4},
        {20, 6, 9, 2},     {40, 3, 63, 4},    {64, 4, 65, 3},    {100, 5, 127, 6},
        {129, 4, 128, 5},  {130, 7, 65, 9},   {256, 8, 64, 4},   {300, 6, 64, 5},
        {512, 6, 1024, 7}, {1024, 5, 512, 3}, {320, 9, 512, 13}, {512, 9, 320, 7},
        {33, 65, 66, 130}, {9, 40, 31, 200},  {1000, 4, 129, 2}, {63, 3, 1000, 2},
        {262, 5, 243, 7},  {383, 4, 193, 9},
    };
    for (const auto& set : RowSets()) {
        // Restarted for each row set, so that all sets scale the same planes and a failure in just
        // one of them points at its rows, not at the data.
        uint32_t seed = 900;
        for (const Size& s : sizes) {
            for (const int planes : {1, 2}) {
                // Each plane and its scale by the rule; two planes are
                // interleaved sample by sample, as the chroma of NV12.
                std::vector<uint8_t> image(static_cast<size_t>(planes) * s.w * s.h);
                std::vector<uint8_t> want(static_cast<size_t>(planes) * s.dw * s.dh);
                for (int p = 0; p < planes; ++p) {
                    // A fresh seed for each plane makes the two interleaved planes differ; a
                    // scaler that mixed up the channels would otherwise go unnoticed.
                    const auto plane = RandomBytes(static_cast<size_t>(s.w) * s.h, ++seed);
                    std::vector<uint8_t> scaled(static_cast<size_t>(s.dw) * s.dh);
                    ASSERT_EQ(lorvan::ref::ImageScaleLanczosFixedMono(
                                  plane.data(), s.w, s.h, scaled.data(), s.dw, s.dh, s.dw),
                              0);
                    for (size_t k = 0; k < plane.size(); ++k) {
                        image[planes * k + p] = plane[k];
                    }
                    for (size_t k = 0; k < scaled.size(); ++k) {
                        want[planes * k + p] = scaled[k];
                    }
                }
                // Every other size reads its source rows out of a wider
                // frame; the last row still ends at the guard page.
                const int srcRow = planes * s.w;
                // Odd positions in the size list get 11 extra bytes per source row. For 2 x 3 with
                // two planes the row is 4 bytes and the pitch 15.
                const int pitch = srcRow + ((&s - sizes) % 2 == 1 ? 11 : 0);
                // The last row gets no filler, so the buffer holds pitch * (h - 1) + srcRow bytes,
                // 15 * 2 + 4 = 34 in that example. Filler read as image data would alter the
                // result.
                std::vector<uint8_t> framed(static_cast<size_t>(pitch) * (s.h - 1) + srcRow, 0x5A);
                for (int y = 0; y < s.h; ++y) {
                    std::memcpy(&framed[static_cast<size_t>(y) * pitch], &image[y * srcRow],
                                srcRow);
                }
                hostsim::Frame src(static_cast<uint32_t>(framed.size()));
                resizetest::Fill(src, framed);
                // Destination rows with padding that must stay untouched.
                const int rowBytes = planes * s.dw;
                const int stride = rowBytes + 5;
                hostsim::Frame dst(static_cast<uint32_t>(stride * s.dh));
                std::memset(dst.data(), kSentinel, dst.size());
                // Widths and heights count samples of one plane, while pitch and stride count
                // bytes across the interleaved planes.
                lorvan::ScalePlanes(set.second, planes, src.data(), pitch, s.w, s.h, dst.data(),
                                    s.dw, s.dh, stride);
                // Starting from the sentinel and copying in only the image rows lets one
                // comparison cover both the scaled samples and the padding.
                std::vector<uint8_t> expected(dst.size(), kSentinel);
                for (int i = 0; i < s.dh; ++i) {
                    std::memcpy(&expected[i * stride], &want[i * rowBytes], rowBytes);
                }
                EXPECT_EQ(resizetest::Bytes(dst), expected)
                    << set.first << " " << s.w << "x" << s.h << " -> " << s.dw << "x" << s.dh
                    << " planes " << planes;
            }
        }
    }
}

}  // namespace
