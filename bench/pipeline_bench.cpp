// One whole frame through LorvanAlgoProcess: a 4000 x 3000 NV12 frame with a
// moon rectangle of 256 to 2048 squared, identity network, beside one memcpy
// of the frame (the cost that no implementation can avoid). Stage times come
// from the library's own timing lines, averaged per call.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "bench_log.h"
#include "host_camera.h"
#include "lorvan_algo.h"

namespace {

constexpr int kWidth = 4000;
constexpr int kHeight = 3000;
constexpr uint32_t kFrameBytes = kWidth * kHeight * 3 / 2;

void PaintMoon(uint8_t* frame, int cx, int cy, int radius) {
    std::mt19937 rng(42);
    for (int y = 0; y < kHeight; ++y) {
        uint8_t* row = frame + static_cast<size_t>(y) * kWidth;
        for (int x = 0; x < kWidth; ++x) {
            const bool inside = std::hypot(x - cx, y - cy) < radius;
            row[x] = static_cast<uint8_t>(inside ? 180 + rng() % 40 : 6 + rng() % 10);
        }
    }
    std::memset(frame + static_cast<size_t>(kWidth) * kHeight, 128, kFrameBytes - kWidth * kHeight);
}

void BM_LorvanAlgoProcess(benchmark::State& state) {
    const int roi = static_cast<int>(state.range(0));
    hostsim::Frame src(kFrameBytes), dst(kFrameBytes);
    const int left = 1000, top = 500;
    PaintMoon(src.data(), left + roi / 2, top + roi / 2, roi * 2 / 5);

    LorvanAlgoInitParam init;
    std::memset(&init, 0, sizeof(init));
    init.configPath = "";
    init.allocator = hostsim::Allocator();
    void* handle = nullptr;
    if (LorvanAlgoInit(&handle, &init, sizeof(init)) != RC_OK) {
        state.SkipWithError("init failed");
        return;
    }
    LorvanAlgoProcessParam p;
    std::memset(&p, 0, sizeof(p));
    p.srcIbuf = src.ibuf();
    p.srcSize = kFrameBytes;
    p.srcWidth = kWidth;
    p.srcHeight = kHeight;
    p.srcStride = kWidth;
    p.srcScanline = kHeight;
    p.dstIbuf = dst.ibuf();
    p.dstWidth = kWidth;
    p.dstHeight = kHeight;
    p.dstStride = kWidth;
    p.dstSize = kFrameBytes;
    benchlog::TakeStageTimes();
    for (auto _ : state) {
        LorvanAlgoProcessParam call = p;
        call.moonPositionLeft = left;
        call.moonPositionTop = top;
        call.moonPositionWidth = roi;
        call.moonPositionHeight = roi;
        if (LorvanAlgoProcess(handle, &call, sizeof(call)) != RC_OK) {
            state.SkipWithError("process failed (is the model file in place?)");
            break;
        }
    }
    for (const auto& stage : benchlog::TakeStageTimes()) {
        state.counters[stage.first + "_ms"] =
            stage.second / static_cast<double>(state.iterations());
    }
    LorvanAlgoDeinit(&handle);
}
BENCHMARK(BM_LorvanAlgoProcess)
    ->Arg(256)
    ->Arg(512)
    ->Arg(1024)
    ->Arg(2048)
    ->Unit(benchmark::kMillisecond);

void BM_FrameMemcpy(benchmark::State& state) {
    hostsim::Frame src(kFrameBytes), dst(kFrameBytes);
    PaintMoon(src.data(), 2000, 1500, 400);
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), kFrameBytes);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kFrameBytes);
}
BENCHMARK(BM_FrameMemcpy)->Unit(benchmark::kMillisecond);

}  // namespace
