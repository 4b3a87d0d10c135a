#include "moon_finder.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "pool_ranges.h"

namespace lorvan_tool {
namespace {

// Large photos are searched at about this size, so that a moon of 40 px still
// spans a few pixels; every disc found there is checked again on the photo
// itself.
constexpr int kSearchSize = 2048;
constexpr int kAngleBins = 72;
// Cut levels between the sky and the brightest object, as fractions: these
// find a moon that fills much of the frame.
constexpr std::array<double, 3> kCutLevels = {0.3, 0.5, 0.7};
// Cut levels above the sky's own level near each place (the photo less its
// smooth lower envelope): these find a moon however much brighter a lamp or
// a window elsewhere is. Only those below the brightest object are cut.
constexpr std::array<int, 5> kContrastLevels = {24, 40, 64, 100, 150};
// The lower envelope is taken over cells of this many searched pixels, the
// opening's window this share of the shorter side: a moon up to about that
// size stands out of it whole.
constexpr int kEnvelopeCell = 16;
constexpr double kEnvelopeShare = 0.3;
// On the photo, a disc is cut again at these fractions of its own height
// above the sky around it.
constexpr std::array<double, 3> kCheckLevels = {0.5, 0.3, 0.7};
// A blob filling more than this share of its smallest rotated box is a
// rectangle (a window, a screen, a sign); a disc fills pi / 4 of its box.
constexpr double kMaxBoxFill = 0.9;
// A pixel at or above this level is at the sensor's maximum; a disc with
// more than this share of its lit part there is clipped, its surface lost.
constexpr int kClippedLevel = 250;
constexpr double kMaxClippedShare = 0.2;
// Share of the surface's detail that may run along one direction and the
// one across it: the moon's craters and maria have edges every way, a grid
// of panes, a lantern's ribs or a screen's lines run two ways at most.
constexpr double kMaxLineShare = 0.55;
constexpr float kMinLinedRadius = 32;
// The brightest object must stand this far above the sky.
constexpr int kMinContrast = 48;
// Share of the disc's outline in the frame that must lie on a circle: a
// crescent shows half of its limb, a lit window's corners about an eighth of
// their circle.
constexpr double kMinLimbCoverage = 0.22;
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
// On the photo the limb is found again along rays from the disc's centre:
// a sharp fall to the sky (20 to 80 % within this share of the radius, or
// these many pixels) on this share of the circle's framed part, one arc of
// at least this many rays.
constexpr int kLimbRays = 144;
constexpr double kMaxLimbWidth = 0.06;
constexpr float kMinLimbWidthPixels = 4;
constexpr double kMinLimbShare = 0.2;
constexpr int kMinLimbArcRays = 24;
// A disc whose lit part keeps less than this share under a short vertical
// erosion of what it keeps under a horizontal one is streaks.
constexpr double kMaxStreakShare = 0.6;
constexpr double kMinStreakedFill = 0.3;
// Gaps across the disc up to this share of its radius are closed on the
// photo (a branch, a wire in front of the moon).
constexpr double kBranchShare = 0.08;
// A disc is checked on the photo at this radius at most.
constexpr float kCheckRadius = 128;
// The lunar surface: mean contrast of its detail (maria, craters) against
// the disc's brightness. A lamp, a lantern or a clock face stays far below.
constexpr double kMinSurfaceDetail = 0.0095;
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

// How many pixels of an 8-bit picture hold each level. Four counts per
// level, so that runs of one level do not wait on one counter.
std::array<int, 256> LevelCounts(const cv::Mat& image) {
    std::array<std::array<int, 256>, 4> counts{};
    for (int y = 0; y < image.rows; ++y) {
        const uint8_t* row = image.ptr<uint8_t>(y);
        int x = 0;
        for (; x + 4 <= image.cols; x += 4) {
            ++counts[0][row[x]];
            ++counts[1][row[x + 1]];
            ++counts[2][row[x + 2]];
            ++counts[3][row[x + 3]];
        }
        for (; x < image.cols; ++x)
            ++counts[0][row[x]];
    }
    std::array<int, 256> total{};
    for (int v = 0; v < 256; ++v)
        total[v] = counts[0][v] + counts[1][v] + counts[2][v] + counts[3][v];
    return total;
}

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
               float maxRadius, double* coverage) {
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
    auto consider = [&](const Circle& c) {
        if (c.radius < minRadius || c.radius > maxRadius)
            return;
        const double cov = LimbCoverage(image, sample, sampleSharp, c);
        if (cov > *coverage) {
            *coverage = cov;
            best = c;
        }
    };
    // Through the hull: OpenCV's enclosing circle is slow on long outlines
    // with straight runs.
    std::vector<cv::Point2f> hull;
    cv::convexHull(points, hull);
    Circle enclosing;
    cv::minEnclosingCircle(hull, enclosing.center, enclosing.radius);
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
               float minRadius, float maxRadius, Circle* out) {
    const cv::Mat& image = view.image;
    double coverage = 0;
    const Circle circle = FitLimb(view, contour, minRadius, maxRadius, &coverage);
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
    double lineShare = 0;  // of the detail's edges along one direction and the one across it
};

// Share of the gradient of `detail` over `mask` that runs along its two
// strongest directions at right angles (each within 10 degrees).
double LineShare(const cv::Mat& detail, const cv::Mat& mask) {
    cv::Mat dx, dy;
    cv::Sobel(detail, dx, CV_32F, 1, 0, 3);
    cv::Sobel(detail, dy, CV_32F, 0, 1, 3);
    constexpr int kBins = 36;  // 5 degrees each over 180
    std::array<double, kBins> histogram{};
    double total = 0;
    for (int y = 0; y < detail.rows; ++y) {
        const float* gx = dx.ptr<float>(y);
        const float* gy = dy.ptr<float>(y);
        const uint8_t* in = mask.ptr<uint8_t>(y);
        for (int x = 0; x < detail.cols; ++x) {
            if (in[x] == 0)
                continue;
            const float magnitude = std::sqrt(gx[x] * gx[x] + gy[x] * gy[x]);
            float degrees = cv::fastAtan2(gy[x], gx[x]);
            if (degrees >= 180)
                degrees -= 180;
            histogram[std::min(kBins - 1, static_cast<int>(degrees / 5))] += magnitude;
            total += magnitude;
        }
    }
    if (total <= 0)
        return 0;
    double best = 0;
    for (int b = 0; b < kBins; ++b) {
        double both = 0;
        for (int k = -2; k <= 2; ++k) {
            both += histogram[(b + k + kBins) % kBins];
            both += histogram[(b + kBins / 2 + k + kBins) % kBins];
        }
        best = std::max(best, both);
    }
    return best / total;
}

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
    // Away from the edges of what is measured (the limb, the frame's
    // straight cut, the dark marks), whose band-pass ringing runs along them.
    cv::Mat inner;
    const int margin = static_cast<int>(std::ceil(coarseSigma));
    cv::erode(
        valid, inner,
        cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(2 * margin + 1, 2 * margin + 1)),
        cv::Point(-1, -1), 1, cv::BORDER_CONSTANT, cv::Scalar(0));
    // Narrow strips between marks (a lantern's ribs) are measured closer to
    // their edges.
    if (cv::countNonZero(inner) < cv::countNonZero(valid) / 5)
        cv::erode(valid, inner, cv::Mat(), cv::Point(-1, -1), 1, cv::BORDER_CONSTANT,
                  cv::Scalar(0));
    result.lineShare = LineShare(fine - coarse, inner);
    return result;
}

