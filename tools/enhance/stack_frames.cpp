#include "stack_frames.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numeric>

#include <opencv2/imgproc.hpp>
#include <opencv2/video/tracking.hpp>

#include "tool_error.h"

namespace lorvan_tool {
namespace {

constexpr double kPi = 3.14159265358979323846;

// A first guess of the disc's turn is read off its polar image: this many
// angle bins (a degree each), radii from the centre's neighbourhood to short
// of the limb, whose bright edge would only tell the centre.
constexpr int kAngleBins = 360;
constexpr double kPolarInner = 0.1, kPolarOuter = 0.9;
// Patches, shifts and sharpness are taken within this share of the radius.
constexpr double kDiscShare = 0.92;
// A disc more than this far from the reference's size is another view.
constexpr double kMaxScaleChange = 0.2;
// A frame whose fine detail falls below this share of the burst's median
// is too blurred for its patches to find their places.
constexpr double kMinSharpnessShare = 0.3;
// The band that tells sharpness: what seeing and blur take first.
constexpr double kFineSigma = 1.0, kCoarseSigma = 2.5;
// Local shifts at most this share of the radius (and a few pixels), so that
// a patch of sky or a flat mare cannot pull its neighbours away.
constexpr double kMaxLocalShare = 0.08;
constexpr double kMinLocalBound = 2.0;
// The finder looks for the moon of every frame but the reference at a
// scale where its radius is about this; the registration works it at this
// radius, the local alignment at most at this one: the finer work is left to
// the next step.
constexpr double kFindRadius = 48;
constexpr double kFineRadius = 40;
constexpr double kLocalRadius = 80;
// A patch's correlation peak below this is no measurement.
constexpr double kMinPeak = 0.03;
// What a sample may differ from the template beyond its noise: the template
// is softer than a sharp frame by about this much shift along its slopes.
constexpr double kSlopeAllowance = 1.0;

struct Disc {
    double cx = 0, cy = 0, r = 0;
};

// Luma in 8-bit levels, as floats; 16-bit samples scaled to them.
cv::Mat LumaOf(const cv::Mat& picture) {
    cv::Mat grey;
    if (picture.channels() == 3)
        cv::cvtColor(picture, grey, cv::COLOR_BGR2GRAY);
    else if (picture.channels() == 4)
        cv::cvtColor(picture, grey, cv::COLOR_BGRA2GRAY);
    else
        grey = picture;
    cv::Mat luma;
    grey.convertTo(luma, CV_32F, picture.depth() == CV_16U ? 1.0 / 257 : 1.0);
    return luma;
}

MoonSearch FindIn(const cv::Mat& luma) {
    cv::Mat bytes;
    luma.convertTo(bytes, CV_8U);
    return FindMoon(bytes.data, bytes.cols, bytes.rows, static_cast<int>(bytes.step));
}

cv::Mat DiscMask(cv::Size size, double cx, double cy, double radius) {
    cv::Mat mask(size, CV_8UC1, cv::Scalar(0));
    cv::circle(mask, cv::Point(cvRound(cx * 16), cvRound(cy * 16)), cvRound(radius * 16),
               cv::Scalar(255), cv::FILLED, cv::LINE_8, 4);
    return mask;
}

double Median(std::vector<float> values) {
    if (values.empty())
        return 0;
    const size_t mid = values.size() / 2;
    std::nth_element(values.begin(), values.begin() + mid, values.end());
    return values[mid];
}

// The disc's luma in polar form about its centre, its radius spread over
// the bins so that a change of scale does not move it.
cv::Mat PolarOf(const cv::Mat& luma, const Disc& d, int radial) {
    cv::Mat polar;
    cv::warpPolar(luma, polar, cv::Size(radial, kAngleBins),
                  cv::Point2f(static_cast<float>(d.cx), static_cast<float>(d.cy)), d.r,
                  cv::INTER_LINEAR | cv::WARP_POLAR_LINEAR | cv::WARP_FILL_OUTLIERS);
    const int inner = static_cast<int>(radial * kPolarInner);
    const int outer = static_cast<int>(radial * kPolarOuter);
    cv::Mat band = polar.colRange(inner, outer).clone();
    band -= cv::mean(band);
    return band;
}

int PolarBins(double radius) {
    return std::max(20, std::min(320, static_cast<int>(radius * 1.25)));
}

// Degrees the frame's disc is turned against the reference's.
double RotationOf(const cv::Mat& referencePolar, const cv::Mat& framePolar) {
    cv::Mat a, b;
    referencePolar.convertTo(a, CV_64F);
    framePolar.convertTo(b, CV_64F);
    const cv::Point2d shift = cv::phaseCorrelate(a, b);
    return shift.y * 360.0 / kAngleBins;
}

// How far `b` lies from `a`. OpenCV's correlation multiplies the window
// into its inputs in place when their size suits its transform, so it is
// handed copies.
cv::Point2d PhaseShift(const cv::Mat& a, const cv::Mat& b, const cv::Mat& window, double* peak) {
    return cv::phaseCorrelate(a.clone(), b.clone(), window, peak);
}

// The map from the reference rectangle's pixels to the frame's.
cv::Matx23d CropToFrame(const Disc& ref, const Rect& rect, const Disc& frame, double degrees,
                        double shiftX, double shiftY) {
    const double s = frame.r / ref.r;
    const double c = s * std::cos(degrees * kPi / 180), n = s * std::sin(degrees * kPi / 180);
    const double ox = ref.cx - rect.left, oy = ref.cy - rect.top;
    return cv::Matx23d(c, -n, frame.cx + shiftX - (c * ox - n * oy), n, c,
                       frame.cy + shiftY - (n * ox + c * oy));
}

cv::Matx33d Full(const cv::Matx23d& m) {
    return cv::Matx33d(m(0, 0), m(0, 1), m(0, 2), m(1, 0), m(1, 1), m(1, 2), 0, 0, 1);
}

cv::Matx23d Affine(const cv::Matx33d& m) {
    return cv::Matx23d(m(0, 0), m(0, 1), m(0, 2), m(1, 0), m(1, 1), m(1, 2));
}

// From a picture's pixels to those of its resize by f (cv::resize's centres).
cv::Matx33d Scaling(double f) {
    const double o = 0.5 * f - 0.5;
    return cv::Matx33d(f, 0, o, 0, f, o, 0, 0, 1);
}

cv::Mat Resized(const cv::Mat& m, double f) {
    if (f >= 1)
        return m;
    cv::Mat out;
    cv::resize(m, out, cv::Size(), f, f, cv::INTER_AREA);
    return out;
}

cv::Mat Warped(const cv::Mat& picture, const cv::Matx23d& map, cv::Size size,
               int interpolation = cv::INTER_CUBIC) {
    cv::Mat out;
    cv::warpAffine(picture, out, map, size, interpolation | cv::WARP_INVERSE_MAP,
                   cv::BORDER_REPLICATE);
    return out;
}

cv::Mat Warped(const cv::Mat& picture, const cv::Matx23d& map, const Rect& rect) {
    return Warped(picture, map, cv::Size(rect.width, rect.height));
}

// The sharpness band's response to noise of unit deviation, squared.
double BandNoiseGain() {
    // The sizes OpenCV's GaussianBlur takes for these sigmas on floats.
    auto side = [](double sigma) { return 2 * static_cast<int>(std::ceil(4 * sigma)) + 1; };
    const cv::Mat fine = cv::getGaussianKernel(side(kFineSigma), kFineSigma, CV_64F);
    const cv::Mat coarse = cv::getGaussianKernel(side(kCoarseSigma), kCoarseSigma, CV_64F);
    const int n = std::max(fine.rows, coarse.rows);
    cv::Mat f = cv::Mat::zeros(n, 1, CV_64F), c = cv::Mat::zeros(n, 1, CV_64F);
    fine.copyTo(f.rowRange((n - fine.rows) / 2, (n - fine.rows) / 2 + fine.rows));
    coarse.copyTo(c.rowRange((n - coarse.rows) / 2, (n - coarse.rows) / 2 + coarse.rows));
    const cv::Mat k = f * f.t() - c * c.t();
    return cv::sum(k.mul(k))[0];
}

cv::Mat Band(const cv::Mat& luma) {
    cv::Mat fine, coarse;
    cv::GaussianBlur(luma, fine, cv::Size(), kFineSigma, 0, cv::BORDER_REPLICATE);
    cv::GaussianBlur(luma, coarse, cv::Size(), kCoarseSigma, 0, cv::BORDER_REPLICATE);
    return fine - coarse;
}

// The patch grid over the reference rectangle: cells of `step` pixels, the
// ones whose centre lies on the disc marked.
struct Grid {
    int step = 16, cols = 0, rows = 0;
    cv::Mat onDisc;  // CV_8U, rows x cols
    cv::Point2f Centre(int col, int row) const {
        return cv::Point2f(step * (col + 0.5f) - 0.5f, step * (row + 0.5f) - 0.5f);
    }
};

Grid MakeGrid(const Rect& rect, const Disc& ref) {
    Grid g;
    g.step = std::max(12, std::min(64, static_cast<int>(std::lround(ref.r / 6))));
    g.cols = (rect.width + g.step - 1) / g.step;
    g.rows = (rect.height + g.step - 1) / g.step;
    g.onDisc = cv::Mat(g.rows, g.cols, CV_8UC1, cv::Scalar(0));
    for (int y = 0; y < g.rows; ++y) {
        for (int x = 0; x < g.cols; ++x) {
            const cv::Point2f c = g.Centre(x, y);
            const double dx = c.x - (ref.cx - rect.left), dy = c.y - (ref.cy - rect.top);
            g.onDisc.at<uint8_t>(y, x) = std::hypot(dx, dy) < ref.r * kDiscShare ? 1 : 0;
        }
    }
    return g;
}

// Fine detail above the noise in each cell (mean square of the band less
// what the noise puts there); 0 off the disc.
cv::Mat CellDetail(const cv::Mat& crop, const Grid& g, double noise) {
    const cv::Mat band = Band(crop);
    const double floor = noise * noise * BandNoiseGain();
    cv::Mat cells(g.rows, g.cols, CV_32F, cv::Scalar(0));
    for (int y = 0; y < g.rows; ++y) {
        for (int x = 0; x < g.cols; ++x) {
            if (!g.onDisc.at<uint8_t>(y, x))
                continue;
            const cv::Rect cell = cv::Rect(x * g.step, y * g.step, g.step, g.step) &
                                  cv::Rect(0, 0, crop.cols, crop.rows);
            const cv::Mat b = band(cell);
            cells.at<float>(y, x) =
                static_cast<float>(std::max(0.0, b.dot(b) / cell.area() - floor));
        }
    }
    return cells;
}

double MedianOnDisc(const cv::Mat& cells, const Grid& g) {
    std::vector<float> values;
    for (int y = 0; y < g.rows; ++y) {
        for (int x = 0; x < g.cols; ++x) {
            if (g.onDisc.at<uint8_t>(y, x))
                values.push_back(cells.at<float>(y, x));
        }
    }
    return Median(values);
}

// Smooths a grid of values with their weights (normalised convolution);
// cells without weight take their neighbours' values, from further away
// when no near one has any.
cv::Mat SmoothGrid(const cv::Mat& values, const cv::Mat& weights) {
    cv::Mat result(values.size(), CV_32F, cv::Scalar(0));
    cv::Mat covered(values.size(), CV_8UC1, cv::Scalar(0));
    for (double sigma : {1.0, 3.0, 9.0}) {
        cv::Mat num, den;
        cv::GaussianBlur(values.mul(weights), num, cv::Size(), sigma, 0, cv::BORDER_REPLICATE);
        cv::GaussianBlur(weights, den, cv::Size(), sigma, 0, cv::BORDER_REPLICATE);
        for (int y = 0; y < values.rows; ++y) {
            for (int x = 0; x < values.cols; ++x) {
                if (covered.at<uint8_t>(y, x) || den.at<float>(y, x) < 1e-3f)
                    continue;
                result.at<float>(y, x) = num.at<float>(y, x) / den.at<float>(y, x);
                covered.at<uint8_t>(y, x) = 1;
            }
        }
    }
    return result;
}

// A grid's values at every pixel of the rectangle, the cells' centres
// exact.
cv::Mat Dense(const cv::Mat& cells, const Grid& g, cv::Size size, int interpolation) {
    cv::Mat dense;
    cv::resize(cells, dense, cv::Size(g.cols * g.step, g.rows * g.step), 0, 0, interpolation);
    return dense(cv::Rect(0, 0, size.width, size.height)).clone();
}

// Where each patch of `crop` lies against the template, in pixels (the
// frame is to be read that far on), bounded and smoothed over the grid.
// Both taken at scale `f` (`templ` already is), the shifts given at full
// scale.
void LocalShifts(const cv::Mat& fullCrop, const cv::Mat& templ, double f, const Grid& g,
                 double bound, cv::Mat* shiftX, cv::Mat* shiftY) {
    const cv::Mat crop = Resized(fullCrop, f);
    // Of a size OpenCV's transform takes as it is, and even: it pads other
    // sizes to one that suits it, and reads the peak of an odd size half a
    // pixel off.
    int window = std::max(16, 2 * static_cast<int>(std::lround(g.step * f)));
    while (cv::getOptimalDFTSize(window) != window || window % 2 != 0)
        ++window;
    cv::Mat hann;
    cv::createHanningWindow(hann, cv::Size(window, window), CV_32F);
    cv::Mat dx(g.rows, g.cols, CV_32F, cv::Scalar(0)), dy = dx.clone(), w = dx.clone();
    for (int y = 0; y < g.rows; ++y) {
        for (int x = 0; x < g.cols; ++x) {
            if (!g.onDisc.at<uint8_t>(y, x))
                continue;
            const cv::Point2f c = g.Centre(x, y) * static_cast<float>(f);
            const int left =
                std::max(0, std::min(crop.cols - window, static_cast<int>(c.x) - window / 2));
            const int top =
                std::max(0, std::min(crop.rows - window, static_cast<int>(c.y) - window / 2));
            if (left < 0 || top < 0)
                continue;
            const cv::Rect at(left, top, window, window);
            double peak = 0;
            const cv::Point2d d = PhaseShift(templ(at), crop(at), hann, &peak);
            if (peak < kMinPeak || std::hypot(d.x, d.y) > bound * f)
                continue;
            dx.at<float>(y, x) = static_cast<float>(d.x / f);
            dy.at<float>(y, x) = static_cast<float>(d.y / f);
            w.at<float>(y, x) = static_cast<float>(peak);
        }
    }
    // A shift far from its neighbours' median is a false peak.
    cv::Mat mx, my;
    cv::medianBlur(dx, mx, 3);
    cv::medianBlur(dy, my, 3);
    for (int y = 0; y < g.rows; ++y) {
        for (int x = 0; x < g.cols; ++x) {
            if (std::hypot(dx.at<float>(y, x) - mx.at<float>(y, x),
                           dy.at<float>(y, x) - my.at<float>(y, x)) > 1.5)
                w.at<float>(y, x) = 0;
        }
    }
    *shiftX = SmoothGrid(dx, w);
    *shiftY = SmoothGrid(dy, w);
    cv::min(cv::max(*shiftX, -bound), bound, *shiftX);
    cv::min(cv::max(*shiftY, -bound), bound, *shiftY);
}

// Per pixel of the rectangle: where to read the frame.
void FrameMaps(const cv::Matx23d& m, const cv::Mat& denseX, const cv::Mat& denseY, cv::Mat* mapX,
               cv::Mat* mapY) {
    mapX->create(denseX.size(), CV_32F);
    mapY->create(denseX.size(), CV_32F);
    for (int y = 0; y < denseX.rows; ++y) {
        const float* sx = denseX.ptr<float>(y);
        const float* sy = denseY.ptr<float>(y);
        float* ox = mapX->ptr<float>(y);
        float* oy = mapY->ptr<float>(y);
        for (int x = 0; x < denseX.cols; ++x) {
            const double px = x + sx[x], py = y + sy[x];
            ox[x] = static_cast<float>(m(0, 0) * px + m(0, 1) * py + m(0, 2));
            oy[x] = static_cast<float>(m(1, 0) * px + m(1, 1) * py + m(1, 2));
        }
    }
}

// The part of a frame of `size` that `map` reads for the rectangle, with a
// margin.
cv::Rect SourceBox(const cv::Matx23d& map, const Rect& rect, double margin, cv::Size size) {
    double left = 1e18, top = 1e18, right = -1e18, bottom = -1e18;
    for (const cv::Point2d corner :
         {cv::Point2d(0, 0), cv::Point2d(rect.width, 0), cv::Point2d(0, rect.height),
          cv::Point2d(rect.width, rect.height)}) {
        const double x = map(0, 0) * corner.x + map(0, 1) * corner.y + map(0, 2);
        const double y = map(1, 0) * corner.x + map(1, 1) * corner.y + map(1, 2);
        left = std::min(left, x);
        right = std::max(right, x);
        top = std::min(top, y);
        bottom = std::max(bottom, y);
    }
    const cv::Rect box(cvFloor(left - margin), cvFloor(top - margin),
                       cvCeil(right - left + 2 * margin) + 1,
                       cvCeil(bottom - top + 2 * margin) + 1);
    const cv::Rect inside = box & cv::Rect(cv::Point(0, 0), size);
    return inside.empty() ? cv::Rect(cv::Point(0, 0), size) : inside;
}

std::string SizeText(const cv::Mat& m) {
    return std::to_string(m.cols) + "x" + std::to_string(m.rows);
}

// What pass 1 keeps of the reference frame.
struct Reference {
    int index = -1;
    StackFrame frame;
    cv::Mat luma;
    MoonSearch search;
    Disc disc;
    Rect rect;
    Grid grid;
    cv::Mat crop;  // its luma over the rectangle
};

// Why a frame cannot join the reference's stack, or empty.
std::string Unfit(const StackFrame& f, const Reference& ref) {
    if (f.picture.empty())
        return f.why.empty() ? f.name + ": unreadable" : f.why;
    const cv::Mat& r = ref.frame.picture;
    if (f.picture.size() != r.size()) {
        return f.name + ": " + SizeText(f.picture) + ", not the reference frame's " + SizeText(r) +
               "; skipped";
    }
    if (f.picture.type() != r.type()) {
        return f.name + ": other samples than the reference frame's (" +
               std::to_string(f.picture.channels()) + " channels, " +
               (f.picture.depth() == CV_16U ? "16" : "8") + " bits); skipped";
    }
    return "";
}

// The frames' weighted mean in the reference's geometry with, per pixel, the
// highest and lowest sample set apart, so that one frame's streak can be
// taken out at the end.
struct TrimmedMean {
    cv::Mat sum, weight, high, highWeight, low, lowWeight, plain;
    int frames = 0;

