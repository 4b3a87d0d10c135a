// The whole frame through the exported functions: failures of every stage
// reached through real faults, the dump files, and handles on two threads.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>

#include "host_camera.h"
#include "host_fixture.h"
#include "log_capture.h"
#include "lorvan_algo.h"
#include "lorvan_config.h"
#include "onnx_model_writer.h"
#include "test_model.h"
#include "zr_nn_stand_in_controls.h"

namespace {

using testhost::MakeProcessParam;
using testhost::Nv12Frame;

// A bright, grainy disc on a dark grainy sky, neutral chroma with a tint.
void PaintMoon(Nv12Frame& frame, int cx, int cy, int radius, uint32_t seed) {
    // A fixed seed makes the grain repeatable, so two frames painted with the same geometry and
    // seed hold the same picture.
    std::mt19937 rng(seed);
    for (int y = 0; y < frame.height; ++y) {
        for (int x = 0; x < frame.width; ++x) {
            const double r = std::hypot(x - cx, y - cy);
            // One draw is taken for each pixel, inside the disc or not. The grain runs from 0 to
            // 23, giving 190 to 213 in the disc and 8 to 15 in the sky, so the two ranges never
            // meet.
            const int grain = static_cast<int>(rng() % 24);
            frame.data()[y * frame.stride + x] =
                static_cast<uint8_t>(r < radius ? 190 + grain : 8 + grain / 3);
        }
    }
    // The interleaved chroma plane starts right after the luma rows and shares their stride. Its
    // values run from 120 to 135, and columns past the width are left unpainted in both planes.
    uint8_t* chroma = frame.data() + frame.height * frame.stride;
    for (int y = 0; y < frame.height / 2; ++y) {
        for (int x = 0; x < frame.width; ++x) {
            chroma[y * frame.stride + x] = static_cast<uint8_t>(120 + (x + y) % 16);
        }
    }
}

// Searching backwards from position 0 can only match at the very start, so this is a prefix test.
// The dump test deletes files in that directory and must not do so elsewhere.
bool DumpDirInTestTree() {
    return std::string(LORVAN_DUMP_DIR).rfind(LORVAN_TEST_FILES_DIR, 0) == 0;
}

// Each test starts with the identity network and one handle made with no properties set. A test
// that needs a property calls Start again, which replaces the handle.
class FrameChainTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The identity network: cheap enough for every fault path under the
        // sanitizers and emulation, and its output follows from the frame.
        ASSERT_TRUE(testmodel::Use(testmodel::Network::kIdentity))
            << "no identity model at " << testmodel::PathOf(testmodel::Network::kIdentity);
        Start({});
    }
    void TearDown() override {
        // Faults a test left set are cleared before the handle is released, so they cannot reach
        // into the teardown or the next test.
        ZrNNStandInClearFaults();
        hostsim::ResetCounters();
        LorvanAlgoDeinit(&handle_);
        EXPECT_EQ(hostsim::LiveAllocations(), 0u);
        testmodel::UseConfigured();
    }
    // Properties are set before the new handle is made, so that it starts with them in place. The
    // counters are reset last, which keeps the requests made during initialisation out of what a
    // test counts.
    void Start(const std::map<std::string, std::string>& properties) {
        LorvanAlgoDeinit(&handle_);
        testhost::SetProperties(properties);
        handle_ = testhost::InitHandle();
        hostsim::ResetCounters();
    }
    // The parameters are taken by value, so the call works on its own copy and a test can pass the
    // same set again. Clearing the log first means that later searches see lines of this call
    // only.
    int32_t Process(LorvanAlgoProcessParam p) {
        testlog::Clear();
        return LorvanAlgoProcess(handle_, &p, sizeof(p));
    }
    void* handle_ = nullptr;
};

// Pairs an error line with the result that the call must return whenever that line was logged.
struct FailureRow {
    const char* line;  // normalised error line
    int32_t result;
};

