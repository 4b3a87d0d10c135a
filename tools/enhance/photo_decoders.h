// The photo formats the tools read, each by its own library, from the file's
// bytes in memory: no temporary copy, no guessing of other formats from the
// content. Every decoder reads the picture's size from its header and
// refuses it above the pixel limit before it allocates the picture.
#ifndef LORVAN_TOOLS_PHOTO_DECODERS_H
#define LORVAN_TOOLS_PHOTO_DECODERS_H

#include <cstdint>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

namespace lorvan_tool {

// Well above the 108 MP of the largest phone sensors, well below what a
// phone's memory holds for the tool's working copies of such a picture.
constexpr uint64_t kDefaultMaxPixels = 200000000;

// More scans than any encoder writes: a progressive JPEG of thousands of
// empty scans costs hundreds of times an ordinary photo's time.
constexpr int kMaxJpegScans = 256;

struct DecodeOptions {
    uint64_t maxPixels = kDefaultMaxPixels;
    // Decoder warnings (data that ends early, bytes out of place) are errors
    // unless set; with it they become notes.
    bool lenient = false;
};

// A picture's pixel density as its file gave it, in the units of EXIF's
// ResolutionUnit: 2 per inch, 3 per centimetre, 1 no unit (the pixels'
// aspect only). Zero when the file gave none.
struct PixelDensity {
    double x = 0, y = 0;
    int unit = 0;
    bool known() const { return x > 0 && y > 0 && unit >= 1 && unit <= 3; }
};

// What a decoder gives: 8 or 16 bits per sample, grey, grey with alpha,
// BGR or BGRA (straight alpha), in the stored orientation.
struct DecodedPicture {
    cv::Mat image;
    std::vector<std::string> notes;  // what was put up with, one line each
    // Set by a decoder that turned the picture upright itself (the format
    // stores its turns apart from EXIF, or its library applies them).
    bool upright = false;
    // Set by a decoder whose own library reads the metadata: the blocks as
    // the file holds them, in place of the metadata reader's.
    bool ownMetadata = false;
    std::vector<uint8_t> exif;  // a TIFF structure
    std::string xmp;
    std::vector<uint8_t> icc;
    // A JPEG's quality, estimated from its quantisation tables; 0 for the
    // other formats.
    int jpegQuality = 0;
    // A JPEG's JFIF density (not the 1:1 aspect that says nothing) and its
    // comment segment.
    PixelDensity density;
    std::string comment;
};

using PhotoDecoder = DecodedPicture (*)(const std::string& path, const std::vector<uint8_t>& bytes,
                                        const DecodeOptions& options);

// The formats' own signatures.
bool IsJpeg(const std::vector<uint8_t>& bytes);
bool IsPng(const std::vector<uint8_t>& bytes);
bool IsTiff(const std::vector<uint8_t>& bytes);

// Each throws ToolError (input) naming `path` for a file it cannot read
// right, and std::bad_alloc when the picture's memory cannot be had.
DecodedPicture DecodeJpeg(const std::string& path, const std::vector<uint8_t>& bytes,
                          const DecodeOptions& options);
DecodedPicture DecodePng(const std::string& path, const std::vector<uint8_t>& bytes,
                         const DecodeOptions& options);
DecodedPicture DecodeTiff(const std::string& path, const std::vector<uint8_t>& bytes,
                          const DecodeOptions& options);
DecodedPicture DecodeWebp(const std::string& path, const std::vector<uint8_t>& bytes,
                          const DecodeOptions& options);
// HEIF (HEVC) and AVIF (AV1): one container, one decoder. It and the camera
// RAW decoder run in codec modules loaded at their first photo
// (photo_codec_module.h).
DecodedPicture DecodeHeif(const std::string& path, const std::vector<uint8_t>& bytes,
                          const DecodeOptions& options);
// DNG and camera RAW: demosaiced to 16-bit BGR with the camera's white
// balance, upright.
DecodedPicture DecodeCameraRaw(const std::string& path, const std::vector<uint8_t>& bytes,
                               const DecodeOptions& options);

// Throws ToolError (input) when width x height is above the limit.
void CheckPixelLimit(const std::string& path, uint64_t width, uint64_t height, uint64_t maxPixels);

}  // namespace lorvan_tool

#endif  // LORVAN_TOOLS_PHOTO_DECODERS_H
