/*
 * Paints night photos from formulas and random numbers, and judges a finder's answer against the
 * disc that was painted. FinderSet fills a Builder with scenes, each holding its true disc and a
 * render closure; no pixel is made until that closure runs. It then creates a Canvas from the
 * scene's own seed, lets the painters work on it in turn, and passes it to Capture, which adds
 * blur, noise, clipping and JPEG loss. The painters share the canvas's float luma and its random
 * stream, so their order decides both what hides what and which random numbers a painter gets.
 * Some painters overwrite and others add light, so a sky comes first, then the moon, then whatever
 * stands in front of it.
 */
#include "night_scenes.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

namespace night_scenes {
namespace {

constexpr double kPi = 3.14159265358979323846;

// A small generator of our own, so that every library gives the same photos.
class Random {
public:
    // The shifts and xors turn a zero state into zero again for good, so the added constant keeps
    // seed 0 from giving one. The multiplication wraps modulo 2^64 and spreads neighbouring seeds
    // apart.
    explicit Random(uint64_t seed) : state_(seed * 0x9E3779B97F4A7C15ull + 0x2545F4914F6CDD1Dull) {}
    uint64_t Next() {
        state_ ^= state_ >> 12;
        state_ ^= state_ << 25;
        state_ ^= state_ >> 27;
        // The multiplication scrambles the returned value; the stored state keeps its unmultiplied
        // form.
        return state_ * 0x2545F4914F6CDD1Dull;
    }
    // The top 53 bits over 2^53 give a fraction from 0 up to but not including 1. Callers lean on
    // this when they cut to an integer: Uniform(0, 2) becomes 0 or 1.
    double Uniform(double lo = 0, double hi = 1) {
        return lo + (hi - lo) * static_cast<double>(Next() >> 11) / 9007199254740992.0;
    }
    double Normal() {
        // Box-Muller with two draws a call. The floor of 1e-12 avoids the logarithm of zero and
        // limits the result to about 7.4 either way.
        const double u = std::max(Uniform(), 1e-12), v = Uniform();
        return std::sqrt(-2 * std::log(u)) * std::cos(2 * kPi * v);
    }

private:
    uint64_t state_;
};

// A cubic step from 0 at edge0 to 1 at edge1, flat at both ends. The edges must differ. A quarter
// of the way along, t = 0.25 gives 0.0625 * 2.5 = 0.156.
double Smooth(double edge0, double edge1, double x) {
    const double t = std::clamp((x - edge0) / (edge1 - edge0), 0.0, 1.0);
    return t * t * (3 - 2 * t);
}

// Fractal value noise of about zero mean and unit spread, `cells` cells
// across its longer side at the coarsest octave.
cv::Mat1f Noise(Random& random, int width, int height, double cells, int octaves) {
    cv::Mat1f sum = cv::Mat1f::zeros(height, width);
    double amplitude = 1, total = 0;
    // Variances of independent octaves add, so the squares of the amplitudes are summed and the
    // result is divided by their root. Four octaves give 1 + 0.25 + 0.0625 + 0.0156 = 1.328, a
    // divisor of 1.152.
    for (int o = 0; o < octaves; ++o, cells *= 2, amplitude *= 0.5) {
        // Pixels to a cell. At 1280 x 960 with 4 cells, side is 320 and the grid is 5 x 4 random
        // values, which the cubic resize stretches over the picture. The number of draws thus
        // depends on the picture's size.
        const double side = std::max(width, height) / cells;
        const int gw = std::max(2, static_cast<int>(std::ceil(width / side)) + 1);
        const int gh = std::max(2, static_cast<int>(std::ceil(height / side)) + 1);
        cv::Mat1f grid(gh, gw);
        for (float& g : grid)
            g = static_cast<float>(random.Normal());
        cv::Mat1f up;
        cv::resize(grid, up, cv::Size(width, height), 0, 0, cv::INTER_CUBIC);
        sum += amplitude * up;
        total += amplitude * amplitude;
    }
    return sum / std::sqrt(total);
}

// The face of a moon: albedo over the disc's square (u, v in -1..1), dark
// maria with ragged shores, highlands saturated with craters of every size
// (dark floors, bright rims, a few fresh bright ones), fine grain; kept as a
// pyramid so that a small disc reads a prefiltered face.
class MoonFace {
public:
    explicit MoonFace(uint64_t seed, int side = 1024) {
        // One stream feeds the maria, the land, the shore, the craters and the grain in that
        // order, so an extra draw anywhere changes what comes after it.
        Random random(seed);
        cv::Mat1f albedo(side, side);
        cv::Mat1f height = cv::Mat1f::zeros(side, side);
        const cv::Mat1f maria = Noise(random, side, side, 3, 4);
        const cv::Mat1f land = Noise(random, side, side, 12, 4);
        // The threshold on the maria noise: a higher one leaves less of the face dark.
        const double shore = random.Uniform(0.0, 0.6);
        for (int y = 0; y < side; ++y) {
            for (int x = 0; x < side; ++x) {
                const double mare = Smooth(shore - 0.15, shore + 0.15, maria(y, x));
                // Highlands come out near 0.9 and full maria near 0.9 * 0.62 = 0.56, so the 0.7
                // used for the craters below lies between them.
                albedo(y, x) = static_cast<float>((0.9 + 0.06 * land(y, x)) * (1 - 0.38 * mare));
            }
        }
        // Craters: counts growing as the size falls, fewer on the maria.
        for (double r = 70; r >= 2; r /= 1.4) {
            // For a side of 1024 the count is 21120 / r^2 cut to an integer: 4 craters at r = 70,
            // 8 at 50, 478 at 6.6. The cap of 900 takes over from r = 4.7 down.
            const int count = static_cast<int>(
                std::min(900.0, 2200.0 / (r * r) * (side / 256.0) * (side / 256.0) * 0.6));
            for (int i = 0; i < count; ++i) {
                const double cx = random.Uniform(0, side), cy = random.Uniform(0, side);
                const double cr = r * random.Uniform(0.8, 1.25);
                const int ix = std::clamp(static_cast<int>(cx), 0, side - 1);
                const int iy = std::clamp(static_cast<int>(cy), 0, side - 1);
                // Seven in ten craters centred on dark ground are dropped. The test reads the
                // albedo as painted so far, so ground darkened by overlapping larger craters can
                // count as dark too. On bright ground the second draw isn't taken.
                if (albedo(iy, ix) < 0.7 && random.Uniform() < 0.7)
                    continue;
                const bool fresh = random.Uniform() < 0.06;
                const double floorShade = fresh ? 1.18 : random.Uniform(0.86, 0.97);
                const double rim = fresh ? 1.2 : random.Uniform(1.02, 1.08);
                Crater(albedo, height, cx, cy, cr, floorShade, rim, random.Uniform(0.15, 0.3));
            }
        }
        // The grain comes after the craters, so that its speckle has no say in the dark-ground
        // test.
        cv::Mat1f grain(side, side);
        for (float& g : grain)
            g = static_cast<float>(1 + 0.05 * random.Normal());
        albedo = albedo.mul(grain);
        // Heights in map pixels; slopes in face radii: times side / 2 over
        // side / 2.
        cv::Mat1f du, dv;
        // A 3 x 3 Sobel kernel answers 8 to a ramp rising by 1 a pixel; the factor 1 / 8 turns
        // that back into a slope of 1.
        cv::Sobel(height, du, CV_32F, 1, 0, 3, 1.0 / 8);
        cv::Sobel(height, dv, CV_32F, 0, 1, 3, 1.0 / 8);
        levels_.push_back(albedo);
        slopeU_.push_back(du);
        slopeV_.push_back(dv);
        // Halves the maps down to 16 columns, which gives seven levels from 1024. The slopes are
        // averaged like the albedo instead of being taken again from a shrunken height map, so
        // they stay rise over run at every level.
        while (levels_.back().cols > 16) {
            cv::Mat1f a, u, v;
            cv::pyrDown(levels_.back(), a);
            cv::pyrDown(slopeU_.back(), u);
            cv::pyrDown(slopeV_.back(), v);
            levels_.push_back(a);
            slopeU_.push_back(u);
            slopeV_.push_back(v);
        }
    }

