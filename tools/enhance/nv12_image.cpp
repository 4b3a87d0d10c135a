#include "nv12_image.h"

#include <algorithm>

namespace lorvan_tool {
namespace {

// 16-bit fixed-point coefficients; each chroma row sums to zero, so grey
// stays exactly 128.
constexpr int kYr = 19595, kYg = 38470, kYb = 7471;
constexpr int kUr = -11059, kUg = -21709, kUb = 32768;
constexpr int kVr = 32768, kVg = -27439, kVb = -5329;
constexpr int kRv = 91881, kGu = -22554, kGv = -46802, kBu = 116130;

inline uint8_t Clamp(int v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

}  // namespace

int AlignedStride(int width) {
    return (width + kStrideAlignment - 1) / kStrideAlignment * kStrideAlignment;
}

Nv12Frame BgrToNv12(const cv::Mat& bgr) {
    CV_Assert(bgr.type() == CV_8UC3 && !bgr.empty());
    cv::Mat even;
    cv::copyMakeBorder(bgr, even, 0, bgr.rows % 2, 0, bgr.cols % 2, cv::BORDER_REPLICATE);
    Nv12Frame f;
    f.width = even.cols;
    f.height = even.rows;
    f.stride = AlignedStride(f.width);
    f.bytes.assign(Nv12Frame::SpanOf(f.stride, f.height), 0);
    for (int y = 0; y < f.height; ++y) {
        const uint8_t* p = even.ptr<uint8_t>(y);
        uint8_t* out = f.luma() + static_cast<size_t>(y) * f.stride;
        for (int x = 0; x < f.width; ++x, p += 3) {
            out[x] = static_cast<uint8_t>((kYr * p[2] + kYg * p[1] + kYb * p[0] + 32768) >> 16);
        }
    }
    for (int y = 0; y < f.height / 2; ++y) {
        const uint8_t* a = even.ptr<uint8_t>(2 * y);
        const uint8_t* b = even.ptr<uint8_t>(2 * y + 1);
        uint8_t* out = f.chroma() + static_cast<size_t>(y) * f.stride;
        for (int x = 0; x < f.width / 2; ++x) {
            const int i = 6 * x;
            const int bs = a[i] + a[i + 3] + b[i] + b[i + 3];
            const int gs = a[i + 1] + a[i + 4] + b[i + 1] + b[i + 4];
            const int rs = a[i + 2] + a[i + 5] + b[i + 2] + b[i + 5];
            // Sums of four pixels: shift by 18, offset 128 << 18.
            out[2 * x] = Clamp((kUr * rs + kUg * gs + kUb * bs + (128 << 18) + (1 << 17)) >> 18);
            out[2 * x + 1] =
                Clamp((kVr * rs + kVg * gs + kVb * bs + (128 << 18) + (1 << 17)) >> 18);
        }
    }
    return f;
}

cv::Mat Nv12RegionToBgr(const Nv12Frame& f, int left, int top, int width, int height) {
    CV_Assert(left >= 0 && top >= 0 && left % 2 == 0 && top % 2 == 0 && width > 0 && height > 0 &&
              left + width <= f.width && top + height <= f.height);
    cv::Mat bgr(height, width, CV_8UC3);
    const int chromaRows = f.height / 2;
    for (int y = 0; y < height; ++y) {
        const int fy = top + y;
        const uint8_t* luma = f.luma() + static_cast<size_t>(fy) * f.stride;
        // A last odd row has no chroma row of its own: it borrows the one above.
        const int cy = std::min(fy / 2, chromaRows - 1);
        const uint8_t* chroma = cy >= 0 ? f.chroma() + static_cast<size_t>(cy) * f.stride : nullptr;
        uint8_t* out = bgr.ptr<uint8_t>(y);
        for (int x = 0; x < width; ++x, out += 3) {
            const int fx = left + x;
            const int Y = luma[fx];
            int u = 0, v = 0;
            const int cx = fx / 2 * 2;
            if (chroma != nullptr && cx + 1 < f.stride) {
                u = chroma[cx] - 128;
                v = chroma[cx + 1] - 128;
            }
            out[0] = Clamp(Y + ((kBu * u + 32768) >> 16));
            out[1] = Clamp(Y + ((kGu * u + kGv * v + 32768) >> 16));
            out[2] = Clamp(Y + ((kRv * v + 32768) >> 16));
        }
    }
    return bgr;
}

cv::Mat Nv12ToBgr(const Nv12Frame& f, int width, int height) {
    return Nv12RegionToBgr(f, 0, 0, width > 0 ? width : f.width, height > 0 ? height : f.height);
}

}  // namespace lorvan_tool
