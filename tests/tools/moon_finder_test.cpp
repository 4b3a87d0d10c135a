// The moon finder on synthetic night skies.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "compare_picture.h"
#include "image_io.h"
#include "moon_finder.h"
#include "nv12_image.h"

namespace lorvan_tool {
namespace {

// Paints night skies in memory and checks where FindMoon places the moon's disc and rectangle in
// them, or that it refuses and gives a reason. Sky holds the luma plane; its shapes go through
// Paint, except the realistic moon, which takes its surface pixel by pixel from LunarSurface. A
// SkyCase pairs a painting with the disc expected of it, and ExpectFinds builds a fresh Sky per
// case, paints it, searches it and compares. The generators start from fixed seeds, so a case
// looks the same on each run. Further tests search decoded JPEGs converted to NV12 and degenerate
// buffers, and check MoonSquare's arithmetic by itself.
constexpr int kWidth = 640, kHeight = 480;

// Albedo of a moon-like surface at disc coordinates (u, v) inside the unit
// circle: bright highlands, darker maria with ragged shores, craters with dark
// floors and bright rims, a fine grain.
double LunarSurface(double u, double v) {
    // Centre and mean radius in disc units; turn shifts the phase of the threefold wave of the
    // shore, so that the patches don't share one outline.
    struct Mare {
        double u, v, r, turn;
    };
    static const Mare kMaria[] = {{-0.30, -0.25, 0.32, 0.0},
                                  {0.15, -0.38, 0.22, 1.3},
                                  {0.10, 0.25, 0.30, 2.1},
                                  {-0.48, 0.30, 0.18, 0.7},
                                  {0.50, -0.05, 0.15, 2.9}};
    double albedo = 1;
    for (const Mare& m : kMaria) {
        const double a = std::atan2(v - m.v, u - m.u);
        // The two waves move the shore by at most 30 % of r either way, which keeps a mare from
        // being a plain circle.
        const double shore = m.r * (1 + 0.2 * std::sin(3 * a + m.turn) + 0.1 * std::sin(7 * a));
        // Depth runs from 0 at the shore to 1 at 0.03 disc radii inside it, so on a disc of radius
        // 100 the shore is 3 px wide.
        const double depth = std::clamp((shore - std::hypot(u - m.u, v - m.v)) / 0.03, 0.0, 1.0);
        // Taking the minimum rather than a product keeps overlapping maria at one floor, 1 - 0.38
        // = 0.62.
        albedo = std::min(albedo, 1 - 0.38 * depth);
    }
    struct Crater {
        double u, v, r;
    };
    // Built once, on the first call, and shared by later ones: LunarSurface runs up to four times
    // a pixel, and the craters must stay in the same places.
    static const std::vector<Crater> kCraters = [] {
        std::vector<Crater> craters;
        uint32_t state = 777;
        auto next = [&] {
            state = state * 1664525u + 1013904223u;
            // The upper 24 bits of the state over 2^24, so a value from 0 up to but not including
            // 1.
            return (state >> 8) / 16777216.0;
        };
        // Candidates are drawn in the square around the disc and dropped when their centre is
        // outside the unit circle. A dropped one has used its three draws too, so changing the
        // draws or their order moves the craters after it.
        while (craters.size() < 70) {
            // The size is cubed below, which makes small craters common: 0.5 gives a radius of
            // 0.02 + 0.1 * 0.125 = 0.0325, and the upper bound is 0.12.
            const double u = 2 * next() - 1, v = 2 * next() - 1, size = next();
            if (std::hypot(u, v) < 1)
                craters.push_back({u, v, 0.02 + 0.1 * size * size * size});
        }
        return craters;
    }();
    // Factors multiply where craters overlap, so unlike the maria they have no common floor, and a
    // rim on bright highland takes the albedo above 1.
    for (const Crater& c : kCraters) {
        const double d = std::hypot(u - c.u, v - c.v) / c.r;
        // The floor reaches to the crater's radius, the bright rim from there to 1.3 radii.
        albedo *= d < 1 ? 0.8 : d < 1.3 ? 1.12 : 1;
    }
    // The grain is constant over cells 1/80 of a disc radius wide. Adding 2 keeps the rounded
    // values positive over the disc, so the cast to unsigned loses nothing.
    const uint32_t cell = static_cast<uint32_t>(std::lround((u + 2) * 80)) * 7919u +
                          static_cast<uint32_t>(std::lround((v + 2) * 80)) * 104729u;
    const uint32_t grain = (cell ^ (cell >> 13)) * 2654435761u;
    // The top byte of the hash spreads the factor from 0.96 to 1.04.
    return albedo * (0.96 + 0.08 * (grain >> 24) / 255.0);
}

// A luma plane: noisy dark sky, shapes painted on top with soft edges.
class Sky {
public:
    // The rows are 64 bytes longer than the picture is wide, so code that steps by the width
    // instead of the stride reads sheared rows. The noise fills that padding as well.
    explicit Sky(int width = kWidth, int height = kHeight)
        : width_(width),
          height_(height),
          stride_(width + 64),
          luma_(static_cast<size_t>(stride_) * height, 0) {
        uint32_t state = 12345;
        for (uint8_t& p : luma_) {
            state = state * 1664525u + 1013904223u;
            // Sky levels run from 16 to 24.
            p = static_cast<uint8_t>(16 + (state >> 24) % 9);
        }
    }

