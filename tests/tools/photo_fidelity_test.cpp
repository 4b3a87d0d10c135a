// What the enhancer does to a photo's pixels: only the library's rectangle
// changes, by a change of brightness on the photo's own pixels, in the
// photo's own depth and channels; large moons keep their fine detail.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "compare_picture.h"
#include "image_io.h"
#include "photo_enhance.h"
#include "tool_error.h"
#include "tool_runner.h"

namespace {

using lorvan_tool::EnhancePhoto;
using lorvan_tool::PhotoResult;
using lorvan_tool::PhotoSettings;
using lorvan_tool::Rect;

// The scene's layout is shared by most tests below. The rectangle is centred on the moon (296 +
// 104 = 400, 96 + 104 = 200) and leaves 104 - 70 = 34 pixels around the disc. Its four numbers are
// multiples of 8, so rounding down to 8 leaves it as it is and tests may use it directly as the
// region allowed to change; keep that when moving the moon.
constexpr int kWidth = 640, kHeight = 480;
constexpr int kMoonX = 400, kMoonY = 200, kMoonR = 70;
const Rect kMoon{296, 96, 208, 208};

// A network that halves the luma, so the moon region visibly changes.
std::string HalvingModel(const std::string& folder) {
    const std::string path = folder + "/halving.onnx";
    // The nine numbers after the two sizes are the 3x3 kernel row by row; only the centre one is
    // set, so each output sample is half the input sample at the same place, with no blur from its
    // neighbours.
    const tooltest::Run r = tooltest::RunProgram(
        LORVAN_MAKE_MODEL_PATH,
        {"conv3x3", path, "512", "512", "0", "0", "0", "0", "0.5", "0", "0", "0", "0"});
    // An ASSERT cannot stand here, since it returns without a value and this function returns a
    // string; a failed run is reported and the path is still handed back.
    EXPECT_EQ(r.status, 0) << r.err;
    return path;
}

// A colour night photo: the moon, a lit window with mullions and two street
// lamps with their glow, one just beside the moon's rectangle.
cv::Mat NightScene() {
    cv::Mat scene = tooltest::NightPhoto(kWidth, kHeight, kMoonX, kMoonY, kMoonR);
    // The window covers columns 60 to 139 and rows 300 to 399, well to the left of the moon's
    // rectangle, so its hard edges must come out untouched.
    cv::rectangle(scene, cv::Rect(60, 300, 80, 100), cv::Scalar(60, 170, 250), cv::FILLED);
    cv::line(scene, cv::Point(100, 300), cv::Point(100, 399), cv::Scalar(20, 25, 30), 3);
    cv::line(scene, cv::Point(60, 350), cv::Point(139, 350), cv::Scalar(20, 25, 30), 3);
    // The second lamp tests the rectangle's border: its glow spans columns 496 to 544 while the
    // rectangle ends at column 503, so the glow is partly inside and partly outside.
    for (const cv::Point lamp : {cv::Point(250, 330), cv::Point(520, 160)}) {
        // The discs are drawn from the largest to the smallest, each brighter one over the last;
        // the other order would leave only the faint outer disc. Blue, for example, rises from
        // about 38 at radius 24 to about 180 at radius 1.
        for (int r = 24; r > 0; --r) {
            const double glow = std::exp(-r / 8.0);
            cv::circle(scene, lamp, r,
                       cv::Scalar(30 + 170 * glow, 40 + 200 * glow, 40 + 215 * glow), cv::FILLED,
                       cv::LINE_AA);
        }
    }
    return scene;
}

cv::Mat OutsideMask(const cv::Size& size, const Rect& r) {
    // cv::norm counts only the pixels where the mask is not zero, so 255 outside and 0 inside
    // limits a comparison to what must stay. The rectangle has to lie within the size, or taking
    // the sub-matrix throws.
    cv::Mat mask(size, CV_8UC1, cv::Scalar(255));
    mask(cv::Rect(r.left, r.top, r.width, r.height)).setTo(0);
    return mask;
}

double MeanLuma(const cv::Mat& picture, const cv::Rect& r) {
    // Going through 8-bit BGR puts grey, alpha and 16-bit pictures on one 0 to 255 scale, so the
    // same thresholds serve every format.
    const cv::Mat bgr = lorvan_tool::ToBgr8(picture(r));
    cv::Mat grey;
    cv::cvtColor(bgr, grey, cv::COLOR_BGR2GRAY);
    return cv::mean(grey)[0];
}

// Every pixel format the tool takes, made from the colour scene; the 16-bit
// ones carry low bits of their own, which a trip through 8 bits would lose.
std::vector<std::pair<std::string, cv::Mat>> PixelFormats(const cv::Mat& scene) {
    // The fixed seed gives the same low bits on every run, so a failure can be repeated.
    std::mt19937 random(3);
    cv::Mat deep;
    // Scaling by 256 leaves the low byte empty for the random one added below. The largest sum is
    // 255 * 256 + 255 = 65535, so no sample wraps.
    scene.convertTo(deep, CV_16UC3, 256);
    for (auto it = deep.begin<cv::Vec3w>(); it != deep.end<cv::Vec3w>(); ++it) {
        for (int c = 0; c < 3; ++c)
            (*it)[c] = static_cast<uint16_t>((*it)[c] + random() % 256);
    }
    cv::Mat grey, deepGrey, alpha, deepAlpha;
    cv::cvtColor(scene, grey, cv::COLOR_BGR2GRAY);
    cv::cvtColor(deep, deepGrey, cv::COLOR_BGR2GRAY);
    cv::cvtColor(scene, alpha, cv::COLOR_BGR2BGRA);
    cv::cvtColor(deep, deepAlpha, cv::COLOR_BGR2BGRA);
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            alpha.at<cv::Vec4b>(y, x)[3] = static_cast<uint8_t>((x + y) % 256);
            // The ramp passes 65535 near the bottom right corner (639 * 97 + 479 * 13 = 68210) and
            // the cast wraps it to 2674. That is harmless here, as alpha only has to vary from
            // pixel to pixel so that a lost or shifted one shows.
            deepAlpha.at<cv::Vec4w>(y, x)[3] = static_cast<uint16_t>(x * 97 + y * 13);
        }
    }
    // The first entry shares its pixels with the caller's scene, because copying a cv::Mat copies
    // only the header; the other five have memory of their own. Writing into the first entry
    // therefore writes into the scene.
    return {{"BGR 8-bit", scene},      {"BGR 16-bit", deep},  {"grey 8-bit", grey},
            {"grey 16-bit", deepGrey}, {"BGRA 8-bit", alpha}, {"BGRA 16-bit", deepAlpha}};
}

