// A plain, independent model of what LorvanAlgoProcess does to a frame,
// written per sample with direct window scans. It is kept apart from the
// library and from its per-primitive references (src/reference) on purpose:
// the golden tests drive liblorvan.so from outside, as a host does, and must
// not link a second copy of the library's internals (its process-wide
// allocator and buffer list among them) beside it; and a frame computed by
// code that shares nothing with the library catches a rule read wrongly in
// both a primitive and its reference. A change of behaviour in any stage of
// the library, the frame entry's copy of the source included, is made here
// too.
#ifndef LORVAN_TESTS_REFERENCE_PIPELINE_H
#define LORVAN_TESTS_REFERENCE_PIPELINE_H

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

namespace refpipe {

using Bytes = std::vector<uint8_t>;

// ---- Frame entry -----------------------------------------------------------

struct Rect {
    int left;
    int top;
    int width;
    int height;
};

// The caller's moon rectangle after the entry corrections. False when the
// check rejects it (left or top outside the source); `rect` is then unchanged.
bool CorrectMoonRect(int srcWidth, int srcHeight, Rect& rect);
// Each value rounded toward zero to a multiple of 8.
Rect RoundRoi(const Rect& rect);

// ---- Fixed-point plane scaler ----------------------------------------------

// Taps of phase p (0..7) scaled by 20480, at the distances 1 + f, f, 1 - f, 2 - f.
std::array<int, 4> KeysTaps(int phase);

struct WeightEntry {
    int w[4][4];
    int divisor;
};
// 64 entries, index 8 * vertical phase + horizontal phase.
const std::array<WeightEntry, 64>& WeightTable();

// Scales an unpadded plane; dst rows are dstStride apart.
void ScalePlane(const uint8_t* src, int inW, int inH, uint8_t* dst, int outW, int outH,
                int dstStride);
// Scales an unpadded NV12 image (chroma split as one flat run of pairs).
Bytes InterpYuv(const Bytes& src, int inW, int inH, int outW, int outH);
// Cuts a rectangle out of an NV12 frame into an unpadded NV12 image.
Bytes CropNv12(const uint8_t* frame, int frameHeight, int stride, const Rect& roi);

// ---- Morphology -------------------------------------------------------------

// Square maximum of the given radius, borders replicated; unpadded plane.
Bytes DilMax(const Bytes& plane, int width, int height, int radius);
// Every sample with `value` inside its clipped window takes `value`.
// False when the window does not fit the plane (the library's rejection).
bool SpreadValue(Bytes& plane, int width, int height, int kWidth, int kHeight, uint8_t value);

// ---- Mask pyramid smoothing -------------------------------------------------

Bytes Median3x3Separable(const Bytes& src, int width, int height);
Bytes Downscale2x2(const Bytes& src, int width, int height);  // to width/2 x height/2
Bytes BinomialBlur3x3(const Bytes& src, int width, int height);
Bytes UpscaleBilinear2x(const Bytes& src, int width, int height);  // to 2w x 2h

// ---- Gaussian blur ----------------------------------------------------------

// Integer taps for kernel size 11 and the given sigma (> 0), summing to 255.
std::array<uint16_t, 11> GaussianTaps11(float sigma);
Bytes GaussianBlur11(const Bytes& src, int width, int height, float sigma);

// ---- Model, mask, merge -----------------------------------------------------

// Runs the network on the luma working square; writes as many bytes.
using ModelFn = std::function<void(const uint8_t* in, uint8_t* out)>;
// A network that copies its input, through the float conversions.
void IdentityModel(const uint8_t* in, uint8_t* out);
float ByteToInput(uint8_t sample);
uint8_t OutputToByte(float value);

struct MaskStats {
    int minMoon;
    int meanMoon;
    int lumaTh;
    int lumaTh2;
};
MaskStats MeasureMaskStats(const Bytes& luma, int width, int height);
// The mask plane of the crop's luma; false when the morphology rejects the size.
bool MoonMask(const Bytes& cropLuma, int width, int height, Bytes& mask);
// One merged luma sample.
uint8_t MergeSample(uint8_t crop, uint8_t superResolved, uint8_t gauss);

// ---- Whole frame ------------------------------------------------------------

struct FrameInput {
    const uint8_t* src;
    int srcWidth, srcHeight, srcStride;
    uint32_t srcSize;
    // The destination frame as the host handed it (copied, not written).
    const uint8_t* dst;
    int dstWidth, dstHeight, dstStride;
    uint64_t dstSize;
    Rect moon;  // as the host passes it, before corrections
    bool fusion;
    ModelFn model;
};

struct FrameResult {
    int32_t rc;
    Rect roi;   // rounded, zero when the check failed
    Bytes dst;  // expected destination bytes (dstSize of them)
    // Samples of the soft mask above 0 and at 253 (full moon), for telling
    // whether a case reached both sides of the blend.
    int softMaskNonZero;
    int softMaskFull;
};

FrameResult ProcessFrame(const FrameInput& in);

}  // namespace refpipe

#endif  // LORVAN_TESTS_REFERENCE_PIPELINE_H