    // The pyramid level for a disc of `radius` pixels.
    int LevelFor(double radius) const {
        // Map pixels under one picture pixel. The loop picks the level where that falls to between
        // 1 and 2: radius 150 gives 1024 / 300 = 3.4 and level 1, radius 15 gives 34.1 and level
        // 5. A disc wider than the map stays at level 0, and the last level is the limit for tiny
        // ones.
        const double perPixel = levels_[0].cols / (2 * radius);
        int level = 0;
        while (perPixel > std::pow(2.0, level + 1) && level + 1 < static_cast<int>(levels_.size()))
            ++level;
        return level;
    }
    // Albedo at (u, v) at a level.
    float At(double u, double v, int level) const { return Sample(levels_[level], u, v); }
    // Slopes of the relief at (u, v), rise over run in disc radii.
    void Slopes(double u, double v, int level, double* du, double* dv) const {
        *du = Sample(slopeU_[level], u, v);
        *dv = Sample(slopeV_[level], u, v);
    }

private:
    static float Sample(const cv::Mat1f& m, double u, double v) {
        // Bilinear reading with pixel centres at half steps: u = 0 on 16 columns is x = 7.5,
        // midway between columns 7 and 8. The clamp repeats the border for points outside the map,
        // and its upper end of cols - 1.001 keeps x0 + 1 a valid column.
        const double x = std::clamp((u + 1) / 2 * m.cols - 0.5, 0.0, m.cols - 1.001);
        const double y = std::clamp((v + 1) / 2 * m.rows - 0.5, 0.0, m.rows - 1.001);
        const int x0 = static_cast<int>(x), y0 = static_cast<int>(y);
        const double fx = x - x0, fy = y - y0;
        const int x1 = std::min(x0 + 1, m.cols - 1), y1 = std::min(y0 + 1, m.rows - 1);
        return static_cast<float>((m(y0, x0) * (1 - fx) + m(y0, x1) * fx) * (1 - fy) +
                                  (m(y1, x0) * (1 - fx) + m(y1, x1) * fx) * fy);
    }

    // Albedo and height of one crater: a bowl with a raised rim, a darker
    // (or, fresh, brighter) floor.
    static void Crater(cv::Mat1f& albedo, cv::Mat1f& height, double cx, double cy, double r,
                       double floorShade, double rim, double depth) {
        // The crater's effect on the albedo ends at 1.4 radii, so a box of that reach is enough;
        // it is clipped because a centre may lie near the map's border.
        const int x0 = std::max(0, static_cast<int>(cx - 1.4 * r));
        const int x1 = std::min(albedo.cols - 1, static_cast<int>(cx + 1.4 * r) + 1);
        const int y0 = std::max(0, static_cast<int>(cy - 1.4 * r));
        const int y1 = std::min(albedo.rows - 1, static_cast<int>(cy + 1.4 * r) + 1);
        for (int y = y0; y <= y1; ++y) {
            for (int x = x0; x <= x1; ++x) {
                const double d = std::hypot(x + 0.5 - cx, y + 0.5 - cy) / r;
                // The albedo factor is the floor's shade up to 0.8 radii, climbs to the rim's at
                // 1.0 and returns to 1 at 1.4, so there is no step at any of these distances.
                double f = 1;
                if (d < 0.8)
                    f = floorShade;
                else if (d < 1.0)
                    f = floorShade + (rim - floorShade) * Smooth(0.8, 1.0, d);
                else if (d < 1.4)
                    f = rim + (1 - rim) * Smooth(1.0, 1.4, d);
                // Multiplied in, so overlapping craters compound instead of the later one wiping
                // out the earlier.
                albedo(y, x) *= static_cast<float>(f);
                // A parabola inside and a bell curve outside, meeting at the rim at a quarter of
                // depth * r. With r = 10 and depth 0.2 the middle lies at -1.5 and the rim at
                // +0.5. By 1.4 radii about 4 % of the rim's height is left.
                double h = 0;
                if (d < 1)
                    h = depth * r * (d * d - 1) + 0.25 * depth * r;
                else
                    h = 0.25 * depth * r * std::exp(-(d - 1) * (d - 1) / 0.05);
                height(y, x) += static_cast<float>(h);
            }
        }
    }

