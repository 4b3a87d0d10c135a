// Bursts of one rendered moon for the stacker's tests and benchmark: every
// frame the same scene under its own noise, seeing (a smooth local warp of a
// few pixels), blur, drift and turn, some crossed by a bright streak. Each
// frame comes with its own truth: the scene in that frame's place, without
// seeing, blur or noise.
#ifndef LORVAN_TESTS_RENDERED_BURST_H
#define LORVAN_TESTS_RENDERED_BURST_H

#include <vector>

#include <opencv2/core.hpp>

namespace bursttest {

struct BurstSettings {
    int width = 256, height = 224;
    double radius = 64;
    int frames = 4;
    double noise = 8;                      // deviation, 8-bit levels (read noise)
    double shot = 0.5;                     // shot noise: deviation sqrt(shot * level)
    double seeing = 1.5;                   // largest local warp, pixels
    double blurLow = 0.5, blurHigh = 1.5;  // per-frame blur, Gaussian sigma
    double drift = 6;                      // pixels, first frame to last
    double rotation = 1.5;                 // largest turn, degrees
    int streaks = 1;                       // frames with a streak (frame 1, then every few)
    unsigned seed = 1;
};

struct Burst {
    std::vector<cv::Mat> frames;       // 8-bit grey
    std::vector<cv::Mat> truths;       // float, 8-bit levels
    std::vector<int> streaked;         // indices of the frames with a streak
    std::vector<cv::Vec4d> streaks;    // each streak's line: x0, y0, x1, y1
    std::vector<double> turns;         // each frame's turn against the first, degrees
    std::vector<cv::Point2d> centres;  // each frame's disc centre
    cv::Point2d centre;                // the first frame's disc
    double radius = 0;
};

Burst RenderBurst(const BurstSettings& settings);

// Figures inside a disc (centre, radius) against the truth.
double DiscPsnr(const cv::Mat& image, const cv::Mat& truth, cv::Point2d centre, double radius);
double DiscSsim(const cv::Mat& image, const cv::Mat& truth, cv::Point2d centre, double radius);
// Correlation of the finest detail (a band of about 1 to 2 pixels) with the
// truth's: 1 when every fine feature is there and nothing else.
double DiscDetail(const cv::Mat& image, const cv::Mat& truth, cv::Point2d centre, double radius);

// Luma in 8-bit levels, as floats, of a grey or BGR picture.
cv::Mat LumaFloat(const cv::Mat& picture);

}  // namespace bursttest

#endif  // LORVAN_TESTS_RENDERED_BURST_H