// Every way a call can fail when one host allocation is refused.
const std::vector<FailureRow>& AllocationFailureRows() {
    static const std::vector<FailureRow> rows = {
        {"[E] lorvan_pipeline.cpp: LorvanAlgoProcess   malloc yuvResizeResultUptr error ",
         RC_NullPointer},
        {"[E] lorvan_pipeline.cpp: LorvanAlgoProcess   malloc cropUptr error ", RC_NullPointer},
        {"[E] lorvan_pipeline.cpp: LorvanAlgoProcess   ResizeToDstYUV error ", RC_Failed},
        {"[E] lorvan_pipeline.cpp: LorvanAlgoProcess   malloc srcOnlyYResizeUptr error ",
         RC_NullPointer},
        {"[E] lorvan_pipeline.cpp: LorvanAlgoProcess   Erosion_Dilation_Function_opt dilation is "
         "failed. ret:-1000",
         RC_Failed},
        {"[E] lorvan_pipeline.cpp: LorvanAlgoProcess   malloc rgbUptr error ", RC_NullPointer},
        {"[LorvanAlgoProcess] AiLorvan failed, ret=-1", -1},
        {"[E] lorvan_pipeline.cpp: LorvanAlgoProcess   malloc srYuvUptr error", RC_NullPointer},
        {"[E] lorvan_pipeline.cpp: LorvanAlgoProcess   malloc rgbResizeUptr error", RC_NullPointer},
        {"[E] lorvan_pipeline.cpp: LorvanAlgoProcess   MoonMask error", RC_Failed},
        {"[LorvanAlgoProcess] maskGaussFlg error", RC_Failed},
    };
    return rows;
}

// A clean run first counts the host allocations of one call. The same call is then repeated once
// per allocation with exactly that one refused, so a newly added allocation is covered without
// changing the loop, but it needs a matching row in the table.
TEST_F(FrameChainTest, EveryRefusedAllocationFailsCleanly) {
    Nv12Frame src(320, 240, 336), dst(320, 240, 336);
    PaintMoon(src, 150, 110, 60, 1);
    // The last argument turns fusion on, which adds the InputDilation stage and so brings its
    // allocations into the count.
    const LorvanAlgoProcessParam p = MakeProcessParam(src, dst, 81, 43, 141, 133, true);
    ASSERT_EQ(Process(p), RC_OK) << testlog::Dump();
    // The count has to be read here, because the loop resets the counters on each turn.
    const size_t requests = hostsim::MallocCalls().size();
    ASSERT_GT(requests, 8u);
    std::set<std::string> seen;
    // Requests are numbered from 1, so the last one is included.
    for (size_t n = 1; n <= requests; ++n) {
        // Zeroing the destination removes the result of the previous turn. The comparison below
        // then passes only if the failing call itself copied the source there.
        std::memset(dst.data(), 0, dst.buffer->size());
        // The reset comes before the refusal is armed, so that n counts from the start of this
        // call.
        hostsim::ResetCounters();
        hostsim::FailMallocNumber(static_cast<int>(n));
        const int32_t rc = Process(p);
        EXPECT_EQ(hostsim::LiveAllocations(), 0u) << "refused request " << n;
        EXPECT_EQ(dst.bytes(), src.bytes()) << "refused request " << n;
        bool matched = false;
        // The search does not stop at the first match: one refusal may log several of these lines,
        // and each has to agree with the returned result.
        for (const FailureRow& row : AllocationFailureRows()) {
            const auto lines = testlog::FindNormalized(row.line);
            if (!lines.empty()) {
                matched = true;
                seen.insert(row.line);
                EXPECT_EQ(rc, row.result) << row.line;
                EXPECT_EQ(lines.back().priority, 6);
            }
        }
        EXPECT_TRUE(matched) << "refused request " << n << " gave " << rc << "\n"
                             << testlog::Dump();
        EXPECT_TRUE(testlog::Contains("allocate buffer is failed for driver_mem_malloc"));
    }
    // The refusals reach every allocation of the call.
    EXPECT_EQ(seen.size(),
              AllocationFailureRows().size() - 1)  // the model allocates no host memory
        << "rows seen: " << seen.size();
}

