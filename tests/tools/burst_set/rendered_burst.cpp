/*
 * Renders one floating-point moon scene and resamples it for each frame, once with a random warp
 * for the picture and once without for its truth. RenderBurst then adds blur, an optional streak
 * and noise to the picture, in that order, and stores it as 8-bit. One generator seeded from the
 * settings feeds all of this, so an extra draw changes what follows it. The Disc functions score a
 * picture against a truth inside a slightly shrunken disc, and take luma through LumaFloat.
 */
#include "rendered_burst.h"

#include <algorithm>
#include <cmath>
#include <random>

#include <opencv2/imgproc.hpp>

namespace bursttest {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr float kSky = 6;

// The scene around the disc's centre, one pixel per pixel, the sky beyond.
cv::Mat Scene(double r, std::mt19937& random) {
    // The side is odd, so the disc's centre falls on a whole pixel: r = 64 gives 2 * 90 + 1 = 181
    // and c = 90. Place derives the same centre from the scene's width.
    const int side = 2 * static_cast<int>(std::ceil(r * 1.4)) + 1;
    const double c = (side - 1) / 2.0;
    std::uniform_real_distribution<double> unit(0, 1);
    cv::Mat fine(side, side, CV_32F), medium(side, side, CV_32F);
    // OpenCV's own generator of the seed, not the thread's: the same burst
    // whatever ran before.
    cv::RNG noise(random());
    noise.fill(fine, cv::RNG::NORMAL, 0, 1);
    noise.fill(medium, cv::RNG::NORMAL, 0, 1);
    cv::GaussianBlur(fine, fine, cv::Size(), 1.0);
    cv::GaussianBlur(medium, medium, cv::Size(), 3.0);
    cv::Scalar mean, dev;
    // Blurring shrinks the noise's deviation, so each layer is measured and scaled back, to 10
    // levels for the fine one and 8 for the medium.
    cv::meanStdDev(fine, mean, dev);
    fine *= 10 / dev[0];
    cv::meanStdDev(medium, mean, dev);
    medium *= 8 / dev[0];
    cv::Mat albedo = 170 + fine + medium;
    for (int i = 0; i < 4; ++i) {
        const double mx = c + (unit(random) - 0.5) * r * 1.2,
                     my = c + (unit(random) - 0.5) * r * 1.2;
        const double s = r * (0.15 + 0.2 * unit(random));
        for (int y = 0; y < side; ++y) {
            float* a = albedo.ptr<float>(y);
            for (int x = 0; x < side; ++x)
                a[x] -= static_cast<float>(
                    55 * std::exp(-((x - mx) * (x - mx) + (y - my) * (y - my)) / (2 * s * s)));
        }
    }
    for (int i = 0; i < 70; ++i) {
        // Radii are spread evenly in logarithm between 1.5 pixels and r / 6, which favours small
        // craters. For r = 64 a draw of 0.5 gives about 4, the geometric mean of 1.5 and 10.7.
        const double rho = 1.5 * std::pow(r / 6 / 1.5, unit(random));
        const double a = unit(random) * 2 * kPi, d = std::sqrt(unit(random)) * r * 0.95;
        const double cx = c + d * std::cos(a), cy = c + d * std::sin(a);
        const double rim = 0.25 * rho + 0.5;
        // Three rim widths past the crater's radius the ridge has fallen to exp(-9), so cutting
        // the box there leaves no visible edge. The clamps keep craters near the border inside the
        // image.
        const int x0 = std::max(0, static_cast<int>(cx - rho - 3 * rim)),
                  x1 = std::min(side - 1, static_cast<int>(cx + rho + 3 * rim) + 1);
        const int y0 = std::max(0, static_cast<int>(cy - rho - 3 * rim)),
                  y1 = std::min(side - 1, static_cast<int>(cy + rho + 3 * rim) + 1);
        for (int y = y0; y <= y1; ++y) {
            float* p = albedo.ptr<float>(y);
            for (int x = x0; x <= x1; ++x) {
                const double q = std::hypot(x - cx, y - cy);
                // A ridge of 25 levels centred on the crater's radius, less a bowl 30 deep in the
                // middle that fades to 0 at that radius, so the two join without a step.
                double v = 25 * std::exp(-(q - rho) * (q - rho) / (rim * rim));
                if (q < rho)
                    v -= 30 * (1 - (q / rho) * (q / rho));
                p[x] += static_cast<float>(v);
            }
        }
    }
    cv::Mat scene(side, side, CV_32F);
    for (int y = 0; y < side; ++y) {
        const float* a = albedo.ptr<float>(y);
        float* s = scene.ptr<float>(y);
        for (int x = 0; x < side; ++x) {
            const double q = std::hypot(x - c, y - c) / r;
            // A ramp one pixel wide across the limb: 1 from half a pixel inside the radius, 0 from
            // half a pixel outside.
            const double inside = std::min(1.0, std::max(0.0, (1 - q) * r + 0.5));
            const double limb = 0.75 + 0.25 * std::sqrt(std::max(0.0, 1 - q * q));
            s[x] = static_cast<float>(kSky + inside * (a[x] * limb - kSky));
        }
    }
    cv::GaussianBlur(scene, scene, cv::Size(), 0.6);
    return scene;
}

// A smooth random field, largest value about `amplitude`.
cv::Mat SmoothField(cv::Size size, double cell, double amplitude, std::mt19937& random) {
    // Random values sit on a coarse grid about `cell` pixels apart, and cubic enlargement makes
    // the field smooth between them. A height of 224 with a cell of 21.3 gives 10 + 2 = 12 rows.
    const int cols = std::max(2, static_cast<int>(size.width / cell) + 2);
    const int rows = std::max(2, static_cast<int>(size.height / cell) + 2);
    cv::Mat coarse(rows, cols, CV_32F);
    std::normal_distribution<float> normal(0, 1);
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < cols; ++x)
            coarse.at<float>(y, x) = normal(random);
    cv::Mat field;
    cv::resize(coarse, field, size, 0, 0, cv::INTER_CUBIC);
    // Grid values have deviation 1 and seldom pass 2.5, hence the divisor. The amplitude is a
    // typical peak, not a hard bound.
    return field * (amplitude / 2.5);
}

