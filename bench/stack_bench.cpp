// Stacking a burst per frame, beside decoding that frame, in one run: the
// frames are JPEG files' bytes, decoded as the stack reads them (twice: once
// to measure, once to combine). "ratio" is the stacker's own work per frame
// (everything but the decoding) over one decode of a frame; "decode_ms" and
// "stack_ms" are those per frame.
#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "image_io.h"
#include "rendered_burst.h"
#include "stack_frames.h"

namespace {

using Clock = std::chrono::steady_clock;

// JPEG frames, decoded on demand, the time spent decoding counted.
class JpegFrames : public lorvan_tool::FrameSource {
public:
    explicit JpegFrames(const std::vector<std::vector<uint8_t>>& files) : files_(files) {}
    void Rewind() override { at_ = 0; }
    bool Next(lorvan_tool::StackFrame* frame, bool decode) override {
        if (at_ >= files_.size())
            return false;
        *frame = lorvan_tool::StackFrame();
        frame->name = "frame " + std::to_string(at_);
        if (decode) {
            const auto start = Clock::now();
            frame->picture = lorvan_tool::DecodePhoto(frame->name, files_[at_]).image;
            decodeSeconds += std::chrono::duration<double>(Clock::now() - start).count();
            ++decodes;
        }
        ++at_;
        return true;
    }
    double decodeSeconds = 0;
    int decodes = 0;

private:
    const std::vector<std::vector<uint8_t>>& files_;
    size_t at_ = 0;
};

// A burst of `frames` colour JPEGs of width x height, the moon's radius a
// tenth of the height.
std::vector<std::vector<uint8_t>> Burst(int width, int height, int frames) {
    bursttest::BurstSettings s;
    s.width = width;
    s.height = height;
    s.radius = height / 10.0;
    s.frames = frames;
    s.seeing = 2;
    s.drift = 10;
    const bursttest::Burst b = bursttest::RenderBurst(s);
    std::vector<std::vector<uint8_t>> files;
    for (const cv::Mat& f : b.frames) {
        cv::Mat colour;
        cv::cvtColor(f, colour, cv::COLOR_GRAY2BGR);
        files.push_back(
            lorvan_tool::EncodePhoto(colour, lorvan_tool::ImageFormat::kJpeg, 92, nullptr));
    }
    return files;
}

void BM_StackPerFrame_OverDecoding(benchmark::State& state) {
    const int width = static_cast<int>(state.range(0)), height = static_cast<int>(state.range(1));
    constexpr int kFrames = 8;
    const std::vector<std::vector<uint8_t>> files = Burst(width, height, kFrames);
    double stackSeconds = 0, decodeSeconds = 0;
    int frames = 0, decodes = 0;
    for (auto _ : state) {
        JpegFrames source(files);
        const auto start = Clock::now();
        const lorvan_tool::StackResult r =
            lorvan_tool::StackFrames(source, lorvan_tool::StackSettings());
        const double all = std::chrono::duration<double>(Clock::now() - start).count();
        benchmark::DoNotOptimize(r.image.data);
        if (r.usable != kFrames) {
            state.SkipWithError("a frame of the burst was left out");
            return;
        }
        stackSeconds += all - source.decodeSeconds;
        decodeSeconds += source.decodeSeconds;
        decodes += source.decodes;
        frames += kFrames;
    }
    const double decodeOne = decodeSeconds / decodes;
    const double stackOne = stackSeconds / frames;
    state.counters["decode_ms"] = 1000 * decodeOne;
    state.counters["stack_ms"] = 1000 * stackOne;
    state.counters["ratio"] = stackOne / decodeOne;
}
// A 1080p video's frame and a 12 MP photo.
BENCHMARK(BM_StackPerFrame_OverDecoding)
    ->Args({1920, 1080})
    ->Args({4000, 3000})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);

}  // namespace
