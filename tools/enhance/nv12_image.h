// NV12 frames as a camera host holds them, and the colour conversion between
// them and pictures: BT.601 full range, the matrix JPEG stores.
#ifndef LORVAN_TOOLS_NV12_IMAGE_H
#define LORVAN_TOOLS_NV12_IMAGE_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include <opencv2/core.hpp>

namespace lorvan_tool {

// Luma rows of camera buffers start on 64-byte boundaries.
constexpr int kStrideAlignment = 64;

struct Nv12Frame {
    int width = 0;
    int height = 0;
    int stride = 0;
    std::vector<uint8_t> bytes;  // stride * (3 * height / 2)

    static size_t SpanOf(int stride, int height) {
        return static_cast<size_t>(stride) *
               static_cast<size_t>(3 * static_cast<int64_t>(height) / 2);
    }
    uint8_t* luma() { return bytes.data(); }
    const uint8_t* luma() const { return bytes.data(); }
    uint8_t* chroma() { return bytes.data() + static_cast<size_t>(stride) * height; }
    const uint8_t* chroma() const { return bytes.data() + static_cast<size_t>(stride) * height; }
};

int AlignedStride(int width);

// Pictures the tool takes: 8 or 16 bits per sample, grey, BGR or BGRA.
bool IsToolPicture(const cv::Mat& picture);

// The frame of a picture: its width and height rounded up to even numbers.
int FrameSide(int pictureSide);

// Writes a picture (see IsToolPicture; alpha is ignored, 16-bit samples are
// rounded to 8 bits) as NV12 into `frame`, which holds FrameSide(cols) x
// FrameSide(rows) with the given stride. The last column and row are
// repeated where the frame is larger, so that every pixel has its own chroma
// sample. Chroma is the mean of each 2 x 2 block; grey keeps its value as
// luma and neutral chroma.
void PictureToNv12(const cv::Mat& picture, uint8_t* frame, int stride);

Nv12Frame BgrToNv12(const cv::Mat& picture);

// A picture as 8-bit BGR, for looking at: 16-bit samples rounded, grey
// spread to three channels, alpha dropped.
cv::Mat ToBgr8(const cv::Mat& picture);

// Every pixel takes the chroma sample of its 2 x 2 block, so a pixel's colour
// depends on its own block only. `width` and `height` crop the result (0: the
// frame's own size).
cv::Mat Nv12ToBgr(const Nv12Frame& frame, int width = 0, int height = 0);

// The same for a rectangle of the frame; left and top must be even.
cv::Mat Nv12RegionToBgr(const Nv12Frame& frame, int left, int top, int width, int height);

}  // namespace lorvan_tool

#endif  // LORVAN_TOOLS_NV12_IMAGE_H
