/*
 * Drives lorvan::AiLorvanFloat end to end over generated model files and checks its output plane,
 * return code, log lines and the exact sequence of calls it makes into the neural network runtime.
 * Runtime state (faults, model cache, call log, captured lines) is global to the process, so the
 * fixture resets it before each test, and tests that loop over cases reset what they compare
 * again. A typical case picks a model file or sets a fault, calls Run(), then reads back the call
 * kinds and the filtered log. Each fixture test ends by requiring that no runtime handle is still
 * alive.
 */
#include "model/ai_lorvan.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "log_capture.h"
#include "model/model_contract.h"
#include "model_test_util.h"

namespace {

using modeltest::CallKinds;
using modeltest::Calls;

constexpr int kSide = lorvan::contract::kSquareSide;
constexpr size_t kPlane = static_cast<size_t>(kSide) * kSide;
// Fills dst before a call. The source plane holds all 256 values, so a dst made up wholly of this
// byte shows that nothing was written.
constexpr uint8_t kSentinel = 0xA5;
constexpr const char* kRuntimeTag = "ZrNNAdapter";

// Unscoped on purpose of use: the enumerators convert to int, so expected sequences can be written
// as plain std::vector<int> and compared with CallKinds().
enum Kind : int {
    kCreate = ZR_NN_CALL_MANAGER_CREATE,
    kTensor = ZR_NN_CALL_TENSOR_CREATE,
    kLoad = ZR_NN_CALL_MODEL_LOAD,
    kData = ZR_NN_CALL_TENSOR_GET_DATA,
    kRun = ZR_NN_CALL_MODEL_RUN,
    kTensorDestroy = ZR_NN_CALL_TENSOR_DESTROY,
    kUnload = ZR_NN_CALL_MODEL_UNLOAD,
    kDestroy = ZR_NN_CALL_MANAGER_DESTROY,
};

// The seed makes the plane repeatable. The second loop plants value v at index v * 997; the last
// index is 255 * 997 = 254235, below the 262144 samples of the plane, so no write falls outside.
std::vector<uint8_t> RandomPlane(uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> plane(kPlane);
    for (uint8_t& v : plane)
        v = static_cast<uint8_t>(rng());
    // Every value appears at least once.
    for (int v = 0; v < 256; ++v)
        plane[static_cast<size_t>(v) * 997] = static_cast<uint8_t>(v);
    return plane;
}

class AiLorvanTest : public ::testing::Test {
protected:
    void SetUp() override {
        ZrNNStandInClearFaults();
        ZrNNStandInEmptyCache();
        ZrNNStandInResetLog();
        testlog::Clear();
        // The identity network from a scratch file, whatever lies at the
        // configured path.
        ASSERT_TRUE(modeltest::UseModelBytes(onnxw::IdentityModel()));
        src_ = RandomPlane(7);
        dst_.assign(kPlane, kSentinel);
    }
    // The handle and violation checks run after each test's own assertions, so failure paths are
    // held to the same full release of handles as the successful ones.
    void TearDown() override {
        modeltest::RedirectModelFile("");
        ZrNNStandInClearFaults();
        EXPECT_EQ(ZrNNStandInLiveHandles(), 0u);
        EXPECT_EQ(ZrNNStandInViolations(), 0u) << ZrNNStandInLastError();
    }

    int Run() { return lorvan::AiLorvanFloat(src_.data(), dst_.data(), kSide, kSide, 1); }

    // Meaningful only when dst_ was filled with kSentinel since the last successful run; tests
    // that run more than once refill it first.
    bool DstUntouched() const {
        for (uint8_t v : dst_) {
            if (v != kSentinel)
                return false;
        }
        return true;
    }

    // The library's error-priority lines with their line numbers stripped;
    // the runtime logs under its own tag.
    static std::vector<std::string> ErrorLines() {
        // Filters by priority 6 and by tag, so a refused model, which makes both the library and
        // the runtime log, still gives exactly one line here.
        std::vector<std::string> out;
        for (const testlog::Line& line : testlog::Lines()) {
            if (line.priority == 6 && line.tag != kRuntimeTag)
                out.push_back(testlog::WithoutLineNumbers(line.text));
        }
        return out;
    }
    // Keeps lines of any priority, unlike ErrorLines(), so an empty result means the runtime
    // logged nothing at all under its tag.
    static std::vector<std::string> RuntimeLines() {
        std::vector<std::string> out;
        for (const testlog::Line& line : testlog::Lines()) {
            if (line.tag == kRuntimeTag)
                out.push_back(line.text);
        }
        return out;
    }

