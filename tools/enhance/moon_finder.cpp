#include "moon_finder.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include <opencv2/imgproc.hpp>

namespace lorvan_tool {
namespace {

// Large photos are searched at about this size; the disc only has to be found,
// not measured to the pixel.
constexpr int kSearchSize = 1024;
constexpr int kAngleBins = 72;
// Cut levels between the sky and the brightest object, as fractions.
constexpr std::array<double, 3> kCutLevels = {0.3, 0.5, 0.7};
// The brightest object must stand this far above the sky.
constexpr int kMinContrast = 48;
// Share of the disc's outline that must lie on a circle: a crescent shows half
// of its limb, a lit window's corners about an eighth of their circle.
constexpr double kMinLimbCoverage = 0.35;
// Bins of the limb that may miss from its arc in a row.
constexpr int kMaxLimbGap = 2;
// Smallest area against the disc's: a thin crescent still fills more.
constexpr double kMinFill = 0.03;
// Across the limb the sky must fall to near its own level: soft cloud edges
// and lamp glow do not.
constexpr double kMaxOutsideContrast = 0.35;
// Share of a ring just outside the disc that may be as bright as the disc.
constexpr double kMaxBrightRing = 0.15;

struct Candidate {
    cv::Point2f center;
    float radius = 0;
    int threshold = 0;
};

int Median(const std::array<int, 256>& histogram, int total) {
    int seen = 0;
    for (int v = 0; v < 256; ++v) {
        seen += histogram[v];
        if (2 * seen >= total)
            return v;
    }
    return 255;
}

uint8_t At(const cv::Mat& m, float x, float y) {
    const int ix = std::clamp(static_cast<int>(std::lround(x)), 0, m.cols - 1);
    const int iy = std::clamp(static_cast<int>(std::lround(y)), 0, m.rows - 1);
    return m.at<uint8_t>(iy, ix);
}

bool Inside(const cv::Mat& m, float x, float y) {
    return x >= 0 && y >= 0 && x <= m.cols - 1 && y <= m.rows - 1;
}

struct Circle {
    cv::Point2f center;
    float radius = 0;
};

bool OnFrameEdge(const cv::Mat& work, const cv::Point& p) {
    return p.x == 0 || p.y == 0 || p.x == work.cols - 1 || p.y == work.rows - 1;
}

float Tolerance(float radius) { return std::max(1.5f, 0.04f * radius); }

bool CircleThrough(const cv::Point2f& a, const cv::Point2f& b, const cv::Point2f& c,
                   Circle* circle) {
    const double d = 2.0 * (a.x * (b.y - c.y) + b.x * (c.y - a.y) + c.x * (a.y - b.y));
    if (std::fabs(d) < 1e-6)
        return false;
    const double a2 = a.x * a.x + a.y * a.y, b2 = b.x * b.x + b.y * b.y, c2 = c.x * c.x + c.y * c.y;
    const double x = (a2 * (b.y - c.y) + b2 * (c.y - a.y) + c2 * (a.y - b.y)) / d;
    const double y = (a2 * (c.x - b.x) + b2 * (a.x - c.x) + c2 * (b.x - a.x)) / d;
    circle->center = cv::Point2f(static_cast<float>(x), static_cast<float>(y));
    circle->radius = static_cast<float>(std::hypot(x - a.x, y - a.y));
    return true;
}

// Share of the circle's part inside the frame along which outline points lie
// on it; -1 when more than a few points lie outside it (the blob is not
// inside this circle).
double LimbCoverage(const cv::Mat& work, const std::vector<cv::Point2f>& points,
                    const Circle& circle) {
    const float tolerance = Tolerance(circle.radius);
    std::array<bool, kAngleBins> onLimb{};
    size_t outside = 0;
    for (const cv::Point2f& p : points) {
        const float dx = p.x - circle.center.x, dy = p.y - circle.center.y;
        const float d = std::sqrt(dx * dx + dy * dy);
        if (d > circle.radius + tolerance) {
            ++outside;
            continue;
        }
        if (d < circle.radius - tolerance)
            continue;
        double a = std::atan2(dy, dx);
        if (a < 0)
            a += 2 * CV_PI;
        onLimb[std::min(kAngleBins - 1, static_cast<int>(a / (2 * CV_PI) * kAngleBins))] = true;
    }
    if (outside * 50 > points.size())
        return -1;
    std::array<bool, kAngleBins> inFrame{};
    int framed = 0;
    for (int b = 0; b < kAngleBins; ++b) {
        const double a = (b + 0.5) * 2 * CV_PI / kAngleBins;
        inFrame[b] = Inside(work, circle.center.x + circle.radius * static_cast<float>(std::cos(a)),
                            circle.center.y + circle.radius * static_cast<float>(std::sin(a)));
        framed += inFrame[b] ? 1 : 0;
    }
    if (framed < kAngleBins / 2)
        return -1;
    // The limb is one unbroken arc (the frame's edge and a dark mare may cut
    // into it a little); a box's corners touch their circle in four places.
    auto good = [&](int b) { return onLimb[b] || !inFrame[b]; };
    int start = -1;
    for (int b = 0; b < kAngleBins && start < 0; ++b) {
        if (!good(b))
            start = b;
    }
    int best = 0, run = 0, gap = 0;
    for (int i = 1; i <= kAngleBins; ++i) {
        const int b = start < 0 ? i - 1 : (start + i) % kAngleBins;
        if (good(b)) {
            gap = 0;
            run += (onLimb[b] && inFrame[b]) ? 1 : 0;
        } else if (++gap > kMaxLimbGap) {
            run = 0;
        }
        best = std::max(best, run);
    }
    return static_cast<double>(best) / framed;
}

// The circle that the most of the outline runs along with the whole blob
// inside it: for a full moon its outline, for a half moon or a crescent the
// lit limb. Circles through three outline points, tried in a fixed sequence.
Circle FitLimb(const cv::Mat& work, const std::vector<cv::Point>& contour, float minRadius,
               double* coverage) {
    std::vector<cv::Point2f> points;
    for (const cv::Point& p : contour) {
        if (!OnFrameEdge(work, p))
            points.emplace_back(static_cast<float>(p.x), static_cast<float>(p.y));
    }
    *coverage = -1;
    Circle best;
    if (points.size() < 8)
        return best;
    std::vector<cv::Point2f> sample;
    const size_t step = std::max<size_t>(1, points.size() / 256);
    for (size_t i = 0; i < points.size(); i += step)
        sample.push_back(points[i]);
    const float maxRadius = static_cast<float>(2 * std::max(work.cols, work.rows));
    auto consider = [&](const Circle& c) {
        if (c.radius < minRadius || c.radius > maxRadius)
            return;
        const double cov = LimbCoverage(work, sample, c);
        if (cov > *coverage) {
            *coverage = cov;
            best = c;
        }
    };
    Circle enclosing;
    cv::minEnclosingCircle(points, enclosing.center, enclosing.radius);
    consider(enclosing);
    const size_t n = sample.size();
    const size_t gap = std::max<size_t>(1, n / 16);
    uint32_t state = 0x2545F491u;
    auto next = [&]() {
        state = state * 1664525u + 1013904223u;
        return static_cast<size_t>(state >> 8) % n;
    };
    auto apart = [&](size_t i, size_t j) {
        const size_t d = i > j ? i - j : j - i;
        return std::min(d, n - d) >= gap;
    };
    for (int attempt = 0; attempt < 400; ++attempt) {
        const size_t i = next(), j = next(), k = next();
        if (!apart(i, j) || !apart(j, k) || !apart(i, k))
            continue;
        Circle c;
        if (CircleThrough(sample[i], sample[j], sample[k], &c))
            consider(c);
    }
    if (*coverage >= 0)
        *coverage = LimbCoverage(work, points, best);
    return best;
}

// Checks one bright blob; fills `out` when it is a moon's disc or part of one.
bool CheckBlob(const cv::Mat& work, const std::vector<cv::Point>& contour, int threshold, int sky,
               float minRadius, Candidate* out) {
    double coverage = 0;
    const Circle circle = FitLimb(work, contour, minRadius, &coverage);
    const cv::Point2f center = circle.center;
    const float radius = circle.radius;
    if (coverage < kMinLimbCoverage)
        return false;
    if (cv::contourArea(contour) < kMinFill * CV_PI * radius * radius)
        return false;

    // Across the limb the brightness falls to the sky's.
    const float tolerance = Tolerance(radius);
    const float in = std::max(2.0f, 0.06f * radius), outside = std::max(3.0f, 0.15f * radius);
    std::vector<float> outsideContrast;
    for (const cv::Point& p : contour) {
        if (OnFrameEdge(work, p))
            continue;
        const float dx = p.x - center.x, dy = p.y - center.y;
        const float d = std::sqrt(dx * dx + dy * dy);
        if (d < 1 || std::fabs(d - radius) > tolerance)
            continue;
        const float ux = dx / d, uy = dy / d;
        const float ox = center.x + ux * (radius + outside),
                    oy = center.y + uy * (radius + outside);
        if (!Inside(work, ox, oy))
            continue;
        const int inner = At(work, center.x + ux * (radius - in), center.y + uy * (radius - in));
        const int outer = At(work, ox, oy);
        if (inner - sky < kMinContrast / 2)
            continue;  // dark mare or the terminator
        outsideContrast.push_back(static_cast<float>(outer - sky) /
                                  static_cast<float>(inner - sky));
    }
    if (outsideContrast.size() < 8)
        return false;
    std::nth_element(outsideContrast.begin(), outsideContrast.begin() + outsideContrast.size() / 2,
                     outsideContrast.end());
    if (outsideContrast[outsideContrast.size() / 2] > kMaxOutsideContrast)
        return false;

    // The sky just around the disc is dark: not one window among others.
    int ringSamples = 0, ringBright = 0;
    for (int b = 0; b < kAngleBins; ++b) {
        const double a = (b + 0.5) * 2 * CV_PI / kAngleBins;
        const float x = center.x + 1.3f * radius * static_cast<float>(std::cos(a));
        const float y = center.y + 1.3f * radius * static_cast<float>(std::sin(a));
        if (!Inside(work, x, y))
            continue;
        ++ringSamples;
        ringBright += At(work, x, y) >= threshold ? 1 : 0;
    }
    if (ringSamples > 0 && ringBright > kMaxBrightRing * ringSamples)
        return false;

    out->center = center;
    out->radius = radius;
    out->threshold = threshold;
    return true;
}

}  // namespace

std::string RectText(const Rect& r) {
    return std::to_string(r.left) + "," + std::to_string(r.top) + " " + std::to_string(r.width) +
           "x" + std::to_string(r.height);
}

Rect MoonSquare(double centerX, double centerY, double radius, int width, int height) {
    const double half = radius * 1.25 + 4;
    auto floor8 = [](double v) { return static_cast<int>(std::floor(v / 8)) * 8; };
    auto ceil8 = [](double v) { return static_cast<int>(std::ceil(v / 8)) * 8; };
    const int left = std::max(0, floor8(centerX - half));
    const int top = std::max(0, floor8(centerY - half));
    const int right = std::min(width, ceil8(centerX + half));
    const int bottom = std::min(height, ceil8(centerY + half));
    Rect r;
    r.left = left;
    r.top = top;
    r.width = std::max(0, right - left);
    r.height = std::max(0, bottom - top);
    return r;
}

MoonSearch FindMoon(const uint8_t* luma, int width, int height, int stride) {
    MoonSearch result;
    if (luma == nullptr || width < kMinMoonDiameter || height < kMinMoonDiameter ||
        stride < width) {
        result.why = "the picture is smaller than a moon";
        return result;
    }
    const cv::Mat full(height, width, CV_8UC1, const_cast<uint8_t*>(luma),
                       static_cast<size_t>(stride));
    const int factor = std::max(1, (std::max(width, height) + kSearchSize - 1) / kSearchSize);
    cv::Mat work;
    if (factor > 1) {
        cv::resize(full, work, cv::Size(width / factor, height / factor), 0, 0, cv::INTER_AREA);
    } else {
        work = full.clone();
    }
    cv::blur(work, work, cv::Size(3, 3));
    const double scaleX = static_cast<double>(width) / work.cols;
    const double scaleY = static_cast<double>(height) / work.rows;

    std::array<int, 256> histogram{};
    for (int y = 0; y < work.rows; ++y) {
        const uint8_t* row = work.ptr<uint8_t>(y);
        for (int x = 0; x < work.cols; ++x)
            ++histogram[row[x]];
    }
    const int total = work.rows * work.cols;
    const int sky = Median(histogram, total);
    const float minRadius = std::max(4.0f, static_cast<float>(kMinMoonDiameter / 2 / scaleX));
    const int minPixels = std::max(12, static_cast<int>(kMinFill * CV_PI * minRadius * minRadius));
    int peak = 255, above = 0;
    for (; peak > 0; --peak) {
        above += histogram[peak];
        if (above >= minPixels)
            break;
    }
    if (peak - sky < kMinContrast) {
        result.why = "nothing in the picture stands out from the sky";
        return result;
    }

    Candidate best;
    for (const double level : kCutLevels) {
        const int threshold = sky + static_cast<int>(std::lround(level * (peak - sky)));
        cv::Mat bright;
        cv::compare(work, threshold, bright, cv::CMP_GE);
        std::vector<std::vector<cv::Point>> contours;
        cv::findContours(bright, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_NONE);
        for (const auto& contour : contours) {
            if (static_cast<int>(contour.size()) < 8)
                continue;
            const cv::Rect box = cv::boundingRect(contour);
            if (std::max(box.width, box.height) < minRadius)
                continue;
            Candidate c;
            if (CheckBlob(work, contour, threshold, sky, minRadius, &c) && c.radius > best.radius) {
                best = c;
            }
        }
    }
    if (best.radius <= 0) {
        result.why = "no bright round disc with a sharp edge on a dark sky";
        return result;
    }
    result.found = true;
    result.centerX = (best.center.x + 0.5) * scaleX - 0.5;
    result.centerY = (best.center.y + 0.5) * scaleY - 0.5;
    result.radius = best.radius * std::max(scaleX, scaleY);
    result.threshold = best.threshold;
    result.rect = MoonSquare(result.centerX, result.centerY, result.radius, width, height);
    return result;
}

}  // namespace lorvan_tool
