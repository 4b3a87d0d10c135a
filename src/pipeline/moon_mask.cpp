#define LORVAN_LOG_SOURCE "lorvan_pipeline.cpp"

#include "pipeline/moon_mask.h"

#include <algorithm>
#include <cstring>

#include "imaging/cpu_features.h"
#include "imaging/erosion_dilation.h"
#include "imaging/resizeACC.h"
#include "imaging/resizeACC_rows.h"
#include "runtime/host_memory.h"
#include "runtime/log.h"
#include "runtime/secure_functions.h"

namespace lorvan {
namespace {

constexpr uint8_t kMaskBackground = 0;
constexpr uint8_t kMaskMoon = 255;
constexpr int kMorphologyRadius = 7;
constexpr int kSmoothingPasses = 5;

struct MaskStatistics {
    int minMoon;
    int meanMoon;
    int lumaTh;
    int lumaTh2;
};

MaskStatistics Thresholds(int minimum, uint64_t sum, int count) {
    MaskStatistics s{};
    s.minMoon = minimum;
    s.meanMoon = static_cast<int>(sum / static_cast<uint64_t>(count));
    const double spread = s.meanMoon - s.minMoon;
    s.lumaTh = static_cast<int>(std::max(spread * 0.8, 10.0) + s.minMoon);
    s.lumaTh2 = static_cast<int>(std::max(spread * 0.65, 10.0) + s.minMoon);
    return s;
}

// The three median passes in one sweep: each pass keeps the row medians of
// its last three input rows and hands each finished row on at once, so the
// passes between the crop and the mask never reach memory. Same rows, same
// order of operations as three median_3x3_separable calls.
class MedianChain {
public:
    static constexpr int kPasses = 3;
    // Rows of `work` the chain uses.
    static constexpr int kWorkRows = kPasses * 4;

    MedianChain(uint8_t* out, uint8_t* work, int width, int height)
        : out_(out), width_(width), height_(height), rows_(SelectResizeACCRows(CpuFeatures())) {
        for (int p = 0; p < kPasses; ++p) {
            for (int i = 0; i < 3; ++i) {
                pass_[p].rowMedians[i] = work + static_cast<size_t>(4 * p + i) * width;
            }
            pass_[p].row = work + static_cast<size_t>(4 * p + 3) * width;
        }
    }

    // Input row y of the first pass; rows arrive in order.
    void Push(const uint8_t* row, int y) { Feed(0, row, y); }

    int minimum() const { return static_cast<int>(minimum_); }
    uint64_t sum() const { return sum_; }

private:
    struct Pass {
        uint8_t* rowMedians[3];  // of input row y at slot y % 3
        uint8_t* row;            // the output row being handed on
    };

    uint8_t* RowMedians(int pass, int y) { return pass_[pass].rowMedians[y % 3]; }

    void Feed(int pass, const uint8_t* row, int y) {
        rows_.medianRow(row, RowMedians(pass, y), width_);
        if (y == 0) {
            Emit(pass, row, 0);  // the outer rows pass through
            return;
        }
        if (y >= 2) {
            // Row y - 1 has both neighbours now. Its own row medians hold its
            // outer samples, which pass through.
            const uint8_t* mid = RowMedians(pass, y - 1);
            uint8_t* target = pass + 1 == kPasses ? OutRow(y - 1) : pass_[pass].row;
            rows_.medianColumn(RowMedians(pass, y - 2), mid, RowMedians(pass, y), mid, target,
                               width_);
            Emit(pass, target, y - 1);
        }
        if (y == height_ - 1) {
            Emit(pass, row, y);
        }
    }

    void Emit(int pass, const uint8_t* row, int y) {
        if (pass + 1 < kPasses) {
            Feed(pass + 1, row, y);
            return;
        }
        uint8_t* out = OutRow(y);
        if (row != out) {
            std::memcpy(out, row, static_cast<size_t>(width_));
        }
        rows_.minSum(out, width_, &minimum_, &sum_);
    }

    uint8_t* OutRow(int y) { return out_ + static_cast<size_t>(y) * width_; }