    std::vector<uint8_t> src_;
    std::vector<uint8_t> dst_;
};

TEST_F(AiLorvanTest, IdentityNetworkReturnsSourceExactlyWithCallsAndLogInOrder) {
    const int opens = modeltest::ModelOpens();
    ASSERT_EQ(Run(), 0) << testlog::Dump() << ZrNNStandInLastError();
    EXPECT_EQ(dst_, src_);
    EXPECT_EQ(modeltest::ModelOpens(), opens + 1);
    EXPECT_EQ(modeltest::LastModelOpenMode(), "rb");

    const std::vector<ZrNNStandInCall> calls = Calls();
    // Both data pointers are fetched after the load and before the run, and teardown goes tensors,
    // unload, manager. The numeric indices used below rely on this exact sequence, hence the
    // ASSERT.
    ASSERT_EQ(CallKinds(), (std::vector<int>{kCreate, kTensor, kTensor, kLoad, kData, kData, kRun,
                                             kTensorDestroy, kTensorDestroy, kUnload, kDestroy}));
    const void* manager = calls[0].manager;
    const void* input = calls[1].tensor;
    const void* output = calls[2].tensor;
    ASSERT_NE(manager, nullptr);
    EXPECT_STREQ(calls[1].name, lorvan::contract::kInputName);
    EXPECT_STREQ(calls[2].name, lorvan::contract::kOutputName);
    for (const ZrNNStandInCall& c : calls)
        EXPECT_EQ(c.manager, manager) << c.kind;
    EXPECT_EQ(calls[3].count, 1u);
    EXPECT_STREQ(calls[3].name, "lorvan");
    EXPECT_EQ(calls[4].tensor, input);
    EXPECT_EQ(calls[5].tensor, output);
    EXPECT_EQ(calls[6].tensor, input);
    EXPECT_EQ(calls[6].output, output);
    EXPECT_EQ(calls[6].count, 1u);
    EXPECT_EQ(calls[6].outputCount, 1u);
    EXPECT_EQ(calls[6].timeoutMs, 1000u);
    EXPECT_STREQ(calls[6].name, "lorvan");
    // The output tensor is created second and destroyed first, the reverse of creation.
    EXPECT_EQ(calls[7].tensor, output);
    EXPECT_EQ(calls[8].tensor, input);

    std::vector<std::string> lines;
    for (const testlog::Line& line : testlog::Lines()) {
        // Priority 4 is demanded of each captured line, so even an extra warning on the successful
        // path fails the test.
        EXPECT_EQ(line.priority, 4) << line.text;
        lines.push_back(testlog::WithoutLineNumbers(line.text));
    }
    const std::string path = LORVAN_MODEL_PATH;
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "[AiLorvanFloat] Enter AiLorvanFloat.",
                         "[AiLorvanFloat] srcTensorBuf info  channel:1 height:512 width:512",
                         "[AiLorvanFloat] dstTensorBuf info  channel:1 height:512 width:512",
                         "[AiLorvanFloat] LoadModelFromBuffer, the LORVAN modelPath " + path,
                         "[I] ai_lorvan.cpp: AiLorvanFloat    runModel Success! ret=0 \n",
                         "[AiLorvanFloat] Exit AiLorvanFloat.",
                     }));
    const std::vector<testlog::Line> all = testlog::Lines();
    ASSERT_EQ(all.size(), 6u);
    EXPECT_EQ(all[0].tag, "LORVAN_AP_ALGO");
    EXPECT_EQ(all[4].tag, "LORVAN_AP_ROUTER");
}

// Returns a snapshot taken at the call, so each expectation that calls it again sees the current
// counts.
ZrNNStandInCounters Counters() {
    ZrNNStandInCounters c{};
    ZrNNStandInGetCounters(&c);
    return c;
}