    // Lit part of a disc: inside (cx, cy, r) and outside the shadow disc
    // (sx, sy, sr); sr 0 means no shadow. The light fades towards the
    // shadow's edge, so the horns are dim; dark maria patches at 65 %.
    void Moon(double cx, double cy, double r, int level, double sx = 0, double sy = 0,
              double sr = 0) {
        // The box is that of the whole disc, shadow or not; the shadow works through the cover,
        // which leaves the sky showing in the dark part.
        Paint(cx - r, cy - r, cx + r, cy + r, [&](double x, double y) {
            const double edge = r - std::hypot(x - cx, y - cy);
            // The rim is one pixel wide: half cover at distance r, full cover half a pixel inside
            // it.
            double cover = std::clamp(edge + 0.5, 0.0, 1.0);
            double light = 1;
            if (sr > 0) {
                const double fromShadow = std::hypot(x - sx, y - sy) - sr;
                cover *= std::clamp(fromShadow + 0.5, 0.0, 1.0);
                // Light is 0.3 at the shadow's edge and full at 0.7 * 0.25 r from it. With r = 70
                // that is 12.25 px.
                light = std::clamp(0.3 + fromShadow / (0.25 * r), 0.3, 1.0);
            }
            // Two round patches, up and left of the centre and down and right of it, give the disc
            // the uneven surface that Disc lacks.
            const bool mare = std::hypot(x - (cx - 0.3 * r), y - (cy - 0.2 * r)) < 0.35 * r ||
                              std::hypot(x - (cx + 0.25 * r), y - (cy + 0.3 * r)) < 0.25 * r;
            return std::make_pair(cover, light * (mare ? level * 0.65 : level));
        });
    }
    // The lunar surface on a sphere lit at a phase (0 full, 180 new) from the
    // direction `sunAngle` on the sky (degrees, 0 to the right, 90 down),
    // with a flat, Lommel-Seeliger light as the moon has; 2 x 2 samples a
    // pixel and a little shot noise.
    void LitMoon(double cx, double cy, double r, int level, double phase = 0, double sunAngle = 0) {
        const double a = phase * M_PI / 180, b = sunAngle * M_PI / 180;
        // A unit vector with z towards the viewer and y down the picture: phase 0 puts the sun
        // behind the viewer, phase 90 at sunAngle 0 puts it exactly to the right.
        const double sun[3] = {std::sin(a) * std::cos(b), std::sin(a) * std::sin(b), std::cos(a)};
        uint32_t state = 99;
        // The bounds are clamped to the frame, so the centre may lie outside it and only the
        // visible part is drawn.
        for (int y = std::max(0, static_cast<int>(cy - r) - 1);
             y <= std::min(height_ - 1, static_cast<int>(cy + r) + 1); ++y) {
            for (int x = std::max(0, static_cast<int>(cx - r) - 1);
                 x <= std::min(width_ - 1, static_cast<int>(cx + r) + 1); ++x) {
                uint8_t& p = luma_[Index(x, y)];
                double sum = 0;
                for (int s = 0; s < 4; ++s) {
                    // The four samples sit a quarter pixel either side of the pixel's centre, in
                    // disc units.
                    const double u = (x - 0.25 + 0.5 * (s % 2) - cx) / r;
                    const double v = (y - 0.25 + 0.5 * (s / 2) - cy) / r;
                    const double z2 = 1 - u * u - v * v;
                    // A sample off the disc or on its night side keeps the sky's value, so
                    // averaging the four softens the rim.
                    double value = p;
                    if (z2 > 0) {
                        const double z = std::sqrt(z2);
                        // The cosine of the angle between the surface normal (u, v, z) and the
                        // sun; at or below 0 the point lies in the night.
                        const double lit = u * sun[0] + v * sun[1] + z * sun[2];
                        if (lit > 0) {
                            // At full phase lit equals z everywhere, so the light is 1 / 1.2 =
                            // 0.83 right out to the rim. At other phases it grows towards the
                            // sunward limb, where it is capped at 1, and falls to 0 at the
                            // terminator. Both terms are positive here, so the division is sound.
                            const double light = std::min(1.0, 2 * lit / (lit + z) / 1.2);
                            value = std::max(value, level * light * LunarSurface(u, v));
                        }
                    }
                    sum += value;
                }
                state = state * 1664525u + 1013904223u;
                // The top three bits give 0 to 7, so the noise runs from -3.5 to 3.5.
                const double noise = static_cast<int>(state >> 29) - 3.5;
                const double v = sum / 4;
                // Noise goes only where the moon stands more than 8 levels above the sky, which
                // has its own. The clamp to 255 is what lets a level above 255 stand for
                // overexposure.
                p = static_cast<uint8_t>(
                    std::clamp(std::lround(v > p + 8 ? v + noise : v), 0L, 255L));
            }
        }
    }
    // A plain disc with a sharp rim: a lamp's globe, a lantern (its light
    // falls by `falloff` towards the rim), a clock face when `marks`: twelve
    // dark hour marks and two hands.
    void Disc(double cx, double cy, double r, int level, double falloff = 0, bool marks = false) {
        Paint(cx - r, cy - r, cx + r, cy + r, [&](double x, double y) {
            const double d = std::hypot(x - cx, y - cy);
            const double cover = std::clamp(r - d + 0.5, 0.0, 1.0);
            // The fall is quadratic: a level of 163 with falloff 0.25 keeps 163 at the centre and
            // comes to about 122 at the rim.
            double value = level * (1 - falloff * (d / r) * (d / r));
            if (marks) {
                const double a = std::atan2(y - cy, x - cx);
                // The signed angle to the nearest multiple of 30 degrees, times the distance,
                // gives the offset from that hour's line in pixels, so the marks have an even
                // width.
                const double hour = std::remainder(a, M_PI / 6) * d;
                const bool hourMark = d > 0.78 * r && d < 0.92 * r && std::fabs(hour) < 0.03 * r;
                // Turns the pixel into the hand's own axes: along it from the centre, with a short
                // tail behind, and across it. As y points down, the angle -1.2 points up and to
                // the right, 0.9 down and to the right.
                auto hand = [&](double angle, double length, double half) {
                    const double along = (x - cx) * std::cos(angle) + (y - cy) * std::sin(angle);
                    const double across = -(x - cx) * std::sin(angle) + (y - cy) * std::cos(angle);
                    return along > -0.05 * r && along < length * r && std::fabs(across) < half * r;
                };
                // 30 is still above the sky's 24. Paint keeps the brighter of old and new, so the
                // marks show only because the disc and its marks are painted in one pass; dark
                // marks painted afterwards would vanish.
                if (hourMark || hand(-1.2, 0.5, 0.035) || hand(0.9, 0.75, 0.02))
                    value = 30;
            }
            return std::make_pair(cover, value);
        });
    }
    // A lamp: a small saturated core in a wide glow.
    void Lamp(double cx, double cy, double r) {
        // At 40 px from the core the glow's exponent is -12.5, which leaves practically the bare
        // 18, within the sky's noise, so the box has no visible edge.
        const double reach = r + 40;
        Paint(cx - reach, cy - reach, cx + reach, cy + reach, [&](double x, double y) {
            const double d = std::hypot(x - cx, y - cy);
            // Both returns must build a pair of doubles, since the lambda's return type is deduced
            // from them; a plain 255 would not compile.
            if (d < r)
                return std::make_pair(1.0, 255.0);
            return std::make_pair(1.0, 18 + 120 * std::exp(-(d - r) * (d - r) / (2 * 8.0 * 8.0)));
        });
    }
    void Box(int left, int top, int width, int height, int level) {
        Paint(left, top, left + width, top + height, [&](double x, double y) {
            // Paint also visits a pixel or so around the box, so the bounds are tested again here
            // and the edges stay hard.
            const bool in = x >= left && x < left + width && y >= top && y < top + height;
            return std::make_pair(in ? 1.0 : 0.0, static_cast<double>(level));
        });
    }
    // A bright cloud: overlapping soft lumps.
    void Cloud(double cx, double cy, double size, int level) {
        Paint(cx - 3 * size, cy - 3 * size, cx + 3 * size, cy + 3 * size, [&](double x, double y) {
            double v = 0;
            // Each lump is an offset and a relative size, in units of the cloud's size.
            const double lumps[][3] = {
                {0, 0, 1}, {0.8, 0.2, 0.7}, {-0.6, 0.3, 0.8}, {0.2, -0.5, 0.6}};
            for (const auto& l : lumps) {
                const double dx = x - (cx + l[0] * size), dy = y - (cy + l[1] * size);
                const double s = l[2] * size * 0.6;
                // The strongest lump decides, so the cover stays within 1 where lumps overlap.
                v = std::max(v, std::exp(-(dx * dx + dy * dy) / (2 * s * s)));
            }
            return std::make_pair(v, static_cast<double>(level));
        });
    }
    // The whole picture through a soft lens.
    void Blur(double sigma) {
        // The header wraps luma_ without copying it and has the type and size the filter needs for
        // its output, so the result lands in luma_ itself. Only shapes painted before this call
        // are blurred.
        cv::Mat plane(height_, width_, CV_8UC1, luma_.data(), static_cast<size_t>(stride_));
        cv::GaussianBlur(plane, plane, cv::Size(), sigma);
    }
    const uint8_t* data() const { return luma_.data(); }
    int width() const { return width_; }
    int height() const { return height_; }
    int stride() const { return stride_; }

private:
    // The cast comes before the product, which is therefore computed in size_t.
    size_t Index(int x, int y) const { return static_cast<size_t>(y) * stride_ + x; }
    // f(x, y) gives the shape's cover (0 to 1) and level at a pixel centre,
    // for the pixels of the box (x0, y0)-(x1, y1).
    void Paint(double x0, double y0, double x1, double y1,
               const std::function<std::pair<double, double>(double, double)>& f) {
        // Truncation can drop part of a pixel, so the box is widened by one on both sides, then
        // clamped to the frame; shapes may hang over its edge.
        for (int y = std::max(0, static_cast<int>(y0) - 1);
             y <= std::min(height_ - 1, static_cast<int>(y1) + 1); ++y) {
            for (int x = std::max(0, static_cast<int>(x0) - 1);
                 x <= std::min(width_ - 1, static_cast<int>(x1) + 1); ++x) {
                const auto [cover, level] = f(x, y);
                if (cover <= 0)
                    continue;
                uint8_t& p = luma_[Index(x, y)];
                const double v = p * (1 - cover) + level * cover;
                // Shapes only ever lighten: the blend is dropped where it is darker than what is
                // there. A cloud of level 160 over a moon's 225 leaves 225, but lifts a mare at
                // 146.
                p = static_cast<uint8_t>(std::clamp(std::lround(std::max<double>(v, p)), 0L, 255L));
            }
        }
    }
    // Keep this order: members are initialised as declared, and luma_ is sized from stride_.
    int width_, height_, stride_;
    std::vector<uint8_t> luma_;
};

// The disc is given in full-frame pixels and its centre may lie outside the frame. The size comes
// last so that cases on the default sky can leave it out.
struct SkyCase {
    const char* name;
    std::function<void(Sky&)> paint;
    bool found;
    double cx, cy, r;  // the moon's disc, when found
    int width = kWidth, height = kHeight;
};

std::string Describe(const MoonSearch& s) {
    return "found " + std::to_string(s.found) + " rect " + RectText(s.rect) + " centre " +
           std::to_string(s.centerX) + "," + std::to_string(s.centerY) + " radius " +
           std::to_string(s.radius) + " detail " + std::to_string(s.detail) + " why '" + s.why +
           "'";
}

// Checks the rectangle rather than the reported centre and radius. The checks are EXPECTs, so a
// failing case does not hide those after it.
void ExpectFinds(const std::vector<SkyCase>& cases) {
    for (const SkyCase& c : cases) {
        SCOPED_TRACE(c.name);
        Sky sky(c.width, c.height);
        c.paint(sky);
        const MoonSearch s = FindMoon(sky.data(), c.width, c.height, sky.stride());
        EXPECT_EQ(s.found, c.found) << Describe(s);
        // The rectangle is compared only when a moon was both expected and found; a wrong verdict
        // has already failed above.
        if (!c.found || !s.found) {
            EXPECT_FALSE(s.why.empty());
            continue;
        }
        // The whole visible disc lies inside, with a margin where the frame
        // allows (the library's rectangle ends at the frame's last multiple
        // of 8).
        const double margin = 0.1 * c.r;
        EXPECT_LE(s.rect.left, std::max(0.0, c.cx - c.r - margin)) << Describe(s);
        EXPECT_LE(s.rect.top, std::max(0.0, c.cy - c.r - margin)) << Describe(s);
        // The integer division drops the remainder: a frame 1500 high gives 1496, one 640 wide
        // stays 640.
        EXPECT_GE(s.rect.left + s.rect.width,
                  std::min<double>(c.width / 8 * 8, c.cx + c.r + margin))
            << Describe(s);
        EXPECT_GE(s.rect.top + s.rect.height,
                  std::min<double>(c.height / 8 * 8, c.cy + c.r + margin))
            << Describe(s);
        // And it is the moon's square, not a box around everything bright.
        EXPECT_LE(s.rect.width, 2 * c.r * 1.7 + 16) << Describe(s);
        // For r = 60 the limit is 220 px, against 158 for a square of half side 1.25 r + 4 before
        // it is widened to multiples of 8.
        EXPECT_LE(s.rect.height, 2 * c.r * 1.7 + 16) << Describe(s);
        EXPECT_GE(s.rect.left, 0);
        EXPECT_GE(s.rect.top, 0);
        EXPECT_LE(s.rect.left + s.rect.width, c.width);
        EXPECT_LE(s.rect.top + s.rect.height, c.height);
        EXPECT_EQ(s.rect.left % 8, 0);
        EXPECT_EQ(s.rect.top % 8, 0);
    }
}

TEST(MoonFinder, SyntheticSkies) {
    // BT.601 luma of a paper lantern's orange (255, 140, 40).
    constexpr int kLantern = 163;
    // After the painting come the verdict and the disc's centre and radius; the zeros of the
    // refused cases are never compared. The pictures without a moon hold the same lamps, windows,
    // clouds and discs that stand beside one elsewhere, so neither brightness nor roundness alone
    // can pass them all.
    ExpectFinds({
        {"one moon", [](Sky& s) { s.Moon(400, 200, 60, 210); }, true, 400, 200, 60},
        {"crescent", [](Sky& s) { s.Moon(300, 240, 70, 220, 340, 230, 68); }, true, 300, 240, 70},
        {"thin crescent", [](Sky& s) { s.Moon(330, 230, 75, 220, 350, 226, 74); }, true, 330, 230,
         75},
        {"half moon", [](Sky& s) { s.Moon(250, 260, 50, 200, 150, 260, 100); }, true, 250, 260, 50},
        {"no moon", [](Sky&) {}, false, 0, 0, 0},
        {"only a street lamp", [](Sky& s) { s.Lamp(320, 240, 6); }, false, 0, 0, 0},
        {"only lit windows",
         [](Sky& s) {
             for (int i = 0; i < 4; ++i)
                 s.Box(100 + 60 * i, 300, 40, 30, 235);
         },
         false, 0, 0, 0},
        {"small moon over a row of lit windows larger than it",
         [](Sky& s) {
             // The moon covers about 707 px; the windows cover 4 * 600 = 2400 px and are brighter.
             s.Moon(500, 120, 15, 210);
             for (int i = 0; i < 4; ++i)
                 s.Box(60 + 60 * i, 330, 30, 20, 240);
         },
         true, 500, 120, 15},
        {"only a bright cloud", [](Sky& s) { s.Cloud(320, 200, 90, 190); }, false, 0, 0, 0},
        {"moon and a brighter small street lamp",
         [](Sky& s) {
             s.Moon(420, 150, 40, 190);
             s.Lamp(150, 380, 7);
         },
         true, 420, 150, 40},
        {"moon beside a bright cloud",
         [](Sky& s) {
             s.Cloud(200, 300, 80, 170);
             s.Moon(480, 140, 45, 215);
         },
         true, 480, 140, 45},
        {"bright cloud over the moon's lower edge",
         [](Sky& s) {
             // The cloud's middle is 35 px below the moon's lower edge, so its soft upper part
             // reaches into the disc and blurs the lower rim's outline.
             s.Moon(360, 180, 55, 225);
             s.Cloud(330, 270, 70, 160);
         },
         true, 360, 180, 55},
        {"clipped moon in a glow: a plain disc", [](Sky& s) { s.Lamp(300, 220, 65); }, false, 0, 0,
         0},
        {"moon cut by the frame edge", [](Sky& s) { s.Moon(kWidth - 25, 220, 70, 205); }, true,
         kWidth - 25, 220, 70},
        {"moon and a larger, brighter lit wall",
         [](Sky& s) {
             // The two boxes touch and form one L-shaped area of 14000 + 7000 = 21000 px, against
             // the moon's 7854 or so.
             s.Box(40, 280, 200, 70, 250);
             s.Box(40, 350, 70, 100, 250);
             s.Moon(470, 170, 50, 200);
         },
         true, 470, 170, 50},
        {"tiny moon below the smallest size", [](Sky& s) { s.Moon(300, 200, 6, 220); }, false, 0, 0,
         0},
        {"moon beside a larger, brighter plain disc",
         [](Sky& s) {
             s.LitMoon(480, 150, 50, 200, 20, 200);
             s.Disc(200, 280, 110, 250);
         },
         true, 480, 150, 50},
        {"moon beside a larger lantern",
         [](Sky& s) {
             s.Disc(220, 300, 90, kLantern, 0.25);
             s.LitMoon(500, 130, 45, 180);
         },
         true, 500, 130, 45},
        {"moon beside a larger, brighter clock face",
         [](Sky& s) {
             s.Disc(230, 260, 100, 245, 0, true);
             s.LitMoon(520, 110, 40, 190, 35, 0);
         },
         true, 520, 110, 40},
        // Gibbous moons: the maria near the terminator fall dim.
        {"gibbous moon lit from the right", [](Sky& s) { s.LitMoon(320, 240, 120, 200, 30); }, true,
         320, 240, 120},
        {"gibbous moon lit from below", [](Sky& s) { s.LitMoon(300, 230, 90, 200, 40, 90); }, true,
         300, 230, 90},
        {"gibbous moon lit from the upper left",
         [](Sky& s) { s.LitMoon(330, 250, 100, 210, 20, 225); }, true, 330, 250, 100},
        {"only a plain disc", [](Sky& s) { s.Disc(320, 240, 80, 230); }, false, 0, 0, 0},
        {"only a lantern", [](Sky& s) { s.Disc(320, 240, 80, kLantern, 0.25); }, false, 0, 0, 0},
        {"only a clock face", [](Sky& s) { s.Disc(320, 240, 120, 240, 0, true); }, false, 0, 0, 0},
        {"only a clock face, dimmer", [](Sky& s) { s.Disc(300, 200, 70, 150, 0.1, true); }, false,
         0, 0, 0},
        {"only a clock face through a soft lens",
         [](Sky& s) {
             // An hour mark here is about 3.6 px wide, so a blur of sigma 2 turns the marks into
             // faint mottling. The blur has to follow the disc.
             s.Disc(300, 220, 60, 240, 0, true);
             s.Blur(2);
         },
         false, 0, 0, 0},
        {"moon beside a larger clock face, both through a soft lens",
         [](Sky& s) {
             s.Disc(200, 260, 100, 240, 0, true);
             s.LitMoon(500, 140, 40, 200, 25, 300);
             s.Blur(1.5);
         },
         true, 500, 140, 40},
    });
}

TEST(MoonFinder, CrescentsMoonsCutByACornerAndSmallMoons) {
    // The lit part is (1 + cos phase) / 2 of the diameter at its widest: of 600 px, phase 150
    // leaves about 40 px and phase 158 about 22. The expected disc is still the whole one, so the
    // rectangle must cover the dark part too.
    ExpectFinds({
        // 600 px thin crescents lit from several sides, on a 4.3 MP photo.
        {"thin crescent 600 px, lit from the right",
         [](Sky& s) { s.LitMoon(1200, 900, 300, 220, 150, 0); }, true, 1200, 900, 300, 2400, 1800},
        {"thinner crescent 600 px, lit from below",
         [](Sky& s) { s.LitMoon(1000, 800, 300, 230, 158, 90); }, true, 1000, 800, 300, 2400, 1800},
        {"thin crescent 600 px, lit from the upper left",
         [](Sky& s) { s.LitMoon(1500, 1000, 300, 210, 150, 215); }, true, 1500, 1000, 300, 2400,
         1800},
        {"thin crescent 300 px, lit from above",
         [](Sky& s) { s.LitMoon(700, 500, 150, 220, 148, 270); }, true, 700, 500, 150, 2400, 1800},
        {"thin crescent 140 px, lit from the lower right",
         [](Sky& s) { s.LitMoon(400, 300, 70, 220, 140, 40); }, true, 400, 300, 70},
        {"crescent 600 px in a 12 MP photo",
         [](Sky& s) { s.LitMoon(2500, 1200, 300, 220, 140, 160); }, true, 2500, 1200, 300, 4000,
         3000},
        // Cut by a corner: the centre inside the frame, and outside it.
        {"moon cut by the upper right corner",
         [](Sky& s) { s.LitMoon(kWidth - 30, 40, 120, 210, 10, 180); }, true, kWidth - 30, 40, 120},
        {"moon whose centre lies beyond the lower left corner",
         [](Sky& s) { s.LitMoon(-30, kHeight + 25, 150, 210); }, true, -30, kHeight + 25, 150},
        {"half moon cut by the lower right corner",
         [](Sky& s) { s.LitMoon(1960, 1460, 170, 215, 90, 180); }, true, 1960, 1460, 170, 2000,
         1500},
        // 40 px moons: on a small photo, and on a 12 MP one beside lit windows.
        {"40 px moon", [](Sky& s) { s.LitMoon(420, 180, 20, 205, 15, 0); }, true, 420, 180, 20},
        {"40 px moon in a 12 MP photo beside lit windows",
         [](Sky& s) {
             // The disc covers about 1257 px of 12 million, less than a single window of 40 x 50.
             s.LitMoon(3100, 600, 20, 200);
             for (int i = 0; i < 12; ++i)
                 s.Box(400 + 90 * i, 2300, 40, 50, 240);
         },
         true, 3100, 600, 20, 4000, 3000},
        {"40 px plain disc in a 12 MP photo", [](Sky& s) { s.Disc(3100, 600, 20, 230); }, false, 0,
         0, 0, 4000, 3000},
    });
}

TEST(MoonFinder, RefusesAnOverexposedMoonSayingSo) {
    // The surface is there, but most of the disc sits at the sensor's
    // maximum: nothing of it is left to enhance.
    Sky sky;
    // At the disc's centre the light is about 0.79, so albedo 1 asks for 412 and even a mare at
    // 0.62 comes to about 255 before craters and grain.
    sky.LitMoon(320, 240, 110, 520, 25, 30);
    const MoonSearch s = FindMoon(sky.data(), sky.width(), sky.height(), sky.stride());
    EXPECT_FALSE(s.found) << Describe(s);
    // Two fragments are looked for instead of the full sentence, which leaves the wording around
    // them free.
    EXPECT_NE(s.why.find("at the sensor's maximum over"), std::string::npos) << s.why;
    EXPECT_NE(s.why.find("overexposed moon"), std::string::npos) << s.why;
}

TEST(MoonFinder, BundledSamplePhoto) {
    // Its README: the moon 344 px across, centre 1010, 430, in 1600 x 1200.
    const std::string path = std::string(LORVAN_SOURCE_DIR) + "/samples/moon_photo.jpg";
    const Photo photo = DecodePhoto(path, ReadFileBytes(path));
    const Nv12Frame frame = BgrToNv12(photo.image);
    const MoonSearch s = FindMoon(frame.luma(), photo.image.cols, photo.image.rows, frame.stride);
    // Stops here on a miss, as the centre and radius below would mean nothing.
    ASSERT_TRUE(s.found) << s.why;
    EXPECT_NEAR(s.centerX, 1010, 6);
    EXPECT_NEAR(s.centerY, 430, 6);
    EXPECT_NEAR(s.radius, 172, 8);
}

TEST(MoonFinder, RenderedSkies) {
    struct Case {
        const char* file;
        double cx, cy, r;
    } cases[] = {
        {"half_moon.jpg", 400, 300, 100},    {"crescent.jpg", 330, 260, 110},
        {"thin_crescent.jpg", 470, 200, 95}, {"moon_lamp_windows.jpg", 600, 150, 40},
        {"moon_at_edge.jpg", 760, 300, 110},
    };
    // The tolerances grow with the moon: for a radius of 40 the centre may be 4 px off and the
    // radius 6, for 110 they are 11 and 16.5.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string path = std::string(LORVAN_SOURCE_DIR) + "/tests/tools/data/" + c.file;
        const Photo photo = DecodePhoto(path, ReadFileBytes(path));
        const Nv12Frame frame = BgrToNv12(photo.image);
        const int w = photo.image.cols, h = photo.image.rows;
        const MoonSearch s = FindMoon(frame.luma(), w, h, frame.stride);
        ASSERT_TRUE(s.found) << s.why;
        EXPECT_NEAR(s.centerX, c.cx, 0.1 * c.r);
        EXPECT_NEAR(s.centerY, c.cy, 0.1 * c.r);
        EXPECT_NEAR(s.radius, c.r, 0.15 * c.r);
        // The whole disc inside the rectangle, where the frame holds it.
        EXPECT_LE(s.rect.left, std::max(0.0, c.cx - c.r));
        EXPECT_LE(s.rect.top, std::max(0.0, c.cy - c.r));
        // Where the disc runs past the frame, the frame's own edge is all that is asked.
        EXPECT_GE(s.rect.left + s.rect.width, std::min<double>(w, c.cx + c.r));
        EXPECT_GE(s.rect.top + s.rect.height, std::min<double>(h, c.cy + c.r));
    }
}

TEST(MoonFinder, LargePhotoIsSearchedScaledDown) {
    // 3000 x 2000 with the moon at (2100, 700), radius 180: found at full-frame
    // coordinates.
    Sky sky(3000, 2000);
    sky.LitMoon(2100, 700, 180, 200);
    const MoonSearch s = FindMoon(sky.data(), sky.width(), sky.height(), sky.stride());
    ASSERT_TRUE(s.found) << s.why;
    // Six pixels of the full frame: a position left in a reduced copy's coordinates, say 1050 at
    // half size, would fail by far.
    EXPECT_NEAR(s.centerX, 2100, 6);
    EXPECT_NEAR(s.centerY, 700, 6);
    EXPECT_NEAR(s.radius, 180, 8);
}

TEST(MoonFinder, OddPicturesFindNothingAndNeverCrash) {
    struct Case {
        const char* name;
        int width, height, stride;
        std::function<uint8_t(int x, int y)> pixel;
    } cases[] = {
        {"empty", 0, 0, 0, nullptr},
        {"one pixel", 1, 1, 1, [](int, int) { return uint8_t{255}; }},
        {"a column", 1, 5000, 1, [](int, int y) { return static_cast<uint8_t>(y); }},
        {"a long strip, bright in its middle", 60000, kMinMoonDiameter, 60000,
         [](int x, int) { return static_cast<uint8_t>(std::abs(x - 30000) < 10 ? 250 : 10); }},
        {"just the smallest size", kMinMoonDiameter, kMinMoonDiameter, kMinMoonDiameter,
         [](int x, int y) { return static_cast<uint8_t>((x + y) % 2 ? 255 : 0); }},
        {"flat grey", 640, 480, 640, [](int, int) { return uint8_t{128}; }},
        {"all white", 641, 479, 700, [](int, int) { return uint8_t{255}; }},
        {"all black", 640, 480, 640, [](int, int) { return uint8_t{0}; }},
        {"white below a straight horizon", 640, 480, 640,
         [](int, int y) { return static_cast<uint8_t>(y > 240 ? 255 : 20); }},
        {"white everywhere but the corners", 640, 480, 640,
         [](int x, int y) {
             // The corners lie 400 px from the centre, so a radius of 390 leaves just small dark
             // corners.
             return static_cast<uint8_t>(std::hypot(x - 320, y - 240) < 390 ? 250 : 15);
         }},
        {"noise over the whole range", 640, 480, 640,
         [](int x, int y) {
             // A hash of the position stands in for a random generator, so the noise does not
             // depend on the order in which pixels are filled.
             const uint32_t h =
                 (static_cast<uint32_t>(x) * 73856093u) ^ (static_cast<uint32_t>(y) * 19349663u);
             return static_cast<uint8_t>((h * 2654435761u) >> 24);
         }},
        {"a stride shorter than the width", 640, 480, 600, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Sized by the larger of stride and width, so the case with the short stride still has a
        // buffer of width times height.
        std::vector<uint8_t> luma(static_cast<size_t>(std::max(c.stride, c.width)) * c.height);
        // An empty pixel function leaves the buffer at zero. The write below needs a stride of at
        // least the width, which holds for the cases that have a function.
        for (int y = 0; c.pixel && y < c.height; ++y) {
            for (int x = 0; x < c.width; ++x)
                luma[static_cast<size_t>(y) * c.stride + x] = c.pixel(x, y);
        }
        // The empty case hands over a null pointer with zero sizes.
        const MoonSearch s =
            FindMoon(luma.empty() ? nullptr : luma.data(), c.width, c.height, c.stride);
        EXPECT_FALSE(s.found) << Describe(s);
        EXPECT_FALSE(s.why.empty());
    }
}

// Traced for the first case: 100 - 54 = 46 goes down to 40 and 154 up to 160, a side of 120. In
// the fourth, 635 - 54 = 581 goes down to 576, and the right edge stops at 632, the last multiple
// of 8 within 637, which leaves a width of 56.
TEST(MoonFinder, SquareIsClippedToTheFrameAndAlignedInside) {
    struct Case {
        double cx, cy, r;
        int width, height;
        Rect expected;
    } cases[] = {
        // Half side 1.25 r + 4 = 54 around the centre, widened to multiples of 8.
        {100, 100, 40, 640, 480, {40, 40, 120, 120}},
        {10, 10, 40, 640, 480, {0, 0, 64, 64}},
        {630, 470, 40, 640, 480, {576, 416, 64, 64}},
        // The frame's side is no multiple of 8: the library's rectangle ends
        // before it.
        {635, 100, 40, 637, 480, {576, 40, 56, 120}},
        {300, 475, 40, 640, 479, {240, 416, 120, 56}},
    };
    for (const Case& c : cases) {
        const Rect r = MoonSquare(c.cx, c.cy, c.r, c.width, c.height);
        // LibraryRoi must hand the square back unchanged, so that the rectangle reported is the
        // one worked on.
        const Rect worked = LibraryRoi(r);
        EXPECT_EQ(RectText(worked), RectText(r));
        EXPECT_EQ(r.left, c.expected.left);
        EXPECT_EQ(r.top, c.expected.top);
        EXPECT_EQ(r.width, c.expected.width);
        EXPECT_EQ(r.height, c.expected.height);
    }
}

}  // namespace
}  // namespace lorvan_tool
