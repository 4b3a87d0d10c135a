#include "imaging/image_scale.h"

#include <cstddef>
#include <cstring>

#include "imaging/border.h"
#include "imaging/cpu_features.h"
#include "imaging/image_scale_driver.h"
#include "imaging/image_scale_rows.h"

#include "runtime/host_memory.h"
#include "runtime/log.h"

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

// Per-chunk tables besides the gather plan: the weights and reciprocals of
// each vertical phase, built the first time a row of that phase comes. They
// depend only on the columns' horizontal phases, so a chunk whose phases
// repeat those of the chunk before keeps them: at most ratios the phases run
// in a short period and every chunk takes the tables of the first.
struct ChunkTables {
    alignas(32) int16_t weights[8][kChunkBlocks * kBlockWeights];
    uint32_t mul[8][kColumnChunk];
    uint8_t phase[kColumnChunk];  // horizontal phase
    int count = 0;                // columns the tables were built for
    unsigned loadedPhases = 0;    // bit v: weights[v] and mul[v] are built
};

// Whether block b's halves can come from 16-byte loads; fills in the
// loads and shuffles when they can.
bool ShuffleFits(int b, int64_t rowBytes, GatherPlan* plan) {
    for (int pair = 0; pair < 2; ++pair) {
        for (int half = 0; half < 2; ++half) {
            const int k0 = kScaleBlock * b + 4 * half;
            // The half's pair of taps, mirrored margin included, from one
            // load that ends inside the row (moved left at its end).
            int lo = plan->col[k0][2 * pair];
            int hi = lo;
            for (int q = 0; q < 4; ++q) {
                for (int c = 0; c < 2; ++c) {
                    const int x = plan->col[k0 + q][2 * pair + c];
                    lo = x < lo ? x : lo;
                    hi = x > hi ? x : hi;
                }
            }
            const int64_t base = lo + 16 <= rowBytes ? lo : rowBytes - 16;
            if (base < 0 || hi - base >= 16) {
                return false;
            }
            plan->base[b][pair][half] = static_cast<int32_t>(base);
            for (int q = 0; q < 4; ++q) {
                for (int c = 0; c < 2; ++c) {
                    uint8_t* m = plan->shuffle[b][pair][half] + 2 * (2 * q + c);
                    m[0] = static_cast<uint8_t>(plan->col[k0 + q][2 * pair + c] - base);
                    m[1] = 0x80;
                }
            }
        }
    }
    return true;
}

// Whether every column of block b has its taps as consecutive samples with
// 4 * step bytes from the first inside the row.
bool RunsFit(int b, int64_t rowBytes, const GatherPlan* plan) {
    for (int k = kScaleBlock * b; k < kScaleBlock * (b + 1); ++k) {
        const int32_t* c = plan->col[k];
        if (c[1] != c[0] + plan->step || c[2] != c[1] + plan->step || c[3] != c[2] + plan->step ||
            c[0] + 4 * int64_t{plan->step} > rowBytes) {
            return false;
        }
    }
    return true;
}

// Bytes the loads move by from block to block when every block takes the
// same shuffles and its loads start that far after the block before (at most
// ratios the phases repeat from block to block); 0 when they do not.
int32_t UniformAdvance(int blocks, const GatherPlan* plan) {
    if (blocks < 2) {
        return 0;
    }
    // Only shuffle blocks have their load offsets filled in.
    for (int b = 0; b < blocks; ++b) {
        if (plan->kind[b] != kGatherShuffle ||
            std::memcmp(plan->shuffle[b], plan->shuffle[0], sizeof plan->shuffle[0]) != 0) {
            return 0;
        }
    }
    // Offsets lie inside a row, so their differences fit in 32 bits.
    const int64_t advance = int64_t{plan->base[1][0][0]} - plan->base[0][0][0];
    for (int b = 0; b < blocks; ++b) {
        for (int pair = 0; pair < 2; ++pair) {
            for (int half = 0; half < 2; ++half) {
                if (plan->base[b][pair][half] != plan->base[0][pair][half] + b * advance) {
                    return 0;
                }
            }
        }
    }
    return static_cast<int32_t>(advance);
}

