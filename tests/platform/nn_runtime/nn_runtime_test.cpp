// The CPU runtime stand-in on its own: record checks, names and shapes,
// real networks, broken model bytes, handle accounting, the compiled-model
// cache and the thread count.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <thread>

#include "log_capture.h"
#include "model/model_contract.h"
#include "onnx_model_writer.h"
#include "zr_nn_records.h"
#include "zr_nn_stand_in_controls.h"

namespace {

using lorvan::contract::kInputName;
using lorvan::contract::kOutputName;

// Tests take this accepted record as it is or change one field of it, so a refusal can be put down
// to that field.
ModelManagerConfig ManagerConfig() { return ZrNNManagerConfig(); }

// Height goes before width: TensorConfig(1, 6, 11, name) is 6 rows of 11. Swapped arguments would
// pass unnoticed in the tests that use square shapes.
TensorBufferConfig TensorConfig(uint32_t channels, uint32_t height, uint32_t width,
                                const char* name) {
    return ZrNNTensorConfig(channels, height, width, name);
}

// A missing file, a failed open and a short read all come back as an empty vector, the same as an
// empty file. Callers therefore test for empty, as the parse helper of the ONNX test data does.
std::vector<uint8_t> ReadAll(const std::string& path) {
    std::vector<uint8_t> bytes;
    std::error_code ec;
    // The overload with an error code does not throw on a missing file; the code then also decides
    // whether the file is opened at all.
    const auto size = std::filesystem::file_size(path, ec);
    std::FILE* f = ec ? nullptr : std::fopen(path.c_str(), "rb");
    if (f == nullptr)
        return bytes;
    bytes.resize(size);
    // The size test keeps fread away from the data pointer of an empty vector, which may be null.
    // A partial read is dropped whole, so a caller never parses half a file.
    if (size > 0 && std::fread(bytes.data(), 1, bytes.size(), f) != bytes.size())
        bytes.clear();
    std::fclose(f);
    return bytes;
}

// Gives a copy taken at the moment of the call. A test that wants to see a later step has to call
// it again, and the checks below do so after each step.
ZrNNStandInCounters Counters() {
    ZrNNStandInCounters c{};
    ZrNNStandInGetCounters(&c);
    return c;
}

// A process started with ZR_NN_THREADS takes that count at its first
// manager. CTest also runs this alone in a process with ZR_NN_THREADS=3;
// defined first, so that no other test has chosen the threads before it.
TEST(NNRuntimeEnvironment, ThreadCountTakenFromTheEnvironment) {
    const char* env = std::getenv("ZR_NN_THREADS");
    if (env == nullptr) {
        GTEST_SKIP() << "ZR_NN_THREADS not set";
    }
    const ModelManagerConfig mc = ManagerConfig();
    NNModelManager* m = NNModelManagerCreateWithConfig(&mc);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(ZrNNStandInThreads(), std::atoi(env));
    NNModelManagerDestroy(m);
}

// Faults, the model cache, the counters and the captured log belong to the process and not to a
// test, so they are put back before each one. A test that provokes a violation on purpose must
// call ZrNNStandInResetLog before it ends, or TearDown fails it.
class NNRuntimeTest : public ::testing::Test {
protected:
    void SetUp() override {
        ZrNNStandInClearFaults();
        // A model kept from an earlier test would turn a first load into a cache hit and upset
        // counts such as modelsChecked and netsBuilt.
        ZrNNStandInEmptyCache();
        ZrNNStandInResetLog();
        testlog::Clear();
    }
    void TearDown() override {
        // GoogleTest calls TearDown after the test body has returned, so Sessions local to the
        // body have already released their handles here. Whatever is still live was leaked by the
        // test or by the runtime.
        EXPECT_EQ(ZrNNStandInLiveHandles(), 0u);
        EXPECT_EQ(ZrNNStandInViolations(), 0u) << ZrNNStandInLastError();
    }
};

// One manager with an input and an output tensor, torn down in order.
struct Session {
    // An output side of 0 means the same as the input's: Session(8, 8) has an 8x8 output,
    // Session(8, 8, 8, 9) one of 8 rows by 9. Nothing is loaded yet; that is left to Load, or to a
    // test that fills in info by hand.
    Session(uint32_t h, uint32_t w, uint32_t outH = 0, uint32_t outW = 0)
        : inputConfig(TensorConfig(1, h, w, kInputName)),
          outputConfig(TensorConfig(1, outH ? outH : h, outW ? outW : w, kOutputName)) {
        const ModelManagerConfig config = ManagerConfig();
        manager = NNModelManagerCreateWithConfig(&config);
        // Both tensors are made with the manager, so it has to exist first. The runtime refuses a
        // null manager, and a run refuses a tensor that belongs to another one.
        input = NNTensorBufferCreateWithConfig(manager, &inputConfig);
        output = NNTensorBufferCreateWithConfig(manager, &outputConfig);
        // Clears flags and the reserved fields, which must be zero: the load record test shows
        // that a single 1 in any of them is refused.
        std::memset(&info, 0, sizeof(info));
        // Has to equal the default name in Run, since a run under another name than the loaded one
        // is refused.
        info.modelName = "lorvan";
        info.tag = 0x43414645;
        info.version = 1;
        info.format = 4;
        info.inputCount = 1;
        info.outputCount = 1;
        info.inputs = inputList;
        info.outputs = outputList;
    }
    // The tensors go before their manager, because destroying a manager that still has a tensor
    // counts as a violation. Unload returns 0 even when nothing is loaded, so this also holds for
    // sessions whose load failed or never took place.
    ~Session() {
        NNTensorBufferDestroy(output);
        NNTensorBufferDestroy(input);
        EXPECT_EQ(NNModelUnload(manager), 0);
        NNModelManagerDestroy(manager);
    }
    // Can be called again after a failed load, as the fault test does, but a second load on a
    // loaded manager is refused.
    int32_t Load(const std::vector<uint8_t>& bytes) {
        // The bytes are copied into the session because info points at them and callers often pass
        // a temporary. The runtime looks at the record again when it runs, so what the record
        // refers to should live as long as the load.
        model = bytes;
        info.modelData = model.data();
        info.modelSize = static_cast<uint32_t>(model.size());
        return NNModelLoadFromBuffer(manager, &info, 1);
    }
    // The name is a parameter so that tests can ask for one that was not loaded. Tensors and
    // counts are fixed here; tests of those call NNModelRun themselves.
    int32_t Run(const char* name = "lorvan") {
        NNTensorBuffer* in[1] = {input};
        NNTensorBuffer* out[1] = {output};
        return NNModelRun(manager, name, in, 1, out, 1, 1000);
    }
    // Asks the runtime for the pointer on each call, so a fault set in between shows at once: with
    // the output data fault set, Out() gives null while In() still works.
    float* In() { return static_cast<float*>(NNTensorBufferGetData(input)); }
    float* Out() { return static_cast<float*>(NNTensorBufferGetData(output)); }

