// The model runner on the working square: one whole AiLorvanFloat
// call (load, run, teardown) with the identity network, and with the shipped
// network single-threaded and with the default threads beside the same
// network run straight by OpenCV's DNN module, on a first call and on later
// calls; and the runtime's load, run and teardown timed on their own through
// its C interface.
#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "model/ai_lorvan.h"
#include "model/model_contract.h"
#include "onnx_model_writer.h"
#include "test_model.h"
#include "zr_nn_records.h"
#include "zr_nn_stand_in_controls.h"

namespace {

constexpr int kSide = lorvan::contract::kSquareSide;
constexpr const char* kInput = lorvan::contract::kInputName;
constexpr const char* kOutput = lorvan::contract::kOutputName;
constexpr size_t kPlane = static_cast<size_t>(kSide) * kSide;

std::vector<uint8_t> Plane() {
    std::mt19937 rng(1);
    std::vector<uint8_t> plane(kPlane);
    for (uint8_t& v : plane)
        v = static_cast<uint8_t>(rng());
    return plane;
}

// Argument: forward-pass threads, 0 for OpenCV's default; set through the
// stand-in's control, which sets them for every network of the process,
// the stand-in's and OpenCV's run straight alike.
class Threads {
public:
    explicit Threads(int64_t n) { ZrNNStandInSetThreads(static_cast<int32_t>(n)); }
    ~Threads() { ZrNNStandInSetThreads(0); }
};

using Clock = std::chrono::steady_clock;

std::vector<uint8_t> ReadFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

double Seconds(Clock::time_point since) {
    return std::chrono::duration<double>(Clock::now() - since).count();
}

// Whole AiLorvanFloat calls with `network`, whatever file lies at the
// configured path; later calls find the model compiled.
void RunAiLorvanFloat(benchmark::State& state, testmodel::Network network, int64_t threadCount) {
    if (!testmodel::Use(network)) {
        state.SkipWithError(("no model file at " + testmodel::PathOf(network)).c_str());
        return;
    }
    Threads threads(threadCount);
    const std::vector<uint8_t> src = Plane();
    std::vector<uint8_t> dst(kPlane);
    for (auto _ : state) {
        if (lorvan::AiLorvanFloat(src.data(), dst.data(), kSide, kSide, 1) != 0) {
            state.SkipWithError("AiLorvanFloat failed");
            break;
        }
        benchmark::DoNotOptimize(dst.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kPlane);
    testmodel::UseConfigured();
}

void BM_AiLorvanFloat(benchmark::State& state) {
    RunAiLorvanFloat(state, testmodel::Network::kIdentity, 0);
}
BENCHMARK(BM_AiLorvanFloat)->Unit(benchmark::kMillisecond);

// The same network run straight by OpenCV's DNN module, the input scaled as
// the runner scales it.
struct DirectNet {
    explicit DirectNet(const std::string& path) : net(cv::dnn::readNetFromONNX(path)) {}
    void Forward(const std::vector<uint8_t>& src) {
        cv::Mat input(kSide, kSide, CV_8UC1, const_cast<uint8_t*>(src.data()));
        net.setInput(cv::dnn::blobFromImage(input, 1.0 / 255.0), kInput);
        cv::Mat out = net.forward(kOutput);
        benchmark::DoNotOptimize(out.data);
    }
    cv::dnn::Net net;
};

// The shipped network through AiLorvanFloat beside OpenCV's DNN module run
// straight on the same file with the same threads, in turns within one run.
// Iteration time is AiLorvanFloat's; "opencv_ms" is the reference's mean and
// "ratio" AiLorvanFloat's time over it.
//
// First call: the cache emptied before each call, against reading the file
// into a fresh net and its first forward pass. Cached: later calls, against
// a warm net's forward pass.
void RunShippedBesideOpenCv(benchmark::State& state, bool cached) {
    const std::string path = testmodel::PathOf(testmodel::Network::kShipped);
    if (!testmodel::Use(testmodel::Network::kShipped)) {
        state.SkipWithError(("no model file at " + path).c_str());
        return;
    }
    Threads threads(state.range(0));
    const std::vector<uint8_t> src = Plane();
    std::vector<uint8_t> dst(kPlane);
    double ours = 0.0, theirs = 0.0;
    try {
        DirectNet warm(path);
        if (cached) {
            warm.Forward(src);
            if (lorvan::AiLorvanFloat(src.data(), dst.data(), kSide, kSide, 1) != 0) {
                state.SkipWithError("AiLorvanFloat failed");
            }
        }
        for (auto _ : state) {
            if (!cached) {
                ZrNNStandInEmptyCache();
            }
            Clock::time_point start = Clock::now();
            const int rc = lorvan::AiLorvanFloat(src.data(), dst.data(), kSide, kSide, 1);
            const double call = Seconds(start);
            if (rc != 0) {
                state.SkipWithError("AiLorvanFloat failed");
                break;
            }
            state.SetIterationTime(call);
            ours += call;
            start = Clock::now();
            if (cached) {
                warm.Forward(src);
            } else {
                DirectNet fresh(path);
                fresh.Forward(src);
            }
            theirs += Seconds(start);
        }
    } catch (const cv::Exception& e) {
        state.SkipWithError(e.what());
    }
    if (state.iterations() > 0 && theirs > 0.0) {
        state.counters["opencv_ms"] =
            benchmark::Counter(theirs * 1e3, benchmark::Counter::kAvgIterations);
        state.counters["ratio"] = ours / theirs;
    }
    testmodel::UseConfigured();
}

void BM_AiLorvanFloat_Shipped_FirstCall(benchmark::State& state) {
    RunShippedBesideOpenCv(state, false);
}
BENCHMARK(BM_AiLorvanFloat_Shipped_FirstCall)
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(0)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_AiLorvanFloat_Shipped_Cached(benchmark::State& state) {
    RunShippedBesideOpenCv(state, true);
}
BENCHMARK(BM_AiLorvanFloat_Shipped_Cached)
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(0)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// The shipped network's fixed upsampling as one standard Resize per level
// beside the same weights with it written in the earlier form (edges
// repeated by slices and concatenation, a depthwise transposed
// convolution, slices), both run straight by OpenCV's DNN module with the
// same threads, in turns within one run. Iteration time is the shipped
// form's; "transposed_ms" the earlier form's mean and "ratio" the shipped
// form's time over it.
void BM_ShippedUpsampling_BesideTransposed(benchmark::State& state) {
    const std::string path = testmodel::PathOf(testmodel::Network::kShipped);
    onnx::ModelProto model;
    const std::vector<uint8_t> bytes = ReadFileBytes(path);
    if (bytes.empty() || !model.ParseFromArray(bytes.data(), static_cast<int>(bytes.size()))) {
        state.SkipWithError(("cannot read " + path).c_str());
        return;
    }
    std::string why;
    const std::vector<uint8_t> earlier =
        onnxw::Serialize(onnxw::WithTransposedUpsampling(model, &why));
    if (!why.empty()) {
        state.SkipWithError(why.c_str());
        return;
    }
    Threads threads(state.range(0));
    const std::vector<uint8_t> src = Plane();
    double ours = 0.0, theirs = 0.0;
    try {
        cv::dnn::Net shipped = cv::dnn::readNetFromONNX(path);
        cv::dnn::Net transposed =
            cv::dnn::readNetFromONNX(reinterpret_cast<const char*>(earlier.data()), earlier.size());
        cv::Mat input(kSide, kSide, CV_8UC1, const_cast<uint8_t*>(src.data()));
        const cv::Mat blob = cv::dnn::blobFromImage(input, 1.0 / 255.0);
        auto forward = [&blob](cv::dnn::Net& net) {
            net.setInput(blob, kInput);
            return net.forward(kOutput).clone();
        };
        // Both forms must give the same square before either is timed.
        if (cv::norm(forward(shipped), forward(transposed), cv::NORM_INF) > 1e-4) {
            state.SkipWithError("the two forms of the upsampling differ");
            return;
        }
        for (auto _ : state) {
            Clock::time_point start = Clock::now();
            benchmark::DoNotOptimize(forward(shipped).data);
            const double call = Seconds(start);
            state.SetIterationTime(call);
            ours += call;
            start = Clock::now();
            benchmark::DoNotOptimize(forward(transposed).data);
            theirs += Seconds(start);
        }
    } catch (const cv::Exception& e) {
        state.SkipWithError(e.what());
    }
    if (state.iterations() > 0 && theirs > 0.0) {
        state.counters["transposed_ms"] =
            benchmark::Counter(theirs * 1e3, benchmark::Counter::kAvgIterations);
        state.counters["ratio"] = ours / theirs;
    }
}
BENCHMARK(BM_ShippedUpsampling_BesideTransposed)
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(0)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// A manager with its two tensors and the records, as the runner sets them up.
struct Runtime {
    Runtime()
        : managerConfig(ZrNNManagerConfig()),
          inputConfig(ZrNNTensorConfig(1, kSide, kSide, kInput)),
          outputConfig(ZrNNTensorConfig(1, kSide, kSide, kOutput)),
          info(ZrNNLoadInfo("lorvan", model.data(), static_cast<uint32_t>(model.size()), inputList,
                            outputList)) {}
    bool Create() {
        manager = NNModelManagerCreateWithConfig(&managerConfig);
        input = NNTensorBufferCreateWithConfig(manager, &inputConfig);
        output = NNTensorBufferCreateWithConfig(manager, &outputConfig);
        return manager != nullptr && input != nullptr && output != nullptr;
    }
    bool Load() { return NNModelLoadFromBuffer(manager, &info, 1) == 0; }
    bool Run() {
        NNTensorBuffer* in[1] = {input};
        NNTensorBuffer* out[1] = {output};
        return NNModelRun(manager, "lorvan", in, 1, out, 1, 1000) == 0;
    }
    void TearDown() {
        NNTensorBufferDestroy(output);
        NNTensorBufferDestroy(input);
        NNModelUnload(manager);
        NNModelManagerDestroy(manager);
    }

    std::vector<uint8_t> model = onnxw::IdentityModel();
    ModelManagerConfig managerConfig;
    TensorBufferConfig inputConfig;
    TensorBufferConfig outputConfig;
    const TensorBufferConfig* inputList[1] = {&inputConfig};
    const TensorBufferConfig* outputList[1] = {&outputConfig};
    ModelLoadInfo info;
    NNModelManager* manager = nullptr;
    NNTensorBuffer* input = nullptr;
    NNTensorBuffer* output = nullptr;
};

// A load checks and compiles a model it has not seen (argument 0: the cache
// emptied before each load) or borrows a kept net (1); it runs nothing.
void BM_RuntimeLoad(benchmark::State& state) {
    const bool cached = state.range(0) != 0;
    Runtime rt;
    if (!rt.Create()) {
        state.SkipWithError("create failed");
        return;
    }
    for (auto _ : state) {
        if (!cached) {
            state.PauseTiming();
            ZrNNStandInEmptyCache();
            state.ResumeTiming();
        }
        if (!rt.Load()) {
            state.SkipWithError("load failed");
            break;
        }
        state.PauseTiming();
        NNModelUnload(rt.manager);
        state.ResumeTiming();
    }
    rt.TearDown();
}
BENCHMARK(BM_RuntimeLoad)->ArgName("cached")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_RuntimeRun(benchmark::State& state) {
    Runtime rt;
    if (!rt.Create() || !rt.Load()) {
        state.SkipWithError("create or load failed");
        return;
    }
    float* in = static_cast<float*>(NNTensorBufferGetData(rt.input));
    for (size_t i = 0; i < kPlane; ++i)
        in[i] = static_cast<float>(i % 256) / 255.0f;
    for (auto _ : state) {
        if (!rt.Run()) {
            state.SkipWithError("run failed");
            break;
        }
    }
    rt.TearDown();
}
BENCHMARK(BM_RuntimeRun)->Unit(benchmark::kMillisecond);

// Destroying both tensors, unloading and destroying the manager.
void BM_RuntimeTeardown(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        Runtime rt;
        const bool ready = rt.Create() && rt.Load();
        state.ResumeTiming();
        if (!ready) {
            state.SkipWithError("create or load failed");
            break;
        }
        rt.TearDown();
    }
}
BENCHMARK(BM_RuntimeTeardown)->Unit(benchmark::kMicrosecond);

}  // namespace
