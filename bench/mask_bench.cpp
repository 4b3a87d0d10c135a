// Mask-stage primitives side by side with OpenCV on the same planes.
// OpenCV runs single-threaded here, like the library.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "bench_host.h"
#include "imaging/dil_max.h"
#include "imaging/erosion_dilation.h"
#include "imaging/gaussian_blur.h"
#include "imaging/merge_gauss.h"
#include "imaging/resizeACC.h"
#include "reference/merge_gauss_ref.h"
#include "runtime/host_memory.h"

namespace {

using benchhost::InstallHostAllocator;

// Restores OpenCV's thread count when a benchmark ends.
class SingleThreadedOpenCv {
public:
    // The old count is saved in the initialiser, before the body sets 1, so a nested guard gives
    // back its outer guard's count rather than OpenCV's default.
    SingleThreadedOpenCv() : previous_(cv::getNumThreads()) { cv::setNumThreads(1); }
    ~SingleThreadedOpenCv() { cv::setNumThreads(previous_); }

private:
    int previous_;
};

// The generator is seeded afresh on each call, so benchmarks that ask for the same size, levels
// and seed work on identical planes. With `threeLevel` the bytes are only 0, 170 or 255; otherwise
// they are drawn from the whole range.
cv::Mat RandomPlane(int size, bool threeLevel, unsigned seed = 7) {
    cv::Mat m(size, size, CV_8UC1);
    std::mt19937 rng(seed);
    const uint8_t levels[3] = {0, 170, 255};
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            m.at<uint8_t>(y, x) =
                threeLevel ? levels[rng() % 3] : static_cast<uint8_t>(rng() & 0xFF);
        }
    }
    return m;
}

// A binary mask with blobs, so morphology has edges to work on.
cv::Mat BlobMask(int size) {
    cv::Mat m = cv::Mat::zeros(size, size, CV_8UC1);
    std::mt19937 rng(3);
    for (int i = 0; i < 40; ++i) {
        // The radius runs from 5 to 4 + size / 8, so 5 to 68 for a size of 512. A size below 8
        // would make the modulus zero.
        cv::circle(m, cv::Point(rng() % size, rng() % size), 5 + rng() % (size / 8),
                   cv::Scalar(255), cv::FILLED);
    }
    return m;
}

// Holds when the greatest difference between the planes is 0; cv::norm needs them to share a size
// and type.
bool SameBytes(const cv::Mat& a, const cv::Mat& b) { return cv::norm(a, b, cv::NORM_INF) == 0; }

void BM_DilMax_Lorvan(benchmark::State& state) {
    InstallHostAllocator();
    const int n = static_cast<int>(state.range(0));
    const cv::Mat src = RandomPlane(n, false);
    cv::Mat dst(n, n, CV_8UC1);
    {
        // The guard lives only for this check, which runs before the timed loop: a differing
        // result is reported as an error and no time is taken for it.
        SingleThreadedOpenCv guard;
        cv::Mat expected;
        // A reach of 3 on each side of the centre makes the 7x7 square, 2 * 3 + 1, and the
        // replicated border supplies the pixels beyond the edge.
        cv::dilate(src, expected, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(7, 7)),
                   cv::Point(-1, -1), 1, cv::BORDER_REPLICATE);
        lorvan::DilMax(src.data, dst.data, n, n, n, 3);
        if (!SameBytes(dst, expected)) {
            state.SkipWithError("DilMax differs from cv::dilate 7x7 BORDER_REPLICATE");
            return;
        }
    }
    for (auto _ : state) {
        lorvan::DilMax(src.data, dst.data, n, n, n, 3);
        benchmark::DoNotOptimize(dst.data);
    }
}

// Host buffers held in a pool while `pooled` is set, as a camera host does,
// instead of fresh pages every call.
class HostBufferReuse {
public:
    // The destructor switches reuse off whatever it was before, so an inner instance that ends
    // would switch it off for an outer one too.
    explicit HostBufferReuse(bool pooled) { hostsim::SetBufferReuse(pooled); }
    ~HostBufferReuse() { hostsim::SetBufferReuse(false); }
};