// The network runs once per call; the model is checked and compiled on the
// first call only, and later calls borrow the same net.
TEST_F(AiLorvanTest, EachCallRunsTheNetworkOnceAndCompilesTheModelOnce) {
    for (int call = 1; call <= 3; ++call) {
        SCOPED_TRACE(call);
        dst_.assign(kPlane, kSentinel);
        ASSERT_EQ(Run(), 0) << ZrNNStandInLastError();
        EXPECT_EQ(dst_, src_);
        const ZrNNStandInCounters c = Counters();
        EXPECT_EQ(c.forwardPasses, static_cast<uint32_t>(call));
        EXPECT_EQ(c.modelsChecked, 1u);
        EXPECT_EQ(c.netsBuilt, 1u);
        // The first call misses the cache and each later one hits: after call 3 there are 2 hits,
        // still 1 checked model and 1 net. One idle net after every call means the borrowed net
        // was given back.
        EXPECT_EQ(c.cacheHits, static_cast<uint32_t>(call - 1));
        EXPECT_EQ(c.cachedModels, 1u);
        EXPECT_EQ(c.idleNets, 1u);
    }
    // Another file with other bytes is another model.
    const float w[9] = {0, 0, 0, 0, 1, 0, 0, 0, 0};
    // The kernel has a single 1 in its centre, so the picture would again come out unchanged, but
    // the file's bytes differ from the identity model's and a second entry must appear beside the
    // first.
    ASSERT_TRUE(modeltest::UseModelBytes(onnxw::Conv3x3Model(kSide, kSide, w)));
    ASSERT_EQ(Run(), 0) << ZrNNStandInLastError();
    EXPECT_EQ(Counters().modelsChecked, 2u);
    EXPECT_EQ(Counters().cachedModels, 2u);
    // Emptied, the cache compiles again.
    ZrNNStandInEmptyCache();
    // Emptying drops cachedModels to 0 while modelsChecked keeps counting, so the next run takes
    // it from 2 to 3. The five passes are the three of the loop plus one for each later run.
    EXPECT_EQ(Counters().cachedModels, 0u);
    ASSERT_EQ(Run(), 0) << ZrNNStandInLastError();
    EXPECT_EQ(Counters().modelsChecked, 3u);
    EXPECT_EQ(Counters().forwardPasses, 5u);
}

// The declared input and output must be the tensors the runner describes,
// 1 x 1 x 512 x 512 floats named Placeholder and output; symbolic sides
// agree with any. A refused model fails the call after the full teardown,
// with the runtime's code in the runner's line and the runtime's own line.
TEST_F(AiLorvanTest, DeclaredShapesOtherThanTheWorkingSquareAreRefused) {
    // Builds an identity model with the given declared sides. With `symbolic` set, dimensions 0, 2
    // and 3 of input and output get names in place of their numbers, so the 64 x 64 passed for
    // that case no longer appears in the declared shape; dimension 1 is left as it was.
    auto sides = [](int h, int w, bool symbolic) {
        onnx::ModelProto m = onnxw::IdentityModelProto(h, w);
        if (symbolic) {
            for (onnx::ValueInfoProto* v :
                 {m.mutable_graph()->mutable_input(0), m.mutable_graph()->mutable_output(0)}) {
                auto* shape = v->mutable_type()->mutable_tensor_type()->mutable_shape();
                shape->mutable_dim(0)->set_dim_param("N");
                shape->mutable_dim(2)->set_dim_param("H");
                shape->mutable_dim(3)->set_dim_param("W");
            }
        }
        return onnxw::Serialize(m);
    };
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        const char* refusal;  // the runtime's line, null when accepted
    };
    const Case cases[] = {
        {"256 x 256", sides(256, 256, false),
         "NNModelLoadFromBuffer: model rejected: input Placeholder: declared shape 1x1x256x256, "
         "the tensor's 1x1x512x512"},
        {"512 x 256", sides(512, 256, false),
         "NNModelLoadFromBuffer: model rejected: input Placeholder: declared shape 1x1x512x256, "
         "the tensor's 1x1x512x512"},
        {"symbolic sides", sides(64, 64, true), nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ZrNNStandInResetLog();
        testlog::Clear();
        dst_.assign(kPlane, kSentinel);
        ASSERT_TRUE(modeltest::UseModelBytes(c.bytes));
        if (c.refusal == nullptr) {
            ASSERT_EQ(Run(), 0) << ZrNNStandInLastError();
            EXPECT_EQ(dst_, src_);
            EXPECT_TRUE(RuntimeLines().empty()) << testlog::Dump();
            continue;
        }
        // The code -6 reaches only the log; the caller gets -1. The call list below has no data
        // fetch and no run, yet still unloads after a load that was refused.
        EXPECT_EQ(Run(), -1);
        EXPECT_TRUE(DstUntouched());
        EXPECT_EQ(
            ErrorLines(),
            std::vector<std::string>{
                "[E] ai_lorvan.cpp: AiLorvanFloat   AiLorvanFloat LoadFromBuffer Fail! ret=-6, "
                "\n"});
        EXPECT_EQ(RuntimeLines(), std::vector<std::string>{c.refusal});
        EXPECT_EQ(Counters().forwardPasses, 0u);
        EXPECT_EQ(CallKinds(), (std::vector<int>{kCreate, kTensor, kTensor, kLoad, kTensorDestroy,
                                                 kTensorDestroy, kUnload, kDestroy}));
    }
}