    explicit TrimmedMean(cv::Size size)
        : sum(size, CV_32F, cv::Scalar(0)),
          weight(size, CV_32F, cv::Scalar(0)),
          high(size, CV_32F, cv::Scalar(-1e9)),
          highWeight(size, CV_32F, cv::Scalar(0)),
          low(size, CV_32F, cv::Scalar(1e9)),
          lowWeight(size, CV_32F, cv::Scalar(0)),
          plain(size, CV_32F, cv::Scalar(0)) {}

    void Add(const cv::Mat& crop, float w) {
        ++frames;
        plain += crop;
        for (int y = 0; y < crop.rows; ++y) {
            const float* v = crop.ptr<float>(y);
            float* s = sum.ptr<float>(y);
            float* sw = weight.ptr<float>(y);
            float* h = high.ptr<float>(y);
            float* hw = highWeight.ptr<float>(y);
            float* l = low.ptr<float>(y);
            float* lw = lowWeight.ptr<float>(y);
            for (int x = 0; x < crop.cols; ++x) {
                s[x] += w * v[x];
                sw[x] += w;
                if (v[x] > h[x]) {
                    h[x] = v[x];
                    hw[x] = w;
                }
                if (v[x] < l[x]) {
                    l[x] = v[x];
                    lw[x] = w;
                }
            }
        }
    }

