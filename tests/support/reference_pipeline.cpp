/*
 * Computes one whole output frame in plain scalar loops. ProcessFrame fits the rectangle to the
 * source, crops it, scales the crop to the model's square, runs the caller's model on the luma and
 * scales the result back. A mask made from the same crop then decides, pixel by pixel, how much of
 * the model's luma replaces the original before the region is pasted. Planes carry no dimensions,
 * so the sizes passed beside them have to match. Many steps truncate to integers, so changing
 * their order or their number types can change output bytes.
 */
#include "reference_pipeline.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "imaging/unit_scale.h"
#include "model/model_contract.h"

namespace refpipe {
namespace {

constexpr int32_t kOk = 0;
// The lowest int32 value, distinct from the -1 that ProcessFrame returns for a region that rounds
// down to nothing.
constexpr int32_t kFailed = static_cast<int32_t>(0x80000000u);
constexpr int kSquare = lorvan::contract::kSquareSide;

float InverseByte() { return lorvan::kInverse255; }

int Clamp(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

uint8_t Med3(uint8_t a, uint8_t b, uint8_t c) {
    return std::min(std::max(a, b), std::max(c, std::min(a, b)));
}

// Reflection about the edge sample, which is not repeated.
int Reflect(int k, int n) {
    // One reflection has to land inside the plane, so the two-sample margin used by ScalePlane
    // needs n to be at least 3.
    if (k < 0) {
        return -k;
    }
    if (k >= n) {
        return 2 * (n - 1) - k;
    }
    return k;
}

}  // namespace

// ---- Frame entry -----------------------------------------------------------

bool CorrectMoonRect(int srcWidth, int srcHeight, Rect& r) {
    if (r.left < 0 || r.left >= srcWidth || r.top < 0 || r.top >= srcHeight) {
        return false;
    }
    // A negative or oversized length first becomes the full frame length and is then cut at the
    // frame edge below: in a frame 100 wide, left 40 with width -1 becomes 100, then 60. A length
    // of 0 passes through unchanged.
    if (r.height < 0 || r.height > srcHeight) {
        r.height = srcHeight;
    }
    if (r.width < 0 || r.width > srcWidth) {
        r.width = srcWidth;
    }
    if (r.top + r.height > srcHeight) {
        r.height = srcHeight - r.top;
    }
    if (r.left + r.width > srcWidth) {
        r.width = srcWidth - r.left;
    }
    return true;
}

// Rounds the origin and the size down separately, so the right edge can move by more than 7: left
// 13, width 30 ends at 43 before and at 8 + 24 = 32 after. MoonMask needs sizes divisible by 8 for
// its three halvings, and the chroma copies need an even origin. A side below 8 becomes 0.
Rect RoundRoi(const Rect& r) {
    return Rect{r.left / 8 * 8, r.top / 8 * 8, r.width / 8 * 8, r.height / 8 * 8};
}

// ---- Fixed-point plane scaler ----------------------------------------------

namespace {

// 20480 * K(n / 8) for the Keys kernel with a = -0.8, exact in integers:
// |t| < 1:      (a + 2)|t|^3 - (a + 3)|t|^2 + 1
// 1 <= |t| < 2: a|t|^3 - 5a|t|^2 + 8a|t| - 4a
int KeysScaled(int eighths) {
    const int n = std::abs(eighths);
    if (n < 8) {
        return 48 * n * n * n - 704 * n * n + 20480;
    }
    if (n < 16) {
        return -32 * n * n * n + 1280 * n * n - 16384 * n + 65536;
    }
    return 0;
}

std::array<WeightEntry, 64> BuildWeightTable() {
    std::array<WeightEntry, 64> table{};
    for (int py = 0; py < 8; ++py) {
        const std::array<int, 4> ay = KeysTaps(py);
        for (int px = 0; px < 8; ++px) {
            const std::array<int, 4> ax = KeysTaps(px);
            WeightEntry& e = table[8 * py + px];
            e.divisor = 0;
            for (int r = 0; r < 4; ++r) {
                for (int c = 0; c < 4; ++c) {
                    // With both phases 0 the single non-zero weight is 20480 * 20480 / 102400 =
                    // 4096. The division truncates, so the divisor is summed from the stored
                    // weights; a flat area then keeps its exact value.
                    e.w[r][c] = (ay[r] * ax[c]) / 102400;
                    e.divisor += e.w[r][c];
                }
            }
        }
    }
    return table;
}

}  // namespace

// Weights for the samples at -1, 0, 1 and 2 around a position p eighths past sample 0. For p = 4
// they are -2048, 12288, 12288 and -2048, which add up to 20480.
std::array<int, 4> KeysTaps(int p) {
    return {KeysScaled(8 + p), KeysScaled(p), KeysScaled(8 - p), KeysScaled(16 - p)};
}

const std::array<WeightEntry, 64>& WeightTable() {
    // Built once, on the first call, and shared by later calls.
    static const std::array<WeightEntry, 64> table = BuildWeightTable();
    return table;
}

void ScalePlane(const uint8_t* src, int inW, int inH, uint8_t* dst, int outW, int outH,
                int dstStride) {
    if (outW == 0 || outH == 0) {
        return;
    }
    // The plane with a mirrored margin of two samples on every side.
    const int pw = inW + 4;
    Bytes padded(static_cast<size_t>(pw) * (inH + 4));
    for (int r = 0; r < inH + 4; ++r) {
        for (int c = 0; c < pw; ++c) {
            padded[static_cast<size_t>(r) * pw + c] =
                src[static_cast<size_t>(Reflect(r - 2, inH)) * inW + Reflect(c - 2, inW)];
        }
    }
    // Source samples per output sample in units of 1 / 2^20. The division is done in float and
    // then truncated, so exact integer arithmetic could give another step for some sizes.
    const int64_t xStep =
        static_cast<int64_t>(static_cast<float>(inW) * 1048576.0f / static_cast<float>(outW));
    const int64_t yStep =
        static_cast<int64_t>(static_cast<float>(inH) * 1048576.0f / static_cast<float>(outH));
    const std::array<WeightEntry, 64>& table = WeightTable();
    for (int i = 0; i < outH; ++i) {
        // Position of the output sample's centre in the source, (i + 0.5) * ratio - 0.5, in units
        // of 1 / 2^22. The top bits give the sample and the next three the phase in eighths. Going
        // from 8 samples to 4, the step is 2097152 and i = 0 gives 2097152: sample 0, phase 4,
        // halfway to sample 1.
        int64_t py = (4 * static_cast<int64_t>(i) + 2) * yStep - 2097152;
        py = py < 0 ? -py : py;
        const int y0 = static_cast<int>(py >> 22);
        const int phaseY = static_cast<int>((py >> 19) & 7);
        for (int j = 0; j < outW; ++j) {
            int64_t px = (4 * static_cast<int64_t>(j) + 2) * xStep - 2097152;
            // When enlarging, the first centres fall before sample 0 and are mirrored about it:
            // from 4 samples to 8 the first position, -0.25, becomes 0.25, which is phase 2.
            px = px < 0 ? -px : px;
            const int x0 = static_cast<int>(px >> 22);
            const int phaseX = static_cast<int>((px >> 19) & 7);
            const WeightEntry& e = table[8 * phaseY + phaseX];
            int32_t sum = 0;
            for (int r = 0; r < 4; ++r) {
                for (int c = 0; c < 4; ++c) {
                    // The margin shifts indices by two, so x0 + 1 is source sample x0 - 1 and the
                    // four taps run to x0 + 2. At the borders they read the mirrored margin.
                    sum += e.w[r][c] * padded[static_cast<size_t>(y0 + 1 + r) * pw + (x0 + 1 + c)];
                }
            }
            int v = sum / e.divisor;
            // The negative outer weights can push a sharp edge below 0 or above 255.
            v = std::min(v, 255);
            v = std::max(v, 0);
            dst[static_cast<size_t>(i) * dstStride + j] = static_cast<uint8_t>(v);
        }
    }
}

Bytes InterpYuv(const Bytes& src, int inW, int inH, int outW, int outH) {
    if (inW == outW && inH == outH) {
        return Bytes(src.begin(), src.begin() + static_cast<size_t>(inW) * (3 * inH / 2));
    }
    const size_t inLuma = static_cast<size_t>(inW) * inH;
    const size_t outLuma = static_cast<size_t>(outW) * outH;
    const size_t inChroma = static_cast<size_t>(inW / 2) * (inH / 2);
    const size_t outChroma = static_cast<size_t>(outW / 2) * (outH / 2);
    Bytes u(inChroma), v(inChroma);
    // ScalePlane handles one component at a time, so the interleaved pairs are split here and
    // joined again after scaling.
    for (size_t k = 0; k < inChroma; ++k) {
        u[k] = src[inLuma + 2 * k];
        v[k] = src[inLuma + 2 * k + 1];
    }
    Bytes out(static_cast<size_t>(outW) * (3 * outH / 2));
    ScalePlane(src.data(), inW, inH, out.data(), outW, outH, outW);
    Bytes uOut(outChroma), vOut(outChroma);
    ScalePlane(u.data(), inW / 2, inH / 2, uOut.data(), outW / 2, outH / 2, outW / 2);
    ScalePlane(v.data(), inW / 2, inH / 2, vOut.data(), outW / 2, outH / 2, outW / 2);
    for (size_t k = 0; k < outChroma; ++k) {
        out[outLuma + 2 * k] = uOut[k];
        out[outLuma + 2 * k + 1] = vOut[k];
    }
    return out;
}

Bytes CropNv12(const uint8_t* frame, int frameHeight, int stride, const Rect& roi) {
    const int w = roi.width;
    const int h = roi.height;
    Bytes out(static_cast<size_t>(w) * (3 * h / 2));
    for (int r = 0; r < h; ++r) {
        for (int c = 0; c < w; ++c) {
            out[static_cast<size_t>(r) * w + c] =
                frame[static_cast<size_t>(roi.top + r) * stride + roi.left + c];
        }
    }
    const uint8_t* chroma = frame + static_cast<size_t>(frameHeight) * stride;
    for (int i = 0; i < h / 2; ++i) {
        for (int c = 0; c < w; ++c) {
            // One chroma row serves two luma rows, so the row offset is halved. The column offset
            // stays roi.left because a pair takes two bytes for two columns; an odd left would
            // swap the components.
            out[static_cast<size_t>(h + i) * w + c] =
                chroma[static_cast<size_t>(roi.top / 2 + i) * stride + roi.left + c];
        }
    }
    return out;
}

// ---- Morphology -------------------------------------------------------------

Bytes DilMax(const Bytes& plane, int width, int height, int radius) {
    Bytes out(plane.size());
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            uint8_t best = 0;
            for (int i = -radius; i <= radius; ++i) {
                const int yy = Clamp(y + i, 0, height - 1);
                for (int j = -radius; j <= radius; ++j) {
                    const int xx = Clamp(x + j, 0, width - 1);
                    best = std::max(best, plane[static_cast<size_t>(yy) * width + xx]);
                }
            }
            out[static_cast<size_t>(y) * width + x] = best;
        }
    }
    return out;
}