struct Candidate {
    Circle circle;  // in frame pixels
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
    bool disc = false;   // a round disc with a limb, whatever its surface
    bool moon = false;   // and the moon by its surface or its phase
    double clipped = 0;  // share of its lit part at the sensor's maximum
    bool lined = false;  // its surface runs in lines (panes, ribs, a screen)
};

// The sky's level in a flattened piece: kept off zero, so that its noise is
// not cut away.
constexpr int kFlatSky = 16;

// The piece with the sky around a circle taken off: a plane fitted to rings
// just outside the circle, twice leaving out what stands off it (a glow, a
// lamp, a dark hill or roof beside the disc), so that a dusk gradient or a
// haze is level. The sky then stands at kFlatSky.
cv::Mat FlattenSky(const cv::Mat& image, const Circle& c) {
    std::vector<cv::Vec3f> samples;
    samples.reserve(3 * kAngleBins);
    const BinDirections& directions = Directions();
    for (const float ring : {1.2f, 1.4f, 1.6f}) {
        for (int b = 0; b < kAngleBins; ++b) {
            const float x = c.center.x + ring * c.radius * directions.cos[b];
            const float y = c.center.y + ring * c.radius * directions.sin[b];
            if (Inside(image, x, y))
                samples.emplace_back(x - c.center.x, y - c.center.y, At(image, x, y));
        }
    }
    cv::Vec3d plane(0, 0, 0);  // level, slope in x, slope in y
    if (samples.size() >= kAngleBins / 2) {
        std::vector<float> levels;
        for (const cv::Vec3f& s : samples)
            levels.push_back(s[2]);
        std::nth_element(levels.begin(), levels.begin() + levels.size() / 2, levels.end());
        plane = cv::Vec3d(levels[levels.size() / 2], 0, 0);
        for (int round = 0; round < 2; ++round) {
            std::vector<float> residual;
            for (const cv::Vec3f& s : samples)
                residual.push_back(
                    std::fabs(s[2] - static_cast<float>(plane.dot(cv::Vec3d(1, s[0], s[1])))));
            std::vector<float> sorted = residual;
            std::nth_element(sorted.begin(), sorted.begin() + sorted.size() / 2, sorted.end());
            const float keep = std::max(4.0f, 2.5f * sorted[sorted.size() / 2]);
            cv::Matx33d normal = cv::Matx33d::zeros();
            cv::Vec3d right(0, 0, 0);
            int used = 0;
            for (size_t i = 0; i < samples.size(); ++i) {
                if (residual[i] > keep)
                    continue;
                const cv::Vec3d row(1, samples[i][0], samples[i][1]);
                normal += row * row.t();
                right += static_cast<double>(samples[i][2]) * row;
                ++used;
            }
            cv::Vec3d fitted;
            if (used < kAngleBins / 2 || !cv::solve(normal, right, fitted, cv::DECOMP_CHOLESKY))
                break;
            plane = fitted;
        }
    }
    cv::Mat flat(image.size(), CV_8UC1);
    for (int y = 0; y < image.rows; ++y) {
        const uint8_t* in = image.ptr<uint8_t>(y);
        uint8_t* out = flat.ptr<uint8_t>(y);
        const double rowLevel = plane[0] + plane[2] * (y - c.center.y) - kFlatSky;
        for (int x = 0; x < image.cols; ++x) {
            const double v = in[x] - (rowLevel + plane[1] * (x - c.center.x));
            out[x] = cv::saturate_cast<uint8_t>(v);
        }
    }
    return flat;
}

