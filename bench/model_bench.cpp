// The model runner on the 512 x 512 working square with the identity
// network: one whole AiLorvanFloat call, and the runtime's load, run and
// teardown timed on their own through its C interface.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <vector>

#include "build_tree.h"
#include "lorvan_config.h"
#include "model/ai_lorvan.h"
#include "onnx_model_writer.h"
#include "zr_nn_adapter.h"

namespace {

constexpr int kSide = 512;
constexpr size_t kPlane = static_cast<size_t>(kSide) * kSide;

// The runner reads its model from the build's model path; put the identity
// network there when no model is in place, but only inside the build tree.
bool EnsureModelFile() {
    std::error_code ec;
    const std::filesystem::path path(LORVAN_MODEL_PATH);
    if (std::filesystem::is_regular_file(path, ec)) return true;
    if (!buildtree::Contains(LORVAN_BUILD_TREE_DIR, path.string())) return false;
    std::filesystem::create_directories(path.parent_path(), ec);
    return onnxw::WriteFile(path.string(), onnxw::IdentityModel());
}

std::vector<uint8_t> Plane() {
    std::mt19937 rng(1);
    std::vector<uint8_t> plane(kPlane);
    for (uint8_t& v : plane) v = static_cast<uint8_t>(rng());
    return plane;
}

void BM_AiLorvanFloat(benchmark::State& state) {
    if (!EnsureModelFile()) {
        state.SkipWithError("no model file at " LORVAN_MODEL_PATH
                            " (written only inside the build tree)");
        return;
    }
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
}
BENCHMARK(BM_AiLorvanFloat)->Unit(benchmark::kMillisecond);

// A manager with its two tensors and the records, as the runner sets them up.
struct Runtime {
    Runtime() {
        ModelManagerConfig config{};
        config.backend = NN_MANAGER_BACKEND_CPU;
        config.performance = NN_MANAGER_PERFORMANCE_HIGH;
        config.instanceCount = NN_MANAGER_INSTANCE_COUNT;
        managerConfig = config;
        for (TensorBufferConfig* c : {&inputConfig, &outputConfig}) {
            *c = TensorBufferConfig{};
            c->batch = 1;
            c->channels = 1;
            c->width = kSide;
            c->height = kSide;
            c->dataType = NN_TENSOR_TYPE_FLOAT32;
            c->bufferCount = 1;
        }
        inputConfig.name = "Placeholder";
        outputConfig.name = "output";
        info = ModelLoadInfo{};
        info.modelName = "lorvan";
        info.modelData = model.data();
        info.modelSize = static_cast<uint32_t>(model.size());
        info.tag = NN_MODEL_TAG;
        info.version = NN_MODEL_INFO_VERSION;
        info.format = NN_MODEL_FORMAT_ONNX;
        info.inputCount = 1;
        info.outputCount = 1;
        info.inputs = inputList;
        info.outputs = outputList;
    }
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
    for (size_t i = 0; i < kPlane; ++i) in[i] = static_cast<float>(i % 256) / 255.0f;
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