// The frame read from the scene: its pixel p shows scene point
// R(-turn) (p + warp - centre) + scene centre.
cv::Mat Place(const cv::Mat& scene, cv::Size size, cv::Point2d centre, double degrees,
              const cv::Mat& warpX, const cv::Mat& warpY) {
    const double c = (scene.cols - 1) / 2.0;
    const double cs = std::cos(degrees * kPi / 180), sn = std::sin(degrees * kPi / 180);
    cv::Mat mapX(size, CV_32F), mapY(size, CV_32F);
    for (int y = 0; y < size.height; ++y) {
        for (int x = 0; x < size.width; ++x) {
            double px = x - centre.x, py = y - centre.y;
            // Empty warps mean pure turn and shift, which is how the truths are made.
            if (!warpX.empty()) {
                px += warpX.at<float>(y, x);
                py += warpY.at<float>(y, x);
            }
            // remap wants, for each output pixel, the place to read from, so this is the inverse
            // turn. At 90 degrees the pixel one to the right of the centre reads the scene one
            // pixel above its centre.
            mapX.at<float>(y, x) = static_cast<float>(cs * px + sn * py + c);
            mapY.at<float>(y, x) = static_cast<float>(-sn * px + cs * py + c);
        }
    }
    cv::Mat out;
    cv::remap(scene, out, mapX, mapY, cv::INTER_CUBIC, cv::BORDER_CONSTANT, cv::Scalar(kSky));
    return out;
}