    // Three pyramids with the same number of levels; one index serves them together, and LevelFor
    // checks the length of the first alone.
    std::vector<cv::Mat1f> levels_, slopeU_, slopeV_;
};

// A moon as the scene places it.
struct MoonSpec {
    // Centre and radius in picture pixels; the centre may lie outside the frame.
    double cx = 0, cy = 0, r = 0;
    double level = 200;  // the lit highlands' brightness above the sky
    double lit = 1;      // lit fraction of the disc, 0.03 to 1
    double angle = 0;    // towards the sun on the picture, degrees (0 right, 90 down)
    double turn = 0;     // the face's rotation, degrees
    uint64_t seed = 1;
};

// The photo being made: luma as floats, 0 to 255 and above (clipped at the
// end as a sensor does).
struct Canvas {
    cv::Mat1f luma;
    Random random;
    // OpenCV takes rows before columns. The random stream belongs to the canvas, so every painter
    // that draws from it moves it on for those that follow.
    Canvas(int width, int height, uint64_t seed) : luma(height, width, 0.0f), random(seed) {}
    int width() const { return luma.cols; }
    int height() const { return luma.rows; }
};

// Plain night sky, or brighter towards the horizon (dusk, twilight).
void Sky(Canvas& c, double top, double bottom, double power = 1.5) {
    for (int y = 0; y < c.height(); ++y) {
        // Runs from 0 at the top row to 1 at the bottom. A power above 1 holds the upper sky near
        // its top value: at half height 1.5 gives 0.35. The rows are overwritten, so a sky painted
        // later would erase the picture.
        const double t = std::pow(static_cast<double>(y) / std::max(1, c.height() - 1), power);
        c.luma.row(y).setTo(top + (bottom - top) * t);
    }
}

// The moon on the sky: Lommel-Seeliger light (a bright limb, a soft
// terminator), faint earthshine on the dark part, 2 x 2 samples a pixel
// near the limb, 3 x 3 everywhere on a small disc.
void Moon(Canvas& c, const MoonSpec& m) {
    // The face is rebuilt from the seed on every call, so the same seed shows the same maria and
    // craters whatever the size of the disc.
    const MoonFace face(m.seed);
    // The angle between the sun and the viewer as seen from the moon: lit 1 gives 0 degrees, 0.5
    // gives 90, 0.03 gives 160. The clamp keeps acos in its domain.
    const double phase = std::acos(std::clamp(2 * m.lit - 1, -1.0, 1.0));
    const double a = m.angle * kPi / 180;
    // A unit vector with x to the right, y down and z towards the viewer. At full moon it is (0,
    // 0, 1) and the angle no longer matters; a half moon at 90 degrees is lit straight from below.
    const double sun[3] = {std::sin(phase) * std::cos(a), std::sin(phase) * std::sin(a),
                           std::cos(phase)};
    const double ct = std::cos(m.turn * kPi / 180), st = std::sin(m.turn * kPi / 180);
    const int x0 = std::max(0, static_cast<int>(m.cx - m.r) - 1);
    const int x1 = std::min(c.width() - 1, static_cast<int>(m.cx + m.r) + 1);
    const int y0 = std::max(0, static_cast<int>(m.cy - m.r) - 1);
    const int y1 = std::min(c.height() - 1, static_cast<int>(m.cy + m.r) + 1);
    const int fine = m.r < 60 ? 3 : 2;
    const int level = face.LevelFor(m.r);
    // Evens out the sunward limb between phases. At full moon mu0 equals z, so the ratio below is
    // 0.5 over a gain of 0.5; on a half moon's limb it is 1 over a gain of 1. Both give 1.
    const double limbGain = 0.5 + 0.5 * std::sin(phase);
    for (int y = y0; y <= y1; ++y) {
        float* row = c.luma.ptr<float>(y);
        for (int x = x0; x <= x1; ++x) {
            const double d = std::hypot(x - m.cx, y - m.cy);
            if (d > m.r + 1.5)
                continue;
            // Inside a large disc one sample at the pixel's centre will do; extra ones are spent
            // on the band of 1.5 pixels either side of the limb.
            const int n = (m.r < 60 || d > m.r - 1.5) ? fine : 1;
            double sum = 0;
            for (int s = 0; s < n * n; ++s) {
                // Offsets of the samples around the pixel's centre: -1/3, 0 and 1/3 for n = 3,
                // plus and minus 1/4 for n = 2, and 0 for n = 1.
                const double u = (x + (s % n + 0.5) / n - 0.5 - m.cx) / m.r;
                const double v = (y + (s / n + 0.5) / n - 0.5 - m.cy) / m.r;
                const double z2 = 1 - u * u - v * v;
                // Samples beyond the sphere add nothing but still count in the division by n * n,
                // so a limb pixel gets light in proportion to its cover.
                if (z2 <= 0)
                    continue;
                const double z = std::sqrt(z2);
                // Turns the picture position into face coordinates; the slopes are later turned
                // back with the opposite rotation, or the relief would be lit from a wrong side on
                // a turned face.
                const double fu = u * ct - v * st, fv = u * st + v * ct;
                const double albedo = face.At(fu, fv, level);
                // The relief tilts the surface: its slopes, turned back onto
                // the picture, shade the side away from the sun (most near
                // the terminator, not at all at full moon).
                double su = 0, sv = 0;
                face.Slopes(fu, fv, level, &su, &sv);
                const double pu = su * ct + sv * st, pv = -su * st + sv * ct;
                // The cosine of the sun's height over the sphere, less the part lost where the
                // ground rises towards the sun. The tilted normal isn't brought back to unit
                // length, so this is an approximation for gentle slopes.
                const double mu0 =
                    u * sun[0] + v * sun[1] + z * sun[2] - z * (pu * sun[0] + pv * sun[1]);
                // The sunward limb of a gibbous moon is as bright as the
                // full moon's face, not twice.
                double light = 0.012;  // earthshine
                if (mu0 > 0)
                    light += 0.75 * mu0 / (mu0 + z) / limbGain + 0.25 * mu0;
                // Dividing by 0.9 makes plain highland answer to m.level: at the centre of a full
                // moon the light is 0.012 + 0.75 + 0.25 = 1.012, so level 200 gives about 202.
                sum += m.level * light * albedo / 0.9;
            }
            // Added to the sky and not put in its place, so the dark part of a crescent stays a
            // little brighter than the sky around it. The sum may pass 255.
            row[x] += static_cast<float>(sum / (n * n));
        }
    }
}

// Light scattered around a bright thing: haze, a lamp's glow.
void Glow(Canvas& c, double cx, double cy, double r, double amount, double reach) {
    for (int y = 0; y < c.height(); ++y) {
        float* row = c.luma.ptr<float>(y);
        for (int x = 0; x < c.width(); ++x) {
            // Distance beyond the edge of the source, zero inside it. The full amount falls there,
            // a half at one reach and a fifth at two. It is added over the whole frame, so things
            // already painted brighten as well.
            const double d = std::max(0.0, std::hypot(x - cx, y - cy) - r);
            row[x] += static_cast<float>(amount / (1 + (d / reach) * (d / reach)));
        }
    }
}

// A plain disc with a sharp rim: a lamp globe, the sun (clipped), a lantern
// (its light falling by `falloff` to the rim, with ribs when `ribs`), a
// clock face with hour marks and hands, a round window with its panes.
enum class DiscKind { kPlain, kLantern, kClock, kPanes };
// Blends over what is there instead of adding light, so a disc hides the sky and glow behind it.
// The arguments of the marks, ribs and hands scale with r.
void PlainDisc(Canvas& c, double cx, double cy, double r, double level, DiscKind kind,
               double falloff = 0) {
    const int x0 = std::max(0, static_cast<int>(cx - r) - 2);
    const int x1 = std::min(c.width() - 1, static_cast<int>(cx + r) + 2);
    const int y0 = std::max(0, static_cast<int>(cy - r) - 2);
    const int y1 = std::min(c.height() - 1, static_cast<int>(cy + r) + 2);
    for (int y = y0; y <= y1; ++y) {
        float* row = c.luma.ptr<float>(y);
        for (int x = x0; x <= x1; ++x) {
            const double dx = x - cx, dy = y - cy, d = std::hypot(dx, dy);
            // Goes from 1 half a pixel inside the rim to 0 half a pixel outside, which smooths an
            // edge one pixel wide.
            const double cover = std::clamp(r - d + 0.5, 0.0, 1.0);
            if (cover <= 0)
                continue;
            // Level 150 with a falloff of 0.25 gives 150 in the middle and 112.5 at the rim.
            double v = level * (1 - falloff * (d / r) * (d / r));
            // remainder gives the signed distance to the nearest multiple of r / 4, so ribs stand
            // at dx = 0, r / 4, r / 2 and so on to both sides, 0.08 r wide.
            if (kind == DiscKind::kLantern && std::fabs(std::remainder(dx, r / 4)) < 0.04 * r)
                v *= 0.6;
            if (kind == DiscKind::kClock) {
                const double angle = std::atan2(dy, dx);
                // The angle to the nearest of twelve directions times d is a length along the arc,
                // so a mark keeps its width of 0.06 r from its inner to its outer end.
                const bool mark = d > 0.78 * r && d < 0.92 * r &&
                                  std::fabs(std::remainder(angle, kPi / 6) * d) < 0.03 * r;
                // Splits the offset into parts along and across the hand's direction. Length and
                // half width are in radii, and the hand reaches 0.05 r behind the pivot.
                auto hand = [&](double at, double length, double half) {
                    const double along = dx * std::cos(at) + dy * std::sin(at);
                    const double across = -dx * std::sin(at) + dy * std::cos(at);
                    return along > -0.05 * r && along < length * r && std::fabs(across) < half * r;
                };
                if (mark || hand(-1.2, 0.5, 0.035) || hand(0.9, 0.75, 0.02))
                    v = 25;
            }
            if (kind == DiscKind::kPanes && (std::fabs(std::remainder(dx, r / 3)) < 0.05 * r ||
                                             std::fabs(std::remainder(dy, r / 3)) < 0.05 * r))
                v = 20;
            row[x] = static_cast<float>(row[x] * (1 - cover) + v * cover);
        }
    }
}

// A street lamp: a bright core (clipped) in a wide glow.
void Lamp(Canvas& c, double cx, double cy, double r, double level = 320) {
    // The glow goes first and the disc then covers its middle. Its strength follows the level up
    // to 255, so the default of 320 gives 0.35 * 255 = 89.
    Glow(c, cx, cy, r, 0.35 * std::min(level, 255.0), 1.5 * r + 6);
    PlainDisc(c, cx, cy, r, level, DiscKind::kPlain);
}

void FillRect(Canvas& c, int left, int top, int width, int height, double level) {
    // Clipped to the frame, and a box wholly outside does nothing. The callers count on this:
    // buildings and windows run over the right border.
    const cv::Rect box = cv::Rect(left, top, width, height) & cv::Rect(0, 0, c.width(), c.height());
    if (box.area() > 0)
        c.luma(box).setTo(level);
}

// Buildings from `skyline` down with rows of windows, a share of them lit
// at many brightnesses; `cell` is a window's pitch.
void City(Canvas& c, int skyline, int cell, double litShare, bool blocks = true) {
    Random& random = c.random;
    int x = 0;
    while (x < c.width()) {
        // Four to eleven cells wide. The cell must be positive, or x would not advance.
        const int w = static_cast<int>(random.Uniform(4, 12)) * cell;
        // A roof may stand 15 % of the frame's height above or below the skyline, and the wall
        // overwrites what was there, so a tall building can hide a low moon.
        const int top = skyline + static_cast<int>(random.Uniform(-0.15, 0.15) * c.height());
        FillRect(c, x, top, w, c.height() - top, random.Uniform(8, 16));
        // With `blocks` false no random number is drawn here, so the flag changes the rest of the
        // city too, not just its offices.
        const bool office = blocks && random.Uniform() < 0.3;
        for (int wy = top + cell / 2; wy + cell < c.height(); wy += cell) {
            for (int wx = x + cell / 3; wx + cell * 2 / 3 < x + w; wx += cell) {
                // An office has every window lit at one level; elsewhere each window is lit with a
                // chance of litShare. Levels above 255 clip later.
                if (!office && random.Uniform() > litShare)
                    continue;
                const double level = office ? 235 : random.Uniform(70, 300);
                FillRect(c, wx, wy, cell * 2 / 3, cell * 3 / 4, level);
            }
        }
        // The gap to the next building is nothing or half a cell.
        x += w + static_cast<int>(random.Uniform(0, 2)) * cell / 2;
    }
}

// A dark ridge line through `at` (the fraction of the height where it
// crosses the middle), wavy.
void Hills(Canvas& c, double at, double amplitude) {
    Random& random = c.random;
    // Random phases for the two waves. Their weights add up to 1, so the ridge stays within
    // `amplitude` of `at`: 0.68 and 0.03 on 960 rows keep it between rows 624 and 682.
    const double p1 = random.Uniform(0, 6), p2 = random.Uniform(0, 6);
    for (int x = 0; x < c.width(); ++x) {
        const double t = static_cast<double>(x) / c.width();
        const double ridge = c.height() * (at + amplitude * (0.6 * std::sin(2.3 * kPi * t + p1) +
                                                             0.4 * std::sin(5.1 * kPi * t + p2)));
        for (int y = std::max(0, static_cast<int>(ridge)); y < c.height(); ++y)
            c.luma(y, x) = static_cast<float>(9 + 3 * std::sin(x * 0.05 + y * 0.03));
        // Softens the ridge by mixing hill into the row above the first filled one: a ridge at
        // 600.25 gives row 599 a share of 0.75. The test keeps that row inside the frame.
        if (ridge >= 1 && ridge < c.height()) {
            const int y = static_cast<int>(ridge) - 1;
            const double cover = std::ceil(ridge) - ridge;
            c.luma(y, x) = static_cast<float>(c.luma(y, x) * (1 - cover) + 9 * cover);
        }
    }
}

// Roofs, chimneys and an aerial against the sky, from `line` down.
void Rooftops(Canvas& c, int line) {
    Random& random = c.random;
    // The shapes are collected in a mask and blended once at the end, so roofs that overlap don't
    // leave a seam of sky between them.
    cv::Mat1b mask = cv::Mat1b::zeros(c.height(), c.width());
    int x = -20;
    while (x < c.width()) {
        const int w = static_cast<int>(random.Uniform(0.12, 0.3) * c.width());
        const int eave = line + static_cast<int>(random.Uniform(-0.05, 0.08) * c.height());
        const int ridge = eave - static_cast<int>(random.Uniform(0.05, 0.15) * c.height());
        // A pentagon from the frame's bottom up to the ridge. It must stay convex for
        // fillConvexPoly, which holds because the ridge is drawn above the eaves.
        std::vector<cv::Point> roof = {
            {x, c.height()}, {x, eave}, {x + w / 2, ridge}, {x + w, eave}, {x + w, c.height()}};
        cv::fillConvexPoly(mask, roof, cv::Scalar(255), cv::LINE_AA);
        const int chimney = x + static_cast<int>(random.Uniform(0.2, 0.7) * w);
        // Starts a twenty-fifth of the height above the ridge, so that it shows over the sloping
        // roof wherever along the house it stands.
        cv::rectangle(mask,
                      cv::Rect(chimney, ridge - c.height() / 25, c.width() / 60, eave - ridge),
                      cv::Scalar(255), cv::FILLED);
        x += w;
    }
    const int aerial = static_cast<int>(random.Uniform(0.3, 0.7) * c.width());
    cv::line(mask, {aerial, line}, {aerial, line - c.height() / 4}, cv::Scalar(255), 3,
             cv::LINE_AA);
    cv::line(mask, {aerial - c.width() / 20, line - c.height() / 5},
             {aerial + c.width() / 20, line - c.height() / 5}, cv::Scalar(255), 2, cv::LINE_AA);
    for (int y = 0; y < c.height(); ++y) {
        for (int xx = 0; xx < c.width(); ++xx) {
            // The mask serves as opacity, so the smoothed edges of lines and roofs mix with the
            // sky behind them.
            const float m = mask(y, xx) / 255.0f;
            c.luma(y, xx) = c.luma(y, xx) * (1 - m) + 11 * m;
        }
    }
}

// Draws one straight piece, then two or three thinner ones from points in its outer 60 %, until
// depth runs out. Depth 4 makes between 31 and 121 pieces for a bough. Thickness falls by 0.6 a
// step but is drawn at least one pixel wide: 14 goes 8, 5, 3, 1.
void Branch(cv::Mat1b& mask, Random& random, cv::Point2d from, double angle, double length,
            double thickness, int depth) {
    const cv::Point2d to(from.x + length * std::cos(angle), from.y + length * std::sin(angle));
    cv::line(mask, from, to, cv::Scalar(255), std::max(1, static_cast<int>(thickness)),
             cv::LINE_AA);
    if (depth == 0)
        return;
    const int forks = 2 + static_cast<int>(random.Uniform(0, 2));
    for (int i = 0; i < forks; ++i) {
        const double t = random.Uniform(0.4, 1.0);
        const cv::Point2d at(from.x + t * (to.x - from.x), from.y + t * (to.y - from.y));
        Branch(mask, random, at, angle + random.Uniform(-0.9, 0.9),
               length * random.Uniform(0.4, 0.7), thickness * 0.6, depth - 1);
    }
}

// A tree's bare branches growing from the side `fromX` (0 or the width)
// across the frame at height `y`.
void Branches(Canvas& c, double fromX, double y, double length, double thickness) {
    cv::Mat1b mask = cv::Mat1b::zeros(c.height(), c.width());
    // With y growing downwards, boughs from the right side point left and slightly down, those
    // from the left side point right and slightly up.
    const double angle = fromX > 0 ? kPi - 0.3 : -0.3;
    for (int i = 0; i < 3; ++i)
        Branch(mask, c.random, {fromX, y + i * length * 0.25}, angle + c.random.Uniform(-0.3, 0.3),
               length, thickness, 4);
    for (int yy = 0; yy < c.height(); ++yy) {
        for (int x = 0; x < c.width(); ++x) {
            const float m = mask(yy, x) / 255.0f;
            c.luma(yy, x) = c.luma(yy, x) * (1 - m) + 8 * m;
        }
    }
}

// Cloud over the picture: `density` 0 to 1 at its thickest, its cover
// shaped by noise and pushed below the line y = `edge` (thick cloud hiding
// the lower part of what is behind it) when `edge` is set.
void Cloud(Canvas& c, double density, double level, double edge = -1, double softness = 0.08) {
    const cv::Mat1f noise = Noise(c.random, c.width(), c.height(), 4, 5);
    for (int y = 0; y < c.height(); ++y) {
        for (int x = 0; x < c.width(); ++x) {
            // Without an edge the noise alone decides the cover, so some patches stay nearly
            // clear.
            double cover = Smooth(-0.4, 0.9, noise(y, x));
            if (edge >= 0) {
                // The share of the frame's height below the edge, shifted by the noise so that the
                // border is ragged. On 960 rows a noise of 1 moves it by 58 rows, and a softness
                // of 0.05 spreads the change over 48 rows either side.
                const double below = (y - edge) / c.height() + 0.06 * noise(y, x);
                cover = Smooth(-softness, softness, below);
            }
            // Density 0.95 at full cover leaves 5 % of what is behind: a moon at 200 under cloud
            // of level 28 reads 10 + 26.6 = 36.6.
            const double d = density * cover;
            c.luma(y, x) = static_cast<float>(c.luma(y, x) * (1 - d) + level * d);
        }
    }
}

// Water below `horizon`: dark, with the moon's broken glitter path under it.
void Water(Canvas& c, double horizon, double moonX, double moonR, double level) {
    Random& random = c.random;
    // From the horizon down the water replaces what was painted, so a moon or city has to be there
    // first and loses its part below this line.
    for (int y = static_cast<int>(horizon); y < c.height(); ++y) {
        float* row = c.luma.ptr<float>(y);
        for (int x = 0; x < c.width(); ++x)
            row[x] = static_cast<float>(10 + 2 * std::sin(x * 0.1 + y * 0.7));
        const double depth = (y - horizon) / std::max(1.0, c.height() - horizon);
        // The path widens from half a moon radius at the horizon to two radii at the bottom: 45 to
        // 180 pixels for a radius of 90.
        const double half = moonR * (0.5 + 1.5 * depth);
        // Up to six streaks a row, each left out with a chance of 0.4, break the path into
        // glitter.
        for (int piece = 0; piece < 6; ++piece) {
            if (random.Uniform() < 0.4)
                continue;
            const double mid = moonX + random.Normal() * half * 0.5;
            const double len = random.Uniform(0.1, 0.5) * half;
            for (int x = std::max(0, static_cast<int>(mid - len));
                 x < std::min(c.width(), static_cast<int>(mid + len)); ++x)
                row[x] = static_cast<float>(std::max<double>(row[x], level * (1 - 0.6 * depth)));
        }
    }
}

// A lit sign or screen: a bright box with dark text-like marks.
void Sign(Canvas& c, int left, int top, int width, int height, double level) {
    FillRect(c, left, top, width, height, level);
    Random& random = c.random;
    // The steps are whole divisions, so a sign needs a height of at least 5 and a width of at
    // least 12, or the loops stand still. A sign of 240 x 140 has room for 4 lines of 10 marks, of
    // which about three in four are drawn.
    for (int line = top + height / 8; line + height / 8 < top + height; line += height / 5) {
        for (int x = left + width / 12; x + width / 14 < left + width - width / 12;
             x += width / 12) {
            if (random.Uniform() < 0.75)
                FillRect(c, x, line, width / 16, height / 10, level * 0.3);
        }
    }
}

// A poster with a surface like the moon's, but square.
void TexturedBox(Canvas& c, int left, int top, int side, double level) {
    // A fixed seed gives the same surface in every picture. It is read flat over the full square,
    // corners included, with no shading towards the edges, so a moon's texture comes without its
    // outline or light.
    const MoonFace face(77);
    const int level0 = face.LevelFor(side / 2.0);
    for (int y = std::max(0, top); y < std::min(c.height(), top + side); ++y) {
        for (int x = std::max(0, left); x < std::min(c.width(), left + side); ++x) {
            const double u = 2.0 * (x - left) / side - 1, v = 2.0 * (y - top) / side - 1;
            c.luma(y, x) = static_cast<float>(level * face.At(u, v, level0));
        }
    }
}

// The camera: lens blur, noise with a shot part, the sensor's clip, JPEG.
struct Camera {
    // The blur is the Gaussian's sigma in pixels; zero leaves it out.
    double blur = 0.7;
    double noise = 1.5;  // read noise, levels
    double shot = 0.25;  // times the square root of the signal
    int quality = 90;
};

// The order follows the light: blur first, then noise, so the noise stays sharp, then the clip,
// then JPEG. The canvas is blurred in place, so it should be captured once.
cv::Mat Capture(Canvas& c, const Camera& camera) {
    cv::Mat1f& luma = c.luma;
    if (camera.blur > 0)
        cv::GaussianBlur(luma, luma, cv::Size(), camera.blur);
    // cv::RNG is one fixed generator on every machine.
    cv::RNG rng(c.random.Next());
    cv::Mat1f noise(luma.size());
    rng.fill(noise, cv::RNG::NORMAL, 0.0, 1.0);
    // This is the variance: shot noise squared times the signal, plus read noise squared. With the
    // defaults a luma of 200 gives 12.5 + 2.25 = 14.75, a spread of 3.8 levels. Negative luma
    // counts as 0, which keeps the root valid.
    cv::Mat1f spread =
        cv::max(luma, 0.0f) * (camera.shot * camera.shot) + camera.noise * camera.noise;
    cv::sqrt(spread, spread);
    cv::Mat1f noisy = luma + noise.mul(spread);
    cv::Mat1b out;
    // Rounds and limits to 0 to 255; a lamp at 320 or an overexposed moon turns into flat white
    // here.
    noisy.convertTo(out, CV_8U);
    std::vector<uint8_t> jpeg;
    // Encoded and decoded in memory, so the JPEG damage is in the returned pixels even if they are
    // later saved without loss.
    cv::imencode(".jpg", out, jpeg, {cv::IMWRITE_JPEG_QUALITY, camera.quality});
    return cv::imdecode(jpeg, cv::IMREAD_GRAYSCALE);
}

struct Builder {
    std::vector<Scene> scenes;
    // Goes up by one for every scene added. A scene put in the middle changes the random details
    // of those after it; one added at the end leaves the others as they were.
    uint64_t seed = 1;

