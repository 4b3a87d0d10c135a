// The photo codecs whose libraries only some photos need (HEIF and AVIF,
// camera RAW): each a module of its own, loaded by the format table at the
// first photo of its formats, so that every other run starts without them.
// Plain C across the boundary: no exception leaves a module; a failure is
// a status and a message.
#ifndef LORVAN_TOOLS_PHOTO_CODEC_MODULE_H
#define LORVAN_TOOLS_PHOTO_CODEC_MODULE_H

#include <stddef.h>
#include <stdint.h>

namespace cv {
class Mat;
}  // namespace cv

extern "C" {

// What a module hands back besides the picture, copied by the caller.
enum LorvanCodecPart {
    LORVAN_CODEC_MESSAGE,  // the failure's one line
    LORVAN_CODEC_NOTE,     // one note of what was put up with
    LORVAN_CODEC_EXIF,
    LORVAN_CODEC_XMP,
    LORVAN_CODEC_ICC,
    LORVAN_CODEC_ENCODED,  // the encoded file, in one or more pieces
};

// Appends `size` bytes to the caller's `part`: 0, or nonzero when the
// caller's memory ran short.
typedef int (*LorvanCodecPut)(void* sink, int part, const void* data, size_t size);

// A decode's or an encode's status: 0, the tool's exit status for the
// failure (input, output, internal), or this when memory ran short.
#define LORVAN_CODEC_NO_MEMORY (-1)

// Decoded picture's flags.
#define LORVAN_CODEC_UPRIGHT 1
#define LORVAN_CODEC_OWN_METADATA 2

typedef struct LorvanCodecBlocks {
    const uint8_t* exif;  // a TIFF structure
    size_t exifSize;
    const char* xmp;
    size_t xmpSize;
    const uint8_t* icc;
    size_t iccSize;
} LorvanCodecBlocks;

typedef struct LorvanPhotoCodec {
    // `variant` picks one of the module's formats (HEIF 0, AVIF 1).
    int (*decode)(const char* path, const uint8_t* bytes, size_t size, uint64_t maxPixels,
                  int lenient, int variant, cv::Mat* image, int* flags, LorvanCodecPut put,
                  void* sink);
    // Null for a format the tools only read; `blocks` may be null.
    int (*encode)(const cv::Mat* picture, int quality, int variant, const LorvanCodecBlocks* blocks,
                  LorvanCodecPut put, void* sink);
} LorvanPhotoCodec;
}

// Each module's one entry point: a function of no arguments that gives its
// LorvanPhotoCodec.
#define LORVAN_HEIF_CODEC "lorvan_heif_codec"
#define LORVAN_CAMERA_RAW_CODEC "lorvan_camera_raw_codec"

#endif  // LORVAN_TOOLS_PHOTO_CODEC_MODULE_H