// Calls visit(x, y) for each pixel of `image` inside circle `c`.
template <typename Visit>
void ForEachPixelInCircle(const cv::Mat& image, const Circle& c, Visit visit) {
    const int x0 = std::max(0, cvFloor(c.center.x - c.radius));
    const int x1 = std::min(image.cols - 1, cvCeil(c.center.x + c.radius));
    const int y0 = std::max(0, cvFloor(c.center.y - c.radius));
    const int y1 = std::min(image.rows - 1, cvCeil(c.center.y + c.radius));
    const float r2 = c.radius * c.radius;
    for (int y = y0; y <= y1; ++y) {
        const float dy = y - c.center.y;
        for (int x = x0; x <= x1; ++x) {
            const float dx = x - c.center.x;
            if (dx * dx + dy * dy <= r2)
                visit(x, y);
        }
    }
}

// Share of a circle's lit pixels (`flat` at or above `threshold`) that are
// at the sensor's maximum in `image`.
double ClippedShare(const cv::Mat& image, const cv::Mat& flat, const Circle& c, int threshold) {
    int lit = 0, clipped = 0;
    ForEachPixelInCircle(image, c, [&](int x, int y) {
        if (flat.at<uint8_t>(y, x) < threshold)
            return;
        ++lit;
        clipped += image.at<uint8_t>(y, x) >= kClippedLevel ? 1 : 0;
    });
    return lit == 0 ? 0 : static_cast<double>(clipped) / lit;
}

