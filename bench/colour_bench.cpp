// The photo-to-NV12 conversion of the photo tools against the scalar code it
// replaced, on a 12 MP colour photo, both timed in the same run: the counter
// "ratio" is the new time over the old one. The frames must be byte-equal.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <random>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/core/utility.hpp>

#include "colour_rows.h"
#include "nv12_image.h"

namespace {

using lorvan_tool::FrameSide;

uint8_t Clamp(int v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

// The conversion as it was, pixel by pixel: the reference.
void ScalarPictureToNv12(const cv::Mat& picture, uint8_t* frame, int stride) {
    using namespace lorvan_tool;
    // Rows and columns are handled in pairs below, so both sides must be even: an odd height would
    // put the last pair's second row into the chroma plane.
    const int width = FrameSide(picture.cols), height = FrameSide(picture.rows);
    uint8_t* chromaPlane = frame + static_cast<size_t>(stride) * height;
    // Room for two BGR rows, 3 bytes a pixel each, since one chroma row is made from two picture
    // rows.
    std::vector<uint8_t> rows(static_cast<size_t>(width) * 6);
    uint8_t* a = rows.data();
    uint8_t* b = a + static_cast<size_t>(width) * 3;
    // Copies picture row y as BGR into `out`, repeating the last pixel where the frame is wider
    // than the picture: with 5 columns and a width of 6, x = 5 reads column 4 again.
    auto rowAsBgr = [&](int y, uint8_t* out) {
        const uint8_t* row = picture.ptr<uint8_t>(y);
        for (int x = 0; x < width; ++x, out += 3) {
            const uint8_t* s = row + static_cast<size_t>(std::min(x, picture.cols - 1)) * 3;
            out[0] = s[0];
            out[1] = s[1];
            out[2] = s[2];
        }
    };
    for (int y = 0; y < height; y += 2) {
        rowAsBgr(std::min(y, picture.rows - 1), a);
        rowAsBgr(std::min(y + 1, picture.rows - 1), b);
        for (int r = 0; r < 2; ++r) {
            const uint8_t* p = r == 0 ? a : b;
            uint8_t* out = frame + static_cast<size_t>(y + r) * stride;
            // The weights carry 16 fractional bits, and 32768 is half a unit, so the shift rounds
            // to the nearest level instead of down.
            for (int x = 0; x < width; ++x, p += 3)
                out[x] = static_cast<uint8_t>((kYr * p[2] + kYg * p[1] + kYb * p[0] + 32768) >> 16);
        }
        uint8_t* out = chromaPlane + static_cast<size_t>(y / 2) * stride;
        for (int x = 0; x < width / 2; ++x) {
            // Two BGR pixels take 6 bytes, so x = 1 starts at byte 6 and sums columns 2 and 3 of
            // both rows.
            const int i = 6 * x;
            const int bs = a[i] + a[i + 3] + b[i] + b[i + 3];
            const int gs = a[i + 1] + a[i + 4] + b[i + 1] + b[i + 4];
            const int rs = a[i + 2] + a[i + 5] + b[i + 2] + b[i + 5];
            // The sums hold four pixels, so the shift is 18: 16 for the weights' fraction and 2
            // more to divide by four. Averaging and weighting thus round only once.
            out[2 * x] = Clamp((kUr * rs + kUg * gs + kUb * bs + kChromaBias) >> 18);
            out[2 * x + 1] = Clamp((kVr * rs + kVg * gs + kVb * bs + kChromaBias) >> 18);
        }
    }
}

// The vector rows alone: the conversion on one thread, as the scalar code ran.
struct OneThread {
    // Read before the constructor's body sets the count to 1, so the destructor restores the count
    // found on entry.
    const int threads = cv::getNumThreads();
    OneThread() { cv::setNumThreads(1); }
    ~OneThread() { cv::setNumThreads(threads); }
};

void BM_PhotoToNv12_VectorOverScalar(benchmark::State& state) {
    const OneThread oneThread;
    const int cols = static_cast<int>(state.range(0)), rows = static_cast<int>(state.range(1));
    cv::Mat photo(rows, cols, CV_8UC3);
    cv::randu(photo, 0, 256);
    const int stride = lorvan_tool::AlignedStride(FrameSide(cols));
    const size_t span = lorvan_tool::Nv12Frame::SpanOf(stride, FrameSide(rows));
    // Both frames start as zeros, so stride padding that the conversions leave unwritten does not
    // make them differ.
    std::vector<uint8_t> before(span, 0), after(span, 0);
    ScalarPictureToNv12(photo, before.data(), stride);
    lorvan_tool::PictureToNv12(photo, after.data(), stride);
    if (before != after) {
        state.SkipWithError("the vector conversion differs from the scalar one");
        return;
    }
    using Clock = std::chrono::steady_clock;
    double oldSeconds = 0, newSeconds = 0;
    // Both conversions run in each iteration, so the time the library reports covers the two
    // together; the clock readings between them tell them apart.
    for (auto _ : state) {
        const auto t0 = Clock::now();
        ScalarPictureToNv12(photo, before.data(), stride);
        const auto t1 = Clock::now();
        lorvan_tool::PictureToNv12(photo, after.data(), stride);
        const auto t2 = Clock::now();
        benchmark::DoNotOptimize(before.data());
        benchmark::DoNotOptimize(after.data());
        oldSeconds += std::chrono::duration<double>(t1 - t0).count();
        newSeconds += std::chrono::duration<double>(t2 - t1).count();
    }
    state.counters["ratio"] = newSeconds / oldSeconds;
    state.counters["old_ms"] = 1000 * oldSeconds / static_cast<double>(state.iterations());
    state.counters["new_ms"] = 1000 * newSeconds / static_cast<double>(state.iterations());
}
BENCHMARK(BM_PhotoToNv12_VectorOverScalar)->Args({4000, 3000})->Unit(benchmark::kMillisecond);

// The way back as it was, pixel by pixel.
cv::Mat ScalarNv12ToBgr(const lorvan_tool::Nv12Frame& f) {
    using namespace lorvan_tool;
    cv::Mat bgr(f.height, f.width, CV_8UC3);
    for (int y = 0; y < f.height; ++y) {
        const uint8_t* luma = f.luma() + static_cast<size_t>(y) * f.stride;
        const uint8_t* chroma = f.chroma() + static_cast<size_t>(y / 2) * f.stride;
        uint8_t* out = bgr.ptr<uint8_t>(y);
        for (int x = 0; x < f.width; ++x, out += 3) {
            const int Y = luma[x];
            // One U, V byte pair serves two columns and, through y / 2, two rows: x = 4 and x = 5
            // both read U at byte 4 and V at byte 5.
            const int cx = x / 2 * 2;
            const int u = chroma[cx] - 128, v = chroma[cx + 1] - 128;
            // U and V are signed about 128, so the products can be negative and the sum can leave
            // 0 to 255; hence the clamp.
            out[0] = Clamp(Y + ((kBu * u + 32768) >> 16));
            out[1] = Clamp(Y + ((kGu * u + kGv * v + 32768) >> 16));
            out[2] = Clamp(Y + ((kRv * v + 32768) >> 16));
        }
    }
    return bgr;
}

void BM_Nv12ToBgr_VectorOverScalar(benchmark::State& state) {
    cv::Mat photo(static_cast<int>(state.range(1)), static_cast<int>(state.range(0)), CV_8UC3);
    cv::randu(photo, 0, 256);
    const lorvan_tool::Nv12Frame frame = lorvan_tool::BgrToNv12(photo);
    if (cv::norm(ScalarNv12ToBgr(frame), lorvan_tool::Nv12ToBgr(frame), cv::NORM_INF) != 0) {
        state.SkipWithError("the vector way back differs from the scalar one");
        return;
    }
    using Clock = std::chrono::steady_clock;
    double oldSeconds = 0, newSeconds = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        // The scalar time includes allocating its image. Both images are released at the end of
        // the iteration, after t2, so that work is in neither time.
        cv::Mat before = ScalarNv12ToBgr(frame);
        const auto t1 = Clock::now();
        cv::Mat after = lorvan_tool::Nv12ToBgr(frame);
        const auto t2 = Clock::now();
        benchmark::DoNotOptimize(before.data);
        benchmark::DoNotOptimize(after.data);
        oldSeconds += std::chrono::duration<double>(t1 - t0).count();
        newSeconds += std::chrono::duration<double>(t2 - t1).count();
    }
    state.counters["ratio"] = newSeconds / oldSeconds;
}
BENCHMARK(BM_Nv12ToBgr_VectorOverScalar)->Args({4000, 3000})->Unit(benchmark::kMillisecond);

}  // namespace