void DilMaxInPlace(benchmark::State& state, bool pooled) {
    InstallHostAllocator();
    HostBufferReuse reuse(pooled);
    const int n = static_cast<int>(state.range(0));
    cv::Mat plane = RandomPlane(n, false);
    {
        SingleThreadedOpenCv guard;
        cv::Mat expected;
        cv::dilate(plane, expected, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(7, 7)),
                   cv::Point(-1, -1), 1, cv::BORDER_REPLICATE);
        cv::Mat ours = plane.clone();
        lorvan::DilMax(ours.data, ours.data, n, n, n, 3);
        if (!SameBytes(ours, expected)) {
            state.SkipWithError("DilMax in place differs from cv::dilate 7x7 BORDER_REPLICATE");
            return;
        }
    }
    // The plane is not reset, so each pass dilates the last one's result: after three passes a
    // pixel holds the maximum of a 19x19 square, and the plane flattens towards its brightest
    // values. BM_DilMax_OpenCVInPlace chains its passes alike, from the same starting plane.
    for (auto _ : state) {
        lorvan::DilMax(plane.data, plane.data, n, n, n, 3);
        benchmark::DoNotOptimize(plane.data);
    }
}
void BM_DilMax_LorvanInPlace(benchmark::State& state) { DilMaxInPlace(state, false); }
void BM_DilMax_LorvanInPlacePooled(benchmark::State& state) { DilMaxInPlace(state, true); }

void BM_DilMax_OpenCV(benchmark::State& state) {
    SingleThreadedOpenCv guard;
    const int n = static_cast<int>(state.range(0));
    const cv::Mat src = RandomPlane(n, false);
    // Already of the output's size and type, so cv::dilate writes into it without allocating in
    // the timed loop.
    cv::Mat dst(n, n, CV_8UC1);
    const cv::Mat kernel = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(7, 7));
    for (auto _ : state) {
        cv::dilate(src, dst, kernel, cv::Point(-1, -1), 1, cv::BORDER_REPLICATE);
        benchmark::DoNotOptimize(dst.data);
    }
}

// OpenCV in place too, beside ours in place, which also takes its copy
// buffer from the host each call.
void BM_DilMax_OpenCVInPlace(benchmark::State& state) {
    SingleThreadedOpenCv guard;
    const int n = static_cast<int>(state.range(0));
    cv::Mat plane = RandomPlane(n, false);
    const cv::Mat kernel = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(7, 7));
    for (auto _ : state) {
        cv::dilate(plane, plane, kernel, cv::Point(-1, -1), 1, cv::BORDER_REPLICATE);
        benchmark::DoNotOptimize(plane.data);
    }
}

// The work block that in-place DilMax and Erosion_Dilation_ACC take from the
// host on every call, alone, one page of it written: the share of their
// figures that is the host's mapping rather than the filter.
void MorphologyHostBlock(benchmark::State& state, bool pooled) {
    InstallHostAllocator();
    HostBufferReuse reuse(pooled);
    const int n = static_cast<int>(state.range(0));
    // One byte per pixel of an n x n plane: 262144 for 512. It must reach 4096, the bytes written
    // below, so n may not fall under 64.
    const size_t size = static_cast<size_t>(n) * static_cast<size_t>(n);
    for (auto _ : state) {
        auto* block = static_cast<uint8_t*>(lorvan::AlignedMalloc(size, 128, "bench", __LINE__));
        if (block == nullptr) {
            state.SkipWithError("host block not obtained");
            return;
        }
        // Pages of a fresh mapping are usually backed only when first written, so without this
        // write the loop could miss that cost.
        std::memset(block, 0, 4096);
        benchmark::DoNotOptimize(block);
        lorvan::AlignedFree(block, 128, "bench", __LINE__);
    }
}
void BM_MorphologyHostBlock(benchmark::State& state) { MorphologyHostBlock(state, false); }
void BM_MorphologyHostBlockPooled(benchmark::State& state) { MorphologyHostBlock(state, true); }

