// The shipped moon network: a graph the runtime stand-in loads and runs as
// the library describes it, and through the whole library it must restore a
// rendered capture's disc and must not paint texture on a disc without any.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "host_camera.h"
#include "host_fixture.h"
#include "lorvan_algo.h"
#include "model/model_contract.h"
#include "test_model.h"
#include "zr_nn_records.h"
#include "zr_nn_stand_in_controls.h"

namespace {

using testhost::Nv12Frame;

// An 8-bit grey image.
struct Image {
    int width = 0, height = 0;
    std::vector<uint8_t> pixels;
    uint8_t at(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};

// Binary PGM ("P5", maximum 255, no comments); empty on any other content.
Image ReadPgm(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    Image img;
    int maxValue = 0;
    in >> magic >> img.width >> img.height >> maxValue;
    if (!in || magic != "P5" || maxValue != 255 || img.width < 1 || img.height < 1)
        return {};
    in.get();
    img.pixels.resize(static_cast<size_t>(img.width) * img.height);
    if (!in.read(reinterpret_cast<char*>(img.pixels.data()), img.pixels.size()))
        return {};
    return img;
}

struct Disc {
    double x, y, radius;
    bool Inside(int px, int py) const {
        // One pixel inside the rim, where the truth is unambiguous.
        return std::hypot(px - x, py - y) <= radius - 1.0;
    }
};

// PSNR of `a` against `truth` over the pixels inside `disc`.
double DiscPsnr(const Image& a, const Image& truth, const Disc& disc) {
    double sum = 0;
    long n = 0;
    for (int y = 0; y < truth.height; ++y) {
        for (int x = 0; x < truth.width; ++x) {
            if (!disc.Inside(x, y))
                continue;
            const double d = double(a.at(x, y)) - double(truth.at(x, y));
            sum += d * d;
            ++n;
        }
    }
    return 10.0 * std::log10(255.0 * 255.0 / (sum / double(n)));
}

// Spread of the difference between neighbouring samples inside the disc:
// noise and texture both raise it, smoothing lowers it.
double DiscRoughness(const Image& a, const Disc& disc) {
    double sum = 0;
    long n = 0;
    for (int y = 0; y < a.height; ++y) {
        for (int x = 0; x + 1 < a.width; ++x) {
            if (!disc.Inside(x, y) || !disc.Inside(x + 1, y))
                continue;
            const double d = double(a.at(x + 1, y)) - double(a.at(x, y));
            sum += d * d;
            ++n;
        }
    }
    return std::sqrt(sum / double(n));
}

std::vector<uint8_t> ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

TEST(ShippedModel, TheRuntimeLoadsItAndRunsTheSquare) {
    const std::vector<uint8_t> model = ReadBytes(testmodel::PathOf(testmodel::Network::kShipped));
    ASSERT_FALSE(model.empty()) << testmodel::PathOf(testmodel::Network::kShipped);
    ZrNNStandInClearFaults();
    ZrNNStandInResetLog();
    const ModelManagerConfig managerConfig = ZrNNManagerConfig();
    constexpr int kSide = lorvan::contract::kSquareSide;
    const TensorBufferConfig in = ZrNNTensorConfig(1, kSide, kSide, lorvan::contract::kInputName);
    const TensorBufferConfig out = ZrNNTensorConfig(1, kSide, kSide, lorvan::contract::kOutputName);
    const TensorBufferConfig* inputs[] = {&in};
    const TensorBufferConfig* outputs[] = {&out};
    const ModelLoadInfo info =
        ZrNNLoadInfo("lorvan", model.data(), static_cast<uint32_t>(model.size()), inputs, outputs);

    NNModelManager* manager = NNModelManagerCreateWithConfig(&managerConfig);
    ASSERT_NE(manager, nullptr);
    NNTensorBuffer* input = NNTensorBufferCreateWithConfig(manager, &in);
    NNTensorBuffer* output = NNTensorBufferCreateWithConfig(manager, &out);
    ASSERT_NE(input, nullptr);
    ASSERT_NE(output, nullptr);
    EXPECT_EQ(NNModelLoadFromBuffer(manager, &info, 1), 0) << ZrNNStandInLastError();
    float* x = static_cast<float*>(NNTensorBufferGetData(input));
    const float* y = static_cast<const float*>(NNTensorBufferGetData(output));
    // A bright disc with grain on a dark sky.
    std::mt19937 rng(3);
    for (int r = 0; r < kSide; ++r) {
        for (int c = 0; c < kSide; ++c) {
            const bool disc = std::hypot(r - kSide / 2.0, c - kSide / 2.0) < 200.0;
            x[r * kSide + c] = (disc ? 0.7f : 0.04f) + float(rng() % 16) / 512.0f;
        }
    }
    NNTensorBuffer* ins[] = {input};
    NNTensorBuffer* outs[] = {output};
    ASSERT_EQ(NNModelRun(manager, "lorvan", ins, 1, outs, 1, 1000), 0) << ZrNNStandInLastError();
    // A restoring network: the output stays in range and near its input.
    double maxDiff = 0;
    for (int i = 0; i < kSide * kSide; ++i) {
        ASSERT_TRUE(y[i] >= 0.0f && y[i] <= 1.0f) << i << ": " << y[i];
        maxDiff = std::max(maxDiff, double(std::fabs(y[i] - x[i])));
    }
    EXPECT_LT(maxDiff, 0.5);
    EXPECT_GT(maxDiff, 0.0) << "the shipped model is the identity";
    NNTensorBufferDestroy(output);
    NNTensorBufferDestroy(input);
    EXPECT_EQ(NNModelUnload(manager), 0);
    NNModelManagerDestroy(manager);
    EXPECT_EQ(ZrNNStandInViolations(), 0u) << ZrNNStandInLastError();
}

class MoonModelTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(testmodel::Use(testmodel::Network::kShipped))
            << "no shipped model at " << testmodel::PathOf(testmodel::Network::kShipped);
        testhost::SetProperties({});
        handle_ = testhost::InitHandle();
        ZrNNStandInClearFaults();
        ZrNNStandInResetLog();
    }
    void TearDown() override {
        LorvanAlgoDeinit(&handle_);
        EXPECT_EQ(hostsim::LiveAllocations(), 0u);
        EXPECT_EQ(ZrNNStandInLiveHandles(), 0u);
        EXPECT_EQ(ZrNNStandInViolations(), 0u) << ZrNNStandInLastError();
        testmodel::UseConfigured();
    }

