// The photo tool's detail pass (banded, fixed point) beside the pass it
// replaced (whole planes of floats), on one rectangle, in the same run:
//   ratio           new time over old
//   new_B_per_px    every byte the new pass holds (its enhanced-luma copy
//                   included) per rectangle pixel
//   old_B_per_px    the most bytes of image planes the old pass held at once,
//                   counted by a counting allocator, per rectangle pixel
// The two rules differ (the new one drops the network's fine change where
// the square is flat), so only time and memory are compared.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <random>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "detail_pass.h"

namespace {

// Image planes' bytes, live and at most, of what runs while it is installed.
class CountingAllocator : public cv::MatAllocator {
public:
    CountingAllocator() : std_(cv::Mat::getStdAllocator()) {}
    cv::UMatData* allocate(int dims, const int* sizes, int type, void* data, size_t* step,
                           cv::AccessFlag flags, cv::UMatUsageFlags usage) const override {
        cv::UMatData* u = std_->allocate(dims, sizes, type, data, step, flags, usage);
        u->currAllocator = u->prevAllocator = this;
        live_ += u->size;
        peak_ = std::max(peak_.load(), live_.load());
        return u;
    }
    bool allocate(cv::UMatData* u, cv::AccessFlag flags, cv::UMatUsageFlags usage) const override {
        return std_->allocate(u, flags, usage);
    }
    void deallocate(cv::UMatData* u) const override {
        live_ -= u->size;
        u->currAllocator = u->prevAllocator = std_;
        std_->deallocate(u);
    }
    size_t peak() const { return peak_; }
    void Restart() { peak_ = live_.load(); }

private:
    cv::MatAllocator* std_;
    mutable std::atomic<size_t> live_{0}, peak_{0};
};

cv::Mat LumaOf(const uint8_t* plane, size_t stride, int width, int height) {
    cv::Mat out;
    cv::Mat(height, width, CV_8UC1, const_cast<uint8_t*>(plane), stride).convertTo(out, CV_32F);
    return out;
}

// The pass as it was: whole planes of floats, the change then added.
void OldDetailPass(const lorvan_tool::DetailPlanes& p, cv::Mat* out) {
    const cv::Mat source = LumaOf(p.source, p.sourceStride, p.width, p.height);
    const cv::Mat enhanced = LumaOf(p.enhanced, p.enhancedStride, p.width, p.height);
    const cv::Mat change = enhanced - LumaOf(p.identity, p.identityStride, p.width, p.height);
    const double sigmaX = p.libraryWidth / 512.0, sigmaY = p.libraryHeight / 512.0;
    cv::Mat surroundings;
    cv::GaussianBlur(source, surroundings, cv::Size(), sigmaX, sigmaY, cv::BORDER_REPLICATE);
    cv::Mat detail = (source - surroundings) / 3.0;
    cv::Mat weight = detail.mul(detail) + 1.0;
    cv::divide(1.0, weight, weight);
    cv::Mat square, localMean;
    cv::resize(change, square, cv::Size(512, 512), 0, 0, cv::INTER_AREA);
    cv::GaussianBlur(square, square, cv::Size(), 3.0, 3.0, cv::BORDER_REPLICATE);
    cv::resize(square, localMean, change.size(), 0, 0, cv::INTER_LINEAR);
    const cv::Mat guarded = localMean + (change - localMean).mul(weight);
    for (int y = 0; y < p.height; ++y) {
        const float* c = guarded.ptr<float>(y);
        uint8_t* row = out->ptr<uint8_t>(y);
        for (int x = 0; x < p.width; ++x)
            row[x] = cv::saturate_cast<uint8_t>(row[x] + c[x]);
    }
}

class AddToPlane : public lorvan_tool::DetailRowSink {
public:
    explicit AddToPlane(cv::Mat* out) : out_(out) {}
    void Row(int y, const int16_t* change) override {
        uint8_t* row = out_->ptr<uint8_t>(y);
        for (int x = 0; x < out_->cols; ++x)
            row[x] = cv::saturate_cast<uint8_t>(row[x] + ((change[x] + 8) >> 4));
    }

private:
    cv::Mat* out_;
};

void BM_DetailPass_BandedOverFloat(benchmark::State& state) {
    const int width = static_cast<int>(state.range(0)), height = static_cast<int>(state.range(1));
    cv::Mat source(height, width, CV_8UC1), identity, enhanced(height, width, CV_8UC1);
    cv::randn(source, 200, 20);
    cv::GaussianBlur(source, identity, cv::Size(), width / 512.0);
    cv::randn(enhanced, 0, 3);
    enhanced += identity;
    lorvan_tool::DetailPlanes p;
    p.source = source.data;
    p.sourceStride = source.step;
    p.enhanced = enhanced.data;
    p.enhancedStride = enhanced.step;
    p.identity = identity.data;
    p.identityStride = identity.step;
    p.width = p.libraryWidth = width;
    p.height = p.libraryHeight = height;

    CountingAllocator counting;
    cv::MatAllocator* before = cv::Mat::getDefaultAllocator();
    cv::Mat::setDefaultAllocator(&counting);
    cv::Mat oldOut = source.clone(), newOut = source.clone();
    counting.Restart();
    OldDetailPass(p, &oldOut);
    const size_t oldPeak = counting.peak();
    cv::Mat::setDefaultAllocator(before);

    lorvan_tool::DetailBuffers buffers;
    using Clock = std::chrono::steady_clock;
    double oldSeconds = 0, newSeconds = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        OldDetailPass(p, &oldOut);
        const auto t1 = Clock::now();
        // The copy the tool makes of the enhanced luma belongs to the pass.
        uint8_t* copy = buffers.PlaneCopy(width, height);
        for (int y = 0; y < height; ++y)
            std::copy(enhanced.ptr<uint8_t>(y), enhanced.ptr<uint8_t>(y) + width, copy + y * width);
        AddToPlane sink(&newOut);
        lorvan_tool::DetailChangeRows(p, &buffers, &sink);
        const auto t2 = Clock::now();
        benchmark::DoNotOptimize(oldOut.data);
        benchmark::DoNotOptimize(newOut.data);
        oldSeconds += std::chrono::duration<double>(t1 - t0).count();
        newSeconds += std::chrono::duration<double>(t2 - t1).count();
    }
    const double pixels = static_cast<double>(width) * height;
    state.counters["ratio"] = newSeconds / oldSeconds;
    state.counters["old_ms"] = 1000 * oldSeconds / static_cast<double>(state.iterations());
    state.counters["new_ms"] = 1000 * newSeconds / static_cast<double>(state.iterations());
    state.counters["old_B_per_px"] = static_cast<double>(oldPeak) / pixels;
    state.counters["new_B_per_px"] = static_cast<double>(buffers.bytes()) / pixels;
}
BENCHMARK(BM_DetailPass_BandedOverFloat)
    ->Args({1024, 1024})
    ->Args({2048, 2048})
    ->Unit(benchmark::kMillisecond);

}  // namespace
