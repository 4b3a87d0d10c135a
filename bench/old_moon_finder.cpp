// The photo tool's moon finder as it was before it was built for night photos
// (cut levels as fractions of the brightest object's height above the sky),
// kept for the finder benchmark's ratio only.
#include "old_moon_finder.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include <opencv2/imgproc.hpp>

namespace old_finder {

constexpr int kMinMoonDiameter = 32;
using lorvan_tool::MoonSearch;
using lorvan_tool::MoonSquare;
using lorvan_tool::Rect;

namespace {

// Large photos are searched at about this size, so that a moon of 40 px still
// spans a few pixels; every disc found there is checked again on the photo
// itself.
constexpr int kSearchSize = 2048;
constexpr int kAngleBins = 72;
// Cut levels between the sky and the brightest object, as fractions.
constexpr std::array<double, 3> kCutLevels = {0.3, 0.5, 0.7};
// The brightest object must stand this far above the sky.
constexpr int kMinContrast = 48;
// Share of the disc's outline in the frame that must lie on a circle: a
// crescent shows half of its limb, a lit window's corners about an eighth of
// their circle.
constexpr double kMinLimbCoverage = 0.35;
// The limb's arc spans at least this many bins (50 degrees), and at least
// this much of the circle lies in the frame (a moon cut by a corner).
constexpr int kMinLimbBins = 10;
constexpr int kMinFramedBins = 14;
// Bins of the limb that may miss from its arc in a row.
constexpr int kMaxLimbGap = 2;
// Smallest area against the disc's: a thin crescent still fills more.
constexpr double kMinFill = 0.015;
// Across the limb the sky must fall to near its own level: soft cloud edges
// and lamp glow do not.
constexpr double kMaxOutsideContrast = 0.35;
// Share of a ring just outside the disc that may be as bright as the disc.
constexpr double kMaxBrightRing = 0.15;
// Blobs below this radius in the searched picture are too small to judge
// there; they go to the full photo directly, the largest first, this many.
constexpr float kSmallBlobRadius = 8;
constexpr size_t kMaxSmallBlobs = 96;
// A disc is checked on the photo at this radius at most.
constexpr float kCheckRadius = 128;
// The lunar surface: mean contrast of its detail (maria, craters) against
// the disc's brightness. A lamp, a lantern or a clock face stays far below.
constexpr double kMinSurfaceDetail = 0.012;
// Dark lines and dots this much below the face around them are marks.
constexpr double kMarkDepth = 0.35;
// Below this share of the disc's brightness over the sky a pixel is dark (a
// shadow, a clock's marks), not a mare.
constexpr double kLitShare = 0.3;
// Share of the disc near its full brightness: a lamp's glow has a small core.
constexpr double kMinPlateau = 0.45;
// A lit part of the disc this small and this far off its centre is a phase.
constexpr double kMaxPhaseFill = 0.45;
constexpr double kMinPhaseOffset = 0.4;

struct Circle {
    cv::Point2f center;
    float radius = 0;
};

// A picture searched: the scaled-down photo, or a piece of the photo around
// one disc. Along the photo's own edges the outline is the frame's, not the
// limb's.
struct View {
    cv::Mat image;
    bool frameLeft = true, frameTop = true, frameRight = true, frameBottom = true;
};

int Percentile(const std::array<int, 256>& histogram, int total, double share) {
    int seen = 0;
    for (int v = 0; v < 256; ++v) {
        seen += histogram[v];
        if (seen >= share * total)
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

bool OnFrameEdge(const View& view, const cv::Point& p) {
    return (view.frameLeft && p.x == 0) || (view.frameTop && p.y == 0) ||
           (view.frameRight && p.x == view.image.cols - 1) ||
           (view.frameBottom && p.y == view.image.rows - 1);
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

// Unit vectors through the middle of each angle bin.
struct BinDirections {
    std::array<float, kAngleBins> cos, sin;
};

const BinDirections& Directions() {
    static const BinDirections directions = [] {
        BinDirections d;
        for (int b = 0; b < kAngleBins; ++b) {
            const double a = (b + 0.5) * 2 * CV_PI / kAngleBins;
            d.cos[b] = static_cast<float>(std::cos(a));
            d.sin[b] = static_cast<float>(std::sin(a));
        }
        return d;
    }();
    return directions;
}

// The angle bin of a direction; cv::fastAtan2 is exact to a few hundredths
// of a degree, far finer than a bin.
int AngleBin(float dx, float dy) {
    const float degrees = cv::fastAtan2(dy, dx);
    return std::min(kAngleBins - 1, static_cast<int>(degrees * (kAngleBins / 360.0f)));
}

// Share of the circle's part inside the picture along which outline points
// lie on it; -1 when more than a few points lie outside it (the blob is not
// inside this circle) or too little of the circle is in the picture.
double LimbCoverage(const cv::Mat& image, const std::vector<cv::Point2f>& points,
                    const std::vector<bool>& sharp, const Circle& circle) {
    const float tolerance = Tolerance(circle.radius);
    std::array<bool, kAngleBins> onLimb{};
    const size_t maxOutside = points.size() / 50;
    size_t outside = 0;
    for (size_t i = 0; i < points.size(); ++i) {
        const cv::Point2f& p = points[i];
        const float dx = p.x - circle.center.x, dy = p.y - circle.center.y;
        const float d = std::sqrt(dx * dx + dy * dy);
        if (d > circle.radius + tolerance) {
            if (++outside > maxOutside)
                return -1;
            continue;
        }
        if (d < circle.radius - tolerance || !sharp[i])
            continue;
        onLimb[AngleBin(dx, dy)] = true;
    }
    std::array<bool, kAngleBins> inFrame{};
    int framed = 0;
    const BinDirections& directions = Directions();
    for (int b = 0; b < kAngleBins; ++b) {
        inFrame[b] = Inside(image, circle.center.x + circle.radius * directions.cos[b],
                            circle.center.y + circle.radius * directions.sin[b]);
        framed += inFrame[b] ? 1 : 0;
    }
    if (framed < kMinFramedBins)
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
    if (best < kMinLimbBins)
        return 0;
    return static_cast<double>(best) / framed;
}

// Least-squares circle through the points within the limb's tolerance of
// `near`.
bool FitToLimb(const std::vector<cv::Point2f>& points, const std::vector<bool>& sharp,
               const Circle& near, Circle* out) {
    const float tolerance = Tolerance(near.radius);
    // Solves x^2 + y^2 + a x + b y + c = 0 about the circle's centre.
    cv::Matx33d normal = cv::Matx33d::zeros();
    cv::Vec3d right(0, 0, 0);
    int used = 0;
    for (size_t i = 0; i < points.size(); ++i) {
        if (!sharp[i])
            continue;
        const double x = points[i].x - near.center.x, y = points[i].y - near.center.y;
        if (std::fabs(std::sqrt(x * x + y * y) - near.radius) > tolerance)
            continue;
        const cv::Vec3d row(x, y, 1);
        normal += row * row.t();
        right += -(x * x + y * y) * row;
        ++used;
    }
    if (used < 8)
        return false;
    cv::Vec3d abc;
    if (!cv::solve(normal, right, abc, cv::DECOMP_CHOLESKY))
        return false;
    const double cx = -abc[0] / 2, cy = -abc[1] / 2;
    const double r2 = cx * cx + cy * cy - abc[2];
    if (!(r2 > 0))
        return false;
    out->center =
        cv::Point2f(static_cast<float>(near.center.x + cx), static_cast<float>(near.center.y + cy));
    out->radius = static_cast<float>(std::sqrt(r2));
    return true;
}

// The circle that the most of the outline runs along with the whole blob
// inside it: for a full moon its outline, for a half moon or a crescent the
// lit limb. Circles through three outline points, tried in a fixed sequence.
Circle FitLimb(const View& view, const std::vector<cv::Point>& contour, float minRadius,
               double* coverage) {
    const cv::Mat& image = view.image;
    std::vector<cv::Point2f> points;
    std::vector<float> steepness;
    for (const cv::Point& p : contour) {
        if (OnFrameEdge(view, p))
            continue;
        points.emplace_back(static_cast<float>(p.x), static_cast<float>(p.y));
        auto at = [&](int x, int y) {
            return static_cast<float>(image.at<uint8_t>(std::clamp(y, 0, image.rows - 1),
                                                        std::clamp(x, 0, image.cols - 1)));
        };
        steepness.push_back(
            std::hypot(at(p.x + 1, p.y) - at(p.x - 1, p.y), at(p.x, p.y + 1) - at(p.x, p.y - 1)));
    }
    *coverage = -1;
    Circle best;
    if (points.size() < 8)
        return best;
    // The limb is a sharp edge; the terminator and glows fall off slowly.
    std::vector<float> sorted = steepness;
    std::nth_element(sorted.begin(), sorted.begin() + sorted.size() * 3 / 4, sorted.end());
    const float steep = 0.4f * sorted[sorted.size() * 3 / 4];
    std::vector<bool> sharp(points.size());
    std::vector<cv::Point2f> sample;
    for (size_t i = 0; i < points.size(); ++i)
        sharp[i] = steepness[i] >= steep;
    const size_t step = std::max<size_t>(1, points.size() / 256);
    for (size_t i = 0; i < points.size(); i += step) {
        if (sharp[i])
            sample.push_back(points[i]);
    }
    if (sample.size() < 8)
        return best;
    const std::vector<bool> sampleSharp(sample.size(), true);
    const float maxRadius = static_cast<float>(2 * std::max(image.cols, image.rows));
    auto consider = [&](const Circle& c) {
        if (c.radius < minRadius || c.radius > maxRadius)
            return;
        const double cov = LimbCoverage(image, sample, sampleSharp, c);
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
    if (*coverage < 0)
        return best;
    *coverage = LimbCoverage(image, points, sharp, best);
    // Three points place the circle only roughly: fit it to all the points on
    // its limb, as long as the limb it follows stays as long.
    for (int round = 0; round < 2; ++round) {
        Circle fitted;
        if (!FitToLimb(points, sharp, best, &fitted) || fitted.radius < minRadius ||
            fitted.radius > maxRadius)
            break;
        const double cov = LimbCoverage(image, points, sharp, fitted);
        if (cov < *coverage * 0.97)
            break;
        *coverage = cov;
        best = fitted;
    }
    return best;
}

// Checks one bright blob: its outline follows a circle, the brightness falls
// to the sky's across that limb and the sky around is dark. Gives the circle.
bool CheckBlob(const View& view, const std::vector<cv::Point>& contour, int threshold, int sky,
               float minRadius, Circle* out) {
    const cv::Mat& image = view.image;
    double coverage = 0;
    const Circle circle = FitLimb(view, contour, minRadius, &coverage);
    const cv::Point2f center = circle.center;
    const float radius = circle.radius;
    if (coverage < kMinLimbCoverage)
        return false;
    if (cv::contourArea(contour) < kMinFill * CV_PI * radius * radius)
        return false;

    // Across the limb the brightness falls to the sky's.
    const float tolerance = Tolerance(radius);
    const float in = std::max(2.0f, 0.03f * radius), outside = std::max(3.0f, 0.06f * radius);
    std::vector<float> outsideContrast;
    for (const cv::Point& p : contour) {
        if (OnFrameEdge(view, p))
            continue;
        const float dx = p.x - center.x, dy = p.y - center.y;
        const float d = std::sqrt(dx * dx + dy * dy);
        if (d < 1 || std::fabs(d - radius) > tolerance)
            continue;
        const float ux = dx / d, uy = dy / d;
        const float ox = center.x + ux * (radius + outside),
                    oy = center.y + uy * (radius + outside);
        if (!Inside(image, ox, oy))
            continue;
        const int inner = At(image, center.x + ux * (radius - in), center.y + uy * (radius - in));
        const int outer = At(image, ox, oy);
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
    const BinDirections& directions = Directions();
    for (int b = 0; b < kAngleBins; ++b) {
        const float x = center.x + 1.3f * radius * directions.cos[b];
        const float y = center.y + 1.3f * radius * directions.sin[b];
        if (!Inside(image, x, y))
            continue;
        ++ringSamples;
        ringBright += At(image, x, y) >= threshold ? 1 : 0;
    }
    if (ringSamples > 0 && ringBright > kMaxBrightRing * ringSamples)
        return false;

    *out = circle;
    return true;
}

// Mean of a picture over a mask, near each pixel, at scale `sigma`.
cv::Mat MaskedBlur(const cv::Mat& values, const cv::Mat& mask, double sigma) {
    cv::Mat weighted, weight;
    cv::GaussianBlur(values.mul(mask), weighted, cv::Size(), sigma);
    cv::GaussianBlur(mask, weight, cv::Size(), sigma);
    return weighted / cv::max(weight, 1e-3);
}

// Removes the least-squares quadratic surface over `mask` from `values`: a
// lantern's light falling towards its rim is no surface detail.
void RemoveTrend(cv::Mat& values, const cv::Mat& mask, const cv::Point2f& center, float scale) {
    cv::Matx<double, 6, 6> normal = cv::Matx<double, 6, 6>::zeros();
    cv::Vec<double, 6> right = cv::Vec<double, 6>::all(0);
    auto terms = [&](int x, int y) {
        const double u = (x - center.x) / scale, v = (y - center.y) / scale;
        return cv::Vec<double, 6>(1, u, v, u * u, u * v, v * v);
    };
    for (int y = 0; y < values.rows; ++y) {
        const float* row = values.ptr<float>(y);
        const uint8_t* in = mask.ptr<uint8_t>(y);
        for (int x = 0; x < values.cols; ++x) {
            if (in[x] == 0)
                continue;
            const cv::Vec<double, 6> t = terms(x, y);
            normal += t * t.t();
            right += row[x] * t;
        }
    }
    cv::Vec<double, 6> fit;
    if (!cv::solve(normal, right, fit, cv::DECOMP_SVD))
        return;
    for (int y = 0; y < values.rows; ++y) {
        float* row = values.ptr<float>(y);
        for (int x = 0; x < values.cols; ++x)
            row[x] -= static_cast<float>(fit.dot(terms(x, y)));
    }
}

// Narrow, deep dark lines and dots: a clock's marks and hands, even blurred
// above the cut. Maria are broader and craters shallower.
cv::Mat DeepMarks(const cv::Mat& image, float radius, double span) {
    const int size = std::max(3, cvRound(radius / 4)) | 1;
    cv::Mat closed, marks;
    cv::morphologyEx(image, closed, cv::MORPH_CLOSE,
                     cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(size, size)));
    cv::subtract(closed, image, marks);
    cv::compare(marks, kMarkDepth * span, marks, cv::CMP_GT);
    return marks;
}

struct Surface {
    double detail = 0;   // mean band-pass contrast against the disc's brightness
    double plateau = 0;  // share of the disc above its cut that is near its full brightness
    // The lit part against the whole disc, and how far its centre lies off
    // the disc's, in radii: a crescent or a half moon is lit on one side.
    double fill = 0, offCenter = 0;
};

// How the lit part of the disc looks. The moon is a bright plateau with
// detail all over it (maria, craters); a lamp's glow is no plateau, a lamp
// globe or a lantern is smooth, and a clock face's dark marks and hands are
// left out with their surroundings, so the plain face between them is what
// is measured. Band-pass scales follow the lit part's thickness, so a thin
// crescent is measured across its width.
Surface MeasureSurface(const cv::Mat& view, const Circle& onView, int sky, int threshold) {
    Surface result;
    // Only the disc's own box is measured.
    const cv::Rect box = cv::Rect(cvFloor(onView.center.x - onView.radius) - 2,
                                  cvFloor(onView.center.y - onView.radius) - 2,
                                  cvCeil(2 * onView.radius) + 5, cvCeil(2 * onView.radius) + 5) &
                         cv::Rect(0, 0, view.cols, view.rows);
    if (box.width < 4 || box.height < 4)
        return result;
    const cv::Mat image = view(box);
    Circle circle = onView;
    circle.center -= cv::Point2f(static_cast<float>(box.x), static_cast<float>(box.y));
    const float r = circle.radius;
    const float limb = std::max(2.0f, 0.04f * r);
    cv::Mat inside = cv::Mat::zeros(image.size(), CV_8UC1);
    cv::circle(inside, cv::Point(cvRound(circle.center.x * 16), cvRound(circle.center.y * 16)),
               std::max(1, cvRound((r - limb) * 16)), cv::Scalar(255), cv::FILLED, cv::LINE_8, 4);
    std::array<int, 256> histogram{};
    int total = 0;
    for (int y = 0; y < image.rows; ++y) {
        const uint8_t* row = image.ptr<uint8_t>(y);
        const uint8_t* in = inside.ptr<uint8_t>(y);
        for (int x = 0; x < image.cols; ++x) {
            if (in[x] != 0 && row[x] >= threshold) {
                ++histogram[row[x]];
                ++total;
            }
        }
    }
    if (total < 16)
        return result;
    const int level = Percentile(histogram, total, 0.9);
    const double span = level - sky;
    if (span < kMinContrast / 2)
        return result;
    const int mid = sky + static_cast<int>(span / 2);
    int high = 0;
    for (int v = std::max(mid, threshold); v < 256; ++v)
        high += histogram[v];
    result.plateau = static_cast<double>(high) / total;
    const cv::Moments moments = cv::moments(inside & (image >= threshold), true);
    result.fill = moments.m00 / std::max(1, cv::countNonZero(inside));
    if (moments.m00 > 0) {
        result.offCenter = std::hypot(moments.m10 / moments.m00 - circle.center.x,
                                      moments.m01 / moments.m00 - circle.center.y) /
                           r;
    }

    cv::Mat lit, dark;
    cv::compare(image, sky + kLitShare * span, lit, cv::CMP_GE);
    cv::bitwise_and(lit, inside, lit);
    cv::bitwise_not(lit, dark);
    dark |= DeepMarks(image, r, span);
    cv::Mat depth;
    cv::distanceTransform(lit, depth, cv::DIST_L2, 3);
    double deepest = 0;
    cv::minMaxLoc(depth, nullptr, &deepest);
    const double coarseSigma = std::clamp(deepest / 2, 2.0, std::max(2.0, r / 8.0));
    const double fineSigma = std::max(1.0, coarseSigma / 5);
    const int grow = std::max(2, cvRound(std::min<double>(r / 20, deepest / 4)));
    cv::dilate(dark, dark,
               cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(2 * grow + 1, 2 * grow + 1)));
    const cv::Mat valid = lit & ~dark;
    if (cv::countNonZero(valid) < 16)
        return result;

    cv::Mat values, mask;
    image.convertTo(values, CV_32F);
    cv::GaussianBlur(values, values, cv::Size(), 1.0);
    RemoveTrend(values, valid, circle.center, r);
    valid.convertTo(mask, CV_32F, 1.0 / 255);
    const cv::Mat fine = MaskedBlur(values, mask, fineSigma);
    const cv::Mat coarse = MaskedBlur(values, mask, coarseSigma);
    cv::Mat detail;
    cv::absdiff(fine, coarse, detail);
    result.detail = cv::mean(detail, valid)[0] / span;
    return result;
}

struct Candidate {
    Circle circle;  // in frame pixels
    int threshold = 0;
};

bool SameDisc(const Circle& a, const Circle& b) {
    const float r = std::max(a.radius, b.radius);
    return std::hypot(a.center.x - b.center.x, a.center.y - b.center.y) < 0.3f * r &&
           std::min(a.radius, b.radius) > 0.7f * r;
}

// A candidate checked again on the photo.
struct Check {
    Circle circle;  // in frame pixels
    int threshold = 0;
    double detail = 0;
    bool disc = false;  // a round disc with a limb, whatever its surface
    bool moon = false;  // and the moon by its surface or its phase
};

// Checks a candidate on the piece of the photo around it, scaled so that the
// disc's radius is kCheckRadius at most.
Check CheckOnPhoto(const cv::Mat& full, const Candidate& candidate, int sky) {
    Check result;
    const Circle& c = candidate.circle;
    const double half = 1.7 * c.radius + 6;
    const int left = std::max(0, static_cast<int>(std::floor(c.center.x - half)));
    const int top = std::max(0, static_cast<int>(std::floor(c.center.y - half)));
    const int right = std::min(full.cols, static_cast<int>(std::ceil(c.center.x + half)) + 1);
    const int bottom = std::min(full.rows, static_cast<int>(std::ceil(c.center.y + half)) + 1);
    if (right - left < 8 || bottom - top < 8)
        return result;
    const double scale = std::min(1.0, static_cast<double>(kCheckRadius / c.radius));
    View view;
    const cv::Mat piece = full(cv::Rect(left, top, right - left, bottom - top));
    if (scale < 1) {
        const cv::Size size(std::max(8, cvRound(piece.cols * scale)),
                            std::max(8, cvRound(piece.rows * scale)));
        cv::resize(piece, view.image, size, 0, 0, cv::INTER_AREA);
    } else {
        view.image = piece.clone();
    }
    cv::blur(view.image, view.image, cv::Size(3, 3));
    view.frameLeft = left == 0;
    view.frameTop = top == 0;
    view.frameRight = right == full.cols;
    view.frameBottom = bottom == full.rows;
    const double sx = static_cast<double>(view.image.cols) / piece.cols;
    const double sy = static_cast<double>(view.image.rows) / piece.rows;
    const cv::Point2f center(static_cast<float>((c.center.x - left + 0.5) * sx - 0.5),
                             static_cast<float>((c.center.y - top + 0.5) * sy - 0.5));
    const float radius = static_cast<float>(c.radius * sx);

    cv::Mat bright;
    cv::compare(view.image, candidate.threshold, bright, cv::CMP_GE);
    std::vector<std::vector<cv::Point>> contours;
    cv::findContours(bright, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_NONE);
    // The blob that fills the most of the candidate's disc.
    const cv::Rect disc(cvFloor(center.x - radius), cvFloor(center.y - radius),
                        cvCeil(2 * radius) + 1, cvCeil(2 * radius) + 1);
    const std::vector<cv::Point>* blob = nullptr;
    int most = 0;
    for (const auto& contour : contours) {
        const int overlap = (cv::boundingRect(contour) & disc).area();
        if (overlap > most) {
            most = overlap;
            blob = &contour;
        }
    }
    Circle found;
    if (blob == nullptr ||
        !CheckBlob(view, *blob, candidate.threshold, sky, std::max(3.0f, 0.6f * radius), &found))
        return result;
    result.disc = true;
    result.threshold = candidate.threshold;
    const Surface surface = MeasureSurface(view.image, found, sky, candidate.threshold);
    // A full disc must show the lunar surface; a crescent or a half moon
    // (lit on one side of a dark disc) is the moon by its shape alone.
    result.moon = (surface.detail >= kMinSurfaceDetail && surface.plateau >= kMinPlateau) ||
                  (surface.fill <= kMaxPhaseFill && surface.offCenter >= kMinPhaseOffset);
    result.detail = surface.detail;
    result.circle.center = cv::Point2f(static_cast<float>((found.center.x + 0.5) / sx - 0.5 + left),
                                       static_cast<float>((found.center.y + 0.5) / sy - 0.5 + top));
    result.circle.radius = static_cast<float>(found.radius / sx);
    return result;
}

}  // namespace

MoonSearch OldFindMoon(const uint8_t* luma, int width, int height, int stride) {
    MoonSearch result;
    if (luma == nullptr || stride < width) {
        result.why = "no luma plane of that width to search";
        return result;
    }
    if (width < kMinMoonDiameter || height < kMinMoonDiameter) {
        result.why = "the picture is smaller than a moon";
        return result;
    }
    const cv::Mat full(height, width, CV_8UC1, const_cast<uint8_t*>(luma),
                       static_cast<size_t>(stride));
    // The same factor on both sides, and never so large that the short side
    // loses the smallest moon.
    const int factor = std::clamp((std::max(width, height) + kSearchSize - 1) / kSearchSize, 1,
                                  std::max(1, std::min(width, height) / kMinMoonDiameter));
    View view;
    if (factor > 1) {
        cv::resize(full, view.image, cv::Size(width / factor, height / factor), 0, 0,
                   cv::INTER_AREA);
    } else {
        view.image = full.clone();
    }
    cv::Mat& work = view.image;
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
    const int sky = Percentile(histogram, total, 0.5);
    const float minRadius = std::max(2.5f, static_cast<float>(kMinMoonDiameter / 2 / scaleX));
    const int minPixels = std::max(12, static_cast<int>(CV_PI * minRadius * minRadius / 2));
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

    auto toFrame = [&](const Circle& c) {
        Circle f;
        f.center = cv::Point2f(static_cast<float>((c.center.x + 0.5) * scaleX - 0.5),
                               static_cast<float>((c.center.y + 0.5) * scaleY - 0.5));
        f.radius = static_cast<float>(c.radius * std::max(scaleX, scaleY));
        return f;
    };
    std::vector<Candidate> candidates;
    auto add = [&](const Circle& c, int threshold) {
        for (const Candidate& other : candidates) {
            if (SameDisc(other.circle, c))
                return;
        }
        candidates.push_back({c, threshold});
    };
    for (const double level : kCutLevels) {
        const int threshold = sky + static_cast<int>(std::lround(level * (peak - sky)));
        cv::Mat bright;
        cv::compare(work, threshold, bright, cv::CMP_GE);
        std::vector<std::vector<cv::Point>> contours;
        cv::findContours(bright, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_NONE);
        std::vector<std::pair<double, Circle>> small;
        for (const auto& contour : contours) {
            if (static_cast<int>(contour.size()) < 4)
                continue;
            const cv::Rect box = cv::boundingRect(contour);
            if (std::max(box.width, box.height) < 2 * minRadius - 1)
                continue;
            if (std::max(box.width, box.height) < 2 * kSmallBlobRadius) {
                Circle enclosing;
                cv::minEnclosingCircle(contour, enclosing.center, enclosing.radius);
                // Too few pixels to judge the limb here: a roundish blob is
                // checked on the photo.
                const double area = std::max(cv::contourArea(contour), 1.0 * box.area() / 2);
                if (area >= 0.4 * CV_PI * enclosing.radius * enclosing.radius)
                    small.emplace_back(area, enclosing);
                continue;
            }
            Circle c;
            if (CheckBlob(view, contour, threshold, sky, minRadius, &c))
                add(toFrame(c), threshold);
        }
        std::sort(small.begin(), small.end(),
                  [](const auto& a, const auto& b) { return a.first > b.first; });
        for (size_t i = 0; i < std::min(small.size(), kMaxSmallBlobs); ++i)
            add(toFrame(small[i].second), threshold);
    }

    // The largest disc that is the moon.
    std::stable_sort(candidates.begin(), candidates.end(), [](const auto& a, const auto& b) {
        return a.circle.radius > b.circle.radius;
    });
    Check best;
    bool anyDisc = false;
    for (const Candidate& candidate : candidates) {
        const Check check = CheckOnPhoto(full, candidate, sky);
        anyDisc = anyDisc || check.disc;
        if (check.moon && check.circle.radius * 2 >= kMinMoonDiameter * 0.9f &&
            check.circle.radius > best.circle.radius) {
            best = check;
            break;
        }
    }
    if (best.circle.radius <= 0) {
        result.why = anyDisc ? "only plain discs without the moon's surface (a lamp, a lantern, a "
                               "clock face?)"
                             : "no bright round disc with a sharp edge on a dark sky";
        return result;
    }
    result.found = true;
    result.centerX = best.circle.center.x;
    result.centerY = best.circle.center.y;
    result.radius = best.circle.radius;
    result.threshold = best.threshold;
    result.detail = best.detail;
    result.rect = MoonSquare(result.centerX, result.centerY, result.radius, width, height);
    return result;
}

}  // namespace old_finder
