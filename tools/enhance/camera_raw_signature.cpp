// The camera RAW formats' signatures, read by the format table before any
// decoder is loaded.
#include <cstring>

#include "photo_codecs.h"
#include "photo_decoders.h"

namespace lorvan_tool {
namespace {

constexpr uint16_t kDngVersionTag = 50706;

// The length is passed in because some signatures hold a zero byte, where strlen would stop short.
// The size test comes first, so a short file simply does not match.
bool HasPrefix(const std::vector<uint8_t>& b, const char* prefix, size_t n, size_t at = 0) {
    return b.size() >= at + n && std::memcmp(b.data() + at, prefix, n) == 0;
}

// True when the first directory of a classic TIFF holds `tag`.
bool FirstDirectoryHas(const std::vector<uint8_t>& b, uint16_t tag) {
    if (b.size() < 8)
        return false;
    // Anything but 'I' is read as big-endian; the caller has already checked for a TIFF header.
    const bool little = b[0] == 'I';
    auto u16 = [&](size_t at) {
        return static_cast<uint16_t>(little ? b[at] | b[at + 1] << 8 : b[at] << 8 | b[at + 1]);
    };
    auto u32 = [&](size_t at) {
        const uint32_t v0 = b[at], v1 = b[at + 1], v2 = b[at + 2], v3 = b[at + 3];
        return little ? v0 | v1 << 8 | v2 << 16 | v3 << 24 : v0 << 24 | v1 << 16 | v2 << 8 | v3;
    };
    if (u16(2) != 42)
        return false;
    const size_t ifd = u32(4);
    // The directory must lie behind the 8-byte header and leave room for its 2-byte count. The
    // size is at least 8 here, so the subtraction cannot wrap.
    if (ifd < 8 || ifd > b.size() - 2)
        return false;
    const size_t count = u16(ifd);
    for (size_t i = 0; i < count; ++i) {
        const size_t at = ifd + 2 + 12 * i;
        // Entries are 12 bytes each. With the directory at 8, entry 1 starts at 22 and needs 34
        // bytes; a directory cut off before the tag counts as not having it.
        if (at + 12 > b.size())
            return false;
        if (u16(at) == tag)
            return true;
    }
    return false;
}

}  // namespace

bool IsTiffCameraRaw(const std::vector<uint8_t>& b) {
    if (!IsTiff(b))
        return false;
    return HasPrefix(b, "CR\x02\0", 4, 8) || FirstDirectoryHas(b, kDngVersionTag);
}

// The last signature sits at byte 4, behind the size field that opens such a file.
bool IsCameraRawSignature(const std::vector<uint8_t>& b) {
    return HasPrefix(b, "IIRO", 4) || HasPrefix(b, "IIRS", 4) || HasPrefix(b, "MMOR", 4) ||
           HasPrefix(b, "IIU\0", 4) || HasPrefix(b, "FUJIFILMCCD-RAW", 15) ||
           HasPrefix(b, "ftypcrx ", 8, 4);
}

}  // namespace lorvan_tool
