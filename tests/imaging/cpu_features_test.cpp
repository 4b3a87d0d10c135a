/*
 * Checks that the CPU feature mask and the row selectors agree on which vector code runs. The
 * target list is expanded twice, into a mask of the features built in and into a table of each
 * target's row functions. The mask bounds what CpuFeatures may report, and the table drives one
 * parameterised test per target. That test compares function pointers and calls no row, so it also
 * covers targets this CPU cannot run. A last test asks the selectors for all features at once and
 * expects the widest runnable set.
 */
#include "imaging/cpu_features.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "imaging/dil_max_rows.h"
#include "imaging/erosion_dilation_rows.h"
#include "imaging/gaussian_blur_rows.h"
#include "imaging/image_scale_rows.h"
#include "imaging/mask_levels_rows.h"
#include "imaging/merge_gauss_rows.h"
#include "imaging/resizeACC_rows.h"
#include "row_features.h"

namespace {

// Each list entry expands to one more term with a leading |, so the initialiser below starts from
// 0u and stays a valid expression when the list is empty.
#define LORVAN_BUILT_BIT(name, feature, label) | lorvan::feature
constexpr unsigned kBuiltTargets = 0u LORVAN_VECTOR_TARGETS(LORVAN_BUILT_BIT);
#undef LORVAN_BUILT_BIT

// The list and the processor decide which targets a build carries; the CPU
// decides which of them run. A build with LORVAN_DISABLE_SIMD carries none.
TEST(CpuFeaturesTest, OnlyTargetsTheBuildCarriesAndTheCpuRuns) {
    // No bit may be reported for a target that was not built, even if the processor has the
    // feature. An empty list therefore demands a result of 0.
    EXPECT_EQ(lorvan::CpuFeatures() & ~kBuiltTargets, 0u);
#if defined(__aarch64__)
    // NEON is always there on arm64.
    EXPECT_EQ(lorvan::CpuHas(lorvan::kCpuNeon), (kBuiltTargets & lorvan::kCpuNeon) != 0);
#endif
#if defined(__x86_64__)
    // Holds whatever the build carries, so it stands outside the checks for built targets.
    EXPECT_FALSE(lorvan::CpuHas(lorvan::kCpuNeon));
    // Compared with the compiler's own detection only when the target is built; otherwise the bit
    // must be clear, and the first check has covered that.
    if ((kBuiltTargets & lorvan::kCpuSse41) != 0) {
        EXPECT_EQ(lorvan::CpuHas(lorvan::kCpuSse41), __builtin_cpu_supports("sse4.1") != 0);
    }
    if ((kBuiltTargets & lorvan::kCpuAvx2) != 0) {
        // The AVX2 bit stands for AVX2 and FMA together: a CPU with only one of them must not
        // report it.
        EXPECT_EQ(lorvan::CpuHas(lorvan::kCpuAvx2),
                  __builtin_cpu_supports("avx2") != 0 && __builtin_cpu_supports("fma") != 0);
    }
#endif
}

// Each vector target the build carries, with the table functions of its
// generated row files.
struct Target {
    // Taken from the list's own token, so it is a valid identifier and can serve as a test name.
    const char* name;
    // A single feature bit, passed alone to the selectors so that no other target can answer.
    unsigned feature;
    // These members are functions that return a table of row pointers, not the rows themselves. A
    // new kind of row needs a member here, an entry in the macro below, in the same order, and
    // checks in the test body.
    lorvan::DilMaxRows (*dilMax)();
    lorvan::MergeGaussRows (*merge)();
    lorvan::MaskLevelsRows (*maskLevels)();
    lorvan::ErosionDilationRows<uint8_t> (*erosion8)();
    lorvan::ErosionDilationRows<uint16_t> (*erosion16)();
    lorvan::GaussianBlurRows (*gaussian)();
    lorvan::ResizeACCRows (*pyramid)();
    lorvan::ImageScaleRows (*scale)();
};

// Lets gtest print the target's name in failures instead of the bytes of its pointers.
void PrintTo(const Target& target, std::ostream* os) { *os << target.name; }

// Built from the same list as the mask, so a target added there is tested without further changes.
// The result depends on the build alone, not on the CPU, and is empty when no vector target is
// carried.
std::vector<Target> BuiltTargets() {
    std::vector<Target> targets;
#define LORVAN_TARGET_CASE(name, feature, label)                                                   \
    targets.push_back(Target{                                                                      \
        #name, lorvan::feature, &lorvan::name::DilMaxVectorRows,                                   \
        &lorvan::name::MergeGaussVectorRows, &lorvan::name::MaskLevelsVectorRows,                  \
        &lorvan::name::ErosionDilationVectorRows<uint8_t>,                                         \
        &lorvan::name::ErosionDilationVectorRows<uint16_t>, &lorvan::name::GaussianBlurVectorRows, \
        &lorvan::name::ResizeACCVectorRows, &lorvan::name::ImageScaleVectorRows});
    LORVAN_VECTOR_TARGETS(LORVAN_TARGET_CASE)
#undef LORVAN_TARGET_CASE
    return targets;
}

class VectorTargetTest : public ::testing::TestWithParam<Target> {};
// With no targets built the parameter list is empty, and gtest would otherwise report the suite as
// a failure for never being instantiated.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(VectorTargetTest);

// Asked for one target, a selector hands out that target's table when the
// CPU runs it and the _C rows when it does not; the table holds vector rows.
TEST_P(VectorTargetTest, SelectorsHandOutTheTargetsOwnRows) {
    const Target& t = GetParam();
    // Decides which side of every comparison below applies: the target's own row, or the _C row
    // when the CPU lacks the feature.
    const bool runs = lorvan::CpuHas(t.feature);

    const lorvan::DilMaxRows dilMax = t.dilMax();
    // The inequality gives the later equality its meaning. If a target's table held the _C row,
    // the selector check would pass whether or not the target was chosen.
    EXPECT_NE(dilMax.column, &lorvan::ColumnMaxRow_C);
    EXPECT_NE(dilMax.window, &lorvan::WindowMaxRow_C);
    const lorvan::DilMaxRows dilMaxGot = lorvan::SelectDilMaxRows(t.feature);
    EXPECT_EQ(dilMaxGot.column, runs ? dilMax.column : &lorvan::ColumnMaxRow_C);
    EXPECT_EQ(dilMaxGot.columnPair, runs ? dilMax.columnPair : &lorvan::ColumnMaxPairRow_C);
    EXPECT_EQ(dilMaxGot.columnQuad, runs ? dilMax.columnQuad : &lorvan::ColumnMaxQuadRow_C);
    EXPECT_EQ(dilMaxGot.window, runs ? dilMax.window : &lorvan::WindowMaxRow_C);

    // This table has a single row, so one inequality and one selector check cover it.
    const lorvan::MergeGaussRows merge = t.merge();
    EXPECT_NE(merge.merge, &lorvan::MergeGaussRow_C);
    EXPECT_EQ(lorvan::SelectMergeGaussRows(t.feature).merge,
              runs ? merge.merge : &lorvan::MergeGaussRow_C);

    const lorvan::MaskLevelsRows levels = t.maskLevels();
    EXPECT_NE(levels.minSum, &lorvan::MinSumRow_C);
    EXPECT_NE(levels.threeLevel, &lorvan::ThreeLevelRow_C);
    const lorvan::MaskLevelsRows levelsGot = lorvan::SelectMaskLevelsRows(t.feature);
    EXPECT_EQ(levelsGot.minSum, runs ? levels.minSum : &lorvan::MinSumRow_C);
    EXPECT_EQ(levelsGot.threeLevel, runs ? levels.threeLevel : &lorvan::ThreeLevelRow_C);

    // The row is a template over the sample type, with a separate table for each. The 8-bit table
    // is checked through emit and the 16-bit one through add, so each instantiation is shown to
    // reach its own selector.
    const lorvan::ErosionDilationRows<uint8_t> erosion8 = t.erosion8();
    EXPECT_NE(erosion8.emit, &lorvan::CountEmitRow_C<uint8_t>);
    EXPECT_EQ(lorvan::SelectErosionDilationRows<uint8_t>(t.feature).emit,
              runs ? erosion8.emit : &lorvan::CountEmitRow_C<uint8_t>);
    const lorvan::ErosionDilationRows<uint16_t> erosion16 = t.erosion16();
    EXPECT_NE(erosion16.add, &lorvan::CountAddRow_C<uint16_t>);
    EXPECT_EQ(lorvan::SelectErosionDilationRows<uint16_t>(t.feature).add,
              runs ? erosion16.add : &lorvan::CountAddRow_C<uint16_t>);

    // Both passes are compared separately, so a table with only one of them swapped is caught.
    const lorvan::GaussianBlurRows gaussian = t.gaussian();
    EXPECT_NE(gaussian.horizontal, &lorvan::GaussHorizontalRow_C);
    EXPECT_NE(gaussian.vertical, &lorvan::GaussVerticalRow_C);
    const lorvan::GaussianBlurRows gaussianGot = lorvan::SelectGaussianBlurRows(t.feature);
    EXPECT_EQ(gaussianGot.horizontal, runs ? gaussian.horizontal : &lorvan::GaussHorizontalRow_C);
    EXPECT_EQ(gaussianGot.vertical, runs ? gaussian.vertical : &lorvan::GaussVerticalRow_C);

    // The binomial row stays scalar on every target.
    const lorvan::ResizeACCRows pyramid = t.pyramid();
    EXPECT_NE(pyramid.medianRow, &lorvan::MedianRow_C);
    EXPECT_NE(pyramid.upscaleRow, &lorvan::UpscaleRow_C);
    // Expected to equal the _C row, unlike its neighbours. A target that gains a vector version
    // must change this line and add a selector check below, since binomialRow has none.
    EXPECT_EQ(pyramid.binomialRow, &lorvan::BinomialRow_C);
    const lorvan::ResizeACCRows pyramidGot = lorvan::SelectResizeACCRows(t.feature);
    EXPECT_EQ(pyramidGot.medianRow, runs ? pyramid.medianRow : &lorvan::MedianRow_C);
    EXPECT_EQ(pyramidGot.medianColumn, runs ? pyramid.medianColumn : &lorvan::MedianColumn_C);
    EXPECT_EQ(pyramidGot.averageRowPair, runs ? pyramid.averageRowPair : &lorvan::AverageRowPair_C);
    EXPECT_EQ(pyramidGot.binomialColumn, runs ? pyramid.binomialColumn : &lorvan::BinomialColumn_C);
    EXPECT_EQ(pyramidGot.upscaleRow, runs ? pyramid.upscaleRow : &lorvan::UpscaleRow_C);

    // Three rows, each checked both ways: vector in the target's table, and handed out only if the
    // CPU runs the target.
    const lorvan::ImageScaleRows scale = t.scale();
    EXPECT_NE(scale.gather, &lorvan::GatherRow_C);
    EXPECT_NE(scale.columns, &lorvan::ScaleColumns_C);
    EXPECT_NE(scale.zip, &lorvan::ZipRow_C);
    const lorvan::ImageScaleRows scaleGot = lorvan::SelectImageScaleRows(t.feature);
    EXPECT_EQ(scaleGot.gather, runs ? scale.gather : &lorvan::GatherRow_C);
    EXPECT_EQ(scaleGot.columns, runs ? scale.columns : &lorvan::ScaleColumns_C);
    EXPECT_EQ(scaleGot.zip, runs ? scale.zip : &lorvan::ZipRow_C);
}

// Runs once per built target, including those the CPU lacks, where the test proves the fallback to
// the _C rows.
INSTANTIATE_TEST_SUITE_P(EveryBuiltTarget, VectorTargetTest, ::testing::ValuesIn(BuiltTargets()),
                         [](const ::testing::TestParamInfo<Target>& info) {
                             return std::string(info.param.name);
                         });

// Asked for every feature the CPU has, a selector hands out the widest
// runnable target's rows: the last of the list that runs.
TEST(CpuFeaturesTest, AllFeaturesGiveTheWidestTarget) {
    // back() needs at least one entry, so Sets() may not be empty even in a build without vector
    // targets.
    const unsigned widest = rowfeatures::Sets().back();
    // Several feature bits are set at once here, unlike in the per-target test, so this checks the
    // order of preference: the full mask must give the same row as the widest set alone.
    EXPECT_EQ(lorvan::SelectMergeGaussRows(lorvan::CpuFeatures()).merge,
              lorvan::SelectMergeGaussRows(widest).merge);
    // A second selector is checked because each one makes its own choice.
    EXPECT_EQ(lorvan::SelectDilMaxRows(lorvan::CpuFeatures()).window,
              lorvan::SelectDilMaxRows(widest).window);
}

}  // namespace