TEST(PhotoFidelity, OnlyTheRectangleChangesInThePhotosOwnPixels) {
    const std::string model = HalvingModel(tooltest::FreshFolder("PhotoFidelity.Pixels"));
    const cv::Rect moon(kMoon.left, kMoon.top, kMoon.width, kMoon.height);
    // A square with sides of one moon radius around the centre. Its corners are about 49 pixels
    // out, inside the 70-pixel disc, so the mean brightness taken over it holds no sky.
    const cv::Rect middle(kMoonX - kMoonR / 2, kMoonY - kMoonR / 2, kMoonR, kMoonR);
    for (const auto& [name, picture] : PixelFormats(NightScene())) {
        SCOPED_TRACE(name);
        PhotoSettings settings;
        settings.model = model;
        // A deep copy is needed, since a plain assignment would share the pixels and the later
        // comparison would hold even if the call had written into its input.
        const cv::Mat input = picture.clone();
        const PhotoResult r = EnhancePhoto(nullptr, picture, &kMoon, settings);
        ASSERT_TRUE(r.found);
        EXPECT_FALSE(r.detailPass);
        EXPECT_EQ(cv::norm(picture, input, cv::NORM_INF), 0) << "the input was written";
        ASSERT_EQ(r.image.type(), picture.type());
        ASSERT_EQ(r.image.size(), picture.size());
        // Window, lamps, sky: every sample as decoded.
        EXPECT_EQ(cv::norm(r.image, picture, cv::NORM_INF, OutsideMask(picture.size(), r.roi)), 0);
        // The network halves the luma, so a ratio near 0.5 is expected; 0.7 leaves room for
        // blending and rounding but still fails if the moon is hardly changed.
        EXPECT_LT(MeanLuma(r.image, middle), 0.7 * MeanLuma(picture, middle));
        EXPECT_GT(r.changedPixels, static_cast<size_t>(kMoonR * kMoonR));

        // Inside, each pixel moved by one amount on all its colour channels
        // (a whole number of 8-bit steps); alpha stayed.
        const int channels = picture.channels();
        // Grey has one colour channel, BGR and BGRA have three; the fourth sample is alpha and is
        // checked on its own.
        const int colours = std::min(channels, 3);
        const bool deep = picture.depth() == CV_16U;
        const int maxValue = deep ? 65535 : 255;
        cv::Mat in, out;
        // Signed 32-bit samples let the differences below go negative, and let one loop read both
        // 8-bit and 16-bit pictures.
        picture(moon).convertTo(in, CV_32S);
        r.image(moon).convertTo(out, CV_32S);
        size_t checked = 0;
        for (int y = 0; y < moon.height; ++y) {
            const int* a = in.ptr<int>(y);
            const int* b = out.ptr<int>(y);
            // Both pointers advance in the loop header, so the continue for clipped pixels still
            // moves on to the next pixel.
            for (int x = 0; x < moon.width; ++x, a += channels, b += channels) {
                if (channels == 4) {
                    ASSERT_EQ(a[3], b[3]) << "alpha at " << x << "," << y;
                }
                // A channel that stops at 0 or at the maximum moves less than the others. With a
                // change of -20, (5, 30, 40) becomes (0, 10, 20), which is -5, -20 and -20, so
                // such pixels cannot show whether the change was uniform.
                bool clipped = false;
                for (int c = 0; c < colours; ++c)
                    clipped |= b[c] == 0 || b[c] == maxValue;
                if (clipped)
                    continue;
                const int change = b[0] - a[0];
                for (int c = 1; c < colours; ++c)
                    ASSERT_EQ(b[c] - a[c], change) << "colour changed at " << x << "," << y;
                // One 8-bit step is 65535 / 255 = 257 in 16 bits, so a change made of whole steps
                // leaves no remainder, whether it brightens or darkens.
                if (deep) {
                    ASSERT_EQ(change % 257, 0) << "low bits changed at " << x << "," << y;
                }
                ++checked;
            }
        }
        // Without this count the loop could pass by skipping everything as clipped. Of 208 * 208 =
        // 43264 pixels more than 38937 must have been compared.
        EXPECT_GT(checked, static_cast<size_t>(moon.area() * 9 / 10));
    }
}