// Whichever step of the runtime breaks, the caller sees the same outcome: -1, one AiLorvan line,
// the source copied to the destination, and no runtime handle or host buffer left behind.
TEST_F(FrameChainTest, EveryRuntimeFaultFailsTheFrame) {
    const ZrNNStandInFault faults[] = {
        ZR_NN_FAULT_MANAGER_CREATE,
        ZR_NN_FAULT_INPUT_TENSOR_CREATE,
        ZR_NN_FAULT_OUTPUT_TENSOR_CREATE,
        ZR_NN_FAULT_LOAD,
        ZR_NN_FAULT_INPUT_DATA_NULL,
        ZR_NN_FAULT_OUTPUT_DATA_NULL,
        ZR_NN_FAULT_RUN,
    };
    Nv12Frame src(256, 128, 256), dst(256, 128, 256);
    PaintMoon(src, 128, 64, 40, 2);
    for (ZrNNStandInFault fault : faults) {
        ZrNNStandInClearFaults();
        // The injected code is -3 while the frame must return -1, so the runtime's own code does
        // not pass through to the caller.
        ZrNNStandInSetFault(fault, -3);
        std::memset(dst.data(), 0, dst.buffer->size());
        EXPECT_EQ(Process(MakeProcessParam(src, dst, 64, 16, 128, 96)), -1) << fault;
        EXPECT_EQ(testlog::FindNormalized("[LorvanAlgoProcess] AiLorvan failed, ret=-1").size(), 1u)
            << fault;
        EXPECT_EQ(dst.bytes(), src.bytes()) << fault;
        EXPECT_EQ(hostsim::LiveAllocations(), 0u);
        EXPECT_EQ(ZrNNStandInLiveHandles(), 0u);
    }
    // A failed unload is only logged.
    ZrNNStandInClearFaults();
    // A distinct code, -4, ties the log line expected below to this fault.
    ZrNNStandInSetFault(ZR_NN_FAULT_UNLOAD, -4);
    EXPECT_EQ(Process(MakeProcessParam(src, dst, 64, 16, 128, 96)), RC_OK);
    EXPECT_TRUE(testlog::Contains("KORA_ModelManager_unloadModel failed! ret=-4"));
}

// An 8 by 8 region gets through the earlier stages but is refused by the morphology step of the
// mask. The failure shows up twice in the log: once from MoonMask with the code, and once from the
// caller, which turns it into RC_Failed.
TEST_F(FrameChainTest, RoiTooSmallForTheMaskFails) {
    Nv12Frame src(64, 64, 64), dst(64, 64, 64);
    PaintMoon(src, 32, 32, 10, 3);
    EXPECT_EQ(Process(MakeProcessParam(src, dst, 24, 24, 8, 8)), RC_Failed);
    const auto lines = testlog::FindNormalized("[E] lorvan_pipeline.cpp: MoonMask   ");
    // This must be an ASSERT, since the next check reads the first element.
    ASSERT_EQ(lines.size(), 1u) << testlog::Dump();
    EXPECT_EQ(lines[0].text,
              "[E] lorvan_pipeline.cpp: MoonMask   Erosion_Dilation_Function_opt is failed. "
              "ret:-998");
    EXPECT_TRUE(testlog::Contains("luma_th:"));
    EXPECT_EQ(testlog::FindNormalized("[E] lorvan_pipeline.cpp: LorvanAlgoProcess   MoonMask error")
                  .size(),
              1u);
    EXPECT_EQ(dst.bytes(), src.bytes());
}

// Checks which stages log a time and in what order, without looking at the measured values, which
// differ from run to run.
TEST_F(FrameChainTest, StageTimingLines) {
    Nv12Frame src(128, 128, 128), dst(128, 128, 128);
    PaintMoon(src, 64, 64, 30, 4);
    for (bool fusion : {false, true}) {
        ASSERT_EQ(Process(MakeProcessParam(src, dst, 16, 16, 96, 96, fusion)), RC_OK);
        std::vector<std::string> stages;
        for (const auto& line : testlog::FindNormalized("[LorvanAlgoProcess] [LORVAN_TIME]===")) {
            EXPECT_EQ(line.priority, 4);
            // The stage name fills a column of 35 characters after the prefix, padded with spaces;
            // the time lies beyond it and is cut off here.
            stages.push_back(
                line.text.substr(std::strlen("[LorvanAlgoProcess] [LORVAN_TIME]==="), 35));
        }
        std::vector<std::string> expected = {"CropAndResize", "AiLorvanFloat", "ResizeToDstYUV",
                                             "Binarization_MASK", "LorvanAlgoProcess"};
        // Fusion adds one line at index 1, between CropAndResize and AiLorvanFloat, making six
        // lines instead of five.
        if (fusion)
            expected.insert(expected.begin() + 1, "InputDilation");
        // Pads the expected names to the same 35 characters, so "AiLorvanFloat" gets 22 trailing
        // spaces.
        for (std::string& name : expected)
            name.resize(35, ' ');
        EXPECT_EQ(stages, expected);
    }
}

