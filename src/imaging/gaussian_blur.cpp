// Error lines of this file name lorvan_pipeline.cpp: hosts filter on it and tests pin it.
#define LORVAN_LOG_SOURCE "lorvan_pipeline.cpp"

#include "imaging/gaussian_blur.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "imaging/border.h"
#include "imaging/cpu_features.h"
#include "imaging/gaussian_blur_rows.h"
#include "runtime/host_memory.h"
#include "runtime/log.h"
#include "runtime/secure_functions.h"

namespace lorvan {
namespace {

constexpr int kTaps = 11;
constexpr int kHalf = kTaps / 2;
// The mirror of an 11-tap window stays inside a line of this many samples
// without reaching past the opposite edge's own mirror block.
constexpr int kMinLine = 10;

const float kFixed1[] = {1.0f};
const float kFixed3[] = {0.25f, 0.5f, 0.25f};
const float kFixed5[] = {0.0625f, 0.25f, 0.375f, 0.25f, 0.0625f};
const float kFixed7[] = {0.03125f, 0.109375f, 0.21875f, 0.28125f, 0.21875f, 0.109375f, 0.03125f};

const float* FixedKernel(int kernelSize) {
    switch (kernelSize) {
        case 1:
            return kFixed1;
        case 3:
            return kFixed3;
        case 5:
            return kFixed5;
        case 7:
            return kFixed7;
        default:
            return nullptr;
    }
}

bool PlaneAccepted(const uint8_t* src, const uint8_t* dst, const uint8_t* work, int width,
                   int height, int srcStride, int dstStride) {
    return src != nullptr && dst != nullptr && work != nullptr && width >= kMinLine &&
           height >= kMinLine && srcStride >= width && dstStride >= width;
}

}  // namespace

uint32_t GaussianRoundingAddend(const uint16_t* t) {
    return ((t[5] + 2u * (t[0] + t[1] + t[2] + t[3] + t[4])) >> 1) & 0x7FFFu;
}

// Taps summing to 255 keep every partial sum at or below 255 * 255 + 127,
// so 16-bit lanes hold the exact 32-bit result.
void GaussHorizontalRow_C(const uint8_t* __restrict s, uint8_t* __restrict out, int begin, int end,
                          const uint16_t* t, uint16_t addend) {
    const uint16_t t0 = t[0], t1 = t[1], t2 = t[2], t3 = t[3], t4 = t[4], t5 = t[5];
    for (int x = begin; x < end; ++x) {
        uint16_t acc = static_cast<uint16_t>(addend + t5 * s[x]);
        acc = static_cast<uint16_t>(acc + t4 * (s[x - 1] + s[x + 1]));
        acc = static_cast<uint16_t>(acc + t3 * (s[x - 2] + s[x + 2]));
        acc = static_cast<uint16_t>(acc + t2 * (s[x - 3] + s[x + 3]));
        acc = static_cast<uint16_t>(acc + t1 * (s[x - 4] + s[x + 4]));
        acc = static_cast<uint16_t>(acc + t0 * (s[x - 5] + s[x + 5]));
        out[x] = static_cast<uint8_t>(acc >> 8);
    }
}

// One output row from eleven (possibly mirrored) work rows; rows[5] is the
// centre row.
void GaussVerticalRow_C(const uint8_t* const* rows, uint8_t* __restrict out, int width,
                        const uint16_t* t, uint16_t addend) {
    const uint8_t* __restrict r0 = rows[0];
    const uint8_t* __restrict r1 = rows[1];
    const uint8_t* __restrict r2 = rows[2];
    const uint8_t* __restrict r3 = rows[3];
    const uint8_t* __restrict r4 = rows[4];
    const uint8_t* __restrict r5 = rows[5];
    const uint8_t* __restrict r6 = rows[6];
    const uint8_t* __restrict r7 = rows[7];
    const uint8_t* __restrict r8 = rows[8];
    const uint8_t* __restrict r9 = rows[9];
    const uint8_t* __restrict r10 = rows[10];
    const uint16_t t0 = t[0], t1 = t[1], t2 = t[2], t3 = t[3], t4 = t[4], t5 = t[5];
    for (int x = 0; x < width; ++x) {
        uint16_t acc = static_cast<uint16_t>(addend + t5 * r5[x]);
        acc = static_cast<uint16_t>(acc + t4 * (r4[x] + r6[x]));
        acc = static_cast<uint16_t>(acc + t3 * (r3[x] + r7[x]));
        acc = static_cast<uint16_t>(acc + t2 * (r2[x] + r8[x]));
        acc = static_cast<uint16_t>(acc + t1 * (r1[x] + r9[x]));
        acc = static_cast<uint16_t>(acc + t0 * (r0[x] + r10[x]));
        out[x] = static_cast<uint8_t>(acc >> 8);
    }
}

GaussianBlurRows SelectGaussianBlurRows(unsigned features) {
    GaussianBlurRows rows{GaussHorizontalRow_C, GaussVerticalRow_C};
    LORVAN_TAKE_VECTOR_ROWS(rows, features, GaussianBlurVectorRows);
    return rows;
}

int GetGaussianKernel(int kernelSize, uint16_t* taps, float sigma) {
    if (taps == nullptr) {
        LOGA(kLogError, "taps is NULL!\n");
        return -1;
    }
    UniqueBuffer<float> cf = MakeUniquePtr<float>(kernelSize);
    if (cf.get() == nullptr) {
        LOGA(kLogError, "cf MALLOC failed!\n");
        return -1;
    }
    float* k = cf.get();

    const float* fixed = sigma > 0 ? nullptr : FixedKernel(kernelSize);
    if (fixed != nullptr) {
        for (int i = 0; i < kernelSize; ++i) {
            k[i] = fixed[i];
        }
    } else {
        double s = sigma;
        if (!(sigma > 0)) {
            const float inner = static_cast<float>(kernelSize - 1) * 0.5f - 1.0f;
            s = static_cast<double>(inner) * 0.3 + 0.8;
        }
        const float c = static_cast<float>(kernelSize - 1) * 0.5f;
        const double scale = 1.0 / (s * s);
        for (int i = 0; i < kernelSize; ++i) {
            const double x = static_cast<float>(i) - c;
            k[i] = static_cast<float>(std::exp((x * (x * -0.5)) * scale));
        }
    }

    double sum = 0.0;
    for (int i = 0; i < kernelSize; ++i) {
        sum += k[i];
    }
    // A sigma so small that every tap underflows (or whose square does) leaves
    // no weight to normalise: no kernel rather than taps from a division by 0.
    if (!(sum > 0.0) || !std::isfinite(sum)) {
        LOGA(kLogError, "no kernel of size %d for sigma %g\n", kernelSize,
             static_cast<double>(sigma));
        return -1;
    }
    k[0] = static_cast<float>(k[0] / sum);
    const double inverse = 1.0 / sum;
    for (int i = 1; i < kernelSize; ++i) {
        k[i] = static_cast<float>(k[i] * inverse);
    }

    int64_t total = 0;
    for (int i = 0; i < kernelSize; ++i) {
        const float scaled = k[i] * 255.0f;
        taps[i] = static_cast<uint16_t>(static_cast<int>(static_cast<double>(scaled) + 0.5));
        total += taps[i];
    }
    if (total != 255) {
        const int8_t correction = static_cast<int8_t>(static_cast<uint8_t>(255 - total));
        taps[kernelSize / 2] = static_cast<uint16_t>(taps[kernelSize / 2] + correction);
    }
    return 0;
}

namespace {

// Which part of the work plane the passes use.
enum class WorkRows {
    kWhole,  // the whole horizontal pass, then the vertical pass
    kRing,   // kRingRows rows reused in turn, each vertical row as soon as
             // its window is there, so the work stays in the cache
};
constexpr int kRingRows = kTaps;

// The first and last five columns: their windows written out with the
// mirrored samples, then the scalar row over them.
void HorizontalPass(const GaussianBlurRows& rows, const uint8_t* s, uint8_t* out, int width,
                    const uint16_t* taps, uint16_t addend) {
    constexpr int kEdgeSpan = 3 * kHalf;  // five columns and the five beyond each side
    uint8_t edge[kEdgeSpan];
    uint8_t edgeOut[kEdgeSpan];
    // Lines have at least kMinLine samples, so each edge mirrors only once.
    for (int j = 0; j < kEdgeSpan; ++j) {
        edge[j] = s[j < kHalf ? kHalf - j : j - kHalf];
    }
    GaussHorizontalRow_C(edge + kHalf, out, 0, kHalf, taps, addend);
    rows.horizontal(s, out, kHalf, width - kHalf, taps, addend);
    const int first = width - 2 * kHalf;  // source column at edge[0]
    for (int j = 0; j < kEdgeSpan; ++j) {
        const int k = first + j;
        edge[j] = s[k < width ? k : 2 * (width - 1) - k];
    }
    GaussHorizontalRow_C(edge, edgeOut, kHalf, 2 * kHalf, taps, addend);
    for (int i = 0; i < kHalf; ++i) {
        out[width - kHalf + i] = edgeOut[kHalf + i];
    }
}

// Where finished rows go besides dst: `sink`, when it has one, with each row
// written to `scratch` instead of dst when there is one.
struct RowOutput {
    const BlurRowSink* sink;
    uint8_t* scratch;
};
constexpr RowOutput kPlaneOnly{nullptr, nullptr};

// Both passes with a checked plane and built taps. In the ring form row y of
// the work plane sits at slot y % kRingRows: output row y needs rows y - 5 ..
// y + 5 (mirrored), all of them among the last kRingRows computed. Source
// row y is read before output row y is written, so src may equal dst.
void BlurPasses(const uint8_t* src, uint8_t* dst, uint8_t* work, int width, int height,
                int srcStride, int dstStride, const uint16_t* taps, WorkRows form,
                const RowOutput& output) {
    const uint32_t addend = GaussianRoundingAddend(taps);
    const GaussianBlurRows rows = SelectGaussianBlurRows(CpuFeatures());
    const ptrdiff_t sstep = srcStride;
    const ptrdiff_t dstep = dstStride;
    const ptrdiff_t wstep = width;
    const int slots = form == WorkRows::kRing ? kRingRows : height;
    int next = 0;  // first work row not yet computed
    const uint8_t* window[kTaps];
    for (int y = 0; y < height; ++y) {
        const int last = form == WorkRows::kRing ? std::min(y + kHalf, height - 1) : height - 1;
        for (; next <= last; ++next) {
            HorizontalPass(rows, src + next * sstep, work + (next % slots) * wstep, width, taps,
                           static_cast<uint16_t>(addend));
        }
        // Window rows lie within 10 rows of y, so their slots follow from y's
        // without a division each.
        const int ySlot = y % slots;
        for (int d = -kHalf; d <= kHalf; ++d) {
            int slot = ySlot + ReflectIndex(y + d, height) - y;
            slot += slot < 0 ? slots : 0;
            slot -= slot >= slots ? slots : 0;
            window[d + kHalf] = work + slot * wstep;
        }
        uint8_t* out = output.scratch != nullptr ? output.scratch : dst + y * dstep;
        rows.vertical(window, out, width, taps, static_cast<uint16_t>(addend));
        if (output.sink != nullptr) {
            output.sink->take(output.sink->context, y, out);
        }
    }
}

int Blur11x11(const uint8_t* src, uint8_t* dst, uint8_t* puc_buff, int width, int height,
              int srcStride, int dstStride, float sigma, WorkRows form,
              const RowOutput& output = kPlaneOnly) {
    if (!PlaneAccepted(src, dst, puc_buff, width, height, srcStride, dstStride)) {
        LOGA_FN(kLogError, "GaussianBlur11x11U8",
                "unsupported plane. width:%d height:%d srcStride:%d dstStride:%d\n", width, height,
                srcStride, dstStride);
        return -1;
    }
    uint16_t taps[kTaps];
    const int ret = GetGaussianKernel(kTaps, taps, sigma);
    if (ret != 0) {
        LOGA_FN(kLogError, "GaussianBlur11x11U8", "%s error!\n", "GaussianBlur11x11U8");
        return ret;
    }
    BlurPasses(src, dst, puc_buff, width, height, srcStride, dstStride, taps, form, output);
    return 0;
}

bool SameOrApart(const uint8_t* a, const uint8_t* b, int64_t bytes) {
    const uintptr_t pa = reinterpret_cast<uintptr_t>(a);
    const uintptr_t pb = reinterpret_cast<uintptr_t>(b);
    const uintptr_t n = static_cast<uintptr_t>(bytes);
    return pa == pb || pa + n <= pb || pb + n <= pa;
}

}  // namespace

int GaussianBlur11x11U8(const uint8_t* src, uint8_t* dst, uint8_t* puc_buff, int width, int height,
                        int srcStride, int dstStride, int kernelSize, float sigma) {
    (void)kernelSize;
    return Blur11x11(src, dst, puc_buff, width, height, srcStride, dstStride, sigma,
                     WorkRows::kWhole);
}

namespace {

int SmallKernelBlur(const uint8_t* src, uint8_t* dst, int width, int height, int kernelSize,
                    float sigma, const BlurRowSink* sink, bool keepPlane) {
    if (kernelSize >= 14) {
        LOGE_FN("GaussianBlurSmallKernel", "kernel size is out of range!\n");
        return -1;
    }
    const int64_t bytes = static_cast<int64_t>(width) * height;
    UniqueBuffer<uint8_t> puc_buff(nullptr, nullptr);
    if (bytes <= INT_MAX) {
        puc_buff = MakeUniquePtr<uint8_t>(bytes <= 0 ? 0 : static_cast<int>(bytes));
    }
    if (puc_buff.get() == nullptr) {
        LOGA_FN(kLogError, "GaussianBlurSmallKernel", "puc_buff MALLOC failed!\n");
        return -1;
    }
    // The ring needs planes that are one and the same or apart; only the
    // rows the passes use are cleared.
    const WorkRows form = SameOrApart(src, dst, bytes) ? WorkRows::kRing : WorkRows::kWhole;
    const int64_t used = form == WorkRows::kRing && width > 0
                             ? std::min<int64_t>(bytes, int64_t{kRingRows} * width)
                             : bytes;
    if (memset_s(puc_buff.get(), static_cast<size_t>(bytes), 0, static_cast<size_t>(used)) !=
        kSecureOk) {
        LOGA_FN(kLogError, "GaussianBlurSmallKernel", "memset_s error");
        return -1;
    }
    // A row handed on without the plane is built in the scratch just behind
    // the ring, when the plane leaves room for one.
    RowOutput output{sink, nullptr};
    if (sink != nullptr && !keepPlane && form == WorkRows::kRing && width > 0 &&
        used + width <= bytes) {
        output.scratch = puc_buff.get() + used;
    }
    if (kernelSize == 10 || kernelSize == 11) {
        if (Blur11x11(src, dst, puc_buff.get(), width, height, width, width, sigma, form, output) ==
            0) {
            return 0;
        }
    }
    LOGA_FN(kLogError, "GaussianBlurSmallKernel", "%s error!\n", "GaussianBlurSmallKernel");
    return -1;
}

}  // namespace

int GaussianBlurSmallKernel(const uint8_t* src, uint8_t* dst, int width, int height, int kernelSize,
                            float sigma) {
    return SmallKernelBlur(src, dst, width, height, kernelSize, sigma, nullptr, true);
}

int GaussianBlurSmallKernel(const uint8_t* src, uint8_t* dst, int width, int height, int kernelSize,
                            float sigma, const BlurRowSink& sink, bool keepPlane) {
    return SmallKernelBlur(src, dst, width, height, kernelSize, sigma, &sink, keepPlane);
}

}  // namespace lorvan
