// Error lines of this file name lorvan_pipeline.cpp: hosts filter on it and tests pin it.
#define LORVAN_LOG_SOURCE "lorvan_pipeline.cpp"

#include "pipeline/moon_mask.h"

#include <algorithm>
#include <cstring>

#include "imaging/erosion_dilation.h"
#include "imaging/mask_levels.h"
#include "imaging/resizeACC.h"
#include "runtime/host_memory.h"
#include "runtime/log.h"
#include "runtime/secure_functions.h"

namespace lorvan {
namespace {

constexpr uint8_t kMaskBackground = 0;
constexpr uint8_t kMaskMoon = 255;
constexpr int kMorphologyRadius = 7;
constexpr int kSmoothingPasses = 5;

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
    const MaskThresholds s = MedianThresholds(cropLuma, mask, w, h, planeA, planeB, work);
    LOGI_FN("MoonMask", "luma_th:%d luma_th2:%d mean_moon:%d min_moon:%d", s.lumaTh, s.lumaTh2,
            s.meanMoon, s.minMoon);
    ThreeLevels(mask, w * h, s);
    const int spreads[] = {kMaskBackground, kMaskMoon};
    for (int value : spreads) {
        const int r =
            Erosion_Dilation_ACC(mask, w, h, w, kMorphologyRadius, kMorphologyRadius, value);
        if (r != 0) {
            // The text hosts know, though it names no function here (CONTRIBUTING.md).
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
    // Hosts see these three requests and their sizes: keep them (CONTRIBUTING.md).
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