TEST_F(FrameChainTest, OutputDumpsEveryIntermediateImage) {
    if (!DumpDirInTestTree()) {
        GTEST_SKIP() << "dump directory is outside the test tree";
    }
    const std::string dir = testhost::EnsureDir(LORVAN_DUMP_DIR);
    // Files left by an earlier run would break the check that nothing is written while dumping is
    // off.
    testhost::RemoveFilesIn(dir);
    Nv12Frame src(200, 120, 208), dst(200, 120, 208);
    PaintMoon(src, 100, 60, 40, 5);
    // Off: nothing is written.
    ASSERT_EQ(Process(MakeProcessParam(src, dst, 40, 16, 120, 96, true)), RC_OK);
    EXPECT_TRUE(testhost::FilesIn(dir).empty());

    // The handle is made anew so that it is initialised with the property already set.
    Start({{"vendor.lorvan.dumpout", "1"}});
    ASSERT_EQ(Process(MakeProcessParam(src, dst, 40, 16, 120, 96, true)), RC_OK);
    const int w = 120, h = 96;
    // Maps each stage to its size in bytes. A full image takes one and a half times its area, 120
    // * 96 * 3 / 2 = 17280, and a luma-only one just the area. The result is 200 * 180, so its
    // rows are written without padding although its name gives the stride 208.
    const std::map<std::string, size_t> expected = {
        {"cropYuv_w120_h96_s120", w * h * 3 / 2},
        {"Resize_yuv420_w512_h512_s512", 512 * 768},
        {"OnlyY_yuv420_w512_h512_s512", 512 * 512},
        {"OnlyYDilation_yuv420_w512_h512_s512", 512 * 512},
        {"AiLorvan_w512_h512_s512", 512 * 512},
        {"srYuv_w512_h512_s512", 512 * 768},
        {"AiSr--Resize_yuv420_w120_h96_s120", w * h * 3 / 2},
        {"Binarization_w120_h96_s120", w * h},
        {"GaussianBlurBinarization_w120_h96_s120", w * h},
        {"mergeGaussYuvBuffer_w120_h96_s120", w * h},
        {"dstResult_w200_h120_s208", 200 * 180},
    };
    std::map<std::string, std::vector<uint8_t>> files;
    // A name is 15 characters of time, 8 of "_lorvan_", the stage and 4 of ".yuv". More than 27
    // characters therefore means the stage is not empty, and the length computed below cannot wrap
    // around.
    for (const std::string& name : testhost::FilesIn(dir)) {
        // YYYYMMDD_HHMMSS_lorvan_<stage>.yuv
        ASSERT_GT(name.size(), 27u) << name;
        EXPECT_EQ(name.substr(15, 8), "_lorvan_") << name;
        const std::string stage = name.substr(23, name.size() - 23 - 4);
        files[stage] = testhost::ReadFile(dir + "/" + name);
    }
    ASSERT_EQ(files.size(), expected.size());
    for (const auto& entry : expected) {
        ASSERT_EQ(files.count(entry.first), 1u) << entry.first;
        EXPECT_EQ(files[entry.first].size(), entry.second) << entry.first;
    }
    // The crop is the source rectangle, packed.
    const std::vector<uint8_t>& crop = files["cropYuv_w120_h96_s120"];
    // The region starts at column 40 and row 16, so crop row r is found at (16 + r) * 208 + 40 in
    // the source.
    for (int r = 0; r < h; ++r) {
        ASSERT_EQ(std::memcmp(crop.data() + r * w, src.data() + (16 + r) * 208 + 40, w), 0) << r;
    }
    // Chroma begins after 120 luma rows and has half as many, so the top offset 16 becomes 8. The
    // column offset stays 40, because an interleaved pair covers two luma columns with two bytes.
    for (int r = 0; r < h / 2; ++r) {
        ASSERT_EQ(std::memcmp(crop.data() + (h + r) * w, src.data() + (120 + 8 + r) * 208 + 40, w),
                  0)
            << r;
    }
    // The soft mask is dark at the corners and full moon in the disc's middle.
    const std::vector<uint8_t>& gauss = files["GaussianBlurBinarization_w120_h96_s120"];
    // The disc's centre (100, 60) lies at (60, 44) in the crop. The corner is about 74 pixels from
    // it, well outside the radius of 40, while the sampled middle (60, 48) is only 4 pixels away.
    EXPECT_LT(gauss[0], 16);
    EXPECT_GT(gauss[(h / 2) * w + w / 2], 200);
    // The merged luma is what was pasted, and the result is the whole frame.
    const std::vector<uint8_t>& merged = files["mergeGaussYuvBuffer_w120_h96_s120"];
    for (int r = 0; r < h; ++r) {
        ASSERT_EQ(std::memcmp(merged.data() + r * w, dst.data() + (16 + r) * 208 + 40, w), 0) << r;
    }
    const std::vector<uint8_t>& result = files["dstResult_w200_h120_s208"];
    // The 180 rows are 120 of luma and 60 of chroma. One loop serves both planes because they
    // share the stride and follow each other directly.
    for (int r = 0; r < 180; ++r) {
        ASSERT_EQ(std::memcmp(result.data() + r * 200, dst.data() + r * 208, 200), 0) << r;
    }
    testhost::RemoveFilesIn(dir);
}

