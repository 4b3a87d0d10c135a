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
#include "photo_decoders.h"
#include "photo_formats.h"

namespace Exiv2 {
class ExifData;
class IptcData;
}  // namespace Exiv2

namespace lorvan_tool {

// By the file name's extension, case-insensitively.
ImageFormat FormatOf(const std::string& path);

// Throws ToolError (input) naming the file; refuses what is not a regular
// file (a device or a pipe would be read without end).
std::vector<uint8_t> ReadFileBytes(const std::string& path);

// True when a JPEG stream reaches its end-of-image marker.
bool JpegIsComplete(const std::vector<uint8_t>& bytes);
// True when a PNG stream's chunks all fit and the last is the end chunk.
bool PngIsComplete(const std::vector<uint8_t>& bytes);

// What a photo carries besides its pixels.
struct PhotoMetadata {
    std::shared_ptr<Exiv2::ExifData> exif;  // null when the file had none
    std::shared_ptr<Exiv2::IptcData> iptc;  // null when the file had none
    std::string xmp;                        // the XMP packet; empty when none
    std::vector<uint8_t> icc;               // the colour profile; empty when none
    int jpegQuality = 0;                    // a JPEG's, from its tables; 0 for the others
    PixelDensity density;                   // JFIF's or pHYs (EXIF's is in `exif`)
    std::string comment;                    // a JPEG's comment, or a PNG's Comment text
    // A PNG's text chunks (type and data) as they are, but those that hold
    // the blocks above (XMP, raw profiles).
    std::vector<std::vector<uint8_t>> pngTexts;
};

// The quality a lossy OUT is written at when none is asked for (quality 0),
// unless it is a JPEG made from a JPEG: that one keeps its input's quality.
constexpr int kDefaultQuality = 95;

struct Photo {
    // Upright (the orientation applied), as stored otherwise: 8 or 16 bits
    // per sample, grey, BGR or BGRA.
    cv::Mat image;
    int orientation = 1;  // as the file said
    PhotoMetadata metadata;
    // What was put up with or left out (a broken colour profile, a decoder's
    // warning under --lenient), one line each naming the file.
    std::vector<std::string> notes;
};

// Decodes a photo file's bytes by the format table's decoder for its
// content (see photo_formats.h); throws
// ToolError (input) naming `path`, and std::bad_alloc when memory runs short.
// Only metadata blocks that check out whole are kept.
Photo DecodePhoto(const std::string& path, const std::vector<uint8_t>& bytes,
                  const DecodeOptions& options = DecodeOptions());

// A colour profile whose header gives its own size and signature.
bool IsWholeColourProfile(const uint8_t* data, size_t size);

// The profile of a PNG's iCCP chunk: false with the reason when there is
// one that does not inflate to a whole profile; an empty profile when the
// file has none.
bool PngColourProfile(const std::vector<uint8_t>& bytes, std::vector<uint8_t>* icc,
                      std::string* why);

// Encodes by the format table's row at `quality` (0: see kDefaultQuality):
// samples the format cannot hold are
// converted (16-bit rounded to 8, alpha dropped, grey written as colour).
// The metadata goes where the row says the format carries it: EXIF
// (orientation reset to upright, the picture's own layout tags dropped, a
// JPEG thumbnail turned upright with the photo), the colour profile, IPTC
// and XMP; the density (EXIF's resolution, else the file's own) into JFIF,
// pHYs or TIFF's resolution tags; the comment into a JPEG's comment segment
// or a PNG's Comment text; a PNG's text chunks into a PNG as they were. A block the
// metadata writer refuses is left out and named in `dropped` with the
// writer's reason; the picture is still encoded.
std::vector<uint8_t> EncodePhoto(const cv::Mat& image, ImageFormat format, int quality,
                                 const PhotoMetadata* metadata,
                                 std::vector<std::string>* dropped = nullptr);

// The orientation (1 to 8) in a TIFF file's first directory, 1 when it has
// none or is no TIFF; `reset` rewrites it as 1 in place.
int TiffOrientation(const std::vector<uint8_t>& bytes);
void ResetTiffOrientation(std::vector<uint8_t>* bytes);

// Turns the pixels of a picture upright for its EXIF orientation (1 to 8).
cv::Mat ApplyOrientation(const cv::Mat& image, int orientation);

// A headerless NV12 file of the given geometry; throws ToolError (input) when
// the file's size does not match.
Nv12Frame ReadRawFrame(const std::string& path, int width, int height, int stride);

// Throws ToolError (output) naming the file; nothing is left behind. The new
// file and its folder reach the disk around the rename, so a power cut
// leaves the old or the new file. An
// existing `path` keeps its permissions, and when it is a symbolic link, the
// link stays and the file it points to is replaced.
void WriteFileAtomically(const std::string& path, const uint8_t* data, size_t size);
inline void WriteFileAtomically(const std::string& path, const std::vector<uint8_t>& bytes) {
    WriteFileAtomically(path, bytes.data(), bytes.size());
}

// Removes temporary files still being written; safe in a signal handler.
void RemovePendingTemporaries();

// A file that a signal must not leave behind half-made (a dump of a frame
// under way): removed with the temporaries until it is released. -1 when
// every slot is taken.
int RegisterPendingFile(const std::string& path);
void ReleasePendingFile(int slot);

// Quiets the image libraries' own warnings; call once before any thread.
void InitImageLibraries();

}  // namespace lorvan_tool

#endif  // LORVAN_TOOLS_IMAGE_IO_H
