// Plane scaler and NV12 resize against OpenCV's bicubic resize on the same
// data; the rectangle's crop out of a frame and its paste back against
// OpenCV's region copies.
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdint>
#include <random>
#include <vector>

#include "bench_host.h"
#include "imaging/crop_resize.h"
#include "imaging/image_scale.h"
#include "imaging/nv12_blending.h"
#include "reference/image_scale_ref.h"

namespace {

using benchhost::InstallHostAllocator;

// The generator has a fixed seed, so planes of equal size hold the same bytes in every benchmark
// and in every run. The cast keeps the low 8 bits of each 32-bit draw.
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

// Shared body for two scalers of one signature, so that both get the same square input and the
// same loop. Allocation and filling happen before the loop and stay out of the timing.
void RunPlaneScale(benchmark::State& state, PlaneScale scale) {
    InstallHostAllocator();
    const int in = static_cast<int>(state.range(0));
    const int out = static_cast<int>(state.range(1));
    // The cast comes before the multiplication, so the product is formed in size_t and not in int.
    const auto src = RandomPlane(static_cast<size_t>(in) * in);
    std::vector<uint8_t> dst(static_cast<size_t>(out) * out);
    for (auto _ : state) {
        if (scale(src.data(), in, in, dst.data(), out, out, out) != 0) {
            // SkipWithError only marks the run as failed; the loop must still be left by hand,
            // hence the break.
            state.SkipWithError("scale failed");
            break;
        }
        // Hands the result's address to an opaque use, so the compiler cannot drop the writes
        // behind it as unused.
        benchmark::DoNotOptimize(dst.data());
    }
    // Items are output pixels, so rates compare across sizes: an output side of 512 counts 262144
    // per iteration. The iteration count is 64-bit, and so is the whole product.
    state.SetItemsProcessed(state.iterations() * out * out);
}

void BM_ResizePlane_Lorvan(benchmark::State& state) {
    RunPlaneScale(state, &lorvan::ImageScaleLanczosFixedMono);
}

void BM_ResizePlane_Reference(benchmark::State& state) {
    RunPlaneScale(state, &lorvan::ref::ImageScaleLanczosFixedMono);
}

// Single-threaded, as the library runs.
void BM_ResizePlane_OpenCV(benchmark::State& state) {
    // This setting is global to OpenCV in the process, and is made before the timed loop.
    cv::setNumThreads(1);
    const int in = static_cast<int>(state.range(0));
    const int out = static_cast<int>(state.range(1));
    auto data = RandomPlane(static_cast<size_t>(in) * in);
    // The Mat wraps the vector's memory without copying it, so the vector must outlive the Mat.
    const cv::Mat src(in, in, CV_8UC1, data.data());
    // Allocated beforehand in the size and type that resize produces, so that no allocation falls
    // into the timed loop.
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
    // NV12 takes one and a half planes: a side of 1024 gives 1536 rows of 1024 bytes, 1572864 in
    // all.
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
        // This call takes no strides, so both images are packed with rows as long as their width.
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
    // Chroma starts right after the luma, at byte 1048576 for a side of 1024, as 512 x 512 pairs.
    // Two channels make the filter treat U and V separately; as single bytes, neighbouring U and V
    // samples would be blended.
    const cv::Mat srcUV(in / 2, in / 2, CV_8UC2, data.data() + static_cast<size_t>(in) * in);
    // Both destinations are views into result. Their size and type match what resize asks for, so
    // it writes in place; on a mismatch it would allocate new memory and leave result untouched.
    cv::Mat dstY(out, out, CV_8UC1, result.data());
    cv::Mat dstUV(out / 2, out / 2, CV_8UC2, result.data() + static_cast<size_t>(out) * out);
    for (auto _ : state) {
        cv::resize(srcY, dstY, dstY.size(), 0, 0, cv::INTER_CUBIC);
        cv::resize(srcUV, dstUV, dstUV.size(), 0, 0, cv::INTER_CUBIC);
        benchmark::DoNotOptimize(result.data());
    }
}

// ---- the rectangle between a 4000 x 3000 frame and its own image ----------

constexpr int kFrameWidth = 4000;
// An even height, so the chroma is exactly 1500 rows.
constexpr int kFrameHeight = 3000;
// An odd place, as moon rectangles fall: luma from an odd row and column.
constexpr int kLeft = 1201;
// With the largest side used, 1024, the rectangle ends at column 2225 and row 1827, well inside
// the frame.
constexpr int kTop = 803;

// Bytes of an NV12 image whose chroma rows share the luma stride: 4000 x 3000 gives 4000 * 4500 =
// 18000000. An odd height rounds the chroma rows down.
size_t Nv12Size(int stride, int height) {
    return static_cast<size_t>(stride) * (height + height / 2);
}

void BM_Rectangle_CropYuv(benchmark::State& state) {
    const int side = static_cast<int>(state.range(0));
    const auto frame = RandomPlane(Nv12Size(kFrameWidth, kFrameHeight));
    std::vector<uint8_t> crop(Nv12Size(side, side));
    // Given as a corner and a size, unlike the paste's roi, which holds two corners.
    const lorvan::CropRegion region{kLeft, kTop, side, side};
    for (auto _ : state) {
        if (lorvan::CropYuv(frame.data(), kFrameWidth, kFrameHeight, kFrameWidth, region,
                            crop.data(), side) != 0) {
            state.SkipWithError("crop failed");
            break;
        }
        benchmark::DoNotOptimize(crop.data());
    }
}

void BM_Rectangle_YuvNv12Blending(benchmark::State& state) {
    const int side = static_cast<int>(state.range(0));
    std::vector<uint8_t> frame(Nv12Size(kFrameWidth, kFrameHeight));
    const auto rect = RandomPlane(Nv12Size(side, side));
    // Left, top, right, bottom, with the ends exclusive: a side of 512 gives 1201, 803, 1713,
    // 1315.
    const int32_t roi[4] = {kLeft, kTop, kLeft + side, kTop + side};
    for (auto _ : state) {
        if (lorvan::YuvNv12Blending(frame.data(), 0, kFrameHeight, kFrameWidth, rect.data(), side,
                                    side, side, roi) != 0) {
            state.SkipWithError("paste failed");
            break;
        }
        benchmark::DoNotOptimize(frame.data());
    }
}

// The same rows as region copies of the luma and the chroma planes.
struct FrameMats {
    // Headers only: the caller's buffer owns the pixels and must outlive them.
    cv::Mat y, uv;
};

// Chroma is viewed as single bytes here, 1500 rows of 4000 from byte 12000000 on, so its columns
// count bytes and not U/V pairs.
FrameMats FrameViews(uint8_t* frame) {
    return {cv::Mat(kFrameHeight, kFrameWidth, CV_8UC1, frame),
            cv::Mat(kFrameHeight / 2, kFrameWidth, CV_8UC1,
                    frame + static_cast<size_t>(kFrameWidth) * kFrameHeight)};
}

FrameMats RectViews(uint8_t* rect, int side) {
    return {cv::Mat(side, side, CV_8UC1, rect),
            cv::Mat(side / 2, side, CV_8UC1, rect + static_cast<size_t>(side) * side)};
}

void BM_Rectangle_OpenCVCrop(benchmark::State& state) {
    cv::setNumThreads(1);
    const int side = static_cast<int>(state.range(0));
    auto frame = RandomPlane(Nv12Size(kFrameWidth, kFrameHeight));
    std::vector<uint8_t> crop(Nv12Size(side, side));
    const FrameMats f = FrameViews(frame.data());
    const FrameMats c = RectViews(crop.data(), side);
    for (auto _ : state) {
        // Being const, the destination Mat is passed to copyTo with fixed size and type, so a
        // mismatch raises an error instead of moving the copy to new memory.
        f.y(cv::Rect(kLeft, kTop, side, side)).copyTo(c.y);
        f.uv(cv::Rect(kLeft, kTop / 2, side, side / 2)).copyTo(c.uv);
        benchmark::DoNotOptimize(crop.data());
    }
}

void BM_Rectangle_OpenCVPaste(benchmark::State& state) {
    cv::setNumThreads(1);
    const int side = static_cast<int>(state.range(0));
    std::vector<uint8_t> frame(Nv12Size(kFrameWidth, kFrameHeight));
    auto rect = RandomPlane(Nv12Size(side, side));
    const FrameMats f = FrameViews(frame.data());
    const FrameMats r = RectViews(rect.data(), side);
    for (auto _ : state) {
        cv::Mat y = f.y(cv::Rect(kLeft, kTop, side, side));
        // Clearing the low bit turns column 1201 into 1200, so the paste starts on the first byte
        // of a U/V pair. Luma row 803 falls in chroma row 401.
        cv::Mat uv = f.uv(cv::Rect(kLeft & ~1, kTop / 2, side, side / 2));
        // The target is a view of exactly the source's size and type, so copyTo writes through it
        // into the frame.
        r.y.copyTo(y);
        r.uv.copyTo(uv);
        benchmark::DoNotOptimize(frame.data());
    }
}

// The plane at the working square's size and at a 1024 rectangle's, both
// ways.
void PlaneSizes(benchmark::internal::Benchmark* b) {
    // Each pair is the input side, then the output side, as range(0) and range(1) read them.
    b->Args({320, 512})->Args({512, 320})->Args({1024, 512})->Args({512, 1024});
}

}  // namespace

BENCHMARK(BM_ResizePlane_Lorvan)->Apply(PlaneSizes)->Unit(benchmark::kMicrosecond);
// Runs only the first two pairs of PlaneSizes, so the 1024 results of the other two have no
// counterpart here.
BENCHMARK(BM_ResizePlane_Reference)
    ->Args({320, 512})
    ->Args({512, 320})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ResizePlane_OpenCV)->Apply(PlaneSizes)->Unit(benchmark::kMicrosecond);
// The same four pairs as the OpenCV run below, including a factor of four each way; InterpYuv gets
// only the factor of two.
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
// The argument is the rectangle's side. Each library call is registered next to its OpenCV
// counterpart with the same sides, so the results read in pairs.
BENCHMARK(BM_Rectangle_CropYuv)->Arg(512)->Arg(1024)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Rectangle_OpenCVCrop)->Arg(512)->Arg(1024)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Rectangle_YuvNv12Blending)->Arg(512)->Arg(1024)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Rectangle_OpenCVPaste)->Arg(512)->Arg(1024)->Unit(benchmark::kMicrosecond);