    // A scene: the painting on a sky, under a camera.
    void Add(const std::string& group, const std::string& name, int width, int height,
             const std::function<void(Canvas&)>& paint, const Camera& camera = Camera(),
             const MoonSpec* moon = nullptr) {
        Scene s;
        s.name = name;
        s.group = group;
        s.width = width;
        s.height = height;
        // The pointer is read during this call and isn't kept by the closure, so a local variable
        // of the caller will do.
        s.hasMoon = moon != nullptr;
        if (moon != nullptr)
            s.moon = Disc{moon->cx, moon->cy, moon->r};
        const uint64_t own = seed++;
        // Copies the painter, the camera, the size and the seed, since the closure outlives this
        // call. Each run starts a new canvas from the same seed and so repeats the same photo.
        s.render = [=]() {
            Canvas c(width, height, own);
            paint(c);
            return Capture(c, camera);
        };
        scenes.push_back(std::move(s));
    }
    // A moon on a painted sky, with things painted before and after it.
    void AddMoon(const std::string& group, const std::string& name, int width, int height,
                 MoonSpec moon, const std::function<void(Canvas&)>& before,
                 const std::function<void(Canvas&)>& after = nullptr,
                 const Camera& camera = Camera()) {
        // The face's seed comes from the scene's number before Add raises it: scene 1 gets 38. A
        // seed set by the caller is replaced.
        moon.seed = seed * 31 + 7;
        const MoonSpec m = moon;
        Add(
            group, name, width, height,
            [=](Canvas& c) {
                // The sky overwrites, the moon adds its light, and `after` covers parts of both,
                // so the three can't change places. `before` is called without a test and must be
                // set; `after` may be null.
                before(c);
                Moon(c, m);
                if (after)
                    after(c);
            },
            camera, &m);
    }
};

MoonSpec At(double cx, double cy, double r, double level = 200, double lit = 1, double angle = 0) {
    MoonSpec m;
    m.cx = cx;
    m.cy = cy;
    m.r = r;
    m.level = level;
    m.lit = lit;
    m.angle = angle;
    // The face turns with the sun's angle, so moons lit from different sides also show different
    // orientations; at angle 0 it isn't turned.
    m.turn = angle * 1.7;
    return m;
}

auto Navy(double level = 14) {
    // The level is captured by value because the painter runs long after Navy has returned.
    return [=](Canvas& c) { Sky(c, level, level + 6); };
}

}  // namespace

std::vector<Scene> FinderSet(uint64_t variant) {
    Builder b;
    // Another variant keeps the layout and the true discs and changes the random details. Steps of
    // 1000 keep the seeds of two variants apart as long as the set has fewer scenes than that.
    b.seed = 1 + 1000 * variant;
    constexpr int W = 1280, H = 960;

    // Full moons from 30 to 3000 px across.
    for (const int d : {30, 40, 60, 120, 300, 800}) {
        b.AddMoon("full moons, 30 to 3000 px", "full_" + std::to_string(d), W, H,
                  At(W * 0.6, H * 0.4, d / 2.0, 190 + d % 40), Navy());
    }
    b.AddMoon("full moons, 30 to 3000 px", "full_1600", 2400, 1800, At(1250, 900, 800, 200),
              Navy());
    b.AddMoon("full moons, 30 to 3000 px", "full_3000", 4000, 3000, At(2000, 1520, 1500, 205),
              Navy());

    // Crescents from 3 % lit, half and gibbous moons, at every position angle.
    const double crescents[][3] = {{0.03, 0, 300},   {0.05, 100, 260}, {0.08, 200, 200},
                                   {0.12, 300, 150}, {0.2, 45, 120},   {0.3, 160, 60}};
    // The columns are lit fraction, angle towards the sun and radius; the first two go into the
    // name, as in crescent_3_0.
    for (const auto& k : crescents) {
        b.AddMoon("crescents, 3 to 30 % lit",
                  "crescent_" + std::to_string(int(k[0] * 100)) + "_" + std::to_string(int(k[1])),
                  W, H, At(W * 0.45, H * 0.5, k[2], 215, k[0], k[1]), Navy());
    }
    b.AddMoon("crescents, 3 to 30 % lit", "crescent_60px_10", W, H, At(900, 300, 30, 220, 0.1, 120),
              Navy());
    b.AddMoon("crescents, 3 to 30 % lit", "crescent_60px_25", W, H,
              At(300, 600, 30, 200, 0.25, 240), Navy());
    for (const double angle : {20.0, 110.0, 200.0, 290.0}) {
        b.AddMoon("half moons", "half_" + std::to_string(int(angle)), W, H,
                  At(W * 0.55, H * 0.45, 150 + angle / 4, 205, 0.5, angle), Navy());
    }
    const double gibbous[][3] = {{0.61, 0, 150},   {0.61, 135, 300}, {0.7, 70, 90},
                                 {0.75, 225, 200}, {0.85, 315, 250}, {0.92, 180, 120}};
    for (const auto& k : gibbous) {
        b.AddMoon("gibbous moons, 61 to 92 % lit",
                  "gibbous_" + std::to_string(int(k[0] * 100)) + "_" + std::to_string(int(k[1])), W,
                  H, At(W * 0.5, H * 0.5, k[2], 200, k[0], k[1]), Navy());
    }
    b.AddMoon("gibbous moons, 61 to 92 % lit", "gibbous_61_1600", 2400, 1800,
              At(1200, 900, 800, 200, 0.61, 30), Navy());

    // Cut by each side and corner.
    const double cuts[][5] = {{-60, 480, 200, 1, 0},     {1340, 420, 180, 0.7, 180},
                              {640, -50, 160, 0.5, 90},  {600, 1030, 220, 1, 0},
                              {-40, -30, 190, 0.85, 45}, {1320, -20, 150, 1, 0},
                              {30, 940, 240, 0.3, 315},  {1250, 930, 170, 0.6, 200}};
    const char* cutNames[] = {"left",       "right",       "top",        "bottom",
                              "upper_left", "upper_right", "lower_left", "lower_right"};
    // A row holds centre x, centre y, radius, lit fraction and angle, in the order of cutNames; a
    // new case needs both lists and the count of 8. The first, at x = -60 with radius 200, shows
    // 140 of its 400 columns, while the truth keeps the whole disc.
    for (int i = 0; i < 8; ++i) {
        const auto& k = cuts[i];
        b.AddMoon("cut by a side or a corner", std::string("cut_") + cutNames[i], W, H,
                  At(k[0], k[1], k[2], 205, k[3], k[4]), Navy());
    }

    // Cities: lit windows with and without a moon.
    b.AddMoon(
        "city windows with a moon", "city_small_moon_24mp", 6000, 4000, At(4400, 700, 20, 200),
        [](Canvas& c) { Sky(c, 12, 30); }, [](Canvas& c) { City(c, 2300, 70, 0.45); });
    b.AddMoon(
        "city windows with a moon", "city_moon_over_blocks", W, H, At(900, 200, 60, 160),
        [](Canvas& c) { Sky(c, 14, 40); }, [](Canvas& c) { City(c, 560, 22, 0.5); });
    // The city is painted after the moon. Roofs may rise to row 276 here and the disc reaches down
    // to 295, so a tower can cut into its lower rim.
    b.AddMoon(
        "city windows with a moon", "city_moon_among_towers", W, H, At(500, 250, 45, 150, 0.6, 30),
        [](Canvas& c) { Sky(c, 18, 45); }, [](Canvas& c) { City(c, 420, 18, 0.6); });
    b.Add("windows without a moon", "city_night", W, H, [](Canvas& c) {
        Sky(c, 14, 40);
        City(c, 420, 20, 0.5);
    });
    b.Add("windows without a moon", "city_offices", 4000, 3000, [](Canvas& c) {
        Sky(c, 12, 35);
        City(c, 900, 60, 0.7);
    });
    b.Add("windows without a moon", "lit_block", W, H, [](Canvas& c) {
        Sky(c, 14, 20);
        FillRect(c, 300, 300, 272, 264, 12);
        // Sixty-four equal windows in a nearly square block, their levels cycling through 200,
        // 206, 212, 218 and 224, give a bright patterned patch with straight sides.
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x)
                FillRect(c, 306 + 33 * x, 306 + 32 * y, 28, 26, 200 + 6 * ((x + y) % 5));
    });
    b.Add("windows without a moon", "one_window_and_screen", W, H, [](Canvas& c) {
        Sky(c, 14, 20);
        FillRect(c, 400, 400, 120, 150, 12);
        FillRect(c, 420, 420, 80, 110, 230);
        Sign(c, 800, 300, 240, 140, 210);
    });