    // Luma through LorvanAlgoProcess with neutral chroma; checks that the
    // frame was enhanced and that nothing outside the rounded rectangle moved.
    Image Enhance(const Image& luma, int left, int top, int width, int height,
                  bool fusion = false) {
        Nv12Frame src(luma.width, luma.height, luma.width),
            dst(luma.width, luma.height, luma.width);
        const size_t lumaBytes = luma.pixels.size();
        std::memcpy(src.data(), luma.pixels.data(), lumaBytes);
        std::memset(src.data() + lumaBytes, 128, lumaBytes / 2);
        LorvanAlgoProcessParam p =
            testhost::MakeProcessParam(src, dst, left, top, width, height, fusion);
        EXPECT_EQ(LorvanAlgoProcess(handle_, &p, sizeof(p)), RC_OK) << ZrNNStandInLastError();
        const int l = left / 8 * 8, t = top / 8 * 8, r = l + width / 8 * 8, b = t + height / 8 * 8;
        long outside = 0;
        for (int y = 0; y < luma.height; ++y) {
            for (int x = 0; x < luma.width; ++x) {
                const bool in = x >= l && x < r && y >= t && y < b;
                const size_t i = static_cast<size_t>(y) * luma.width + x;
                outside += !in && dst.data()[i] != src.data()[i];
            }
        }
        EXPECT_EQ(outside, 0) << "luma bytes changed outside the rectangle";
        Image out = luma;
        std::memcpy(out.pixels.data(), dst.data(), lumaBytes);
        return out;
    }
    void* handle_ = nullptr;
};