// The level that the brightest hundredth of a circle's pixels reaches.
int DiscLevel(const cv::Mat& image, const Circle& c) {
    std::array<int, 256> histogram{};
    int total = 0;
    ForEachPixelInCircle(image, c, [&](int x, int y) {
        ++histogram[image.at<uint8_t>(y, x)];
        ++total;
    });
    return total == 0 ? 0 : Percentile(histogram, total, 0.99);
}

float Sample(const cv::Mat& m, float x, float y) {
    x = std::clamp(x, 0.0f, static_cast<float>(m.cols - 1));
    y = std::clamp(y, 0.0f, static_cast<float>(m.rows - 1));
    const int x0 = std::min(static_cast<int>(x), m.cols - 2 < 0 ? 0 : m.cols - 2);
    const int y0 = std::min(static_cast<int>(y), m.rows - 2 < 0 ? 0 : m.rows - 2);
    const int x1 = std::min(x0 + 1, m.cols - 1), y1 = std::min(y0 + 1, m.rows - 1);
    const float fx = x - x0, fy = y - y0;
    const uint8_t* r0 = m.ptr<uint8_t>(y0);
    const uint8_t* r1 = m.ptr<uint8_t>(y1);
    return (r0[x0] * (1 - fx) + r0[x1] * fx) * (1 - fy) + (r1[x0] * (1 - fx) + r1[x1] * fx) * fy;
}

// Least-squares circle through points (x^2 + y^2 + a x + b y + c = 0).
bool FitCircle(const std::vector<cv::Point2f>& points, const cv::Point2f& origin, Circle* out) {
    if (points.size() < 8)
        return false;
    cv::Matx33d normal = cv::Matx33d::zeros();
    cv::Vec3d right(0, 0, 0);
    for (const cv::Point2f& p : points) {
        const double x = p.x - origin.x, y = p.y - origin.y;
        const cv::Vec3d row(x, y, 1);
        normal += row * row.t();
        right += -(x * x + y * y) * row;
    }
    cv::Vec3d abc;
    if (!cv::solve(normal, right, abc, cv::DECOMP_CHOLESKY))
        return false;
    const double cx = -abc[0] / 2, cy = -abc[1] / 2, r2 = cx * cx + cy * cy - abc[2];
    if (!(r2 > 0))
        return false;
    out->center = cv::Point2f(static_cast<float>(origin.x + cx), static_cast<float>(origin.y + cy));
    out->radius = static_cast<float>(std::sqrt(r2));
    return true;
}

struct Limb {
    bool found = false;
    Circle circle;
    double share = 0;  // of the circle's framed part along which the limb runs
    int arc = 0;       // rays in its longest unbroken arc
};

