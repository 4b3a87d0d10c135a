// Reading and writing the pictures and raw frames of the tools. Outputs are
// written to a temporary file in the target's folder and renamed, so a failed
// run never leaves a partial file under the target's name.
#ifndef LORVAN_TOOLS_IMAGE_IO_H
#define LORVAN_TOOLS_IMAGE_IO_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "nv12_image.h"

namespace Exiv2 {
class ExifData;
}

namespace lorvan_tool {

enum class ImageFormat { kUnknown, kJpeg, kPng, kTiff };

// By the file name's extension, case-insensitively.
ImageFormat FormatOf(const std::string& path);
std::string ExtensionOf(const std::string& path);

// Throws ToolError (input) naming the file.
std::vector<uint8_t> ReadFileBytes(const std::string& path);

// True when a JPEG stream reaches its end-of-image marker.
bool JpegIsComplete(const std::vector<uint8_t>& bytes);
// True when a PNG stream's chunks all fit and the last is the end chunk.
bool PngIsComplete(const std::vector<uint8_t>& bytes);

struct Photo {
    cv::Mat bgr;                            // upright: the EXIF orientation applied
    int orientation = 1;                    // as the file said
    std::shared_ptr<Exiv2::ExifData> exif;  // null when the file had none
};

// Decodes a JPEG, PNG or TIFF file's bytes; throws ToolError (input).
Photo DecodePhoto(const std::string& path, const std::vector<uint8_t>& bytes);

// Encodes by format; a JPEG gets `exif` with the orientation reset to upright.
std::vector<uint8_t> EncodePhoto(const cv::Mat& bgr, ImageFormat format, int quality,
                                 const Exiv2::ExifData* exif);

// Turns the pixels of a picture upright for its EXIF orientation (1 to 8).
cv::Mat ApplyOrientation(const cv::Mat& image, int orientation);

// A headerless NV12 file of the given geometry; throws ToolError (input) when
// the file's size does not match.
Nv12Frame ReadRawFrame(const std::string& path, int width, int height, int stride);

// Throws ToolError (output) naming the file; nothing is left behind.
void WriteFileAtomically(const std::string& path, const uint8_t* data, size_t size);
inline void WriteFileAtomically(const std::string& path, const std::vector<uint8_t>& bytes) {
    WriteFileAtomically(path, bytes.data(), bytes.size());
}

// Removes temporary files still being written; safe in a signal handler.
void RemovePendingTemporaries();

// Quiets the image libraries' own warnings; call once before any thread.
void InitImageLibraries();

}  // namespace lorvan_tool

#endif  // LORVAN_TOOLS_IMAGE_IO_H