    TensorBufferConfig inputConfig;
    TensorBufferConfig outputConfig;
    // These lists point at the configs above, and info points at the lists. A copied or moved
    // Session would still refer to the old object, so it must stay where it was built; a vector of
    // sessions holds them by pointer.
    const TensorBufferConfig* inputList[1] = {&inputConfig};
    const TensorBufferConfig* outputList[1] = {&outputConfig};
    ModelLoadInfo info;
    std::vector<uint8_t> model;
    NNModelManager* manager = nullptr;
    NNTensorBuffer* input = nullptr;
    NNTensorBuffer* output = nullptr;
};

TEST_F(NNRuntimeTest, ManagerConfigOtherThanTheFixedValuesIsRefused) {
    // One field per entry. The reserved entries include the last byte or word that a partial check
    // would miss, such as reserved1[19].
    const std::vector<std::function<void(ModelManagerConfig&)>> mutations = {
        [](ModelManagerConfig& c) { c.reserved0[5] = 1; },
        [](ModelManagerConfig& c) { c.backend = 1; },
        [](ModelManagerConfig& c) { c.performance = 0; },
        [](ModelManagerConfig& c) { c.instanceCount = 2; },
        [](ModelManagerConfig& c) { c.reserved1[19] = 1; },
    };
    for (size_t i = 0; i < mutations.size(); ++i) {
        // A fresh record on each pass keeps an earlier change from causing the refusal. The index
        // printed on failure names the entry, 0 being reserved0[5].
        ModelManagerConfig c = ManagerConfig();
        mutations[i](c);
        EXPECT_EQ(NNModelManagerCreateWithConfig(&c), nullptr) << i;
    }
    EXPECT_EQ(NNModelManagerCreateWithConfig(nullptr), nullptr);
}

TEST_F(NNRuntimeTest, TensorConfigOtherThanTheFixedValuesIsRefused) {
    const ModelManagerConfig mc = ManagerConfig();
    NNModelManager* manager = NNModelManagerCreateWithConfig(&mc);
    ASSERT_NE(manager, nullptr);
    // The entry with both sides at 65536 is about overflow: 65536 * 65536 is 4294967296, which
    // wraps to 0 in 32 bits, so a size computed that way would look tiny. The name "input" is
    // refused because it is not the contract's input name.
    const std::vector<std::function<void(TensorBufferConfig&)>> mutations = {
        [](TensorBufferConfig& c) { c.batch = 2; },
        [](TensorBufferConfig& c) { c.channels = 0; },
        [](TensorBufferConfig& c) { c.width = 0; },
        [](TensorBufferConfig& c) { c.height = 0; },
        [](TensorBufferConfig& c) { c.width = c.height = 65536; },
        [](TensorBufferConfig& c) { c.layout = 1; },
        [](TensorBufferConfig& c) { c.dataType = 0; },
        [](TensorBufferConfig& c) { c.dataType = 2; },
        [](TensorBufferConfig& c) { c.bufferCount = 2; },
        [](TensorBufferConfig& c) { c.reserved[2] = 1; },
        [](TensorBufferConfig& c) { c.name = "input"; },
        [](TensorBufferConfig& c) { c.name = nullptr; },
    };
    for (size_t i = 0; i < mutations.size(); ++i) {
        TensorBufferConfig c = TensorConfig(1, 8, 8, kInputName);
        mutations[i](c);
        EXPECT_EQ(NNTensorBufferCreateWithConfig(manager, &c), nullptr) << i;
    }
    const TensorBufferConfig good = TensorConfig(1, 8, 8, kInputName);
    // The record passed with the null manager is the one accepted on the next line, so the refusal
    // can come from the manager alone.
    EXPECT_EQ(NNTensorBufferCreateWithConfig(nullptr, &good), nullptr);
    NNTensorBuffer* t = NNTensorBufferCreateWithConfig(manager, &good);
    ASSERT_NE(t, nullptr);
    EXPECT_NE(NNTensorBufferGetData(t), nullptr);
    NNTensorBufferDestroy(t);
    EXPECT_EQ(NNModelUnload(manager), 0);  // nothing loaded is no failure
    NNModelManagerDestroy(manager);
}

TEST_F(NNRuntimeTest, LoadRecordOtherThanTheFixedValuesIsRefused) {
    const std::vector<uint8_t> model = onnxw::IdentityModel(8, 8);
    // The last entry changes the config after the tensor was made from it. The load reaches that
    // config through info.inputs and so has to notice the change. The swap entry leaves both lists
    // valid but in each other's role.
    const std::vector<std::function<void(Session&)>> mutations = {
        [](Session& s) { s.info.modelName = ""; },
        [](Session& s) { s.info.modelName = nullptr; },
        [](Session& s) { s.info.tag = 0x46414345; },
        [](Session& s) { s.info.version = 2; },
        [](Session& s) { s.info.format = 3; },
        [](Session& s) { s.info.flags = 1; },
        [](Session& s) { s.info.reserved0[1] = 1; },
        [](Session& s) { s.info.reserved1[47] = 1; },
        [](Session& s) { s.info.inputCount = 2; },
        [](Session& s) { s.info.outputCount = 0; },
        [](Session& s) { s.info.inputs = nullptr; },
        [](Session& s) { std::swap(s.info.inputs, s.info.outputs); },
        [](Session& s) { s.inputConfig.dataType = 0; },
    };
    for (size_t i = 0; i < mutations.size(); ++i) {
        Session s(8, 8);
        // The change is made before the model is filled in, and the model itself is good, so the
        // mutated field is the sole reason for a refusal.
        mutations[i](s);
        s.model = model;
        s.info.modelData = s.model.data();
        s.info.modelSize = static_cast<uint32_t>(s.model.size());
        EXPECT_NE(NNModelLoadFromBuffer(s.manager, &s.info, 1), 0) << i;
    }
    Session s(8, 8);
    s.model = model;
    s.info.modelData = s.model.data();
    s.info.modelSize = static_cast<uint32_t>(s.model.size());
    // The record is good but the count is 2, while just one record stands behind the pointer. The
    // same record then loads with a count of 1, which also shows that the refusals left the
    // manager usable.
    EXPECT_NE(NNModelLoadFromBuffer(s.manager, &s.info, 2), 0);
    EXPECT_NE(NNModelLoadFromBuffer(s.manager, nullptr, 1), 0);
    EXPECT_EQ(NNModelLoadFromBuffer(s.manager, &s.info, 1), 0) << ZrNNStandInLastError();
    EXPECT_NE(NNModelLoadFromBuffer(s.manager, &s.info, 1), 0);  // loaded already
}

// The test ends without clearing the log, so TearDown also demands that none of these refused runs
// is counted as a violation. That sets them apart from misuse of handles and from changed records.
TEST_F(NNRuntimeTest, RunRefusesOtherNamesShapesAndCounts) {
    Session s(6, 10);
    ASSERT_NE(s.Run(), 0);  // nothing loaded
    ASSERT_EQ(s.Load(onnxw::IdentityModel(6, 10)), 0) << ZrNNStandInLastError();
    EXPECT_NE(s.Run("other"), 0);
    // A prefix of the loaded name, which a comparison over the shorter length would accept.
    EXPECT_NE(s.Run("lorva"), 0);
    EXPECT_NE(s.Run(nullptr), 0);

    // Two entries each, so that a count of 2 stays within the array should the runtime read it
    // before refusing.
    NNTensorBuffer* in[2] = {s.input, s.input};
    NNTensorBuffer* out[2] = {s.output, s.output};
    EXPECT_NE(NNModelRun(s.manager, "lorvan", in, 2, out, 1, 1000), 0);
    EXPECT_NE(NNModelRun(s.manager, "lorvan", in, 1, out, 0, 1000), 0);
    EXPECT_NE(NNModelRun(s.manager, "lorvan", out, 1, in, 1, 1000), 0);  // swapped roles
    EXPECT_NE(NNModelRun(s.manager, "lorvan", nullptr, 1, out, 1, 1000), 0);

    // Tensors of another shape than the loaded ones.
    const TensorBufferConfig wide = TensorConfig(1, 6, 11, kInputName);
    // Made with the same manager and one column wider, 11 against 10, so the shape is the one
    // thing wrong with it.
    NNTensorBuffer* other = NNTensorBufferCreateWithConfig(s.manager, &wide);
    ASSERT_NE(other, nullptr);
    NNTensorBuffer* otherIn[1] = {other};
    EXPECT_NE(NNModelRun(s.manager, "lorvan", otherIn, 1, out, 1, 1000), 0);
    NNTensorBufferDestroy(other);

    // A tensor of another manager.
    Session foreign(6, 10);
    // Same shape, name and type as the session's own input; it differs in its owner alone.
    NNTensorBuffer* foreignIn[1] = {foreign.input};
    EXPECT_NE(NNModelRun(s.manager, "lorvan", foreignIn, 1, out, 1, 1000), 0);

    // The session still runs after all the refusals, so none of them disturbed the loaded model.
    EXPECT_EQ(s.Run(), 0) << ZrNNStandInLastError();
}

TEST_F(NNRuntimeTest, OutputTensorOfAnotherShapeFailsTheLoad) {
    // The identity model gives 8x8 while the output tensor is 8x9. The mismatch has to come out at
    // load, not at the first run.
    Session s(8, 8, 8, 9);
    EXPECT_NE(s.Load(onnxw::IdentityModel(8, 8)), 0);
    EXPECT_NE(std::string(ZrNNStandInLastError()).find("shape"), std::string::npos)
        << ZrNNStandInLastError();
}

TEST_F(NNRuntimeTest, IdentityCopiesInputToOutput) {
    Session s(5, 7);
    ASSERT_EQ(s.Load(onnxw::IdentityModel(5, 7)), 0) << ZrNNStandInLastError();
    // Multiples of 0.25 this small are exact in a float, from -3.0 up to 5.5 at index 34, so the
    // outputs can be compared for equality.
    for (int i = 0; i < 35; ++i)
        s.In()[i] = 0.25f * i - 3.0f;
    ASSERT_EQ(s.Run(), 0);
    for (int i = 0; i < 35; ++i)
        EXPECT_EQ(s.Out()[i], 0.25f * i - 3.0f) << i;
}

TEST_F(NNRuntimeTest, Conv3x3MatchesAnIndependentCrossCorrelation) {
    // No symmetry in these weights: a kernel that is flipped, as in a true convolution, or
    // transposed would give other sums.
    const float w[9] = {0.5f, -1.0f, 0.25f, 2.0f, 1.0f, -0.75f, 0.0f, 0.125f, 3.0f};
    // With 1x1 all neighbours lie outside, and with 1x9 the rows above and below do. The other
    // sizes have unequal sides, which brings out swapped height and width.
    const int sizes[][2] = {{1, 1}, {1, 9}, {7, 5}, {3, 17}, {32, 31}};
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    for (const auto& size : sizes) {
        const int h = size[0], wd = size[1];
        SCOPED_TRACE(testing::Message() << h << "x" << wd);
        Session s(h, wd);
        ASSERT_EQ(s.Load(onnxw::Conv3x3Model(h, wd, w)), 0) << ZrNNStandInLastError();
        std::vector<float> in(static_cast<size_t>(h) * wd);
        for (float& v : in)
            v = value(rng);
        std::memcpy(s.In(), in.data(), in.size() * sizeof(float));
        ASSERT_EQ(s.Run(), 0) << ZrNNStandInLastError();
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < wd; ++x) {
                // Summed in double, so the reference adds next to no rounding of its own to the
                // 1e-5 allowed below.
                double sum = 0.0;
                for (int dy = -1; dy <= 1; ++dy) {
                    for (int dx = -1; dx <= 1; ++dx) {
                        const int yy = y + dy, xx = x + dx;
                        // Neighbours outside the image are skipped, which is the same as padding
                        // with zeros. For a 1x1 image only the centre weight w[4] = 1.0 counts,
                        // and the output equals the input.
                        if (yy >= 0 && yy < h && xx >= 0 && xx < wd) {
                            // Weights are stored row by row: dy = -1, dx = 0 gives index 1, so
                            // -1.0 is applied to the sample directly above.
                            sum += double(w[(dy + 1) * 3 + dx + 1]) * in[yy * wd + xx];
                        }
                    }
                }
                ASSERT_NEAR(s.Out()[y * wd + x], sum, 1e-5) << y << "," << x;
            }
        }
    }
}

