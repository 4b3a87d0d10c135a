// The three exported functions, the handle and the frame entry.
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>

#include "imaging/plane_copy.h"
#include "lorvan_algo.h"
#include "lorvan_config.h"
#include "pipeline/lorvan_handle.h"
#include "runtime/dump_file.h"
#include "runtime/host_memory.h"
#include "runtime/log.h"
#include "runtime/properties.h"
#include "runtime/secure_functions.h"

// Exposes a C interface that creates a handle, runs frames through it and destroys it. Init checks
// the host's parameters, copies its strings and allocator table, and reads the property switches
// into the handle. Each process call corrects the moon rectangle in the caller's record, copies
// that record into the handle with the rectangle rounded, and checks both frames against their
// buffers. Only then is the source copied to the destination and the rounded rectangle passed to
// RunStageChain. The per-frame copy lives in the handle, so one handle can serve only one frame at
// a time.
#define LORVAN_EXPORT extern "C" __attribute__((visibility("default")))

namespace lorvan {
namespace {

constexpr int kRoiAlign = 8;
// Everything before the host's reserved tail is copied into the handle at the
// start of a frame.
constexpr size_t kProcessParamCopyBytes = offsetof(LorvanAlgoProcessParam, reserved4);

// The caller owns the copy and releases it with std::free. The text must not be null, since strlen
// reads it at once; a null result means that malloc failed. The extra byte carries the terminator,
// so a three-letter name takes four bytes.
char* DuplicateString(const char* text) {
    const size_t length = std::strlen(text);
    char* copy = static_cast<char*>(std::malloc(length + 1));
    if (copy != nullptr) {
        std::memcpy(copy, text, length + 1);
    }
    return copy;
}

// Also takes a half-built handle from CreateHandle: a copy that failed is null, and free ignores
// null. The strings go first because their pointers live inside the handle.
void DestroyHandle(LorvanAlgoHandle* handle) {
    std::free(handle->auxString);
    std::free(handle->configPath);
    constexpr size_t kCount = sizeof(kSwitchProperties) / sizeof(kSwitchProperties[0]);
    // The test compares before it decrements, so the unsigned index runs from kCount - 1 down to 0
    // and stops without wrapping inside the body. With six switches it visits 5 to 0, the reverse
    // of creation.
    for (size_t i = kCount; i-- > 0;) {
        std::free((handle->*kSwitchProperties[i].member).name);
    }
    delete handle;
}

// Creates the handle with its names and copies; null when any part fails.
LorvanAlgoHandle* CreateHandle(const LorvanAlgoInitParam* param) {
    // The nothrow form reports exhausted memory as null, so no exception crosses the C interface
    // from here. It pairs with the delete in DestroyHandle, while the strings pair with free.
    LorvanAlgoHandle* handle = new (std::nothrow) LorvanAlgoHandle();
    if (handle == nullptr) {
        return nullptr;
    }
    bool complete = true;
    // The loop goes on after a failed copy and only records it in complete, so a single check
    // below covers every name and one cleanup path is enough.
    for (const SwitchProperty& entry : kSwitchProperties) {
        PropertySwitch& target = handle->*entry.member;
        target.name = DuplicateString(entry.property);
        target.value = false;
        complete = complete && target.name != nullptr;
    }
    handle->configPath = DuplicateString(param->configPath);
    // A null auxString is allowed and replaced before copying, so a null member afterwards can
    // only mean a failed malloc. configPath has no such substitute, because CheckInitParam refuses
    // null there.
    handle->auxString = DuplicateString(param->auxString != nullptr ? param->auxString : "");
    handle->auxValue = param->auxValue;
    // Copies the table by value, so the handle does not depend on the host keeping its allocator
    // record. The pointer must already have passed CheckInitParam.
    handle->allocator = *param->allocator;
    if (!complete || handle->configPath == nullptr || handle->auxString == nullptr) {
        DestroyHandle(handle);
        return nullptr;
    }
    return handle;
}

// %p expects a void pointer and a function pointer does not convert to one implicitly, hence the
// explicit cast for the log lines.
template <typename F>
void* FunctionAddress(F* function) {
    return reinterpret_cast<void*>(function);
}

// The allocator pointer is tested before its members are read, and configPath is printed with %s
// only after it is known not to be null. The first failure line therefore prints addresses only.
bool CheckInitParam(const LorvanAlgoInitParam* param) {
    const zra_algo_mem_allocator_t* allocator = param->allocator;
    if (param->configPath == nullptr || allocator == nullptr) {
        LOGA(kLogError, "configPath = %p, allocator = %p",
             static_cast<const void*>(param->configPath), static_cast<const void*>(allocator));
        return false;
    }
    if (allocator->malloc == nullptr || allocator->free == nullptr ||
        allocator->get_ibuf == nullptr) {
        LOGA(kLogError, " malloc = %p, free = %p, get_ibuf = %p",
             FunctionAddress(allocator->malloc), FunctionAddress(allocator->free),
             FunctionAddress(allocator->get_ibuf));
        return false;
    }
    LOGA(kLogInfo, "configPath = %s, allocator = %p, malloc = %p, free = %p, get_ibuf = %p",
         param->configPath, static_cast<const void*>(allocator), FunctionAddress(allocator->malloc),
         FunctionAddress(allocator->free), FunctionAddress(allocator->get_ibuf));
    return true;
}

// Checks and corrects the moon rectangle in the caller's record.
bool CheckProcessParam(LorvanAlgoProcessParam* param) {
    LOGA(kLogInfo, "moonposition left: %d,moonposition top: %d,srcwidth: %d, srcheight: %d",
         param->moonPositionLeft, param->moonPositionTop, param->srcWidth, param->srcHeight);
    if (param->srcIbuf == nullptr || param->dstIbuf == nullptr) {
        LOGA(kLogError, "metaData = %p, srcIbuf = %p, dstIbuf = %p", param->metaData,
             static_cast<void*>(param->srcIbuf), static_cast<void*>(param->dstIbuf));
        return false;
    }
    // A start at or beyond the source edge leaves no pixel to keep, so it is refused rather than
    // corrected. Passing this test also guarantees non-negative positions, which the rounding in
    // FillWorkingCopy relies on.
    if (param->moonPositionLeft < 0 || param->moonPositionLeft >= param->srcWidth ||
        param->moonPositionTop < 0 || param->moonPositionTop >= param->srcHeight) {
        LOGA(kLogError, "Check moon Position Param error, ret = %d", RC_InvalidArgument);
        return false;
    }
    // A negative or oversized extent first becomes the full source extent, and the sums below then
    // trim it to what remains after the start. With srcHeight 3000, top 2900 and height 4000, the
    // height becomes 3000 and then 100. Zero passes unchanged and is caught later in ProcessFrame.
    if (param->moonPositionHeight < 0 || param->moonPositionHeight > param->srcHeight) {
        param->moonPositionHeight = param->srcHeight;
        LOGA(kLogError, "moonPositionWidth > srcWidth or moonPositionHeight > srcHeight");
    }
    if (param->moonPositionWidth < 0 || param->moonPositionWidth > param->srcWidth) {
        param->moonPositionWidth = param->srcWidth;
        LOGA(kLogError, "moonPositionWidth > srcWidth or moonPositionHeight > srcHeight");
    }
    // Top and height may each be close to INT32_MAX: sum them in 64 bits.
    if (static_cast<int64_t>(param->moonPositionTop) + param->moonPositionHeight >
        param->srcHeight) {
        param->moonPositionHeight = param->srcHeight - param->moonPositionTop;
        LOGA(kLogError, "moonPositionHeight change to :%d", param->moonPositionHeight);
    }
    if (static_cast<int64_t>(param->moonPositionLeft) + param->moonPositionWidth >
        param->srcWidth) {
        param->moonPositionWidth = param->srcWidth - param->moonPositionLeft;
        LOGA(kLogError, "moonPositionWidth change to :%d", param->moonPositionWidth);
    }
    return true;
}

// The rounding must follow the memcpy, which would otherwise overwrite it. Start and size are
// rounded down separately: left 13 and width 100 become 8 and 96, so the right edge moves from 113
// to 104. Neither far edge can grow, so a rectangle clipped to the source stays inside it. The
// caller's record keeps the unrounded values.
void FillWorkingCopy(LorvanAlgoHandle* handle, const LorvanAlgoProcessParam* param) {
    LorvanAlgoProcessParam* copy = &handle->algoProcessParam;
    std::memcpy(copy, param, kProcessParamCopyBytes);
    copy->moonPositionLeft = param->moonPositionLeft / kRoiAlign * kRoiAlign;
    copy->moonPositionTop = param->moonPositionTop / kRoiAlign * kRoiAlign;
    copy->moonPositionWidth = param->moonPositionWidth / kRoiAlign * kRoiAlign;
    copy->moonPositionHeight = param->moonPositionHeight / kRoiAlign * kRoiAlign;
}

// One frame's geometry as the library uses it.
struct FrameGeometry {
    const char* name;
    int32_t width;
    int32_t height;
    int32_t stride;
    uint64_t declaredSize;
    ibuf_t* ibuf;
};

// Rows of an NV12 frame, luma plus half as many of chroma: 1080 gives 1620, and an odd 5 gives 7.
// Widening before the multiplication keeps three times a large height from overflowing.
int64_t FrameRows(int32_t height) { return (3 * static_cast<int64_t>(height)) / 2; }

int64_t FrameSpan(const FrameGeometry& frame) {
    return static_cast<int64_t>(frame.stride) * FrameRows(frame.height);
}

// Holds when the rows fit the declared size and the declared size fits the real buffer. The sign
// and stride tests come before the span is cast to unsigned, where a negative span would turn into
// a huge number. Rows are limited to INT32_MAX because ProcessFrame later passes them as an int.
// The ibuf must not be null; CheckProcessParam has seen to that.
bool FrameFitsBuffer(const FrameGeometry& frame) {
    const uint32_t bufferSize = frame.ibuf->get_size(frame.ibuf);
    const int64_t span = FrameSpan(frame);
    const bool mapped = frame.ibuf->get_va(frame.ibuf) != nullptr;
    const bool fits = mapped && frame.width > 0 && frame.height > 0 &&
                      frame.stride >= frame.width && FrameRows(frame.height) <= INT32_MAX &&
                      static_cast<uint64_t>(span) <= frame.declaredSize &&
                      frame.declaredSize <= bufferSize;
    if (!fits) {
        LOGA_FN(kLogError, "LorvanAlgoProcess",
                "%s frame does not fit its buffer: address %s, width %d, height %d, stride %d, "
                "size %llu, buffer %u",
                frame.name, mapped ? "mapped" : "null", frame.width, frame.height, frame.stride,
                static_cast<unsigned long long>(frame.declaredSize), bufferSize);
    }
    return fits;
}

FrameGeometry SourceGeometry(const LorvanAlgoProcessParam& p) {
    return FrameGeometry{"source", p.srcWidth, p.srcHeight, p.srcStride, p.srcSize, p.srcIbuf};
}

FrameGeometry DestinationGeometry(const LorvanAlgoProcessParam& p) {
    return FrameGeometry{"destination",
                         static_cast<int32_t>(p.dstWidth),
                         static_cast<int32_t>(p.dstHeight),
                         static_cast<int32_t>(p.dstStride),
                         p.dstSize,
                         p.dstIbuf};
}

// Refuses frames that the copy, the crop or the paste would read or write
// beyond. Runs before any frame byte is written.
bool CheckFrameGeometry(const LorvanAlgoProcessParam& p) {
    const FrameGeometry src = SourceGeometry(p);
    const FrameGeometry dst = DestinationGeometry(p);
    if (!FrameFitsBuffer(src) || !FrameFitsBuffer(dst)) {
        return false;
    }
    // Only the destination is compared here, since CheckProcessParam has already clipped the
    // rectangle to the source and rounding cannot push it out again. The two frames may differ in
    // size, so the source limits alone would not protect the paste.
    const int64_t right = static_cast<int64_t>(p.moonPositionLeft) + p.moonPositionWidth;
    const int64_t bottom = static_cast<int64_t>(p.moonPositionTop) + p.moonPositionHeight;
    if (right > dst.width || bottom > dst.height) {
        LOGA_FN(kLogError, "LorvanAlgoProcess",
                "destination %dx%d cannot hold the moon rectangle right %lld, bottom %lld",
                dst.width, dst.height, static_cast<long long>(right),
                static_cast<long long>(bottom));
        return false;
    }
    return true;
}

bool SameGeometry(const FrameGeometry& a, const FrameGeometry& b) {
    return a.width == b.width && a.height == b.height && a.stride == b.stride;
}

int32_t CopySourceToDestination(LorvanAlgoHandle* handle) {
    const LorvanAlgoProcessParam& p = handle->algoProcessParam;
    if (p.srcIbuf == nullptr || p.dstIbuf == nullptr) {
        return RC_NullPointer;
    }
    const uint8_t* src = static_cast<const uint8_t*>(p.srcIbuf->get_va(p.srcIbuf));
    uint8_t* dst = static_cast<uint8_t*>(p.dstIbuf->get_va(p.dstIbuf));
    const FrameGeometry srcFrame = SourceGeometry(p);
    const FrameGeometry dstFrame = DestinationGeometry(p);
    // Source and destination may share one mapping, in which case the frame is already in place
    // and a copy would overlap itself.
    if (src == dst) {
        return RC_OK;
    }
    // Equal declared sizes allow one block copy, including any bytes after the last chroma row.
    // FrameFitsBuffer has already held both sizes against their buffers.
    if (static_cast<uint64_t>(p.srcSize) == p.dstSize) {
        return memcpy_s(dst, p.srcSize, src, p.srcSize) == 0 ? RC_OK : RC_Failed;
    }
    // Buffers of different sizes still get the frame, so that the destination
    // never shows anything but the source outside the moon rectangle.
    if (SameGeometry(srcFrame, dstFrame)) {
        const size_t span = static_cast<size_t>(FrameSpan(srcFrame));
        return memcpy_s(dst, span, src, span) == 0 ? RC_OK : RC_Failed;
    }
    // Only the strides differ, so each row moves width bytes and the destination's padding stays
    // as it was. A 4 x 4 frame going from stride 4 to stride 8 takes six such rows.
    if (srcFrame.width == dstFrame.width && srcFrame.height == dstFrame.height) {
        // Row by row between the two strides: luma rows, then chroma rows.
        const int64_t rows = FrameRows(srcFrame.height);
        return CopyPlane(dst, dstFrame.stride, src, srcFrame.stride,
                         static_cast<size_t>(srcFrame.width), rows) == rows
                   ? RC_OK
                   : RC_Failed;
    }
    return RC_InvalidArgument;
}

// The source dump reads chroma at srcScanline rows; only dump when those rows
// lie inside the frame buffer.
bool SourceDumpFits(const LorvanAlgoProcessParam& p) {
    // Chroma starts at row srcScanline and has half the height in rows. For scanline 1088, height
    // 1080 and stride 1920 the end is 1628 * 1920 = 3125760 bytes, beyond a tightly packed
    // 3110400, so the dump is skipped. The frame itself still goes on.
    const int64_t lastRow = static_cast<int64_t>(p.srcScanline) + p.srcHeight / 2;
    if (p.srcScanline < 0 || lastRow * p.srcStride > static_cast<int64_t>(p.srcSize)) {
        LOGA_FN(kLogError, "LorvanAlgoProcess",
                "srcScanline %d outside the source buffer, source dump skipped", p.srcScanline);
        return false;
    }
    return true;
}

int32_t ProcessFrame(LorvanAlgoHandle* handle, LorvanAlgoProcessParam* param) {
    // Read before any other work, so that the time handed to RunStageChain includes the checks and
    // the copy.
    const StageClock callStart = ReadStageClock();
    const bool dumpIn = handle->dumpIn.value;
    const bool pushBack = handle->pushBack.value;
    // Either switch replaces the host's rectangle, and does so in the caller's record, where the
    // host can see it. It happens before the check, so the fixed rectangle is clipped like any
    // other: a source 1000 wide leaves a width of 488, and one 512 wide is refused.
    if (handle->bypassDetection.value || handle->pressTest.value) {
        param->moonPositionLeft = 512;
        param->moonPositionTop = 512;
        param->moonPositionWidth = 512;
        param->moonPositionHeight = 512;
    }
    if (!CheckProcessParam(param)) {
        LOGA_FN(kLogError, "LorvanAlgoProcess", "CheckProcessParam failed, ret = %s",
                "RC_InvalidArgument");
        return RC_Failed;
    }
    // Must come after the check, which supplies the non-negative, clipped rectangle. From here on
    // the handle's copy is used, not the caller's record.
    FillWorkingCopy(handle, param);
    const LorvanAlgoProcessParam& p = handle->algoProcessParam;
    if (!CheckFrameGeometry(p)) {
        return RC_InvalidArgument;
    }
    uint8_t* src = static_cast<uint8_t*>(p.srcIbuf->get_va(p.srcIbuf));
    LOGA_FN(kLogInfo, "LorvanAlgoProcess", "show fusion result flag: %d",
            p.is_successful_fusion_processed);
    // Replaces the source pixels from the file before the dump and the copy, so both of them see
    // the pushed frame.
    if (pushBack) {
        LOGA_FN(kLogInfo, "LorvanAlgoProcess", "lorvan pushBack");
        ReadBufFromFile(src, p.srcWidth, static_cast<int>(FrameRows(p.srcHeight)), p.srcStride,
                        LORVAN_PUSHBACK_PATH, 0, true);
    }
    if (dumpIn && SourceDumpFits(p)) {
        DumpNv12("%s%s_lorvan_srcYuv_w%d_h%d_s%d.yuv", src, p.srcWidth, p.srcHeight, p.srcStride,
                 p.srcScanline);
    }
    CopySourceToDestination(handle);
    const Roi roi{p.moonPositionLeft, p.moonPositionTop, p.moonPositionWidth, p.moonPositionHeight};
    LOGA_FN(kLogInfo, "LorvanAlgoProcess", "Algo moonPos left:%d, top:%d, width:%d, height:%d",
            roi.left, roi.top, roi.width, roi.height);
    // Tested after the copy, so a rectangle under 8 pixels on a side, which rounds to zero,
    // reports an error with the copy step already run.
    if (roi.width < 1 || roi.height < 1) {
        LOGA_FN(kLogError, "LorvanAlgoProcess", "moon position error width:%d, height: %d",
                roi.width, roi.height);
        return -1;
    }
    return RunStageChain(handle, roi, callStart);
}

}  // namespace
}  // namespace lorvan