    // Lamps, lanterns, clock faces and the sun, brighter and darker than the moon.
    b.AddMoon("lamps and clock faces with a moon", "moon_137_disc_245_r90", W, H,
              At(950, 260, 70, 137), [](Canvas& c) {
                  Sky(c, 14, 22);
                  // Larger and much brighter than the moon at 137, so choosing the brightest or
                  // the biggest disc would give the wrong one.
                  PlainDisc(c, 350, 600, 90, 245, DiscKind::kPlain);
              });
    b.AddMoon("lamps and clock faces with a moon", "moon_137_disc_245_r180", W, H,
              At(1000, 220, 80, 137, 0.8, 200), [](Canvas& c) {
                  Sky(c, 14, 22);
                  PlainDisc(c, 380, 620, 180, 245, DiscKind::kPlain);
              });
    b.AddMoon("lamps and clock faces with a moon", "moon_street_lamps", W, H,
              At(800, 230, 50, 150, 0.75, 0), [](Canvas& c) {
                  Sky(c, 14, 30);
                  for (int i = 0; i < 5; ++i)
                      Lamp(c, 100 + 260 * i, 700, 9 + 2 * i);
              });
    b.AddMoon("lamps and clock faces with a moon", "moon_clock_tower", W, H,
              At(300, 200, 55, 170, 0.9, 180), [](Canvas& c) {
                  Sky(c, 14, 30);
                  FillRect(c, 780, 400, 260, 560, 14);
                  PlainDisc(c, 910, 520, 110, 240, DiscKind::kClock);
              });
    b.AddMoon("lamps and clock faces with a moon", "moon_dim_lanterns", W, H,
              At(700, 300, 90, 210, 0.4, 250), [](Canvas& c) {
                  Sky(c, 14, 24);
                  PlainDisc(c, 250, 700, 60, 150, DiscKind::kLantern, 0.25);
                  PlainDisc(c, 1050, 720, 50, 120, DiscKind::kLantern, 0.2);
              });
    b.AddMoon("lamps and clock faces with a moon", "moon_beside_glowing_lamp", W, H,
              At(1000, 250, 60, 170, 0.95, 20), [](Canvas& c) {
                  Sky(c, 18, 30);
                  // The glow still adds about 7 levels at the moon, some 480 pixels from the
                  // lamp's rim: 90 / (1 + 3.4^2).
                  Glow(c, 420, 560, 180, 90, 140);
                  PlainDisc(c, 420, 560, 180, 300, DiscKind::kPlain);
              });
    b.Add("lamps, lanterns, clock faces, the sun", "headlights", W, H, [](Canvas& c) {
        Sky(c, 14, 30);
        Lamp(c, 500, 700, 40);
        Lamp(c, 760, 700, 40);
    });
    b.Add("lamps, lanterns, clock faces, the sun", "street_lamps", W, H, [](Canvas& c) {
        Sky(c, 14, 30);
        for (int i = 0; i < 4; ++i)
            Lamp(c, 160 + 320 * i, 650 - 40 * i, 12 + 8 * i);
    });
    b.Add("lamps, lanterns, clock faces, the sun", "clock_face", W, H, [](Canvas& c) {
        Sky(c, 14, 24);
        PlainDisc(c, 640, 420, 150, 235, DiscKind::kClock);
    });
    b.Add("lamps, lanterns, clock faces, the sun", "lanterns", W, H, [](Canvas& c) {
        Sky(c, 14, 24);
        PlainDisc(c, 400, 420, 90, 170, DiscKind::kLantern, 0.25);
        PlainDisc(c, 850, 500, 70, 200, DiscKind::kLantern, 0.3);
    });
    b.Add("lamps, lanterns, clock faces, the sun", "round_window_panes", W, H, [](Canvas& c) {
        Sky(c, 14, 24);
        FillRect(c, 440, 200, 400, 760, 13);
        PlainDisc(c, 640, 400, 140, 210, DiscKind::kPanes);
    });
    b.Add("lamps, lanterns, clock faces, the sun", "sunset_sun", W, H, [](Canvas& c) {
        Sky(c, 60, 170, 1.2);
        Glow(c, 700, 650, 60, 60, 120);
        PlainDisc(c, 700, 650, 60, 330, DiscKind::kPlain);
        // The ridge stays between rows 729 and 806, below the sun's lower rim at 710, so the
        // clipped disc is seen whole.
        Hills(c, 0.8, 0.04);
    });