// A standard Resize with the empty region of interest ONNX allows, as an
// initializer and as a Constant node, runs and gives the bilinear upscale
// with half-pixel centres; an empty tensor that anything else reads is
// still refused.
TEST_F(NNRuntimeTest, ResizeWithAnEmptyRegionOfInterestUpscalesBilinearly) {
    const int h = 5, w = 7;
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> value(0.0f, 1.0f);
    std::vector<float> in(static_cast<size_t>(h) * w);
    for (float& v : in)
        v = value(rng);
    // Source position of an output sample, clamped to the edge samples.
    auto source = [](int o, int n, int* i0, int* i1, double* f) {
        // With n = 5, output 3 maps to 3.5 / 2 - 0.5 = 1.25, which is samples 1 and 2 with a
        // fraction of 0.25. Output 0 maps to -0.25 and is clamped to 0; output 9 maps to 4.25 and
        // is clamped to 4, where both indices are 4.
        const double s = std::min(std::max((o + 0.5) / 2.0 - 0.5, 0.0), n - 1.0);
        *i0 = static_cast<int>(std::floor(s));
        *i1 = std::min(*i0 + 1, n - 1);
        *f = s - *i0;
    };
    for (bool roiAsConstant : {false, true}) {
        SCOPED_TRACE(roiAsConstant ? "constant" : "initializer");
        // The output tensor has twice the input's sides, 10x14 for 5x7; one of any other shape
        // would fail the load.
        Session s(h, w, 2 * h, 2 * w);
        ASSERT_EQ(s.Load(onnxw::Serialize(onnxw::Upscale2xModelProto(h, w, roiAsConstant))), 0)
            << ZrNNStandInLastError();
        std::memcpy(s.In(), in.data(), in.size() * sizeof(float));
        ASSERT_EQ(s.Run(), 0) << ZrNNStandInLastError();
        for (int y = 0; y < 2 * h; ++y) {
            for (int x = 0; x < 2 * w; ++x) {
                int y0, y1, x0, x1;
                double fy, fx;
                source(y, h, &y0, &y1, &fy);
                source(x, w, &x0, &x1, &fx);
                // Blends along x in the upper and the lower source row, then along y between the
                // two results. At the right edge x0 and x1 are the same sample, so the row index
                // never passes the end.
                const double top = in[y0 * w + x0] * (1 - fx) + in[y0 * w + x1] * fx;
                const double bottom = in[y1 * w + x0] * (1 - fx) + in[y1 * w + x1] * fx;
                ASSERT_NEAR(s.Out()[y * 2 * w + x], top * (1 - fy) + bottom * fy, 1e-6)
                    << y << "," << x;
            }
        }
    }
    // The same empty tensor also read as a Conv's weights: not optional there.
    onnx::ModelProto model = onnxw::Upscale2xModelProto(h, w, false);
    // The added Conv takes the region of interest as its second input, which for a Conv is the
    // weights. Its output feeds nothing, yet the load must still refuse the model.
    onnx::NodeProto* conv = model.mutable_graph()->add_node();
    conv->set_op_type("Conv");
    conv->add_input(kInputName);
    conv->add_input("resize_roi");
    conv->add_output("unused");
    Session s(h, w, 2 * h, 2 * w);
    EXPECT_NE(s.Load(onnxw::Serialize(model)), 0);
    EXPECT_NE(std::string(ZrNNStandInLastError()).find("dim below 1"), std::string::npos)
        << ZrNNStandInLastError();
    ZrNNStandInResetLog();
}