    // The mean with an extreme dropped where it stands further than
    // `limit` from the mean of the rest.
    cv::Mat Result(double limit) const {
        cv::Mat out(sum.size(), CV_32F);
        for (int y = 0; y < out.rows; ++y) {
            for (int x = 0; x < out.cols; ++x) {
                double s = sum.at<float>(y, x), w = weight.at<float>(y, x);
                if (frames >= 3) {
                    const double h = high.at<float>(y, x), hw = highWeight.at<float>(y, x);
                    const double l = low.at<float>(y, x), lw = lowWeight.at<float>(y, x);
                    const double restW = w - hw - lw;
                    if (restW > 1e-6) {
                        const double rest = (s - hw * h - lw * l) / restW;
                        if (h - rest > limit) {
                            s -= hw * h;
                            w -= hw;
                        }
                        if (rest - l > limit) {
                            s -= lw * l;
                            w -= lw;
                        }
                    }
                }
                out.at<float>(y, x) = static_cast<float>(w > 1e-9 ? s / w : 0);
            }
        }
        return out;
    }
};

struct Measured {
    FrameMeasure m;
    cv::Matx23d map;
};

class Stacker {
public:
    Stacker(FrameSource& source, const StackSettings& settings)
        : source_(source), settings_(settings) {}

    StackResult Run() {
        FindReference();
        MeasureAll();
        ChooseKept();
        Combine();
        return std::move(result_);
    }

private:
    void Note(const std::string& line) {
        result_.notes.push_back(line);
        if (settings_.note)
            settings_.note(line);
    }