    uint8_t* out_;
    int width_;
    int height_;
    ResizeACCRows rows_;
    Pass pass_[kPasses];
    uint32_t minimum_ = 256;
    uint64_t sum_ = 0;
};

// Three median passes of the crop's luma into `out`, with the statistics of
// the result.
MaskStatistics SmoothAndMeasure(const uint8_t* cropLuma, uint8_t* out, int w, int h,
                                uint8_t* planeA, uint8_t* planeB, uint8_t* work) {
    const int count = w * h;
    if (h >= MedianChain::kWorkRows / 3) {
        MedianChain chain(out, work, w, h);
        for (int y = 0; y < h; ++y) {
            chain.Push(cropLuma + static_cast<size_t>(y) * w, y);
        }
        return Thresholds(chain.minimum(), chain.sum(), count);
    }
    // Too few rows for the chain's rows in workBuf: pass by pass.
    median_3x3_separable(cropLuma, planeB, work, w, h, w);
    median_3x3_separable(planeB, planeA, work, w, h, w);
    median_3x3_separable(planeA, out, work, w, h, w);
    const ResizeACCRows rows = SelectResizeACCRows(CpuFeatures());
    uint32_t minimum = 256;
    uint64_t sum = 0;
    for (int y = 0; y < h; ++y) {
        rows.minSum(out + static_cast<size_t>(y) * w, w, &minimum, &sum);
    }
    return Thresholds(static_cast<int>(minimum), sum, count);
}

// In place. The thresholds are at least 10, so p >= th is p > th - 1, and a
// threshold above 255 (th - 1 clamped to 255) is never reached.
void Binarize(uint8_t* mask, int count, const MaskStatistics& s) {
    const uint8_t above2 = static_cast<uint8_t>(std::min(s.lumaTh2 - 1, 255));
    const uint8_t above = static_cast<uint8_t>(std::min(s.lumaTh - 1, 255));
    SelectResizeACCRows(CpuFeatures()).threeLevel(mask, count, above2, above);
}

// Rows above 16 and below H - 16, and columns left of 16 and right of W - 16.
void ClearBorder(uint8_t* mask, int width, int height) {
    const int left = std::min(kValidEdge, width);
    const int right = std::max(width - kValidEdge + 1, 0);  // first cleared column on the right
    for (int r = 0; r < height; ++r) {
        uint8_t* row = mask + static_cast<size_t>(r) * width;
        if (r < kValidEdge || r > height - kValidEdge) {
            std::memset(row, 0, static_cast<size_t>(width));
            continue;
        }
        std::memset(row, 0, static_cast<size_t>(left));
        std::memset(row + right, 0, static_cast<size_t>(width - right));
    }
}

// Halves three times, smooths the smallest level, doubles back into the mask.
void SmoothOnPyramid(uint8_t* mask, uint8_t* planeA, uint8_t* planeB, uint8_t* work, int w, int h) {
    downscale_x4_avg_uv(mask, planeA, w, h, w, w / 2);
    downscale_x4_avg_uv(planeA, planeB, w / 2, h / 2, w / 2, w / 4);
    downscale_x4_avg_uv(planeB, planeA, w / 4, h / 4, w / 4, w / 8);
    uint8_t* from = planeA;
    uint8_t* to = planeB;
    for (int pass = 0; pass < kSmoothingPasses; ++pass) {
        binomial_blur_3x3(from, to, work, w / 8, h / 8, w / 8);
        std::swap(from, to);
    }
    // Five passes leave the result in planeB. The last doubling writes the
    // mask itself: its cleared plane has been read whole by the first halving.
    upscale_x4_bilinear(planeB, planeA, w / 8, h / 8, w / 8, w / 4);
    upscale_x4_bilinear(planeA, planeB, w / 4, h / 4, w / 4, w / 2);
    upscale_x4_bilinear(planeB, mask, w / 2, h / 2, w / 2, w);
}

bool BuildMask(const uint8_t* cropLuma, uint8_t* mask, int w, int h, uint8_t* planeA,
               uint8_t* planeB, uint8_t* work) {
    // The smoothed luma goes straight into the mask plane, binarised there.
    const MaskStatistics s = SmoothAndMeasure(cropLuma, mask, w, h, planeA, planeB, work);
    LOGI_FN("MoonMask", "luma_th:%d luma_th2:%d mean_moon:%d min_moon:%d", s.lumaTh, s.lumaTh2,
            s.meanMoon, s.minMoon);
    Binarize(mask, w * h, s);
    const int spreads[] = {kMaskBackground, kMaskMoon};
    for (int value : spreads) {
        const int r =
            Erosion_Dilation_ACC(mask, w, h, w, kMorphologyRadius, kMorphologyRadius, value);
        if (r != 0) {
            LOGE_FN("MoonMask", "Erosion_Dilation_Function_opt is failed. ret:%d", r);
            return false;
        }
    }
    LOGI_FN("MoonMask", " valid_edge:%d", kValidEdge);
    ClearBorder(mask, w, h);
    SmoothOnPyramid(mask, planeA, planeB, work, w, h);
    return true;
}

}  // namespace

bool MoonMask(const uint8_t* cropLuma, uint8_t* mask, int width, int height) {
    const int64_t count = static_cast<int64_t>(width) * height;
    const bool sizeFits = width > 0 && height > 0 && 3 * count <= INT32_MAX;
    const int planeCount = sizeFits ? static_cast<int>(count) : 0;
    // Declared in creation order, so scope exit releases workBuf, planeB, planeA.
    UniqueBuffer<uint8_t> planeA = MakeUniquePtr<uint8_t>(planeCount);
    UniqueBuffer<uint8_t> planeB = MakeUniquePtr<uint8_t>(planeCount);
    UniqueBuffer<uint8_t> workBuf = MakeUniquePtr<uint8_t>(3 * planeCount);
    if (planeA.get() == nullptr || planeB.get() == nullptr || workBuf.get() == nullptr) {
        LOGE_FN("MoonMask", "allocate buffer is failed.");
        return false;
    }
    return BuildMask(cropLuma, mask, width, height, planeA.get(), planeB.get(), workBuf.get());
}

}  // namespace lorvan
