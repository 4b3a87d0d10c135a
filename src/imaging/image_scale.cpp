#include "imaging/image_scale.h"

#include <cstddef>
#include <cstring>

#include "imaging/border.h"
#include "imaging/cpu_features.h"
#include "imaging/image_scale_rows.h"

#include "runtime/host_memory.h"
#include "runtime/log.h"
#include "runtime/secure_functions.h"

namespace lorvan {
namespace {

constexpr const char* kScaleFn = "ImageScaleLanczosFixedMono";

// Cubic convolution taps (a = -0.8) at the distances 1 + f, f, 1 - f, 2 - f
// for f = p / 8, scaled by 20480 (exact integers).
constexpr int32_t kTaps[8][4] = {
    {0, 20480, 0, 0},
    {-1568, 19824, 2448, -224},
    {-2304, 18048, 5504, -768},
    {-2400, 15440, 8880, -1440},
    {-2048, 12288, 12288, -2048},
    {-1440, 8880, 15440, -2400},
    {-768, 5504, 18048, -2304},
    {-224, 2448, 19824, -1568},
};
// 20480 * 20480 / 4096: the product of two taps over this is 4096 x the
// product of the normalised taps.
constexpr int32_t kTapProductScale = 102400;

struct WeightTable {
    int16_t v[kScaleWeightEntries][kScaleWeightStride];
};

constexpr WeightTable BuildWeightTable() {
    WeightTable t{};
    for (int py = 0; py < 8; ++py) {
        for (int px = 0; px < 8; ++px) {
            int16_t* e = t.v[8 * py + px];
            int32_t sum = 0;
            for (int r = 0; r < 4; ++r) {
                for (int c = 0; c < 4; ++c) {
                    const int32_t w = kTaps[py][r] * kTaps[px][c] / kTapProductScale;
                    e[4 * r + c] = static_cast<int16_t>(w);
                    sum += w;
                }
            }
            e[16] = static_cast<int16_t>(sum);
        }
    }
    return t;
}

constexpr WeightTable kWeights = BuildWeightTable();

// The weights of each entry in the order of a window of interleaved rows:
// column by column, the four rows within a column.
struct WindowWeightTable {
    int16_t v[kScaleWeightEntries][16];
};

constexpr WindowWeightTable BuildWindowWeights() {
    WindowWeightTable t{};
    for (int e = 0; e < kScaleWeightEntries; ++e) {
        for (int r = 0; r < 4; ++r) {
            for (int c = 0; c < 4; ++c) {
                t.v[e][4 * c + r] = kWeights.v[e][4 * r + c];
            }
        }
    }
    return t;
}

constexpr WindowWeightTable kWindowWeights = BuildWindowWeights();

// Division by an entry's divisor d as a multiplication: with M = ceil(2^32 / d)
// = (2^32 + e) / d, 0 <= e < d, s * M / 2^32 = s / d + s * e / (d * 2^32), and
// the fraction added stays below 1 / d as long as s * e < 2^32, which holds
// for every s <= 255 * d of every entry (checked below). Larger sums give at
// least 255 (M is not below 2^32 / d), so the clamp to 255 can follow the
// multiplication; the same steps run in vector lanes.
struct RecipTable {
    uint32_t mul[kScaleWeightEntries];
};

constexpr RecipTable BuildRecipTable() {
    RecipTable t{};
    for (int e = 0; e < kScaleWeightEntries; ++e) {
        const uint64_t d = static_cast<uint64_t>(kWeights.v[e][16]);
        t.mul[e] = static_cast<uint32_t>(((uint64_t{1} << 32) + d - 1) / d);
    }
    return t;
}

constexpr RecipTable kRecip = BuildRecipTable();

constexpr bool RecipExact() {
    for (int e = 0; e < kScaleWeightEntries; ++e) {
        const uint64_t d = static_cast<uint64_t>(kWeights.v[e][16]);
        const uint64_t excess = uint64_t{kRecip.mul[e]} * d - (uint64_t{1} << 32);
        if (255 * d * excess >= (uint64_t{1} << 32)) {
            return false;
        }
    }
    return true;
}
static_assert(RecipExact(), "reciprocals divide exactly up to 255 * d");

static_assert(kWeights.v[0][5] == 4096 && kWeights.v[0][16] == 4096, "phase 0 is a copy");
static_assert(kWeights.v[36][0] == 40 && kWeights.v[36][5] == 1474, "half-sample phase");

constexpr int64_t kHalfSample = 2097152;  // 0.5 with 22 fractional bits
constexpr float kStepOne = 1048576.0f;    // 1.0 with 20 fractional bits
// Keeps the single-precision steps accurate enough that the last position
// stays below the last sample, and the padded copy within an int count.
constexpr int kMaxPlaneSide = 1 << 22;

// Negative quotients are clamped to 0, small ones truncate to 0.
inline uint8_t QuantiseWith(int32_t sum, uint32_t mul) {
    const uint32_t positive = sum > 0 ? static_cast<uint32_t>(sum) : 0u;
    const uint32_t q = static_cast<uint32_t>((uint64_t{positive} * mul) >> 32);
    return static_cast<uint8_t>(q < 255u ? q : 255u);
}

inline uint8_t Quantise(int32_t sum, int entry) { return QuantiseWith(sum, kRecip.mul[entry]); }

// Argument checks shared by both versions. Sets *count to the padded sample
// count to request; a count of 0 or less is left for MakeUniquePtr to refuse.
bool CheckArguments(const uint8_t* src, int inputWidth, int inputHeight, const uint8_t* dst,
                    int dstWidth, int dstHeight, int dstStride, int* count) {
    if (src == nullptr || dst == nullptr) {
        LOGA_FN(kLogError, kScaleFn, "plane is nullptr");
        return false;
    }
    const int64_t padded =
        (static_cast<int64_t>(inputWidth) + 4) * (static_cast<int64_t>(inputHeight) + 4);
    if (padded <= 0) {
        *count = 0;
        return true;
    }
    if (inputWidth < 1 || inputHeight < 1 || inputWidth > kMaxPlaneSide ||
        inputHeight > kMaxPlaneSide || padded > INT32_MAX) {
        LOGA_FN(kLogError, kScaleFn, "unsupported plane size: inputWidth: %d, inputHeight:%d",
                inputWidth, inputHeight);
        return false;
    }
    if (dstWidth < 0 || dstHeight < 0 || (dstWidth > 0 && dstStride < dstWidth)) {
        LOGA_FN(kLogError, kScaleFn,
                "unsupported destination: dstWidth: %d, dstHeight: %d, dstStride: %d", dstWidth,
                dstHeight, dstStride);
        return false;
    }
    *count = static_cast<int>(padded);
    return true;
}

// Padded copy with a two-sample mirrored margin, from the host allocator.
// Empty or null owner on failure (logged).
UniqueBuffer<uint8_t> NewMirrorBuffer(int count) {
    UniqueBuffer<uint8_t> mirror = MakeUniquePtr<uint8_t>(count);
    if (mirror.get() == nullptr) {
        LOGA_FN(kLogError, kScaleFn, "imgMirrorYUptr error");
        return mirror;
    }
    if (memset_s(mirror.get(), static_cast<size_t>(count), 0, static_cast<size_t>(count)) != 0) {
        LOGA_FN(kLogError, kScaleFn, "memset_s error");
        mirror.reset();
    }
    return mirror;
}

void FillMirror(const uint8_t* src, int w, int h, uint8_t* mirror) {
    const ptrdiff_t pitch = w + 4;
    const int left0 = ReflectIndex(-2, w);
    const int left1 = ReflectIndex(-1, w);
    const int right0 = ReflectIndex(w, w);
    const int right1 = ReflectIndex(w + 1, w);
    for (int r = 0; r < h + 4; ++r) {
        const uint8_t* s = src + static_cast<ptrdiff_t>(ReflectIndex(r - 2, h)) * w;
        uint8_t* d = mirror + r * pitch;
        memcpy_s(d + 2, static_cast<size_t>(w), s, static_cast<size_t>(w));
        d[0] = s[left0];
        d[1] = s[left1];
        d[w + 2] = s[right0];
        d[w + 3] = s[right1];
    }
}

// Columns of one chunk, from position px on, as many as fit the span (at
// least one: a single window spans 4 columns). Returns the count. Columns
// never move left: every position above the first sample lies in column 0.
int FillColumns(int64_t px, int64_t dx, int maxCount, ScaleScratch* s) {
    const int first = static_cast<int>((px < 0 ? -px : px) >> 22);
    int k = 0;
    int last = first;
    for (; k < maxCount; ++k, px += dx) {
        const int64_t ax = px < 0 ? -px : px;
        const int x0 = static_cast<int>(ax >> 22);
        if (x0 + 4 - first > kSpanColumns) {
            break;
        }
        s->window[k] = 4 * (x0 - first);
        s->phase[k] = static_cast<uint8_t>((ax >> 19) & 7);
        last = x0;
    }
    s->first = first;
    s->span = last + 4 - first;
    s->loadedPhases = 0;
    return k;
}

// Per-column reciprocals of the chunk for rows of vertical phase v.
const uint32_t* ColumnReciprocals(int v, int count, ScaleScratch* s) {
    uint32_t* mul = s->mul[v];
    if ((s->loadedPhases & (1u << v)) == 0) {
        for (int k = 0; k < count; ++k) {
            mul[k] = kRecip.mul[8 * v + s->phase[k]];
        }
        s->loadedPhases |= 1u << v;
    }
    return mul;
}

// Written as a 16-term dot product over consecutive bytes, the compiler
// turns it into a few vector multiply-adds (pairwise 16-bit products summed
// into 32 bits).
inline int32_t WeightedSum(const uint8_t* g, const int16_t* w) {
    int32_t sum = 0;
    for (int k = 0; k < 16; ++k) {
        sum += w[k] * g[k];
    }
    return sum;
}

}  // namespace

// The call's log line, argument checks and the cleared padded buffer; an
// empty owner when the call must fail.
UniqueBuffer<uint8_t> StartScale(const uint8_t* src, int inputWidth, int inputHeight,
                                 const uint8_t* dst, int dstWidth, int dstHeight, int dstStride) {
    LOGA_FN(kLogInfo, kScaleFn, "inputWidth: %d, inputHeight:%d, widthNew:%d, heightNew:%d",
            inputWidth, inputHeight, inputWidth + 4, inputHeight + 4);
    int count = 0;
    if (!CheckArguments(src, inputWidth, inputHeight, dst, dstWidth, dstHeight, dstStride,
                        &count)) {
        return UniqueBuffer<uint8_t>(nullptr, nullptr);
    }
    return NewMirrorBuffer(count);
}

void InterleaveRows_C(const uint8_t* r0, ptrdiff_t pitch, int n, uint8_t* t) {
    const uint8_t* r1 = r0 + pitch;
    const uint8_t* r2 = r1 + pitch;
    const uint8_t* r3 = r2 + pitch;
    for (int x = 0; x < n; ++x) {
        t[4 * x] = r0[x];
        t[4 * x + 1] = r1[x];
        t[4 * x + 2] = r2[x];
        t[4 * x + 3] = r3[x];
    }
}

// Columns [begin, count) of one destination row into s->out. Sums first,
// then quotients in a loop of its own, which the compiler vectorises.
// weights: the row's eight entries; mul: its per-column reciprocals.
void ScaleColumns_C(const int16_t (*weights)[16], const uint32_t* mul, ScaleScratch* s, int begin,
                    int count) {
    for (int k = begin; k < count; ++k) {
        s->sum[k] = WeightedSum(s->rows + s->window[k], weights[s->phase[k]]);
    }
    for (int k = begin; k < count; ++k) {
        s->out[k] = QuantiseWith(s->sum[k], mul[k]);
    }
}

ScaleRows SelectScaleRows() {
    ScaleRows rows{InterleaveRows_C, ScaleColumns_C};
#if defined(LORVAN_SIMD_NEON)
    if (CpuHas(kCpuNeon)) {
        rows.columns = ScaleColumns_NEON;
    }
#endif
    return rows;
}

const int16_t (&ScaleWeightTable)[kScaleWeightEntries][kScaleWeightStride] = kWeights.v;

uint8_t ScaleQuantise(int32_t sum, int entry) { return Quantise(sum, entry); }

int64_t ScaleStep(int in, int out) {
    return static_cast<int64_t>(static_cast<float>(in) * kStepOne / static_cast<float>(out));
}

int ImageScaleLanczosFixedMono(const uint8_t* src, int inputWidth, int inputHeight, uint8_t* dst,
                               int dstWidth, int dstHeight, int dstStride) {
    UniqueBuffer<uint8_t> mirror =
        StartScale(src, inputWidth, inputHeight, dst, dstWidth, dstHeight, dstStride);
    if (mirror.get() == nullptr) {
        return -1;
    }
    FillMirror(src, inputWidth, inputHeight, mirror.get());
    if (dstWidth == 0 || dstHeight == 0) {
        return 0;
    }

    const ptrdiff_t pitch = inputWidth + 4;
    const int64_t xStep = ScaleStep(inputWidth, dstWidth);
    const int64_t yStep = ScaleStep(inputHeight, dstHeight);
    const ScaleRows rows = SelectScaleRows();
    ScaleScratch scratch;
    for (int j0 = 0; j0 < dstWidth;) {
        const int maxCount = dstWidth - j0 < kColumnChunk ? dstWidth - j0 : kColumnChunk;
        const int count = FillColumns((4 * static_cast<int64_t>(j0) + 2) * xStep - kHalfSample,
                                      4 * xStep, maxCount, &scratch);
        int64_t loadedRow = -1;
        // Positions advance by 4 * step per sample, which is exactly the
        // product (4i + 2) * step of the rule.
        int64_t py = 2 * yStep - kHalfSample;
        for (int i = 0; i < dstHeight; ++i, py += 4 * yStep) {
            const int64_t ay = py < 0 ? -py : py;
            const int vPhase = static_cast<int>((ay >> 19) & 7);
            // Tap (r, c) of column x0 is at padded row y0 + 1 + r, column x0 + 1 + c.
            const int64_t y0 = ay >> 22;
            if (y0 != loadedRow) {
                // Tap (0, 0) of source column x is at x + 1 of padded row y0 + 1.
                const uint8_t* taps = mirror.get() + (y0 + 1) * pitch + 1;
                rows.interleave(taps + scratch.first, pitch, scratch.span, scratch.rows);
                loadedRow = y0;
            }
            rows.columns(&kWindowWeights.v[8 * vPhase], ColumnReciprocals(vPhase, count, &scratch),
                         &scratch, 0, count);
            uint8_t* out = dst + static_cast<ptrdiff_t>(i) * dstStride + j0;
            if (count == kColumnChunk) {
                std::memcpy(out, scratch.out, kColumnChunk);  // inlined as a few wide moves
            } else {
                std::memcpy(out, scratch.out, static_cast<size_t>(count));
            }
        }
        j0 += count;
    }
    return 0;
}

}  // namespace lorvan
