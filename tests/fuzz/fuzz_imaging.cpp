// Every image primitive on arbitrary sizes, strides and contents.
//
// Input: a selector byte picks the primitive, the next bytes its sizes,
// strides and parameters (negative and zero ones included), the rest fills
// its source planes. Each buffer is exactly as large as the primitive's
// geometry says (stride times rows; one byte when the geometry is empty or
// meaningless), so the sanitizer reports any access beyond it. Working
// buffers come from the host simulator, which must hold none afterwards.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_support.h"
#include "host_camera.h"
#include "imaging/crop_resize.h"
#include "imaging/dil_max.h"
#include "imaging/erosion_dilation.h"
#include "imaging/gaussian_blur.h"
#include "imaging/image_scale.h"
#include "imaging/merge_gauss.h"
#include "imaging/nv12_blending.h"
#include "imaging/resizeACC.h"
#include "pipeline/moon_mask.h"
#include "runtime/host_memory.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Bytes of `rows` rows of `stride` bytes, or 1 when that is not positive or
// far beyond any plane of the sizes drawn here (a primitive that accepted
// such a geometry would then overrun the one byte).
size_t Span(int stride, int64_t rows) {
    // The product is taken in 64 bits because a stride may be any int: INT32_MAX times 255 rows
    // overflows an int but not this. Sizes up to 64 MiB (67,108,864 bytes) pass, and a product of
    // zero falls back to one byte, so data() still points at real memory.
    const int64_t n = static_cast<int64_t>(stride) * rows;
    return n > 0 && n <= (int64_t{64} << 20) ? static_cast<size_t>(n) : 1;
}
// Luma rows plus half as many chroma rows, rounded down: height 5 gives 5 + 2 = 7. A height of
// zero or less gives 0 rows, which Span turns into one byte.
int64_t Nv12Rows(int height) { return height > 0 ? height + height / 2 : 0; }

// Every draw consumes input, so the order of the calls in a primitive's function is its input
// format. Reordering them changes what a saved input means.
class Case {
public:
    Case(const uint8_t* data, size_t size) : in_(data, size) {}
    fuzz::Reader& in() { return in_; }

    // A size in [-2, limit], mostly positive.
    int Size(int limit) { return in_.Int(-2, limit); }
    // A stride around `width`: below it, equal or beyond (within int).
    int Stride(int width) {
        // Crop passes a width that may be any 32-bit value, so the sum is formed in 64 bits and
        // clamped; INT32_MIN - 2 in int would be undefined behaviour in the harness itself.
        const int64_t stride = static_cast<int64_t>(width) + in_.Int(-2, 24);
        return static_cast<int>(std::clamp<int64_t>(stride, INT32_MIN, INT32_MAX));
    }
    // Repeats the unread input over the buffer without consuming it, so consecutive calls start
    // from the same bytes, and draws placed after a call would reuse bytes already seen as pixels.
    // With no input left, Fill writes its ramp.
    Bytes Source(size_t n) {
        Bytes b(n);
        fuzz::Fill(b.data(), n, in_.Rest(), in_.RestSize());
        return b;
    }
    // A fixed start value keeps runs repeatable, whatever a primitive leaves unwritten.
    static Bytes Target(size_t n) { return Bytes(n, 0xA5); }

private:
    fuzz::Reader in_;
};

void Crop(Case& c) {
    const int w = c.Size(160), h = c.Size(160), stride = c.Stride(w);
    lorvan::CropRegion region{c.in().Int(-4, 170), c.in().Int(-4, 170), c.Size(170), c.Size(170)};
    // About one input in eight gets an unrestricted value, to reach the extremes of the region
    // arithmetic. Exhausted input reads as zero, which also takes this branch and sets the field
    // to 0.
    if (c.in().Byte() % 8 == 0)
        region.left = c.in().Take<int32_t>();
    if (c.in().Byte() % 8 == 0)
        region.width = c.in().Take<int32_t>();
    // Drawn only after the width is final, since the stride follows it. A width of 1,000,000 with
    // height 100 would need about 150 MB, so Span then gives the target a single byte.
    const int dstStride = c.Stride(region.width);
    Bytes dst = Case::Target(Span(dstStride, Nv12Rows(region.height)));
    const Bytes src = c.Source(Span(stride, Nv12Rows(h)));
    lorvan::CropYuv(src.data(), w, h, stride, region, dst.data(), dstStride);
}