TEST_F(NNRuntimeTest, BrokenModelBytesFailTheLoadAtEveryLength) {
    const std::vector<uint8_t> full = onnxw::Conv3x3Model(4, 4, std::vector<float>(9, 1.0f).data());
    // Begins at length 0, an empty model, and stops one byte short of the full one. Each prefix
    // gets a new session, so no load follows another on the same manager.
    for (size_t n = 0; n < full.size(); ++n) {
        Session s(4, 4);
        EXPECT_NE(s.Load(std::vector<uint8_t>(full.begin(), full.begin() + n)), 0) << n;
    }
    std::mt19937 rng(5);
    for (int trial = 0; trial < 20; ++trial) {
        // Between 1 and 400 bytes, never empty. The fixed seed gives the same junk on each run, so
        // a failing trial can be repeated.
        std::vector<uint8_t> junk(1 + rng() % 400);
        for (uint8_t& b : junk)
            b = static_cast<uint8_t>(rng());
        Session s(4, 4);
        EXPECT_NE(s.Load(junk), 0) << trial;
    }
    // Single flipped bytes: refused or loaded, never a crash; a loaded one runs.
    for (size_t i = 0; i < full.size(); ++i) {
        // The masks flip the lowest bit, the highest bit and the whole byte. In protobuf's
        // variable-length integers the highest bit says that more bytes follow, so flipping it
        // shifts how the rest is read.
        for (uint8_t mask : {0x01, 0x80, 0xFF}) {
            std::vector<uint8_t> bad = full;
            bad[i] ^= mask;
            Session s(4, 4);
            if (s.Load(bad) == 0) {
                // The result is left unchecked on purpose: a flipped byte may sit in a weight and
                // leave a valid model with other values. What matters is that the call returns.
                s.Run();
            }
        }
    }
    Session empty(4, 4);
    // Set by hand instead of through Load, because the data pointer of an empty vector need not be
    // null. This case expects its own error code, where the loops above accept any failure.
    empty.info.modelData = nullptr;
    empty.info.modelSize = 0;
    EXPECT_EQ(NNModelLoadFromBuffer(empty.manager, &empty.info, 1), NN_ERR_BAD_MODEL);
}

// Real models of the ONNX test data, their graph input and output renamed to
// the runtime's names, give the outputs stored beside them.
TEST_F(NNRuntimeTest, OnnxTestDataModelsGiveTheirStoredOutputs) {
    const std::string root = std::string(LORVAN_ONNX_TESTDATA_DIR) + "/node/";
    const char* names[] = {"test_identity", "test_maxpool_2d_precomputed_strides",
                           "test_averagepool_2d_precomputed_pads",
                           "test_averagepool_2d_precomputed_same_upper",
                           "test_globalmaxpool_precomputed"};
    // Takes the common protobuf base class, so one helper reads both models and tensors. An
    // unreadable file counts as a failure here, although protobuf would parse zero bytes into an
    // empty message.
    auto parse = [](const std::string& path, google::protobuf::MessageLite* message) {
        const std::vector<uint8_t> bytes = ReadAll(path);
        return !bytes.empty() &&
               message->ParseFromArray(bytes.data(), static_cast<int>(bytes.size()));
    };
    for (const char* name : names) {
        SCOPED_TRACE(name);
        const std::string dir = root + name;
        onnx::ModelProto model;
        onnx::TensorProto input, expected;
        ASSERT_TRUE(parse(dir + "/model.onnx", &model));
        ASSERT_TRUE(parse(dir + "/test_data_set_0/input_0.pb", &input));
        ASSERT_TRUE(parse(dir + "/test_data_set_0/output_0.pb", &expected));
        onnx::GraphProto* g = model.mutable_graph();
        // Copies, not references: the set_name calls below overwrite the strings that references
        // would point to, and the node loop would then look for the new names.
        const std::string from = g->input(0).name(), to = g->output(0).name();
        g->mutable_input(0)->set_name(kInputName);
        g->mutable_output(0)->set_name(kOutputName);
        // The nodes refer to the graph's input and output by name, so those references must follow
        // the renaming. Otherwise a node would read a name that nothing defines, and the load
        // would be refused.
        for (onnx::NodeProto& node : *g->mutable_node()) {
            for (std::string& in : *node.mutable_input()) {
                if (in == from)
                    in = kInputName;
            }
            for (std::string& out : *node.mutable_output()) {
                if (out == to)
                    out = kOutputName;
            }
        }
        // Dims 2 and 3 are taken as height and width below, which needs rank 4. Session makes
        // tensors with one channel, so data of another batch or channel count would not fit it.
        ASSERT_EQ(input.dims_size(), 4);
        ASSERT_EQ(expected.dims_size(), 4);
        Session s(static_cast<uint32_t>(input.dims(2)), static_cast<uint32_t>(input.dims(3)),
                  static_cast<uint32_t>(expected.dims(2)), static_cast<uint32_t>(expected.dims(3)));
        ASSERT_EQ(s.Load(onnxw::Serialize(model)), 0) << ZrNNStandInLastError();
        // The stored tensors keep their values as raw bytes, so the element count is the byte
        // count divided by 4. The copy fills the session's input from its start.
        const size_t inCount = input.raw_data().size() / sizeof(float);
        std::memcpy(s.In(), input.raw_data().data(), inCount * sizeof(float));
        ASSERT_EQ(s.Run(), 0) << ZrNNStandInLastError();
        std::vector<float> want(expected.raw_data().size() / sizeof(float));
        // Copied into floats rather than read through a cast pointer, as a byte string promises no
        // alignment for float.
        std::memcpy(want.data(), expected.raw_data().data(), want.size() * sizeof(float));
        for (size_t i = 0; i < want.size(); ++i) {
            ASSERT_NEAR(s.Out()[i], want[i], 1e-5) << i;
        }
    }
}