// Erosion spreads 0, dilation spreads 255; on a 0/255 mask both equal
// OpenCV's clipped-border results, checked once.
void MorphologyLorvan(benchmark::State& state, int value, bool pooled) {
    InstallHostAllocator();
    HostBufferReuse reuse(pooled);
    const int n = static_cast<int>(state.range(0));
    const cv::Mat mask = BlobMask(n);
    {
        SingleThreadedOpenCv guard;
        cv::Mat expected;
        // 15 is 2 * 7 + 1, the square that matches the two 7s passed to Erosion_Dilation_ACC.
        const cv::Mat kernel = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(15, 15));
        if (value == 0) {
            cv::erode(mask, expected, kernel);
        } else {
            cv::dilate(mask, expected, kernel);
        }
        cv::Mat ours = mask.clone();
        lorvan::Erosion_Dilation_ACC(ours.data, n, n, n, 7, 7, value);
        if (!SameBytes(ours, expected)) {
            state.SkipWithError("Erosion_Dilation_ACC differs from OpenCV 15x15");
            return;
        }
    }
    cv::Mat work = mask.clone();
    for (auto _ : state) {
        // The filter overwrites its input, so the mask is put back before each pass with the clock
        // stopped. Without that, repeated erosion would eat the blobs away and repeated dilation
        // would fill the plane.
        state.PauseTiming();
        mask.copyTo(work);
        state.ResumeTiming();
        lorvan::Erosion_Dilation_ACC(work.data, n, n, n, 7, 7, value);
        benchmark::DoNotOptimize(work.data);
    }
}
void BM_Erode15_Lorvan(benchmark::State& state) { MorphologyLorvan(state, 0, false); }
void BM_Dilate15_Lorvan(benchmark::State& state) { MorphologyLorvan(state, 255, false); }
void BM_Erode15_LorvanPooled(benchmark::State& state) { MorphologyLorvan(state, 0, true); }
void BM_Dilate15_LorvanPooled(benchmark::State& state) { MorphologyLorvan(state, 255, true); }

void MorphologyOpenCv(benchmark::State& state, bool erode) {
    SingleThreadedOpenCv guard;
    const int n = static_cast<int>(state.range(0));
    const cv::Mat mask = BlobMask(n);
    cv::Mat dst(n, n, CV_8UC1);
    const cv::Mat kernel = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(15, 15));
    for (auto _ : state) {
        if (erode) {
            cv::erode(mask, dst, kernel);
        } else {
            cv::dilate(mask, dst, kernel);
        }
        benchmark::DoNotOptimize(dst.data);
    }
}
void BM_Erode15_OpenCV(benchmark::State& state) { MorphologyOpenCv(state, true); }
void BM_Dilate15_OpenCV(benchmark::State& state) { MorphologyOpenCv(state, false); }

void BM_Gaussian11_Lorvan(benchmark::State& state) {
    InstallHostAllocator();
    const int n = static_cast<int>(state.range(0));
    const cv::Mat src = BlobMask(n);
    cv::Mat dst(n, n, CV_8UC1);
    // Times only: the result is not compared with OpenCV's, unlike the dilation and erosion above.
    for (auto _ : state) {
        lorvan::GaussianBlurSmallKernel(src.data, dst.data, n, n, 11, 11.0f);
        benchmark::DoNotOptimize(dst.data);
    }
}

void BM_Gaussian11_OpenCV(benchmark::State& state) {
    SingleThreadedOpenCv guard;
    const int n = static_cast<int>(state.range(0));
    const cv::Mat src = BlobMask(n);
    cv::Mat dst(n, n, CV_8UC1);
    for (auto _ : state) {
        // Sigma is 11 both ways, wide for an 11x11 window, so the weights fall off little: 5
        // pixels from the centre, exp(-25 / 242) is still about 0.90.
        cv::GaussianBlur(src, dst, cv::Size(11, 11), 11.0, 11.0, cv::BORDER_REFLECT_101);
        benchmark::DoNotOptimize(dst.data);
    }
}