    void Progress(int pass, int index) {
        if (settings_.progress)
            settings_.progress(pass, index);
    }

    // The reference frame: the one asked for, or the first with a moon.
    void FindReference() {
        source_.Rewind();
        StackFrame f;
        for (int index = 0;
             source_.Next(&f, settings_.reference < 0 || index == settings_.reference); ++index) {
            if (settings_.reference >= 0 && index != settings_.reference)
                continue;
            if (f.picture.empty()) {
                const std::string why = f.why.empty() ? f.name + ": unreadable" : f.why;
                if (settings_.reference >= 0)
                    throw ToolError(kExitInput, why + " (the reference frame)");
                LeaveOut(f.name, index, why);
                continue;
            }
            const cv::Mat luma = LumaOf(f.picture);
            const MoonSearch search = FindIn(luma);
            if (!search.found) {
                const std::string why = f.name + ": no moon found (" + search.why + ")";
                if (settings_.reference >= 0) {
                    throw ToolError(kExitNoMoon, why + "; it cannot be the reference frame");
                }
                LeaveOut(f.name, index, why + "; skipped");
                continue;
            }
            ref_.index = index;
            ref_.frame = std::move(f);
            ref_.luma = luma;
            ref_.search = search;
            ref_.disc = Disc{search.centerX, search.centerY, search.radius};
            ref_.rect = search.rect;
            // Its disc measured as every other frame's is, so that what the
            // finder makes of a disc at that scale cancels between them.
            const cv::Rect near = NearLast(luma.size());
            const MoonSearch scaled = FindScaled(luma(near));
            if (scaled.found) {
                ref_.disc = Disc{scaled.centerX + near.x, scaled.centerY + near.y, scaled.radius};
            }
            ref_.grid = MakeGrid(ref_.rect, ref_.disc);
            ref_.crop =
                luma(cv::Rect(ref_.rect.left, ref_.rect.top, ref_.rect.width, ref_.rect.height))
                    .clone();
            return;
        }
        if (settings_.reference >= 0) {
            throw ToolError(kExitInput, "--reference " + std::to_string(settings_.reference) +
                                            ": the frames end before it");
        }
        throw ToolError(kExitTooFewFrames, "no frame with a moon to stack");
    }

    // A frame left out while the reference was sought.
    void LeaveOut(const std::string& name, int index, const std::string& why) {
        Measured one;
        one.m.name = name;
        one.m.index = index;
        Skip(&one, why);
    }

    bool SkippedEarly(int index) const { return settings_.reference < 0 && index < ref_.index; }