// Models that parse and that the ONNX checker passes, but that would stop
// the process in the ONNX library's shape inference or in OpenCV's importer
// or make either read past a buffer. Each is refused, saying why.
TEST_F(NNRuntimeTest, DamagedModelsBeyondTheCheckerAreRefused) {
    const std::vector<float> ones(9, 1.0f);
    struct Case {
        const char* what;
        std::function<void(onnx::ModelProto&)> damage;
        const char* reason;  // part of the stand-in's last error
    };
    // Builds a damage function that sets a list attribute of the first node. It replaces the
    // values if the attribute is there and adds it if not, so the node never carries the same name
    // twice. The values are captured by copy, since the function runs long after this call has
    // returned.
    auto convAttribute = [](const char* name, std::vector<int64_t> values) {
        return [name, values](onnx::ModelProto& m) {
            onnx::NodeProto* node = m.mutable_graph()->mutable_node(0);
            onnx::AttributeProto* found = nullptr;
            for (onnx::AttributeProto& a : *node->mutable_attribute()) {
                if (a.name() == name)
                    found = &a;
            }
            if (found == nullptr) {
                found = node->add_attribute();
                found->set_name(name);
                found->set_type(onnx::AttributeProto::INTS);
            }
            found->clear_ints();
            for (int64_t v : values)
                found->add_ints(v);
        };
    };
    auto weight = [](onnx::ModelProto& m) { return m.mutable_graph()->mutable_initializer(0); };
    // Turns the weights into a reference to a file. The inline values are cleared so that the file
    // is their only source, and the file name is captured by copy because the argument is gone by
    // the time the damage is applied.
    auto external = [&](const std::string& file) {
        return [&, file](onnx::ModelProto& m) {
            weight(m)->clear_float_data();
            weight(m)->set_data_location(onnx::TensorProto::EXTERNAL);
            onnx::StringStringEntryProto* e = weight(m)->add_external_data();
            e->set_key("location");
            e->set_value(file);
        };
    };
    auto addGroup = [](int64_t group) {
        return [group](onnx::ModelProto& m) {
            onnx::AttributeProto* a = m.mutable_graph()->mutable_node(0)->add_attribute();
            a->set_name("group");
            a->set_type(onnx::AttributeProto::INT);
            a->set_i(group);
        };
    };
    // Each case names the text its refusal must contain, so a model turned down for some other
    // reason does not pass. Keep the damage to one thing per case, or an earlier check may answer
    // first.
    const Case cases[] = {
        // The ONNX library's shape inference divides by it.
        {"stride 0", convAttribute("strides", {0, 1}), "strides below 1"},
        // OpenCV's importer divides by these.
        {"group 0", addGroup(0), "group below 1"},
        {"weights with a zero dim",
         [&](onnx::ModelProto& m) {
             weight(m)->set_dims(2, 0);
             // With a dim of 0 the tensor holds 0 elements, so emptying the data keeps size and
             // dims in agreement. The refusal is then about the dim and not about the data size.
             weight(m)->clear_float_data();
         },
         "dim below 1"},
        // The importer's tensor without data, once the ONNX checker has
        // found the file: only refusing external data keeps both off it.
        {"weights in an external file that exists", external("/proc/self/exe"),
         "external data is not supported"},
        {"weights in an external file that does not", external("weights.bin"),
         "external data is not supported"},
        // The importer copies as many elements as the dims say.
        {"weights shorter than their dims",
         [&](onnx::ModelProto& m) { weight(m)->mutable_float_data()->RemoveLast(); },
         "data size differs from its dims"},
        {"raw weights shorter than their dims",
         [&](onnx::ModelProto& m) {
             weight(m)->clear_float_data();
             // Eight floats, 32 bytes, where the 3x3 kernel needs nine, 36 bytes. The float list
             // is cleared first so that the raw bytes are the tensor's only data.
             weight(m)->set_raw_data(std::string(8 * 4, '\0'));
         },
         "data size differs from its dims"},
        // What the ONNX checker and shape inference refuse themselves.
        {"node input not defined",
         [](onnx::ModelProto& m) { m.mutable_graph()->mutable_node(0)->set_input(0, "missing"); },
         "model rejected"},
        {"output not produced",
         [](onnx::ModelProto& m) { m.mutable_graph()->mutable_node(0)->set_output(0, "other"); },
         "model rejected"},
        {"kernel of 0", convAttribute("kernel_shape", {0, 3}), "model rejected"},
        {"output shape that does not follow",
         [](onnx::ModelProto& m) {
             // The convolution keeps the sides, so a 4x4 input gives a width of 4; the declared 5
             // contradicts that.
             m.mutable_graph()
                 ->mutable_output(0)
                 ->mutable_type()
                 ->mutable_tensor_type()
                 ->mutable_shape()
                 ->mutable_dim(3)
                 ->set_dim_value(5);
         },
         "model rejected"},
    };
    for (const Case& c : cases) {
        // Built anew for each case, so damage does not add up from one case to the next.
        onnx::ModelProto model = onnxw::Conv3x3ModelProto(4, 4, ones.data());
        c.damage(model);
        Session s(4, 4);
        EXPECT_NE(s.Load(onnxw::Serialize(model)), 0) << c.what;
        EXPECT_NE(std::string(ZrNNStandInLastError()).find(c.reason), std::string::npos)
            << c.what << ": " << ZrNNStandInLastError();
    }
    ZrNNStandInResetLog();
}

