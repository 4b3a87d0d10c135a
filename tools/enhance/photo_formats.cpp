/*
 * Answers which format a photo has, by its bytes or by its name, from a single table that also
 * holds the decoder, encoder and limits of each format. Lookups by content go down the rows and
 * take the first match, so the signature tests are written to exclude one another where formats
 * share a container. The lists of names and extensions for messages are built from the same rows,
 * in the same order. A row without an encoder marks a format that is only read, and output names
 * for it fall back to TIFF.
 */
#include "photo_formats.h"

#include <algorithm>
#include <cstring>

#include "photo_codecs.h"

namespace lorvan_tool {
namespace {

std::string Lower(std::string s) {
    // The lambda takes an unsigned char because std::tolower is undefined for negative values,
    // which a plain char may hold for non-ASCII bytes.
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// An ISO base media file's brands: the major one at 8, the compatible ones
// after the minor version, up to the end of the ftyp box.
std::vector<std::string> Brands(const std::vector<uint8_t>& b) {
    std::vector<std::string> brands;
    // Sixteen bytes cover the box size, its type, the major brand and the minor version, so the
    // fixed reads below stay inside the buffer.
    if (b.size() < 16 || std::memcmp(&b[4], "ftyp", 4) != 0)
        return brands;
    // Each byte is widened before its shift; as an int, a first byte of 128 or more would overflow
    // at 24 bits.
    const size_t box = static_cast<size_t>(b[0]) << 24 | static_cast<size_t>(b[1]) << 16 |
                       static_cast<size_t>(b[2]) << 8 | b[3];
    // The size comes from the file, so it is capped at the bytes present. A box size under 16
    // leaves just the major brand; a size of 28 adds the brands at 16, 20 and 24.
    const size_t end = std::min(b.size(), box < 16 ? size_t{16} : box);
    brands.emplace_back(reinterpret_cast<const char*>(&b[8]), 4);
    for (size_t at = 16; at + 4 <= end; at += 4)
        brands.emplace_back(reinterpret_cast<const char*>(&b[at]), 4);
    return brands;
}

bool HasBrand(const std::vector<std::string>& brands, std::initializer_list<const char*> any) {
    for (const std::string& brand : brands) {
        for (const char* wanted : any) {
            if (brand == wanted)
                return true;
        }
    }
    return false;
}

bool IsAvif(const std::vector<uint8_t>& b) { return HasBrand(Brands(b), {"avif", "avis"}); }

bool IsHeic(const std::vector<uint8_t>& b) {
    const std::vector<std::string> brands = Brands(b);
    // AVIF files often list the general brand mif1 too, and the HEIF row stands before the AVIF
    // one. Without this exclusion such a file would be taken for HEIF and get the wrong encoder.
    return !IsAvif(b) &&
           HasBrand(brands, {"heic", "heix", "hevc", "hevx", "heim", "heis", "mif1", "msf1"});
}

bool IsWebp(const std::vector<uint8_t>& b) {
    // Bytes 4 to 7 hold the RIFF size, which is not compared.
    return b.size() >= 12 && std::memcmp(b.data(), "RIFF", 4) == 0 &&
           std::memcmp(&b[8], "WEBP", 4) == 0;
}

// The TIFF row comes before the camera RAW row, so it must turn down RAW files built as TIFFs or
// they would never reach theirs.
bool IsPlainTiff(const std::vector<uint8_t>& b) { return IsTiff(b) && !IsTiffCameraRaw(b); }

bool IsCameraRawByContent(const std::vector<uint8_t>& b) {
    if (IsTiff(b))
        return IsTiffCameraRaw(b);
    return IsCameraRawSignature(b);
}

}  // namespace

std::string ExtensionOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    const size_t dot = path.find_last_of('.');
    // A dot before the last slash belongs to a folder: "shots.v2/moon" has no extension, while
    // "shots.v2/moon.JPG" gives ".jpg".
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return "";
    return Lower(path.substr(dot));
}

const std::vector<PhotoFormat>& PhotoFormatTable() {
    // Built once, on the first call, and never changed, so the row pointers the lookups return
    // stay valid. The values are matched to PhotoFormat's fields by position: two neighbouring
    // flags swapped would still compile.
    static const std::vector<PhotoFormat> table = {
        {ImageFormat::kJpeg,
         "JPEG",
         {".jpg", ".jpeg"},
         &IsJpeg,
         &DecodeJpeg,
         &EncodeJpeg,
         8,
         false,
         true,
         kExifBlock | kIptcBlock | kXmpBlock | kIccBlock,
         false,
         "8-bit, quality --quality"},
        {ImageFormat::kPng,
         "PNG",
         {".png"},
         &IsPng,
         &DecodePng,
         &EncodePng,
         16,
         true,
         true,
         kExifBlock | kXmpBlock | kIccBlock,
         false,
         "lossless"},
        {ImageFormat::kTiff,
         "TIFF",
         {".tif", ".tiff"},
         &IsPlainTiff,
         &DecodeTiff,
         &EncodeTiff,
         16,
         true,
         true,
         kExifBlock | kIptcBlock | kXmpBlock | kIccBlock,
         false,
         "lossless"},
        {ImageFormat::kWebp,
         "WebP",
         {".webp"},
         &IsWebp,
         &DecodeWebp,
         &EncodeWebp,
         8,
         true,
         false,
         kExifBlock | kXmpBlock | kIccBlock,
         true,
         "8-bit, quality --quality, lossless at 100"},
        {ImageFormat::kHeic,
         "HEIF",
         {".heic", ".heif"},
         &IsHeic,
         &DecodeHeif,
         &EncodeHeic,
         8,
         true,
         false,
         kExifBlock | kXmpBlock | kIccBlock,
         true,
         "8-bit HEVC, quality --quality, lossless to a level at 100"},
        {ImageFormat::kAvif,
         "AVIF",
         {".avif"},
         &IsAvif,
         &DecodeHeif,
         &EncodeAvif,
         8,
         true,
         false,
         kExifBlock | kXmpBlock | kIccBlock,
         true,
         "8-bit AV1, quality --quality, lossless to a level at 100"},
        {ImageFormat::kCameraRaw,
         "camera RAW",
         {".dng", ".cr2", ".nef", ".arw", ".orf", ".rw2", ".raf", ".pef", ".srw"},
         &IsCameraRawByContent,
         &DecodeCameraRaw,
         nullptr,
         16,
         false,
         false,
         0,
         false,
         "read only: OUT a 16-bit TIFF unless it names another format"},
    };
    return table;
}

const PhotoFormat* FormatRow(ImageFormat id) {
    for (const PhotoFormat& f : PhotoFormatTable()) {
        if (f.id == id)
            return &f;
    }
    return nullptr;
}

const PhotoFormat* FormatByName(const std::string& path) {
    const std::string ext = ExtensionOf(path);
    if (ext.empty())
        return nullptr;
    for (const PhotoFormat& f : PhotoFormatTable()) {
        for (const char* e : f.extensions) {
            // An exact comparison, which works because the path's extension was lowered and the
            // table's are written in lower case.
            if (ext == e)
                return &f;
        }
    }
    return nullptr;
}

const PhotoFormat* FormatByContent(const std::vector<uint8_t>& bytes, const std::string& path) {
    // Some cameras' RAW files are TIFFs in all but their name.
    const PhotoFormat* named = FormatByName(path);
    // The name decides only between TIFF and RAW: a TIFF-structured file named .nef is RAW even
    // when its tags do not show it, while other bytes under that name go through the signatures
    // below.
    if (named != nullptr && named->id == ImageFormat::kCameraRaw && IsTiff(bytes))
        return named;
    for (const PhotoFormat& f : PhotoFormatTable()) {
        if (f.matches(bytes))
            return &f;
    }
    return nullptr;
}

std::string ReadFormatNames(const char* conjunction) {
    const std::vector<PhotoFormat>& table = PhotoFormatTable();
    std::string names;
    for (size_t i = 0; i < table.size(); ++i) {
        // The conjunction replaces the comma before the last name only.
        if (i > 0)
            names += i + 1 == table.size() ? std::string(" ") + conjunction + " " : ", ";
        names += table[i].name;
    }
    return names;
}

std::string ExtensionList(bool writtenOnly) {
    // Gathered first because the place of the final "or" depends on how many extensions pass the
    // filter.
    std::vector<const char*> all;
    for (const PhotoFormat& f : PhotoFormatTable()) {
        if (!writtenOnly || f.encode != nullptr)
            all.insert(all.end(), f.extensions.begin(), f.extensions.end());
    }
    std::string list;
    for (size_t i = 0; i < all.size(); ++i) {
        if (i > 0)
            list += i + 1 == all.size() ? " or " : ", ";
        list += all[i];
    }
    return list;
}

std::string OutputExtensionFor(const std::string& inPath) {
    const PhotoFormat* f = FormatByName(inPath);
    // A photo named "moon.NEF" gets ".tiff", the second entry of the TIFF row, so reordering that
    // row changes output names. Extensions not in the table come back as they are, in lower case.
    if (f != nullptr && f->encode == nullptr)
        return FormatRow(ImageFormat::kTiff)->extensions[1];
    return ExtensionOf(inPath);
}

}  // namespace lorvan_tool
