// Plane scaler and NV12 resize against OpenCV's bicubic resize on the same
// data.
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdint>
#include <random>
#include <vector>

#include "bench_host.h"
#include "imaging/crop_resize.h"
#include "imaging/image_scale.h"
#include "reference/image_scale_ref.h"

namespace {

using benchhost::InstallHostAllocator;

std::vector<uint8_t> RandomPlane(size_t n) {
    std::mt19937 rng(1234);
    std::vector<uint8_t> v(n);
    for (uint8_t& b : v) {
        b = static_cast<uint8_t>(rng());
    }
    return v;
}

// ---- one plane -------------------------------------------------------------

using PlaneScale = int (*)(const uint8_t*, int, int, uint8_t*, int, int, int);

void RunPlaneScale(benchmark::State& state, PlaneScale scale) {
    InstallHostAllocator();
    const int in = static_cast<int>(state.range(0));
    const int out = static_cast<int>(state.range(1));
    const auto src = RandomPlane(static_cast<size_t>(in) * in);
    std::vector<uint8_t> dst(static_cast<size_t>(out) * out);
    for (auto _ : state) {
        if (scale(src.data(), in, in, dst.data(), out, out, out) != 0) {
            state.SkipWithError("scale failed");
            break;
        }
        benchmark::DoNotOptimize(dst.data());
    }
    state.SetItemsProcessed(state.iterations() * out * out);
}

void BM_ResizePlane_Ours(benchmark::State& state) {
    RunPlaneScale(state, &lorvan::ImageScaleLanczosFixedMono);
}

void BM_ResizePlane_Reference(benchmark::State& state) {
    RunPlaneScale(state, &lorvan::ref::ImageScaleLanczosFixedMono);
}

// Single-threaded, as the library runs.
void BM_ResizePlane_OpenCV(benchmark::State& state) {
    cv::setNumThreads(1);
    const int in = static_cast<int>(state.range(0));
    const int out = static_cast<int>(state.range(1));
    auto data = RandomPlane(static_cast<size_t>(in) * in);
    const cv::Mat src(in, in, CV_8UC1, data.data());
    cv::Mat dst(out, out, CV_8UC1);
    for (auto _ : state) {
        cv::resize(src, dst, cv::Size(out, out), 0, 0, cv::INTER_CUBIC);
        benchmark::DoNotOptimize(dst.data);
    }
    state.SetItemsProcessed(state.iterations() * out * out);
}

// ---- NV12 images -------------------------------------------------------------

void BM_ResizeNv12_ResizeToDstYUV(benchmark::State& state) {
    InstallHostAllocator();
    const int in = static_cast<int>(state.range(0));
    const int out = static_cast<int>(state.range(1));
    auto src = RandomPlane(static_cast<size_t>(in) * (3 * in / 2));
    std::vector<uint8_t> dst(static_cast<size_t>(out) * (3 * out / 2));
    for (auto _ : state) {
        // Strides equal to widths: the input stays as it is between runs.
        if (lorvan::ResizeToDstYUV(src.data(), in, in, in, dst.data(), out, out, out) != 0) {
            state.SkipWithError("resize failed");
            break;
        }
        benchmark::DoNotOptimize(dst.data());
    }
}

void BM_ResizeNv12_InterpYuv(benchmark::State& state) {
    InstallHostAllocator();
    const int in = static_cast<int>(state.range(0));
    const int out = static_cast<int>(state.range(1));
    const auto src = RandomPlane(static_cast<size_t>(in) * (3 * in / 2));
    std::vector<uint8_t> dst(static_cast<size_t>(out) * (3 * out / 2));
    for (auto _ : state) {
        if (lorvan::InterpYuv(src.data(), in, in, dst.data(), out, out) != 0) {
            state.SkipWithError("resize failed");
            break;
        }
        benchmark::DoNotOptimize(dst.data());
    }
}

// Luma plane plus the interleaved chroma as one two-channel plane.
void BM_ResizeNv12_OpenCV(benchmark::State& state) {
    cv::setNumThreads(1);
    const int in = static_cast<int>(state.range(0));
    const int out = static_cast<int>(state.range(1));
    auto data = RandomPlane(static_cast<size_t>(in) * (3 * in / 2));
    std::vector<uint8_t> result(static_cast<size_t>(out) * (3 * out / 2));
    const cv::Mat srcY(in, in, CV_8UC1, data.data());
    const cv::Mat srcUV(in / 2, in / 2, CV_8UC2, data.data() + static_cast<size_t>(in) * in);
    cv::Mat dstY(out, out, CV_8UC1, result.data());
    cv::Mat dstUV(out / 2, out / 2, CV_8UC2, result.data() + static_cast<size_t>(out) * out);
    for (auto _ : state) {
        cv::resize(srcY, dstY, dstY.size(), 0, 0, cv::INTER_CUBIC);
        cv::resize(srcUV, dstUV, dstUV.size(), 0, 0, cv::INTER_CUBIC);
        benchmark::DoNotOptimize(result.data());
    }
}

// The plane at the working square's size and at a 1024 rectangle's, both
// ways.
void PlaneSizes(benchmark::internal::Benchmark* b) {
    b->Args({320, 512})->Args({512, 320})->Args({1024, 512})->Args({512, 1024});
}

}  // namespace

BENCHMARK(BM_ResizePlane_Ours)->Apply(PlaneSizes)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ResizePlane_Reference)
    ->Args({320, 512})
    ->Args({512, 320})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ResizePlane_OpenCV)->Apply(PlaneSizes)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ResizeNv12_ResizeToDstYUV)
    ->Args({1024, 512})
    ->Args({512, 1024})
    ->Args({2048, 512})
    ->Args({512, 2048})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ResizeNv12_InterpYuv)
    ->Args({1024, 512})
    ->Args({512, 1024})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ResizeNv12_OpenCV)
    ->Args({1024, 512})
    ->Args({512, 1024})
    ->Args({2048, 512})
    ->Args({512, 2048})
    ->Unit(benchmark::kMicrosecond);