TEST(PhotoFidelity, AClippedPixelIsNeverDarkened) {
    const std::string model = HalvingModel(tooltest::FreshFolder("PhotoFidelity.Clipped"));
    // A blown-out patch on the moon (every channel at the maximum) and a
    // patch with one channel at it, which is no clip.
    const cv::Rect blown(kMoonX - 20, kMoonY - 20, 24, 24), warm(kMoonX + 10, kMoonY + 10, 16, 16);
    // The pair is taken by value, but the matrix inside still shares its pixels with the list. The
    // patches drawn below therefore stay within this one format, as each entry has its own memory.
    for (auto [name, picture] : PixelFormats(NightScene())) {
        SCOPED_TRACE(name);
        const bool deep = picture.depth() == CV_16U;
        const double top = deep ? 65535 : 255;
        const int colours = std::min(picture.channels(), 3);
        // In a colour picture only red, the last colour channel, is put at the maximum in the warm
        // patch, with blue and green at 70 percent of it.
        cv::Scalar white = cv::Scalar::all(top), hot = cv::Scalar::all(top * 0.7);
        hot[colours - 1] = top;
        // Alpha sits at half in both patches, so the blown-out one has its colour channels at the
        // maximum but not its fourth sample, and must still count as clipped.
        if (picture.channels() == 4)
            white[3] = hot[3] = top / 2;
        picture(blown).setTo(white);
        // With a single grey channel the warm patch would itself be fully clipped, so the case
        // exists for colour pictures only.
        if (colours == 3)
            picture(warm).setTo(hot);
        PhotoSettings settings;
        settings.model = model;
        const PhotoResult r = EnhancePhoto(nullptr, picture, &kMoon, settings);
        ASSERT_TRUE(r.found);
        EXPECT_EQ(cv::norm(r.image(blown), picture(blown), cv::NORM_INF), 0);
        if (colours == 3) {
            // The counterpart of the check above: one channel at its maximum must not protect a
            // pixel, so the warm patch has to get clearly darker.
            EXPECT_LT(MeanLuma(r.image, warm), 0.8 * MeanLuma(picture, warm));
        }
    }
}

// What the tool prints is the rectangle the library worked: a given one
// rounded down to multiples of 8, one reaching past the frame clamped to it
// first, and no pixel outside it changed.
TEST(PhotoFidelity, TheRectangleReportedIsTheOneWorked) {
    const std::string dir = tooltest::FreshFolder("PhotoFidelity.Reported");
    const std::string model = HalvingModel(dir);
    ASSERT_TRUE(cv::imwrite(dir + "/night.png", NightScene()));
    struct Case {
        const char* moon;
        bool json;
        Rect worked;
        std::string says;
    } cases[] = {
        {"301,117,203,205",
         false,
         {296, 112, 200, 200},
         "moon: 296,112 200x200 (given 301,117 203x205, rounded down to multiples of 8 by the "
         "library)\n"},
        {"301,117,203,205",
         true,
         {296, 112, 200, 200},
         "\"moon\":[296,112,200,200],\"given\":true,"},
        {"330,150,400,400",
         false,
         {328, 144, 304, 328},
         "lorvan-enhance: warning: " + dir +
             "/night.png: moon rectangle 330,150 400x400 reaches past the 640x480 frame; clamped "
             "to 330,150 310x330\n"},
        {"330,150,400,400",
         true,
         {328, 144, 304, 328},
         "\"given_moon\":[330,150,310,330],\"note\":\"moon rectangle 330,150 400x400 reaches "
         "past the 640x480 frame; clamped to 330,150 310x330\"}"},
    };
    // In the clamped cases the order matters. 330,150 400x400 is first cut to 310x330 to end at
    // 640 and 480, then rounded down to 328,144 304x328. Each rectangle is run with and without
    // --json, so the text and the JSON report are both held to the same worked rectangle.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.moon) + (c.json ? " --json" : ""));
        std::vector<std::string> args = {
            dir + "/night.png", dir + "/out.png", "--moon", c.moon, "--model", model};
        if (c.json)
            args.push_back("--json");
        const tooltest::Run r = tooltest::RunProgram(LORVAN_ENHANCE_PATH, args);
        ASSERT_EQ(r.status, 0) << r.err;
        // Both output streams are searched together, so a case does not have to say on which one
        // its message appears.
        EXPECT_NE((r.out + r.err).find(c.says), std::string::npos) << r.out << r.err;
        const cv::Mat in = cv::imread(dir + "/night.png"), out = cv::imread(dir + "/out.png");
        EXPECT_EQ(cv::norm(in, out, cv::NORM_INF, OutsideMask(in.size(), c.worked)), 0);
        const cv::Rect worked(c.worked.left, c.worked.top, c.worked.width, c.worked.height);
        // Something inside must differ, or a tool that merely copied its input would pass the
        // check above.
        EXPECT_GT(cv::norm(in(worked), out(worked), cv::NORM_INF), 0);
    }
}