// The limb found again along rays from the disc's centre: on each ray the
// steepest fall near the circle, kept when it drops from the lit surface to
// the sky within a few pixels (the terminator and a cloud's edge are soft, a
// branch or a hill leaves no sky beyond it on the circle). The circle is
// fitted to those falls, twice leaving out the ones far from it.
Limb RefineLimb(const View& view, const Circle& c, int sky, int level) {
    Limb limb;
    const cv::Mat& image = view.image;
    const float r = c.radius;
    const float step = 0.5f;
    const float from = 0.9f * r, to = 1.1f * r + 4;
    const int n = static_cast<int>((to - from) / step) + 1;
    const float lit = sky + 0.3f * (level - sky);
    const float maxWidth = std::max(kMinLimbWidthPixels, static_cast<float>(kMaxLimbWidth * r));
    std::vector<float> profile(n);
    std::vector<cv::Point2f> edges;
    std::vector<int> rayOf;
    std::array<bool, kLimbRays> framed{};
    int framedRays = 0;
    for (int k = 0; k < kLimbRays; ++k) {
        const float a = static_cast<float>((k + 0.5) * 2 * CV_PI / kLimbRays);
        const float ux = std::cos(a), uy = std::sin(a);
        const float ex = c.center.x + r * ux, ey = c.center.y + r * uy;
        const bool beyond = ex < 0 || ey < 0 || ex > image.cols - 1 || ey > image.rows - 1;
        const bool frameEdge = (view.frameLeft && ex < 1) || (view.frameTop && ey < 1) ||
                               (view.frameRight && ex > image.cols - 2) ||
                               (view.frameBottom && ey > image.rows - 2);
        if (beyond || frameEdge)
            continue;
        framed[k] = true;
        ++framedRays;
        for (int i = 0; i < n; ++i) {
            const float rho = from + i * step;
            profile[i] = Sample(image, c.center.x + rho * ux, c.center.y + rho * uy);
        }
        constexpr int kSpan = 4;  // two pixels either side
        int at = -1;
        float drop = 0;
        for (int i = kSpan; i + kSpan < n; ++i) {
            const float d = profile[i - kSpan] - profile[i + kSpan];
            if (d > drop) {
                drop = d;
                at = i;
            }
        }
        if (at < 0)
            continue;
        float inside = 0, outside = 255;
        for (int i = std::max(0, at - 3 * kSpan); i <= at; ++i)
            inside = std::max(inside, profile[i]);
        for (int i = at; i < std::min(n, at + 3 * kSpan + 1); ++i)
            outside = std::min(outside, profile[i]);
        if (inside < lit || outside - sky > kMaxOutsideContrast * (inside - sky))
            continue;
        // 20 to 80 % of the fall within a few pixels.
        const float high = outside + 0.8f * (inside - outside);
        const float low = outside + 0.2f * (inside - outside);
        int first = at, last = at;
        while (first > 0 && profile[first - 1] < high && profile[first - 1] > low)
            --first;
        while (last + 1 < n && profile[last + 1] > low && profile[last + 1] < high)
            ++last;
        if ((last - first) * step > maxWidth)
            continue;
        // The limb where the fall crosses its middle, between samples.
        const float middle = 0.5f * (inside + outside);
        float rho = from + at * step;
        for (int i = std::max(0, at - kSpan); i < std::min(n - 1, at + kSpan); ++i) {
            if (profile[i] >= middle && profile[i + 1] < middle) {
                rho = from + (i + (profile[i] - middle) / (profile[i] - profile[i + 1])) * step;
                break;
            }
        }
        edges.emplace_back(c.center.x + rho * ux, c.center.y + rho * uy);
        rayOf.push_back(k);
    }
    if (framedRays < kMinLimbArcRays)
        return limb;
    Circle fitted = c;
    std::vector<cv::Point2f> kept = edges;
    std::vector<int> keptRays = rayOf;
    for (int round = 0; round < 3; ++round) {
        if (!FitCircle(kept, fitted.center, &fitted))
            return limb;
        std::vector<float> residual;
        for (const cv::Point2f& p : edges)
            residual.push_back(std::fabs(std::hypot(p.x - fitted.center.x, p.y - fitted.center.y) -
                                         fitted.radius));
        std::vector<float> sorted = residual;
        std::nth_element(sorted.begin(), sorted.begin() + sorted.size() / 2, sorted.end());
        const float tolerance =
            std::max(1.0f, std::min(Tolerance(fitted.radius), 3 * sorted[sorted.size() / 2]));
        kept.clear();
        keptRays.clear();
        for (size_t i = 0; i < edges.size(); ++i) {
            if (residual[i] <= tolerance) {
                kept.push_back(edges[i]);
                keptRays.push_back(rayOf[i]);
            }
        }
    }
    if (kept.size() < 8 || std::fabs(fitted.radius - r) > 0.25f * r)
        return limb;
    std::array<bool, kLimbRays> onLimb{};
    for (const int k : keptRays)
        onLimb[k] = true;
    // The longest arc along which the limb runs, a few rays missing at most,
    // the rays off the frame neutral.
    int best = 0, run = 0, gap = 0;
    for (int i = 0; i < 2 * kLimbRays; ++i) {
        const int k = i % kLimbRays;
        if (!framed[k])
            continue;
        if (onLimb[k]) {
            gap = 0;
            ++run;
        } else if (++gap > 2 * kMaxLimbGap) {
            run = 0;
        }
        best = std::max(best, std::min(run, framedRays));
    }
    limb.circle = fitted;
    limb.share = static_cast<double>(kept.size()) / framedRays;
    limb.arc = best;
    limb.found = limb.share >= kMinLimbShare && limb.arc >= kMinLimbArcRays;
    return limb;
}