TEST_F(FrameChainTest, OutsideTheRoiTheDestinationIsTheSource) {
    Nv12Frame src(300, 200, 320), dst(300, 200, 320);
    PaintMoon(src, 150, 100, 70, 6);
    ASSERT_EQ(Process(MakeProcessParam(src, dst, 77, 29, 150, 140)), RC_OK);
    // The region actually written is the requested one with each value rounded down to a multiple
    // of 8: 77, 29, 150, 140 become 72, 24, 144, 136.
    const int left = 72, top = 24, w = 144, h = 136;
    for (int r = 0; r < 300; ++r) {
        const bool lumaRow = r < 200;
        const int y = lumaRow ? r : r - 200;
        // Rows 200 to 299 are chroma, where the region covers half the rows: 12 up to but not
        // including 80.
        const bool inRows =
            lumaRow ? (y >= top && y < top + h) : (y >= top / 2 && y < top / 2 + h / 2);
        // Runs over the full stride, so the 20 padding bytes of each row must match the source
        // too.
        for (int x = 0; x < 320; ++x) {
            if (inRows && x >= left && x < left + w)
                continue;
            ASSERT_EQ(dst.data()[r * 320 + x], src.data()[r * 320 + x]) << r << "," << x;
        }
    }
}

// Running in place must give the same bytes as running with two buffers, which breaks if any stage
// reads source pixels after the destination has been written over them.
TEST_F(FrameChainTest, SourceAndDestinationMayBeOneBuffer) {
    Nv12Frame src(240, 160, 256), dst(240, 160, 256), shared(240, 160, 256);
    PaintMoon(src, 120, 80, 50, 9);
    std::memcpy(shared.data(), src.data(), src.buffer->size());
    ASSERT_EQ(Process(MakeProcessParam(src, dst, 56, 24, 128, 112)), RC_OK);
    ASSERT_EQ(Process(MakeProcessParam(shared, shared, 56, 24, 128, 112)), RC_OK);
    EXPECT_EQ(shared.bytes(), dst.bytes());
}

TEST_F(FrameChainTest, TwoHandlesOnTwoThreadsMatchOneAfterTheOther) {
    Nv12Frame srcA(256, 192, 256), srcB(320, 240, 320);
    PaintMoon(srcA, 120, 90, 50, 7);
    PaintMoon(srcB, 160, 120, 70, 8);
    Nv12Frame seqA(256, 192, 256), seqB(320, 240, 320), parA(256, 192, 256), parB(320, 240, 320);
    // The two jobs differ in frame size, region and fusion, so state leaking from one handle to
    // the other would change the output.
    const LorvanAlgoProcessParam pa = MakeProcessParam(srcA, seqA, 48, 32, 160, 128, true);
    const LorvanAlgoProcessParam pb = MakeProcessParam(srcB, seqB, 64, 40, 192, 160, false);
    void* other = testhost::InitHandle();
    LorvanAlgoProcessParam a = pa, b = pb;
    // The runs made one after the other supply the reference images for the threaded rounds.
    ASSERT_EQ(LorvanAlgoProcess(handle_, &a, sizeof(a)), RC_OK);
    ASSERT_EQ(LorvanAlgoProcess(other, &b, sizeof(b)), RC_OK);
    for (int round = 0; round < 3; ++round) {
        // Both handles find the model new and compile it at once.
        ZrNNStandInEmptyCache();
        LorvanAlgoProcessParam ta = pa, tb = pb;
        // Only the destination buffer is swapped. The sizes and strides stay valid because the
        // parallel frames have the same geometry as the sequential ones.
        ta.dstIbuf = parA.buffer->ibuf();
        tb.dstIbuf = parB.buffer->ibuf();
        // Starts at a value other than RC_OK, so the checks below hold only if each thread stored
        // its result.
        int32_t ra = -2, rb = -2;
        // The lambdas capture by reference, but each thread uses its own handle, parameters and
        // result. Both must be joined before the results are read and before these locals go out
        // of scope.
        std::thread first([&] { ra = LorvanAlgoProcess(handle_, &ta, sizeof(ta)); });
        std::thread second([&] { rb = LorvanAlgoProcess(other, &tb, sizeof(tb)); });
        first.join();
        second.join();
        EXPECT_EQ(ra, RC_OK);
        EXPECT_EQ(rb, RC_OK);
        EXPECT_EQ(parA.bytes(), seqA.bytes()) << round;
        EXPECT_EQ(parB.bytes(), seqB.bytes()) << round;
    }
    LorvanAlgoDeinit(&other);
}

