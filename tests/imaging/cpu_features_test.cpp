#include "imaging/cpu_features.h"

#include <gtest/gtest.h>

#include "imaging/gaussian_blur_rows.h"
#include "imaging/image_scale_rows.h"
#include "imaging/mask_levels_rows.h"
#include "imaging/merge_gauss_rows.h"
#include "imaging/resizeACC_rows.h"

namespace {

// The build switch and the target decide which vector rows exist; the
// selectors hand them out only then. Tests see the same LORVAN_SIMD_*
// definitions as the library.
TEST(CpuFeaturesTest, VectorRowsOnlyWhereBuiltAndSupported) {
    const lorvan::MergeGaussRows merge = lorvan::SelectMergeGaussRows(lorvan::CpuFeatures());
    const lorvan::ImageScaleRows scale = lorvan::SelectImageScaleRows(lorvan::CpuFeatures());
#if defined(LORVAN_SIMD_NEON)
    EXPECT_EQ(lorvan::CpuFeatures(), unsigned{lorvan::kCpuNeon});
    EXPECT_EQ(merge.merge, &lorvan::MergeGaussRow_NEON);
    EXPECT_EQ(scale.columns, &lorvan::ScaleColumns_NEON);
    EXPECT_EQ(scale.gather, &lorvan::GatherRow_NEON);
#elif defined(LORVAN_SIMD_X86)
    EXPECT_FALSE(lorvan::CpuHas(lorvan::kCpuNeon));
    EXPECT_EQ(lorvan::CpuHas(lorvan::kCpuSse41), __builtin_cpu_supports("sse4.1") != 0);
    EXPECT_EQ(lorvan::CpuHas(lorvan::kCpuAvx2),
              __builtin_cpu_supports("avx2") != 0 && __builtin_cpu_supports("fma") != 0);
    EXPECT_NE(merge.merge, nullptr);
    EXPECT_NE(scale.columns, nullptr);
    EXPECT_NE(scale.gather, nullptr);
#else
    EXPECT_EQ(lorvan::CpuFeatures(), 0u);
    EXPECT_EQ(merge.merge, &lorvan::MergeGaussRow_C);
    EXPECT_EQ(scale.columns, &lorvan::ScaleColumns_C);
    EXPECT_EQ(scale.gather, &lorvan::GatherRow_C);
#endif
}

// Selectors that take a feature set hand out that set's rows and no wider
// ones: the scalar rows for none, or for a set the build or CPU lacks.
TEST(CpuFeaturesTest, EachFeatureSetGetsItsOwnRows) {
    struct Expected {
        unsigned set;
        bool present;
        lorvan::MergeGaussRowFn merge;
        lorvan::GaussHorizontalRowFn horizontal;
        void (*median)(const uint8_t*, uint8_t*, int);
        lorvan::ThreeLevelRowFn levels;
    };
    const Expected cases[] = {
        {0, true, lorvan::MergeGaussRow_C, lorvan::GaussHorizontalRow_C, lorvan::MedianRow_C,
         lorvan::ThreeLevelRow_C},
#if defined(LORVAN_SIMD_NEON)
        {lorvan::kCpuNeon, lorvan::CpuHas(lorvan::kCpuNeon), lorvan::MergeGaussRow_NEON,
         lorvan::GaussHorizontalRow_NEON, lorvan::MedianRow_NEON, lorvan::ThreeLevelRow_NEON},
#elif defined(LORVAN_SIMD_X86)
        {lorvan::kCpuSse41, lorvan::CpuHas(lorvan::kCpuSse41), lorvan::MergeGaussRow_SSE4,
         lorvan::GaussHorizontalRow_SSE4, lorvan::MedianRow_SSE4, lorvan::ThreeLevelRow_SSE4},
        {lorvan::kCpuAvx2, lorvan::CpuHas(lorvan::kCpuAvx2), lorvan::MergeGaussRow_AVX2,
         lorvan::GaussHorizontalRow_AVX2, lorvan::MedianRow_AVX2, lorvan::ThreeLevelRow_AVX2},
#endif
    };
    for (const Expected& c : cases) {
        EXPECT_EQ(lorvan::SelectMergeGaussRows(c.set).merge,
                  c.present ? c.merge : &lorvan::MergeGaussRow_C)
            << c.set;
        EXPECT_EQ(lorvan::SelectGaussianBlurRows(c.set).horizontal,
                  c.present ? c.horizontal : &lorvan::GaussHorizontalRow_C)
            << c.set;
        EXPECT_EQ(lorvan::SelectResizeACCRows(c.set).medianRow,
                  c.present ? c.median : &lorvan::MedianRow_C)
            << c.set;
        EXPECT_EQ(lorvan::SelectMaskLevelsRows(c.set).threeLevel,
                  c.present ? c.levels : &lorvan::ThreeLevelRow_C)
            << c.set;
    }
}

}  // namespace