void Resize(Case& c) {
    const int w = c.Size(160), h = c.Size(160), stride = c.Stride(w);
    const int ow = c.Size(160), oh = c.Size(160), ostride = c.Stride(ow);
    Bytes src = c.Source(Span(stride, Nv12Rows(h)));
    Bytes dst = Case::Target(Span(ostride, Nv12Rows(oh)));
    lorvan::ResizeToDstYUV(src.data(), w, h, stride, dst.data(), ow, oh, ostride);
}

// InterpYuv takes no strides, so both frames are packed and the widths serve as strides.
void Interp(Case& c) {
    const int w = c.Size(160), h = c.Size(160), ow = c.Size(160), oh = c.Size(160);
    const Bytes src = c.Source(Span(w, Nv12Rows(h)));
    Bytes dst = Case::Target(Span(ow, Nv12Rows(oh)));
    lorvan::InterpYuv(src.data(), w, h, dst.data(), ow, oh);
}

// One plane only, hence plain heights instead of Nv12Rows; the source is packed and just the
// target has a stride.
void Scale(Case& c) {
    const int w = c.Size(160), h = c.Size(160), ow = c.Size(160), oh = c.Size(160);
    const int ostride = c.Stride(ow);
    const Bytes src = c.Source(Span(w, h));
    Bytes dst = Case::Target(Span(ostride, oh));
    lorvan::ImageScaleLanczosFixedMono(src.data(), w, h, dst.data(), ow, oh, ostride);
}

void Dilate(Case& c) {
    const int w = c.Size(200), h = c.Size(200), stride = c.Stride(w);
    const int radius = c.in().Int(-2, 9);
    // In place, the source buffer is also the target. That works with one allocation size because
    // both share the stride and height, and it is why src is not const here.
    const bool inPlace = c.in().Byte() % 2 == 0;
    Bytes src = c.Source(Span(stride, h));
    Bytes dst = Case::Target(Span(stride, h));
    lorvan::DilMax(src.data(), inPlace ? src.data() : dst.data(), w, h, stride, radius);
}

void Morphology(Case& c) {
    const int w = c.Size(200), h = c.Size(200), stride = c.Stride(w);
    // The kernel sides go up to 300 while the image sides stop at 200, so kernels larger than the
    // whole image occur, as do even, zero and negative ones.
    const int kw = c.in().Int(-3, 300), kh = c.in().Int(-3, 300);
    const int value = c.in().Byte();
    Bytes image = c.Source(Span(stride, h));
    lorvan::Erosion_Dilation_ACC(image.data(), w, h, stride, kw, kh, value);
}

void Gauss(Case& c) {
    const int w = c.Size(200), h = c.Size(200);
    const int kernel = c.in().Int(-2, 15);
    // Raw bits, so NaN, infinities, negative values and zero all occur.
    const float sigma = c.in().Take<float>();
    const Bytes src = c.Source(Span(w, h));
    Bytes dst = Case::Target(Span(w, h));
    lorvan::GaussianBlurSmallKernel(src.data(), dst.data(), w, h, kernel, sigma);
}

void GaussStrided(Case& c) {
    const int w = c.Size(200), h = c.Size(200), ss = c.Stride(w), ds = c.Stride(w);
    const float sigma = c.in().Byte() % 2 == 0 ? 11.0f : c.in().Take<float>();
    const Bytes src = c.Source(Span(ss, h));
    Bytes dst = Case::Target(Span(ds, h));
    // The work plane is packed at the image width, independent of the two strides. A primitive
    // that stepped through it by ss or ds would overrun it whenever that stride is larger.
    Bytes work = Case::Target(Span(w, h));
    lorvan::GaussianBlur11x11U8(src.data(), dst.data(), work.data(), w, h, ss, ds, 11, sigma);
}

void Kernel(Case& c) {
    const int size = c.in().Int(-2, 64);
    // Exactly one element per tap, so a write past the requested size is caught. A size of zero or
    // less still gets one element.
    std::vector<uint16_t> taps(size > 0 ? static_cast<size_t>(size) : 1);
    lorvan::GetGaussianKernel(size, taps.data(), c.in().Take<float>());
}

