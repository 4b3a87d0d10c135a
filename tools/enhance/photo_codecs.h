// The encoders of the format table and the camera RAW signatures; the
// decoders are in photo_decoders.h.
#ifndef LORVAN_TOOLS_PHOTO_CODECS_H
#define LORVAN_TOOLS_PHOTO_CODECS_H

#include <cstdint>
#include <vector>

#include <opencv2/core.hpp>

#include "photo_formats.h"

namespace lorvan_tool {

std::vector<uint8_t> EncodeJpeg(const cv::Mat& picture, int quality, const EmbeddedMetadata*);
std::vector<uint8_t> EncodePng(const cv::Mat& picture, int quality, const EmbeddedMetadata*);
std::vector<uint8_t> EncodeTiff(const cv::Mat& picture, int quality, const EmbeddedMetadata*);
// Lossy at `quality`, lossless at 100; 8-bit BGR or BGRA.
std::vector<uint8_t> EncodeWebp(const cv::Mat& picture, int quality,
                                const EmbeddedMetadata* embedded);
std::vector<uint8_t> EncodeHeic(const cv::Mat& picture, int quality,
                                const EmbeddedMetadata* embedded);
std::vector<uint8_t> EncodeAvif(const cv::Mat& picture, int quality,
                                const EmbeddedMetadata* embedded);

// A TIFF-structured file whose first directory says DNG, or whose header
// is a camera maker's variant of TIFF's.
bool IsTiffCameraRaw(const std::vector<uint8_t>& bytes);
// The other RAW containers' own signatures.
bool IsCameraRawSignature(const std::vector<uint8_t>& bytes);

}  // namespace lorvan_tool

#endif  // LORVAN_TOOLS_PHOTO_CODECS_H
