// LorvanAlgoProcess on arbitrary process records and frames.
//
// Input: the 596-byte record as the host would pass it, then the sizes of the
// two host buffers (their descriptors' get_size) and the frame contents. The
// record's own sizes and geometry are taken as they come, so they disagree
// with the buffers in every way; only its three pointers are replaced, each
// chosen by its own first byte: the source pointer becomes null or the
// source's descriptor, the destination pointer null, the source's (one buffer
// for both) or the destination's; the metadata pointer, only ever printed, a
// small number. Buffers end at guard pages.
//
// After every call: the result is one of the defined codes, the host holds no
// buffer of the library, and when the call succeeded on two buffers, the
// source is unchanged and, for frames of one geometry, the destination
// outside the moon rectangle is the source.
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "fuzz_support.h"
#include "host_camera.h"
#include "lorvan_algo.h"
#include "test_model.h"

namespace {

constexpr uint32_t kMaxBuffer = 4u << 20;

void* Handle() {
    static void* handle = [] {
        if (!testmodel::Use(testmodel::Network::kIdentity))
            fuzz::Fail("no identity model", 0);
        LorvanAlgoInitParam init{};
        init.configPath = "/vendor/etc/camera/lorvan.xml";
        init.allocator = hostsim::Allocator();
        void* h = nullptr;
        if (LorvanAlgoInit(&h, &init, sizeof(init)) != RC_OK)
            fuzz::Fail("init", 0);
        return h;
    }();
    return handle;
}

// Null for a selector that is 0 modulo 4, else `usual`, or `other` for 1.
ibuf_t* PickDescriptor(uint8_t selector, hostsim::Frame& usual, hostsim::Frame& other) {
    switch (selector % 4) {
        case 0:
            return nullptr;
        case 1:
            return other.ibuf();
        default:
            return usual.ibuf();
    }
}

// Frame rows as the library reads them: luma then chroma.
bool SameOutsideRoi(const LorvanAlgoProcessParam& p, const uint8_t* src, const uint8_t* dst) {
    const int w = p.srcWidth, h = p.srcHeight, stride = p.srcStride;
    const int left = p.moonPositionLeft / 8 * 8, top = p.moonPositionTop / 8 * 8;
    const int right = left + p.moonPositionWidth / 8 * 8;
    const int bottom = top + p.moonPositionHeight / 8 * 8;
    for (int r = 0; r < h + h / 2; ++r) {
        const bool chroma = r >= h;
        const int planeRow = chroma ? r - h : r;
        const bool rowInRoi = chroma ? planeRow >= top / 2 && planeRow < bottom / 2
                                     : planeRow >= top && planeRow < bottom;
        const size_t base = static_cast<size_t>(r) * stride;
        for (int c = 0; c < w; ++c) {
            if (rowInRoi && c >= left && c < right)
                continue;
            if (src[base + c] != dst[base + c])
                return false;
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < sizeof(LorvanAlgoProcessParam))
        return 0;
    LorvanAlgoProcessParam p;
    std::memcpy(&p, data, sizeof(p));
    fuzz::Reader in(data + sizeof(p), size - sizeof(p));
    const uint32_t srcBytes = in.Take<uint32_t>() % (kMaxBuffer + 1);
    const uint32_t dstBytes = in.Take<uint32_t>() % (kMaxBuffer + 1);
    hostsim::Frame src(srcBytes), dst(dstBytes);
    fuzz::Fill(src.data(), src.size(), in.Rest(), in.RestSize());
    std::memset(dst.data(), 0x5A, dst.size());

    p.srcIbuf = PickDescriptor(data[24], src, src);
    p.dstIbuf = PickDescriptor(data[93], dst, src);
    p.metaData = reinterpret_cast<void*>(static_cast<uintptr_t>(data[64]));
    const std::vector<uint8_t> before(src.data(), src.data() + src.size());

    void* handle = Handle();
    hostsim::ResetCounters();
    const int32_t rc = LorvanAlgoProcess(handle, &p, sizeof(p));
    if (!fuzz::DefinedResult(rc))
        fuzz::Fail("result code", rc);
    if (hostsim::LiveAllocations() != 0)
        fuzz::Fail("buffers held", hostsim::LiveAllocations());

    const bool twoFrames = p.srcIbuf == src.ibuf() && p.dstIbuf == dst.ibuf();
    if (rc == RC_OK && twoFrames) {
        if (std::memcmp(before.data(), src.data(), src.size()) != 0)
            fuzz::Fail("source written", 0);
        const bool sameGeometry = static_cast<int32_t>(p.dstWidth) == p.srcWidth &&
                                  static_cast<int32_t>(p.dstHeight) == p.srcHeight &&
                                  static_cast<int32_t>(p.dstStride) == p.srcStride;
        if (sameGeometry && !SameOutsideRoi(p, src.data(), dst.data())) {
            fuzz::Fail("destination outside the rectangle differs from the source", 0);
        }
    }
    return 0;
}