void Blend(Case& c) {
    // The target's width is drawn only to derive a stride; the blend call is never given it.
    const int dstH = c.Size(160), dstStride = c.Stride(c.Size(160));
    int32_t rect[4];
    for (int32_t& v : rect)
        v = c.in().Byte() % 8 == 0 ? c.in().Take<int32_t>() : c.in().Int(-4, 170);
    // The rectangle's own sides when they are plausible sizes, else others.
    const int64_t sideH = static_cast<int64_t>(rect[3]) - rect[1];
    // With unrestricted corners the difference can exceed an int, for example INT32_MAX - (-4), so
    // the subtraction is done in 64 bits. A rect of {10, 20, 74, 60} gives sides 64 and 40.
    const int64_t sideW = static_cast<int64_t>(rect[2]) - rect[0];
    const int height = sideH >= -2 && sideH <= 170 ? static_cast<int>(sideH) : c.Size(170);
    // Three out of four selector values keep the rectangle's own width, so that geometry agrees
    // and the blend can get past its argument checks; the rest draw an unrelated width.
    const int uvWidth = c.in().Byte() % 4 != 0 && sideW >= -2 && sideW <= 170
                            ? static_cast<int>(sideW)
                            : c.Size(170);
    const int srcStride = c.Stride(uvWidth);
    Bytes dst = Case::Target(Span(dstStride, Nv12Rows(dstH)));
    const Bytes src = c.Source(Span(srcStride, Nv12Rows(height)));
    lorvan::YuvNv12Blending(dst.data(), 0, dstH, dstStride, src.data(), uvWidth, height, srcStride,
                            rect);
}

void Median(Case& c) {
    const int w = c.Size(200), h = c.Size(200), stride = c.Stride(w);
    const Bytes src = c.Source(Span(stride, h));
    Bytes dst = Case::Target(Span(stride, h)), tmp = Case::Target(Span(stride, h));
    lorvan::median_3x3_separable(src.data(), dst.data(), tmp.data(), w, h, stride);
}

void Downscale(Case& c) {
    // Halves round toward zero: a 7 x 7 source gets a target stride around 3 and 3 rows, so the
    // odd last row and column have no room in the target.
    const int w = c.Size(200), h = c.Size(200), ss = c.Stride(w), ds = c.Stride(w / 2);
    const Bytes src = c.Source(Span(ss, h));
    Bytes dst = Case::Target(Span(ds, h / 2));
    lorvan::downscale_x4_avg_uv(src.data(), dst.data(), w, h, ss, ds);
}

void Binomial(Case& c) {
    const int w = c.Size(200), h = c.Size(200), stride = c.Stride(w);
    const Bytes src = c.Source(Span(stride, h));
    Bytes dst = Case::Target(Span(stride, h)), tmp = Case::Target(Span(stride, h));
    lorvan::binomial_blur_3x3(src.data(), dst.data(), tmp.data(), w, h, stride);
}

void Upscale(Case& c) {
    const int w = c.Size(120), h = c.Size(120), ss = c.Stride(w), ds = c.Stride(2 * w);
    const Bytes src = c.Source(Span(ss, h));
    // Twice the source rows, matching the stride drawn around twice the width: a 120 x 120 source
    // needs 240 rows of about 240 bytes.
    Bytes dst = Case::Target(Span(ds, 2 * static_cast<int64_t>(h)));
    lorvan::upscale_x4_bilinear(src.data(), dst.data(), w, h, ss, ds);
}

void Mask(Case& c) {
    const int w = c.Size(200), h = c.Size(200);
    const Bytes crop = c.Source(Span(w, h));
    Bytes mask = Case::Target(Span(w, h));
    lorvan::MoonMask(crop.data(), mask.data(), w, h);
}

// The three buffers have the same length and start with the same contents; merge is filled from
// the input too, not with the fixed target value.
void Merge(Case& c) {
    const int count = c.Size(5000);
    const Bytes crop = c.Source(Span(count, 1));
    const Bytes gauss = c.Source(Span(count, 1));
    Bytes merge = c.Source(Span(count, 1));
    lorvan::MergeGaussLuma(crop.data(), gauss.data(), merge.data(), count);
}

using Primitive = void (*)(Case&);
// The position is the selector: byte 18 picks 18 % 16 = 2, Interp. Adding, removing or moving an
// entry changes which primitive existing corpus files reach.
const Primitive kPrimitives[] = {Crop,     Resize,       Interp, Scale, Dilate, Morphology,
                                 Gauss,    GaussStrided, Kernel, Blend, Median, Downscale,
                                 Binomial, Upscale,      Mask,   Merge};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Runs once per process, before the first primitive can ask for a working buffer.
    static const bool installed = [] {
        lorvan::SetMemAllocator(hostsim::Allocator());
        return true;
    }();
    (void)installed;
    // Without a selector byte there is nothing to choose, and data[0] below would read past the
    // input.
    if (size == 0)
        return 0;
    Case c(data + 1, size - 1);
    kPrimitives[data[0] % (sizeof(kPrimitives) / sizeof(kPrimitives[0]))](c);
    // Checked after each input, so a leak is reported for the input that caused it. The value
    // printed is the raw selector; take it modulo the table size to find the primitive.
    if (hostsim::LiveAllocations() != 0)
        fuzz::Fail("buffers held", data[0]);
    return 0;
}
