// One whole frame through LorvanAlgoProcess: a 4000 x 3000 NV12 frame with a
// moon rectangle of 256 to 2048 squared, always with the identity network
// (whatever model the build points at), beside one memcpy of the frame (the
// cost that no implementation can avoid). Per call it reports:
//   <stage>_ms       each stage's time, from the library's own timing lines
//   outside_model_ms the whole call less the model stage
//   memcpy_ms        one memcpy of the frame, timed between the calls
//   x_memcpy         outside_model_ms / memcpy_ms
//   ms_per_MP        outside_model_ms per megapixel of ROI
//   peak_host_MiB    the most host-allocator bytes live at once in a call
//   faults           minor page faults per call (first touches of fresh
//                    host buffers, and the model runtime's own)
// BM_LorvanAlgoProcessPooled runs the same frames with a host that hands
// freed buffers back, as a camera host's buffer pool does.
//   floor_ms         the estimate of docs/speed.md: the memcpy, every stage's
//                    reads and writes at the memcpy's speed, and its
//                    arithmetic; x_floor = outside_model_ms / floor_ms
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "bench_log.h"
#include "host_camera.h"
#include "lorvan_algo.h"
#include "model/model_contract.h"
#include "test_model.h"

namespace {

constexpr int kWidth = 4000;
constexpr int kHeight = 3000;
constexpr uint32_t kFrameBytes = kWidth * kHeight * 3 / 2;
constexpr double kSquare = double{lorvan::contract::kSquareLumaBytes};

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

long MinorFaults() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_minflt;
}

// The floor of docs/speed.md for an n-sample ROI (n = W x H), S the square.
struct Floor {
    double trafficBytes;  // reads and writes of the stages besides the frame copy
    double laneOps;       // vector lane operations of their arithmetic
};

Floor FloorOf(double n) {
    const double s = kSquare;
    // A ROI of the square's size is copied, not scaled, both ways.
    const double taps = n == s ? 0.0 : 16.0;
    Floor f{};
    f.trafficBytes = 2.0 * n              // crop luma: n read, n written
                     + 1.5 * n + 1.5 * s  // scale down to the square (chroma from the frame)
                     + 2.0 * s            // luma square
                     + 1.5 * s + 1.5 * n  // scale back
                     + 2.0 * n            // medians: crop luma in, mask out
                     + 2.0 * n            // thresholds, in place
                     + 4.0 * n            // two morphology passes
                     + 2.6 * n            // pyramid: first halving, last doubling
                     + 4.0 * n            // Gaussian into merge: three planes in, one out
                     + 3.0 * n;           // paste
    f.laneOps = taps * 1.5 * (n + s)      // 4 x 4 taps per scaled sample, both ways
                + 24.0 * n                // three medians of 3 x 3
                + 4.0 * n                 // statistics and thresholds
                + 12.0 * n                // two 15 x 15 morphology passes
                + 24.0 * n                // two 11-tap passes
                + 8.0 * n;                // merge
    return f;
}

// Lane operations per cycle assumed for the arithmetic: two 16-lane vector
// operations per cycle.
constexpr double kLaneOpsPerCycle = 32.0;

// pooled: the host hands freed buffers back (hostsim::SetBufferReuse), as a
// camera host's buffer pool does, instead of fresh pages every call.
void RunFrames(benchmark::State& state, bool pooled) {
    const int roi = static_cast<int>(state.range(0));
    hostsim::Frame src(kFrameBytes), dst(kFrameBytes), copy(kFrameBytes);
    const int left = 1000, top = 500;
    PaintMoon(src.data(), left + roi / 2, top + roi / 2, roi * 2 / 5);
    if (!testmodel::Use(testmodel::Network::kIdentity)) {
        state.SkipWithError("no identity model in the build tree");
        return;
    }

    LorvanAlgoInitParam init;
    std::memset(&init, 0, sizeof(init));
    init.configPath = "";
    init.allocator = hostsim::Allocator();
    void* handle = nullptr;
    if (LorvanAlgoInit(&handle, &init, sizeof(init)) != RC_OK) {
        state.SkipWithError("init failed");
        testmodel::UseConfigured();
        return;
    }
    const hostsim::FrameLayout layout{kWidth, kHeight, kWidth};
    const LorvanAlgoProcessParam p =
        hostsim::ProcessParamFor(src, layout, dst, layout, left, top, roi, roi, false);
    benchlog::TakeStageTimes();
    hostsim::SetBufferReuse(pooled);
    hostsim::ResetCounters();
    std::vector<double> memcpyMs;
    long faults = 0;
    for (auto _ : state) {
        // The memcpy of the same frame between two calls, under the same load.
        state.PauseTiming();
        const auto start = std::chrono::steady_clock::now();
        std::memcpy(copy.data(), src.data(), kFrameBytes);
        benchmark::ClobberMemory();
        memcpyMs.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count());
        const long before = MinorFaults();
        state.ResumeTiming();
        LorvanAlgoProcessParam call = p;
        if (LorvanAlgoProcess(handle, &call, sizeof(call)) != RC_OK) {
            state.SkipWithError("process failed");
            break;
        }
        state.PauseTiming();
        faults += MinorFaults() - before;
        state.ResumeTiming();
    }
    LorvanAlgoDeinit(&handle);
    hostsim::SetBufferReuse(false);
    testmodel::UseConfigured();
    if (state.iterations() == 0 || memcpyMs.empty()) {
        return;
    }
    const double calls = static_cast<double>(state.iterations());
    std::map<std::string, double> stages = benchlog::TakeStageTimes();
    for (const auto& stage : stages) {
        state.counters[stage.first + "_ms"] = stage.second / calls;
    }
    std::nth_element(memcpyMs.begin(), memcpyMs.begin() + memcpyMs.size() / 2, memcpyMs.end());
    const double memcpy = memcpyMs[memcpyMs.size() / 2];
    const double outside = (stages["LorvanAlgoProcess"] - stages["AiLorvanFloat"]) / calls;
    const double n = static_cast<double>(roi) * roi;
    const Floor f = FloorOf(n);
    const double frameTraffic = 2.0 * kFrameBytes;
    const double cyclesPerMs = benchmark::CPUInfo::Get().cycles_per_second / 1000.0;
    const double floor =
        memcpy * (1.0 + f.trafficBytes / frameTraffic) + f.laneOps / kLaneOpsPerCycle / cyclesPerMs;
    state.counters["outside_model_ms"] = outside;
    state.counters["memcpy_ms"] = memcpy;
    state.counters["x_memcpy"] = outside / memcpy;
    state.counters["ms_per_MP"] = outside / (n / 1e6);
    state.counters["peak_host_MiB"] = static_cast<double>(hostsim::PeakLiveBytes()) / 1048576.0;
    state.counters["faults"] = static_cast<double>(faults) / calls;
    state.counters["floor_ms"] = floor;
    state.counters["x_floor"] = outside / floor;
}
void BM_LorvanAlgoProcess(benchmark::State& state) { RunFrames(state, false); }
void BM_LorvanAlgoProcessPooled(benchmark::State& state) { RunFrames(state, true); }
BENCHMARK(BM_LorvanAlgoProcess)
    ->Arg(256)
    ->Arg(512)
    ->Arg(1024)
    ->Arg(2048)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LorvanAlgoProcessPooled)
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
