#include "imaging/mask_levels.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "imaging/cpu_features.h"
#include "imaging/mask_levels_rows.h"
#include "imaging/resizeACC.h"
#include "imaging/resizeACC_rows.h"

namespace lorvan {

void MinSumRow_C(const uint8_t* __restrict s, int width, uint32_t* minimum, uint64_t* sum) {
    uint32_t m = *minimum;
    uint64_t total = 0;
    for (int x = 0; x < width; ++x) {
        m = s[x] < m ? s[x] : m;
        total += s[x];
    }
    *minimum = m;
    *sum += total;
}

void ThreeLevelRow_C(uint8_t* __restrict p, int n, uint8_t above2, uint8_t above) {
    for (int i = 0; i < n; ++i) {
        const uint8_t v = p[i];
        const uint8_t uncertain = v > above2 ? 170 : 0;
        p[i] = v > above ? 255 : uncertain;
    }
}

MaskLevelsRows SelectMaskLevelsRows(unsigned features) {
    MaskLevelsRows rows{MinSumRow_C, ThreeLevelRow_C};
    LORVAN_TAKE_VECTOR_ROWS(rows, features, MaskLevelsVectorRows);
    return rows;
}

namespace {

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
        : out_(out),
          width_(width),
          height_(height),
          median_(SelectResizeACCRows(CpuFeatures())),
          levels_(SelectMaskLevelsRows(CpuFeatures())) {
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
        median_.medianRow(row, RowMedians(pass, y), width_);
        if (y == 0) {
            Emit(pass, row, 0);  // the outer rows pass through
            return;
        }
        if (y >= 2) {
            // Row y - 1 has both neighbours now. Its own row medians hold its
            // outer samples, which pass through.
            const uint8_t* mid = RowMedians(pass, y - 1);
            uint8_t* target = pass + 1 == kPasses ? OutRow(y - 1) : pass_[pass].row;
            median_.medianColumn(RowMedians(pass, y - 2), mid, RowMedians(pass, y), mid, target,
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
        levels_.minSum(out, width_, &minimum_, &sum_);
    }

    uint8_t* OutRow(int y) { return out_ + static_cast<size_t>(y) * width_; }

    uint8_t* out_;
    int width_;
    int height_;
    ResizeACCRows median_;
    MaskLevelsRows levels_;
    Pass pass_[kPasses];
    uint32_t minimum_ = 256;
    uint64_t sum_ = 0;
};

MaskThresholds ThresholdsOf(int minimum, uint64_t sum, int count) {
    MaskThresholds s{};
    s.minMoon = minimum;
    s.meanMoon = static_cast<int>(sum / static_cast<uint64_t>(count));
    const double spread = s.meanMoon - s.minMoon;
    s.lumaTh = static_cast<int>(std::max(spread * 0.8, 10.0) + s.minMoon);
    s.lumaTh2 = static_cast<int>(std::max(spread * 0.65, 10.0) + s.minMoon);
    return s;
}

}  // namespace

MaskThresholds MedianThresholds(const uint8_t* luma, uint8_t* out, int width, int height,
                                uint8_t* planeA, uint8_t* planeB, uint8_t* work) {
    const int count = width * height;
    if (height >= MedianChain::kWorkRows / 3) {
        MedianChain chain(out, work, width, height);
        for (int y = 0; y < height; ++y) {
            chain.Push(luma + static_cast<size_t>(y) * width, y);
        }
        return ThresholdsOf(chain.minimum(), chain.sum(), count);
    }
    // Too few rows for the chain's rows in work: pass by pass.
    median_3x3_separable(luma, planeB, work, width, height, width);
    median_3x3_separable(planeB, planeA, work, width, height, width);
    median_3x3_separable(planeA, out, work, width, height, width);
    const MaskLevelsRows rows = SelectMaskLevelsRows(CpuFeatures());
    uint32_t minimum = 256;
    uint64_t sum = 0;
    for (int y = 0; y < height; ++y) {
        rows.minSum(out + static_cast<size_t>(y) * width, width, &minimum, &sum);
    }
    return ThresholdsOf(static_cast<int>(minimum), sum, count);
}

// The thresholds are at least 10, so p >= th is p > th - 1, and a threshold
// above 255 (th - 1 clamped to 255) is never reached.
void ThreeLevels(uint8_t* mask, int count, const MaskThresholds& t) {
    const uint8_t above2 = static_cast<uint8_t>(std::min(t.lumaTh2 - 1, 255));
    const uint8_t above = static_cast<uint8_t>(std::min(t.lumaTh - 1, 255));
    SelectMaskLevelsRows(CpuFeatures()).threeLevel(mask, count, above2, above);
}

}  // namespace lorvan