bool SpreadValue(Bytes& plane, int width, int height, int kWidth, int kHeight, uint8_t value) {
    // The window has to fit in the plane: a reach of 7 needs at least 15 samples each way. On
    // refusal the plane is left untouched.
    if (kWidth > 255 || kHeight > 255 || 2 * kWidth + 1 > width || 2 * kHeight + 1 > height) {
        return false;
    }
    // Searching a copy keeps newly written values from spreading again within the same call.
    const Bytes frozen = plane;
    for (int y = 0; y < height; ++y) {
        const int y0 = std::max(0, y - kHeight);
        const int y1 = std::min(height - 1, y + kHeight);
        for (int x = 0; x < width; ++x) {
            const int x0 = std::max(0, x - kWidth);
            const int x1 = std::min(width - 1, x + kWidth);
            bool found = false;
            for (int yy = y0; yy <= y1 && !found; ++yy) {
                for (int xx = x0; xx <= x1; ++xx) {
                    if (frozen[static_cast<size_t>(yy) * width + xx] == value) {
                        found = true;
                        break;
                    }
                }
            }
            if (found) {
                plane[static_cast<size_t>(y) * width + x] = value;
            }
        }
    }
    return true;
}

// ---- Mask pyramid smoothing -------------------------------------------------

Bytes Median3x3Separable(const Bytes& src, int w, int h) {
    // Takes the median of three row medians, which can differ from the median of all nine: rows 0
    // 9 9, 0 9 9 and 0 0 0 give 9, while the true median is 0. Border pixels are copied from the
    // source.
    auto at = [w](const Bytes& p, int y, int x) { return p[static_cast<size_t>(y) * w + x]; };
    Bytes tmp(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const bool edge = x == 0 || x == w - 1;
            tmp[static_cast<size_t>(y) * w + x] =
                edge ? at(src, y, x) : Med3(at(src, y, x - 1), at(src, y, x), at(src, y, x + 1));
        }
    }
    Bytes dst(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const bool edge = y == 0 || y == h - 1 || x == 0 || x == w - 1;
            dst[static_cast<size_t>(y) * w + x] =
                edge ? at(src, y, x) : Med3(at(tmp, y - 1, x), at(tmp, y, x), at(tmp, y + 1, x));
        }
    }
    return dst;
}