// Mean of `a` minus mean of `truth` inside `disc` away from its limb, where
// the capture's blur moves light out of the disc, in DN.
double DiscShift(const Image& a, const Image& truth, const Disc& disc) {
    const double inner = disc.radius - std::max(6.0, 0.04 * disc.radius);
    double sum = 0;
    long n = 0;
    for (int y = 0; y < truth.height; ++y) {
        for (int x = 0; x < truth.width; ++x) {
            if (std::hypot(x - disc.x, y - disc.y) <= inner) {
                sum += double(a.at(x, y)) - double(truth.at(x, y));
                ++n;
            }
        }
    }
    return sum / double(n);
}

struct RenderedCase {
    std::string name;
    bool fusion = false;
    int width = 0, height = 0, left = 0, top = 0, roiWidth = 0, roiHeight = 0;
    Disc disc{};
    Image capture, truth;
};

// The held-out renders of tools/moon_model/make_test_case.py.
std::vector<RenderedCase> ReadCases() {
    const std::string dir = LORVAN_MOON_CASE_DIR;
    std::ifstream list(dir + "/moon_cases.txt");
    std::vector<RenderedCase> cases;
    std::string line;
    while (std::getline(list, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream in(line);
        RenderedCase c;
        int fusion = 0;
        in >> c.name >> fusion >> c.width >> c.height >> c.left >> c.top >> c.roiWidth >>
            c.roiHeight >> c.disc.x >> c.disc.y >> c.disc.radius;
        if (!in)
            return {};
        c.fusion = fusion != 0;
        c.capture = ReadPgm(dir + "/moon_" + c.name + "_capture.pgm");
        c.truth = ReadPgm(dir + "/moon_" + c.name + "_truth.pgm");
        cases.push_back(c);
    }
    return cases;
}

// Each rendered case through the library with the shipped network and with
// the identity network: the shipped one must gain over both (on a dilated
// square too, where it has to undo the dilation) and keep the disc's
// brightness.
TEST_F(MoonModelTest, RestoresHeldOutRendersAndKeepsTheirBrightness) {
    struct Expectation {
        const char* name;
        double minGainOverCapture;   // dB
        double minGainOverIdentity;  // dB
    };
    const Expectation expectations[] = {
        {"near", 0.35, 0.45},
        {"far", 0.45, 0.6},
        {"small", 0.3, 0.5},
        {"fused", 0.5, 1.5},
        // Through the held-out capture model, which training never saw.
        {"phone", 0.1, 0.2},
    };
    const std::vector<RenderedCase> cases = ReadCases();
    ASSERT_EQ(cases.size(), std::size(expectations)) << LORVAN_MOON_CASE_DIR "/moon_cases.txt";
    for (size_t i = 0; i < cases.size(); ++i) {
        const RenderedCase& c = cases[i];
        const Expectation& e = expectations[i];
        SCOPED_TRACE(c.name);
        ASSERT_EQ(c.name, e.name);
        ASSERT_EQ(c.capture.width, c.width);
        ASSERT_EQ(c.capture.height, c.height);
        ASSERT_EQ(c.truth.width, c.width);
        ASSERT_EQ(c.truth.height, c.height);

        ASSERT_TRUE(testmodel::Use(testmodel::Network::kShipped));
        const Image out = Enhance(c.capture, c.left, c.top, c.roiWidth, c.roiHeight, c.fusion);
        ASSERT_TRUE(testmodel::Use(testmodel::Network::kIdentity));
        const Image plain = Enhance(c.capture, c.left, c.top, c.roiWidth, c.roiHeight, c.fusion);
        const double capture = DiscPsnr(c.capture, c.truth, c.disc);
        const double identity = DiscPsnr(plain, c.truth, c.disc);
        const double model = DiscPsnr(out, c.truth, c.disc);
        const std::string figures = "PSNR inside the disc: capture " + std::to_string(capture) +
                                    " dB, identity network " + std::to_string(identity) +
                                    " dB, shipped network " + std::to_string(model) + " dB";
        EXPECT_GE(model - capture, e.minGainOverCapture) << figures;
        EXPECT_GE(model - identity, e.minGainOverIdentity) << figures;
        // The library's roundings make an unbiased square darker; the
        // network is calibrated to make up for them.
        EXPECT_LE(std::fabs(DiscShift(out, c.truth, c.disc)), 0.75)
            << "mean shift inside the disc " << DiscShift(out, c.truth, c.disc) << " DN";
    }
}

// An overexposed full moon: where the capture sits at the top of its range
// nothing is known but that it is bright, so the network may not darken it
// (beyond what the library's own scaling round trip does, which the
// identity network shows).
TEST_F(MoonModelTest, ClippedPixelsStayClipped) {
    const int side = 320;
    const Disc disc{160.0, 160.0, 130.0};
    Image luma{side, side, std::vector<uint8_t>(static_cast<size_t>(side) * side)};
    std::mt19937 rng(9);
    std::normal_distribution<double> grain(0.0, 1.0);
    for (int y = 0; y < side; ++y) {
        for (int x = 0; x < side; ++x) {
            const double rho = std::hypot(x - disc.x, y - disc.y);
            const double edge = 1.0 / (1.0 + std::exp((rho - disc.radius) / 1.5));
            // Maria and craters dark enough to stay below the clip, a bright
            // rest exposed well past it.
            const double marks = 60.0 * (std::sin(x * 0.11) * std::sin(y * 0.07) > 0.6);
            const double v = 12.0 + edge * (300.0 - marks - 0.6 * rho) + 2.0 * grain(rng);
            luma.pixels[static_cast<size_t>(y) * side + x] =
                static_cast<uint8_t>(std::clamp(std::floor(v + 0.5), 0.0, 255.0));
        }
    }
    const Image out = Enhance(luma, 16, 16, 288, 288);
    ASSERT_TRUE(testmodel::Use(testmodel::Network::kIdentity));
    const Image plain = Enhance(luma, 16, 16, 288, 288);
    long clipped = 0;
    int darkest = 0;
    for (size_t i = 0; i < luma.pixels.size(); ++i) {
        if (luma.pixels[i] == 255) {
            ++clipped;
            darkest = std::max(darkest, int(plain.pixels[i]) - int(out.pixels[i]));
        }
    }
    ASSERT_GT(clipped, 10000);
    EXPECT_LE(darkest, 2) << "a clipped pixel darkened by " << darkest << " levels";
}

TEST_F(MoonModelTest, ATexturelessDiscGetsSmootherNotTextured) {
    // A uniform disc, blurred by the optics, with shot-like grain.
    const int side = 288;
    const Disc disc{144.0, 144.0, 110.0};
    Image luma{side, side, std::vector<uint8_t>(static_cast<size_t>(side) * side)};
    std::mt19937 rng(5);
    std::normal_distribution<double> grain(0.0, 1.0);
    for (int y = 0; y < side; ++y) {
        for (int x = 0; x < side; ++x) {
            const double edge = std::hypot(x - disc.x, y - disc.y) - disc.radius;
            const double level = 10.0 + 170.0 / (1.0 + std::exp(edge / 1.5));
            const double v = level + std::sqrt(level * 0.25) * grain(rng);
            luma.pixels[static_cast<size_t>(y) * side + x] =
                static_cast<uint8_t>(std::clamp(std::floor(v + 0.5), 0.0, 255.0));
        }
    }
    const Image out = Enhance(luma, 24, 24, 240, 240);
    EXPECT_LT(DiscRoughness(out, disc), DiscRoughness(luma, disc));
}

}  // namespace