    // Partly hidden: branches, hills, rooftops, cloud.
    b.AddMoon("branches, hills, rooftops", "branches_full", W, H, At(700, 380, 150, 200), Navy(),
              [](Canvas& c) { Branches(c, 1280, 250, 420, 14); });
    b.AddMoon("branches, hills, rooftops", "branches_gibbous", W, H,
              At(500, 420, 120, 190, 0.8, 160), Navy(),
              [](Canvas& c) { Branches(c, 0, 300, 380, 12); });
    b.AddMoon("branches, hills, rooftops", "hills_rising", W, H, At(600, 640, 140, 200), Navy(),
              [](Canvas& c) { Hills(c, 0.68, 0.03); });
    // The ridge runs between rows 576 and 614 and the moon's centre is at 600, so about half of
    // the disc is covered. The truth is still the full circle.
    b.AddMoon("branches, hills, rooftops", "hills_rising_half_hidden", W, H,
              At(800, 600, 120, 190, 0.9, 200), Navy(10), [](Canvas& c) { Hills(c, 0.62, 0.02); });
    b.AddMoon(
        "branches, hills, rooftops", "hills_dusk", W, H, At(400, 650, 110, 150),
        [](Canvas& c) { Sky(c, 40, 130, 1.3); }, [](Canvas& c) { Hills(c, 0.72, 0.03); });
    b.AddMoon("branches, hills, rooftops", "rooftops", W, H, At(650, 560, 130, 200), Navy(),
              [](Canvas& c) { Rooftops(c, 600); });
    b.AddMoon("branches, hills, rooftops", "rooftops_crescent", W, H,
              At(520, 620, 160, 210, 0.2, 300), Navy(), [](Canvas& c) { Rooftops(c, 640); });
    b.AddMoon("branches, hills, rooftops", "hills_crescent", W, H,
              At(700, 660, 150, 210, 0.15, 330), Navy(), [](Canvas& c) { Hills(c, 0.7, 0.03); });
    b.AddMoon("cloud", "thin_cloud", W, H, At(640, 420, 140, 200), Navy(),
              [](Canvas& c) { Cloud(c, 0.45, 30); });
    b.AddMoon("cloud", "thin_cloud_crescent", W, H, At(600, 450, 180, 220, 0.15, 20), Navy(),
              [](Canvas& c) { Cloud(c, 0.35, 25); });
    // The cloud's border lies near row 430, a little below the centre at 400, so the upper rim
    // stays clear while the lower one nearly vanishes.
    b.AddMoon("cloud", "thick_cloud_lower_half", W, H, At(640, 400, 150, 200), Navy(),
              [](Canvas& c) { Cloud(c, 0.95, 28, 430, 0.05); });
    b.AddMoon("cloud", "thick_cloud_half", W, H, At(500, 450, 130, 200, 0.5, 200), Navy(),
              [](Canvas& c) { Cloud(c, 0.95, 26, 470, 0.04); });
    b.AddMoon("cloud", "thick_cloud_gibbous", W, H, At(700, 380, 120, 200, 0.8, 0), Navy(),
              [](Canvas& c) { Cloud(c, 0.97, 35, 400, 0.03); });
    b.Add("cloud and haze without a moon", "bright_cloud", W, H, [](Canvas& c) {
        Sky(c, 14, 20);
        Cloud(c, 0.9, 170);
    });