void BM_Median3_Lorvan(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const cv::Mat src = RandomPlane(n, false);
    cv::Mat dst(n, n, CV_8UC1);
    // The scratch plane is the caller's, made once here, so its allocation stays out of the
    // timing.
    cv::Mat tmp(n, n, CV_8UC1);
    for (auto _ : state) {
        lorvan::median_3x3_separable(src.data, dst.data, tmp.data, n, n, n);
        benchmark::DoNotOptimize(dst.data);
    }
}

void BM_Median3_OpenCV(benchmark::State& state) {
    SingleThreadedOpenCv guard;
    const int n = static_cast<int>(state.range(0));
    const cv::Mat src = RandomPlane(n, false);
    cv::Mat dst(n, n, CV_8UC1);
    for (auto _ : state) {
        cv::medianBlur(src, dst, 3);
        benchmark::DoNotOptimize(dst.data);
    }
}

void BM_Downscale2_Lorvan(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const cv::Mat src = RandomPlane(n, true);
    // Each output pixel stands for a 2x2 block of the source, so a 512 plane gives 256 x 256; an
    // even n leaves no row or column over.
    cv::Mat dst(n / 2, n / 2, CV_8UC1);
    for (auto _ : state) {
        lorvan::downscale_x4_avg_uv(src.data, dst.data, n, n, n, n / 2);
        benchmark::DoNotOptimize(dst.data);
    }
}

void BM_Downscale2_OpenCV(benchmark::State& state) {
    SingleThreadedOpenCv guard;
    const int n = static_cast<int>(state.range(0));
    const cv::Mat src = RandomPlane(n, true);
    cv::Mat dst(n / 2, n / 2, CV_8UC1);
    for (auto _ : state) {
        // At exactly half size INTER_AREA takes the mean of each 2x2 block.
        cv::resize(src, dst, cv::Size(n / 2, n / 2), 0, 0, cv::INTER_AREA);
        benchmark::DoNotOptimize(dst.data);
    }
}

// The size is the destination's: the source is half of it each way.
void BM_Upscale2_Lorvan(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const cv::Mat src = RandomPlane(n / 2, true);
    cv::Mat dst(n, n, CV_8UC1);
    for (auto _ : state) {
        lorvan::upscale_x4_bilinear(src.data, dst.data, n / 2, n / 2, n / 2, n);
        benchmark::DoNotOptimize(dst.data);
    }
}

void BM_Upscale2_OpenCV(benchmark::State& state) {
    SingleThreadedOpenCv guard;
    const int n = static_cast<int>(state.range(0));
    const cv::Mat src = RandomPlane(n / 2, true);
    cv::Mat dst(n, n, CV_8UC1);
    for (auto _ : state) {
        cv::resize(src, dst, cv::Size(n, n), 0, 0, cv::INTER_LINEAR);
        benchmark::DoNotOptimize(dst.data);
    }
}

using MergeFn = void (*)(const uint8_t*, const uint8_t*, uint8_t*, int);

// The merge of one n x n luma plane; every run starts from the same
// super-resolved plane and must give the reference's bytes.
void RunMerge(benchmark::State& state, MergeFn merge) {
    const int n = static_cast<int>(state.range(0));
    // The seeds differ so that the two planes do; equal planes would hide a merge that mixed up
    // its inputs or weights.
    const cv::Mat crop = RandomPlane(n, false, 11);
    const cv::Mat superResolved = RandomPlane(n, false, 12);
    cv::Mat gauss;
    cv::GaussianBlur(BlobMask(n), gauss, cv::Size(11, 11), 11.0);
    cv::Mat out = superResolved.clone();
    for (auto _ : state) {
        // `out` is both an input and the output of the merge, so it is restored for each pass. The
        // copy is timed, and it weighs equally on both merges run through here.
        superResolved.copyTo(out);
        // The n * n bytes are passed as one run, which holds because these planes were allocated
        // whole and have no gaps between rows.
        merge(crop.data, gauss.data, out.data, n * n);
        benchmark::DoNotOptimize(out.data);
    }
    // Checked after the loop, on the output of the last pass, so the comparison adds nothing to
    // the times.
    cv::Mat expected = superResolved.clone();
    lorvan::ref::MergeGaussLuma(crop.data, gauss.data, expected.data, n * n);
    if (!SameBytes(out, expected)) {
        state.SkipWithError("merge differs from the reference");
    }
    // Counts pixels, so the library reports pixels per second: 262144 per pass for 512.
    state.SetItemsProcessed(state.iterations() * n * n);
}