LORVAN_EXPORT int32_t LorvanAlgoInit(void** handle, const LorvanAlgoInitParam* param,
                                     uint64_t paramSize) {
    using namespace lorvan;
    // The banner hosts look for, word for word (CONTRIBUTING.md).
    LogPrint(kLogWarn, kAlgoTag, "use map instead of unordered_map, Compiled at %s %s\n",
             LORVAN_BUILD_TIME, LORVAN_BUILD_DATE);
    // The size must match exactly, which stops a host built with a different record layout before
    // any field is read.
    if (handle == nullptr || param == nullptr || paramSize != sizeof(LorvanAlgoInitParam)) {
        LOGA(kLogError,
             "handle = %p, param = %p, sizeofParam = %d, sizeof(LorvanAlgoInitParam) = %d",
             static_cast<void*>(handle), static_cast<const void*>(param),
             static_cast<int>(paramSize), static_cast<int>(sizeof(LorvanAlgoInitParam)));
        return RC_InvalidArgument;
    }
    if (!CheckInitParam(param)) {
        // The line names the check's code, the call returns RC_Failed; hosts know both.
        LOGA(kLogError, "CheckInitParam failed, ret = %s", "RC_NullPointer");
        return RC_Failed;
    }
    // Set before the handle is built, and only after the table and its three functions have been
    // checked.
    SetMemAllocator(param->allocator);
    LorvanAlgoHandle* algoHandle = CreateHandle(param);
    if (algoHandle == nullptr) {
        LOGA(kLogError, "new algoHandle failed!");
        return RC_Failed;
    }
    // The switches are read once per handle. ProcessFrame looks at the stored values, so a
    // property changed later reaches it only through a new init. The caller's handle pointer is
    // written after this, so a failed init leaves it untouched.
    for (const SwitchProperty& entry : kSwitchProperties) {
        PropertySwitch& target = algoHandle->*entry.member;
        target.value = ReadPropertySwitch(target.name);
    }
    LOGA(kLogInfo,
         "bypassalgo:%d, dumpIn:%d, dumpOut:%d, pushBack:%d, bypassDetection:%d, pressTest:%d",
         algoHandle->bypassalgo.value, algoHandle->dumpIn.value, algoHandle->dumpOut.value,
         algoHandle->pushBack.value, algoHandle->bypassDetection.value,
         algoHandle->pressTest.value);
    *handle = algoHandle;
    return RC_OK;
}