// Whether the lit part of a circle is horizontal streaks (the glitter of
// light on water): cut far more by a short vertical erosion than by a
// horizontal one. The moon's surface, even behind branches, is not.
bool Streaked(const cv::Mat& lit, const Circle& c) {
    const cv::Rect box = cv::Rect(cvFloor(c.center.x - c.radius), cvFloor(c.center.y - c.radius),
                                  cvCeil(2 * c.radius) + 1, cvCeil(2 * c.radius) + 1) &
                         cv::Rect(0, 0, lit.cols, lit.rows);
    if (box.width < 8 || box.height < 8)
        return false;
    cv::Mat inside = cv::Mat::zeros(box.size(), CV_8UC1);
    cv::circle(inside, cv::Point(cvRound(c.center.x - box.x), cvRound(c.center.y - box.y)),
               cvRound(c.radius), cv::Scalar(255), cv::FILLED);
    const cv::Mat part = lit(box) & inside;
    // A crescent is a thin band of its own, lying any way.
    if (cv::countNonZero(part) < kMinStreakedFill * cv::countNonZero(inside))
        return false;
    const int reach = std::max(2, cvRound(c.radius / 20));
    cv::Mat across, along;
    cv::erode(part, across, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(1, 2 * reach + 1)));
    cv::erode(part, along, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(2 * reach + 1, 1)));
    const int kept = cv::countNonZero(across), keptAlong = cv::countNonZero(along);
    return keptAlong > 0 && kept < kMaxStreakShare * keptAlong;
}

// What closes the gaps that a thin occluder leaves across a disc of
// `radius` pixels in the checked piece.
cv::Mat BranchCloser(float radius) {
    const int side = std::max(3, static_cast<int>(kBranchShare * radius)) | 1;
    return cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(side, side));
}

// Checks a candidate on the piece of the photo around it, scaled so that the
// disc's radius is kCheckRadius at most, cut at levels of its own height
// above the sky around it.
Check CheckOnPhoto(const cv::Mat& full, const Candidate& candidate) {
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
    Circle onView;
    onView.center = cv::Point2f(static_cast<float>((c.center.x - left + 0.5) * sx - 0.5),
                                static_cast<float>((c.center.y - top + 0.5) * sy - 0.5));
    onView.radius = static_cast<float>(c.radius * sx);
    const cv::Mat photo = view.image;
    view.image = FlattenSky(photo, onView);
    const int sky = kFlatSky;
    const int level = DiscLevel(view.image, onView);
    if (level - sky < kMinContrast / 2)
        return result;
    // The blob that fills the most of the candidate's disc.
    const cv::Rect disc(cvFloor(onView.center.x - onView.radius),
                        cvFloor(onView.center.y - onView.radius), cvCeil(2 * onView.radius) + 1,
                        cvCeil(2 * onView.radius) + 1);
    for (const double share : kCheckLevels) {
        const int threshold = sky + static_cast<int>(std::lround(share * (level - sky)));
        cv::Mat bright;
        cv::compare(view.image, threshold, bright, cv::CMP_GE);
        const cv::Mat cut = bright.clone();
        // Thin branches, wires and an aerial in front of the disc cut its
        // lit part into pieces: closed again, the pieces are one blob.
        cv::morphologyEx(bright, bright, cv::MORPH_CLOSE, BranchCloser(onView.radius));
        std::vector<std::vector<cv::Point>> contours;
        cv::findContours(bright, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_NONE);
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
            !CheckBlob(view, *blob, threshold, sky, std::max(3.0f, 0.6f * onView.radius),
                       1.4f * onView.radius + 2, &found))
            continue;
        const Limb limb = RefineLimb(view, found, sky, level);
        if (!limb.found)
            continue;
        found = limb.circle;
        if (Streaked(cut, found))
            continue;
        const Surface surface = MeasureSurface(view.image, found, sky, threshold);
        Check check;
        check.disc = true;
        check.threshold = threshold;
        check.detail = surface.detail;
        check.clipped = ClippedShare(photo, view.image, found, threshold);
        // Only a disc lit all over is judged by its lines: a crescent's
        // detail runs along its length.
        // Only a disc lit all over and large enough to show its lines is
        // judged by them: a crescent's detail runs along its length, and
        // the pixel grid gives a small disc's edges its own two directions.
        check.lined = surface.lineShare > kMaxLineShare && surface.fill > kMaxPhaseFill &&
                      found.radius >= kMinLinedRadius;
        // A full disc must show the lunar surface; a crescent or a half moon
        // (lit on one side of a dark disc) is the moon by its shape alone.
        // Neither may be clipped or run in lines.
        check.moon = check.clipped <= kMaxClippedShare && !check.lined &&
                     ((surface.detail >= kMinSurfaceDetail && surface.plateau >= kMinPlateau) ||
                      (surface.fill <= kMaxPhaseFill && surface.offCenter >= kMinPhaseOffset));
        check.circle.center =
            cv::Point2f(static_cast<float>((found.center.x + 0.5) / sx - 0.5 + left),
                        static_cast<float>((found.center.y + 0.5) / sy - 0.5 + top));
        check.circle.radius = static_cast<float>(found.radius / sx);
        if (check.moon || !result.disc)
            result = check;
        if (check.moon)
            break;
    }
    return result;
}

