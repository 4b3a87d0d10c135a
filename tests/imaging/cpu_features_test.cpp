#include "imaging/cpu_features.h"

#include <gtest/gtest.h>

#include "imaging/image_scale_rows.h"
#include "imaging/merge_gauss_rows.h"

namespace {

// The build switch and the target decide which vector rows exist; the
// selectors hand them out only then. Tests see the same LORVAN_SIMD_*
// definitions as the library.
TEST(CpuFeaturesTest, VectorRowsOnlyWhereBuiltAndSupported) {
    const lorvan::MergeGaussRows merge = lorvan::SelectMergeGaussRows(lorvan::CpuFeatures());
    const lorvan::ScaleRows scale = lorvan::SelectScaleRows();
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

}  // namespace