// Columns j0 .. j0 + count - 1 of a destination row (px: position of column
// j0, dx: per column) over source rows of w samples `step` bytes apart.
void PlanColumns(int64_t px, int64_t dx, int count, int w, int step, GatherPlan* plan,
                 ChunkTables* t) {
    uint8_t phase[kColumnChunk];
    for (int k = 0; k < count; ++k, px += dx) {
        const int64_t ax = px < 0 ? -px : px;
        const int first = static_cast<int>(ax >> 22) - 1;  // source column of tap 0
        phase[k] = static_cast<uint8_t>((ax >> 19) & 7);
        for (int c = 0; c < 4; ++c) {
            plan->col[k][c] = step * ReflectIndex(first + c, w);
        }
        plan->tap0[k] = plan->col[k][0];
    }
    if (count != t->count || std::memcmp(phase, t->phase, static_cast<size_t>(count)) != 0) {
        std::memcpy(t->phase, phase, static_cast<size_t>(count));
        t->count = count;
        t->loadedPhases = 0;
    }
    plan->step = step;
    // Bytes a load may read from a row start: up to its last sample.
    const int64_t rowBytes = static_cast<int64_t>(step) * (w - 1) + 1;
    for (int b = 0; b < count / kScaleBlock; ++b) {
        plan->kind[b] = ShuffleFits(b, rowBytes, plan) ? kGatherShuffle
                        : RunsFit(b, rowBytes, plan)   ? kGatherRuns
                                                       : kGatherScalar;
    }
    plan->advance = UniformAdvance(count / kScaleBlock, plan);
}

// Weights and reciprocals of the chunk for rows of vertical phase v.
void LoadPhase(int v, ChunkTables* t) {
    if ((t->loadedPhases & (1u << v)) != 0) {
        return;
    }
    int16_t* w = t->weights[v];
    for (int k = 0; k < t->count; ++k) {
        const int entry = 8 * v + t->phase[k];
        // Each pair of a window row lies adjacent in the entry and in the
        // layout: one 32-bit move.
        for (int r = 0; r < 4; ++r) {
            for (int c = 0; c < 4; c += 2) {
                std::memcpy(&w[WeightIndex(k, r, c)], &kWeights.v[entry][4 * r + c],
                            2 * sizeof(int16_t));
            }
        }
        t->mul[v][k] = kRecip.mul[entry];
    }
    t->loadedPhases |= 1u << v;
}

}  // namespace

// The call's log line, argument checks and the padded buffer from the host;
// an empty owner when the call must fail (logged).
UniqueBuffer<uint8_t> StartScale(const uint8_t* src, int inputWidth, int inputHeight,
                                 const uint8_t* dst, int dstWidth, int dstHeight, int dstStride) {
    LOGA_FN(kLogInfo, kScaleFn, "inputWidth: %d, inputHeight:%d, widthNew:%d, heightNew:%d",
            inputWidth, inputHeight, inputWidth + 4, inputHeight + 4);
    int count = 0;
    if (!CheckArguments(src, inputWidth, inputHeight, dst, dstWidth, dstHeight, dstStride,
                        &count)) {
        return UniqueBuffer<uint8_t>(nullptr, nullptr);
    }
    UniqueBuffer<uint8_t> mirror = MakeUniquePtr<uint8_t>(count);
    if (mirror.get() == nullptr) {
        LOGA_FN(kLogError, kScaleFn, "imgMirrorYUptr error");
    }
    return mirror;
}

void GatherRow_C(const uint8_t* row, const GatherPlan* plan, int begin, int count, int16_t* taps) {
    for (int k = begin; k < count; ++k) {
        for (int c = 0; c < 4; ++c) {
            taps[TapIndex(k, c)] = row[plan->col[k][c]];
        }
    }
}

void ScaleColumns_C(const int16_t* const* rows, const ScaleTarget* targets, int n, int begin,
                    int count) {
    for (int t = 0; t < n; ++t) {
        const int16_t* weights = targets[t].weights;
        for (int k = begin; k < count; ++k) {
            int32_t sum = 0;
            for (int r = 0; r < 4; ++r) {
                for (int c = 0; c < 4; ++c) {
                    sum += weights[WeightIndex(k, r, c)] * rows[r][TapIndex(k, c)];
                }
            }
            targets[t].out[k] = QuantiseWith(sum, targets[t].mul[k]);
        }
    }
}

void ZipRow_C(const uint8_t* u, const uint8_t* v, uint8_t* uv, int n) {
    for (int k = 0; k < n; ++k) {
        uv[2 * k] = u[k];
        uv[2 * k + 1] = v[k];
    }
}

ImageScaleRows SelectImageScaleRows(unsigned features) {
    ImageScaleRows rows{GatherRow_C, ScaleColumns_C, ZipRow_C};
    LORVAN_TAKE_VECTOR_ROWS(rows, features, ImageScaleVectorRows);
    return rows;
}

const int16_t (&ScaleWeightTable)[kScaleWeightEntries][kScaleWeightStride] = kWeights.v;

uint8_t ScaleQuantise(int32_t sum, int entry) { return Quantise(sum, entry); }

int64_t ScaleStep(int in, int out) {
    return static_cast<int64_t>(static_cast<float>(in) * kStepOne / static_cast<float>(out));
}

bool ScaleAccepted(const uint8_t* src, int inputWidth, int inputHeight, const uint8_t* dst,
                   int dstWidth, int dstHeight, int dstStride) {
    return StartScale(src, inputWidth, inputHeight, dst, dstWidth, dstHeight, dstStride).get() !=
           nullptr;
}