    // Pass 1: every frame found, registered and measured; their trimmed mean
    // becomes the template the patches align to.
    void MeasureAll() {
        const Rect& rect = ref_.rect;
        TrimmedMean mean(cv::Size(rect.width, rect.height));
        source_.Rewind();
        StackFrame f;
        std::vector<float> noises;
        for (int index = 0;; ++index) {
            const bool known = index == ref_.index || SkippedEarly(index);
            if (!source_.Next(&f, !known))
                break;
            Progress(1, index);
            if (SkippedEarly(index))
                continue;
            Measured one;
            one.m.name = f.name;
            one.m.index = index;
            cv::Mat crop;
            if (index == ref_.index) {
                MoonSearch self = ref_.search;
                self.centerX = ref_.disc.cx;
                self.centerY = ref_.disc.cy;
                self.radius = ref_.disc.r;
                if (!Register(ref_.luma, cv::Point(0, 0), self, &one, &crop))
                    throw ToolError(kExitInternal,
                                    f.name + ": the reference frame failed to register to itself");
            } else {
                const std::string unfit = Unfit(f, ref_);
                if (!unfit.empty()) {
                    Skip(&one, unfit);
                    continue;
                }
                // Sought near the last disc first: a burst drifts little,
                // and the rest of the frame costs more than all else.
                cv::Rect near = NearLast(f.picture.size());
                cv::Mat luma = LumaOf(f.picture(near));
                MoonSearch search = FindScaled(luma);
                if (!search.found && near.size() != f.picture.size()) {
                    near = cv::Rect(cv::Point(0, 0), f.picture.size());
                    luma = LumaOf(f.picture);
                    search = FindScaled(luma);
                }
                if (!search.found) {
                    Skip(&one, f.name + ": no moon found (" + search.why + "); skipped");
                    continue;
                }
                if (!Register(luma, near.tl(), search, &one, &crop))
                    continue;
                last_ = Disc{one.m.centerX, one.m.centerY, one.m.radius};
            }
            f.picture.release();
            one.m.usable = true;
            mean.Add(crop, static_cast<float>(std::max(one.m.sharpness, 1e-6)));
            noises.push_back(static_cast<float>(one.m.noise));
            measured_.push_back(one);
        }
        const double noise = Median(noises);
        template_ = mean.Result(settings_.rejectSigma * noise * 1.5 + 2.0);
        result_.plainMean = mean.frames > 0 ? mean.plain / mean.frames : cv::Mat();
        // The template's slopes, for what a sharp sample may differ from it.
        cv::Mat gx, gy;
        cv::Sobel(template_, gx, CV_32F, 1, 0, 3, 0.125);
        cv::Sobel(template_, gy, CV_32F, 0, 1, 3, 0.125);
        cv::magnitude(gx, gy, slope_);
        templateDetail_ =
            CellDetail(template_, ref_.grid, noise / std::sqrt(std::max(1, mean.frames)));
    }

    // The moon found at the scale where its radius is about kFindRadius, given
    // back in the plane's pixels: the registration finds the finer place.
    MoonSearch FindScaled(const cv::Mat& luma) const {
        const double r = last_.r > 0 ? last_.r : ref_.disc.r;
        const double f = std::min(1.0, kFindRadius / r);
        MoonSearch s = FindIn(Resized(luma, f));
        if (s.found && f < 1) {
            s.centerX = (s.centerX + 0.5) / f - 0.5;
            s.centerY = (s.centerY + 0.5) / f - 0.5;
            s.radius /= f;
        }
        return s;
    }

    // Around the last disc found, room for the drift of a few frames and
    // the finder's margin.
    cv::Rect NearLast(cv::Size frame) const {
        const Disc& d = last_.r > 0 ? last_ : ref_.disc;
        const double half = d.r * (1 + kMaxScaleChange) * 1.25 + std::max(32.0, 0.5 * d.r);
        const cv::Rect near(cvFloor(d.cx - half), cvFloor(d.cy - half), cvCeil(2 * half),
                            cvCeil(2 * half));
        return near & cv::Rect(cv::Point(0, 0), frame);
    }

    void Skip(Measured* one, const std::string& why) {
        one->m.usable = false;
        one->m.skipped = why;
        Note(why);
        measured_.push_back(*one);
    }

    // Registers the frame's disc to the reference's: the finder's place and
    // size, refined by the discs' correlation (see FineRegistration), and
    // measures its noise and sharpness. `luma` is the frame's from `offset`
    // on, `s` found in it.
    bool Register(const cv::Mat& luma, cv::Point offset, const MoonSearch& s, Measured* one,
                  cv::Mat* crop) {
        FrameMeasure& m = one->m;
        const Disc disc{s.centerX, s.centerY, s.radius};
        m.centerX = disc.cx + offset.x;
        m.centerY = disc.cy + offset.y;
        m.radius = disc.r;
        m.scale = disc.r / ref_.disc.r;
        if (std::fabs(m.scale - 1) > kMaxScaleChange) {
            char why[160];
            std::snprintf(why, sizeof(why),
                          ": its moon's radius %.0f is too far from the reference's %.0f; skipped",
                          disc.r, ref_.disc.r);
            Skip(one, m.name + why);
            return false;
        }
        m.noise = FrameNoise(luma, disc);
        cv::Matx23d map = CropToFrame(ref_.disc, ref_.rect, disc, 0, 0, 0);
        if (m.index != ref_.index) {
            if (!FineRegistration(luma, &map)) {
                Skip(one, m.name +
                              ": its moon does not line up with the reference's (too blurred "
                              "or another view); skipped");
                return false;
            }
            // What the correlation added to the finder's place, and the turn.
            const cv::Point2d centre(ref_.disc.cx - ref_.rect.left, ref_.disc.cy - ref_.rect.top);
            m.shiftX = map(0, 0) * centre.x + map(0, 1) * centre.y + map(0, 2) - disc.cx;
            m.shiftY = map(1, 0) * centre.x + map(1, 1) * centre.y + map(1, 2) - disc.cy;
            m.rotation = std::atan2(map(1, 0) - map(0, 1), map(0, 0) + map(1, 1)) * 180 / kPi;
            m.scale = std::sqrt(std::fabs(map(0, 0) * map(1, 1) - map(0, 1) * map(1, 0)));
        }
        const cv::Mat warped = Warped(luma, map, ref_.rect);
        const double brightness = cv::mean(ref_.crop, RefMask())[0];
        const cv::Mat cells = CellDetail(warped, ref_.grid, m.noise);
        m.sharpness = 1e4 * MedianOnDisc(cells, ref_.grid) / std::max(1.0, brightness * brightness);
        one->map = map;
        one->map(0, 2) += offset.x;
        one->map(1, 2) += offset.y;
        *crop = warped;
        return true;
    }

