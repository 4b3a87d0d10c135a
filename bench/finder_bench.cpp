// The photo tool's moon finder on 12 MP and 108 MP night photos, beside the
// finder it replaced (in turns within one run: "old_ms" is the old finder's
// mean, "ratio" the finder's time over it) and beside a plain copy of the
// same luma (the least any search of the photo costs).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "moon_finder.h"
#include "old_moon_finder.h"

namespace {

// A night photo's luma: noisy sky, a moon with maria and craters, a street of
// lit windows and lamps below it.
cv::Mat NightLuma(int width, int height) {
    cv::Mat luma(height, width, CV_8UC1);
    cv::randu(luma, cv::Scalar(14), cv::Scalar(26));
    const int r = height / 10;
    const cv::Point moon(width * 2 / 3, height / 4);
    cv::circle(luma, moon, r, cv::Scalar(205), cv::FILLED, cv::LINE_AA);
    std::mt19937 random(5);
    for (int i = 0; i < 60; ++i) {
        const double a = random() % 628 / 100.0, d = (random() % 85) / 100.0 * r;
        const cv::Point at(moon.x + static_cast<int>(d * std::cos(a)),
                           moon.y + static_cast<int>(d * std::sin(a)));
        const int size = i < 6 ? r / 4 : 2 + static_cast<int>(random() % (r / 12 + 1));
        cv::circle(luma, at, size, cv::Scalar(i < 6 ? 140 : 175), cv::FILLED, cv::LINE_AA);
    }
    for (int i = 0; i < 40; ++i) {
        const int x = width / 20 + i * width / 45, y = height * 3 / 4 + (i % 3) * height / 30;
        cv::rectangle(luma, cv::Rect(x, y, width / 80, height / 60), cv::Scalar(235), cv::FILLED);
    }
    for (int i = 0; i < 5; ++i) {
        const cv::Point lamp(width / 8 + i * width / 5, height * 2 / 3);
        cv::circle(luma, lamp, height / 40, cv::Scalar(120), cv::FILLED, cv::LINE_AA);
        cv::circle(luma, lamp, height / 200, cv::Scalar(255), cv::FILLED, cv::LINE_AA);
    }
    return luma;
}

const cv::Mat& Photo(int megapixels) {
    static const cv::Mat twelve = NightLuma(4000, 3000);
    static const cv::Mat hundredEight = NightLuma(12000, 9000);
    return megapixels == 12 ? twelve : hundredEight;
}

void BM_FindMoon(benchmark::State& state) {
    using Clock = std::chrono::steady_clock;
    const cv::Mat& luma = Photo(static_cast<int>(state.range(0)));
    const int stride = static_cast<int>(luma.step);
    double ours = 0, theirs = 0;
    for (auto _ : state) {
        Clock::time_point start = Clock::now();
        const lorvan_tool::MoonSearch s =
            lorvan_tool::FindMoon(luma.data, luma.cols, luma.rows, stride);
        const double call = std::chrono::duration<double>(Clock::now() - start).count();
        state.SetIterationTime(call);
        ours += call;
        if (!s.found)
            state.SkipWithError("the moon was not found");
        benchmark::DoNotOptimize(s);
        start = Clock::now();
        const lorvan_tool::MoonSearch old =
            old_finder::OldFindMoon(luma.data, luma.cols, luma.rows, stride);
        theirs += std::chrono::duration<double>(Clock::now() - start).count();
        benchmark::DoNotOptimize(old);
    }
    if (state.iterations() > 0 && theirs > 0) {
        state.counters["old_ms"] =
            benchmark::Counter(theirs * 1e3, benchmark::Counter::kAvgIterations);
        state.counters["ratio"] = ours / theirs;
    }
}

void BM_CopyLuma(benchmark::State& state) {
    const cv::Mat& luma = Photo(static_cast<int>(state.range(0)));
    std::vector<uint8_t> copy(luma.total());
    for (auto _ : state) {
        std::memcpy(copy.data(), luma.data, copy.size());
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
    }
}

BENCHMARK(BM_FindMoon)->Arg(12)->Arg(108)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_CopyLuma)->Arg(12)->Arg(108)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