TEST(PhotoFidelity, PhotoFilesComeOutByteEqualOutsideTheRectangle) {
    const std::string dir = tooltest::FreshFolder("PhotoFidelity.Files");
    const std::string model = HalvingModel(dir);
    struct Case {
        std::string name, out;
    } cases[] = {{"BGR 8-bit", "scene.png"},  {"BGR 16-bit", "deep.png"},
                 {"grey 8-bit", "grey.png"},  {"grey 16-bit", "deep-grey.tif"},
                 {"BGRA 8-bit", "alpha.png"}, {"BGRA 16-bit", "deep-alpha.tiff"},
                 {"BGR 16-bit", "deep.tif"}};
    const auto formats = PixelFormats(NightScene());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.out);
        cv::Mat picture;
        // The name links a case to its picture, so it must match one in PixelFormats exactly;
        // otherwise the picture stays empty and there is nothing to write.
        for (const auto& f : formats) {
            if (f.first == c.name)
                picture = f.second;
        }
        const std::string in = dir + "/in-" + c.out, out = dir + "/" + c.out;
        ASSERT_TRUE(cv::imwrite(in, picture));
        const tooltest::Run r = tooltest::RunProgram(
            LORVAN_ENHANCE_PATH, {in, out, "--moon", "296,96,208,208", "--model", model});
        ASSERT_EQ(r.status, 0) << r.err;
        // The result is compared with the input file as decoded, not with the picture in memory,
        // so whatever the file format does to the samples is the same on both sides.
        // IMREAD_UNCHANGED keeps depth and alpha, which the default mode would reduce to 8-bit
        // BGR.
        const cv::Mat decoded = cv::imread(in, cv::IMREAD_UNCHANGED);
        const cv::Mat result = cv::imread(out, cv::IMREAD_UNCHANGED);
        ASSERT_EQ(result.type(), decoded.type());
        ASSERT_EQ(result.size(), decoded.size());
        EXPECT_EQ(cv::norm(result, decoded, cv::NORM_INF, OutsideMask(decoded.size(), kMoon)), 0);
        EXPECT_GT(cv::norm(result, decoded, cv::NORM_INF), 0);
    }
}

// A bright disc with gentle maria and a grid of 3-pixel dark dots, on a dark
// sky; the rectangle is the disc's square with a margin.
struct DottedMoon {
    // The photo is square and the rectangle is centred in it, so the same rectangle also fits a
    // mirrored copy. The dots are listed by their centre pixels.
    cv::Mat photo;
    Rect rect;
    std::vector<cv::Point> dots;
};

DottedMoon MakeDottedMoon(int diameter) {
    const int margin = 48;
    // The side is rounded up to a multiple of 8, so that the rectangle's sides are multiples of 8
    // too. For a diameter of 700, 700 + 96 + 7 = 803 gives 800.
    const int side = (diameter + 2 * margin + 7) / 8 * 8;
    DottedMoon m;
    m.photo = cv::Mat(side, side, CV_8UC3);
    const double c = side / 2.0, r = diameter / 2.0;
    // Seeding with the diameter makes the noise differ between sizes but repeat from run to run.
    std::mt19937 random(diameter);
    std::uniform_int_distribution<int> noise(-2, 2);
    for (int y = 0; y < side; ++y) {
        for (int x = 0; x < side; ++x) {
            const double d = std::hypot(x + 0.5 - c, y + 0.5 - c);
            int level = 12;
            if (d < r) {
                const double mare = std::sin(x * 6.0 / diameter) * std::cos(y * 5.0 / diameter);
                // The disc stays between 165 and 205 before noise and the sky near 12, so no
                // sample reaches 0 or 255 and clipping plays no part in how deep the dots look.
                level = static_cast<int>(185 + 20 * mare);
            }
            const int v = level + noise(random);
            m.photo.at<cv::Vec3b>(y, x) =
                cv::Vec3b(cv::saturate_cast<uint8_t>(v - 6), cv::saturate_cast<uint8_t>(v - 2),
                          cv::saturate_cast<uint8_t>(v));
        }
    }
    // Dots are at least 24 pixels apart, so the window of 6 pixels around one dot in DotDepth
    // never touches the next. The spacing grows with the disc: 24 for 450, 50 for 1200 and 83 for
    // 2000.
    const int step = std::max(24, diameter / 24);
    for (int y = static_cast<int>(c - 0.6 * r); y < c + 0.6 * r; y += step) {
        for (int x = static_cast<int>(c - 0.6 * r); x < c + 0.6 * r; x += step) {
            // The grid is square, so its corners are cut off here; each dot left has smooth disc
            // around it, away from the limb.
            if (std::hypot(x - c, y - c) > 0.6 * r)
                continue;
            m.dots.emplace_back(x, y);
            m.photo(cv::Rect(x - 1, y - 1, 3, 3)).setTo(cv::Scalar(104, 108, 110));
        }
    }
    // With a margin of 48 this is 24, already a multiple of 8. A 700-pixel moon in its 800-pixel
    // photo gets the rectangle 24,24 752x752.
    const int left = (margin / 2) / 8 * 8;
    m.rect = Rect{left, left, side - 2 * left, side - 2 * left};
    return m;
}