void ScalePlanes(const ImageScaleRows& rows, int planes, const uint8_t* src, ptrdiff_t srcPitch,
                 int inputWidth, int inputHeight, uint8_t* dst, int dstWidth, int dstHeight,
                 int dstStride) {
    if (dstWidth == 0 || dstHeight == 0) {
        return;
    }
    const ptrdiff_t pitch = srcPitch;
    const int64_t xStep = ScaleStep(inputWidth, dstWidth);
    const int64_t yStep = ScaleStep(inputHeight, dstHeight);
    // Under 28 KiB of stack. Both planes share the geometry, so one plan
    // and one set of weights serve both.
    GatherPlan plan;
    ChunkTables tables;
    alignas(32) int16_t ring[2][4][kChunkBlocks * kBlockTaps];  // row y in ring[p][(y + 4) & 3]
    alignas(16) uint8_t out[2][2][kColumnChunk];                // [plane][row]
    for (int j0 = 0; j0 < dstWidth; j0 += kColumnChunk) {
        const int count = dstWidth - j0 < kColumnChunk ? dstWidth - j0 : kColumnChunk;
        // Positions advance by 4 * step per sample, which is exactly the
        // product (4j + 2) * step of the rule.
        PlanColumns((4 * static_cast<int64_t>(j0) + 2) * xStep - kHalfSample, 4 * xStep, count,
                    inputWidth, planes, &plan, &tables);
        int64_t gathered = -2;  // last source row in the ring (the first is row -1)
        int64_t py = 2 * yStep - kHalfSample;
        for (int i = 0; i < dstHeight;) {
            // Rows only move down: every position above the first sample
            // lies in row 0. Tap row r is source row y0 - 1 + r, mirrored.
            const int64_t ay = py < 0 ? -py : py;
            const int64_t top = (ay >> 22) - 1;
            for (int64_t y = gathered < top ? top : gathered + 1; y <= top + 3; ++y) {
                const uint8_t* row = src + ReflectIndex(static_cast<int>(y), inputHeight) * pitch;
                for (int p = 0; p < planes; ++p) {
                    rows.gather(row + p, &plan, 0, count, ring[p][(y + 4) & 3]);
                }
            }
            gathered = top + 3;
            // The next row too when its window covers the same source rows.
            ScaleTarget targets[2][2];
            int n = 0;
            for (; n < 2 && i + n < dstHeight; ++n, py += 4 * yStep) {
                const int64_t a = py < 0 ? -py : py;
                if ((a >> 22) - 1 != top) {
                    break;
                }
                const int vPhase = static_cast<int>((a >> 19) & 7);
                LoadPhase(vPhase, &tables);
                for (int p = 0; p < planes; ++p) {
                    targets[p][n] =
                        ScaleTarget{tables.weights[vPhase], tables.mul[vPhase], out[p][n]};
                }
            }
            for (int p = 0; p < planes; ++p) {
                const int16_t* tapRows[4] = {ring[p][(top + 4) & 3], ring[p][(top + 5) & 3],
                                             ring[p][(top + 6) & 3], ring[p][(top + 7) & 3]};
                rows.columns(tapRows, targets[p], n, 0, count);
            }
            // Each destination row's part of the chunk goes out whole, from
            // the row built in the cache: the rows of a chunk lie far apart,
            // and written piecemeal they cost more than the copy.
            for (int t = 0; t < n; ++t, ++i) {
                uint8_t* dstRow = dst + static_cast<ptrdiff_t>(i) * dstStride +
                                  static_cast<ptrdiff_t>(j0) * planes;
                if (planes == 2) {
                    rows.zip(out[0][t], out[1][t], dstRow, count);
                } else if (count == kColumnChunk) {
                    std::memcpy(dstRow, out[0][t], kColumnChunk);  // inlined as a few wide moves
                } else {
                    std::memcpy(dstRow, out[0][t], static_cast<size_t>(count));
                }
            }
        }
    }
}

int ImageScaleLanczosFixedMono(const uint8_t* src, int inputWidth, int inputHeight, uint8_t* dst,
                               int dstWidth, int dstHeight, int dstStride) {
    // The padded copy is requested and held as the call's own buffer, so
    // that the host sees the same requests and failures, but never written:
    // the rows read the mirrored margin through the gather plan and the row
    // reflection, which leaves a pass over the plane and its pages untouched.
    const UniqueBuffer<uint8_t> mirror =
        StartScale(src, inputWidth, inputHeight, dst, dstWidth, dstHeight, dstStride);
    if (mirror.get() == nullptr) {
        return -1;
    }
    ScalePlanes(SelectImageScaleRows(CpuFeatures()), 1, src, inputWidth, inputWidth, inputHeight,
                dst, dstWidth, dstHeight, dstStride);
    return 0;
}

}  // namespace lorvan