Bytes Downscale2x2(const Bytes& src, int w, int h) {
    const int ow = w / 2;
    const int oh = h / 2;
    Bytes dst(static_cast<size_t>(ow) * oh);
    for (int j = 0; j < oh; ++j) {
        for (int i = 0; i < ow; ++i) {
            const int a = src[static_cast<size_t>(2 * j) * w + 2 * i];
            const int b = src[static_cast<size_t>(2 * j) * w + 2 * i + 1];
            const int c = src[static_cast<size_t>(2 * j + 1) * w + 2 * i];
            const int d = src[static_cast<size_t>(2 * j + 1) * w + 2 * i + 1];
            // Each rounding step rounds halves up, so the result can exceed the rounded mean: 0,
            // 1, 0, 0 gives 1 and 0 for the pairs, then 1. An odd last row or column is dropped.
            dst[static_cast<size_t>(j) * ow + i] =
                static_cast<uint8_t>((((a + b + 1) >> 1) + ((c + d + 1) >> 1) + 1) >> 1);
        }
    }
    return dst;
}

Bytes BinomialBlur3x3(const Bytes& src, int w, int h) {
    Bytes tmp(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y) {
        const int up = Clamp(y - 1, 0, h - 1);
        const int down = Clamp(y + 1, 0, h - 1);
        for (int x = 0; x < w; ++x) {
            // Weights 1, 2, 1, vertically and then horizontally, truncating after each pass. A
            // lone 255 among zeros becomes 127 and then 63 at its centre.
            tmp[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>(
                (src[static_cast<size_t>(up) * w + x] + 2 * src[static_cast<size_t>(y) * w + x] +
                 src[static_cast<size_t>(down) * w + x]) >>
                2);
        }
    }
    Bytes dst(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y) {
        const uint8_t* row = tmp.data() + static_cast<size_t>(y) * w;
        for (int x = 0; x < w; ++x) {
            const int left = Clamp(x - 1, 0, w - 1);
            const int right = Clamp(x + 1, 0, w - 1);
            dst[static_cast<size_t>(y) * w + x] =
                static_cast<uint8_t>((row[left] + 2 * row[x] + row[right]) >> 2);
        }
    }
    return dst;
}

Bytes UpscaleBilinear2x(const Bytes& src, int w, int h) {
    const int ow = 2 * w;
    const int oh = 2 * h;
    Bytes dst(static_cast<size_t>(ow) * oh);
    for (int Y = 0; Y < oh; ++Y) {
        const int yn = Y >> 1;
        const int yf = Clamp((Y & 1) ? yn + 1 : yn - 1, 0, h - 1);
        for (int X = 0; X < ow; ++X) {
            const int xn = X >> 1;
            // The second sample lies on the side the output pixel leans to: X = 2 uses samples 1
            // and 0, X = 3 uses 1 and 2. Nearest and far weigh 3 to 1 per axis, hence 9, 3, 3, 1.
            // At the border the far sample clamps to the near one.
            const int xf = Clamp((X & 1) ? xn + 1 : xn - 1, 0, w - 1);
            const int nn = src[static_cast<size_t>(yn) * w + xn];
            const int nf = src[static_cast<size_t>(yn) * w + xf];
            const int fn = src[static_cast<size_t>(yf) * w + xn];
            const int ff = src[static_cast<size_t>(yf) * w + xf];
            dst[static_cast<size_t>(Y) * ow + X] =
                static_cast<uint8_t>((9 * nn + 3 * nf + 3 * fn + ff + 8) >> 4);
        }
    }
    return dst;
}

// ---- Gaussian blur ----------------------------------------------------------

std::array<uint16_t, 11> GaussianTaps11(float sigma) {
    constexpr int kSize = 11;
    const double s = sigma;
    const float c = static_cast<float>(kSize - 1) * 0.5f;
    float taps[kSize];
    for (int i = 0; i < kSize; ++i) {
        const float x = static_cast<float>(i) - c;
        const double xd = x;
        taps[i] = static_cast<float>(std::exp((xd * (xd * -0.5)) * (1.0 / (s * s))));
    }
    double sum = 0.0;
    for (float t : taps) {
        sum += t;
    }
    // The first tap is divided by the sum while the others are multiplied by its reciprocal; the
    // two can round differently in the last bit.
    taps[0] = static_cast<float>(taps[0] / sum);
    const double inv = 1.0 / sum;
    for (int i = 1; i < kSize; ++i) {
        taps[i] = static_cast<float>(taps[i] * inv);
    }
    std::array<uint16_t, 11> out{};
    int total = 0;
    for (int i = 0; i < kSize; ++i) {
        out[i] = static_cast<uint16_t>(static_cast<double>(taps[i] * 255.0f) + 0.5);
        total += out[i];
    }
    // The centre tap absorbs the rounding error so that the taps sum to 255. For sigma 11 the
    // rounded taps total 256, and the centre goes from 24 to 23.
    out[kSize / 2] = static_cast<uint16_t>(out[kSize / 2] + (255 - total));
    return out;
}

Bytes GaussianBlur11(const Bytes& src, int w, int h, float sigma) {
    const std::array<uint16_t, 11> taps = GaussianTaps11(sigma);
    // Half the tap sum, 255 >> 1 = 127, is added for rounding. The taps sum to 255 but the shift
    // divides by 256, so full white loses one step per pass: (255 * 255 + 127) >> 8 = 254, then
    // (255 * 254 + 127) >> 8 = 253. Zero stays zero.
    const uint32_t addend =
        ((taps[5] + 2u * (taps[0] + taps[1] + taps[2] + taps[3] + taps[4])) >> 1) & 0x7FFF;
    auto mirror = [](int i, int n) {
        // A single reflection covers the reach of five samples only if the plane has at least 6
        // each way.
        if (i < 0) {
            return -i;
        }
        if (i > n - 1) {
            return 2 * (n - 1) - i;
        }
        return i;
    };
    auto tap = [&taps](int d) { return static_cast<uint32_t>(taps[5 - std::abs(d)]); };
    Bytes mid(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            uint32_t sum = addend;
            for (int d = -5; d <= 5; ++d) {
                sum += tap(d) * src[static_cast<size_t>(y) * w + mirror(x + d, w)];
            }
            mid[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>(sum >> 8);
        }
    }
    Bytes dst(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            uint32_t sum = addend;
            for (int d = -5; d <= 5; ++d) {
                sum += tap(d) * mid[static_cast<size_t>(mirror(y + d, h)) * w + x];
            }
            dst[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>(sum >> 8);
        }
    }
    return dst;
}

// ---- Model, mask, merge -----------------------------------------------------

float ByteToInput(uint8_t sample) { return static_cast<float>(sample) * InverseByte(); }

uint8_t OutputToByte(float value) {
    double v = static_cast<double>(value * 255.0f);
    // The upper limit comes first: fmin returns the number when the other argument is NaN, so a
    // NaN ends as 255. The final cast truncates.
    v = std::fmin(v, 255.0);
    v = std::fmax(v, 0.0);
    return static_cast<uint8_t>(v);
}

// Fills only the luma square; ProcessFrame supplies the chroma behind it.
void IdentityModel(const uint8_t* in, uint8_t* out) {
    for (int i = 0; i < kSquare * kSquare; ++i) {
        out[i] = OutputToByte(ByteToInput(in[i]));
    }
}

MaskStats MeasureMaskStats(const Bytes& luma, int w, int h) {
    const size_t count = static_cast<size_t>(w) * h;
    int minimum = 256;
    uint64_t sum = 0;
    for (size_t i = 0; i < count; ++i) {
        minimum = std::min(minimum, static_cast<int>(luma[i]));
        sum += luma[i];
    }
    MaskStats s{};
    s.minMoon = minimum;
    s.meanMoon = static_cast<int>(sum / count);
    // Both thresholds lie at least 10 above the minimum. Minimum 20 and mean 120 give 100 here and
    // 85 below; minimum 20 and mean 24 give 30 for both, which leaves no middle band in MoonMask.
    // The plane must not be empty, since the mean divides by count.
    s.lumaTh = static_cast<int>(std::max((s.meanMoon - s.minMoon) * 0.8, 10.0) + s.minMoon);
    s.lumaTh2 = static_cast<int>(std::max((s.meanMoon - s.minMoon) * 0.65, 10.0) + s.minMoon);
    return s;
}

bool MoonMask(const Bytes& cropLuma, int w, int h, Bytes& mask) {
    const size_t count = static_cast<size_t>(w) * h;
    const Bytes luma(cropLuma.begin(), cropLuma.begin() + count);
    const Bytes smooth =
        Median3x3Separable(Median3x3Separable(Median3x3Separable(luma, w, h), w, h), w, h);
    const MaskStats s = MeasureMaskStats(smooth, w, h);
    mask.assign(count, 0);
    for (size_t i = 0; i < count; ++i) {
        const int p = smooth[i];
        mask[i] = p < s.lumaTh2 ? 0 : (p < s.lumaTh ? 170 : 255);
    }
    // Zeros spread first, wiping out bright spots too small to hold a 15 by 15 window away from
    // the border; 255 then grows back from what is left. The reverse order would enlarge small
    // spots instead. A side of 8 is refused here.
    if (!SpreadValue(mask, w, h, 7, 7, 0) || !SpreadValue(mask, w, h, 7, 7, 255)) {
        return false;
    }
    constexpr int kEdge = 16;
    for (int r = 0; r < h; ++r) {
        for (int c = 0; c < w; ++c) {
            // Clears 16 rows or columns at the start but 15 at the end: with h = 64, rows 16 to 48
            // remain. A side of 24 or less leaves the whole mask at zero.
            if (r < kEdge || r > h - kEdge || c < kEdge || c > w - kEdge) {
                mask[static_cast<size_t>(r) * w + c] = 0;
            }
        }
    }
    // Softens at one eighth of the size, where five blur passes reach five samples, or 40
    // full-size pixels. Three doublings restore w by h only because both are multiples of 8.
    Bytes level = Downscale2x2(Downscale2x2(Downscale2x2(mask, w, h), w / 2, h / 2), w / 4, h / 4);
    for (int pass = 0; pass < 5; ++pass) {
        level = BinomialBlur3x3(level, w / 8, h / 8);
    }
    mask = UpscaleBilinear2x(
        UpscaleBilinear2x(UpscaleBilinear2x(level, w / 8, h / 8), w / 4, h / 4), w / 2, h / 2);
    return true;
}

uint8_t MergeSample(uint8_t crop, uint8_t superResolved, uint8_t gauss) {
    const float o = static_cast<float>(crop);
    const float t = static_cast<float>(static_cast<int>(superResolved) - static_cast<int>(crop)) *
                    InverseByte();
    // A gauss of 0 gives back the crop sample exactly. fmaf rounds once, so a separate multiply
    // and add could differ in the byte after truncation.
    const float v = std::fmaf(static_cast<float>(gauss), t, o);
    if (v < 0.0f) {
        return 0;
    }
    if (v > 255.0f) {
        return 255;
    }
    return static_cast<uint8_t>(v);
}

// ---- Whole frame ------------------------------------------------------------

namespace {

// The destination as the frame entry leaves it: the whole buffer when both
// have the same size, else the frame's span when both have the same
// geometry, else the frame row by row between the two strides when only the
// strides differ; untouched otherwise, and when source and destination are
// one buffer.
void CopySource(const FrameInput& in, Bytes& dst) {
    // The result was already filled from in.dst, which is the source here.
    if (in.src == in.dst) {
        return;
    }
    const size_t rows = static_cast<size_t>(3 * in.srcHeight / 2);
    if (static_cast<uint64_t>(in.srcSize) == in.dstSize) {
        std::memcpy(dst.data(), in.src, in.srcSize);
    } else if (in.srcWidth == in.dstWidth && in.srcHeight == in.dstHeight &&
               in.srcStride == in.dstStride) {
        std::memcpy(dst.data(), in.src, static_cast<size_t>(in.srcStride) * rows);
    } else if (in.srcWidth == in.dstWidth && in.srcHeight == in.dstHeight) {
        for (size_t r = 0; r < rows; ++r) {
            // Copies the visible width only, so the destination's row padding keeps its bytes.
            std::memcpy(dst.data() + r * in.dstStride, in.src + r * in.srcStride, in.srcWidth);
        }
    }
}

}  // namespace

FrameResult ProcessFrame(const FrameInput& in) {
    FrameResult result{};
    result.dst.assign(in.dst, in.dst + in.dstSize);
    Rect moon = in.moon;
    if (!CorrectMoonRect(in.srcWidth, in.srcHeight, moon)) {
        result.rc = kFailed;
        return result;
    }
    const Rect roi = RoundRoi(moon);
    result.roi = roi;
    // Done before the size check, so a region too small to process, or one the mask refuses, still
    // goes through the plain copy. A rejected origin returns earlier, with the destination's old
    // bytes.
    CopySource(in, result.dst);
    if (roi.width < 1 || roi.height < 1) {
        result.rc = -1;
        return result;
    }
    const int w = roi.width;
    const int h = roi.height;

    // Super-resolution chain.
    const Bytes crop = CropNv12(in.src, in.srcHeight, in.srcStride, roi);
    const Bytes square = InterpYuv(crop, w, h, kSquare, kSquare);
    const size_t squareLuma = static_cast<size_t>(kSquare) * kSquare;
    Bytes luma(square.begin(), square.begin() + squareLuma);
    if (in.fusion) {
        // Spreads bright luma over a 7 by 7 window before the model sees it; the chroma is not
        // touched.
        luma = DilMax(luma, kSquare, kSquare, 3);
    }
    Bytes srYuv(square.size());
    in.model(luma.data(), srYuv.data());
    // Overwrites whatever the model left in the chroma part with the scaled source chroma.
    std::copy(square.begin() + squareLuma, square.end(), srYuv.begin() + squareLuma);
    Bytes merged = InterpYuv(srYuv, kSquare, kSquare, w, h);

    // Mask and merge.
    Bytes mask;
    if (!MoonMask(crop, w, h, mask)) {
        result.rc = kFailed;
        return result;
    }
    const Bytes gauss = GaussianBlur11(mask, w, h, 11.0f);
    for (size_t i = 0; i < static_cast<size_t>(w) * h; ++i) {
        // Only luma is blended. The chroma is pasted as scaled, even where the mask is 0.
        merged[i] = MergeSample(crop[i], merged[i], gauss[i]);
        result.softMaskNonZero += gauss[i] > 0 ? 1 : 0;
        // 253 is the most that a mask value of 255 keeps after the two blur passes.
        result.softMaskFull += gauss[i] >= 253 ? 1 : 0;
    }

    // Paste at the ROI; chroma from the pair that holds the left column.
    uint8_t* dst = result.dst.data();
    for (int i = 0; i < h; ++i) {
        std::memcpy(dst + static_cast<size_t>(roi.top + i) * in.dstStride + roi.left,
                    merged.data() + static_cast<size_t>(i) * w, w);
    }
    for (int j = 0; j < h / 2; ++j) {
        std::memcpy(dst + static_cast<size_t>(in.dstHeight + roi.top / 2 + j) * in.dstStride +
                        (roi.left & ~1),
                    merged.data() + static_cast<size_t>(h + j) * w, w);
    }
    result.rc = kOk;
    return result;
}

}  // namespace refpipe
