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
#include <string>
#include <vector>

#include "host_camera.h"
#include "host_fixture.h"
#include "lorvan_algo.h"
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
    const TensorBufferConfig in = ZrNNTensorConfig(1, 512, 512, "Placeholder");
    const TensorBufferConfig out = ZrNNTensorConfig(1, 512, 512, "output");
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
    for (int r = 0; r < 512; ++r) {
        for (int c = 0; c < 512; ++c) {
            const bool disc = std::hypot(r - 256.0, c - 256.0) < 200.0;
            x[r * 512 + c] = (disc ? 0.7f : 0.04f) + float(rng() % 16) / 512.0f;
        }
    }
    NNTensorBuffer* ins[] = {input};
    NNTensorBuffer* outs[] = {output};
    ASSERT_EQ(NNModelRun(manager, "lorvan", ins, 1, outs, 1, 1000), 0) << ZrNNStandInLastError();
    // A restoring network: the output stays in range and near its input.
    double maxDiff = 0;
    for (int i = 0; i < 512 * 512; ++i) {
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
    Image Enhance(const Image& luma, int left, int top, int width, int height) {
        Nv12Frame src(luma.width, luma.height, luma.width),
            dst(luma.width, luma.height, luma.width);
        const size_t lumaBytes = luma.pixels.size();
        std::memcpy(src.data(), luma.pixels.data(), lumaBytes);
        std::memset(src.data() + lumaBytes, 128, lumaBytes / 2);
        LorvanAlgoProcessParam p = testhost::MakeProcessParam(src, dst, left, top, width, height);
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

TEST_F(MoonModelTest, RestoresARenderedCaptureInsideTheDisc) {
    const std::string dir = LORVAN_MOON_CASE_DIR;
    const Image capture = ReadPgm(dir + "/moon_case_capture.pgm");
    const Image truth = ReadPgm(dir + "/moon_case_truth.pgm");
    std::ifstream geometry(dir + "/moon_case.txt");
    std::string comment;
    std::getline(geometry, comment);
    int width = 0, height = 0, left = 0, top = 0, roiWidth = 0, roiHeight = 0;
    Disc disc{};
    geometry >> width >> height >> left >> top >> roiWidth >> roiHeight >> disc.x >> disc.y >>
        disc.radius;
    ASSERT_TRUE(geometry) << dir << "/moon_case.txt";
    ASSERT_EQ(capture.width, width) << dir << "/moon_case_capture.pgm";
    ASSERT_EQ(capture.height, height);
    ASSERT_EQ(truth.width, width) << dir << "/moon_case_truth.pgm";
    ASSERT_EQ(truth.height, height);

    const Image out = Enhance(capture, left, top, roiWidth, roiHeight);
    const double before = DiscPsnr(capture, truth, disc);
    const double after = DiscPsnr(out, truth, disc);
    EXPECT_GE(after - before, 0.5) << "PSNR inside the disc: capture " << before << " dB, "
                                   << "enhanced " << after << " dB";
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