// The photo's smooth lower envelope: the sky's own level near each place,
// with every object up to a share of the frame's size taken out.
cv::Mat LowerEnvelope(const cv::Mat& image) {
    cv::Mat coarse;
    const cv::Size cells(std::max(1, image.cols / kEnvelopeCell),
                         std::max(1, image.rows / kEnvelopeCell));
    cv::resize(image, coarse, cells, 0, 0, cv::INTER_AREA);
    const int window =
        std::max(3, static_cast<int>(kEnvelopeShare * std::min(cells.width, cells.height))) | 1;
    cv::morphologyEx(coarse, coarse, cv::MORPH_OPEN,
                     cv::getStructuringElement(cv::MORPH_RECT, cv::Size(window, window)));
    cv::blur(coarse, coarse, cv::Size(window, window));
    cv::Mat envelope;
    cv::resize(coarse, envelope, image.size(), 0, 0, cv::INTER_LINEAR);
    return envelope;
}

// Whether a blob is a rectangle: it fills nearly all of its smallest
// rotated box.
bool Rectangular(const std::vector<cv::Point>& contour) {
    const cv::RotatedRect box = cv::minAreaRect(contour);
    const double area = static_cast<double>(box.size.width) * box.size.height;
    return area > 0 && cv::contourArea(contour) > kMaxBoxFill * area;
}

// Each cut: the picture searched, its level and the sky it stands on.
struct Cut {
    const View* picture;
    int threshold, sky;
};

// The discs one cut shows, on its picture, in the order they are taken:
// the checked blobs as their contours come, then the largest small ones.
std::vector<Circle> DiscsOfCut(const Cut& cut, float minRadius, float maxRadius) {
    const cv::Mat& picture = cut.picture->image;
    cv::Mat bright;
    cv::compare(picture, cut.threshold, bright, cv::CMP_GE);
    std::vector<std::vector<cv::Point>> contours;
    cv::findContours(bright, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_NONE);
    std::vector<Circle> discs;
    std::vector<std::pair<double, Circle>> small;
    for (const auto& contour : contours) {
        if (static_cast<int>(contour.size()) < 4)
            continue;
        const cv::Rect box = cv::boundingRect(contour);
        if (std::max(box.width, box.height) < 2 * minRadius - 1)
            continue;
        if (Rectangular(contour))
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
        if (CheckBlob(*cut.picture, contour, cut.threshold, cut.sky, minRadius, maxRadius, &c))
            discs.push_back(c);
    }
    std::sort(small.begin(), small.end(),
              [](const auto& a, const auto& b) { return a.first > b.first; });
    for (size_t i = 0; i < std::min(small.size(), kMaxSmallBlobs); ++i)
        discs.push_back(small[i].second);
    return discs;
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
    r.width = std::max(0, right - left) / 8 * 8;
    r.height = std::max(0, bottom - top) / 8 * 8;
    return r;
}

