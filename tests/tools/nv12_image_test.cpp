// The tool's colour conversion between pictures and camera frames.
#include <gtest/gtest.h>

#include <random>

#include <opencv2/imgproc.hpp>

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

}  // namespace
}  // namespace lorvan_tool
