#include "imaging/erosion_dilation.h"

#include <cstddef>
#include <cstdint>

#include "imaging/border.h"
#include "imaging/cpu_features.h"
#include "imaging/erosion_dilation_rows.h"
#include "runtime/host_memory.h"
#include "runtime/log.h"
#include "runtime/secure_functions.h"

namespace lorvan {
namespace {

constexpr uint32_t kWorkAlignment = 128;
constexpr int kMaxRadius = 255;
// With this radius or less a column window holds at most 255 rows, so 8-bit
// counts cannot wrap; larger radii use 16-bit counts.
constexpr int kMaxRadiusForByteCounts = 127;
// Zero counts behind the last column, read by the right edge of the total.
constexpr int kCountTail = 8;

}  // namespace

bool MorphologyWindowRejected(int width, int height, int kWidth, int kHeight) {
    if (kWidth > kMaxRadius || kHeight > kMaxRadius || kWidth < 0 || kHeight < 0) {
        return true;
    }
    return 2 * kWidth + 1 > width || 2 * kHeight + 1 > height;
}

template <typename Count>
void CountAddRow_C(Count* __restrict counts, const uint8_t* __restrict row, int width,
                   uint8_t value) {
    for (int x = 0; x < width; ++x) {
        counts[x] = static_cast<Count>(counts[x] + (row[x] == value ? 1 : 0));
    }
}

template <typename Count>
void CountRemoveRow_C(Count* __restrict counts, const uint8_t* __restrict row, int width,
                      uint8_t value) {
    for (int x = 0; x < width; ++x) {
        counts[x] = static_cast<Count>(counts[x] - (row[x] == value ? 1 : 0));
    }
}

// One step of the middle band: the entering row is added and the leaving row
// removed in the same pass.
template <typename Count>
void CountAddRemoveRow_C(Count* __restrict counts, const uint8_t* __restrict entering,
                         const uint8_t* __restrict leaving, int width, uint8_t value) {
    for (int x = 0; x < width; ++x) {
        const int delta = (entering[x] == value ? 1 : 0) - (leaving[x] == value ? 1 : 0);
        counts[x] = static_cast<Count>(counts[x] + delta);
    }
}

// Emits columns begin..end - 1 of one row from the column counts with a
// running horizontal total.
template <typename Count>
void CountEmitRow_C(uint8_t* __restrict out, const uint8_t* __restrict frozen,
                    const Count* __restrict counts, int width, int kWidth, uint8_t value, int begin,
                    int end) {
    if (begin >= end) {
        return;
    }
    const int first = ClampIndex(begin - kWidth, width);
    const int last = ClampIndex(static_cast<int64_t>(begin) + kWidth, width);
    uint32_t total = 0;
    for (int j = first; j <= last; ++j) {
        total += counts[j];
    }
    int x = begin;
    // The window still starts at column 0.
    for (const int stop = end < kWidth ? end : kWidth; x < stop; ++x) {
        out[x] = total != 0 ? value : frozen[x];
        total += counts[x + kWidth + 1];
    }
    // The last step of this band adds the zero count behind the last column.
    for (const int stop = end < width - kWidth ? end : width - kWidth; x < stop; ++x) {
        out[x] = total != 0 ? value : frozen[x];
        total += static_cast<uint32_t>(static_cast<int>(counts[x + kWidth + 1]) -
                                       static_cast<int>(counts[x - kWidth]));
    }
    for (; x < end; ++x) {
        out[x] = total != 0 ? value : frozen[x];
        total -= counts[x - kWidth];
    }
}

template void CountAddRow_C(uint8_t*, const uint8_t*, int, uint8_t);
template void CountAddRow_C(uint16_t*, const uint8_t*, int, uint8_t);
template void CountRemoveRow_C(uint8_t*, const uint8_t*, int, uint8_t);
template void CountRemoveRow_C(uint16_t*, const uint8_t*, int, uint8_t);
template void CountAddRemoveRow_C(uint8_t*, const uint8_t*, const uint8_t*, int, uint8_t);
template void CountAddRemoveRow_C(uint16_t*, const uint8_t*, const uint8_t*, int, uint8_t);
template void CountEmitRow_C(uint8_t*, const uint8_t*, const uint8_t*, int, int, uint8_t, int, int);
template void CountEmitRow_C(uint8_t*, const uint8_t*, const uint16_t*, int, int, uint8_t, int,
                             int);

template <typename Count>
ErosionDilationRows<Count> SelectErosionDilationRows(unsigned features) {
    ErosionDilationRows<Count> rows{CountAddRow_C<Count>, CountRemoveRow_C<Count>,
                                    CountAddRemoveRow_C<Count>, CountEmitRow_C<Count>};
    LORVAN_TAKE_VECTOR_ROWS(rows, features, ErosionDilationVectorRows<Count>);
    return rows;
}

template ErosionDilationRows<uint8_t> SelectErosionDilationRows(unsigned);
template ErosionDilationRows<uint16_t> SelectErosionDilationRows(unsigned);

namespace {

// Reads of sample values go to the frozen rows, writes to the plane. Row y
// is frozen into a ring of the last kHeight + 1 rows just before its output
// is written: the rows the counts still have to remove. Later rows are read
// from the plane, which still holds them.
template <typename Count>
void RunningCountPass(uint8_t* image, uint8_t* ring, Count* counts, int width, int height,
                      int stride, int kWidth, int kHeight, uint8_t value) {
    const ErosionDilationRows<Count> rows = SelectErosionDilationRows<Count>(CpuFeatures());
    const ptrdiff_t step = stride;
    const int ringRows = kHeight + 1;
    const size_t rowBytes = static_cast<size_t>(width);
    for (int y = 0; y <= kHeight; ++y) {
        rows.add(counts, image + y * step, width, value);
    }
    int slot = 0;
    for (int y = 0; y < height; ++y) {
        uint8_t* frozen = ring + static_cast<ptrdiff_t>(slot) * width;
        (void)memcpy_s(frozen, rowBytes, image + y * step, rowBytes);
        rows.emit(image + y * step, frozen, counts, width, kWidth, value, 0, width);
        // The ring slot of row y - kHeight, the oldest one kept.
        slot = slot + 1 == ringRows ? 0 : slot + 1;
        const uint8_t* leaving = ring + static_cast<ptrdiff_t>(slot) * width;
        if (y < kHeight) {
            rows.add(counts, image + (y + kHeight + 1) * step, width, value);
        } else if (y <= height - kHeight - 2) {
            rows.addRemove(counts, image + (y + kHeight + 1) * step, leaving, width, value);
        } else {
            rows.remove(counts, leaving, width, value);
        }
    }
}

}  // namespace

int Erosion_Dilation_ACC(uint8_t* image, int width, int height, int stride, int kWidth, int kHeight,
                         int value) {
    if (MorphologyWindowRejected(width, height, kWidth, kHeight)) {
        LOGE("Unsupport Radius: kWidth[%d] kHeight[%d]", kWidth, kHeight);
        return kMorphologyRejected;
    }
    if (image == nullptr) {
        LOGE("image is NULL");
        return kMorphologyRejected;
    }
    if (stride < width) {
        LOGE("Unsupport stride: width[%d] stride[%d]", width, stride);
        return kMorphologyRejected;
    }

    const bool wideCounts = kHeight > kMaxRadiusForByteCounts;
    const uint64_t planeBytes = static_cast<uint64_t>(stride) * static_cast<uint64_t>(height);
    // The block has room for a frozen copy of the whole plane and the counts
    // behind it; only the ring of kHeight + 1 rows is used, with the counts
    // at the next even offset behind it.
    const uint64_t blockCountOffset = wideCounts ? (planeBytes + 1u) & ~uint64_t{1} : planeBytes;
    const uint64_t countBytes =
        static_cast<uint64_t>(width + kCountTail) * (wideCounts ? sizeof(uint16_t) : 1u);
    uint8_t* block = nullptr;
    if (blockCountOffset + countBytes <= kSecureMaxCapacity) {
        block =
            static_cast<uint8_t*>(AlignedMalloc(static_cast<size_t>(blockCountOffset + countBytes),
                                                kWorkAlignment, "Erosion_Dilation_ACC", __LINE__));
    }
    if (block == nullptr) {
        LOGE("%s safeNew ERROR!!!", "Erosion_Dilation_ACC");
        return kMorphologyNoMemory;
    }
    const uint64_t ringBytes = static_cast<uint64_t>(kHeight + 1) * static_cast<uint64_t>(width);
    uint8_t* ring = block;
    uint8_t* counts = block + (wideCounts ? (ringBytes + 1u) & ~uint64_t{1} : ringBytes);
    // The size is below the secure capacity limit, so the call cannot fail.
    (void)memset_s(counts, countBytes, 0, countBytes);

    const uint8_t v = static_cast<uint8_t>(value);
    if (wideCounts) {
        RunningCountPass(image, ring, reinterpret_cast<uint16_t*>(counts), width, height, stride,
                         kWidth, kHeight, v);
    } else {
        RunningCountPass(image, ring, counts, width, height, stride, kWidth, kHeight, v);
    }

    AlignedFree(block, kWorkAlignment, "Erosion_Dilation_ACC", __LINE__);
    return 0;
}

}  // namespace lorvan