MoonSearch FindMoon(const uint8_t* luma, int width, int height, int stride) {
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

    const std::array<int, 256> histogram = LevelCounts(work);
    const int total = work.rows * work.cols;
    // A low percentile: a moon may fill more than half of the frame.
    const int sky = Percentile(histogram, total, 0.25);
    const float minRadius = std::max(2.5f, static_cast<float>(kMinMoonDiameter / 2 / scaleX));
    const float maxRadius = static_cast<float>(2 * std::max(work.cols, work.rows));
    // A thin crescent of the smallest size lights a tenth of its disc.
    const int minPixels = std::max(12, static_cast<int>(CV_PI * minRadius * minRadius / 10));
    auto peakOf = [&](const std::array<int, 256>& h) {
        int peak = 255, above = 0;
        for (; peak > 0; --peak) {
            above += h[peak];
            if (above >= minPixels)
                break;
        }
        return peak;
    };
    const int peak = peakOf(histogram);

    // The photo above its own sky near each place.
    View contrast = view;
    cv::subtract(work, LowerEnvelope(work), contrast.image);
    const std::array<int, 256> contrastHistogram = LevelCounts(contrast.image);
    const int contrastPeak = peakOf(contrastHistogram);
    if (peak - sky < kMinContrast && contrastPeak < kMinContrast) {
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
    auto add = [&](const Circle& c) {
        for (const Candidate& other : candidates) {
            if (SameDisc(other.circle, c))
                return;
        }
        candidates.push_back({c});
    };
    std::vector<Cut> cuts;
    if (peak - sky >= kMinContrast) {
        for (const double level : kCutLevels)
            cuts.push_back({&view, sky + static_cast<int>(std::lround(level * (peak - sky))), sky});
    }
    for (const int level : kContrastLevels) {
        if (level + kMinContrast / 2 <= contrastPeak)
            cuts.push_back({&contrast, level, 0});
    }
    // The cuts are searched side by side, their discs taken in the cuts'
    // order, so the answer is the one a single thread finds.
    std::vector<std::vector<Circle>> found(cuts.size());
    RunOnPool(cv::Range(0, static_cast<int>(cuts.size())), -1, [&](const cv::Range& range) {
        for (int i = range.start; i < range.end; ++i)
            found[i] = DiscsOfCut(cuts[i], minRadius, maxRadius);
    });
    for (const std::vector<Circle>& discs : found) {
        for (const Circle& c : discs)
            add(toFrame(c));
    }

    // The largest disc that is the moon.
    std::stable_sort(candidates.begin(), candidates.end(), [](const auto& a, const auto& b) {
        return a.circle.radius > b.circle.radius;
    });
    Check best;
    bool anyDisc = false, anyLined = false;
    double clipped = 0;
    for (const Candidate& candidate : candidates) {
        const Check check = CheckOnPhoto(full, candidate);
        anyDisc = anyDisc || check.disc;
        if (check.disc && check.clipped > kMaxClippedShare)
            clipped = std::max(clipped, check.clipped);
        anyLined = anyLined || (check.disc && check.lined);
        if (check.moon && check.circle.radius * 2 >= kMinMoonDiameter * 0.9f &&
            check.circle.radius > best.circle.radius) {
            best = check;
            break;
        }
    }
    if (best.circle.radius <= 0) {
        if (clipped > 0) {
            result.why = "only a disc at the sensor's maximum over " +
                         std::to_string(static_cast<int>(std::lround(100 * clipped))) +
                         " % of it: an overexposed moon (its surface is lost) or a lamp";
        } else if (anyDisc) {
            result.why = anyLined ? "only discs whose surface runs in straight lines (a window's "
                                    "panes, a lantern, a screen?)"
                                  : "only plain discs without the moon's surface (a lamp, a "
                                    "lantern, a clock face?)";
        } else {
            result.why = "no bright round disc with a sharp edge on a dark sky";
        }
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

}  // namespace lorvan_tool