    // Refines `map` (the reference rectangle's pixels to the frame's, from
    // the finder) by OpenCV's enhanced correlation of the disc with the
    // reference's, worked at a radius of about kFineRadius: the turn first
    // guessed from the polar images, then the shift and turn found (the size
    // stays the finder's: more freedom there fits the noise). False when it does not converge or
    // moves the disc far.
    bool FineRegistration(const cv::Mat& luma, cv::Matx23d* map) {
        const double f = std::min(1.0, kFineRadius / ref_.disc.r);
        const cv::Matx33d toSmall = Scaling(f);
        const cv::Matx33d fromSmall = toSmall.inv();
        if (smallRef_.empty()) {
            smallRef_ = Resized(ref_.crop, f);
            cv::resize(RefMask(), smallMask_, smallRef_.size(), 0, 0, cv::INTER_NEAREST);
            smallPolar_ = PolarOf(smallRef_, SmallDisc(toSmall), PolarBins(ref_.disc.r * f));
        }
        // The frame's crop at the small scale, from its plane resized first.
        const cv::Mat smallLuma = Resized(luma, f);
        const cv::Matx23d smallMap = Affine(toSmall * Full(*map) * fromSmall);
        const cv::Mat small = Warped(smallLuma, smallMap, smallRef_.size(), cv::INTER_LINEAR);
        const Disc c = SmallDisc(toSmall);
        const double turn =
            RotationOf(smallPolar_, PolarOf(small, c, PolarBins(ref_.disc.r * f))) * kPi / 180;
        // The guess: that turn about the disc's centre.
        cv::Mat w = (cv::Mat_<float>(2, 3) << std::cos(turn), -std::sin(turn),
                     c.cx - std::cos(turn) * c.cx + std::sin(turn) * c.cy, std::sin(turn),
                     std::cos(turn), c.cy - std::sin(turn) * c.cx - std::cos(turn) * c.cy);
        try {
            cv::findTransformECC(
                smallRef_, small, w, cv::MOTION_EUCLIDEAN,
                cv::TermCriteria(cv::TermCriteria::COUNT | cv::TermCriteria::EPS, 25, 1e-3),
                smallMask_, 5);
        } catch (const cv::Exception&) {
            return false;  // it did not converge
        }
        cv::Matx23d motion;
        for (int i = 0; i < 2; ++i)
            for (int j = 0; j < 3; ++j)
                motion(i, j) = w.at<float>(i, j);
        const cv::Matx33d refined = Full(*map) * fromSmall * Full(motion) * toSmall;
        // How far the disc's centre moved.
        const cv::Vec3d centre(ref_.disc.cx - ref_.rect.left, ref_.disc.cy - ref_.rect.top, 1);
        const cv::Vec3d before = Full(*map) * centre, after = refined * centre;
        *map = Affine(refined);
        return std::hypot(after[0] - before[0], after[1] - before[1]) <
               std::max(4.0, 0.1 * ref_.disc.r);
    }

    // The reference's disc in its small crop.
    Disc SmallDisc(const cv::Matx33d& toSmall) const {
        const cv::Vec3d c =
            toSmall * cv::Vec3d(ref_.disc.cx - ref_.rect.left, ref_.disc.cy - ref_.rect.top, 1);
        return Disc{c[0], c[1], ref_.disc.r * toSmall(0, 0)};
    }

    const cv::Mat& RefMask() {
        if (refMask_.empty()) {
            refMask_ = DiscMask(ref_.crop.size(), ref_.disc.cx - ref_.rect.left,
                                ref_.disc.cy - ref_.rect.top, ref_.disc.r * kDiscShare);
        }
        return refMask_;
    }

    static double FrameNoise(const cv::Mat& luma, const Disc& d) {
        const cv::Rect box = cv::Rect(cvFloor(d.cx - d.r), cvFloor(d.cy - d.r), cvCeil(2 * d.r) + 1,
                                      cvCeil(2 * d.r) + 1) &
                             cv::Rect(0, 0, luma.cols, luma.rows);
        const cv::Mat mask = DiscMask(box.size(), d.cx - box.x, d.cy - box.y, d.r * kDiscShare);
        return PlaneNoise(luma(box), mask);
    }

    // The usable frames too blurred to align are left out; of the rest the
    // sharpest share is kept.
    void ChooseKept() {
        std::vector<float> sharpness;
        for (const Measured& one : measured_) {
            if (one.m.usable)
                sharpness.push_back(static_cast<float>(one.m.sharpness));
        }
        const double median = Median(sharpness);
        std::vector<Measured*> usable;
        for (Measured& one : measured_) {
            if (!one.m.usable)
                continue;
            if (one.m.sharpness < kMinSharpnessShare * median && one.m.index != ref_.index) {
                char why[160];
                std::snprintf(why, sizeof(why),
                              ": too blurred to align (fine detail %.3g, the frames' median "
                              "%.3g); skipped",
                              one.m.sharpness, median);
                one.m.usable = false;
                one.m.skipped = one.m.name + why;
                Note(one.m.skipped);
                continue;
            }
            usable.push_back(&one);
        }
        result_.usable = static_cast<int>(usable.size());
        if (result_.usable < kStackMinFrames) {
            throw ToolError(kExitTooFewFrames,
                            "only " + std::to_string(result_.usable) + " usable frame" +
                                (result_.usable == 1 ? "" : "s") + " of " +
                                std::to_string(measured_.size()) + "; a stack needs at least 2");
        }
        int keep = settings_.keepCount > 0
                       ? settings_.keepCount
                       : static_cast<int>(std::ceil(settings_.keepShare * result_.usable - 1e-9));
        keep = std::max(kStackMinFrames, std::min(keep, result_.usable));
        std::stable_sort(usable.begin(), usable.end(), [](const Measured* a, const Measured* b) {
            return a->m.sharpness > b->m.sharpness;
        });
        std::vector<float> noises;
        for (int i = 0; i < keep; ++i) {
            usable[i]->m.kept = true;
            noises.push_back(static_cast<float>(usable[i]->m.noise));
        }
        result_.kept = keep;
        result_.frameNoise = Median(noises);
    }