// How deep the dots are below the ring around them, on average.
double DotDepth(const cv::Mat& bgr, const std::vector<cv::Point>& dots) {
    cv::Mat grey;
    cv::cvtColor(bgr, grey, cv::COLOR_BGR2GRAY);
    double sum = 0;
    for (const cv::Point& p : dots) {
        double ring = 0;
        int ringCount = 0;
        // The ring is the 13x13 square without its inner 7x7, 120 pixels in all. The gap around
        // the 3x3 dot keeps a slightly blurred dot from darkening its own reference. Each dot must
        // be at least 6 pixels from the photo's edge, as the samples are read without a bounds
        // check.
        for (int dy = -6; dy <= 6; ++dy) {
            for (int dx = -6; dx <= 6; ++dx) {
                const int d = std::max(std::abs(dx), std::abs(dy));
                if (d >= 4) {
                    ring += grey.at<uint8_t>(p.y + dy, p.x + dx);
                    ++ringCount;
                }
            }
        }
        sum += ring / ringCount - grey.at<uint8_t>(p.y, p.x);
    }
    // The list must hold at least one dot, since an empty one would divide zero by zero.
    return sum / dots.size();
}

TEST(PhotoFidelity, LargeMoonsKeepTheirDots) {
    // The shipped network: its own change of the moon stays, and what the
    // round trip through the working square took is added back.
    std::printf("moon px | dots kept, plain | dots kept, with the detail pass\n");
    // Set once the plain output falls below 90 percent at a size where the detail pass ran; a
    // single such size is enough to show that the pass makes the difference.
    bool plainLost = false;
    for (const int diameter : {450, 700, 1200, 2000}) {
        SCOPED_TRACE(diameter);
        const DottedMoon m = MakeDottedMoon(diameter);
        const double before = DotDepth(m.photo, m.dots);
        // The depths below are compared as ratios, which mean little unless the dots stand out
        // clearly to begin with.
        ASSERT_GT(before, 50);
        PhotoSettings settings;
        settings.model = LORVAN_SHIPPED_MODEL_FILE;
        const PhotoResult detailed = EnhancePhoto(nullptr, m.photo, &m.rect, settings);
        // The same settings are used again with only this flag changed, so the two results differ
        // by the detail pass alone.
        settings.plain = true;
        const PhotoResult plain = EnhancePhoto(nullptr, m.photo, &m.rect, settings);
        const double keptDetailed = DotDepth(detailed.image, m.dots) / before;
        const double keptPlain = DotDepth(plain.image, m.dots) / before;
        std::printf("%7d | %15.0f %% | %29.0f %%\n", diameter, 100 * keptPlain, 100 * keptDetailed);
        EXPECT_FALSE(plain.detailPass);
        // The rectangle's side is diameter + 48 rounded up to a multiple of 8, for example 498
        // becomes 504. When adding a diameter, choose one where both numbers fall on the same side
        // of the limit, or this expectation and the actual side may disagree.
        EXPECT_EQ(detailed.detailPass, diameter + 48 > lorvan_tool::kWorkingSquareSide);
        EXPECT_GE(keptDetailed, 0.95);
        if (detailed.detailPass) {
            plainLost = plainLost || keptPlain < 0.9;
            // The detail pass changes the rectangle only, like the plain one.
            EXPECT_EQ(cv::norm(detailed.image, m.photo, cv::NORM_INF,
                               OutsideMask(m.photo.size(), m.rect)),
                      0);
        }
    }
    EXPECT_TRUE(plainLost)
        << "the plain output kept the dots at every size: the test shows nothing";
}

TEST(PhotoFidelity, TheDetailPassKeepsTheNetworksChange) {
    // A network that halves the luma: on a large moon the detail pass must
    // still halve it, apart from the dots' own detail.
    const std::string model = HalvingModel(tooltest::FreshFolder("PhotoFidelity.Detail"));
    const DottedMoon m = MakeDottedMoon(1200);
    PhotoSettings settings;
    settings.model = model;
    const PhotoResult r = EnhancePhoto(nullptr, m.photo, &m.rect, settings);
    ASSERT_TRUE(r.detailPass);
    const int c = m.photo.cols / 2;
    // Between the dots' grid and the limb, where the disc is smooth.
    const cv::Rect smooth(c - 40, c - 600 * 8 / 10, 80, 60);
    EXPECT_NEAR(MeanLuma(r.image, smooth), 0.5 * MeanLuma(m.photo, smooth), 8);
    // Halving the luma also halves the dots' depth, so about 0.5 is expected; 0.4 allows some loss
    // but not a blurred moon.
    EXPECT_GT(DotDepth(r.image, m.dots), 0.4 * DotDepth(m.photo, m.dots));
}

// A large bright moon as a phone takes it: near-white highlands with a few
// maria and small craters, and grain; with `zoom` above 1 it is rendered that
// many times smaller and scaled up, grain and all (a digital zoom). `flat`
// marks highland pixels at least 10 square pixels from any edge.
struct BrightMoon {
    // The mask has the photo's size and is 255 on the flat highlands and 0 elsewhere, ready for
    // OpenCV's masked functions.
    cv::Mat photo;
    Rect rect;
    cv::Mat flat;
};

