#include "detail_pass.h"

#include <algorithm>
#include <cmath>

namespace lorvan_tool {
namespace {

constexpr int kSquare = 512;
constexpr size_t kSquareSamples = static_cast<size_t>(kSquare) * kSquare;
constexpr int kOne = 1 << kChangeFractionBits;  // one 8-bit level in the change's units

// The guard: how far the photo's luma may stand out from its surroundings
// (levels) before the network's fine change weighs half.
constexpr double kOwnDetailLevels = 3.0;
// The change's local mean, in square pixels.
constexpr double kLocalMeanSigma = 3.0;
// Structure: the square less its Gaussian of 1 px, its spread over 2 px.
constexpr double kBandSigma = 1.0;
constexpr double kSpreadSigma = 2.0;
// The square's noise is the spread that this share of the lit part stays
// under: the flattest fifth of the moon holds nothing but noise.
constexpr double kNoiseQuantile = 0.2;
constexpr float kLeastNoise = 0.25f;
constexpr size_t kSpreadBins = 64 * 64;
// Below this many times the noise the square is flat; structure counts in
// full from twice it.
constexpr float kFlatBelow = 1.5f;

// --- The square's maps (floats, shared by both forms) ---

// Area average of a rectangle plane onto the square, exact in integers:
// `RowOf(y, out)` puts the rectangle's row y into `out` (width values).
// `sums` holds the square's row sums and the rectangle's row.
template <typename RowOf>
void AreaToSquare(int width, int height, RowOf rowOf, float* square, std::vector<int64_t>* sums) {
    sums->assign(2 * kSquare + width, 0);
    int64_t* rowSum = sums->data();
    int64_t* acc = rowSum + kSquare;
    int64_t* values = acc + kSquare;
    const double area = static_cast<double>(width) * height;
    for (int i = 0; i < kSquare; ++i) {
        std::fill(acc, acc + kSquare, 0);
        // Row y covers [y * 512, (y + 1) * 512) in units of 1/height square px.
        const int64_t top = static_cast<int64_t>(i) * height, bottom = top + height;
        const int yFirst = static_cast<int>(top / kSquare);
        const int yLast = static_cast<int>(std::min<int64_t>(height - 1, (bottom - 1) / kSquare));
        for (int y = yFirst; y <= yLast; ++y) {
            const int64_t ry = std::min<int64_t>(bottom, (y + 1) * int64_t{kSquare}) -
                               std::max<int64_t>(top, y * int64_t{kSquare});
            std::fill(rowSum, rowSum + kSquare, 0);
            rowOf(y, values);
            // Pixel x covers [x * 512, (x + 1) * 512) in units of 1/width
            // square px; square column j ends at (j + 1) * width.
            int j = 0;
            int64_t edge = width;
            for (int x = 0; x < width; ++x) {
                int64_t left = static_cast<int64_t>(x) * kSquare;
                const int64_t right = left + kSquare;
                while (left < right) {
                    while (edge <= left) {
                        ++j;
                        edge += width;
                    }
                    const int64_t end = std::min(right, edge);
                    rowSum[j] += (end - left) * values[x];
                    left = end;
                }
            }
            for (int j = 0; j < kSquare; ++j)
                acc[j] += ry * rowSum[j];
        }
        for (int j = 0; j < kSquare; ++j)
            square[static_cast<size_t>(i) * kSquare + j] = static_cast<float>(acc[j] / area);
    }
}

std::vector<float> GaussianTaps(double sigma) {
    const int radius = static_cast<int>(std::ceil(3 * sigma));
    std::vector<float> taps(2 * radius + 1);
    double sum = 0;
    for (int i = -radius; i <= radius; ++i)
        sum += taps[i + radius] = static_cast<float>(std::exp(-0.5 * i * i / (sigma * sigma)));
    for (float& t : taps)
        t = static_cast<float>(t / sum);
    return taps;
}

// Gaussian of the square in place, the border repeated. `line` holds a
// padded row, its result and the last rows of the plane as they were.
void BlurSquare(float* plane, double sigma, std::vector<float>* line) {
    const std::vector<float> taps = GaussianTaps(sigma);
    const int radius = static_cast<int>(taps.size() / 2), span = 2 * radius + 1;
    line->resize(2 * kSquare + 2 * radius + static_cast<size_t>(radius + 1) * kSquare);
    float* padded = line->data();
    float* in = padded + radius;
    float* out = in + kSquare + radius;
    float* kept = out + kSquare;  // rows y - radius .. y, row r in slot r % (radius + 1)
    for (int y = 0; y < kSquare; ++y) {
        float* row = plane + static_cast<size_t>(y) * kSquare;
        std::copy(row, row + kSquare, in);
        std::fill(padded, in, in[0]);
        std::fill(in + kSquare, in + kSquare + radius, in[kSquare - 1]);
        std::fill(out, out + kSquare, 0.f);
        for (int k = 0; k < span; ++k) {
            for (int i = 0; i < kSquare; ++i)
                out[i] += taps[k] * padded[i + k];
        }
        std::copy(out, out + kSquare, row);
    }
    // Down the columns, a row at a time: the rows above are kept as they
    // were before being overwritten, those below are still whole.
    for (int y = 0; y < kSquare; ++y) {
        float* row = plane + static_cast<size_t>(y) * kSquare;
        std::copy(row, row + kSquare, kept + static_cast<size_t>(y % (radius + 1)) * kSquare);
        std::fill(out, out + kSquare, 0.f);
        for (int k = 0; k < span; ++k) {
            const int r = std::min(kSquare - 1, std::max(0, y + k - radius));
            const float* from = r <= y ? kept + static_cast<size_t>(r % (radius + 1)) * kSquare
                                       : plane + static_cast<size_t>(r) * kSquare;
            for (int i = 0; i < kSquare; ++i)
                out[i] += taps[k] * from[i];
        }
        std::copy(out, out + kSquare, row);
    }
}

struct SquareMaps {
    std::vector<float>* plane;
    std::vector<float>* line;
    std::vector<int64_t>* sums;
    std::vector<int16_t>* meanQ4;
    std::vector<uint16_t>* weightQ12;
    std::vector<uint32_t>* histogram;
};

// The change's local mean (1/16 levels) and the square's structure weight
// (4096 = full) at the square's size.
void MakeSquareMaps(const DetailPlanes& p, const SquareMaps& m) {
    m.plane->resize(kSquareSamples);
    m.meanQ4->resize(kSquareSamples);
    m.weightQ12->resize(kSquareSamples);
    float* a = m.plane->data();
    uint16_t* weight = m.weightQ12->data();

    // The square of the photo, kept in 1/16 levels in the weights' place
    // while its structure is measured.
    AreaToSquare(
        p.width, p.height,
        [&](int y, int64_t* out) {
            const uint8_t* row = p.source + y * p.sourceStride;
            for (int x = 0; x < p.width; ++x)
                out[x] = row[x];
        },
        a, m.sums);
    double total = 0;
    for (size_t i = 0; i < kSquareSamples; ++i) {
        weight[i] = static_cast<uint16_t>(std::lround(a[i] * kOne));
        total += weight[i];
    }
    const double lit = total / kSquareSamples;
    BlurSquare(a, kBandSigma, m.line);
    for (size_t i = 0; i < kSquareSamples; ++i) {
        const float band = static_cast<float>(weight[i]) / kOne - a[i];
        a[i] = band * band;
    }
    BlurSquare(a, kSpreadSigma, m.line);
    // The noise from a histogram of the lit part's spread in 1/64 levels.
    std::vector<uint32_t>& histogram = *m.histogram;
    histogram.assign(kSpreadBins, 0);
    size_t litCount = 0;
    for (size_t i = 0; i < kSquareSamples; ++i) {
        a[i] = std::sqrt(std::max(0.f, a[i]));
        if (weight[i] > lit) {
            ++histogram[std::min<size_t>(kSpreadBins - 1, static_cast<size_t>(a[i] * 64))];
            ++litCount;
        }
    }
    float noise = kLeastNoise;
    const size_t below = static_cast<size_t>(kNoiseQuantile * litCount);
    size_t seen = 0;
    for (size_t bin = 0; bin < kSpreadBins && litCount > 0; ++bin) {
        seen += histogram[bin];
        if (seen > below) {
            noise = std::max(noise, (bin + 0.5f) / 64);
            break;
        }
    }
    for (size_t i = 0; i < kSquareSamples; ++i) {
        const float above = (a[i] / noise - kFlatBelow) / kFlatBelow;
        weight[i] = static_cast<uint16_t>(std::lround(4096 * std::min(1.f, std::max(0.f, above))));
    }

    AreaToSquare(
        p.width, p.height,
        [&](int y, int64_t* out) {
            const uint8_t* e = p.enhanced + y * p.enhancedStride;
            const uint8_t* i = p.identity + y * p.identityStride;
            for (int x = 0; x < p.width; ++x)
                out[x] = e[x] - i[x];
        },
        a, m.sums);
    BlurSquare(a, kLocalMeanSigma, m.line);
    for (size_t i = 0; i < kSquareSamples; ++i)
        (*m.meanQ4)[i] = static_cast<int16_t>(std::lround(a[i] * kOne));
}

// --- The rectangle's size (fixed point, shared rules) ---

// The surroundings' Gaussian at the square's pixel scale along one side, in
// taps summing to 4096.
void SurroundKernel(int librarySide, std::vector<int32_t>* kernel) {
    const double sigma = static_cast<double>(librarySide) / kSquare;
    const std::vector<float> taps = GaussianTaps(sigma);
    kernel->resize(taps.size());
    int32_t sum = 0;
    for (size_t i = 0; i < taps.size(); ++i)
        sum += (*kernel)[i] = static_cast<int32_t>(std::lround(taps[i] * 4096.0));
    (*kernel)[taps.size() / 2] += 4096 - sum;
}

// The guard's weight (4096 = full) for each distance from the surroundings
// in 1/16 levels: 1 / (1 + (d / 3)^2).
void GuardTable(std::vector<uint16_t>* table) {
    table->resize(255 * kOne + 1);
    for (size_t q = 0; q < table->size(); ++q) {
        const double d = static_cast<double>(q) / kOne / kOwnDetailLevels;
        (*table)[q] = static_cast<uint16_t>(std::lround(4096.0 / (1.0 + d * d)));
    }
}

// Where a rectangle coordinate falls in the square, as the linear resize
// takes it (pixel centres matched, the border repeated): the square index
// times 256 plus the weight of the next one, 0 to 255.
void SquareIndex(int side, std::vector<int32_t>* index) {
    index->resize(side);
    const int64_t den = 2 * static_cast<int64_t>(side);
    for (int x = 0; x < side; ++x) {
        const int64_t num = (2 * static_cast<int64_t>(x) + 1) * kSquare - side;
        int32_t at = 0, w = 0;
        if (num > 0) {
            at = static_cast<int32_t>(num / den);
            w = static_cast<int32_t>(((num % den) * 512 + den) / (2 * den));
            if (w == 256) {
                ++at;
                w = 0;
            }
        }
        if (at >= kSquare - 1) {
            at = kSquare - 1;
            w = 0;
        }
        (*index)[x] = at * 256 + w;
    }
}

// Row y of a square map brought to the rectangle's width by the two tables.
template <typename Map>
void SquareRow(const Map* map, int32_t rowAt, const std::vector<int32_t>& columnIndex,
               int32_t* between, int32_t* out) {
    const int y0 = rowAt >> 8, wy = rowAt & 255, y1 = std::min(kSquare - 1, y0 + 1);
    const Map* r0 = map + static_cast<size_t>(y0) * kSquare;
    const Map* r1 = map + static_cast<size_t>(y1) * kSquare;
    for (int j = 0; j < kSquare; ++j)
        between[j] = (256 - wy) * r0[j] + wy * r1[j];
    for (size_t x = 0; x < columnIndex.size(); ++x) {
        const int x0 = columnIndex[x] >> 8, wx = columnIndex[x] & 255;
        const int x1 = std::min(kSquare - 1, x0 + 1);
        out[x] = ((256 - wx) * between[x0] + wx * between[x1] + 32768) >> 16;
    }
}

// A horizontal Gaussian of one source row, in 1/16 levels; `padded` has
// room for the row and the kernel's reach on both sides, `sum` for the row.
void SurroundRow(const uint8_t* row, int width, const std::vector<int32_t>& kernel, int32_t* padded,
                 int32_t* sum, uint16_t* out) {
    const int radius = static_cast<int>(kernel.size() / 2);
    for (int x = -radius; x < width + radius; ++x)
        padded[x + radius] = row[std::min(width - 1, std::max(0, x))];
    std::fill(sum, sum + width, 128);
    for (int k = 0; k <= 2 * radius; ++k) {
        const int32_t tap = kernel[k];
        const int32_t* from = padded + k;
        for (int x = 0; x < width; ++x)
            sum[x] += tap * from[x];
    }
    for (int x = 0; x < width; ++x)
        out[x] = static_cast<uint16_t>(sum[x] >> 8);
}

// One row of the change from its inputs, all at the rectangle's width:
// `surround` the photo's surroundings (1/16 levels), `mean` the change's
// local mean (1/16 levels), `structure` the square's weight (4096 = full).
void ChangeRow(const DetailPlanes& p, int y, const uint16_t* surround, const int32_t* mean,
               const int32_t* structure, const std::vector<uint16_t>& guard, int16_t* out) {
    const uint8_t* source = p.source + y * p.sourceStride;
    const uint8_t* enhanced = p.enhanced + y * p.enhancedStride;
    const uint8_t* identity = p.identity + y * p.identityStride;
    for (int x = 0; x < p.width; ++x) {
        const int stand = source[x] * kOne - surround[x];
        const int32_t weight = (guard[stand < 0 ? -stand : stand] * structure[x] + 2048) >> 12;
        const int32_t fine = (enhanced[x] - identity[x]) * kOne - mean[x];
        out[x] = static_cast<int16_t>(mean[x] + ((fine * weight + 2048) >> 12));
    }
}

// The vertical Gaussian at one pixel: `rows` the horizontal one's rows.
int32_t VerticalSum(const std::vector<int32_t>& kernel, int y, int height,
                    const uint16_t* const* rows, int x) {
    const int radius = static_cast<int>(kernel.size() / 2);
    int32_t s = 0;
    for (int k = -radius; k <= radius; ++k)
        s += kernel[k + radius] * rows[std::min(height - 1, std::max(0, y + k))][x];
    return (s + 2048) >> 12;
}

// The same for a whole row at once; `sum` a row of room.
void VerticalRow(const std::vector<int32_t>& kernel, int y, int height, const uint16_t* const* rows,
                 int width, int32_t* sum, uint16_t* out) {
    const int radius = static_cast<int>(kernel.size() / 2);
    std::fill(sum, sum + width, 2048);
    for (int k = -radius; k <= radius; ++k) {
        const uint16_t* row = rows[std::min(height - 1, std::max(0, y + k))];
        const int32_t tap = kernel[k + radius];
        for (int x = 0; x < width; ++x)
            sum[x] += tap * row[x];
    }
    for (int x = 0; x < width; ++x)
        out[x] = static_cast<uint16_t>(sum[x] >> 12);
}

}  // namespace

uint8_t* DetailBuffers::PlaneCopy(int width, int height) {
    copy_.resize(static_cast<size_t>(width) * height);
    return copy_.data();
}

template <typename T>
size_t Held(const std::vector<T>& v) {
    return v.capacity() * sizeof(T);
}

size_t DetailBuffers::bytes() const {
    return Held(copy_) + Held(square_) + Held(line_) + Held(sums_) + Held(meanQ4_) +
           Held(weightQ12_) + Held(histogram_) + Held(kernelX_) + Held(surroundKernel_) +
           Held(meanRow_) + Held(weightRow_) + Held(columnIndex_) + Held(rowIndex_) +
           Held(guardTable_) + Held(ring_) + Held(rows_) + Held(surround_) + Held(sum_) +
           Held(padded_) + Held(out_);
}

void DetailChangeRows(const DetailPlanes& p, DetailBuffers* b, DetailRowSink* sink) {
    MakeSquareMaps(p, SquareMaps{&b->square_, &b->line_, &b->sums_, &b->meanQ4_, &b->weightQ12_,
                                 &b->histogram_});
    SurroundKernel(p.libraryWidth, &b->kernelX_);
    SurroundKernel(p.libraryHeight, &b->surroundKernel_);
    GuardTable(&b->guardTable_);
    SquareIndex(p.width, &b->columnIndex_);
    SquareIndex(p.height, &b->rowIndex_);
    const int width = p.width, height = p.height;
    // The rows of the horizontal Gaussian that the vertical one reaches, in
    // a ring: row r lives in slot r % ringRows.
    const int radius = static_cast<int>(b->surroundKernel_.size() / 2);
    const int ringRows = std::min(height, 2 * radius + 1);
    b->ring_.resize(static_cast<size_t>(ringRows) * width);
    b->meanRow_.resize(kSquare + width);
    b->weightRow_.resize(kSquare + width);
    b->out_.resize(width);
    b->rows_.assign(height, nullptr);
    b->surround_.resize(width);
    b->sum_.resize(width);
    b->padded_.resize(width + b->kernelX_.size());
    const uint16_t** rows = b->rows_.data();
    uint16_t* surround = b->surround_.data();
    int made = 0;  // rows of the horizontal Gaussian made so far
    for (int y = 0; y < height; ++y) {
        for (; made <= std::min(height - 1, y + radius); ++made) {
            uint16_t* slot = b->ring_.data() + static_cast<size_t>(made % ringRows) * width;
            SurroundRow(p.source + made * p.sourceStride, width, b->kernelX_, b->padded_.data(),
                        b->sum_.data(), slot);
            rows[made] = slot;
        }
        VerticalRow(b->surroundKernel_, y, height, rows, width, b->sum_.data(), surround);
        SquareRow(b->meanQ4_.data(), b->rowIndex_[y], b->columnIndex_, b->meanRow_.data(),
                  b->meanRow_.data() + kSquare);
        SquareRow(b->weightQ12_.data(), b->rowIndex_[y], b->columnIndex_, b->weightRow_.data(),
                  b->weightRow_.data() + kSquare);
        ChangeRow(p, y, surround, b->meanRow_.data() + kSquare, b->weightRow_.data() + kSquare,
                  b->guardTable_, b->out_.data());
        sink->Row(y, b->out_.data());
    }
}

std::vector<int16_t> DetailChangeReference(const DetailPlanes& p) {
    std::vector<float> square, line;
    std::vector<int64_t> sums;
    std::vector<int16_t> meanQ4;
    std::vector<uint16_t> weightQ12, guard;
    std::vector<uint32_t> histogram;
    MakeSquareMaps(p, SquareMaps{&square, &line, &sums, &meanQ4, &weightQ12, &histogram});
    std::vector<int32_t> kernelX, kernelY, columnIndex, rowIndex;
    SurroundKernel(p.libraryWidth, &kernelX);
    SurroundKernel(p.libraryHeight, &kernelY);
    GuardTable(&guard);
    SquareIndex(p.width, &columnIndex);
    SquareIndex(p.height, &rowIndex);
    const int width = p.width, height = p.height;
    const size_t pixels = static_cast<size_t>(width) * height;
    // Whole planes: the horizontal Gaussian, then the vertical one.
    std::vector<uint16_t> across(pixels), surround(pixels);
    std::vector<const uint16_t*> rows(height);
    std::vector<int32_t> padded(width + kernelX.size()), sum(width);
    for (int y = 0; y < height; ++y) {
        SurroundRow(p.source + y * p.sourceStride, width, kernelX, padded.data(), sum.data(),
                    &across[y * size_t{1} * width]);
        rows[y] = &across[static_cast<size_t>(y) * width];
    }
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            surround[static_cast<size_t>(y) * width + x] =
                static_cast<uint16_t>(VerticalSum(kernelY, y, height, rows.data(), x));
        }
    }
    std::vector<int32_t> mean(pixels), structure(pixels), between(kSquare);
    for (int y = 0; y < height; ++y) {
        SquareRow(meanQ4.data(), rowIndex[y], columnIndex, between.data(),
                  &mean[static_cast<size_t>(y) * width]);
        SquareRow(weightQ12.data(), rowIndex[y], columnIndex, between.data(),
                  &structure[static_cast<size_t>(y) * width]);
    }
    std::vector<int16_t> change(pixels);
    for (int y = 0; y < height; ++y) {
        const size_t at = static_cast<size_t>(y) * width;
        ChangeRow(p, y, &surround[at], &mean[at], &structure[at], guard, &change[at]);
    }
    return change;
}

}  // namespace lorvan_tool