TEST_F(AiLorvanTest, RecordsHandedOverHoldTheFixedValues) {
    ASSERT_EQ(Run(), 0) << ZrNNStandInLastError();
    // Copies of the records from the last run, compared with literal values so that a changed
    // field or offset shows up here.
    ModelManagerConfig manager;
    TensorBufferConfig input;
    TensorBufferConfig output;
    ModelLoadInfo load;
    ASSERT_EQ(ZrNNStandInLastRecords(&manager, &input, &output, &load), 0);

    // All 64 bytes are compared, not just the three that are set, so the bytes between and after
    // the fields must be zero too. A config left partly uninitialised would fail.
    uint8_t expectedManager[64] = {};
    expectedManager[32] = 2;
    expectedManager[36] = 3;
    expectedManager[40] = 1;
    EXPECT_EQ(std::memcmp(&manager, expectedManager, 64), 0);

    for (const TensorBufferConfig* t : {&input, &output}) {
        // Reads the first 28 bytes as seven words, which pins field order as well as values; kSide
        // fills the third and fourth.
        uint32_t words[7];
        std::memcpy(words, t, sizeof(words));
        EXPECT_EQ(std::vector<uint32_t>(words, words + 7),
                  (std::vector<uint32_t>{1, 1, kSide, kSide, 0, 1, 1}));
        EXPECT_EQ(t->reserved[0] | t->reserved[1] | t->reserved[2], 0u);
    }
    EXPECT_STREQ(input.name, lorvan::contract::kInputName);
    EXPECT_STREQ(output.name, lorvan::contract::kOutputName);

    const std::vector<uint8_t> model = onnxw::IdentityModel();
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&load);
    EXPECT_STREQ(load.modelName, "lorvan");
    // The pointers in this record are only tested against null, not followed, because Run() has
    // already returned.
    EXPECT_NE(load.modelData, nullptr);
    EXPECT_EQ(load.modelSize, model.size());
    // Compares four bytes without a terminator, at fixed offset 24 of the record.
    EXPECT_EQ(std::memcmp(bytes + 24, "EFAC", 4), 0);
    EXPECT_EQ(load.version, 1u);
    EXPECT_EQ(load.format, 4u);
    EXPECT_EQ(load.flags, 0u);
    EXPECT_EQ(load.reserved0[0] | load.reserved0[1], 0u);
    EXPECT_EQ(load.inputCount, 1u);
    EXPECT_EQ(load.outputCount, 1u);
    EXPECT_NE(load.inputs, nullptr);
    EXPECT_NE(load.outputs, nullptr);
    // Everything from offset 80 to the end of the 128 bytes must be zero.
    for (int i = 80; i < 128; ++i)
        EXPECT_EQ(bytes[i], 0) << i;
}

TEST_F(AiLorvanTest, InputIsSampleTimesNearestFloatToOneOver255) {
    ASSERT_EQ(Run(), 0);
    std::vector<float> input(kPlane);
    ASSERT_EQ(ZrNNStandInLastRunInput(input.data(), kPlane), kPlane);
    // The factor is given by its bit pattern and copied with memcpy, so no decimal literal or
    // division is rounded on the way. Dividing by 255.0f can differ from this product in the last
    // bit, and the memcmp below would catch that.
    const uint32_t bits = 0x3B808081;
    float factor;
    std::memcpy(&factor, &bits, 4);
    for (size_t i = 0; i < kPlane; ++i) {
        const float expected = static_cast<float>(src_[i]) * factor;
        ASSERT_EQ(std::memcmp(&input[i], &expected, 4), 0) << i << " value " << int(src_[i]);
    }
}

