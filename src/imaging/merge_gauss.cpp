/*
 * Blends the merge luma over the crop in place, weighted per sample by gauss, using the row chosen
 * for the CPU at each call.
 */
#include "imaging/merge_gauss.h"

#include <cmath>

#include "imaging/cpu_features.h"
#include "imaging/merge_gauss_rows.h"
#include "imaging/unit_scale.h"

namespace lorvan {

void MergeGaussRow_C(const uint8_t* crop, const uint8_t* gauss, uint8_t* merge, int n) {
    const float k = kInverse255;
    for (int i = 0; i < n; ++i) {
        const float o = crop[i];
        const float t = (static_cast<float>(merge[i]) - o) * k;
        // One rounding, which the vector rows reproduce; a separate multiply and add could
        // truncate to another integer. Where gauss is 0 the crop sample stays.
        const float v = std::fmaf(static_cast<float>(gauss[i]), t, o);
        merge[i] = v < 0.0f ? 0 : (v > 255.0f ? 255 : static_cast<uint8_t>(v));
    }
}

MergeGaussRows SelectMergeGaussRows(unsigned features) {
    MergeGaussRows rows{MergeGaussRow_C};
    LORVAN_TAKE_VECTOR_ROWS(rows, features, MergeGaussVectorRows);
    return rows;
}

void MergeGaussLuma(const uint8_t* cropLuma, const uint8_t* gauss, uint8_t* mergeLuma, int count) {
    SelectMergeGaussRows(CpuFeatures()).merge(cropLuma, gauss, mergeLuma, count);
}

}  // namespace lorvan
