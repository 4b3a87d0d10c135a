// The moon finder on synthetic night skies.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "image_io.h"
#include "moon_finder.h"
#include "nv12_image.h"

namespace lorvan_tool {
namespace {

constexpr int kWidth = 640, kHeight = 480, kStride = 704;

// A luma plane: noisy dark sky, shapes painted on top with soft edges.
class Sky {
public:
    Sky() : luma_(static_cast<size_t>(kStride) * kHeight, 0) {
        uint32_t state = 12345;
        for (int y = 0; y < kHeight; ++y) {
            for (int x = 0; x < kStride; ++x) {
                state = state * 1664525u + 1013904223u;
                luma_[Index(x, y)] = static_cast<uint8_t>(16 + (state >> 24) % 9);
            }
        }
    }

    // Lit part of a disc: inside (cx, cy, r) and outside the shadow disc
    // (sx, sy, sr); sr 0 means no shadow. The light fades towards the
    // shadow's edge, so the horns are dim; dark maria patches at 65 %.
    void Moon(double cx, double cy, double r, int level, double sx = 0, double sy = 0,
              double sr = 0) {
        Paint([&](double x, double y) {
            const double edge = r - std::hypot(x - cx, y - cy);
            double cover = std::clamp(edge + 0.5, 0.0, 1.0);
            double light = 1;
            if (sr > 0) {
                const double fromShadow = std::hypot(x - sx, y - sy) - sr;
                cover *= std::clamp(fromShadow + 0.5, 0.0, 1.0);
                light = std::clamp(0.3 + fromShadow / (0.25 * r), 0.3, 1.0);
            }
            const bool mare = std::hypot(x - (cx - 0.3 * r), y - (cy - 0.2 * r)) < 0.35 * r ||
                              std::hypot(x - (cx + 0.25 * r), y - (cy + 0.3 * r)) < 0.25 * r;
            return std::make_pair(cover, light * (mare ? level * 0.65 : level));
        });
    }
    // A lamp: a small saturated core in a wide glow.
    void Lamp(double cx, double cy, double r) {
        Paint([&](double x, double y) {
            const double d = std::hypot(x - cx, y - cy);
            if (d < r)
                return std::make_pair(1.0, 255.0);
            return std::make_pair(1.0, 18 + 120 * std::exp(-(d - r) * (d - r) / (2 * 8.0 * 8.0)));
        });
    }
    void Box(int left, int top, int width, int height, int level) {
        Paint([&](double x, double y) {
            const bool in = x >= left && x < left + width && y >= top && y < top + height;
            return std::make_pair(in ? 1.0 : 0.0, static_cast<double>(level));
        });
    }
    // A bright cloud: overlapping soft lumps.
    void Cloud(double cx, double cy, double size, int level) {
        Paint([&](double x, double y) {
            double v = 0;
            const double lumps[][3] = {
                {0, 0, 1}, {0.8, 0.2, 0.7}, {-0.6, 0.3, 0.8}, {0.2, -0.5, 0.6}};
            for (const auto& l : lumps) {
                const double dx = x - (cx + l[0] * size), dy = y - (cy + l[1] * size);
                const double s = l[2] * size * 0.6;
                v = std::max(v, std::exp(-(dx * dx + dy * dy) / (2 * s * s)));
            }
            return std::make_pair(v, static_cast<double>(level));
        });
    }
    const uint8_t* data() const { return luma_.data(); }

private:
    size_t Index(int x, int y) const { return static_cast<size_t>(y) * kStride + x; }
    // f(x, y) gives the shape's cover (0 to 1) and level at a pixel centre.
    void Paint(const std::function<std::pair<double, double>(double, double)>& f) {
        for (int y = 0; y < kHeight; ++y) {
            for (int x = 0; x < kWidth; ++x) {
                const auto [cover, level] = f(x, y);
                if (cover <= 0)
                    continue;
                uint8_t& p = luma_[Index(x, y)];
                const double v = p * (1 - cover) + level * cover;
                p = static_cast<uint8_t>(std::clamp(std::lround(std::max<double>(v, p)), 0L, 255L));
            }
        }
    }
    std::vector<uint8_t> luma_;
};

struct SkyCase {
    const char* name;
    std::function<void(Sky&)> paint;
    bool found;
    double cx, cy, r;  // the moon's disc, when found
};

std::string Describe(const MoonSearch& s) {
    return "found " + std::to_string(s.found) + " rect " + std::to_string(s.rect.left) + "," +
           std::to_string(s.rect.top) + " " + std::to_string(s.rect.width) + "x" +
           std::to_string(s.rect.height) + " why '" + s.why + "'";
}

TEST(MoonFinder, SyntheticSkies) {
    const std::vector<SkyCase> cases = {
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
             s.Moon(360, 180, 55, 225);
             s.Cloud(330, 270, 70, 160);
         },
         true, 360, 180, 55},
        {"overexposed moon in a glow", [](Sky& s) { s.Lamp(300, 220, 65); }, true, 300, 220, 65},
        {"moon cut by the frame edge", [](Sky& s) { s.Moon(kWidth - 25, 220, 70, 205); }, true,
         kWidth - 25, 220, 70},
        {"moon and a larger, brighter lit wall",
         [](Sky& s) {
             s.Box(40, 280, 200, 70, 250);
             s.Box(40, 350, 70, 100, 250);
             s.Moon(470, 170, 50, 200);
         },
         true, 470, 170, 50},
        {"tiny moon below the smallest size", [](Sky& s) { s.Moon(300, 200, 6, 220); }, false, 0, 0,
         0},
    };
    for (const SkyCase& c : cases) {
        SCOPED_TRACE(c.name);
        Sky sky;
        c.paint(sky);
        const MoonSearch s = FindMoon(sky.data(), kWidth, kHeight, kStride);
        ASSERT_EQ(s.found, c.found) << Describe(s);
        if (!c.found) {
            EXPECT_FALSE(s.why.empty());
            continue;
        }
        // The whole visible disc lies inside, with a margin where the frame allows.
        const double margin = 0.1 * c.r;
        EXPECT_LE(s.rect.left, std::max(0.0, c.cx - c.r - margin)) << Describe(s);
        EXPECT_LE(s.rect.top, std::max(0.0, c.cy - c.r - margin)) << Describe(s);
        EXPECT_GE(s.rect.left + s.rect.width, std::min<double>(kWidth, c.cx + c.r + margin))
            << Describe(s);
        EXPECT_GE(s.rect.top + s.rect.height, std::min<double>(kHeight, c.cy + c.r + margin))
            << Describe(s);
        // And it is the moon's square, not a box around everything bright.
        EXPECT_LE(s.rect.width, 2 * c.r * 1.7 + 16) << Describe(s);
        EXPECT_LE(s.rect.height, 2 * c.r * 1.7 + 16) << Describe(s);
        EXPECT_GE(s.rect.left, 0);
        EXPECT_GE(s.rect.top, 0);
        EXPECT_LE(s.rect.left + s.rect.width, kWidth);
        EXPECT_LE(s.rect.top + s.rect.height, kHeight);
        EXPECT_EQ(s.rect.left % 8, 0);
        EXPECT_EQ(s.rect.top % 8, 0);
    }
}