    // Dusk and twilight gradients, haze, water.
    b.AddMoon("dusk, twilight, haze", "dusk_crescent_200", W, H, At(500, 500, 100, 150, 0.1, 250),
              [](Canvas& c) { Sky(c, 40, 150, 1.2); });
    // The sky is about 88 at the moon's centre and earthshine adds roughly 2, so the dark part all
    // but merges with the dusk.
    b.AddMoon("dusk, twilight, haze", "dusk_crescent_5", W, H, At(700, 420, 100, 170, 0.05, 200),
              [](Canvas& c) { Sky(c, 45, 160, 1.2); });
    b.AddMoon("dusk, twilight, haze", "twilight_half", W, H, At(800, 300, 110, 120, 0.5, 160),
              [](Canvas& c) { Sky(c, 70, 160, 1.0); });
    // The glow is painted after the moon and adds its 45 to the disc as well; the middle ends near
    // 240, still under the clip.
    b.AddMoon("dusk, twilight, haze", "haze_full", W, H, At(600, 400, 120, 170), Navy(20),
              [](Canvas& c) { Glow(c, 600, 400, 120, 45, 90); });
    b.AddMoon("dusk, twilight, haze", "haze_gibbous", W, H, At(700, 350, 90, 160, 0.7, 220),
              Navy(25), [](Canvas& c) { Glow(c, 700, 350, 90, 60, 60); });
    // Water doesn't know about the moon: the column 640 and radius 90 repeat those of the disc by
    // hand and must change with it.
    b.AddMoon("water reflections", "water_full", W, H, At(640, 300, 90, 200), Navy(),
              [](Canvas& c) { Water(c, 620, 640, 90, 230); });
    b.AddMoon("water reflections", "water_gibbous", W, H, At(420, 260, 70, 190, 0.75, 20), Navy(),
              [](Canvas& c) { Water(c, 560, 420, 70, 255); });
    b.Add("cloud and haze without a moon", "water_lights", W, H, [](Canvas& c) {
        Sky(c, 14, 24);
        // Without office blocks. The water then covers the city from row 700 down, and its glitter
        // path has no moon above it.
        City(c, 500, 20, 0.5, false);
        Water(c, 700, 640, 200, 230);
    });

