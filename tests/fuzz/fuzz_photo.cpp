// The enhancer's photo path on arbitrary files: decoding as JPEG, PNG or
// TIFF, the metadata through exiv2 (EXIF, IPTC, XMP, the colour profile, a
// PNG's own EXIF chunk), the TIFF directory that carries the orientation,
// the orientation turned, the NV12 frame and back, and the photo written
// again in every format with its metadata.
//
// Input: the file's bytes. A file that decodes must give a picture the tool
// takes, a frame of the right size, a colour profile that is whole (its
// header gives its own length: a profile of stray memory fails that), and
// outputs that decode again upright with the same size and the same profile
// byte for byte; anything else must be a ToolError, never a crash, an
// overrun or a leak. A pixel limit keeps a header's claimed size from
// costing gigabytes.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "image_io.h"
#include "nv12_image.h"
#include "tool_error.h"

namespace {

using lorvan_tool::ImageFormat;

constexpr int kLargestFrame = 1 << 20;  // pixels converted to NV12 and back
constexpr int kEncodedSide = 48;        // the corner written again
constexpr uint64_t kLargestDecoded = 1 << 24;

void CheckFrame(const cv::Mat& image) {
    if (static_cast<int64_t>(image.cols) * image.rows > kLargestFrame)
        return;
    const lorvan_tool::Nv12Frame frame = lorvan_tool::BgrToNv12(image);
    if (frame.width != lorvan_tool::FrameSide(image.cols) ||
        frame.height != lorvan_tool::FrameSide(image.rows) || frame.stride < frame.width ||
        frame.bytes.size() != lorvan_tool::Nv12Frame::SpanOf(frame.stride, frame.height)) {
        fuzz::Fail("frame geometry", frame.width);
    }
    const cv::Mat back = lorvan_tool::Nv12ToBgr(frame, image.cols, image.rows);
    if (back.cols != image.cols || back.rows != image.rows || back.type() != CV_8UC3)
        fuzz::Fail("frame back", back.cols);
}

void CheckWrittenAgain(const lorvan_tool::Photo& photo) {
    const cv::Mat corner = photo.image(cv::Rect(0, 0, std::min(photo.image.cols, kEncodedSide),
                                                std::min(photo.image.rows, kEncodedSide)));
    for (const ImageFormat format : {ImageFormat::kJpeg, ImageFormat::kPng, ImageFormat::kTiff}) {
        std::vector<uint8_t> bytes;
        std::vector<std::string> dropped;
        try {
            bytes = lorvan_tool::EncodePhoto(corner, format, 90, &photo.metadata, &dropped);
        } catch (const lorvan_tool::ToolError&) {
            continue;  // metadata the writer refuses: reported, nothing written
        }
        const lorvan_tool::Photo again = lorvan_tool::DecodePhoto("again", bytes);
        if (again.image.cols != corner.cols || again.image.rows != corner.rows)
            fuzz::Fail("size written again", static_cast<int>(format));
        // A profile the writer refused is named in `dropped`, and only then missing.
        if (dropped.empty() && again.metadata.icc != photo.metadata.icc)
            fuzz::Fail("colour profile written again", static_cast<int>(again.metadata.icc.size()));
        if (dropped.empty() && again.metadata.xmp != photo.metadata.xmp)
            fuzz::Fail("XMP written again", static_cast<int>(again.metadata.xmp.size()));
        if (again.orientation != 1)
            fuzz::Fail("orientation written again", again.orientation);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool initialised = [] {
        lorvan_tool::InitImageLibraries();
        return true;
    }();
    (void)initialised;
    // A copy of exactly the file's size, so reads past it are caught.
    const std::vector<uint8_t> bytes(data, data + size);
    lorvan_tool::Photo photo;
    try {
        lorvan_tool::DecodeOptions options;
        options.maxPixels = kLargestDecoded;
        photo = lorvan_tool::DecodePhoto("fuzz", bytes, options);
    } catch (const lorvan_tool::ToolError& e) {
        if (e.code() != lorvan_tool::kExitInput)
            fuzz::Fail("decode status", e.code());
        return 0;
    }
    if (!lorvan_tool::IsToolPicture(photo.image))
        fuzz::Fail("decoded picture", photo.image.type());
    if (photo.orientation < 1 || photo.orientation > 8)
        fuzz::Fail("orientation", photo.orientation);
    const std::vector<uint8_t>& icc = photo.metadata.icc;
    if (!icc.empty() && !lorvan_tool::IsWholeColourProfile(icc.data(), icc.size()))
        fuzz::Fail("colour profile", static_cast<int>(icc.size()));
    for (const std::string& note : photo.notes) {
        if (note.compare(0, 6, "fuzz: ") != 0)
            fuzz::Fail("a note that names no file", static_cast<int>(note.size()));
    }
    CheckFrame(photo.image);
    try {
        CheckWrittenAgain(photo);
    } catch (const lorvan_tool::ToolError& e) {
        std::fprintf(stderr, "%s\n", e.what());
        fuzz::Fail("an output of the tool does not decode", e.code());
    }
    return 0;
}
