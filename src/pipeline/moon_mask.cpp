#define LORVAN_LOG_SOURCE "lorvan_pipeline.cpp"

#include "pipeline/moon_mask.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__ARM_NEON)
#include <arm_neon.h>
#endif

#include "imaging/erosion_dilation.h"
#include "imaging/resizeACC.h"
#include "runtime/host_memory.h"
#include "runtime/log.h"
#include "runtime/secure_functions.h"

namespace lorvan {
namespace {

constexpr uint8_t kMaskBackground = 0;
constexpr uint8_t kMaskUncertain = 170;
constexpr uint8_t kMaskMoon = 255;
constexpr int kMorphologyRadius = 7;
constexpr int kSmoothingPasses = 5;

float MergeFactor() {
    const uint32_t bits = 0x3B808081u;  // nearest float to 1/255
    float k;
    std::memcpy(&k, &bits, sizeof(k));
    return k;
}

struct MaskStatistics {
    int minMoon;
    int meanMoon;
    int lumaTh;
    int lumaTh2;
};

MaskStatistics MeasureLuma(const uint8_t* plane, int count) {
    int minimum = 256;
    uint64_t sum = 0;
    for (int i = 0; i < count; ++i) {
        minimum = std::min(minimum, static_cast<int>(plane[i]));
        sum += plane[i];
    }
    MaskStatistics s{};
    s.minMoon = minimum;
    s.meanMoon = static_cast<int>(sum / static_cast<uint64_t>(count));
    const double spread = s.meanMoon - s.minMoon;
    s.lumaTh = static_cast<int>(std::max(spread * 0.8, 10.0) + s.minMoon);
    s.lumaTh2 = static_cast<int>(std::max(spread * 0.65, 10.0) + s.minMoon);
    return s;
}

void Binarize(const uint8_t* plane, uint8_t* mask, int count, const MaskStatistics& s) {
    for (int i = 0; i < count; ++i) {
        const int p = plane[i];
        mask[i] = p < s.lumaTh2 ? kMaskBackground : (p < s.lumaTh ? kMaskUncertain : kMaskMoon);
    }
}

// Rows above 16 and below H - 16, and columns left of 16 and right of W - 16.
void ClearBorder(uint8_t* mask, int width, int height) {
    for (int r = 0; r < height; ++r) {
        uint8_t* row = mask + static_cast<size_t>(r) * width;
        if (r < kValidEdge || r > height - kValidEdge) {
            std::memset(row, 0, width);
            continue;
        }
        for (int c = 0; c < width; ++c) {
            if (c < kValidEdge || c > width - kValidEdge) {
                row[c] = 0;
            }
        }
    }
}

// Halves three times, smooths the smallest level, doubles back into planeA.
void SmoothOnPyramid(const uint8_t* mask, uint8_t* planeA, uint8_t* planeB, uint8_t* work, int w,
                     int h) {
    downscale_x4_avg_uv(mask, planeA, w, h, w, w / 2);
    downscale_x4_avg_uv(planeA, planeB, w / 2, h / 2, w / 2, w / 4);
    downscale_x4_avg_uv(planeB, planeA, w / 4, h / 4, w / 4, w / 8);
    uint8_t* from = planeA;
    uint8_t* to = planeB;
    for (int pass = 0; pass < kSmoothingPasses; ++pass) {
        binomial_blur_3x3(from, to, work, w / 8, h / 8, w / 8);
        std::swap(from, to);
    }
    // Five passes leave the result in planeB.
    upscale_x4_bilinear(planeB, planeA, w / 8, h / 8, w / 8, w / 4);
    upscale_x4_bilinear(planeA, planeB, w / 4, h / 4, w / 4, w / 2);
    upscale_x4_bilinear(planeB, planeA, w / 2, h / 2, w / 2, w);
}

bool BuildMask(const uint8_t* cropLuma, uint8_t* mask, int w, int h, uint8_t* planeA,
               uint8_t* planeB, uint8_t* work) {
    const int count = w * h;
    median_3x3_separable(cropLuma, planeB, work, w, h, w);
    median_3x3_separable(planeB, planeA, work, w, h, w);
    median_3x3_separable(planeA, planeB, work, w, h, w);
    const MaskStatistics s = MeasureLuma(planeB, count);
    LOGI_FN("MoonMask", "luma_th:%d luma_th2:%d mean_moon:%d min_moon:%d", s.lumaTh, s.lumaTh2,
            s.meanMoon, s.minMoon);
    Binarize(planeB, mask, count, s);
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
    if (memcpy_s(mask, count, planeA, count) != 0) {
        LOGE_FN("MoonMask", "memcpy_s mask error");
        return false;
    }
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

namespace ref {

void MergeGaussLuma(const uint8_t* cropLuma, const uint8_t* gauss, uint8_t* mergeLuma, int count) {
    const float k = MergeFactor();
    for (int i = 0; i < count; ++i) {
        const float o = cropLuma[i];
        const float t = (static_cast<float>(mergeLuma[i]) - o) * k;
        const float v = std::fmaf(static_cast<float>(gauss[i]), t, o);
        mergeLuma[i] = v < 0.0f ? 0 : (v > 255.0f ? 255 : static_cast<uint8_t>(v));
    }
}

}  // namespace ref

void MergeGaussLuma(const uint8_t* cropLuma, const uint8_t* gauss, uint8_t* mergeLuma, int count) {
    int i = 0;
#if defined(__ARM_NEON)
    const float32x4_t k = vdupq_n_f32(MergeFactor());
    const float32x4_t top = vdupq_n_f32(255.0f);
    for (; i + 16 <= count; i += 16) {
        const uint8x16_t o8 = vld1q_u8(cropLuma + i);
        const uint8x16_t s8 = vld1q_u8(mergeLuma + i);
        const uint8x16_t g8 = vld1q_u8(gauss + i);
        const uint16x8_t oLo = vmovl_u8(vget_low_u8(o8)), oHi = vmovl_u8(vget_high_u8(o8));
        const uint16x8_t sLo = vmovl_u8(vget_low_u8(s8)), sHi = vmovl_u8(vget_high_u8(s8));
        const uint16x8_t gLo = vmovl_u8(vget_low_u8(g8)), gHi = vmovl_u8(vget_high_u8(g8));
        const uint16x4_t o16[4] = {vget_low_u16(oLo), vget_high_u16(oLo), vget_low_u16(oHi),
                                   vget_high_u16(oHi)};
        const uint16x4_t s16[4] = {vget_low_u16(sLo), vget_high_u16(sLo), vget_low_u16(sHi),
                                   vget_high_u16(sHi)};
        const uint16x4_t g16[4] = {vget_low_u16(gLo), vget_high_u16(gLo), vget_low_u16(gHi),
                                   vget_high_u16(gHi)};
        uint16x4_t out[4];
        for (int q = 0; q < 4; ++q) {
            const float32x4_t o = vcvtq_f32_u32(vmovl_u16(o16[q]));
            const float32x4_t s = vcvtq_f32_u32(vmovl_u16(s16[q]));
            const float32x4_t g = vcvtq_f32_u32(vmovl_u16(g16[q]));
            const float32x4_t t = vmulq_f32(vsubq_f32(s, o), k);
            const float32x4_t v = vminq_f32(vfmaq_f32(o, g, t), top);
            // Truncating conversion; negative values become 0.
            out[q] = vmovn_u32(vcvtq_u32_f32(v));
        }
        const uint8x8_t lo = vmovn_u16(vcombine_u16(out[0], out[1]));
        const uint8x8_t hi = vmovn_u16(vcombine_u16(out[2], out[3]));
        vst1q_u8(mergeLuma + i, vcombine_u8(lo, hi));
    }
#endif
    ref::MergeGaussLuma(cropLuma + i, gauss + i, mergeLuma + i, count - i);
}

}  // namespace lorvan
