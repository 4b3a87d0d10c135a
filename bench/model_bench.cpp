// The model runner on the 512 x 512 working square: one whole AiLorvanFloat
// call (load, run, teardown) with the identity network and with the shipped
// network, the latter single-threaded and with the runtime's default threads
// beside the same network run straight by OpenCV's DNN module; and the
// runtime's load, run and teardown timed on their own through its C
// interface.
#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>

#include <cstdio>
#include <random>
#include <vector>

#include "model/ai_lorvan.h"
#include "onnx_model_writer.h"
#include "test_model.h"
#include "zr_nn_records.h"

namespace {

constexpr int kSide = 512;
constexpr size_t kPlane = static_cast<size_t>(kSide) * kSide;

std::vector<uint8_t> Plane() {
    std::mt19937 rng(1);
    std::vector<uint8_t> plane(kPlane);
    for (uint8_t& v : plane)
        v = static_cast<uint8_t>(rng());
    return plane;
}

// Argument: OpenCV threads, 0 for the runtime's default.
class Threads {
public:
    explicit Threads(int64_t n) : saved_(cv::getNumThreads()) {
        if (n > 0)
            cv::setNumThreads(static_cast<int>(n));
    }
    ~Threads() { cv::setNumThreads(saved_); }

private:
    int saved_;
};

// Whole AiLorvanFloat calls with `network`, whatever file lies at the
// configured path.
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

void BM_AiLorvanFloat_Shipped(benchmark::State& state) {
    RunAiLorvanFloat(state, testmodel::Network::kShipped, state.range(0));
}
BENCHMARK(BM_AiLorvanFloat_Shipped)
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond);

// The same work without the runner: read the model, one forward pass.
void BM_AiLorvanFloat_Shipped_OpenCvDnn(benchmark::State& state) {
    const std::string path = testmodel::PathOf(testmodel::Network::kShipped);
    Threads threads(state.range(0));
    const std::vector<uint8_t> src = Plane();
    cv::Mat input(kSide, kSide, CV_8UC1, const_cast<uint8_t*>(src.data()));
    try {
        for (auto _ : state) {
            cv::dnn::Net net = cv::dnn::readNetFromONNX(path);
            cv::Mat blob = cv::dnn::blobFromImage(input, 1.0 / 255.0);
            net.setInput(blob, "Placeholder");
            cv::Mat out = net.forward("output");
            benchmark::DoNotOptimize(out.data);
        }
    } catch (const cv::Exception& e) {
        state.SkipWithError(e.what());
    }
}
BENCHMARK(BM_AiLorvanFloat_Shipped_OpenCvDnn)
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond);

// A manager with its two tensors and the records, as the runner sets them up.
struct Runtime {
    Runtime()
        : managerConfig(ZrNNManagerConfig()),
          inputConfig(ZrNNTensorConfig(1, kSide, kSide, "Placeholder")),
          outputConfig(ZrNNTensorConfig(1, kSide, kSide, "output")),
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

// Load includes the runtime's trial run on zeros that proves names and shapes.
void BM_RuntimeLoad(benchmark::State& state) {
    Runtime rt;
    if (!rt.Create()) {
        state.SkipWithError("create failed");
        return;
    }
    for (auto _ : state) {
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
BENCHMARK(BM_RuntimeLoad)->Unit(benchmark::kMillisecond);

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