    // Pass 2: the kept frames aligned at every patch and combined.
    void Combine() {
        const Rect& rect = ref_.rect;
        const cv::Size size(rect.width, rect.height);
        const cv::Mat& refPicture = ref_.frame.picture;
        const int colours = std::min(3, refPicture.channels());
        const double scale = refPicture.depth() == CV_16U ? 257.0 : 1.0;
        cv::Mat sum(size, CV_32FC(colours), cv::Scalar::all(0)),
            weight(size, CV_32F, cv::Scalar(0));
        cv::Mat sumAll = sum.clone(), weightAll = weight.clone();
        cv::Mat weightSquaresNoise = weight.clone();
        const cv::Mat& refMask = RefMask();
        const double bound = std::max(kMinLocalBound, kMaxLocalShare * ref_.disc.r);
        const double localScale = std::min(1.0, kLocalRadius / ref_.disc.r);
        smallTemplate_ = Resized(template_, localScale);
        const double templateNoise =
            result_.frameNoise / std::sqrt(static_cast<double>(result_.kept));
        const float detailFloor =
            static_cast<float>(0.05 * MedianOnDisc(templateDetail_, ref_.grid) + 1e-6);
        size_t discSamples = 0, discRejected = 0;

        source_.Rewind();
        StackFrame f;
        size_t next = 0;
        for (int index = 0;; ++index) {
            while (next < measured_.size() && measured_[next].m.index < index)
                ++next;
            Measured* one = next < measured_.size() && measured_[next].m.index == index &&
                                    measured_[next].m.kept
                                ? &measured_[next]
                                : nullptr;
            const bool isRef = index == ref_.index;
            if (!source_.Next(&f, one != nullptr && !isRef))
                break;
            Progress(2, index);
            if (one == nullptr)
                continue;
            const cv::Mat& picture = isRef ? refPicture : f.picture;
            if (!isRef && (picture.empty() || !Unfit(f, ref_).empty())) {
                // The source gave other bytes the second time (a file changed).
                one->m.kept = false;
                Note(f.name + ": changed between the passes; left out");
                continue;
            }
            // Only the part of the frame that the rectangle reads.
            const cv::Rect box = SourceBox(one->map, rect, bound + 4, picture.size());
            const cv::Mat luma = isRef ? ref_.luma(box) : LumaOf(picture(box));
            cv::Matx23d map = one->map;
            map(0, 2) -= box.x;
            map(1, 2) -= box.y;
            const cv::Mat global = Warped(luma, map, rect);
            cv::Mat cellX, cellY;
            LocalShifts(global, smallTemplate_, localScale, ref_.grid, bound, &cellX, &cellY);
            const cv::Mat denseX = Dense(cellX, ref_.grid, size, cv::INTER_CUBIC);
            const cv::Mat denseY = Dense(cellY, ref_.grid, size, cv::INTER_CUBIC);
            cv::Mat mapX, mapY;
            FrameMaps(map, denseX, denseY, &mapX, &mapY);
            cv::Mat aligned, colour;
            cv::remap(luma, aligned, mapX, mapY, cv::INTER_CUBIC, cv::BORDER_REPLICATE);
            cv::Mat colourSource;
            if (colours == 1) {
                picture(box).convertTo(colourSource, CV_32F);
            } else {
                cv::Mat bgr;
                if (picture.channels() == 4)
                    cv::cvtColor(picture(box), bgr, cv::COLOR_BGRA2BGR);
                else
                    bgr = picture(box);
                bgr.convertTo(colourSource, CV_32FC3);
            }
            cv::remap(colourSource, colour, mapX, mapY, cv::INTER_CUBIC, cv::BORDER_REPLICATE);
            colourSource.release();
            f.picture.release();

            // Per patch: the frame's fine detail against the template's.
            const cv::Mat cells = CellDetail(aligned, ref_.grid, one->m.noise);
            cv::Mat ratio = (cells + detailFloor) / (templateDetail_ + detailFloor);
            cv::min(cv::max(ratio, 0.02), 50.0, ratio);
            cv::Mat ratioWeights = ref_.grid.onDisc.clone();
            ratioWeights.convertTo(ratioWeights, CV_32F);
            const cv::Mat patchWeight =
                Dense(SmoothGrid(ratio, ratioWeights), ref_.grid, size, cv::INTER_LINEAR);
            const double noiseWeight = result_.frameNoise * result_.frameNoise /
                                       std::max(1e-6, one->m.noise * one->m.noise);

            // Samples far from the template beyond noise and slope: a streak,
            // a bird, a hot pixel; their neighbours go with them.
            cv::Mat outlier(size, CV_8UC1);
            const double k = settings_.rejectSigma;
            const double noise2 = one->m.noise * one->m.noise + templateNoise * templateNoise;
            for (int y = 0; y < size.height; ++y) {
                const float* a = aligned.ptr<float>(y);
                const float* t = template_.ptr<float>(y);
                const float* g = slope_.ptr<float>(y);
                uint8_t* o = outlier.ptr<uint8_t>(y);
                for (int x = 0; x < size.width; ++x) {
                    const double allowed =
                        k * std::sqrt(noise2 + kSlopeAllowance * kSlopeAllowance * g[x] * g[x]);
                    o[x] = std::fabs(a[x] - t[x]) > allowed ? 255 : 0;
                }
            }
            cv::dilate(outlier, outlier, cv::Mat());

            double shiftSum = 0, shiftMax = 0;
            int shiftCells = 0;
            for (int y = 0; y < ref_.grid.rows; ++y) {
                for (int x = 0; x < ref_.grid.cols; ++x) {
                    if (!ref_.grid.onDisc.at<uint8_t>(y, x))
                        continue;
                    const double d = std::hypot(cellX.at<float>(y, x), cellY.at<float>(y, x));
                    shiftSum += d;
                    shiftMax = std::max(shiftMax, d);
                    ++shiftCells;
                }
            }
            one->m.localShift = shiftCells > 0 ? shiftSum / shiftCells : 0;
            one->m.localShiftMax = shiftMax;

            size_t frameRejected = 0, frameSamples = 0;
            const double noiseSquare = one->m.noise * one->m.noise;
            for (int y = 0; y < size.height; ++y) {
                const float* c = colour.ptr<float>(y);
                const float* pw = patchWeight.ptr<float>(y);
                const uint8_t* o = outlier.ptr<uint8_t>(y);
                const uint8_t* disc = refMask.ptr<uint8_t>(y);
                float* s = sum.ptr<float>(y);
                float* sa = sumAll.ptr<float>(y);
                float* w = weight.ptr<float>(y);
                float* wa = weightAll.ptr<float>(y);
                float* q = weightSquaresNoise.ptr<float>(y);
                for (int x = 0; x < size.width; ++x) {
                    const float wx = static_cast<float>(pw[x] * noiseWeight);
                    for (int ch = 0; ch < colours; ++ch)
                        sa[x * colours + ch] += wx * c[x * colours + ch];
                    wa[x] += wx;
                    if (disc[x]) {
                        ++frameSamples;
                        frameRejected += o[x] != 0;
                    }
                    if (o[x])
                        continue;
                    for (int ch = 0; ch < colours; ++ch)
                        s[x * colours + ch] += wx * c[x * colours + ch];
                    w[x] += wx;
                    q[x] += static_cast<float>(wx * wx * noiseSquare);
                }
            }
            one->m.rejected =
                frameSamples > 0 ? static_cast<double>(frameRejected) / frameSamples : 0;
            discSamples += frameSamples;
            discRejected += frameRejected;
        }
        result_.rejected = discSamples > 0 ? static_cast<double>(discRejected) / discSamples : 0;

        // Where every sample was dropped, the mean of them all.
        cv::Mat stacked(size, CV_32FC(colours));
        cv::Mat noiseMap(size, CV_32F);
        for (int y = 0; y < size.height; ++y) {
            const float* s = sum.ptr<float>(y);
            const float* sa = sumAll.ptr<float>(y);
            const float* w = weight.ptr<float>(y);
            const float* wa = weightAll.ptr<float>(y);
            const float* q = weightSquaresNoise.ptr<float>(y);
            float* out = stacked.ptr<float>(y);
            float* nm = noiseMap.ptr<float>(y);
            for (int x = 0; x < size.width; ++x) {
                const bool some = w[x] > 1e-3f * wa[x] && w[x] > 0;
                for (int ch = 0; ch < colours; ++ch) {
                    out[x * colours + ch] = some ? s[x * colours + ch] / w[x]
                                                 : (wa[x] > 0 ? sa[x * colours + ch] / wa[x] : 0);
                }
                nm[x] = some ? std::sqrt(q[x]) / w[x] : static_cast<float>(result_.frameNoise);
            }
        }
        std::vector<float> noiseOnDisc;
        for (int y = 0; y < size.height; ++y) {
            for (int x = 0; x < size.width; ++x) {
                if (refMask.at<uint8_t>(y, x))
                    noiseOnDisc.push_back(noiseMap.at<float>(y, x));
            }
        }
        result_.noise = Median(noiseOnDisc);
        const cv::Mat stackedLuma = colours == 1 ? stacked : LumaOf8(stacked, scale);
        result_.measuredNoise = PlaneNoise(stackedLuma, refMask);
        Paste(stacked);
        for (const Measured& one : measured_)
            result_.frames.push_back(one.m);
        result_.reference = ref_.index;
        result_.search = ref_.search;
        result_.moon = rect;
        result_.referenceFrame = std::move(ref_.frame);
    }