TEST_F(AiLorvanTest, OutputConversionScalesClampsAndTruncates) {
    struct Case {
        float output;
        uint8_t expected;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const Case cases[] = {
        {-0.5f, 0}, {0.0f, 0},     {0.5f, 127},   {1.0f, 255}, {2.0f, 255},
        {nan, 255}, {0.999f, 254}, {-inf, 0},     {inf, 255},  {1e-9f, 0},
        {-0.0f, 0}, {0.0039f, 0},  {0.00393f, 1}, {0.4f, 102}, {-nan, 255},
    };
    // There are 15 cases, repeated over the plane. As 15 is odd, each case falls on each position
    // of any power-of-two group of samples, so a vectorised conversion meets every value in every
    // lane. Worked values: 0.5 * 255 = 127.5 gives 127, 0.999 * 255 = 254.745 gives 254, and
    // 0.0039 * 255 = 0.9945 gives 0.
    const size_t n = sizeof(cases) / sizeof(cases[0]);
    std::vector<float> values;
    for (const Case& c : cases)
        values.push_back(c.output);
    ZrNNStandInSetOutputOverride(values.data(), static_cast<uint32_t>(n));
    ASSERT_EQ(Run(), 0);
    for (size_t i = 0; i < kPlane; ++i) {
        ASSERT_EQ(dst_[i], cases[i % n].expected) << "output " << cases[i % n].output;
    }
}

// The conversion against the rule written out with fmin and fmax, on every
// multiple of 1/65536 around [0, 1], their neighbours one step either side,
// and random bit patterns (NaNs and infinities among them).
TEST_F(AiLorvanTest, OutputConversionFollowsItsRuleOnEveryKindOfFloat) {
    std::vector<float> values;
    // 73728 steps of k with three floats each make 221184 values, and the random loop below adds
    // the remaining 40960 to fill the plane. The range reaches 1/16 beyond both ends of [0, 1], so
    // the clamps are exercised from both sides.
    for (int k = -4096; k < 65536 + 4096; ++k) {
        const float f = static_cast<float>(k) / 65536.0f;
        values.push_back(f);
        values.push_back(std::nextafter(f, -1.0f));
        values.push_back(std::nextafter(f, 2.0f));
    }
    std::mt19937 rng(9);
    while (values.size() < kPlane) {
        const uint32_t bits = static_cast<uint32_t>(rng());
        float f;
        std::memcpy(&f, &bits, sizeof(f));
        values.push_back(f);
    }
    values.resize(kPlane);
    ZrNNStandInSetOutputOverride(values.data(), static_cast<uint32_t>(values.size()));
    ASSERT_EQ(Run(), 0);
    for (size_t i = 0; i < kPlane; ++i) {
        // The product is rounded as a float before it is widened. fmin has to come first: it turns
        // a NaN into 255, which fmax then keeps, whereas fmax first would turn the NaN into 0.
        double v = static_cast<double>(values[i] * 255.0f);
        v = std::fmin(v, 255.0);
        v = std::fmax(v, 0.0);
        ASSERT_EQ(dst_[i], static_cast<uint8_t>(v)) << values[i];
    }
}

// Each failing step, its one error line, and the teardown of what existed.
TEST_F(AiLorvanTest, FailingRuntimeStepsTearDownWhatExistedAndLeaveDstAlone) {
    // `value` is the code a faulted load or run returns, and it reappears as ret= in the expected
    // line; `calls` is the whole expected call sequence, teardown included.
    struct Case {
        ZrNNStandInFault fault;
        int32_t value;
        std::string line;
        std::string tag;
        std::vector<int> calls;
    };
    const std::string algo = "LORVAN_AP_ALGO";
    const std::string router = "LORVAN_AP_ROUTER";
    // The teardown once both tensors exist. Cases that fail earlier spell out a shorter sequence
    // themselves.
    const std::vector<int> tail = {kTensorDestroy, kTensorDestroy, kUnload, kDestroy};
    auto upTo = [&](std::vector<int> head) {
        head.insert(head.end(), tail.begin(), tail.end());
        return head;
    };
    // A failed manager creation leaves nothing to release, so kCreate stands alone. Once the
    // manager exists, unload is called even if no load was attempted. Positive codes (3 and 5)
    // count as failures of load and run just as negative ones do. With a null input pointer the
    // output pointer is still fetched, so both null cases show two kData calls.
    const Case cases[] = {
        {ZR_NN_FAULT_MANAGER_CREATE,
         0,
         "[AiLorvanFloat] Lorvan_ModelManager create is failed!!",
         algo,
         {kCreate}},
        {ZR_NN_FAULT_INPUT_TENSOR_CREATE,
         0,
         "[AiLorvanFloat] Lorvan_TensorBuffer malloc is failed!!",
         algo,
         {kCreate, kTensor, kUnload, kDestroy}},
        {ZR_NN_FAULT_OUTPUT_TENSOR_CREATE,
         0,
         "[AiLorvanFloat] Lorvan_dstTensorBuffer malloc is failed!!",
         algo,
         {kCreate, kTensor, kTensor, kTensorDestroy, kUnload, kDestroy}},
        {ZR_NN_FAULT_LOAD, -7,
         "[E] ai_lorvan.cpp: AiLorvanFloat   AiLorvanFloat LoadFromBuffer Fail! ret=-7, \n", router,
         upTo({kCreate, kTensor, kTensor, kLoad})},
        {ZR_NN_FAULT_LOAD, 3,
         "[E] ai_lorvan.cpp: AiLorvanFloat   AiLorvanFloat LoadFromBuffer Fail! ret=3, \n", router,
         upTo({kCreate, kTensor, kTensor, kLoad})},
        {ZR_NN_FAULT_INPUT_DATA_NULL, 0,
         "[E] ai_lorvan.cpp: AiLorvanFloat   Lorvan_TensorBuffer_getRawBuffer Fail!", router,
         upTo({kCreate, kTensor, kTensor, kLoad, kData, kData})},
        {ZR_NN_FAULT_OUTPUT_DATA_NULL, 0,
         "[E] ai_lorvan.cpp: AiLorvanFloat   Lorvan_TensorBuffer_getRawBuffer Fail!", router,
         upTo({kCreate, kTensor, kTensor, kLoad, kData, kData})},
        {ZR_NN_FAULT_RUN, -3,
         "[E] ai_lorvan.cpp: AiLorvanFloat    runModel Fail! ret=-3, restart model try once \n",
         router, upTo({kCreate, kTensor, kTensor, kLoad, kData, kData, kRun})},
        {ZR_NN_FAULT_RUN, 5,
         "[E] ai_lorvan.cpp: AiLorvanFloat    runModel Fail! ret=5, restart model try once \n",
         router, upTo({kCreate, kTensor, kTensor, kLoad, kData, kData, kRun})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        ZrNNStandInClearFaults();
        ZrNNStandInResetLog();
        testlog::Clear();
        ZrNNStandInSetFault(c.fault, c.value);
        EXPECT_EQ(Run(), -1);
        EXPECT_TRUE(DstUntouched());
        EXPECT_EQ(ErrorLines(), std::vector<std::string>{c.line}) << testlog::Dump();
        // The message part, which the raw line holds after its line number.
        const size_t at =
            c.line.compare(0, 4, "[E] ") == 0 ? c.line.find("   ") : c.line.find("] ");
        // Line numbers are stripped from the expected text but present in the raw log, so only the
        // part after them can be searched for. For "[AiLorvanFloat] fopen failed" the search would
        // start at the blank after the bracket; for "[E]" lines it starts at the second blank of
        // the gap.
        const std::vector<testlog::Line> found = testlog::Find(c.line.substr(at + 1));
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found[0].tag, c.tag);
        EXPECT_EQ(CallKinds(), c.calls);

        // Tensors go output first, then input, then the manager.
        const std::vector<ZrNNStandInCall> calls = Calls();
        std::vector<const void*> created, destroyed;
        // Only creations with result 1 count, so a tensor whose creation failed must not be
        // destroyed. Comparing with the reversed list checks the order and that each is destroyed
        // once.
        for (const ZrNNStandInCall& call : calls) {
            if (call.kind == kTensor && call.result == 1)
                created.push_back(call.tensor);
            if (call.kind == kTensorDestroy)
                destroyed.push_back(call.tensor);
        }
        EXPECT_EQ(destroyed, std::vector<const void*>(created.rbegin(), created.rend()));
        EXPECT_EQ(ZrNNStandInLiveHandles(), 0u);
        EXPECT_FALSE(testlog::Contains("Exit AiLorvanFloat"));
    }
}

TEST_F(AiLorvanTest, FailedUnloadIsLoggedOnlyAndDoesNotChangeTheResult) {
    const std::string unloadLine =
        "[E] ai_lorvan.cpp: deleterModelManager    KORA_ModelManager_unloadModel failed! "
        "ret=-9\n";
    ZrNNStandInSetFault(ZR_NN_FAULT_UNLOAD, -9);
    EXPECT_EQ(Run(), 0);
    EXPECT_EQ(dst_, src_);
    EXPECT_EQ(ErrorLines(), std::vector<std::string>{unloadLine});
    EXPECT_EQ(testlog::Find("unloadModel failed")[0].tag, "LORVAN_AP_ROUTER");
    EXPECT_EQ(CallKinds().back(), kDestroy);

    // Also on a failure path; a positive unload result is no failure.
    ZrNNStandInResetLog();
    testlog::Clear();
    dst_.assign(kPlane, kSentinel);
    // The unload fault of the first part has not been cleared, so both faults are active: the
    // run's error is logged first, the unload's second, and the result stays -1.
    ZrNNStandInSetFault(ZR_NN_FAULT_RUN, -1);
    EXPECT_EQ(Run(), -1);
    EXPECT_TRUE(DstUntouched());
    const std::vector<std::string> lines = ErrorLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1], unloadLine);

    ZrNNStandInClearFaults();
    // Unlike load and run, unload is a failure only when negative: 4 must leave no error line.
    ZrNNStandInSetFault(ZR_NN_FAULT_UNLOAD, 4);
    testlog::Clear();
    EXPECT_EQ(Run(), 0);
    EXPECT_TRUE(ErrorLines().empty()) << testlog::Dump();
}