void BM_Merge_Lorvan(benchmark::State& state) { RunMerge(state, lorvan::MergeGaussLuma); }
// The reference passes through the same check, there against its own output, and gives the time to
// compare with.
void BM_Merge_Reference(benchmark::State& state) { RunMerge(state, lorvan::ref::MergeGaussLuma); }

// OpenCV's nearest form: the 8-bit mask as float weights, then a weighted
// blend of the two planes.
void BM_Merge_OpenCV(benchmark::State& state) {
    SingleThreadedOpenCv guard;
    const int n = static_cast<int>(state.range(0));
    const cv::Mat crop = RandomPlane(n, false, 11);
    const cv::Mat superResolved = RandomPlane(n, false, 12);
    cv::Mat gauss;
    cv::GaussianBlur(BlobMask(n), gauss, cv::Size(11, 11), 11.0);
    cv::Mat weight, rest, out;
    for (auto _ : state) {
        // A mask byte of 255 becomes weight 1 and takes the super-resolved pixel, 0 takes the
        // crop, and 51 gives 0.2 of the first to 0.8 of the second. The conversion is timed as
        // part of the blend.
        gauss.convertTo(weight, CV_32F, 1.0 / 255.0);
        cv::subtract(1.0, weight, rest);
        cv::blendLinear(superResolved, crop, weight, rest, out);
        benchmark::DoNotOptimize(out.data);
    }
    state.SetItemsProcessed(state.iterations() * n * n);
}

// Registers a function for sides of 512 and 1024, both even, as the halving and doubling
// benchmarks need. The closing semicolon is left to each use.
#define MASK_BENCH(fn) BENCHMARK(fn)->Arg(512)->Arg(1024)->Unit(benchmark::kMicrosecond)
MASK_BENCH(BM_DilMax_Lorvan);
MASK_BENCH(BM_DilMax_LorvanInPlace);
MASK_BENCH(BM_DilMax_LorvanInPlacePooled);
MASK_BENCH(BM_DilMax_OpenCV);
MASK_BENCH(BM_DilMax_OpenCVInPlace);
MASK_BENCH(BM_Erode15_Lorvan);
MASK_BENCH(BM_Erode15_LorvanPooled);
MASK_BENCH(BM_Erode15_OpenCV);
MASK_BENCH(BM_Dilate15_Lorvan);
MASK_BENCH(BM_Dilate15_LorvanPooled);
MASK_BENCH(BM_Dilate15_OpenCV);
MASK_BENCH(BM_MorphologyHostBlock);
MASK_BENCH(BM_MorphologyHostBlockPooled);
MASK_BENCH(BM_Gaussian11_Lorvan);
MASK_BENCH(BM_Gaussian11_OpenCV);
MASK_BENCH(BM_Median3_Lorvan);
MASK_BENCH(BM_Median3_OpenCV);
MASK_BENCH(BM_Downscale2_Lorvan);
MASK_BENCH(BM_Downscale2_OpenCV);
MASK_BENCH(BM_Upscale2_Lorvan);
MASK_BENCH(BM_Upscale2_OpenCV);
MASK_BENCH(BM_Merge_Lorvan);
MASK_BENCH(BM_Merge_Reference);
MASK_BENCH(BM_Merge_OpenCV);

}  // namespace