BrightMoon MakeBrightMoon(int diameter, int zoom, float grain) {
    // Everything is drawn at the small size first. For 1000 pixels at zoom 3 the photo's side is
    // 1080, the drawing's 360 and the drawn radius about 167.
    const int margin = 40, side = (diameter + 2 * margin + 7) / 8 * 8, small = side / zoom;
    const double c = small / 2.0, r = diameter / 2.0 / zoom;
    // Coordinates are passed to cv::circle as fixed point with 4 fractional bits, the last
    // argument of each call; this scale must stay 2 to that power.
    constexpr int kSub = 16;  // drawing's sub-pixel scale
    constexpr float kHighland = 244;
    cv::Mat truth(small, small, CV_32F, cv::Scalar(10));
    cv::circle(truth, cv::Point2d(c, c) * kSub, static_cast<int>(r * kSub), cv::Scalar(kHighland),
               cv::FILLED, cv::LINE_AA, 4);
    std::mt19937 random(11);
    std::uniform_real_distribution<double> where(-0.6, 0.6), size(0.04, 0.12);
    for (int k = 0; k < 46; ++k) {
        // Centres lie at most 0.6 of the radius off in each direction, 0.85 along the diagonal;
        // with the largest mare of 0.12 that is 0.97, so no spot crosses the limb.
        const cv::Point2d at(c + where(random) * r, c + where(random) * r);
        const bool mare = k < 6;
        // The first six spots are maria, sized by the moon. The other forty are craters of 1.5 to
        // 4.5 pixels in the finished photo, hence the division by the zoom: 4.5 is drawn as 1.5 at
        // zoom 3.
        const double radius = mare ? size(random) * r : (1.5 + k % 4) / zoom;
        cv::circle(truth, at * kSub, static_cast<int>(radius * kSub), cv::Scalar(mare ? 170 : 200),
                   cv::FILLED, cv::LINE_AA, 4);
    }
    cv::Mat edges;
    // The edges must be found before the grain is added, as noise would turn nearly every pixel
    // into an edge and leave the mask empty.
    cv::morphologyEx(truth, edges, cv::MORPH_GRADIENT, cv::Mat());
    // Each pass widens the edges by one pixel. The count follows the photo's side and is divided
    // by the zoom because the mask is enlarged later: 1080 gives 21, so 7 passes at zoom 3.
    cv::dilate(edges, edges, cv::Mat(), cv::Point(-1, -1), side * 10 / 512 / zoom);
    // The sky is just as flat, so the level test is needed to keep only the highlands.
    cv::Mat flat = (edges < 0.5) & (truth > kHighland - 1);
    std::normal_distribution<float> noise(0.f, grain);
    for (auto it = truth.begin<float>(); it != truth.end<float>(); ++it)
        *it += noise(random);
    if (zoom > 1) {
        cv::resize(truth, truth, cv::Size(side, side), 0, 0, cv::INTER_CUBIC);
        // Nearest-neighbour keeps the mask at 0 and 255, where cubic scaling would produce values
        // in between along its borders.
        cv::resize(flat, flat, cv::Size(side, side), 0, 0, cv::INTER_NEAREST);
    }
    BrightMoon m;
    cv::Mat red;
    truth.convertTo(red, CV_8U);
    // The subtractions work on 8-bit samples and stop at 0 instead of wrapping. Blue ends 4 and
    // green 1 below red, a slightly warm moon.
    cv::Mat planes[] = {red - 4, red - 1, red};
    cv::merge(planes, 3, m.photo);
    m.flat = flat;
    const int left = margin / 2 / 8 * 8;
    m.rect = Rect{left, left, side - 2 * left, side - 2 * left};
    return m;
}

cv::Mat RedOf(const cv::Mat& bgr) {
    cv::Mat red;
    cv::extractChannel(bgr, red, 2);
    // Floating point keeps the sign of later differences, which 8-bit subtraction would cut off at
    // 0.
    red.convertTo(red, CV_32F);
    return red;
}

// The spread of what is finer than a few pixels, over `where`.
double Grain(const cv::Mat& plane, const cv::Mat& where) {
    cv::Mat smooth;
    // An empty size lets OpenCV derive the kernel from the sigma of 4. Subtracting the blurred
    // plane removes shading and leaves the fine part, whose standard deviation over the mask is
    // the result.
    cv::GaussianBlur(plane, smooth, cv::Size(), 4.0);
    cv::Scalar mean, spread;
    cv::meanStdDev(plane - smooth, mean, spread, where);
    return spread[0];
}