cv::Mat DiscMask(cv::Size size, cv::Point2d centre, double radius) {
    cv::Mat mask(size, CV_8UC1, cv::Scalar(0));
    // Four fractional bits let the circle sit on sixteenths of a pixel: 124.7 becomes 1995. The
    // 0.95 keeps the limb, where a small shift makes large differences, out of the scores.
    cv::circle(mask, cv::Point(cvRound(centre.x * 16), cvRound(centre.y * 16)),
               cvRound(radius * 0.95 * 16), cv::Scalar(255), cv::FILLED, cv::LINE_8, 4);
    return mask;
}

}  // namespace

Burst RenderBurst(const BurstSettings& s) {
    std::mt19937 random(s.seed);
    std::uniform_real_distribution<double> unit(0, 1);
    const cv::Mat scene = Scene(s.radius, random);
    const cv::Size size(s.width, s.height);
    Burst burst;
    burst.radius = s.radius;
    burst.centre = cv::Point2d(s.width / 2.0 - 3.3, s.height / 2.0 + 1.7);
    const double driftAngle = unit(random) * 2 * kPi;
    for (int i = 0; i < s.frames; ++i) {
        // Runs from 0 to 1 over the burst, 0, 1/3, 2/3, 1 for four frames; a single frame would
        // divide by zero.
        const double along = s.frames > 1 ? static_cast<double>(i) / (s.frames - 1) : 0;
        // Frame 0 stays exactly at the burst's centre and unturned, as the reference for the
        // others. Later frames get drift plus up to half a pixel of jitter on each axis.
        const cv::Point2d centre =
            i == 0 ? burst.centre
                   : burst.centre +
                         cv::Point2d(s.drift * along * std::cos(driftAngle) + unit(random) - 0.5,
                                     s.drift * along * std::sin(driftAngle) + unit(random) - 0.5);
        const double turn = i == 0 ? 0 : (2 * unit(random) - 1) * s.rotation;
        burst.turns.push_back(turn);
        burst.centres.push_back(centre);
        const cv::Mat wx = SmoothField(size, s.radius / 3, s.seeing, random);
        const cv::Mat wy = SmoothField(size, s.radius / 3, s.seeing, random);
        cv::Mat frame = Place(scene, size, centre, turn, wx, wy);
        // Takes the same centre and turn as the picture, so the two line up apart from the seeing.
        burst.truths.push_back(Place(scene, size, centre, turn, cv::Mat(), cv::Mat()));
        const double blur = i == 0 ? (s.blurLow + s.blurHigh) / 2
                                   : s.blurLow + unit(random) * (s.blurHigh - s.blurLow);
        // With an empty kernel size OpenCV derives the kernel from sigma, which must then be
        // positive; tiny blurs are skipped.
        if (blur > 0.05)
            cv::GaussianBlur(frame, frame, cv::Size(), blur);
        // Picks frames 1, 6, 11 and so on until the requested number is reached. A short burst may
        // end with fewer.
        const bool streaked =
            i > 0 && static_cast<int>(burst.streaked.size()) < s.streaks && (i - 1) % 5 == 0;
        if (streaked) {
            const double y0 = centre.y + (unit(random) - 0.5) * s.radius,
                         y1 = centre.y + (unit(random) - 0.5) * s.radius;
            // Drawn after the blur, so the track stays sharp, and before the noise, so its
            // brightness raises the shot noise too.
            cv::Mat track(size, CV_32F, cv::Scalar(0));
            cv::line(track, cv::Point(0, cvRound(y0)), cv::Point(s.width - 1, cvRound(y1)),
                     cv::Scalar(90), 2);
            frame += track;
            burst.streaked.push_back(i);
            burst.streaks.push_back(cv::Vec4d(0, y0, s.width - 1, y1));
        }
        cv::Mat noise(size, CV_32F);
        cv::RNG(random()).fill(noise, cv::RNG::NORMAL, 0, 1);
        // Cubic resampling can undershoot below 0, which would put a negative number under the
        // root.
        cv::Mat level = cv::max(frame, 0.0);
        cv::Mat deviation;
        // Variances add: level 100 with shot 0.5 and noise 8 gives sqrt(50 + 64), about 10.7.
        cv::sqrt(level * s.shot + s.noise * s.noise, deviation);
        frame += noise.mul(deviation);
        cv::Mat bytes;
        // The conversion rounds and saturates, so noise can't wrap past 0 or 255.
        frame.convertTo(bytes, CV_8U);
        burst.frames.push_back(bytes);
    }
    return burst;
}