TEST_F(AiLorvanTest, ModelFileProblemsFailTheLoadWithoutCrashing) {
    const std::vector<uint8_t> identity = onnxw::IdentityModel();
    std::vector<uint8_t> junk(300);
    std::mt19937 rng(3);
    for (uint8_t& b : junk)
        b = static_cast<uint8_t>(rng());
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
    };
    // Damage of different kinds: nothing at all, half a model, a model lacking just its last byte,
    // and 300 random bytes from a fixed seed.
    const Case cases[] = {
        {"empty", {}},
        {"truncated",
         std::vector<uint8_t>(identity.begin(), identity.begin() + identity.size() / 2)},
        {"one byte short", std::vector<uint8_t>(identity.begin(), identity.end() - 1)},
        {"junk", junk},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ZrNNStandInResetLog();
        testlog::Clear();
        ASSERT_TRUE(modeltest::UseModelBytes(c.bytes));
        EXPECT_EQ(Run(), -1);
        EXPECT_TRUE(DstUntouched());
        const std::vector<std::string> lines = ErrorLines();
        ASSERT_EQ(lines.size(), 1u) << testlog::Dump();
        EXPECT_NE(lines[0].find("AiLorvanFloat LoadFromBuffer Fail! ret=-2"), std::string::npos)
            << lines[0];
        // The runtime says why it refused the bytes it was handed; an empty
        // model never gets that far.
        const std::vector<std::string> refusals = RuntimeLines();
        // Even the empty file gets as far as a recorded kLoad, as the call list below shows; what
        // is absent is the runtime's own refusal line.
        if (c.bytes.empty()) {
            EXPECT_TRUE(refusals.empty()) << testlog::Dump();
        } else {
            ASSERT_EQ(refusals.size(), 1u) << testlog::Dump();
            EXPECT_EQ(refusals[0].rfind("NNModelLoadFromBuffer: model rejected: ", 0), 0u)
                << refusals[0];
        }
        EXPECT_EQ(CallKinds(), (std::vector<int>{kCreate, kTensor, kTensor, kLoad, kTensorDestroy,
                                                 kTensorDestroy, kUnload, kDestroy}));
        // The size handed to the loader must equal the file's, 0 for the empty one. Null is passed
        // for the three records that are not needed.
        ModelLoadInfo load;
        ZrNNStandInLastRecords(nullptr, nullptr, nullptr, &load);
        EXPECT_EQ(load.modelSize, c.bytes.size());
    }
}

