// The photo formats of the tools, one row each: what names and bytes mark
// a file of the format, its decoder and encoder, the samples it holds and
// the metadata it carries. Decoding, encoding, standard input, messages,
// --help and the tests all read this table.
#ifndef LORVAN_TOOLS_PHOTO_FORMATS_H
#define LORVAN_TOOLS_PHOTO_FORMATS_H

#include <cstdint>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "photo_decoders.h"

namespace lorvan_tool {

enum class ImageFormat { kUnknown, kJpeg, kPng, kTiff, kWebp, kHeic, kAvif, kCameraRaw };

// Metadata blocks, each on its own bit.
enum MetadataBlock : unsigned { kExifBlock = 1, kIptcBlock = 2, kXmpBlock = 4, kIccBlock = 8 };

// What an encoder puts in the file itself: the blocks, for a format whose
// encoder carries its own metadata; the density and comment, for every
// format that holds them.
struct EmbeddedMetadata {
    std::vector<uint8_t> exif;  // a TIFF structure
    std::string xmp;
    std::vector<uint8_t> icc;
    PixelDensity density;
    std::string comment;  // JPEG's comment segment
};

// Encodes the picture as prepared for the format (samples it cannot hold
// already converted). Throws ToolError (output) when the encoder fails and
// std::bad_alloc when memory runs short.
using PhotoEncoder = std::vector<uint8_t> (*)(const cv::Mat& picture, int quality,
                                              const EmbeddedMetadata* embedded);

struct PhotoFormat {
    ImageFormat id;
    const char* name;                     // in messages: "JPEG"
    std::vector<const char*> extensions;  // lower case; the first is written by default
    bool (*matches)(const std::vector<uint8_t>& bytes);  // the file's own signature
    PhotoDecoder decode;
    PhotoEncoder encode;   // null: read only
    int writtenDepths;     // 8, or 16 for 8- and 16-bit samples
    bool writesAlpha;      // else alpha is dropped
    bool writesGrey;       // else grey is written as colour
    unsigned carries;      // MetadataBlock bits an OUT of the format holds
    bool embedsMetadata;   // the encoder writes the blocks (else exiv2 does)
    const char* settings;  // the encoder's settings, for --help
};

const std::vector<PhotoFormat>& PhotoFormatTable();

const PhotoFormat* FormatRow(ImageFormat id);
// By the file name's extension, case-insensitively; null when none.
const PhotoFormat* FormatByName(const std::string& path);
// By the bytes' signature; a TIFF-structured camera RAW is told from a
// TIFF by its own tags, or by `path`'s extension. Null when none.
const PhotoFormat* FormatByContent(const std::vector<uint8_t>& bytes,
                                   const std::string& path = std::string());

// "JPEG, PNG, TIFF, WebP, HEIF, AVIF or camera RAW"
std::string ReadFormatNames(const char* conjunction = "or");
// ".jpg, .jpeg, .png, ... or .webp": every extension read or written.
std::string ExtensionList(bool writtenOnly);
// A file name's extension with its dot, lower case; empty when it has none.
std::string ExtensionOf(const std::string& path);
// The extension an OUT of a photo takes when its name follows IN's:
// IN's own, or the default for a format the tools cannot write.
std::string OutputExtensionFor(const std::string& inPath);

}  // namespace lorvan_tool

#endif  // LORVAN_TOOLS_PHOTO_FORMATS_H