// Returns a snapshot, so it has to be fetched again after further frames.
ZrNNStandInCounters Counters() {
    ZrNNStandInCounters c{};
    ZrNNStandInGetCounters(&c);
    return c;
}

// One forward pass per frame; the model is compiled on the first frame and
// its net serves later frames of every handle, until the cache is emptied.
TEST_F(FrameChainTest, EachFrameRunsTheNetworkOnceAndHandlesShareItsCompiledModel) {
    Nv12Frame src(256, 192, 256), dst(256, 192, 256);
    PaintMoon(src, 120, 90, 50, 4);
    const LorvanAlgoProcessParam p = MakeProcessParam(src, dst, 48, 32, 160, 128);
    void* other = testhost::InitHandle();
    // An emptied cache and a reset log give the counts below a known start, whatever earlier tests
    // ran.
    ZrNNStandInEmptyCache();
    ZrNNStandInResetLog();
    for (int frame = 0; frame < 5; ++frame) {
        LorvanAlgoProcessParam q = p;
        // Frames 0, 2 and 4 go to one handle, 1 and 3 to the other. The first compiles the model
        // and the remaining four hit the cache, even on the handle that did not compile it.
        ASSERT_EQ(LorvanAlgoProcess(frame % 2 == 0 ? handle_ : other, &q, sizeof(q)), RC_OK);
    }
    ZrNNStandInCounters c = Counters();
    EXPECT_EQ(c.forwardPasses, 5u);
    EXPECT_EQ(c.modelsChecked, 1u);
    EXPECT_EQ(c.netsBuilt, 1u);
    EXPECT_EQ(c.cacheHits, 4u);
    ZrNNStandInEmptyCache();
    ASSERT_EQ(Process(p), RC_OK);
    c = Counters();
    // The counters were not reset in between, so the one extra frame raises the models checked
    // from 1 to 2 and the passes from 5 to 6.
    EXPECT_EQ(c.modelsChecked, 2u);
    EXPECT_EQ(c.forwardPasses, 6u);
    LorvanAlgoDeinit(&other);
}

// A model whose declared input is not the working square fails the frame
// with -1 and the copy of the source, the runtime saying why.
TEST_F(FrameChainTest, ModelDeclaredForAnotherSquareFailsTheFrame) {
    std::filesystem::create_directories(LORVAN_TEST_FILES_DIR);
    const std::string path = std::string(LORVAN_TEST_FILES_DIR) + "/identity_256.onnx";
    ASSERT_TRUE(onnxw::WriteFile(path, onnxw::IdentityModel(256, 256)));
    // Replaces the identity model chosen in SetUp; TearDown puts the configured one back.
    testmodel::UseFile(path);
    Nv12Frame src(256, 128, 256), dst(256, 128, 256);
    PaintMoon(src, 128, 64, 40, 5);
    EXPECT_EQ(Process(MakeProcessParam(src, dst, 64, 16, 128, 96)), -1);
    EXPECT_EQ(dst.bytes(), src.bytes());
    EXPECT_EQ(testlog::FindNormalized("[LorvanAlgoProcess] AiLorvan failed, ret=-1").size(), 1u);
    const auto refusal = testlog::Find(
        "NNModelLoadFromBuffer: model rejected: input Placeholder: declared shape 1x1x256x256, "
        "the tensor's 1x1x512x512");
    ASSERT_EQ(refusal.size(), 1u) << testlog::Dump();
    EXPECT_EQ(refusal[0].tag, "ZrNNAdapter");
    EXPECT_EQ(hostsim::LiveAllocations(), 0u);
    EXPECT_EQ(ZrNNStandInLiveHandles(), 0u);
}

}  // namespace
