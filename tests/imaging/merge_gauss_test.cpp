#include "imaging/merge_gauss.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "imaging/merge_gauss_rows.h"
#include "imaging/unit_scale.h"
#include "reference/merge_gauss_ref.h"
#include "row_features.h"

namespace {

// Straight from the rule: one fused multiply-add, clamp, truncate.
uint8_t MergeOne(uint8_t o, uint8_t s, uint8_t g) {
    const float k = lorvan::kInverse255;
    const float v = std::fmaf(static_cast<float>(g), (static_cast<float>(s) - o) * k, o);
    return v < 0 ? 0 : (v > 255 ? 255 : static_cast<uint8_t>(v));
}

TEST(MergeGaussTest, MergeMatchesTheRuleOnEveryTriple) {
    // Every (o, s) pair for a spread of masks, in lengths that leave vector tails.
    for (int g : {0, 1, 2, 127, 128, 200, 253, 254, 255}) {
        std::vector<uint8_t> crop, merge, gauss;
        for (int o = 0; o < 256; ++o) {
            for (int s = 0; s < 256; ++s) {
                crop.push_back(static_cast<uint8_t>(o));
                merge.push_back(static_cast<uint8_t>(s));
                gauss.push_back(static_cast<uint8_t>(g));
            }
        }
        for (int count : {65536, 65535, 47, 33, 31, 17, 15, 1, 0}) {
            std::vector<uint8_t> shipped(merge.begin(), merge.begin() + count);
            std::vector<uint8_t> reference = shipped;
            lorvan::MergeGaussLuma(crop.data(), gauss.data(), shipped.data(), count);
            lorvan::ref::MergeGaussLuma(crop.data(), gauss.data(), reference.data(), count);
            ASSERT_EQ(shipped, reference) << "g " << g << " count " << count;
            for (unsigned set : rowfeatures::Sets()) {
                std::vector<uint8_t> row(merge.begin(), merge.begin() + count);
                lorvan::SelectMergeGaussRows(set).merge(crop.data(), gauss.data(), row.data(),
                                                        count);
                ASSERT_EQ(row, reference)
                    << rowfeatures::Name(set) << " g " << g << " count " << count;
            }
            for (int i = 0; i < count; ++i) {
                ASSERT_EQ(reference[i], MergeOne(crop[i], merge[i], gauss[i])) << i;
            }
        }
    }
    // A dark mask keeps the crop, a full one gives the super-resolved sample.
    EXPECT_EQ(MergeOne(10, 250, 0), 10);
    EXPECT_EQ(MergeOne(10, 250, 255), 250);
    EXPECT_EQ(MergeOne(255, 0, 255), 0);
}

TEST(MergeGaussTest, EveryRowGivesTheReferenceOnAllTriples) {
    // All 2^24 (crop, super-resolved, mask) triples, one mask value per run.
    std::vector<uint8_t> crop(65536), merge(65536);
    for (int i = 0; i < 65536; ++i) {
        crop[i] = static_cast<uint8_t>(i >> 8);
        merge[i] = static_cast<uint8_t>(i);
    }
    for (int g = 0; g < 256; ++g) {
        const std::vector<uint8_t> gauss(65536, static_cast<uint8_t>(g));
        std::vector<uint8_t> reference = merge;
        lorvan::ref::MergeGaussLuma(crop.data(), gauss.data(), reference.data(), 65536);
        for (unsigned set : rowfeatures::Sets()) {
            std::vector<uint8_t> row = merge;
            lorvan::SelectMergeGaussRows(set).merge(crop.data(), gauss.data(), row.data(), 65536);
            ASSERT_EQ(row, reference) << rowfeatures::Name(set) << " g " << g;
        }
    }
}

// A ROI of one brightness gives an all-dark mask; so does a ROI whose
// thresholds pass 255.

}  // namespace
