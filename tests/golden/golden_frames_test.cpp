// Whole frames through the exported interface, compared byte for byte with
// the independent reference: every stage from the entry check to the paste.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "host_camera.h"
#include "host_fixture.h"
#include "log_capture.h"
#include "lorvan_algo.h"
#include "lorvan_config.h"
#include "reference_pipeline.h"
#include "synthetic_moon.h"
#include "test_model.h"

namespace {

using testhost::Nv12Frame;

// One frame to run, with the result it must give. The moon rectangle is raw host input and may
// stick out of the frame, while the disc fields only steer the synthetic picture, so the two need
// not agree. expectedRc and blends also guard the case itself: the test stops when the reference
// disagrees with them.
struct GoldenCase {
    const char* name;
    int width, height, stride;
    refpipe::Rect moon;  // as the host passes it
    int discX, discY, discRadius;
    bool fusion;
    int32_t expectedRc;
    bool blends;        // the soft mask reaches above 0 somewhere
    int dstStride = 0;  // 0: the source's stride
};

// gtest finds this by argument lookup and prints the case name in failures instead of the struct's
// raw bytes.
void PrintTo(const GoldenCase& c, std::ostream* os) { *os << c.name; }

// Names the first differing byte by plane, row and column.
std::string DescribeFirstDifference(const std::vector<uint8_t>& expected,
                                    const std::vector<uint8_t>& actual, int width, int height,
                                    int stride, const refpipe::Rect& roi) {
    // Starts one past the last index, so the first mismatch replaces it through std::min. The loop
    // runs to the size of expected, so actual must be at least as long.
    size_t first = expected.size();
    size_t count = 0;
    for (size_t i = 0; i < expected.size(); ++i) {
        if (expected[i] != actual[i]) {
            first = std::min(first, i);
            ++count;
        }
    }
    if (count == 0) {
        return {};
    }
    // Both planes share one stride, and UV follows Y directly. With stride 384 and height 240 the
    // Y plane ends at 92160, so offset 92549 is 389 bytes into UV: row 1, column 5. A UV row is
    // counted in UV rows, not picture rows.
    const size_t lumaBytes = static_cast<size_t>(stride) * height;
    const bool luma = first < lumaBytes;
    const size_t inPlane = luma ? first : first - lumaBytes;
    const int row = static_cast<int>(inPlane / stride);
    const int column = static_cast<int>(inPlane % stride);
    std::ostringstream out;
    out << count << " bytes differ; first at offset " << first << ": plane " << (luma ? "Y" : "UV")
        << ", row " << row << ", column " << column << (column >= width ? " (row padding)" : "")
        << ", expected " << int(expected[first]) << ", actual " << int(actual[first]) << "; ROI "
        << roi.left << "," << roi.top << " " << roi.width << "x" << roi.height;
    return out.str();
}

// Each case gets a fresh handle on the identity network, the only network the reference can
// predict.
class GoldenFrames : public ::testing::TestWithParam<GoldenCase> {
protected:
    // The network is chosen before the handle is made, since the handle is initialised under that
    // choice. Counters are reset last, so that counting starts after initialisation.
    void SetUp() override {
        // The reference models the identity network.
        ASSERT_TRUE(testmodel::Use(testmodel::Network::kIdentity))
            << "no identity model at " << testmodel::PathOf(testmodel::Network::kIdentity)
            << ": build the lorvan_identity_model target";
        handle_ = testhost::InitHandle();
        ASSERT_NE(handle_, nullptr);
        hostsim::ResetCounters();
    }
    // gtest calls this even when an ASSERT in SetUp failed, hence the null check. The configured
    // network is put back so that later tests in the same process do not inherit the identity one.
    void TearDown() override {
        if (handle_ != nullptr) {
            EXPECT_EQ(LorvanAlgoDeinit(&handle_), RC_OK);
        }
        testmodel::UseConfigured();
    }
    void* handle_ = nullptr;
};

TEST_P(GoldenFrames, WholeFrameMatchesReference) {
    const GoldenCase& c = GetParam();
    const int dstStride = c.dstStride != 0 ? c.dstStride : c.stride;
    Nv12Frame src(c.width, c.height, c.stride);
    Nv12Frame dst(c.width, c.height, dstStride);
    // The seed comes from the frame size, 42160 for 320 x 240, so every run of a case sees the
    // same picture.
    SynthesizeMoonFrame(src.data(), c.width, c.height, c.stride, c.discX, c.discY, c.discRadius,
                        static_cast<uint32_t>(c.width * 131 + c.height));
    // Random bytes fill the destination, padding included, so a byte written where none should be,
    // or left out, shows up in the comparison. The reference starts from the same contents.
    testhost::FillRandom(dst, 99);
    // Copies are taken before the library runs: the reference works on them, and the source copy
    // later shows whether the input was changed.
    const std::vector<uint8_t> sourceBefore = src.bytes();
    const std::vector<uint8_t> destinationBefore = dst.bytes();

    refpipe::FrameInput in{};
    in.src = sourceBefore.data();
    in.srcWidth = c.width;
    in.srcHeight = c.height;
    in.srcStride = c.stride;
    in.srcSize = src.buffer->size();
    in.dst = destinationBefore.data();
    in.dstWidth = c.width;
    in.dstHeight = c.height;
    in.dstStride = dstStride;
    in.dstSize = dst.buffer->size();
    in.moon = c.moon;
    in.fusion = c.fusion;
    in.model = refpipe::IdentityModel;
    const refpipe::FrameResult expected = refpipe::ProcessFrame(in);
    // These two asserts test the table, not the library. Without them an edited case could quietly
    // stop reaching the failure path, or the blending, that it was added for.
    ASSERT_EQ(expected.rc, c.expectedRc) << "the case does not take the intended path";
    ASSERT_EQ(expected.softMaskNonZero > 0, c.blends) << "the soft mask is not as intended";

    LorvanAlgoProcessParam p = testhost::MakeProcessParam(src, dst, c.moon.left, c.moon.top,
                                                          c.moon.width, c.moon.height, c.fusion);
    testlog::Clear();
    const int32_t rc = LorvanAlgoProcess(handle_, &p, sizeof(p));
    EXPECT_EQ(rc, c.expectedRc) << testlog::Dump();
    // Whatever the call allocated through the host must be released by the time it returns, on the
    // failing cases too.
    EXPECT_EQ(hostsim::LiveAllocations(), 0u);

    // The library writes the corrected rectangle back into the caller's parameters.
    // TouchesRightAndBottom sends 1000 x 1000 at 256,192 in a 400 x 304 frame and must read back
    // 144 x 112.
    refpipe::Rect corrected = c.moon;
    if (refpipe::CorrectMoonRect(c.width, c.height, corrected)) {
        EXPECT_EQ(p.moonPositionLeft, corrected.left);
        EXPECT_EQ(p.moonPositionTop, corrected.top);
        EXPECT_EQ(p.moonPositionWidth, corrected.width);
        EXPECT_EQ(p.moonPositionHeight, corrected.height);
    }
    EXPECT_TRUE(src.bytes() == sourceBefore) << "the source frame was modified";
    // The whole buffer is compared, row padding included, using the destination's stride and not
    // the source's.
    const std::string difference = DescribeFirstDifference(expected.dst, dst.bytes(), c.width,
                                                           c.height, dstStride, expected.roi);
    EXPECT_TRUE(difference.empty()) << difference;
}

// Result expected when the rectangle is valid but its ROI is empty: sides round down to a multiple
// of 8, so a width of 7 becomes 0.
constexpr int32_t kEmptyRoi = -1;

// Moon rectangles as a host sends them: unaligned, partly outside, clipped.
const GoldenCase kCases[] = {
    {"OddPositionSquare", 320, 240, 320, {97, 61, 130, 118}, 160, 118, 56, false, RC_OK, true},
    {"OddPositionSquareFusion", 320, 240, 352, {97, 61, 130, 118}, 160, 118, 56, true, RC_OK, true},
    {"WideRectangleFusion", 640, 360, 704, {203, 77, 251, 141}, 330, 150, 62, true, RC_OK, true},
    {"TallRectangle", 480, 640, 512, {33, 100, 96, 300}, 80, 250, 44, false, RC_OK, true},
    {"TouchesRightAndBottom",
     400,
     304,
     416,
     {256, 192, 1000, 1000},
     330,
     250,
     60,
     true,
     RC_OK,
     true},
    {"TouchesLeftAndTop", 240, 200, 240, {3, 5, 100, 90}, 40, 40, 36, false, RC_OK, true},
    {"WholeFrameWithPadding", 256, 200, 272, {0, 0, 256, 200}, 130, 96, 80, false, RC_OK, true},
    {"OddFrameSize", 333, 251, 352, {41, 29, 200, 170}, 140, 110, 70, true, RC_OK, true},
    {"Square512", 800, 600, 832, {150, 44, 512, 512}, 400, 300, 230, true, RC_OK, true},
    // The border clearing leaves nothing of a 16 x 16 mask and one sample of
    // a 32 x 32 one, which the pyramid averages away.
    {"Smallest16x16", 64, 48, 64, {20, 17, 19, 23}, 24, 24, 6, false, RC_OK, false},
    {"Roi32x32", 96, 80, 96, {33, 25, 32, 32}, 48, 40, 14, false, RC_OK, false},
    {"Smallest16x16Fusion", 72, 40, 80, {23, 9, 16, 16}, 31, 16, 5, true, RC_OK, false},
    {"Large1024x768", 1280, 960, 1280, {131, 97, 1030, 770}, 640, 480, 360, false, RC_OK, true},
    {"RoiInsideTheDisc", 400, 400, 400, {160, 160, 80, 80}, 200, 200, 150, false, RC_OK, true},
    {"RoiOnSkyOnly", 400, 300, 448, {16, 200, 96, 64}, 300, 80, 50, true, RC_OK, false},
    // The 15 x 15 morphology window does not fit an 8-wide mask.
    {"Roi8WideFails", 160, 120, 160, {40, 40, 15, 40}, 50, 60, 20, false, RC_Failed, false},
    {"RoiRoundsToEmpty", 160, 120, 176, {40, 40, 7, 40}, 50, 60, 20, false, kEmptyRoi, false},
    // A destination laid out with another stride gets the source row by row.
    {"DestinationWithWiderStride",
     320,
     240,
     320,
     {97, 61, 130, 118},
     160,
     118,
     56,
     false,
     RC_OK,
     true,
     384},
    {"DestinationWithNarrowerStride",
     333,
     251,
     352,
     {41, 29, 200, 170},
     140,
     110,
     70,
     true,
     RC_OK,
     true,
     336},
};

INSTANTIATE_TEST_SUITE_P(Frames, GoldenFrames, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<GoldenCase>& info) {
                             // gtest accepts only letters, digits and underscores here and needs
                             // each name to be unique, which binds the name field of every new
                             // case.
                             return std::string(info.param.name);
                         });

}  // namespace