TEST_F(AiLorvanTest, MissingModelFileFailsAfterBothTensors) {
    // The tensors are created before the file is opened, so a missing file still has to release
    // both of them and the manager, without a kLoad in between.
    modeltest::RedirectModelFile((modeltest::ScratchDir() / "no-such-model.bin").string());
    EXPECT_EQ(Run(), -1);
    EXPECT_TRUE(DstUntouched());
    EXPECT_EQ(ErrorLines(), std::vector<std::string>{"[AiLorvanFloat] fopen failed"});
    EXPECT_EQ(testlog::Find("fopen failed")[0].tag, "LORVAN_AP_ALGO");
    EXPECT_EQ(CallKinds(), (std::vector<int>{kCreate, kTensor, kTensor, kTensorDestroy,
                                             kTensorDestroy, kUnload, kDestroy}));
}

// A directory opens but cannot be read as a file: the read fails and nothing
// reaches the runtime's loader.
TEST_F(AiLorvanTest, UnreadableModelFileFailsBeforeTheLoad) {
    const std::filesystem::path dir = modeltest::ScratchDir() / "model-dir";
    std::filesystem::create_directories(dir);
    modeltest::RedirectModelFile(dir.string());
    EXPECT_EQ(Run(), -1);
    EXPECT_TRUE(DstUntouched());
    const std::vector<std::string> lines = ErrorLines();
    ASSERT_EQ(lines.size(), 1u) << testlog::Dump();
    // Only the prefix is compared, leaving the wording of the message after it free.
    EXPECT_EQ(lines[0].rfind("[E] ai_lorvan.cpp: AiLorvanFloat   ", 0), 0u) << lines[0];
    EXPECT_EQ(CallKinds(), (std::vector<int>{kCreate, kTensor, kTensor, kTensorDestroy,
                                             kTensorDestroy, kUnload, kDestroy}));
}