    // The camera: JPEG from 60 to 98, noise, blur.
    Camera q60;
    q60.quality = 60;
    b.AddMoon("JPEG 60 to 98, noise, blur", "jpeg_60", W, H, At(700, 400, 80, 190, 0.7, 40), Navy(),
              nullptr, q60);
    Camera q75;
    q75.quality = 75;
    b.AddMoon("JPEG 60 to 98, noise, blur", "jpeg_75_crescent", W, H,
              At(600, 450, 130, 210, 0.12, 140), Navy(), nullptr, q75);
    Camera q98;
    q98.quality = 98;
    b.AddMoon("JPEG 60 to 98, noise, blur", "jpeg_98", W, H, At(500, 420, 60, 200, 0.9, 250),
              Navy(), nullptr, q98);
    Camera small = q60;
    small.quality = 70;
    small.blur = 1.2;
    b.AddMoon("JPEG 60 to 98, noise, blur", "full_30_soft", W, H, At(400, 300, 15, 170), Navy(),
              nullptr, small);
    Camera noisy;
    noisy.noise = 6;
    noisy.shot = 0.8;
    b.AddMoon("JPEG 60 to 98, noise, blur", "noise_half", W, H, At(640, 480, 120, 180, 0.5, 330),
              Navy(), nullptr, noisy);
    Camera soft;
    soft.blur = 3;
    b.AddMoon("JPEG 60 to 98, noise, blur", "blur_gibbous", W, H, At(640, 480, 100, 200, 0.8, 100),
              Navy(), nullptr, soft);
    // Starts from the noisy camera, so it has the strong noise as well as more blur and a lower
    // quality. With noise 6 and shot 0.8 a luma of 200 spreads by 12.8 levels.
    Camera bad = noisy;
    bad.blur = 2;
    bad.quality = 65;
    b.AddMoon("JPEG 60 to 98, noise, blur", "blur_noise_jpeg_crescent", W, H,
              At(640, 480, 140, 210, 0.2, 10), Navy(), nullptr, bad);

    // Overexposed moons: clipped over a large area, refused.
    b.Add("clipped moons (refused)", "clipped_full", W, H, [](Canvas& c) {
        Sky(c, 16, 24);
        // Added through Add without a moon, so the truth says there is none, and Judge accepts the
        // photo when the finder takes nothing. Level 600 turns most of the face into flat 255. The
        // seed is set here because AddMoon isn't there to do it.
        MoonSpec m = At(640, 450, 150, 600);
        m.seed = 5;
        Moon(c, m);
        Glow(c, 640, 450, 150, 30, 40);
    });
    b.Add("clipped moons (refused)", "clipped_gibbous", W, H, [](Canvas& c) {
        Sky(c, 16, 24);
        MoonSpec m = At(500, 400, 110, 700, 0.8, 30);
        m.seed = 6;
        Moon(c, m);
    });
    b.Add("windows without a moon", "square_poster", W, H, [](Canvas& c) {
        Sky(c, 14, 20);
        TexturedBox(c, 500, 300, 260, 210);
    });
    // A member of a local object isn't moved by itself on return; without the move the whole list
    // would be copied.
    return std::move(b.scenes);
}

// Checks in order whether a moon was due, whether one was found, how well the disc fits and how
// well the rectangle fits. The first failure ends it with its reason.
Verdict Judge(const Scene& scene, const Found& f) {
    Verdict v;
    if (!scene.hasMoon) {
        v.right = !f.found;
        if (!v.right)
            v.why = "took a disc at " + std::to_string(std::lround(f.cx)) + "," +
                    std::to_string(std::lround(f.cy)) + " r " + std::to_string(std::lround(f.r));
        return v;
    }
    if (!f.found) {
        v.why = "missed";
        return v;
    }
    const Disc& m = scene.moon;
    const double off = std::hypot(f.cx - m.cx, f.cy - m.cy);
    char text[160];
    std::snprintf(text, sizeof(text), "disc %.0f,%.0f r %.0f for %.0f,%.0f r %.0f", f.cx, f.cy, f.r,
                  m.cx, m.cy, m.r);
    // The centre may be off by a tenth of the radius and the radius by an eighth: 15 and 18.75
    // pixels for a radius of 150.
    if (off > 0.1 * m.r || std::fabs(f.r - m.r) > 0.125 * m.r) {
        v.why = text;
        return v;
    }
    // The rectangle holds the disc where the frame does, and not much more.
    const double left = std::max(0.0, m.cx - m.r), top = std::max(0.0, m.cy - m.r);
    const double right = std::min<double>(scene.width, m.cx + m.r);
    const double bottom = std::min<double>(scene.height, m.cy + m.r);
    // One pixel of slack on each side allows for rounding to whole pixels.
    const bool covers = f.left <= left + 1 && f.top <= top + 1 && f.left + f.width >= right - 1 &&
                        f.top + f.height >= bottom - 1;
    // Each side may be 1.4 times the diameter plus 24 pixels: 444 for a radius of 150, 66 for a
    // radius of 15, where the fixed part gives small discs some room.
    const bool tight = f.width <= 2 * 1.4 * m.r + 24 && f.height <= 2 * 1.4 * m.r + 24;
    if (!covers || !tight) {
        v.why =
            std::string(text) + (covers ? ", rectangle too large" : ", rectangle cuts the disc");
        return v;
    }
    v.right = true;
    return v;
}

}  // namespace night_scenes