    static cv::Mat LumaOf8(const cv::Mat& bgr, double scale) {
        cv::Mat grey;
        cv::cvtColor(bgr, grey, cv::COLOR_BGR2GRAY);
        return grey / scale;
    }

    // The stack into the reference frame's rectangle over the disc and a
    // little beyond, fading into the frame's own sky before the rectangle's
    // edge.
    void Paste(const cv::Mat& stacked) {
        const Rect& rect = ref_.rect;
        const cv::Mat& refPicture = ref_.frame.picture;
        result_.image = refPicture.clone();
        const double cx = ref_.disc.cx - rect.left, cy = ref_.disc.cy - rect.top;
        const double inner = ref_.disc.r * 1.06;
        const double fade = std::max(3.0, 0.1 * ref_.disc.r);
        const int channels = refPicture.channels(), colours = stacked.channels();
        const double top = refPicture.depth() == CV_16U ? 65535 : 255;
        for (int y = 0; y < rect.height; ++y) {
            const float* s = stacked.ptr<float>(y);
            for (int x = 0; x < rect.width; ++x) {
                const double d = std::hypot(x - cx, y - cy);
                const double m = d <= inner ? 1
                                 : d >= inner + fade
                                     ? 0
                                     : 0.5 + 0.5 * std::cos(kPi * (d - inner) / fade);
                if (m <= 0)
                    continue;
                for (int ch = 0; ch < colours; ++ch) {
                    const double v = s[x * colours + ch];
                    if (refPicture.depth() == CV_16U) {
                        uint16_t& out = result_.image.ptr<uint16_t>(
                            rect.top + y)[(rect.left + x) * channels + ch];
                        out = static_cast<uint16_t>(
                            std::lround(std::min(top, std::max(0.0, m * v + (1 - m) * out))));
                    } else {
                        uint8_t& out = result_.image.ptr<uint8_t>(
                            rect.top + y)[(rect.left + x) * channels + ch];
                        out = static_cast<uint8_t>(
                            std::lround(std::min(top, std::max(0.0, m * v + (1 - m) * out))));
                    }
                }
            }
        }
    }

    FrameSource& source_;
    const StackSettings& settings_;
    Reference ref_;
    std::vector<Measured> measured_;
    Disc last_;                                  // the last disc found in pass 1
    cv::Mat smallTemplate_;                      // the template at the local alignment's scale
    cv::Mat smallRef_, smallMask_, smallPolar_;  // the reference's disc at the fine registration's
    cv::Mat template_, slope_, templateDetail_, refMask_;
    StackResult result_;
};

}  // namespace

double PlaneNoise(const cv::Mat& plane, const cv::Mat& mask) {
    const cv::Mat kernel = (cv::Mat_<float>(3, 3) << 1, -2, 1, -2, 4, -2, 1, -2, 1);
    cv::Mat response;
    cv::filter2D(plane, response, CV_32F, kernel, cv::Point(-1, -1), 0, cv::BORDER_REPLICATE);
    std::vector<float> values;
    values.reserve(static_cast<size_t>(plane.total()));
    for (int y = 1; y + 1 < plane.rows; ++y) {
        const float* r = response.ptr<float>(y);
        const uint8_t* m = mask.empty() ? nullptr : mask.ptr<uint8_t>(y);
        for (int x = 1; x + 1 < plane.cols; ++x) {
            if (m == nullptr || m[x])
                values.push_back(std::fabs(r[x]));
        }
    }
    // The kernel's gain on white noise is 6; 1.4826 turns a median absolute
    // value into a deviation.
    return 1.4826 * Median(std::move(values)) / 6.0;
}

StackResult StackFrames(FrameSource& source, const StackSettings& settings) {
    return Stacker(source, settings).Run();
}

}  // namespace lorvan_tool
