// The shipped moon network through the whole library and the runtime
// stand-in: on a rendered capture with its ground truth it must restore the
// disc, and on a disc without texture it must not paint any.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "host_camera.h"
#include "host_fixture.h"
#include "lorvan_algo.h"
#include "test_model.h"
#include "zr_nn_adapter_test.h"

namespace {

using testhost::Nv12Frame;

struct Disc {
    double x, y, radius;
    bool Inside(int px, int py) const {
        // One pixel inside the rim, where the truth is unambiguous.
        return std::hypot(px - x, py - y) <= radius - 1.0;
    }
};

// PSNR of `a` against `truth` over the pixels inside `disc`.
double DiscPsnr(const cv::Mat& a, const cv::Mat& truth, const Disc& disc) {
    double sum = 0;
    long n = 0;
    for (int y = 0; y < truth.rows; ++y) {
        for (int x = 0; x < truth.cols; ++x) {
            if (!disc.Inside(x, y)) continue;
            const double d = double(a.at<uint8_t>(y, x)) - double(truth.at<uint8_t>(y, x));
            sum += d * d;
            ++n;
        }
    }
    return 10.0 * std::log10(255.0 * 255.0 / (sum / double(n)));
}

// Spread of the difference between neighbouring samples inside the disc:
// noise and texture both raise it, smoothing lowers it.
double DiscRoughness(const cv::Mat& a, const Disc& disc) {
    double sum = 0;
    long n = 0;
    for (int y = 0; y < a.rows; ++y) {
        for (int x = 0; x + 1 < a.cols; ++x) {
            if (!disc.Inside(x, y) || !disc.Inside(x + 1, y)) continue;
            const double d = double(a.at<uint8_t>(y, x + 1)) - double(a.at<uint8_t>(y, x));
            sum += d * d;
            ++n;
        }
    }
    return std::sqrt(sum / double(n));
}

class MoonModelTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(testmodel::Use(testmodel::Network::kShipped))
            << "no shipped model at " << testmodel::PathOf(testmodel::Network::kShipped);
        testhost::SetProperties({});
        handle_ = testhost::InitHandle();
        ZrNNStandInClearFaults();
        ZrNNStandInResetLog();
    }
    void TearDown() override {
        LorvanAlgoDeinit(&handle_);
        EXPECT_EQ(hostsim::LiveAllocations(), 0u);
        EXPECT_EQ(ZrNNStandInLiveHandles(), 0u);
        EXPECT_EQ(ZrNNStandInViolations(), 0u) << ZrNNStandInLastError();
        testmodel::UseConfigured();
    }

    // Luma through LorvanAlgoProcess with neutral chroma; checks that the
    // frame was enhanced and that nothing outside the rounded rectangle moved.
    cv::Mat Enhance(const cv::Mat& luma, int left, int top, int width, int height) {
        Nv12Frame src(luma.cols, luma.rows, luma.cols), dst(luma.cols, luma.rows, luma.cols);
        const size_t lumaBytes = luma.total();
        std::memcpy(src.data(), luma.data, lumaBytes);
        std::memset(src.data() + lumaBytes, 128, lumaBytes / 2);
        LorvanAlgoProcessParam p = testhost::MakeProcessParam(src, dst, left, top, width, height);
        EXPECT_EQ(LorvanAlgoProcess(handle_, &p, sizeof(p)), RC_OK) << ZrNNStandInLastError();
        const int l = left / 8 * 8, t = top / 8 * 8, r = l + width / 8 * 8, b = t + height / 8 * 8;
        long outside = 0;
        for (int y = 0; y < luma.rows; ++y) {
            for (int x = 0; x < luma.cols; ++x) {
                const bool in = x >= l && x < r && y >= t && y < b;
                outside += !in && dst.data()[y * luma.cols + x] != src.data()[y * luma.cols + x];
            }
        }
        EXPECT_EQ(outside, 0) << "luma bytes changed outside the rectangle";
        return cv::Mat(luma.rows, luma.cols, CV_8UC1, dst.data()).clone();
    }
    void* handle_ = nullptr;
};

TEST_F(MoonModelTest, RestoresARenderedCaptureInsideTheDisc) {
    const std::string dir = LORVAN_MOON_CASE_DIR;
    const cv::Mat capture = cv::imread(dir + "/moon_case_capture.png", cv::IMREAD_GRAYSCALE);
    const cv::Mat truth = cv::imread(dir + "/moon_case_truth.png", cv::IMREAD_GRAYSCALE);
    std::ifstream geometry(dir + "/moon_case.txt");
    std::string comment;
    std::getline(geometry, comment);
    int width = 0, height = 0, left = 0, top = 0, roiWidth = 0, roiHeight = 0;
    Disc disc{};
    geometry >> width >> height >> left >> top >> roiWidth >> roiHeight >> disc.x >> disc.y >>
        disc.radius;
    ASSERT_TRUE(geometry) << dir << "/moon_case.txt";
    ASSERT_FALSE(capture.empty());
    ASSERT_EQ(capture.cols, width);
    ASSERT_EQ(capture.rows, height);
    ASSERT_EQ(truth.size(), capture.size());

    const cv::Mat out = Enhance(capture, left, top, roiWidth, roiHeight);
    const double before = DiscPsnr(capture, truth, disc);
    const double after = DiscPsnr(out, truth, disc);
    EXPECT_GE(after - before, 0.5) << "PSNR inside the disc: capture " << before << " dB, "
                                   << "enhanced " << after << " dB";
}

TEST_F(MoonModelTest, ATexturelessDiscGetsSmootherNotTextured) {
    // A uniform disc, blurred by the optics, with shot-like grain.
    const int side = 288;
    const Disc disc{144.0, 144.0, 110.0};
    cv::Mat luma(side, side, CV_8UC1);
    std::mt19937 rng(5);
    std::normal_distribution<double> grain(0.0, 1.0);
    for (int y = 0; y < side; ++y) {
        for (int x = 0; x < side; ++x) {
            const double edge = std::hypot(x - disc.x, y - disc.y) - disc.radius;
            const double level = 10.0 + 170.0 / (1.0 + std::exp(edge / 1.5));
            const double v = level + std::sqrt(level * 0.25) * grain(rng);
            luma.at<uint8_t>(y, x) = cv::saturate_cast<uint8_t>(std::floor(v + 0.5));
        }
    }
    const cv::Mat out = Enhance(luma, 24, 24, 240, 240);
    EXPECT_LT(DiscRoughness(out, disc), DiscRoughness(luma, disc));
}

}  // namespace
