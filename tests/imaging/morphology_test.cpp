/*
 * Runs two plane filters, Erosion_Dilation_ACC and DilMax, against plain reference scans, and
 * compares their vector row functions byte for byte with the scalar ones. The first spreads one
 * chosen value over a window and works in place; the second takes a window maximum, in place or
 * into another plane. Planes lie in host frames with canary padding, so samples, padding, host
 * requests and log lines can be checked after a call. For an in-place call the reference must run
 * first, because the call overwrites its own input. Random data come from the fixture's fixed
 * seed, so a failure repeats.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "imaging/dil_max.h"
#include "imaging/dil_max_rows.h"
#include "imaging/erosion_dilation.h"
#include "imaging/erosion_dilation_rows.h"
#include "mask_test_util.h"
#include "reference/dil_max_ref.h"
#include "reference/erosion_dilation_ref.h"
#include "row_features.h"

namespace {

using masktest::Plane;

// Lengths on both sides of every vector and unrolled-step width, and rows
// longer than one pass of a row's scratch line.
const int kRowLengths[] = {0,   1,   2,   7,   15,  16,  17,  31,  32,   33,
                           47,  63,  64,  65,  95,  96,  97,  127, 128,  129,
                           130, 160, 191, 255, 256, 257, 300, 515, 4050, 9001};

// Takes the low byte of one generator draw per output byte. The contents therefore depend on how
// many draws came before, and adding a draw earlier in a test changes all the data after it.
std::vector<uint8_t> RandomBytes(std::mt19937& rng, size_t n) {
    std::vector<uint8_t> v(n);
    for (uint8_t& b : v) {
        b = static_cast<uint8_t>(rng() & 0xFF);
    }
    return v;
}

// Adds nothing to the host fixture; the separate name gives these tests their own suite.
// GoogleTest builds a new fixture for each test, so rng_ starts from the same seed in each one.
class ErosionDilationTest : public masktest::HostFixture {};

// Expected: `value` inside the clipped block around (py, px), `fill` elsewhere.
void ExpectBlock(Plane& p, int py, int px, int kw, int kh, uint8_t value, uint8_t fill) {
    // The window needs no clamping because y and x only visit the plane. With px 38 and kw 3 in a
    // plane 40 wide, the bounds are columns 35 to 41, of which 35 to 39 are compared with the
    // value.
    for (int y = 0; y < p.height(); ++y) {
        for (int x = 0; x < p.width(); ++x) {
            const bool inside = y >= py - kh && y <= py + kh && x >= px - kw && x <= px + kw;
            // A failed ASSERT_EQ returns from this helper only, after the first wrong sample; the
            // calling test carries on with its next statement.
            ASSERT_EQ(p.at(y, x), inside ? value : fill) << "y=" << y << " x=" << x;
        }
    }
}

// One marked sample in a flat plane shows the window's exact shape. The same call serves as
// dilation or erosion depending on the value: 255 grows bright areas, 0 grows dark ones.
TEST_F(ErosionDilationTest, SingleSampleSpreadsOverClippedWindow) {
    struct Case {
        int width, height, kw, kh, py, px;
        uint8_t value, fill;
    };
    // Two cases fit their window exactly in one direction or both: 15 = 2 * 7 + 1, and 33 = 2 * 16
    // + 1. With a zero radius the block is a line: the 9x31 case changes rows 28 to 30 of column 4
    // only, and the 33x5 case changes columns 0 to 16 of row 2.
    const Case cases[] = {
        {40, 30, 7, 7, 0, 0, 255, 0},    // top-left corner: rows 0..kh, columns 0..kw
        {40, 30, 7, 7, 29, 39, 255, 0},  // bottom-right corner
        {40, 30, 7, 7, 15, 20, 255, 0},  // middle: the full window
        {40, 30, 3, 5, 2, 38, 0, 170},   // near the top and the right edge, erosion
        {15, 15, 7, 7, 7, 7, 255, 170},  // exact fit: the whole plane
        {9, 31, 0, 2, 30, 4, 17, 200},   // zero horizontal radius
        {33, 5, 16, 0, 2, 0, 9, 1},      // zero vertical radius
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("case " + std::to_string(c.width) + "x" + std::to_string(c.height) + " at " +
                     std::to_string(c.py) + "," + std::to_string(c.px));
        // The stride leaves three canary bytes after each row, which PaddingIntact checks once the
        // filter has run.
        Plane p(c.width, c.height, c.width + 3);
        p.Fill(c.fill);
        p.at(c.py, c.px) = c.value;
        ASSERT_EQ(lorvan::Erosion_Dilation_ACC(p.data(), c.width, c.height, p.stride(), c.kw, c.kh,
                                               c.value),
                  0);
        ExpectBlock(p, c.py, c.px, c.kw, c.kh, c.value, c.fill);
        EXPECT_TRUE(p.PaddingIntact());
    }
}

// A window of 2 * radius + 1 must fit the plane in both directions, and neither radius may be
// negative or above 255. A refused call returns -998, changes no sample, asks the host for nothing
// and logs one line.
TEST_F(ErosionDilationTest, RejectsRadiiAndPlanesFromOneLine) {
    struct Case {
        int width, height, kw, kh, expected;
    };
    // The rows with radius 256 have room for the window, as 2 * 256 + 1 = 513 is below 600, so
    // only the limit on the radius can refuse them. The last row sits on both limits: 511 = 2 *
    // 255 + 1 and 3 = 2 * 1 + 1.
    const Case cases[] = {
        {15, 15, 7, 7, 0},        // exact fit
        {14, 15, 7, 7, -998},     // one column fewer
        {15, 14, 7, 7, -998},     // one row fewer
        {600, 20, 256, 7, -998},  // radius above 255
        {20, 600, 7, 256, -998},
        {20, 20, -1, 3, -998},  // negative radii mean no window
        {20, 20, 3, -1, -998},
        {0, 20, 0, 0, -998},  // empty plane
        {20, -4, 0, 0, -998},
        {511, 3, 255, 1, 0},  // 255 accepted when the plane is large enough
    };
    std::string rejectLine;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " k " +
                     std::to_string(c.kw) + "," + std::to_string(c.kh));
        // An empty or negative size still gets a real plane of at least one sample, while the call
        // below receives the raw numbers. The refusal thus comes from the size and not from a null
        // pointer.
        const int stride = c.width > 0 ? c.width + 1 : 4;
        Plane p(c.width > 0 ? c.width : 1, c.height > 0 ? c.height : 1, stride);
        p.FillRandom(rng_, {0, 255});
        const std::vector<uint8_t> before = p.Samples();
        // Log and counters are cleared for each case, so the single line and the absent requests
        // checked below belong to this call alone.
        testlog::Clear();
        hostsim::ResetCounters();
        EXPECT_EQ(
            lorvan::Erosion_Dilation_ACC(p.data(), c.width, c.height, stride, c.kw, c.kh, 255),
            c.expected);
        // Accepted cases only have to stay silent here; their output is compared with the
        // reference in other tests. The checks below describe refused calls.
        if (c.expected == 0) {
            EXPECT_EQ(testlog::Lines().size(), 0u) << testlog::Dump();
            continue;
        }
        EXPECT_EQ(p.Samples(), before);
        EXPECT_TRUE(hostsim::MallocCalls().empty());
        const auto lines = testlog::Lines();
        ASSERT_EQ(lines.size(), 1u) << testlog::Dump();
        EXPECT_EQ(lines[0].priority, 6);
        EXPECT_EQ(lines[0].tag, "LORVAN_AP_ROUTER");
        EXPECT_EQ(testlog::WithoutLineNumbers(lines[0].text),
                  "[E] erosion_dilation.cpp: Erosion_Dilation_ACC   Unsupport Radius: kWidth[" +
                      std::to_string(c.kw) + "] kHeight[" + std::to_string(c.kh) + "]");
        // Every rejection is written from the same source line.
        const std::string line = lines[0].text.substr(0, lines[0].text.find("   "));
        // The text before the first three spaces carries the source position, while the radii
        // behind it differ between cases, so only that front part is compared. The first refused
        // case, 14x15, supplies it for the later ones.
        if (rejectLine.empty()) {
            rejectLine = line;
        }
        EXPECT_EQ(line, rejectLine);
    }
}

// Covers both ways in which a call may leave the plane unchanged: the value does not occur at all,
// or the window holds nothing but the sample itself.
TEST_F(ErosionDilationTest, NoMatchingSampleLeavesPlaneAsItWas) {
    struct Case {
        std::vector<uint8_t> levels;
        int value, kw, kh;
    };
    // In the first two cases the value 0 is absent, and a true minimum would have spread 170 or 1
    // instead. In the last two the value is present, but with zero radii it can only be written
    // over itself.
    const Case cases[] = {
        {{170, 255}, 0, 7, 7},  // not a minimum filter
        {{1, 2, 3, 200}, 0, 2, 4},
        {{0, 170, 255}, 0, 0, 0},  // zero radii
        {{0, 170, 255}, 255, 0, 0},
    };
    for (const Case& c : cases) {
        Plane p(37, 23, 40);
        p.FillRandom(rng_, c.levels);
        const std::vector<uint8_t> before = p.Samples();
        ASSERT_EQ(lorvan::Erosion_Dilation_ACC(p.data(), 37, 23, 40, c.kw, c.kh, c.value), 0);
        EXPECT_EQ(p.Samples(), before);
        EXPECT_TRUE(p.PaddingIntact());
    }
}

// 0x1FF is 511, whose low byte is 255, so it matches the sample set to 255. Rows and columns 8 to
// 12 become 255, the low byte also being what is written.
TEST_F(ErosionDilationTest, OnlyLowByteOfValueCounts) {
    Plane p(20, 20, 20);
    p.Fill(9);
    p.at(10, 10) = 255;
    ASSERT_EQ(lorvan::Erosion_Dilation_ACC(p.data(), 20, 20, 20, 2, 2, 0x1FF), 0);
    ExpectBlock(p, 10, 10, 2, 2, 255, 9);
}

TEST_F(ErosionDilationTest, OneWorkBlockFromTheHostAndReleased) {
    struct Case {
        int width, height, stride;
    };
    // The cases lie on either side of the 1048576-byte minimum in HostRequest. The small one needs
    // 70 * 48 + 64 + 8 = 3432 bytes and is raised to the minimum, giving a request of 1048715. The
    // large one needs 1216 * 1000 + 1200 + 8 = 1217208 and asks for 1217347.
    const Case cases[] = {{64, 48, 70}, {1200, 1000, 1216}};
    for (const Case& c : cases) {
        hostsim::ResetCounters();
        Plane p(c.width, c.height, c.stride);
        p.FillRandom(rng_, {0, 170, 255});
        ASSERT_EQ(lorvan::Erosion_Dilation_ACC(p.data(), c.width, c.height, c.stride, 7, 7, 0), 0);
        const auto calls = hostsim::MallocCalls();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].size,
                  HostRequest(static_cast<uint64_t>(c.stride) * c.height + c.width + 8, 128));
        // Matching the freed address with the one handed out shows that the block went back to the
        // host, which a mere count of calls would not.
        ASSERT_EQ(hostsim::FreeCalls().size(), 1u);
        EXPECT_EQ(hostsim::FreeCalls()[0].address, calls[0].result);
    }
}

// The work block has to be obtained before the first sample is written, since the filter works in
// place and could not restore the plane afterwards. The code -1000 sets this apart from the -998
// for bad arguments.
TEST_F(ErosionDilationTest, MissingWorkBlockFailsBeforeWriting) {
    Plane p(32, 32, 32);
    p.FillRandom(rng_, {0, 255});
    const std::vector<uint8_t> before = p.Samples();
    // Makes the next host request fail; the filter makes just one, so this hits its work block.
    hostsim::FailMallocNumber(1);
    EXPECT_EQ(lorvan::Erosion_Dilation_ACC(p.data(), 32, 32, 32, 7, 7, 0), -1000);
    EXPECT_EQ(p.Samples(), before);
    const auto lines = testlog::TextsWithoutLineNumbers();
    // Other lines may come before the filter's own message, so only the last one is compared.
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(),
              "[E] erosion_dilation.cpp: Erosion_Dilation_ACC   Erosion_Dilation_ACC "
              "safeNew ERROR!!!");
}

// A null plane and a stride of 19 for a width of 20 are refused like bad radii. Two calls give two
// lines, and neither reaches the host.
TEST_F(ErosionDilationTest, BadPlanesAreRejected) {
    EXPECT_EQ(lorvan::Erosion_Dilation_ACC(nullptr, 20, 20, 20, 1, 1, 0), -998);
    Plane p(20, 20, 20);
    p.Fill(3);
    EXPECT_EQ(lorvan::Erosion_Dilation_ACC(p.data(), 20, 20, 19, 1, 1, 3), -998);
    EXPECT_EQ(testlog::Lines().size(), 2u) << testlog::Dump();
    EXPECT_TRUE(hostsim::MallocCalls().empty());
}

// A column window holding 256 matches must not look empty.
TEST_F(ErosionDilationTest, TallWindowsCountPast255) {
    const int height = 513;
    Plane p(3, height, 5);
    p.Fill(1);
    int placed = 0;
    // Fills rows 1 to 255 and then row 257 of column 0 with the value, leaving out row 256. The
    // window of row 256 spans rows 1 to 511 and so holds exactly 256 matches, a count whose low
    // byte is 0. A count kept in eight bits would read as empty and leave the sample at 1.
    for (int y = 1; y < height - 1 && placed < 256; ++y) {
        if (y != 256) {
            p.at(y, 0) = 0;
            ++placed;
        }
    }
    ASSERT_EQ(placed, 256);
    Plane expected(3, height, 5);
    // The reference writes to a second plane and must read p before the in-place call below
    // changes it.
    ASSERT_EQ(lorvan::ref::Erosion_Dilation_ACC(p.data(), expected.data(), 3, height, 5, 0, 255, 0),
              0);
    ASSERT_EQ(lorvan::Erosion_Dilation_ACC(p.data(), 3, height, 5, 0, 255, 0), 0);
    // Row 256 was not a match itself, so a 0 here can only come from the other rows of its window.
    EXPECT_EQ(p.at(256, 0), 0);
    EXPECT_EQ(p.Samples(), expected.Samples());
    EXPECT_TRUE(p.PaddingIntact());
}

TEST_F(ErosionDilationTest, MatchesWindowScanOnRandomPlanes) {
    std::uniform_int_distribution<int> size(1, 48);
    std::uniform_int_distribution<int> pad(0, 9);
    const std::vector<std::vector<uint8_t>> levels = {{0, 170, 255}, {0, 255}, {}};
    for (int iter = 0; iter < 400; ++iter) {
        const int width = size(rng_);
        const int height = size(rng_);
        const int stride = width + pad(rng_);
        // Rounding down keeps 2 * kw + 1 within the width, so no call is refused: width 10 allows
        // radii up to 4, a window of 9. The height works the same way.
        const int kw = std::uniform_int_distribution<int>(0, (width - 1) / 2)(rng_);
        const int kh = std::uniform_int_distribution<int>(0, (height - 1) / 2)(rng_);
        const std::vector<uint8_t>& lv = levels[iter % levels.size()];
        Plane p(width, height, stride);
        // Sparse matches make the running counts rise and fall.
        p.FillRandom(rng_, lv.empty() ? std::vector<uint8_t>{7, 8, 9, 10, 11, 12, 13, 0} : lv);
        // The list follows iter % 3, so the three-level list goes with value 0, while the
        // two-level list alternates: iteration 1 takes 255, iteration 4 takes 0. The empty list
        // stands for the eight levels above, also with value 0.
        const int value = lv.empty() ? 0 : lv[iter % lv.size()];
        Plane expected(width, height, stride);
        ASSERT_EQ(lorvan::ref::Erosion_Dilation_ACC(p.data(), expected.data(), width, height,
                                                    stride, kw, kh, value),
                  0);
        ASSERT_EQ(lorvan::Erosion_Dilation_ACC(p.data(), width, height, stride, kw, kh, value), 0);
        ASSERT_EQ(p.Samples(), expected.Samples())
            << width << "x" << height << " stride " << stride << " k " << kw << "," << kh;
        ASSERT_TRUE(p.PaddingIntact());
    }
}

// Each vector row gives the bytes of its scalar row, for both count widths,
// every length around the vector widths, ranges of the emitted row and
// window radii; counts are sparse so that windows come out empty and full.
template <typename Count>
void ExpectCountRowsMatchScalar(std::mt19937& rng, Count maxCount) {
    // Set 0 selects the scalar rows, the yardstick for the sets in the loop below.
    const lorvan::ErosionDilationRows<Count> scalar = lorvan::SelectErosionDilationRows<Count>(0);
    std::uniform_int_distribution<int> pick(0, 99);
    // The distribution draws int because the standard does not allow uint8_t as its type. It
    // starts at 1, as the zeros are chosen separately.
    std::uniform_int_distribution<int> count(1, maxCount);
    for (const unsigned set : rowfeatures::Sets()) {
        SCOPED_TRACE(rowfeatures::Name(set));
        const lorvan::ErosionDilationRows<Count> rows =
            lorvan::SelectErosionDilationRows<Count>(set);
        for (const int width : kRowLengths) {
            if (width == 0) {
                continue;
            }
            SCOPED_TRACE("width " + std::to_string(width));
            // Eight spare counts follow the row. The comparisons cover the whole vector, so a
            // vector step that writes past width shows up there.
            std::vector<Count> counts(static_cast<size_t>(width) + 8, 0);
            for (int x = 0; x < width; ++x) {
                const int r = pick(rng);
                // Of 100 draws, 85 give 0, ten give a count from 1 to maxCount and five give
                // maxCount itself, so the top of the range occurs in longer rows without relying
                // on chance.
                counts[x] = static_cast<Count>(r < 85 ? 0 : (r < 95 ? count(rng) : maxCount));
            }
            // Rows of the three levels and a value that also wraps the counts.
            std::vector<uint8_t> entering(static_cast<size_t>(width));
            std::vector<uint8_t> leaving(static_cast<size_t>(width));
            const uint8_t levels[3] = {0, 170, 255};
            for (int x = 0; x < width; ++x) {
                entering[x] = levels[rng() % 3];
                leaving[x] = levels[rng() % 3];
            }
            for (const uint8_t value : {uint8_t{0}, uint8_t{255}}) {
                // Both copies go through add, remove and addRemove in turn without being reset, so
                // each step starts from the counts the step before left. The array counts itself
                // stays unchanged for the emit checks below.
                std::vector<Count> want = counts, got = counts;
                scalar.add(want.data(), entering.data(), width, value);
                rows.add(got.data(), entering.data(), width, value);
                ASSERT_EQ(got, want) << "add";
                scalar.remove(want.data(), leaving.data(), width, value);
                rows.remove(got.data(), leaving.data(), width, value);
                ASSERT_EQ(got, want) << "remove";
                scalar.addRemove(want.data(), entering.data(), leaving.data(), width, value);
                rows.addRemove(got.data(), entering.data(), leaving.data(), width, value);
                ASSERT_EQ(got, want) << "add and remove";
            }
            const std::vector<uint8_t> frozen = RandomBytes(rng, static_cast<size_t>(width));
            for (const int kWidth : {0, 1, 2, 3, 7, 8, 16, 40, 255}) {
                // The window has to fit the row, as it must in the filter. Radius 255 needs 511
                // columns and so runs only for the lengths 515, 4050 and 9001.
                if (2 * kWidth + 1 > width) {
                    continue;
                }
                // The ranges start or stop one column inside the row, or a third of the way in, to
                // move the first and last vector off the row's ends. At width 1 the second and
                // third are empty, 1 to 1 and 0 to 0.
                const int ranges[][2] = {
                    {0, width}, {1, width}, {0, width - 1}, {width / 3, width}};
                for (const auto& range : ranges) {
                    SCOPED_TRACE("kWidth " + std::to_string(kWidth) + " columns " +
                                 std::to_string(range[0]) + ".." + std::to_string(range[1]));
                    // Random starting bytes in the output reveal writes outside the range, because
                    // the whole row is compared and both copies start alike.
                    const std::vector<uint8_t> start = RandomBytes(rng, static_cast<size_t>(width));
                    std::vector<uint8_t> want = start, got = start;
                    scalar.emit(want.data(), frozen.data(), counts.data(), width, kWidth, 200,
                                range[0], range[1]);
                    rows.emit(got.data(), frozen.data(), counts.data(), width, kWidth, 200,
                              range[0], range[1]);
                    ASSERT_EQ(got, want) << "emit";
                }
            }
        }
    }
}

TEST_F(ErosionDilationTest, VectorRowsMatchScalarRows) {
    ExpectCountRowsMatchScalar<uint8_t>(rng_, 255);
    // 16-bit counts past 255, 256 among them: no count may be cut to a byte.
    ExpectCountRowsMatchScalar<uint16_t>(rng_, 256);
    // The tallest window the filter accepts is 2 * 255 + 1 = 511 rows, so no column count can be
    // higher than this.
    ExpectCountRowsMatchScalar<uint16_t>(rng_, 511);
}

// Whole planes with widths around the vector widths, the pipeline's radii
// among others, tall windows with 16-bit counts, against the window scan.
TEST_F(ErosionDilationTest, WidthsAroundVectorLanesMatchWindowScan) {
    struct Case {
        int kw, kh, height;
    };
    // Radius 20 needs 41 columns, which width 41 fits exactly; narrower planes are skipped for it.
    // Vertical radius 130 makes a window of 261 rows, so a column can hold more matches than a
    // byte can count.
    const Case cases[] = {{7, 7, 40}, {0, 0, 3}, {1, 3, 9}, {20, 2, 5}, {3, 130, 300}};
    const int widths[] = {15, 16,  17,  31,  32,  33,  41,  63,  64,
                          65, 127, 128, 129, 255, 257, 512, 515, 5000};
    for (const Case& c : cases) {
        for (const int width : widths) {
            // The widest plane, longer than one scratch line, only with low windows.
            if (2 * c.kw + 1 > width || (width > 4096 && c.kh > 10)) {
                continue;
            }
            SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(c.height) + " k " +
                         std::to_string(c.kw) + "," + std::to_string(c.kh));
            const int stride = width + 3;
            Plane p(width, c.height, stride);
            // About one match of each value per window: outputs both kept and spread.
            const int area = (2 * c.kw + 1) * (2 * c.kh + 1);
            // For radii 7 and 7 the area is 225 and the draw runs from 0 to 449, so 0 and 255 each
            // turn up about once in 450 samples and the rest are 170.
            std::uniform_int_distribution<int> draw(0, 2 * area - 1);
            for (int y = 0; y < c.height; ++y) {
                for (int x = 0; x < width; ++x) {
                    const int d = draw(rng_);
                    p.at(y, x) = d == 0 ? 0 : (d == 1 ? 255 : 170);
                }
            }
            // The second pass starts from the plane the first one changed. The expected plane is
            // therefore computed anew from p inside the loop, before the call.
            for (const int value : {0, 255}) {
                Plane expected(width, c.height, stride);
                ASSERT_EQ(lorvan::ref::Erosion_Dilation_ACC(p.data(), expected.data(), width,
                                                            c.height, stride, c.kw, c.kh, value),
                          0);
                ASSERT_EQ(lorvan::Erosion_Dilation_ACC(p.data(), width, c.height, stride, c.kw,
                                                       c.kh, value),
                          0);
                ASSERT_EQ(p.Samples(), expected.Samples()) << "value " << value;
                ASSERT_TRUE(p.PaddingIntact());
            }
        }
    }
}

class DilMaxTest : public masktest::HostFixture {};

// A random plane through DilMax out of place and in place, each against the
// direct scan, padding untouched.
void ExpectDilMaxMatchesDirectScan(std::mt19937& rng, int width, int height, int stride, int r) {
    // Out of place comes first because the in-place call destroys src. One expected plane serves
    // both, having been taken from src while it was still unchanged.
    Plane src(width, height, stride);
    src.FillRandom(rng);
    Plane expected(width, height, stride);
    lorvan::ref::DilMax(src.data(), expected.data(), width, height, stride, r);
    Plane dst(width, height, stride);
    ASSERT_EQ(lorvan::DilMax(src.data(), dst.data(), width, height, stride, r), 0);
    ASSERT_EQ(dst.Samples(), expected.Samples()) << "out of place";
    ASSERT_TRUE(dst.PaddingIntact());
    ASSERT_EQ(lorvan::DilMax(src.data(), src.data(), width, height, stride, r), 0);
    ASSERT_EQ(src.Samples(), expected.Samples()) << "in place";
    ASSERT_TRUE(src.PaddingIntact());
}

// Each vector row writes the bytes of its scalar row, and nothing outside
// [begin, n), for every length, start, row count and radius.
TEST_F(DilMaxTest, VectorRowsMatchScalarRows) {
    // Set 0 gives the scalar rows, and the other sets must write the same bytes, including the
    // spare ones past n.
    const lorvan::DilMaxRows scalar = lorvan::SelectDilMaxRows(0);
    constexpr int kPad = 40;
    for (const unsigned set : rowfeatures::Sets()) {
        SCOPED_TRACE(rowfeatures::Name(set));
        const lorvan::DilMaxRows rows = lorvan::SelectDilMaxRows(set);
        for (const int n : kRowLengths) {
            for (const int begin : {0, 1, 5, 33}) {
                // A start equal to n is kept and means an empty range, in which nothing may be
                // written.
                if (begin > n) {
                    continue;
                }
                for (const int count : {1, 2, 3, 7, 8, 65}) {
                    SCOPED_TRACE("n " + std::to_string(n) + " begin " + std::to_string(begin) +
                                 " rows " + std::to_string(count));
                    std::vector<std::vector<uint8_t>> data;
                    std::vector<const uint8_t*> ptrs;
                    for (int k = 0; k < count; ++k) {
                        data.push_back(RandomBytes(rng_, static_cast<size_t>(n) + kPad));
                    }
                    for (const auto& d : data) {
                        ptrs.push_back(d.data());
                    }
                    const std::vector<uint8_t> start =
                        RandomBytes(rng_, static_cast<size_t>(n) + kPad);
                    std::vector<uint8_t> want = start, got = start;
                    scalar.column(ptrs.data(), count, want.data(), begin, n);
                    rows.column(ptrs.data(), count, got.data(), begin, n);
                    ASSERT_EQ(got, want) << "column";

                    // The line folded in as the first row.
                    std::vector<uint8_t> foldWant = start, foldGot = start;
                    // The output line is also the first input here, so each run gets a copy of its
                    // own; sharing one would feed the scalar result into the vector run.
                    ptrs[0] = foldWant.data();
                    scalar.column(ptrs.data(), count, foldWant.data(), begin, n);
                    ptrs[0] = foldGot.data();
                    rows.column(ptrs.data(), count, foldGot.data(), begin, n);
                    ASSERT_EQ(foldGot, foldWant) << "column folding the line";
                    // Puts the original first row back, since the pair and quad checks below use
                    // the same pointers and would otherwise read the folded line.
                    ptrs[0] = data[0].data();

                    // Of the row counts above, 1 and 2 test only the single column, 3 adds the
                    // pair, and 7, 8 and 65 reach the four-line form too.
                    if (count >= 3) {
                        std::vector<uint8_t> aWant = start, bWant = start;
                        std::vector<uint8_t> aGot = start, bGot = start;
                        scalar.columnPair(ptrs.data(), count, aWant.data(), bWant.data(), begin, n);
                        rows.columnPair(ptrs.data(), count, aGot.data(), bGot.data(), begin, n);
                        ASSERT_EQ(aGot, aWant) << "pair, first line";
                        ASSERT_EQ(bGot, bWant) << "pair, second line";
                    }
                    if (count >= 7) {
                        std::vector<std::vector<uint8_t>> want(4, start), got(4, start);
                        uint8_t* wantLines[4] = {want[0].data(), want[1].data(), want[2].data(),
                                                 want[3].data()};
                        uint8_t* gotLines[4] = {got[0].data(), got[1].data(), got[2].data(),
                                                got[3].data()};
                        scalar.columnQuad(ptrs.data(), count, wantLines, begin, n);
                        rows.columnQuad(ptrs.data(), count, gotLines, begin, n);
                        ASSERT_EQ(got, want) << "four lines";
                    }
                }
            }
            for (const int r : {0, 1, 2, 3, 4, 7, 16}) {
                SCOPED_TRACE("window n " + std::to_string(n) + " r " + std::to_string(r));
                // The row function gets a pointer r bytes into the line, so it can look r samples
                // to the left of column 0 and r to the right of column n - 1. For n 16 and r 3
                // that reaches indices 0 to 21 of 23 bytes. The extra byte also keeps the line
                // from being empty when n and r are 0.
                const std::vector<uint8_t> line =
                    RandomBytes(rng_, static_cast<size_t>(n + 2 * r + 1));
                const std::vector<uint8_t> start = RandomBytes(rng_, static_cast<size_t>(n) + kPad);
                std::vector<uint8_t> want = start, got = start;
                scalar.window(line.data() + r, want.data(), n, r);
                rows.window(line.data() + r, got.data(), n, r);
                ASSERT_EQ(got, want);
            }
        }
    }
}

// Plane widths around the vector widths, in and out of place, against the
// direct scan.
TEST_F(DilMaxTest, WidthsAroundVectorLanesMatchDirectScan) {
    const int widths[] = {1,  3,  15,  16,  17,  31,  32,  33,  63,
                          64, 65, 127, 128, 129, 255, 257, 512, 515};
    for (const int width : widths) {
        // Radius 3 makes a window of 7 rows: heights 1 and 2 are shorter than it, 7 equals it, and
        // the others leave rows whose window is not cut at all or only on one side.
        for (const int height : {1, 2, 7, 8, 9, 13, 24}) {
            for (const int r : {1, 2, 3}) {
                SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height) + " r " +
                             std::to_string(r));
                ExpectDilMaxMatchesDirectScan(rng_, width, height, width + 5, r);
                // A fatal failure in the helper returns from the helper alone, so the test has to
                // stop itself here to avoid repeating the failure for later sizes.
                if (HasFatalFailure()) {
                    return;
                }
            }
        }
    }
}

TEST_F(DilMaxTest, BrightSampleBecomesSquareCutAtEdges) {
    struct Case {
        int py, px;
    };
    // With radius 3 the sample at row 11, column 15 covers rows 8 to 11 and columns 12 to 15,
    // while the one at row 1, column 14 covers rows 0 to 4 and columns 11 to 15.
    const Case cases[] = {{6, 8}, {0, 0}, {11, 15}, {1, 14}, {10, 2}};
    const int width = 16, height = 12, stride = 20;
    for (const Case& c : cases) {
        for (const bool inPlace : {false, true}) {
            Plane src(width, height, stride);
            Plane dst(width, height, stride);
            src.Fill(10);
            src.at(c.py, c.px) = 240;
            // Binding out to src passes the same pointer twice, which is what makes the call an
            // in-place one.
            Plane& out = inPlace ? src : dst;
            ASSERT_EQ(lorvan::DilMax(src.data(), out.data(), width, height, stride, 3), 0);
            ExpectBlock(out, c.py, c.px, 3, 3, 240, 10);
            EXPECT_TRUE(out.PaddingIntact());
        }
    }
}

TEST_F(DilMaxTest, MatchesDirectScanInAndOutOfPlace) {
    std::uniform_int_distribution<int> size(1, 40);
    std::uniform_int_distribution<int> pad(0, 7);
    // Radii from -2 to 6 over sizes from 1 to 40 include negative ones and windows larger than the
    // plane, 13 samples across at most.
    std::uniform_int_distribution<int> radius(-2, 6);
    for (int iter = 0; iter < 300; ++iter) {
        const int width = size(rng_);
        const int height = size(rng_);
        const int stride = width + pad(rng_);
        const int r = iter == 0 ? 3 : radius(rng_);
        SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height) + " stride " +
                     std::to_string(stride) + " r " + std::to_string(r));
        ExpectDilMaxMatchesDirectScan(rng_, width, height, stride, r);
        if (HasFatalFailure()) {
            return;
        }
    }
}

TEST_F(DilMaxTest, WideRowsAndHugeRadii) {
    // Rows wider than one column tile.
    Plane src(5000, 9, 5003);
    src.FillRandom(rng_);
    Plane expected(5000, 9, 5003);
    Plane dst(5000, 9, 5003);
    lorvan::ref::DilMax(src.data(), expected.data(), 5000, 9, 5003, 3);
    ASSERT_EQ(lorvan::DilMax(src.data(), dst.data(), 5000, 9, 5003, 3), 0);
    EXPECT_EQ(dst.Samples(), expected.Samples());
    EXPECT_TRUE(dst.PaddingIntact());

    // A radius beyond the plane gives the plane's maximum everywhere.
    for (const int r : {40, 1000, INT_MAX}) {
        Plane small(30, 20, 32);
        small.FillRandom(rng_);
        // Sets a known maximum, as random samples need not contain 255. From row 13, column 7 the
        // farthest column is 22 away and the farthest row 13, so each of these radii reaches it
        // from everywhere. With INT_MAX, adding the radius to a positive column would overflow an
        // int.
        small.at(13, 7) = 255;
        Plane out(30, 20, 32);
        ASSERT_EQ(lorvan::DilMax(small.data(), out.data(), 30, 20, 32, r), 0);
        for (uint8_t v : out.Samples()) {
            ASSERT_EQ(v, 255);
        }
        EXPECT_TRUE(out.PaddingIntact());
    }
}

// An in-place call needs a copy of its source, since later rows still read samples that earlier
// output has replaced. The copy takes 72 * 40 = 2880 bytes, raised to the minimum: 1048576 + 4096
// + 11 = 1052683 are requested.
TEST_F(DilMaxTest, InPlaceCopyComesFromTheHost) {
    Plane p(64, 40, 72);
    p.FillRandom(rng_);
    ASSERT_EQ(lorvan::DilMax(p.data(), p.data(), 64, 40, 72, 3), 0);
    const auto calls = hostsim::MallocCalls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].size, HostRequest(72u * 40u, 4096));
    EXPECT_EQ(hostsim::FreeCalls().size(), 1u);
    const auto lines = testlog::Lines();
    ASSERT_EQ(lines.size(), 1u) << testlog::Dump();
    EXPECT_EQ(lines[0].priority, 4);
    EXPECT_EQ(lines[0].tag, "LORVAN_AP_ALGO");
    // rfind with position 0 returns 0 only if the text starts with the prefix. The address after
    // it changes between runs and is left out of the comparison.
    EXPECT_EQ(testlog::WithoutLineNumbers(lines[0].text).rfind("[DilMax] DilMax tmpBuffer :0x", 0),
              0u)
        << lines[0].text;

    // Out of place nothing is requested.
    hostsim::ResetCounters();
    Plane dst(64, 40, 72);
    ASSERT_EQ(lorvan::DilMax(p.data(), dst.data(), 64, 40, 72, 3), 0);
    EXPECT_TRUE(hostsim::MallocCalls().empty());
}

// A negative radius acts like 0, where the window is the sample itself. The target starts full of
// canary bytes, so equal samples show that the copy was made and not skipped.
TEST_F(DilMaxTest, NegativeRadiusAndRadiusZeroCopy) {
    for (const int r : {-1, -7, 0}) {
        Plane src(23, 11, 29);
        src.FillRandom(rng_);
        Plane dst(23, 11, 29);
        ASSERT_EQ(lorvan::DilMax(src.data(), dst.data(), 23, 11, 29, r), 0);
        EXPECT_EQ(dst.Samples(), src.Samples());
        EXPECT_TRUE(dst.PaddingIntact());
    }
}

// An empty plane counts as success out of place, but as a failure in place, because there the copy
// would have no size.
TEST_F(DilMaxTest, EmptyPlanes) {
    Plane src(8, 8, 8);
    Plane dst(8, 8, 8);
    src.FillRandom(rng_);
    EXPECT_EQ(lorvan::DilMax(src.data(), dst.data(), 0, 8, 8, 3), 0);
    EXPECT_EQ(lorvan::DilMax(src.data(), dst.data(), 8, 0, 8, 3), 0);
    for (uint8_t v : dst.Samples()) {
        ASSERT_EQ(v, masktest::kCanary);  // nothing written
    }
    EXPECT_TRUE(testlog::Lines().empty());

    // In place with nothing to copy: two lines, -1000.
    EXPECT_EQ(lorvan::DilMax(src.data(), src.data(), 8, 0, 8, 3), -1000);
    // The copy's size is stride times height, here 8 * 0 = 0. The size is turned down before the
    // host is asked, so the call fails with no request recorded.
    const auto lines = testlog::TextsWithoutLineNumbers();
    ASSERT_EQ(lines.size(), 2u) << testlog::Dump();
    EXPECT_EQ(lines[0], "[E] host_memory.cpp: MakeUniquePtr   sz is less than zero.");
    EXPECT_EQ(lines[1], "[E] lorvan_pipeline.cpp: DilMax   DilMax malloc tmpUptr error ");
    EXPECT_TRUE(hostsim::MallocCalls().empty());
}

TEST_F(DilMaxTest, FailuresLeaveThePlane) {
    Plane p(16, 16, 16);
    p.FillRandom(rng_);
    const std::vector<uint8_t> before = p.Samples();
    // Fails the request for the in-place copy. Without the copy no row may be written, so the
    // plane has to match the samples saved above.
    hostsim::FailMallocNumber(1);
    EXPECT_EQ(lorvan::DilMax(p.data(), p.data(), 16, 16, 16, 3), -1000);
    EXPECT_EQ(p.Samples(), before);
    ASSERT_FALSE(testlog::Lines().empty());
    EXPECT_EQ(testlog::TextsWithoutLineNumbers().back(),
              "[E] lorvan_pipeline.cpp: DilMax   DilMax malloc tmpUptr error ");

    testlog::Clear();
    Plane dst(16, 16, 16);
    // A stride of 12 below the width of 16 and a null source give -1 with one line each, where
    // Erosion_Dilation_ACC answers the same two mistakes with -998.
    EXPECT_EQ(lorvan::DilMax(p.data(), dst.data(), 16, 16, 12, 3), -1);
    EXPECT_EQ(lorvan::DilMax(nullptr, dst.data(), 16, 16, 16, 3), -1);
    EXPECT_EQ(testlog::Lines().size(), 2u);
    EXPECT_TRUE(dst.PaddingIntact());
}

}  // namespace