TEST(PhotoFidelity, FlatBrightHighlandsKeepTheirGrainAndGetNoSpeckle) {
    // The network's fine change where its square holds nothing but noise
    // is its answer to that noise: it must not come out as speckle.
    struct Case {
        int diameter, zoom;
        float grain;
    } cases[] = {{2600, 1, 1.5f}, {1400, 1, 2.8f}, {1000, 3, 2.8f}};
    std::printf("moon px | zoom | grain in | grain out | darkest change\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.diameter) + " px, zoom " + std::to_string(c.zoom));
        const BrightMoon m = MakeBrightMoon(c.diameter, c.zoom, c.grain);
        // The mask must cover over a quarter of the photo, so that the figures below rest on a
        // large area and not on a few stray pixels.
        ASSERT_GT(cv::countNonZero(m.flat), m.photo.rows * m.photo.cols / 4);
        PhotoSettings settings;
        settings.model = LORVAN_SHIPPED_MODEL_FILE;
        const PhotoResult r = EnhancePhoto(nullptr, m.photo, &m.rect, settings);
        ASSERT_TRUE(r.detailPass);
        const cv::Mat in = RedOf(m.photo), out = RedOf(r.image);
        double darkest = 0;
        // The minimum over the flat area finds the single most darkened pixel. One dark speck
        // shows here even when it is too small to move the average spread.
        cv::minMaxLoc(out - in, &darkest, nullptr, nullptr, nullptr, m.flat);
        const double grainIn = Grain(in, m.flat), grainOut = Grain(out, m.flat);
        std::printf("%7d | %4d | %8.2f | %9.2f | %14.0f\n", c.diameter, c.zoom, grainIn, grainOut,
                    darkest);
        EXPECT_NEAR(grainOut / grainIn, 1.0, 0.05);
        // The spread may shift by 5 percent at most, and no flat pixel may lose more than 3
        // levels.
        EXPECT_GE(darkest, -3);
    }
}

TEST(PhotoFidelity, BatchWorkersEachRunTheirOwnPasses) {
    // Two large moons at once: each worker's library call opens its own
    // network, the enhancing one and then the identity one.
    const std::string dir = tooltest::FreshFolder("PhotoFidelity.Batch");
    const std::string model = HalvingModel(dir);
    const DottedMoon m = MakeDottedMoon(700);
    const std::string moon = std::to_string(m.rect.left) + "," + std::to_string(m.rect.top) + "," +
                             std::to_string(m.rect.width) + "," + std::to_string(m.rect.height);
    cv::Mat mirrored;
    // Mirroring gives a second photo of the same size with other content, so results swapped or
    // mixed between the workers would show. The centred rectangle fits both.
    cv::flip(m.photo, mirrored, 1);
    ASSERT_TRUE(cv::imwrite(dir + "/a.png", m.photo));
    ASSERT_TRUE(cv::imwrite(dir + "/b.png", mirrored));
    // Each photo is first run alone; these files are the reference for the batch.
    for (const char* name : {"a", "b"}) {
        const tooltest::Run single = tooltest::RunProgram(
            LORVAN_ENHANCE_PATH, {dir + "/" + name + ".png", dir + "/" + name + "-alone.png",
                                  "--moon", moon, "--model", model, "-q"});
        ASSERT_EQ(single.status, 0) << single.err;
    }
    // How two workers overlap varies from run to run, so repeating the batch gives a clash between
    // them more chances to appear.
    for (int round = 0; round < 3; ++round) {
        const tooltest::Run batch = tooltest::RunProgram(
            LORVAN_ENHANCE_PATH, {"-o", dir + "/out", "-j", "2", dir + "/a.png", dir + "/b.png",
                                  "--moon", moon, "--model", model, "-q"});
        ASSERT_EQ(batch.status, 0) << batch.err;
        for (const char* name : {"a", "b"}) {
            EXPECT_EQ(tooltest::ReadBytes(dir + "/out/" + name + ".png"),
                      tooltest::ReadBytes(dir + "/" + name + "-alone.png"))
                << name;
        }
    }
}

TEST(PhotoFidelity, BuffersKeptFromPhotoToPhotoChangeNoResult) {
    // One worker's buffers through photos of two sizes, back and forth, with
    // and without the detail pass: each result is the one a fresh run gives,
    // and the frames are mapped again only when the size changes.
    const std::string model = HalvingModel(tooltest::FreshFolder("PhotoFidelity.Kept"));
    const DottedMoon large = MakeDottedMoon(700);
    cv::Mat mirrored;
    cv::flip(large.photo, mirrored, 1);
    const cv::Mat night = NightScene();
    struct Step {
        // The steps only point to the photos and rectangles, which must therefore outlive the
        // loop.
        const cv::Mat* photo;
        const Rect* moon;
        bool sameFrames;  // as the step before
    } steps[] = {{&large.photo, &large.rect, false},
                 {&mirrored, &large.rect, true},
                 {&night, &kMoon, false},
                 {&large.photo, &large.rect, false}};
    // These buffers live outside the loop on purpose, so that each step starts with whatever the
    // one before left in them; the fresh call in the loop gets none.
    lorvan_tool::PhotoBuffers buffers;
    size_t mapped = 0;
    for (size_t i = 0; i < sizeof(steps) / sizeof(steps[0]); ++i) {
        SCOPED_TRACE(i);
        PhotoSettings settings;
        settings.model = model;
        const PhotoResult kept =
            EnhancePhoto(nullptr, *steps[i].photo, steps[i].moon, settings, &buffers);
        const PhotoResult fresh = EnhancePhoto(nullptr, *steps[i].photo, steps[i].moon, settings);
        // The dotted moon's rectangle is 752 pixels wide and needs the detail pass; the night
        // scene's 208 does not.
        EXPECT_EQ(kept.detailPass, steps[i].photo != &night);
        EXPECT_EQ(cv::norm(kept.image, fresh.image, cv::NORM_INF), 0);
        EXPECT_EQ(kept.changedPixels, fresh.changedPixels);
        // The count is expected to rise by two when the size changes and to stay otherwise, so it
        // runs 2, 2, 4, 6 over the steps.
        EXPECT_EQ(buffers.framesMapped, mapped + (steps[i].sameFrames ? 0 : 2));
        mapped = buffers.framesMapped;
    }
}