double DiscPsnr(const cv::Mat& image, const cv::Mat& truth, cv::Point2d centre, double radius) {
    const cv::Mat mask = DiscMask(truth.size(), centre, radius);
    cv::Mat d = LumaFloat(image) - truth;
    const double mse = cv::mean(d.mul(d), mask)[0];
    // The floor keeps identical pictures finite, at about 138 dB.
    return 10 * std::log10(255.0 * 255.0 / std::max(mse, 1e-9));
}

double DiscSsim(const cv::Mat& image, const cv::Mat& truth, cv::Point2d centre, double radius) {
    const cv::Mat x = LumaFloat(image), y = truth;
    // The usual SSIM constants, (0.01 * 255)^2 and (0.03 * 255)^2, which keep the ratio steady in
    // flat, dark areas. They assume 8-bit levels.
    const double c1 = 6.5025, c2 = 58.5225;
    auto blur = [](const cv::Mat& m) {
        cv::Mat out;
        cv::GaussianBlur(m, out, cv::Size(11, 11), 1.5);
        return out;
    };
    const cv::Mat mx = blur(x), my = blur(y);
    // Local variance as the mean of squares less the square of the mean, both under the same
    // Gaussian window.
    const cv::Mat sxx = blur(x.mul(x)) - mx.mul(mx), syy = blur(y.mul(y)) - my.mul(my);
    const cv::Mat sxy = blur(x.mul(y)) - mx.mul(my);
    cv::Mat num = (2 * mx.mul(my) + c1).mul(2 * sxy + c2);
    cv::Mat den = (mx.mul(mx) + my.mul(my) + c1).mul(sxx + syy + c2);
    cv::Mat ssim;
    cv::divide(num, den, ssim);
    // The map is built over the whole image and averaged inside the disc, so windows near the
    // mask's edge still see pixels beyond it.
    return cv::mean(ssim, DiscMask(truth.size(), centre, radius))[0];
}

double DiscDetail(const cv::Mat& image, const cv::Mat& truth, cv::Point2d centre, double radius) {
    auto band = [](const cv::Mat& m) {
        cv::Mat fine, coarse;
        cv::GaussianBlur(m, fine, cv::Size(), 0.8);
        cv::GaussianBlur(m, coarse, cv::Size(), 2.0);
        // The difference of two blurs drops both pixel noise and broad shading, leaving values
        // that hover around 0; no mean is subtracted later.
        return cv::Mat(fine - coarse);
    };
    const cv::Mat mask = DiscMask(truth.size(), centre, radius);
    const cv::Mat a = band(LumaFloat(image)), b = band(truth);
    const double ab = cv::mean(a.mul(b), mask)[0], aa = cv::mean(a.mul(a), mask)[0],
                 bb = cv::mean(b.mul(b), mask)[0];
    // Contrast cancels out: a picture whose band is half the truth's still scores 1. The floor
    // gives a featureless picture 0 instead of a division by zero.
    return ab / std::sqrt(std::max(aa * bb, 1e-12));
}

cv::Mat LumaFloat(const cv::Mat& picture) {
    cv::Mat grey;
    if (picture.channels() == 3)
        cv::cvtColor(picture, grey, cv::COLOR_BGR2GRAY);
    else
        grey = picture;
    cv::Mat out;
    grey.convertTo(out, CV_32F);
    return out;
}

}  // namespace bursttest
