// The tool's colour conversion between pictures and camera frames.
#include <gtest/gtest.h>

#include <random>

#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>

#include "colour_rows.h"
#include "nv12_image.h"

namespace lorvan_tool {
namespace {

TEST(Nv12Image, FrameLayoutOfOddAndEvenSizes) {
    struct Case {
        int width, height, frameWidth, frameHeight, stride;
    } cases[] = {{640, 480, 640, 480, 640},
                 {641, 481, 642, 482, 704},
                 {1, 1, 2, 2, 64},
                 {1600, 1200, 1600, 1200, 1600},
                 {1601, 900, 1602, 900, 1664}};
    for (const Case& c : cases) {
        const cv::Mat bgr(c.height, c.width, CV_8UC3, cv::Scalar(10, 200, 90));
        const Nv12Frame f = BgrToNv12(bgr);
        EXPECT_EQ(f.width, c.frameWidth);
        EXPECT_EQ(f.height, c.frameHeight);
        EXPECT_EQ(f.stride, c.stride);
        EXPECT_EQ(f.bytes.size(), static_cast<size_t>(c.stride) * (c.frameHeight * 3 / 2));
        const cv::Mat back = Nv12ToBgr(f, c.width, c.height);
        EXPECT_EQ(back.cols, c.width);
        EXPECT_EQ(back.rows, c.height);
    }
}

TEST(Nv12Image, FullRangeMatrixAsJpegStoresIt) {
    // Black, white and greys keep full range and neutral chroma; primaries
    // take the BT.601 full-range values.
    struct Case {
        cv::Vec3b bgr;
        int y, u, v;
    } cases[] = {
        {{0, 0, 0}, 0, 128, 128},   {{255, 255, 255}, 255, 128, 128}, {{77, 77, 77}, 77, 128, 128},
        {{0, 0, 255}, 76, 85, 255}, {{0, 255, 0}, 150, 44, 21},       {{255, 0, 0}, 29, 255, 107},
    };
    for (const Case& c : cases) {
        const cv::Mat bgr(2, 2, CV_8UC3, cv::Scalar(c.bgr[0], c.bgr[1], c.bgr[2]));
        const Nv12Frame f = BgrToNv12(bgr);
        EXPECT_EQ(f.luma()[0], c.y);
        EXPECT_EQ(f.chroma()[0], c.u);
        EXPECT_EQ(f.chroma()[1], c.v);
        const cv::Vec3b back = Nv12ToBgr(f).at<cv::Vec3b>(1, 1);
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(back[k], c.bgr[k], 2) << k;
    }
}

TEST(Nv12Image, SmoothPictureSurvivesTheRoundTrip) {
    cv::Mat bgr(120, 160, CV_8UC3);
    cv::randu(bgr, 0, 256);
    cv::GaussianBlur(bgr, bgr, cv::Size(0, 0), 6);
    cv::Mat back = Nv12ToBgr(BgrToNv12(bgr));
    cv::Mat diff;
    cv::absdiff(bgr, back, diff);
    double worst = 0;
    cv::minMaxLoc(diff.reshape(1), nullptr, &worst);
    EXPECT_LE(worst, 4);
}

TEST(Nv12Image, RegionColourDependsOnlyOnItsOwnBlocks) {
    cv::Mat bgr(64, 64, CV_8UC3);
    cv::randu(bgr, 0, 256);
    Nv12Frame f = BgrToNv12(bgr);
    const cv::Mat whole = Nv12ToBgr(f);
    const cv::Mat region = Nv12RegionToBgr(f, 16, 8, 24, 32);
    EXPECT_EQ(cv::norm(whole(cv::Rect(16, 8, 24, 32)), region, cv::NORM_INF), 0);
    // Changing the frame outside the region changes nothing inside it.
    for (int x = 0; x < f.stride; ++x)
        f.chroma()[x] = 0;  // chroma row of rows 0 and 1
    EXPECT_EQ(cv::norm(Nv12RegionToBgr(f, 16, 8, 24, 32), region, cv::NORM_INF), 0);
}

// The conversion runs in bands on the pool's threads: the frame is the one
// the scalar row gives pair by pair on one thread, whatever the thread
// count, for every sample format and for sizes within, at and across bands.
TEST(Nv12Image, ThreadedConversionGivesTheScalarRowsBytes) {
    const int cvThreads = cv::getNumThreads();
    std::mt19937 random(7);
    const struct {
        int width, height, type;
    } cases[] = {{2, 2, CV_8UC3},      {3, 1, CV_8UC3},    {641, 129, CV_8UC3}, {640, 128, CV_8UC3},
                 {1001, 777, CV_8UC3}, {97, 301, CV_8UC1}, {98, 300, CV_8UC4},  {75, 263, CV_16UC3},
                 {64, 130, CV_16UC1},  {33, 129, CV_16UC4}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " type " +
                     std::to_string(c.type));
        cv::Mat picture(c.height, c.width, c.type);
        cv::randu(picture, 0, CV_MAT_DEPTH(c.type) == CV_8U ? 256 : 65536);
        // The reference: each row as 8-bit BGR with its last column and row
        // repeated, then the scalar row over each pair.
        cv::Mat bgr8 = ToBgr8(picture);
        const int width = FrameSide(c.width), height = FrameSide(c.height);
        cv::copyMakeBorder(bgr8, bgr8, 0, height - c.height, 0, width - c.width,
                           cv::BORDER_REPLICATE);
        const int stride = AlignedStride(width) + 64 * static_cast<int>(random() % 2);
        std::vector<uint8_t> want(Nv12Frame::SpanOf(stride, height), 0x5a);
        uint8_t* chroma = want.data() + static_cast<size_t>(stride) * height;
        for (int y = 0; y < height; y += 2) {
            uint8_t* luma = want.data() + static_cast<size_t>(y) * stride;
            BgrPairToNv12Row_C(bgr8.ptr<uint8_t>(y), bgr8.ptr<uint8_t>(y + 1), width, luma,
                               luma + stride, chroma + static_cast<size_t>(y / 2) * stride);
        }
        for (const int threads : {1, 3, 8}) {
            cv::setNumThreads(threads);
            std::vector<uint8_t> got(want.size(), 0x5a);
            PictureToNv12(picture, got.data(), stride);
            EXPECT_TRUE(got == want) << threads << " threads";
        }
    }
    cv::setNumThreads(cvThreads);
}

}  // namespace
}  // namespace lorvan_tool