TEST(MoonFinder, BundledSamplePhoto) {
    // Its README: the moon 344 px across, centre 1010, 430, in 1600 x 1200.
    const std::string path = std::string(LORVAN_SOURCE_DIR) + "/samples/moon_photo.jpg";
    const Photo photo = DecodePhoto(path, ReadFileBytes(path));
    const Nv12Frame frame = BgrToNv12(photo.image);
    const MoonSearch s = FindMoon(frame.luma(), photo.image.cols, photo.image.rows, frame.stride);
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
        EXPECT_GE(s.rect.left + s.rect.width, std::min<double>(w, c.cx + c.r));
        EXPECT_GE(s.rect.top + s.rect.height, std::min<double>(h, c.cy + c.r));
    }
}

TEST(MoonFinder, LargePhotoIsSearchedScaledDown) {
    // 3000 x 2000 with the moon at (2100, 700), radius 180: found at full-frame
    // coordinates.
    const int w = 3000, h = 2000, stride = 3008;
    std::vector<uint8_t> luma(static_cast<size_t>(stride) * h, 20);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            if (std::hypot(x - 2100.0, y - 700.0) < 180)
                luma[static_cast<size_t>(y) * stride + x] = 200;
        }
    }
    const MoonSearch s = FindMoon(luma.data(), w, h, stride);
    ASSERT_TRUE(s.found) << s.why;
    EXPECT_NEAR(s.centerX, 2100, 6);
    EXPECT_NEAR(s.centerY, 700, 6);
    EXPECT_NEAR(s.radius, 180, 8);
}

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
        {635, 100, 40, 637, 480, {576, 40, 61, 120}},
    };
    for (const Case& c : cases) {
        const Rect r = MoonSquare(c.cx, c.cy, c.r, c.width, c.height);
        EXPECT_EQ(r.left, c.expected.left);
        EXPECT_EQ(r.top, c.expected.top);
        EXPECT_EQ(r.width, c.expected.width);
        EXPECT_EQ(r.height, c.expected.height);
    }
}

}  // namespace
}  // namespace lorvan_tool