TEST(PhotoFidelity, ABatchWorkerGivesEveryPhotoWhatItGetsAlone) {
    // One worker keeps its frames, planes and detail buffers across photos
    // of two sizes.
    const std::string dir = tooltest::FreshFolder("PhotoFidelity.Worker");
    const DottedMoon m = MakeDottedMoon(700);
    cv::Mat mirrored;
    cv::flip(m.photo, mirrored, 1);
    ASSERT_TRUE(cv::imwrite(dir + "/a.png", m.photo));
    ASSERT_TRUE(cv::imwrite(dir + "/b.png", NightScene()));
    ASSERT_TRUE(cv::imwrite(dir + "/c.png", mirrored));
    // The last photo is the first one again, which shows that the photos in between leave nothing
    // behind that alters the result.
    ASSERT_TRUE(cv::imwrite(dir + "/d.png", m.photo));
    const std::vector<std::string> names = {"a", "b", "c", "d"};
    // The night scene's rectangle is clamped to its frame.
    const std::string moon = std::to_string(m.rect.left) + "," + std::to_string(m.rect.top) + "," +
                             std::to_string(m.rect.width) + "," + std::to_string(m.rect.height);
    for (const std::string& name : names) {
        const std::string in = dir + "/" + name + ".png", out = dir + "/" + name + "-alone.png";
        const tooltest::Run alone = tooltest::RunProgram(
            LORVAN_ENHANCE_PATH, tooltest::WithModel({in, out, "--moon", moon, "-q"}));
        ASSERT_EQ(alone.status, 0) << alone.err;
    }
    // With -j 1 a single worker takes all four photos in one process, unlike the separate runs
    // above.
    const tooltest::Run batch = tooltest::RunProgram(
        LORVAN_ENHANCE_PATH,
        tooltest::WithModel({"-o", dir + "/out", "-j", "1", dir + "/a.png", dir + "/b.png",
                             dir + "/c.png", dir + "/d.png", "--moon", moon, "-q"}));
    ASSERT_EQ(batch.status, 0) << batch.err;
    for (const std::string& name : names) {
        EXPECT_EQ(tooltest::ReadBytes(dir + "/out/" + name + ".png"),
                  tooltest::ReadBytes(dir + "/" + name + "-alone.png"))
            << name;
    }
}

TEST(PhotoFidelity, ARectangleOfPlainSkyChangesNothingAndSaysSo) {
    const std::string dir = tooltest::FreshFolder("PhotoFidelity.Sky");
    // One uniform colour leaves nothing in the rectangle to enhance. The run still has to succeed,
    // write the output file and state that nothing changed.
    const cv::Mat sky(240, 320, CV_8UC3, cv::Scalar(30, 18, 14));
    ASSERT_TRUE(cv::imwrite(dir + "/sky.png", sky));
    const tooltest::Run r = tooltest::RunProgram(
        LORVAN_ENHANCE_PATH,
        tooltest::WithModel({dir + "/sky.png", dir + "/out.png", "--moon", "64,64,128,128"}));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("the library changed no pixel: IN itself is the unchanged photo"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(cv::norm(cv::imread(dir + "/out.png"), sky, cv::NORM_INF), 0);
}

TEST(PhotoFidelity, RefusesWhatTheLibraryCannotTake) {
    const cv::Mat scene = NightScene();
    cv::Mat floating;
    // The float picture comes with a valid rectangle, so only its sample format can be the cause
    // of the refusal.
    scene.convertTo(floating, CV_32FC3, 1 / 255.0);
    struct Case {
        cv::Mat picture;
        Rect moon;
        int status;
        const char* says;
    } cases[] = {
        {floating, kMoon, lorvan_tool::kExitInput, "unsupported sample format (32-bit float"},
        {scene, Rect{640, 100, 100, 100}, lorvan_tool::kExitRect, "lies outside the 640x480 frame"},
        {scene, Rect{100, 480, 100, 100}, lorvan_tool::kExitRect, "lies outside the 640x480 frame"},
        // Clamped to the frame, too little is left.
        {scene, Rect{630, 100, 100, 100}, lorvan_tool::kExitRect, "smaller than 16x16"},
        {scene, Rect{100, 100, 7, 100}, lorvan_tool::kExitRect, "smaller than 16x16"},
    };
    // The rectangles probe the limits: column 640 and row 480 are the first ones outside the
    // frame, and one starting at column 630 keeps only 10 columns after clamping, below the 16
    // required.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.says);
        PhotoSettings settings;
        settings.name = "night.png";
        try {
            EnhancePhoto(nullptr, c.picture, &c.moon, settings);
            // Reached only when no exception was thrown; without it an accepted input would pass
            // unnoticed.
            ADD_FAILURE() << "no error";
        } catch (const lorvan_tool::ToolError& e) {
            EXPECT_EQ(e.code(), c.status);
            // Searching backwards from position 0 can match only at the very start, so this checks
            // that the message begins with the photo's name.
            EXPECT_EQ(std::string(e.what()).rfind("night.png: ", 0), 0u) << e.what();
            EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
        }
    }
}

}  // namespace