TEST_F(AiLorvanTest, SizesOtherThanTheWorkingSquareAreRefusedBeforeAnyRuntimeCall) {
    struct Case {
        int width, height, channels;
    };
    // Covers one side too small, one off by one either way, both doubled, a negative width, and
    // channel counts of 0 and -1. The buffers hold just kPlane bytes, so the doubled size must be
    // turned down before any sample is touched.
    const Case cases[] = {{kSide / 2, kSide, 1}, {kSide, kSide - 1, 1}, {2 * kSide, 2 * kSide, 1},
                          {kSide + 1, kSide, 1}, {kSide, kSide, 0},     {-kSide, kSide, 1},
                          {kSide, kSide, -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << "x" << c.channels);
        ZrNNStandInResetLog();
        testlog::Clear();
        EXPECT_EQ(lorvan::AiLorvanFloat(src_.data(), dst_.data(), c.width, c.height, c.channels),
                  -1);
        EXPECT_TRUE(DstUntouched());
        EXPECT_EQ(ZrNNStandInCallCount(), 0u);
        const std::vector<std::string> lines = ErrorLines();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NE(lines[0].find("Unsupported size"), std::string::npos) << lines[0];
    }
    // Null planes with a valid size are refused as well, before the runtime is called; the log was
    // last reset in the loop, so a count of 0 covers these two calls too.
    EXPECT_EQ(lorvan::AiLorvanFloat(nullptr, dst_.data(), kSide, kSide, 1), -1);
    EXPECT_EQ(lorvan::AiLorvanFloat(src_.data(), nullptr, kSide, kSide, 1), -1);
    EXPECT_EQ(ZrNNStandInCallCount(), 0u);
}

// The convolution model, checked against a sum computed here.
TEST_F(AiLorvanTest, ConvolutionModelMatchesAnIndependentSum) {
    // Asymmetric, so a flipped kernel shows; sums to 1, so no clamping.
    const float w[9] = {0.0f, 0.3f, 0.0f, 0.1f, 0.35f, 0.0f, 0.05f, 0.15f, 0.05f};
    // The first row of weights applies to the line above the sample: index 1, weight 0.3, is dy =
    // -1, dx = 0. The sum below uses (dy + 1) * 3 + dx + 1 to match.
    ASSERT_TRUE(modeltest::UseModelBytes(onnxw::Conv3x3Model(kSide, kSide, w)));
    ASSERT_EQ(Run(), 0) << ZrNNStandInLastError();
    int mismatches = 0;
    for (int y = 0; y < kSide; ++y) {
        for (int x = 0; x < kSide; ++x) {
            double sum = 0.0;
            for (int dy = -1; dy <= 1; ++dy) {
                for (int dx = -1; dx <= 1; ++dx) {
                    const int yy = y + dy, xx = x + dx;
                    // Neighbours outside the plane add nothing, which equals zero padding, so
                    // border samples come out darker than a plain average would.
                    if (yy < 0 || yy >= kSide || xx < 0 || xx >= kSide)
                        continue;
                    sum += w[(dy + 1) * 3 + dx + 1] * (src_[yy * kSide + xx] / 255.0);
                }
            }
            const int expected = static_cast<int>(std::fmax(std::fmin(sum * 255.0, 255.0), 0.0));
            const int got = dst_[static_cast<size_t>(y) * kSide + x];
            // Float rounding may tip a value sitting on an integer boundary.
            ASSERT_LE(std::abs(got - expected), 1) << y << "," << x;
            mismatches += got != expected;
        }
    }
    // Differences of one are tolerated only if rare: fewer than 2621 of the 262144 samples. A
    // conversion that rounded instead of truncating would pass the per-sample limit but fail here.
    EXPECT_LT(mismatches, static_cast<int>(kPlane / 100));
}

// Tests and benchmarks leave model files only below the build tree; the
// device folders of a default configure are never written.
TEST(ModelPathGuard, OnlyPathsBelowTheBuildTreeAreWritable) {
    struct Case {
        const char* root;
        const char* path;
        bool writable;
    };
    // The build-asan case shares the root's leading characters without lying below it, so a bare
    // prefix comparison is not enough. The root itself is refused with or without a trailing
    // slash, a ".." that climbs out is refused, and an empty root contains nothing.
    const Case cases[] = {
        {"/w/build", "/w/build/models/identity.onnx", true},
        {"/w/build/", "/w/build/models/identity.onnx", true},
        {"/w/build", "/odm/etc/camera/cnnmodel/lorvan.bin", false},
        {"/w/build", "/w/build-asan/models/identity.onnx", false},
        {"/w/build", "/w/build", false},
        {"/w/build", "/w/build/", false},
        {"/w/build", "/w/build/../etc/lorvan.bin", false},
        {"", "/odm/etc/camera/cnnmodel/lorvan.bin", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(buildtree::Contains(c.root, c.path), c.writable) << c.root << " " << c.path;
    }
}

}  // namespace
