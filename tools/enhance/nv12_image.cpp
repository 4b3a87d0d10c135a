/*
 * Turns pictures into NV12 frames and frames back into BGR pictures. On the way in, BgrToNv12
 * sizes a buffer and PictureToNv12 fills it two rows at a time, with RowAsBgr8 first bringing each
 * row, whatever its depth and channels, to plain 8-bit triples. On the way back, Nv12ToBgr is the
 * whole-frame case of Nv12RegionToBgr. Pictures and rectangles are checked with CV_Assert, which
 * throws, so no result comes from a bad one.
 */
#include "nv12_image.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "colour_rows.h"
#include "pool_ranges.h"

namespace lorvan_tool {

// Rounds up to a multiple of kStrideAlignment and leaves exact multiples alone: 100 gives 163 / 64
// * 64 = 128, 64 gives 127 / 64 * 64 = 64.
int AlignedStride(int width) {
    return (width + kStrideAlignment - 1) / kStrideAlignment * kStrideAlignment;
}

bool IsToolPicture(const cv::Mat& p) {
    return !p.empty() && p.dims == 2 && (p.depth() == CV_8U || p.depth() == CV_16U) &&
           (p.channels() == 1 || p.channels() == 3 || p.channels() == 4);
}

int FrameSide(int pictureSide) { return pictureSide + pictureSide % 2; }

namespace {

// Row pairs per band of the conversion: enough work to outweigh handing a
// band to a thread.
constexpr int kPairsPerBand = 64;

// 16-bit to 8-bit samples, rounded to the nearest: v * 255 / 65535.
const uint8_t* EightBitTable() {
    // Built once, by the first 16-bit row. C++ guards the initialisation of a local static, which
    // is needed here because bands on several threads can ask for the table at once.
    static const std::vector<uint8_t> table = [] {
        std::vector<uint8_t> t(65536);
        // Adding 32767, half the divisor, makes the integer division round: 128 gives 65407 /
        // 65535 = 0, 129 gives 65662 / 65535 = 1.
        for (uint32_t v = 0; v < 65536; ++v)
            t[v] = static_cast<uint8_t>((v * 255 + 32767) / 65535);
        return t;
    }();
    return table.data();
}

// One picture row as 8-bit B, G, R triples, `width` of them, the last
// column repeated.
void RowAsBgr8(const cv::Mat& p, int y, int width, uint8_t* out) {
    const int channels = p.channels();
    const int cols = p.cols;
    if (p.depth() == CV_8U) {
        const uint8_t* row = p.ptr<uint8_t>(y);
        if (channels == 3) {
            // The row as it is, then its last pixel repeated.
            const int inside = std::min(width, cols);
            std::memcpy(out, row, static_cast<size_t>(inside) * 3);
            for (int x = inside; x < width; ++x)
                std::memcpy(out + 3 * x, row + 3 * (cols - 1), 3);
            return;
        }
        for (int x = 0; x < width; ++x, out += 3) {
            // Past the last column min holds the index at cols - 1, which repeats that pixel; a
            // fourth sample, alpha, is stepped over and not copied.
            const uint8_t* s = row + static_cast<size_t>(std::min(x, cols - 1)) * channels;
            if (channels == 1) {
                out[0] = out[1] = out[2] = s[0];
            } else {
                out[0] = s[0];
                out[1] = s[1];
                out[2] = s[2];
            }
        }
        return;
    }
    const uint8_t* table = EightBitTable();
    const uint16_t* row = p.ptr<uint16_t>(y);
    for (int x = 0; x < width; ++x, out += 3) {
        const uint16_t* s = row + static_cast<size_t>(std::min(x, cols - 1)) * channels;
        if (channels == 1) {
            out[0] = out[1] = out[2] = table[s[0]];
        } else {
            out[0] = table[s[0]];
            out[1] = table[s[1]];
            out[2] = table[s[2]];
        }
    }
}

}  // namespace

// The caller must provide stride * height * 3 / 2 bytes, with height already rounded up to even;
// only the stride can be checked here. The chroma plane starts right after the last luma row.
void PictureToNv12(const cv::Mat& picture, uint8_t* frame, int stride) {
    CV_Assert(IsToolPicture(picture));
    const int width = FrameSide(picture.cols), height = FrameSide(picture.rows);
    CV_Assert(stride >= width);
    uint8_t* chromaPlane = frame + static_cast<size_t>(stride) * height;
    const BgrPairToNv12RowFn convert = BestColourRow();
    // Bands of row pairs on the pool's threads: every pair writes its own
    // luma and chroma rows only, so the bytes are those of one thread.
    const int pairs = height / 2;
    // A picture 3000 rows high has 1500 pairs and gets 23 bands; fewer than 64 pairs would divide
    // to 0, so max keeps one band.
    const double bands = std::max(1, pairs / kPairsPerBand);
    RunOnPool(cv::Range(0, pairs), bands, [&](const cv::Range& range) {
        std::vector<uint8_t> rows(static_cast<size_t>(width) * 6);
        uint8_t* a = rows.data();
        uint8_t* b = a + static_cast<size_t>(width) * 3;
        for (int pair = range.start; pair < range.end; ++pair) {
            const int y = 2 * pair;
            RowAsBgr8(picture, std::min(y, picture.rows - 1), width, a);
            // With 101 rows the frame has 102, and the last pair asks for rows 100 and 101: min
            // turns the second into row 100 again.
            RowAsBgr8(picture, std::min(y + 1, picture.rows - 1), width, b);
            uint8_t* lumaA = frame + static_cast<size_t>(y) * stride;
            convert(a, b, width, lumaA, lumaA + stride,
                    chromaPlane + static_cast<size_t>(pair) * stride);
        }
    });
}

Nv12Frame BgrToNv12(const cv::Mat& picture) {
    CV_Assert(IsToolPicture(picture));
    Nv12Frame f;
    f.width = FrameSide(picture.cols);
    f.height = FrameSide(picture.rows);
    f.stride = AlignedStride(f.width);
    f.bytes.assign(Nv12Frame::SpanOf(f.stride, f.height), 0);
    PictureToNv12(picture, f.bytes.data(), f.stride);
    return f;
}

cv::Mat ToBgr8(const cv::Mat& picture) {
    CV_Assert(IsToolPicture(picture));
    cv::Mat bgr(picture.rows, picture.cols, CV_8UC3);
    for (int y = 0; y < picture.rows; ++y)
        RowAsBgr8(picture, y, picture.cols, bgr.ptr<uint8_t>(y));
    return bgr;
}

cv::Mat Nv12RegionToBgr(const Nv12Frame& f, int left, int top, int width, int height) {
    // An even left makes chroma + left point at the first byte of a two-byte chroma sample; an odd
    // one would swap the two components.
    CV_Assert(left >= 0 && top >= 0 && left % 2 == 0 && top % 2 == 0 && width > 0 && height > 0 &&
              left + width <= f.width && top + height <= f.height);
    cv::Mat bgr(height, width, CV_8UC3);
    const Nv12ToBgrRowFn back = BestBackRow();
    const int chromaRows = f.height / 2;
    for (int y = 0; y < height; ++y) {
        const int fy = top + y;
        const uint8_t* luma = f.luma() + static_cast<size_t>(fy) * f.stride;
        // A last odd row has no chroma row of its own: it borrows the one above.
        const int cy = std::min(fy / 2, chromaRows - 1);
        // A frame one row high has no chroma rows, so cy is -1 and the pixels come out grey from
        // luma alone.
        const uint8_t* chroma = cy >= 0 ? f.chroma() + static_cast<size_t>(cy) * f.stride : nullptr;
        uint8_t* out = bgr.ptr<uint8_t>(y);
        if (chroma != nullptr) {
            back(luma + left, chroma + left, width, out);
            continue;
        }
        for (int x = 0; x < width; ++x, out += 3) {
            const int Y = luma[left + x];
            out[0] = out[1] = out[2] = static_cast<uint8_t>(Y);
        }
    }
    return bgr;
}

cv::Mat Nv12ToBgr(const Nv12Frame& f, int width, int height) {
    return Nv12RegionToBgr(f, 0, 0, width > 0 ? width : f.width, height > 0 ? height : f.height);
}

}  // namespace lorvan_tool