TEST_F(NNRuntimeTest, RecordsChangedWhileLoadedFailTheRun) {
    {
        Session s(4, 4);
        ASSERT_EQ(s.Load(onnxw::IdentityModel(4, 4)), 0);
        // Changes the record after a successful load. The run has to look at it again, refuse, and
        // count one violation; with the old value back the same session runs, so the load itself
        // was not lost.
        s.info.version = 7;
        EXPECT_NE(s.Run(), 0);
        EXPECT_EQ(ZrNNStandInViolations(), 1u);
        s.info.version = 1;
        EXPECT_EQ(s.Run(), 0);
    }
    // Clears the violation provoked above, which TearDown would otherwise report as a failure.
    ZrNNStandInResetLog();
}

TEST_F(NNRuntimeTest, MisuseIsCountedNotCrashed) {
    const ModelManagerConfig mc = ManagerConfig();
    NNModelManager* m = NNModelManagerCreateWithConfig(&mc);
    const TensorBufferConfig tc = TensorConfig(1, 2, 2, kOutputName);
    NNTensorBuffer* t = NNTensorBufferCreateWithConfig(m, &tc);
    // The manager goes while its tensor is still live, which is the first violation. The tensor
    // can still be destroyed afterwards.
    NNModelManagerDestroy(m);  // before its tensor
    EXPECT_EQ(ZrNNStandInViolations(), 1u);
    NNTensorBufferDestroy(t);
    NNTensorBufferDestroy(t);  // twice
    NNModelManagerDestroy(m);  // twice
    // Both handles are dead from here on. The runtime must recognise that and answer with an error
    // code or null.
    EXPECT_EQ(NNModelUnload(m), NN_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(NNTensorBufferGetData(t), nullptr);
    // One violation had been counted before, so the calls since then add three. The live count of
    // 0 shows that the wrong order and the repeated destroys neither leaked a handle nor counted
    // one twice.
    EXPECT_EQ(ZrNNStandInViolations(), 4u);
    EXPECT_EQ(ZrNNStandInLiveHandles(), 0u);
    ZrNNStandInResetLog();
}

TEST_F(NNRuntimeTest, FaultsActOnTheirCallsAndReturnTheirValues) {
    Session s(4, 4);
    // The value set with the fault comes back unchanged from the load. The manager stays unloaded,
    // so the same session can load once the fault is cleared.
    ZrNNStandInSetFault(ZR_NN_FAULT_LOAD, -42);
    EXPECT_EQ(s.Load(onnxw::IdentityModel(4, 4)), -42);
    ZrNNStandInClearFaults();
    ASSERT_EQ(s.Load(onnxw::IdentityModel(4, 4)), 0);
    ZrNNStandInSetFault(ZR_NN_FAULT_OUTPUT_DATA_NULL, 0);
    EXPECT_NE(s.In(), nullptr);
    EXPECT_EQ(s.Out(), nullptr);
    // A value of 0 would read as success, so a run fault set with 0 returns -1 instead.
    ZrNNStandInSetFault(ZR_NN_FAULT_RUN, 0);
    EXPECT_EQ(s.Run(), -1);
    ZrNNStandInClearFaults();
    EXPECT_EQ(s.Run(), 0);
    const ModelManagerConfig mc = ManagerConfig();
    ZrNNStandInSetFault(ZR_NN_FAULT_MANAGER_CREATE, 0);
    EXPECT_EQ(NNModelManagerCreateWithConfig(&mc), nullptr);
    ZrNNStandInClearFaults();
}

// Index order is batch, channels, height, width, so 2 and 3 are the sides. The dim must already
// exist, as protobuf does not add missing entries through an index.
onnx::TensorShapeProto::Dimension* Dim(onnx::ValueInfoProto* v, int i) {
    return v->mutable_type()->mutable_tensor_type()->mutable_shape()->mutable_dim(i);
}

// The graph's input or output against the tensors handed over: a model that
// does not fill them is refused at load with its own code and one line of
// the runtime's log saying what differs, before any network is built. A
// symbolic side agrees with any, and the output's sides are inferred from
// the tensor's input.
TEST_F(NNRuntimeTest, DeclaredTensorsOtherThanTheRecordsAreRefusedWithTheirLine) {
    const float ones[9] = {1, 1, 1, 1, 1, 1, 1, 1, 1};
    using Change = std::function<void(onnx::GraphProto&)>;
    // Starts from a valid 8x8 model, applies one change and serializes it. This happens while the
    // table of cases is built, so the loop below handles finished bytes.
    auto conv = [&](const Change& change) {
        onnx::ModelProto m = onnxw::Conv3x3ModelProto(8, 8, ones);
        change(*m.mutable_graph());
        return onnxw::Serialize(m);
    };
    auto in = [](onnx::GraphProto& g) { return g.mutable_input(0); };
    auto out = [](onnx::GraphProto& g) { return g.mutable_output(0); };
    // Renames the graph's declaration and the nodes' uses together. The model stays valid ONNX,
    // and the name itself is what gets refused.
    auto rename = [](onnx::GraphProto& g, const std::string& from, const std::string& to) {
        for (onnx::ValueInfoProto& v : *g.mutable_input())
            if (v.name() == from)
                v.set_name(to);
        for (onnx::ValueInfoProto& v : *g.mutable_output())
            if (v.name() == from)
                v.set_name(to);
        for (onnx::NodeProto& node : *g.mutable_node()) {
            for (std::string& name : *node.mutable_input())
                if (name == from)
                    name = to;
            for (std::string& name : *node.mutable_output())
                if (name == from)
                    name = to;
        }
    };
    auto symbolic = [&](onnx::GraphProto& g) {
        for (onnx::ValueInfoProto* v : {in(g), out(g)}) {
            // A dim holds either a number or a symbol, so setting the symbol removes the number.
            // The channel dim is left as a number.
            Dim(v, 0)->set_dim_param("N");
            Dim(v, 2)->set_dim_param("H");
            Dim(v, 3)->set_dim_param("W");
        }
    };
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        const char* why;  // null: accepted
    };
    const Case cases[] = {
        {"input sides", conv([&](onnx::GraphProto& g) { Dim(in(g), 2)->set_dim_value(4); }),
         "input Placeholder: declared shape 1x1x4x8, the tensor's 1x1x8x8"},
        {"input channels", conv([&](onnx::GraphProto& g) { Dim(in(g), 1)->set_dim_value(3); }),
         "input Placeholder: declared shape 1x3x8x8, the tensor's 1x1x8x8"},
        {"input of rank 3", conv([&](onnx::GraphProto& g) {
             in(g)
                 ->mutable_type()
                 ->mutable_tensor_type()
                 ->mutable_shape()
                 ->mutable_dim()
                 ->RemoveLast();
         }),
         "input Placeholder: declared shape 1x1x8, the tensor's 1x1x8x8"},
        {"input of doubles", conv([&](onnx::GraphProto& g) {
             in(g)->mutable_type()->mutable_tensor_type()->set_elem_type(onnx::TensorProto::DOUBLE);
         }),
         "input Placeholder is not a float tensor"},
        {"output sides", conv([&](onnx::GraphProto& g) { Dim(out(g), 3)->set_dim_value(9); }),
         "output output: declared shape 1x1x8x9, the tensor's 1x1x8x8"},
        {"input named otherwise",
         conv([&](onnx::GraphProto& g) { rename(g, "Placeholder", "input"); }),
         "the model's one input must be named Placeholder"},
        {"output named otherwise", conv([&](onnx::GraphProto& g) { rename(g, "output", "y"); }),
         "the model's one output must be named output"},
        {"a second input", conv([&](onnx::GraphProto& g) {
             *g.add_input() = g.input(0);
             // The copy needs a name of its own beside the first input. The first one is still
             // named correctly, so this case is refused for having two inputs.
             g.mutable_input(1)->set_name("extra");
         }),
         "the model's one input must be named Placeholder"},
        // Declared symbolic, the output of a stride-2 convolution is half the
        // input's sides.
        {"inferred output sides", conv([&](onnx::GraphProto& g) {
             // Made symbolic first, as a declared output side of 8 would itself contradict the
             // inferred one. With stride 2, kernel 3 and a padding of 1, a side of 8 gives (8 + 2
             // - 3) / 2 + 1 = 4, rounding the division down.
             symbolic(g);
             for (onnx::AttributeProto& a : *g.mutable_node(0)->mutable_attribute()) {
                 if (a.name() == "strides") {
                     a.clear_ints();
                     a.add_ints(2);
                     a.add_ints(2);
                 }
             }
         }),
         "output output: inferred shape 1x1x4x4, the tensor's 1x1x8x8"},
        {"symbolic batch and sides", conv(symbolic), nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Cleared for each case, because the checks below expect exactly one log line and no built
        // net from this load alone.
        ZrNNStandInEmptyCache();
        ZrNNStandInResetLog();
        testlog::Clear();
        Session s(8, 8);
        if (c.why == nullptr) {
            ASSERT_EQ(s.Load(c.bytes), 0) << ZrNNStandInLastError();
            // All ones, so each output simply counts the kernel positions that fall inside the
            // image.
            std::fill(s.In(), s.In() + 64, 1.0f);
            ASSERT_EQ(s.Run(), 0) << ZrNNStandInLastError();
            EXPECT_EQ(s.Out()[0], 4.0f);          // corner: four neighbours
            EXPECT_EQ(s.Out()[3 * 8 + 3], 9.0f);  // inside: nine
            EXPECT_TRUE(testlog::Lines().empty()) << testlog::Dump();
            continue;
        }
        EXPECT_EQ(s.Load(c.bytes), NN_ERR_TENSORS_DIFFER);
        const std::vector<testlog::Line> lines = testlog::Lines();
        ASSERT_EQ(lines.size(), 1u) << testlog::Dump();
        EXPECT_EQ(lines[0].priority, 6);
        EXPECT_EQ(lines[0].tag, "ZrNNAdapter");
        EXPECT_EQ(lines[0].text, std::string("NNModelLoadFromBuffer: model rejected: ") + c.why);
        // The refusal has to come before the costly step: no net is built, and the run that
        // follows fails without a forward pass.
        EXPECT_EQ(Counters().netsBuilt, 0u);
        EXPECT_NE(s.Run(), 0);
        EXPECT_EQ(Counters().forwardPasses, 0u);
    }
}

// A load compiles a model it has not seen and runs nothing; later loads of
// the same bytes and shapes borrow a kept net, one per loaded manager, and
// only bytes that are equal count as the same model.
TEST_F(NNRuntimeTest, CompiledModelsAreKeptAcrossManagersAndEmptiedByTheirControl) {
    const std::vector<uint8_t> identity = onnxw::IdentityModel(6, 10);
    // Fills all 60 samples of the 6x10 input. Different starting values let a test tell whose
    // input a result came from.
    auto ramp = [](Session& s, float from) {
        for (int i = 0; i < 60; ++i)
            s.In()[i] = from + static_cast<float>(i);
    };
    {
        Session a(6, 10);
        ASSERT_EQ(a.Load(identity), 0) << ZrNNStandInLastError();
        EXPECT_EQ(Counters().forwardPasses, 0u);
        EXPECT_EQ(Counters().modelsChecked, 1u);
        EXPECT_EQ(Counters().netsBuilt, 1u);
        ramp(a, 0.0f);
        ASSERT_EQ(a.Run(), 0);
        EXPECT_EQ(Counters().forwardPasses, 1u);
    }
    // Closing the session gives its net back to the model's pool, where it waits for the next
    // load.
    EXPECT_EQ(Counters().cachedModels, 1u);
    EXPECT_EQ(Counters().idleNets, 1u);
    {
        // Two managers loaded at once get a net each.
        Session b(6, 10), c(6, 10);
        ASSERT_EQ(b.Load(identity), 0);
        ASSERT_EQ(c.Load(identity), 0);
        EXPECT_EQ(Counters().cacheHits, 2u);
        EXPECT_EQ(Counters().modelsChecked, 1u);
        // One net was left idle by the first session and one had to be built for the second of
        // these two, so the total is 2 and none is idle while both are loaded.
        EXPECT_EQ(Counters().netsBuilt, 2u);
        EXPECT_EQ(Counters().idleNets, 0u);
        ramp(b, 100.0f);
        ramp(c, 200.0f);
        ASSERT_EQ(b.Run(), 0);
        ASSERT_EQ(c.Run(), 0);
        // Sample 59 is the start plus 59: 159 for b and 259 for c. A shared net would risk one
        // session reading the other's values.
        EXPECT_EQ(b.Out()[59], 159.0f);
        EXPECT_EQ(c.Out()[59], 259.0f);
        // The stand-in's controls act on borrowed nets too.
        const float half = 0.5f;
        // A single value is spread over the output, so sample 7 reads 0.5 although the input there
        // was 107. Clearing the faults has to drop the override too, as later checks read real
        // results.
        ZrNNStandInSetOutputOverride(&half, 1);
        ASSERT_EQ(b.Run(), 0);
        EXPECT_EQ(b.Out()[7], 0.5f);
        ZrNNStandInClearFaults();
        ZrNNStandInSetFault(ZR_NN_FAULT_RUN, -8);
        EXPECT_EQ(c.Run(), -8);
        ZrNNStandInClearFaults();
    }
    EXPECT_EQ(Counters().idleNets, 2u);
    Session faulted(6, 10);
    ZrNNStandInSetFault(ZR_NN_FAULT_LOAD, -7);
    // The bytes are already cached, so this shows that a load fault also acts where a hit was
    // possible.
    EXPECT_EQ(faulted.Load(identity), -7);
    ZrNNStandInClearFaults();

    // Weights that differ in one value: bytes of the same length, another model.
    float w[9] = {0, 0, 0, 0, 1, 0, 0, 0, 0};
    // A lone centre weight multiplies each sample by it: 1 copies the input, 2 doubles it. The
    // input starts at 1, so sample 0 tells the two models apart.
    const std::vector<uint8_t> one = onnxw::Conv3x3Model(6, 10, w);
    w[4] = 2;
    const std::vector<uint8_t> two = onnxw::Conv3x3Model(6, 10, w);
    ASSERT_EQ(one.size(), two.size());
    for (const auto* bytes : {&one, &two}) {
        Session s(6, 10);
        ASSERT_EQ(s.Load(*bytes), 0);
        ramp(s, 1.0f);
        ASSERT_EQ(s.Run(), 0);
        EXPECT_EQ(s.Out()[0], bytes == &one ? 1.0f : 2.0f);
    }
    // The identity model and these two make three. The loads served from the cache were not
    // checked again.
    EXPECT_EQ(Counters().modelsChecked, 3u);

    // A manager loaded when the cache is emptied keeps its net until it
    // unloads; then the net goes.
    {
        Session kept(6, 10);
        ASSERT_EQ(kept.Load(identity), 0);
        // Emptied while the session holds a net. The cache forgets the model at once, but the
        // borrowed net must go on working, so sample 1 is still 3 + 1 = 4.
        ZrNNStandInEmptyCache();
        EXPECT_EQ(Counters().cachedModels, 0u);
        ramp(kept, 3.0f);
        ASSERT_EQ(kept.Run(), 0);
        EXPECT_EQ(kept.Out()[1], 4.0f);
    }
    // The returned net finds no cached model to wait for, so it is dropped instead of becoming
    // idle.
    EXPECT_EQ(Counters().idleNets, 0u);
    Session again(6, 10);
    ASSERT_EQ(again.Load(identity), 0);
    // The identity bytes were seen before, but emptying the cache forgot them, so they are checked
    // a fourth time.
    EXPECT_EQ(Counters().modelsChecked, 4u);
}

// The cache holds a few models, the least recently used going first, and a
// model a bounded pool of nets: managers beyond it get a net of their own
// for their load only.
TEST_F(NNRuntimeTest, CacheAndPoolsAreBounded) {
    std::vector<std::vector<uint8_t>> models;
    // Six models that differ in the centre weight alone, each loaded and closed, which is more
    // than the cache may keep.
    for (int k = 1; k <= 6; ++k) {
        float w[9] = {0, 0, 0, 0, static_cast<float>(k), 0, 0, 0, 0};
        models.push_back(onnxw::Conv3x3Model(4, 4, w));
        Session s(4, 4);
        ASSERT_EQ(s.Load(models.back()), 0);
    }
    const uint32_t kept = Counters().cachedModels;
    // A range instead of an exact size, so the cache may be resized up to 4 models without
    // touching this test.
    EXPECT_GE(kept, 1u);
    EXPECT_LE(kept, 4u);
    {
        Session newest(4, 4);
        ASSERT_EQ(newest.Load(models.back()), 0);
        EXPECT_EQ(Counters().cacheHits, 1u);
        // At most four of the six are kept, so the first one must be gone: loading it is the
        // seventh check, while the newest was a hit.
        Session oldest(4, 4);
        ASSERT_EQ(oldest.Load(models.front()), 0);
        EXPECT_EQ(Counters().modelsChecked, 7u);
    }
    ZrNNStandInEmptyCache();
    // Sets the counters back as well, so netsBuilt below counts these twelve loads alone.
    ZrNNStandInResetLog();
    {
        // Held by pointer because a Session refers to its own members and must not move when the
        // vector grows.
        std::vector<std::unique_ptr<Session>> many;
        for (int i = 0; i < 12; ++i) {
            many.push_back(std::make_unique<Session>(4, 4));
            ASSERT_EQ(many.back()->Load(models[0]), 0);
            ASSERT_EQ(many.back()->Run(), 0);
        }
        // All twelve are loaded at the same time, so none can borrow another's net.
        EXPECT_EQ(Counters().netsBuilt, 12u);
    }
    // Read after the sessions have closed. Twelve nets came back and at most eight may be kept, so
    // the rest had to be released.
    EXPECT_GE(Counters().idleNets, 2u);
    EXPECT_LE(Counters().idleNets, 8u);
}

// Managers on several threads, one model: each run gives its own input back.
TEST_F(NNRuntimeTest, ManagersOnSeveralThreadsShareTheModelNotTheNet) {
    const std::vector<uint8_t> identity = onnxw::IdentityModel(16, 16);
    // One slot per thread, so the threads write to different elements and need no lock.
    std::vector<int> wrong(4, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 10; ++round) {
                Session s(16, 16);
                if (s.Load(identity) != 0) {
                    // Counted rather than asserted: an ASSERT in a thread would leave just this
                    // function, and the main thread would carry on.
                    ++wrong[t];
                    continue;
                }
                // Thread t uses values from t * 1000 to t * 1000 + 345, so the ranges of two
                // threads never meet and a mixed-up net shows. The largest, 3345, is exact in a
                // float.
                for (int i = 0; i < 256; ++i)
                    s.In()[i] = static_cast<float>(t * 1000 + round * 10 + i);
                if (s.Run() != 0 || s.Out()[255] != static_cast<float>(t * 1000 + round * 10 + 255))
                    ++wrong[t];
            }
        });
    }
    // The slots and counters are read after all threads have ended.
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(wrong, std::vector<int>(4, 0));
    // Four threads with ten rounds each give 40 runs, none skipped or repeated.
    EXPECT_EQ(Counters().forwardPasses, 40u);
    // No more than four sessions are loaded at once, so most of the 40 loads must reuse a net. The
    // limit of 8 leaves room for a thread that asks before another has returned its own.
    EXPECT_LE(Counters().netsBuilt, 8u);
}

// The thread count is the process's: the control sets it, 0 goes back to
// OpenCV's default.
TEST_F(NNRuntimeTest, ThreadCountControl) {
    // Read before any change, as the value depends on the machine. Going back to it at the end
    // also leaves the process as other tests expect it.
    const int32_t standard = ZrNNStandInThreads();
    ZrNNStandInSetThreads(2);
    EXPECT_EQ(ZrNNStandInThreads(), 2);
    ZrNNStandInSetThreads(0);
    EXPECT_EQ(ZrNNStandInThreads(), standard);
}

}  // namespace