LORVAN_EXPORT int32_t LorvanAlgoProcess(void* handle, LorvanAlgoProcessParam* param,
                                        uint64_t paramSize) {
    using namespace lorvan;
    // The exact size match guards the cast and the field reads in ProcessFrame, which also writes
    // corrections back into this record.
    if (handle == nullptr || param == nullptr || paramSize != sizeof(LorvanAlgoProcessParam)) {
        LOGA(kLogError, "handle = %p, param = %p, sizeofParam = %d, sizeof(sizeOfParam) = %d",
             handle, static_cast<void*>(param), static_cast<int>(paramSize),
             static_cast<int>(sizeof(LorvanAlgoProcessParam)));
        return RC_InvalidArgument;
    }
    return ProcessFrame(static_cast<LorvanAlgoHandle*>(handle), param);
}

LORVAN_EXPORT int32_t LorvanAlgoDeinit(void** handle) {
    using namespace lorvan;
    if (handle == nullptr) {
        LOGA(kLogError, "handle = %p", static_cast<void*>(handle));
        return RC_NullPointer;
    }
    // A successful deinit sets the caller's pointer to null, so a second call through the same
    // variable ends here instead of freeing the handle twice. Other copies of the pointer are not
    // cleared.
    if (*handle == nullptr) {
        LOGA(kLogError, "*handle = %p", *handle);
        return RC_NullPointer;
    }
    DestroyHandle(static_cast<LorvanAlgoHandle*>(*handle));
    *handle = nullptr;
    return RC_OK;
}
