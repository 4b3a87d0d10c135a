#include "imaging/erosion_dilation.h"

#include <cstddef>
#include <cstdint>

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

// Emits one row from the column counts with a running horizontal total.
template <typename Count>
void CountEmitRow_C(uint8_t* __restrict out, const uint8_t* __restrict frozen,
                    const Count* __restrict counts, int width, int kWidth, uint8_t value) {
    uint32_t total = 0;
    for (int x = 0; x <= kWidth; ++x) {
        total += counts[x];
    }
    int x = 0;
    for (; x < kWidth; ++x) {
        out[x] = total != 0 ? value : frozen[x];
        total += counts[x + kWidth + 1];
    }
    // The last step of this band adds the zero count behind the last column.
    for (; x <= width - kWidth - 1; ++x) {
        out[x] = total != 0 ? value : frozen[x];
        total += static_cast<uint32_t>(static_cast<int>(counts[x + kWidth + 1]) -
                                       static_cast<int>(counts[x - kWidth]));
    }
    for (; x < width; ++x) {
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
template void CountEmitRow_C(uint8_t*, const uint8_t*, const uint8_t*, int, int, uint8_t);
template void CountEmitRow_C(uint8_t*, const uint8_t*, const uint16_t*, int, int, uint8_t);

template <typename Count>
CountRows<Count> SelectCountRows() {
    return CountRows<Count>{CountAddRow_C<Count>, CountRemoveRow_C<Count>,
                            CountAddRemoveRow_C<Count>, CountEmitRow_C<Count>};
}

template CountRows<uint8_t> SelectCountRows();
template CountRows<uint16_t> SelectCountRows();

namespace {

template <typename Count>
void RunningCountPass(uint8_t* image, const uint8_t* frozen, Count* counts, int width, int height,
                      int stride, int kWidth, int kHeight, uint8_t value) {
    const CountRows<Count> rows = SelectCountRows<Count>();
    const ptrdiff_t step = stride;
    for (int y = 0; y <= kHeight; ++y) {
        rows.add(counts, frozen + y * step, width, value);
    }
    int y = 0;
    for (; y < kHeight; ++y) {
        rows.emit(image + y * step, frozen + y * step, counts, width, kWidth, value);
        rows.add(counts, frozen + (y + kHeight + 1) * step, width, value);
    }
    for (; y <= height - kHeight - 2; ++y) {
        rows.emit(image + y * step, frozen + y * step, counts, width, kWidth, value);
        rows.addRemove(counts, frozen + (y + kHeight + 1) * step, frozen + (y - kHeight) * step,
                       width, value);
    }
    for (; y < height; ++y) {
        rows.emit(image + y * step, frozen + y * step, counts, width, kWidth, value);
        rows.remove(counts, frozen + (y - kHeight) * step, width, value);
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
    // 16-bit counts start at the next even offset behind the frozen copy.
    const uint64_t countOffset = wideCounts ? (planeBytes + 1u) & ~uint64_t{1} : planeBytes;
    const uint64_t countBytes =
        static_cast<uint64_t>(width + kCountTail) * (wideCounts ? sizeof(uint16_t) : 1u);
    uint8_t* block = nullptr;
    if (countOffset + countBytes <= kSecureMaxCapacity) {
        block =
            static_cast<uint8_t*>(AlignedMalloc(static_cast<size_t>(countOffset + countBytes),
                                                kWorkAlignment, "Erosion_Dilation_ACC", __LINE__));
    }
    if (block == nullptr) {
        LOGE("%s safeNew ERROR!!!", "Erosion_Dilation_ACC");
        return kMorphologyNoMemory;
    }
    uint8_t* frozen = block;
    uint8_t* counts = block + countOffset;
    // Both sizes are below the secure capacity limit, so neither call can fail.
    (void)memcpy_s(frozen, planeBytes, image, planeBytes);
    (void)memset_s(counts, countBytes, 0, countBytes);

    const uint8_t v = static_cast<uint8_t>(value);
    if (wideCounts) {
        RunningCountPass(image, frozen, reinterpret_cast<uint16_t*>(counts), width, height, stride,
                         kWidth, kHeight, v);
    } else {
        RunningCountPass(image, frozen, counts, width, height, stride, kWidth, kHeight, v);
    }

    AlignedFree(block, kWorkAlignment, "Erosion_Dilation_ACC", __LINE__);
    return 0;
}

}  // namespace lorvan
