/*
 * Turns photo files into upright 8- or 16-bit pictures with their metadata, turns pictures back
 * into files, and puts files on disk by way of a temporary one. DecodePhoto runs the format's
 * decoder, collects EXIF, IPTC, XMP, profile, density and comments, then turns the pixels;
 * EncodePhoto therefore writes orientation 1 and adds the blocks again, reporting those it had to
 * leave out. WriteFileAtomically notes its temporary file in a table of slots that
 * RemovePendingTemporaries reads on an interrupt. InitImageLibraries belongs at the start, before
 * other threads run.
 */
#include "image_io.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <mutex>

#include <zlib.h>
#include <exiv2/exiv2.hpp>
#include <opencv2/core/utils/logger.hpp>
#include <opencv2/imgproc.hpp>

#include "nv12_image.h"
#include "paths.h"
#include "photo_codecs.h"
#include "photo_decoders.h"
#include "photo_formats.h"
#include "tool_error.h"

namespace lorvan_tool {
namespace {

std::string Reason(int error) { return std::strerror(error); }

// The process mask can only be read by setting it, so for a moment it is 0 and a file made by
// another thread would get too wide a mode. Hence it is read once and kept, and InitImageLibraries
// asks early. A mask of 022 gives 0644.
mode_t FileMode() {
    static const mode_t mode = [] {
        const mode_t mask = umask(0);
        umask(mask);
        return static_cast<mode_t>(0666 & ~mask);
    }();
    return mode;
}

// Temporary files being written, for removal on an interrupt. Fixed slots:
// the signal handler may read them at any moment.
constexpr int kPendingSlots = 256;
// This includes the closing zero, so the longest path that fits has 4095 bytes.
constexpr size_t kPathMax = 4096;
char g_pendingPaths[kPendingSlots][kPathMax];
// Two flags for each slot: claimed gives it to one writer, and ready says that its path is whole.
// The signal handler looks at ready alone, so it cannot meet a half-copied path.
std::atomic<bool> g_pendingClaimed[kPendingSlots];
std::atomic<bool> g_pendingReady[kPendingSlots];

// Notes a path for removal and returns its slot, or -1 when the path is too long or the slots are
// all taken. -1 is no error: the file is written all the same, but an interrupt would leave it
// behind.
int RegisterPending(const std::string& path) {
    if (path.size() >= kPathMax)
        return -1;
    for (int i = 0; i < kPendingSlots; ++i) {
        // A failed exchange overwrites `expected` with the value it found, so it has to start as
        // false again for each slot.
        bool expected = false;
        if (g_pendingClaimed[i].compare_exchange_strong(expected, true)) {
            // The path is copied before ready is set. In the other order an interrupt in between
            // would unlink whatever name the slot held.
            std::memcpy(g_pendingPaths[i], path.c_str(), path.size() + 1);
            g_pendingReady[i].store(true);
            return i;
        }
    }
    return -1;
}

// Gives a slot back; -1 from RegisterPending is accepted and does nothing.
void Unregister(int slot) {
    if (slot < 0)
        return;
    // Ready goes down before the claim is given up. The other way round, a second writer could
    // take the slot and set ready, only to have it cleared here.
    g_pendingReady[slot].store(false);
    g_pendingClaimed[slot].store(false);
}

// A TIFF file's first directory, read with every offset checked against the
// file's size.
class TiffDirectory {
public:
    // Finds the first directory of a classic or big TIFF. Anything that does not fit leaves valid_
    // false, and Find and First then report nothing. Only a reference to the bytes is kept, so
    // they must outlive this object.
    explicit TiffDirectory(const std::vector<uint8_t>& b) : b_(b) {
        if (b.size() < 8 || !((b[0] == 'I' && b[1] == 'I') || (b[0] == 'M' && b[1] == 'M')))
            return;
        // Set before the first number is read, since Read goes by it.
        little_ = b[0] == 'I';
        const uint16_t magic = U16(2);
        if (magic == 42) {
            // The classic form keeps a 4-byte offset at byte 4. The big form (43) states its
            // offset size, 8, at byte 4 and keeps an 8-byte offset at byte 8.
            ifd_ = U32(4);
        } else if (magic == 43 && b.size() >= 16 && U16(4) == 8) {
            big_ = true;
            ifd_ = U64(8);
        } else {
            return;
        }
        const uint64_t countSize = big_ ? 8 : 2;
        // The offset is compared with the size before it is subtracted, as the unsigned difference
        // would otherwise wrap to a huge number.
        if (ifd_ < 8 || ifd_ > b.size() || b.size() - ifd_ < countSize)
            return;
        count_ = big_ ? U64(static_cast<size_t>(ifd_)) : U16(static_cast<size_t>(ifd_));
        const uint64_t entrySize = big_ ? 20 : 12;
        // The file's own count is cut down to the entries that fit. With 100 bytes and a classic
        // directory at 8 there is room for (100 - 8 - 2) / 12 = 7, and Find can then read each
        // entry without a check of its own.
        const uint64_t room = (b.size() - ifd_ - countSize) / entrySize;
        count_ = std::min(count_, room);
        valid_ = true;
    }

    bool valid() const { return valid_; }

    // Where the value of `tag` lies, with its type and count.
    bool Find(uint16_t tag, size_t* valueAt, uint16_t* type, uint64_t* count) const {
        if (!valid_)
            return false;
        const size_t first = static_cast<size_t>(ifd_) + (big_ ? 8 : 2);
        const size_t entrySize = big_ ? 20 : 12;
        // The first entry with the tag decides. If its value does not lie within the file the
        // search ends with false; a second entry of the same tag is not tried.
        for (uint64_t i = 0; i < count_; ++i) {
            const size_t at = first + static_cast<size_t>(i) * entrySize;
            if (U16(at) != tag)
                continue;
            *type = U16(at + 2);
            *count = big_ ? U64(at + 4) : U32(at + 4);
            const size_t inlineAt = at + (big_ ? 12 : 8);
            // Bytes for each value: 2 for SHORT (3), 4 for LONG (4), 8 for the big form's type 16,
            // and 1 for the rest. First goes on with types 3 and 4 only.
            const uint64_t unit = *type == 3 ? 2 : (*type == 4 ? 4 : (*type == 16 ? 8 : 1));
            const uint64_t room = big_ ? 8 : 4;
            // Capping the count keeps unit * count at 8 MiB or less, so the product cannot
            // overflow before it is compared with the file's size.
            if (*count > (1u << 20))
                return false;
            const uint64_t bytes = unit * *count;
            uint64_t where = inlineAt;
            // A small value sits in the entry itself; a larger one leaves its offset there. In a
            // classic file two SHORTs take 4 bytes and stay inline, while three take 6 and lie
            // elsewhere.
            if (bytes > room)
                where = big_ ? U64(inlineAt) : U32(inlineAt);
            if (where > b_.size() || b_.size() - where < bytes)
                return false;
            *valueAt = static_cast<size_t>(where);
            return true;
        }
        return false;
    }

    // The first value of a SHORT or LONG tag, where it lies and its width.
    bool First(uint16_t tag, uint32_t* value, size_t* at = nullptr, int* width = nullptr) const {
        size_t where = 0;
        uint16_t type = 0;
        uint64_t count = 0;
        // Find has checked that count values lie within the file, so with a count of at least 1
        // the read below needs no further check.
        if (!Find(tag, &where, &type, &count) || count == 0 || (type != 3 && type != 4))
            return false;
        *value = type == 3 ? U16(where) : U32(where);
        if (at != nullptr)
            *at = where;
        if (width != nullptr)
            *width = type == 3 ? 2 : 4;
        return true;
    }

    bool little() const { return little_; }

private:
    // Reads n bytes as one number in the file's byte order, with no bounds check: callers make
    // sure of the range first. For a little-endian 2A 00 it takes the second byte first, giving
    // 0x002A = 42.
    uint64_t Read(size_t at, int n) const {
        uint64_t v = 0;
        for (int i = 0; i < n; ++i) {
            const uint64_t byte = b_[at + static_cast<size_t>(little_ ? n - 1 - i : i)];
            v = v << 8 | byte;
        }
        return v;
    }
    uint16_t U16(size_t at) const { return static_cast<uint16_t>(Read(at, 2)); }
    uint32_t U32(size_t at) const { return static_cast<uint32_t>(Read(at, 4)); }
    uint64_t U64(size_t at) const { return Read(at, 8); }

    const std::vector<uint8_t>& b_;
    bool little_ = true, big_ = false, valid_ = false;
    uint64_t ifd_ = 0, count_ = 0;
};

constexpr uint16_t kTiffOrientation = 274;
// Describes a refused picture for the error message: one channel of CV_32F reads "32-bit float
// samples, 1 channel". Unsigned 8- and 16-bit samples are not listed, so with an odd number of
// channels they read as "unusual".
std::string SampleText(const cv::Mat& image) {
    const int depth = image.depth();
    const char* samples = depth == CV_8S    ? "8-bit signed"
                          : depth == CV_16S ? "16-bit signed"
                          : depth == CV_32S ? "32-bit integer"
                          : depth == CV_32F ? "32-bit float"
                          : depth == CV_64F ? "64-bit float"
                                            : "unusual";
    return std::string(samples) + " samples, " + std::to_string(image.channels()) + " channel" +
           (image.channels() == 1 ? "" : "s");
}

// PNG chunks: length, type, data, CRC over type and data.
uint32_t Crc32(const uint8_t* data, size_t size, uint32_t crc = 0) {
    // The table is built once and holds the effect of each byte value, so the loop below handles a
    // byte at a time instead of a bit. The running value is complemented on entry and again on
    // exit, so a result passed in as `crc` continues the sum. "IEND" alone gives 0xAE426082.
    static const std::vector<uint32_t> table = [] {
        std::vector<uint32_t> t(256);
        for (uint32_t n = 0; n < 256; ++n) {
            uint32_t c = n;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    crc = ~crc;
    for (size_t i = 0; i < size; ++i)
        crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

uint32_t Big32(const uint8_t* p) {
    // Widened before the shift: a byte of 0x80 or more moved up 24 places would not fit a signed
    // int.
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | p[3];
}

// The data of the first chunk of `type`, or false.
bool FindPngChunk(const std::vector<uint8_t>& b, const char* type, size_t* at, size_t* size) {
    // Starts behind the 8-byte signature. The size is tested against 12 first, because size - 12
    // would wrap for a shorter buffer.
    size_t i = 8;
    while (b.size() >= 12 && i <= b.size() - 12) {
        const size_t length = Big32(&b[i]);
        // The loop condition has made sure of the 12 bytes of frame, so the difference cannot
        // wrap; a length that runs past the end stops the search.
        if (length > b.size() - i - 12)
            return false;
        if (std::memcmp(&b[i + 4], type, 4) == 0) {
            *at = i + 8;
            *size = length;
            return true;
        }
        if (std::memcmp(&b[i + 4], "IEND", 4) == 0)
            return false;
        // Length, type and checksum take 4 bytes each around the data. An empty chunk therefore
        // moves the position on by 12.
        i += 12 + length;
    }
    return false;
}

// A chunk inserted after the header chunk, where every reader finds it
// before the picture data.
std::vector<uint8_t> WithPngChunk(const std::vector<uint8_t>& png, const char* type,
                                  const std::vector<uint8_t>& data) {
    // Signature, chunk frame and the 13 bytes of IHDR make 33. The PNG must be at least that long
    // and start with IHDR, as the format demands.
    const size_t afterHeader = 8 + 12 + 13;
    std::vector<uint8_t> out(png.size() + data.size() + 12);
    std::memcpy(out.data(), png.data(), afterHeader);
    uint8_t* chunk = out.data() + afterHeader;
    const uint32_t length = static_cast<uint32_t>(data.size());
    // Highest byte first: a length of 300 is written as 00 00 01 2C.
    for (int i = 0; i < 4; ++i)
        chunk[i] = static_cast<uint8_t>(length >> (24 - 8 * i));
    std::memcpy(chunk + 4, type, 4);
    // An empty vector may hand out a null pointer, which memcpy must not be given even for zero
    // bytes.
    if (!data.empty())
        std::memcpy(chunk + 8, data.data(), data.size());
    // The sum starts at the type, 4 bytes into the chunk, and leaves out the length.
    const uint32_t crc = Crc32(chunk + 4, data.size() + 4);
    for (int i = 0; i < 4; ++i)
        chunk[8 + data.size() + i] = static_cast<uint8_t>(crc >> (24 - 8 * i));
    std::memcpy(chunk + 12 + data.size(), png.data() + afterHeader, png.size() - afterHeader);
    return out;
}

// Tags of the first directory that describe the stored picture's layout:
// the output has its own.
bool IsLayoutTag(uint16_t tag) {
    static const uint16_t kLayout[] = {
        254,   255,   256, 257, 258, 259, 262, 263, 264, 265, 266, 273, 274, 277, 278, 279,
        280,   281,   284, 290, 291, 292, 293, 317, 320, 322, 323, 324, 325, 330, 338, 339,
        340,   341,   347, 512, 513, 514, 515, 517, 518, 519, 520, 521, 529, 530, 531, 532,
        700,    // XMP: carried on its own
        33723,  // IPTC: carried on its own
        34377,  // image resources
        34665,  // pointers to the sub-directories, which the writer lays out
        34853, 40965,
        34675,  // colour profile: carried on its own
    };
    // A DNG's own tags and its mosaic's describe the raw samples, not the
    // developed picture (and would make a TIFF read as a DNG).
    const bool rawLayout = (tag >= 50706 && tag <= 52600) || tag == 33421 || tag == 33422;
    return rawLayout || std::find(std::begin(kLayout), std::end(kLayout), tag) != std::end(kLayout);
}

// The orientation an EXIF block gives, 1 when none.
int ExifOrientation(const Exiv2::ExifData& exif) {
    const auto it = exif.findKey(Exiv2::ExifKey("Exif.Image.Orientation"));
    if (it == exif.end() || it->count() == 0)
        return 1;
    const long value = it->toLong();
    // A value outside the eight defined ones counts as upright, so a damaged tag does not turn the
    // picture.
    return value >= 1 && value <= 8 ? static_cast<int>(value) : 1;
}

// Thumbnails are 160 x 120 or so; a larger one is no thumbnail.
constexpr uint64_t kLargestThumbnail = 1 << 20;

// The thumbnail of `out` turned as the photo was turned upright, at its own
// quality; one that cannot be read or turned is left out, as a stale
// sideways picture would mislead.
void UprightThumbnail(const Exiv2::ExifData& source, Exiv2::ExifData* out) {
    // Taken from `source` because ExifForOutput drops the orientation as a layout tag, so `out`
    // does not hold it at this point.
    const int orientation = ExifOrientation(source);
    if (orientation == 1)
        return;
    Exiv2::ExifThumbC reader(*out);
    // A copy of its own, since the thumbnail is erased from `out` further down.
    const Exiv2::DataBuf stored = reader.copy();
    if (stored.size_ <= 0)
        return;
    const std::string mime = reader.mimeType();
    std::vector<uint8_t> turned;
    // Only a JPEG thumbnail can be turned here. One of another kind leaves `turned` empty and is
    // removed below.
    if (mime == "image/jpeg") {
        try {
            DecodeOptions small;
            small.maxPixels = kLargestThumbnail;
            const DecodedPicture thumb = DecodeJpeg(
                "thumbnail", std::vector<uint8_t>(stored.pData_, stored.pData_ + stored.size_),
                small);
            // The thumbnail's own quality, or the default when the decoder could not tell it (0).
            // The null pointer means no metadata inside the thumbnail.
            turned =
                EncodeJpeg(ApplyOrientation(thumb.image, orientation),
                           thumb.jpegQuality > 0 ? thumb.jpegQuality : kDefaultQuality, nullptr);
        } catch (const ToolError&) {
            turned.clear();
        }
    }
    Exiv2::ExifThumb writer(*out);
    // Erased in either case, so a thumbnail that could not be turned does not stay behind
    // sideways.
    writer.erase();
    if (!turned.empty())
        writer.setJpegThumbnail(turned.data(), static_cast<long>(turned.size()));
}

// The EXIF to write beside a picture of `cols` x `rows`.
Exiv2::ExifData ExifForOutput(const Exiv2::ExifData& source, int cols, int rows,
                              bool keepThumbnail) {
    // Builds a new set and leaves the photo's own untouched, so one photo can be written several
    // times. What describes the stored picture is dropped; what describes the shot is kept.
    Exiv2::ExifData out;
    for (const Exiv2::Exifdatum& d : source) {
        const std::string group = d.groupName();
        if (group == "Image" && IsLayoutTag(d.tag()))
            continue;
        if (group == "Thumbnail" && !keepThumbnail)
            continue;
        // The first two are matched by prefix, so "SubImage1" and the like go. "Image2" has six
        // letters and goes as well, while plain "Image", the first directory, has five and stays.
        if (group.compare(0, 8, "SubImage") == 0 || group.compare(0, 8, "SubThumb") == 0 ||
            (group.size() == 6 && group.compare(0, 5, "Image") == 0))
            continue;  // further pictures of a TIFF file
        if (group == "Photo" && (d.tag() == 40965))
            continue;
        out.add(d);
    }
    if (keepThumbnail)
        UprightThumbnail(source, &out);
    // DecodePhoto has already turned the pixels, so the old value would make a viewer turn them a
    // second time.
    out["Exif.Image.Orientation"] = static_cast<uint16_t>(1);
    // The size tags are corrected only where the photo had at least one of them, and then both are
    // written. Turned pictures have the two swapped, so the old values could be wrong.
    if (out.findKey(Exiv2::ExifKey("Exif.Photo.PixelXDimension")) != out.end() ||
        out.findKey(Exiv2::ExifKey("Exif.Photo.PixelYDimension")) != out.end()) {
        out["Exif.Photo.PixelXDimension"] = static_cast<uint32_t>(cols);
        out["Exif.Photo.PixelYDimension"] = static_cast<uint32_t>(rows);
    }
    return out;
}

// The XMP packet as the file holds it (the metadata reader would lay it
// out anew from its properties); a TIFF holds it in a tag of its own.
std::string XmpAsHeld(Exiv2::Image& image) {
    // Has to come before xmpPacket(), which would otherwise build a new packet from the parsed
    // properties.
    image.writeXmpFromPacket(true);
    std::string packet = image.xmpPacket();
    if (!packet.empty())
        return packet;
    const Exiv2::ExifData& exif = image.exifData();
    const auto tag = exif.findKey(Exiv2::ExifKey("Exif.Image.XMLPacket"));
    if (tag != exif.end() && tag->size() > 0) {
        // The tag's bytes are taken one by one as they are. They have no byte order, and copy()
        // merely asks for one.
        std::vector<uint8_t> bytes(tag->size());
        tag->copy(bytes.data(), Exiv2::littleEndian);
        packet.assign(bytes.begin(), bytes.end());
    }
    return packet;
}

// All bytes of a written image, from its start: the position may be anywhere after writing. They
// are copied out because the buffer is freed on return.
std::vector<uint8_t> IoBytes(Exiv2::BasicIo& io) {
    io.open();
    io.seek(0, Exiv2::BasicIo::beg);
    const Exiv2::DataBuf data = io.read(static_cast<long>(io.size()));
    io.close();
    return std::vector<uint8_t>(data.pData_, data.pData_ + data.size_);
}

// EXIF's resolution (ResolutionUnit is per inch when left out), else the
// file's own density.
PixelDensity DensityForOutput(const PhotoMetadata& m) {
    if (m.exif != nullptr) {
        const auto x = m.exif->findKey(Exiv2::ExifKey("Exif.Image.XResolution"));
        const auto y = m.exif->findKey(Exiv2::ExifKey("Exif.Image.YResolution"));
        const auto unit = m.exif->findKey(Exiv2::ExifKey("Exif.Image.ResolutionUnit"));
        if (x != m.exif->end() && y != m.exif->end() && x->count() > 0 && y->count() > 0) {
            PixelDensity d;
            d.x = x->toFloat();
            d.y = y->toFloat();
            // EXIF counts 2 as per inch and 3 as per centimetre.
            d.unit =
                unit != m.exif->end() && unit->count() > 0 ? static_cast<int>(unit->toLong()) : 2;
            // Numbers that make no usable density, such as zeros, fall through to the file's own.
            if (d.known())
                return d;
        }
    }
    return m.density;
}

// Text chunks that hold the metadata blocks, which are written from the
// blocks themselves.
bool HoldsABlock(const uint8_t* data, size_t size) {
    // A keyword has at most 79 bytes and a closing zero. The search is bounded by 80 and by the
    // chunk's size, so a chunk without the zero is not read past its end.
    const std::string keyword(
        reinterpret_cast<const char*>(data),
        strnlen(reinterpret_cast<const char*>(data), std::min<size_t>(size, 80)));
    // The 17 letters are compared as a prefix, since the kind of block follows them, as in "Raw
    // profile type exif".
    return keyword == "XML:com.adobe.xmp" || keyword.compare(0, 17, "Raw profile type ") == 0;
}

// A PNG's text chunks, its Comment text and its pHYs density.
void ReadPngExtras(const std::vector<uint8_t>& b, PhotoMetadata* m) {
    // Walks the chunks as FindPngChunk does. At a length that does not fit it stops and keeps what
    // it has read so far.
    size_t i = 8;
    while (b.size() >= 12 && i <= b.size() - 12) {
        const size_t length = Big32(&b[i]);
        if (length > b.size() - i - 12)
            return;
        const char* type = reinterpret_cast<const char*>(&b[i + 4]);
        const uint8_t* data = &b[i + 8];
        const bool text = std::memcmp(type, "tEXt", 4) == 0 || std::memcmp(type, "zTXt", 4) == 0 ||
                          std::memcmp(type, "iTXt", 4) == 0;
        if (text && !HoldsABlock(data, length)) {
            // Type and data in one run, without length and checksum. WithPngChunks takes this form
            // and has both worked out anew.
            m->pngTexts.emplace_back(&b[i + 4], &b[i + 8] + length);
            static const char kComment[] = "Comment";
            // The 8 bytes compared include the closing zero, so the whole keyword must be
            // "Comment" and a longer one does not match. The text is the rest, length - 8 bytes,
            // and the first that is not empty wins.
            if (std::memcmp(type, "tEXt", 4) == 0 && m->comment.empty() &&
                length >= sizeof(kComment) && std::memcmp(data, kComment, sizeof(kComment)) == 0)
                m->comment.assign(reinterpret_cast<const char*>(data) + sizeof(kComment),
                                  length - sizeof(kComment));
        }
        if (std::memcmp(type, "pHYs", 4) == 0 && length == 9) {
            // Per metre (unit 1), or the aspect alone (0).
            PixelDensity d;
            d.x = Big32(data);
            d.y = Big32(data + 4);
            // Translated to EXIF's units: 3 is per centimetre and 1 is an aspect without a unit.
            // 11811 per metre becomes 118.11 per centimetre, or 300 per inch. Equal numbers
            // without a unit say nothing and get 0.
            d.unit = data[8] == 1 ? 3 : (data[8] == 0 && d.x != d.y ? 1 : 0);
            if (d.unit == 3) {
                d.x /= 100;
                d.y /= 100;
            }
            if (d.known())
                m->density = d;
        }
        if (std::memcmp(type, "IEND", 4) == 0)
            return;
        i += 12 + length;
    }
}

// The chunks, each type and data, inserted after the header in their order.
std::vector<uint8_t> WithPngChunks(std::vector<uint8_t> png,
                                   const std::vector<std::vector<uint8_t>>& chunks) {
    // Each chunk goes in straight behind the header and pushes earlier ones back, so they are
    // inserted last to first. For A and B, B goes in first and A lands before it.
    for (auto it = chunks.rbegin(); it != chunks.rend(); ++it) {
        // Needs at least the 4 bytes of the type in each entry, which both sources of these chunks
        // put in front.
        const std::string type(it->begin(), it->begin() + 4);
        png = WithPngChunk(png, type.c_str(), std::vector<uint8_t>(it->begin() + 4, it->end()));
    }
    return png;
}

// A picture as the format's row holds it.
cv::Mat PictureFor(const PhotoFormat& row, const cv::Mat& image) {
    // Only the header is copied, so no pixels move when the format takes the picture as it is.
    // Each conversion below allocates new pixels and leaves the caller's alone.
    cv::Mat picture = image;
    // 257 maps the full range exactly, as 65535 / 257 = 255; 32896 becomes 128. Dividing by 256
    // would miss this match of the two scales.
    if (row.writtenDepths == 8 && picture.depth() == CV_16U)
        picture.convertTo(picture, CV_8U, 1.0 / 257);
    // Alpha is dropped, not blended: the colour under a transparent pixel shows as it is stored.
    if (!row.writesAlpha && picture.channels() == 4)
        cv::cvtColor(picture, picture, cv::COLOR_BGRA2BGR);
    if (!row.writesGrey && picture.channels() == 1)
        cv::cvtColor(picture, picture, cv::COLOR_GRAY2BGR);
    return picture;
}

// The blocks an encoder that carries its own metadata writes; a block the
// metadata writer cannot lay out is named in `left`.
EmbeddedMetadata BlocksFor(const PhotoFormat& row, const PhotoMetadata& m, int cols, int rows,
                           std::vector<std::string>* left) {
    EmbeddedMetadata blocks;
    if ((row.carries & kExifBlock) && m.exif != nullptr && !m.exif->empty()) {
        // Caught here for EXIF alone, so that a refusal does not cost the photo its XMP and
        // profile.
        try {
            Exiv2::Blob blob;
            Exiv2::ExifParser::encode(blob, Exiv2::littleEndian,
                                      ExifForOutput(*m.exif, cols, rows, false));
            blocks.exif.assign(blob.begin(), blob.end());
        } catch (const Exiv2::AnyError& e) {
            const std::string what = e.what();
            left->push_back("EXIF (" + (what.empty() ? "the metadata writer refused it" : what) +
                            ")");
        }
    }
    if ((row.carries & kXmpBlock) && !m.xmp.empty()) {
        // The same check as where the metadata writer lays XMP out itself.
        Exiv2::XmpData parsed;
        // The parsed properties are thrown away: parsing is only the test, and the packet itself
        // is what gets written.
        if (Exiv2::XmpParser::decode(parsed, m.xmp) == 0) {
            blocks.xmp = m.xmp;
        } else {
            left->push_back("XMP (the metadata writer refused it)");
        }
    }
    if ((row.carries & kIccBlock) && !m.icc.empty())
        blocks.icc = m.icc;
    return blocks;
}

// The blocks a format's own library read, checked as the metadata reader's
// are; the orientation from EXIF unless the decoder turned the picture.
void TakeOwnMetadata(const std::string& path, const DecodedPicture& decoded, Photo* photo) {
    // Moves the decoder's blocks into the photo. A block that cannot be used becomes a note with
    // the file's name, because the pixels are good without it.
    PhotoMetadata& m = photo->metadata;
    if (!decoded.exif.empty()) {
        auto exif = std::make_shared<Exiv2::ExifData>();
        try {
            Exiv2::ExifParser::decode(*exif, decoded.exif.data(),
                                      static_cast<uint32_t>(decoded.exif.size()));
        } catch (const Exiv2::AnyError&) {
            // The parser may have added some entries before it threw. Clearing them makes a
            // failure look the same as a block without entries, and both end in the note below.
            exif->clear();
        }
        if (!exif->empty()) {
            m.exif = exif;
        } else {
            photo->notes.push_back(path + ": EXIF left out (it cannot be read)");
        }
    }
    m.xmp = decoded.xmp;
    if (!decoded.icc.empty()) {
        if (IsWholeColourProfile(decoded.icc.data(), decoded.icc.size())) {
            m.icc = decoded.icc;
        } else {
            photo->notes.push_back(path +
                                   ": colour profile left out (its header does not describe its " +
                                   std::to_string(decoded.icc.size()) + " bytes)");
        }
    }
    // A decoder that has turned the picture leaves EXIF's orientation out of date; using it here
    // would turn the picture twice.
    if (!decoded.upright && m.exif != nullptr) {
        const auto it = m.exif->findKey(Exiv2::ExifKey("Exif.Image.Orientation"));
        if (it != m.exif->end() && it->count() > 0) {
            const long value = it->toLong();
            if (value >= 1 && value <= 8)
                photo->orientation = static_cast<int>(value);
        }
    }
}

}  // namespace

// Answers 1, upright, for bytes that are no TIFF, for a missing tag and for a value outside 1 to
// 8, so callers need no error case.
int TiffOrientation(const std::vector<uint8_t>& bytes) {
    uint32_t value = 1;
    if (!TiffDirectory(bytes).First(kTiffOrientation, &value) || value < 1 || value > 8)
        return 1;
    return static_cast<int>(value);
}

// Overwrites the orientation with 1 where it lies, so the file's size and its offsets stay as they
// were. Without the tag nothing changes, as a missing orientation already means upright.
void ResetTiffOrientation(std::vector<uint8_t>* bytes) {
    const TiffDirectory dir(*bytes);
    uint32_t value = 1;
    size_t at = 0;
    int width = 0;
    if (!dir.First(kTiffOrientation, &value, &at, &width))
        return;
    for (int i = 0; i < width; ++i) {
        // The 1 goes into the lowest byte and zeros into the rest. A SHORT becomes 01 00 in a
        // little-endian file and 00 01 in a big-endian one; a big-endian LONG becomes 00 00 00 01.
        const bool lowest = dir.little() ? i == 0 : i == width - 1;
        (*bytes)[at + static_cast<size_t>(i)] = lowest ? 1 : 0;
    }
}

// Goes by the name alone. DecodePhoto is given the content too, so the two may differ for a
// misnamed file.
ImageFormat FormatOf(const std::string& path) {
    const PhotoFormat* f = FormatByName(path);
    return f == nullptr ? ImageFormat::kUnknown : f->id;
}

std::vector<uint8_t> ReadFileBytes(const std::string& path) {
    // Without O_NONBLOCK, opening a pipe waits for a writer.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        throw ToolError(kExitInput, path + ": cannot open (" + Reason(errno) + ")");
    }
    struct stat st;
    // Asks about the open file and not the path, so what is checked is what is read, even if the
    // name is given to another file meanwhile.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        throw ToolError(kExitInput, path + ": not a regular file");
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // From here on fclose closes the descriptor too. Before this point, and when fdopen fails, it
    // has to be closed by hand.
    FILE* file = ::fdopen(fd, "rb");
    if (file == nullptr) {
        const int error = errno;
        ::close(fd);
        throw ToolError(kExitInput, path + ": cannot open (" + Reason(error) + ")");
    }
    std::vector<uint8_t> bytes;
    // Only a guess that saves moving the bytes around. The loop reads until the end, so a file
    // that grew or shrank since is still read as it is.
    bytes.reserve(static_cast<size_t>(st.st_size));
    uint8_t chunk[1 << 16];
    size_t n = 0;
    while ((n = std::fread(chunk, 1, sizeof(chunk), file)) > 0) {
        bytes.insert(bytes.end(), chunk, chunk + n);
    }
    const bool failed = std::ferror(file) != 0;
    // Saved at once, because fclose may change errno before the message is made.
    const int error = errno;
    std::fclose(file);
    if (failed) {
        throw ToolError(kExitInput, path + ": cannot read (" + Reason(error) + ")");
    }
    return bytes;
}

// Walks the markers from start to end without decoding a pixel. A decoder can fill the missing
// part of a cut file and carry on, so the end marker has to be looked for here. Bytes behind it
// are not examined.
bool JpegIsComplete(const std::vector<uint8_t>& b) {
    const size_t n = b.size();
    if (n < 4 || b[0] != 0xFF || b[1] != 0xD8)
        return false;
    size_t i = 2;
    while (true) {
        if (i >= n || b[i] != 0xFF)
            return false;
        while (i < n && b[i] == 0xFF)
            ++i;  // fill bytes
        if (i >= n)
            return false;
        const uint8_t marker = b[i++];
        if (marker == 0xD9)
            return true;
        // These markers stand alone, with no length behind them.
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7))
            continue;
        if (i + 2 > n)
            return false;
        // The length counts its own two bytes, so less than 2 is corrupt. With 00 10 the next
        // marker is 16 bytes on from the length field.
        const size_t length = static_cast<size_t>(b[i]) << 8 | b[i + 1];
        if (length < 2 || i + length > n)
            return false;
        i += length;
        // Only a start of scan is followed by data without a length. A progressive file has
        // several scans, so the outer loop goes on after each.
        if (marker != 0xDA)
            continue;
        // Entropy-coded data ends at the first marker other than a restart.
        while (true) {
            if (i + 1 >= n)
                return false;
            if (b[i] == 0xFF) {
                const uint8_t next = b[i + 1];
                // FF 00 is a data byte of FF, and FF FF is fill. On another marker the position
                // stays at its FF, where the outer loop expects it.
                if (next != 0x00 && next != 0xFF && !(next >= 0xD0 && next <= 0xD7))
                    break;
            }
            ++i;
        }
    }
}

// Follows the chunk lengths up to IEND. Checksums are not compared here, so this finds a cut file
// but not a changed byte.
bool PngIsComplete(const std::vector<uint8_t>& b) {
    static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (b.size() < 8 || std::memcmp(b.data(), kSignature, 8) != 0)
        return false;
    size_t i = 8;
    // Chunks: length, type, data, checksum; the last one is IEND.
    while (i + 12 <= b.size()) {
        const size_t length = static_cast<size_t>(b[i]) << 24 |
                              static_cast<size_t>(b[i + 1]) << 16 |
                              static_cast<size_t>(b[i + 2]) << 8 | b[i + 3];
        // The loop condition leaves at least 12 bytes from here, so the right side cannot wrap and
        // the step below cannot overflow.
        if (length > b.size() - i - 12)
            return false;
        if (std::memcmp(&b[i + 4], "IEND", 4) == 0)
            return true;
        i += 12 + length;
    }
    return false;
}

// Turns and mirrors by EXIF's orientation. Values 5 to 8 swap width and height. For 1 or an
// unknown value the result shares its pixels with `image`, so writing into one changes the other.
cv::Mat ApplyOrientation(const cv::Mat& image, int orientation) {
    cv::Mat out;
    switch (orientation) {
        case 2:
            cv::flip(image, out, 1);
            break;
        case 3:
            cv::rotate(image, out, cv::ROTATE_180);
            break;
        case 4:
            cv::flip(image, out, 0);
            break;
        case 5:
            // A mirror along the main diagonal: rows become columns, and the top left corner stays
            // where it is.
            cv::transpose(image, out);
            break;
        case 6:
            cv::rotate(image, out, cv::ROTATE_90_CLOCKWISE);
            break;
        case 7: {
            // A mirror along the other diagonal, made of a transpose and a flip both ways. Rows
            // ab, cd become ac, bd and then db, ca, so b and c keep their places.
            cv::Mat t;
            cv::transpose(image, t);
            cv::flip(t, out, -1);
            break;
        }
        case 8:
            cv::rotate(image, out, cv::ROTATE_90_COUNTERCLOCKWISE);
            break;
        default:
            out = image;
            break;
    }
    return out;
}

bool IsWholeColourProfile(const uint8_t* data, size_t size) {
    // 132 bytes are the 128-byte header and the tag count. The first four bytes state the
    // profile's whole size, so a cut or padded one fails. The size test comes first, as the others
    // read into the header.
    return size >= 132 && Big32(data) == size && std::memcmp(data + 36, "acsp", 4) == 0;
}

// True with an empty `icc` means that the PNG has no profile, which is no fault. False means that
// it has one that cannot be used, with the reason in `why`.
bool PngColourProfile(const std::vector<uint8_t>& bytes, std::vector<uint8_t>* icc,
                      std::string* why) {
    icc->clear();
    size_t at = 0, size = 0;
    if (!FindPngChunk(bytes, "iCCP", &at, &size))
        return true;
    // A name of 1 to 79 bytes, its end, the method (0: deflate), the stream.
    const uint8_t* chunk = bytes.data() + at;
    const uint8_t* nameEnd =
        static_cast<const uint8_t*>(std::memchr(chunk, 0, std::min<size_t>(size, 80)));
    // The order matters: the method byte behind the name is read only after the size test has
    // shown that it is inside the chunk.
    if (nameEnd == nullptr || nameEnd == chunk || static_cast<size_t>(nameEnd - chunk) + 2 > size ||
        nameEnd[1] != 0) {
        *why = "its PNG chunk has no name or an unknown compression";
        return false;
    }
    const size_t streamAt = static_cast<size_t>(nameEnd - chunk) + 2;
    // Profiles are kilobytes; a few megabytes is the most any carries.
    constexpr size_t kLargestProfile = 16u << 20;
    z_stream z;
    // Zeroed callbacks make zlib use its own allocator, and inflateInit needs them set before it
    // is called.
    std::memset(&z, 0, sizeof(z));
    if (inflateInit(&z) != Z_OK)
        throw std::bad_alloc();
    z.next_in = const_cast<Bytef*>(chunk + streamAt);
    z.avail_in = static_cast<uInt>(size - streamAt);
    // Starts at four times the packed size, but not under 4096 bytes or over 16 MiB: a chunk of
    // 3000 bytes gets 12000. The loop doubles it when it is full, so a small stream cannot claim
    // more than the limit.
    std::vector<uint8_t> out(std::min<size_t>(kLargestProfile, std::max<size_t>(size * 4, 4096)));
    int rc = Z_OK;
    while (rc == Z_OK) {
        if (z.total_out == out.size()) {
            // Still unfinished at the limit: rc stays Z_OK, so `ended` is false and the profile is
            // refused.
            if (out.size() == kLargestProfile)
                break;
            out.resize(std::min(kLargestProfile, out.size() * 2));
        }
        // Set anew in each round, since resize may have moved the buffer.
        z.next_out = out.data() + z.total_out;
        z.avail_out = static_cast<uInt>(out.size() - z.total_out);
        // With the input used up before the stream's end, inflate makes no progress and returns
        // Z_BUF_ERROR, which ends the loop.
        rc = inflate(&z, Z_NO_FLUSH);
    }
    const size_t produced = z.total_out;
    // Both are needed: the stream reached its end with its checksum right, and no bytes are left
    // over in the chunk.
    const bool ended = rc == Z_STREAM_END && z.avail_in == 0;
    inflateEnd(&z);
    if (rc == Z_MEM_ERROR)
        throw std::bad_alloc();
    if (!ended) {
        *why = "its PNG chunk is not a whole compressed stream";
        return false;
    }
    if (!IsWholeColourProfile(out.data(), produced)) {
        *why = "its header does not describe its " + std::to_string(produced) + " bytes";
        return false;
    }
    // The buffer grew by doubling, so its tail behind the profile is cut off.
    out.resize(produced);
    *icc = std::move(out);
    return true;
}

// Faults in the pixels throw a ToolError with the file's name, while faults in the metadata only
// drop it, in places with a note. The orientation may come from the TIFF directory or from EXIF,
// so the picture is turned last, when it is settled.
Photo DecodePhoto(const std::string& path, const std::vector<uint8_t>& bytes,
                  const DecodeOptions& options) {
    if (bytes.empty())
        throw ToolError(kExitInput, path + ": empty file");
    const PhotoFormat* format = FormatByContent(bytes, path);
    if (format == nullptr)
        throw ToolError(kExitInput, path + ": not a " + ReadFormatNames() + " picture");
    const bool jpeg = format->id == ImageFormat::kJpeg;
    const bool png = format->id == ImageFormat::kPng;
    const bool tiff = format->id == ImageFormat::kTiff;
    // Tested before decoding, so that a cut file gives this message and not a picture with a
    // made-up lower part.
    if (jpeg && !JpegIsComplete(bytes)) {
        throw ToolError(kExitInput, path + ": truncated or corrupt JPEG (no end-of-image marker)");
    }
    if (png && !PngIsComplete(bytes)) {
        throw ToolError(kExitInput, path + ": truncated or corrupt PNG (no end chunk)");
    }
    Photo photo;
    DecodedPicture decoded = format->decode(path, bytes, options);
    photo.notes = std::move(decoded.notes);
    cv::Mat raw = std::move(decoded.image);
    // Done before the check of the sample format, so that the checked picture has four channels.
    // Grey goes into blue, green and red alike.
    if (raw.channels() == 2 && (raw.depth() == CV_8U || raw.depth() == CV_16U)) {
        // Grey with alpha: the tool holds it as BGRA.
        cv::Mat planes[2];
        cv::split(raw, planes);
        const cv::Mat bgra[4] = {planes[0], planes[0], planes[0], planes[1]};
        cv::merge(bgra, 4, raw);
    }
    if (!IsToolPicture(raw)) {
        throw ToolError(kExitInput, path + ": unsupported sample format (" + SampleText(raw) +
                                        "); the tool takes 8- or 16-bit samples");
    }
    // Read from the first directory's own tag, as the EXIF value is passed over for TIFF further
    // down.
    if (tiff)
        photo.orientation = TiffOrientation(bytes);
    PhotoMetadata& m = photo.metadata;
    const int jpegQuality = decoded.jpegQuality;
    // The format's library has read the metadata itself, so Exiv2 is not asked about these files.
    if (decoded.ownMetadata) {
        TakeOwnMetadata(path, decoded, &photo);
        photo.image = ApplyOrientation(raw, photo.orientation);
        return photo;
    }
    try {
        auto image = Exiv2::ImageFactory::open(bytes.data(), static_cast<long>(bytes.size()));
        image->readMetadata();
        if (!image->exifData().empty())
            m.exif = std::make_shared<Exiv2::ExifData>(image->exifData());
        if (!image->iptcData().empty())
            m.iptc = std::make_shared<Exiv2::IptcData>(image->iptcData());
        m.xmp = XmpAsHeld(*image);
        // A PNG's profile is inflated here, where the stream is checked whole.
        if (!png && image->iccProfileDefined()) {
            const Exiv2::DataBuf* icc = image->iccProfile();
            const size_t size = icc->size_ > 0 ? static_cast<size_t>(icc->size_) : 0;
            if (icc->pData_ != nullptr && IsWholeColourProfile(icc->pData_, size)) {
                m.icc.assign(icc->pData_, icc->pData_ + size);
            } else {
                photo.notes.push_back(path +
                                      ": colour profile left out (its header does not describe "
                                      "its " +
                                      std::to_string(size) + " bytes)");
            }
        }
    } catch (const Exiv2::AnyError&) {
        // Drops what was taken before the error too, so the photo does not carry half of its
        // blocks.
        m = PhotoMetadata();  // metadata is optional; the pixels decoded
    }
    // Outside the try block above, so a PNG keeps its profile even when Exiv2 cannot read the
    // file.
    if (png) {
        std::string why;
        if (!PngColourProfile(bytes, &m.icc, &why))
            photo.notes.push_back(path + ": colour profile left out (" + why + ")");
    }
    size_t at = 0, size = 0;
    // Read by hand only when Exiv2 found no EXIF; a chunk that cannot be parsed leaves the photo
    // without any.
    if (png && m.exif == nullptr && FindPngChunk(bytes, "eXIf", &at, &size)) {
        auto exif = std::make_shared<Exiv2::ExifData>();
        try {
            Exiv2::ExifParser::decode(*exif, bytes.data() + at, static_cast<uint32_t>(size));
            if (!exif->empty())
                m.exif = exif;
        } catch (const Exiv2::AnyError&) {
        }
    }
    if (!tiff && !decoded.upright && m.exif != nullptr) {
        const auto it = m.exif->findKey(Exiv2::ExifKey("Exif.Image.Orientation"));
        if (it != m.exif->end() && it->count() > 0) {
            const long value = it->toLong();
            if (value >= 1 && value <= 8)
                photo.orientation = static_cast<int>(value);
        }
    }
    // These come from the decoder and are set after the try block, whose handler resets the whole
    // of `m`.
    m.jpegQuality = jpegQuality;
    m.density = decoded.density;
    m.comment = decoded.comment;
    // Runs after density and comment are set: a usable pHYs replaces the density, while a Comment
    // text fills in only where there is no comment yet.
    if (png)
        ReadPngExtras(bytes, &m);
    photo.image = ApplyOrientation(raw, photo.orientation);
    return photo;
}

// The XMP packet a written file gives back; empty when none or unreadable.
static std::string XmpReadBack(const std::vector<uint8_t>& bytes) {
    // Reads through XmpAsHeld, as DecodePhoto does, so the result can be compared byte for byte
    // with the packet that was to be written.
    try {
        auto image = Exiv2::ImageFactory::open(bytes.data(), static_cast<long>(bytes.size()));
        image->readMetadata();
        return XmpAsHeld(*image);
    } catch (const Exiv2::AnyError&) {
        return std::string();
    }
}

// Encodes a picture and puts the photo's metadata back. Formats that embed their own blocks are
// done after the encoder; for the others the file is encoded first and the blocks are added to its
// bytes. What could not be kept is named in `dropped`, if given, and does not fail the photo.
std::vector<uint8_t> EncodePhoto(const cv::Mat& image, ImageFormat format, int quality,
                                 const PhotoMetadata* metadata, std::vector<std::string>* dropped) {
    const PhotoFormat* row = FormatRow(format);
    if (row == nullptr || row->encode == nullptr) {
        throw ToolError(kExitOutput, std::string("cannot write ") +
                                         (row != nullptr ? row->name : "that format") + " (use " +
                                         ExtensionList(true) + ")");
    }
    // 0 asks for a fitting quality. A JPEG read at 92 is written as JPEG at 92 again; from another
    // format, or without metadata, the default is used.
    if (quality == 0) {
        const bool jpegFromJpeg =
            format == ImageFormat::kJpeg && metadata != nullptr && metadata->jpegQuality > 0;
        quality = jpegFromJpeg ? metadata->jpegQuality : kDefaultQuality;
    }
    cv::Mat picture = PictureFor(*row, image);
    if (row->embedsMetadata) {
        std::vector<std::string> left;
        EmbeddedMetadata blocks;
        if (metadata != nullptr)
            blocks = BlocksFor(*row, *metadata, picture.cols, picture.rows, &left);
        // The encoder gets a block structure even without metadata; its fields are then empty.
        std::vector<uint8_t> bytes = row->encode(picture, quality, &blocks);
        if (dropped != nullptr)
            dropped->insert(dropped->end(), left.begin(), left.end());
        return bytes;
    }
    EmbeddedMetadata extras;
    if (metadata != nullptr) {
        // Density and comment are part of what the encoder writes; the larger blocks follow below.
        extras.density = DensityForOutput(*metadata);
        extras.comment = metadata->comment;
    }
    std::vector<uint8_t> bytes = row->encode(picture, quality, &extras);
    if (metadata == nullptr)
        return bytes;
    const PhotoMetadata& m = *metadata;
    std::vector<std::string> left;
    // The blocks the metadata writer puts in, each on its own bit.
    enum : unsigned { kExif = 1, kIptc = 2, kXmp = 4, kIcc = 8 };
    // For PNG only XMP goes through the metadata writer. Its EXIF and profile are added as chunks
    // further down.
    unsigned wanted = 0;
    if (m.exif != nullptr && !m.exif->empty() && format != ImageFormat::kPng)
        wanted |= kExif;
    if (m.iptc != nullptr && !m.iptc->empty() && format != ImageFormat::kPng)
        wanted |= kIptc;
    if (!m.xmp.empty())
        wanted |= kXmp;
    if (!m.icc.empty() && format != ImageFormat::kPng)
        wanted |= kIcc;
    // Makes a new file from the present `bytes` and the chosen blocks, and leaves `bytes` as it
    // is. A throw therefore loses nothing, and a set of blocks can be tried out first.
    auto writeBlocks = [&](unsigned blocks) {
        auto target = Exiv2::ImageFactory::open(bytes.data(), static_cast<long>(bytes.size()));
        target->readMetadata();
        if (blocks & kExif) {
            const Exiv2::ExifData exif =
                ExifForOutput(*m.exif, picture.cols, picture.rows, format == ImageFormat::kJpeg);
            if (format == ImageFormat::kTiff) {
                // The file's own layout tags stay; the photo's others join them.
                Exiv2::ExifData& own = target->exifData();
                for (const Exiv2::Exifdatum& d : exif) {
                    // ExifForOutput has dropped the layout tags but set the orientation, which is
                    // one of them. It is skipped here and set once for the file below.
                    if (d.groupName() != "Image" || !IsLayoutTag(d.tag()))
                        own[d.key()] = d.value();
                }
                own["Exif.Image.Orientation"] = static_cast<uint16_t>(1);
            } else {
                target->setExifData(exif);
            }
        }
        if (blocks & kIptc)
            target->setIptcData(*m.iptc);
        if (blocks & kXmp) {
            // The parsed properties would be laid out anew on writing; the flag makes the writer
            // take this packet instead.
            target->setXmpPacket(m.xmp);
            target->writeXmpFromPacket(true);
            // The TIFF writer too puts the packet in as it is.
            target->xmpData().usePacket(true);
        }
        if (blocks & kIcc) {
            Exiv2::DataBuf icc(m.icc.data(), static_cast<long>(m.icc.size()));
            // `false` skips Exiv2's own test of the profile. One that came through DecodePhoto has
            // passed IsWholeColourProfile.
            target->setIccProfile(icc, false);
        }
        target->writeMetadata();
        return IoBytes(target->io());
    };
    auto reason = [](const Exiv2::AnyError& e) {
        const std::string what = e.what();
        return what.empty() ? std::string("the metadata writer refused it") : what;
    };
    static const struct {
        unsigned bit;
        const char* name;
    } kBlocks[] = {{kExif, "EXIF"}, {kIptc, "IPTC"}, {kXmp, "XMP"}, {kIcc, "colour profile"}};
    unsigned written = 0;
    if (wanted != 0) {
        // All blocks in one go is the usual case. If that throws, each is tried alone to find the
        // ones at fault. With EXIF, XMP and profile wanted (1 + 4 + 8 = 13) and EXIF refused,
        // `kept` is 12.
        try {
            bytes = writeBlocks(wanted);
            written = wanted;
        } catch (const Exiv2::AnyError&) {
            // Each block alone: those the writer refuses stay out.
            unsigned kept = 0;
            for (const auto& block : kBlocks) {
                if (!(wanted & block.bit))
                    continue;
                try {
                    // The result is thrown away: only whether it throws counts here.
                    writeBlocks(block.bit);
                    kept |= block.bit;
                } catch (const Exiv2::AnyError& e) {
                    left.push_back(std::string(block.name) + " (" + reason(e) + ")");
                }
            }
            // Blocks that pass alone may still fail together. Then `bytes` stays as the encoder
            // made it and `written` stays 0, so XMP is not looked for below.
            try {
                if (kept != 0)
                    bytes = writeBlocks(kept);
                written = kept;
            } catch (const Exiv2::AnyError& e) {
                left.push_back("all the rest (" + reason(e) + ")");
            }
        }
    }
    // The TIFF writer, for one, silently leaves out a packet without properties.
    if ((written & kXmp) && XmpReadBack(bytes) != m.xmp)
        left.push_back("XMP (the metadata writer did not keep it as it was)");
    if (!m.icc.empty() && format == ImageFormat::kPng) {
        // A named, compressed profile (the library's own writer leaves the
        // name empty, which PNG readers refuse).
        static const char kName[] = "ICC profile";
        // The most that zlib can need for this size, so one call is enough. compress2 then sets
        // packedSize to the length used, and the chunk is cut to it.
        uLongf packedSize = compressBound(static_cast<uLong>(m.icc.size()));
        // sizeof counts the closing zero, which is the separator the chunk needs between name and
        // method.
        std::vector<uint8_t> chunk(kName, kName + sizeof(kName));
        chunk.push_back(0);  // deflate
        const size_t header = chunk.size();
        chunk.resize(header + packedSize);
        if (compress2(chunk.data() + header, &packedSize, m.icc.data(),
                      static_cast<uLong>(m.icc.size()), Z_BEST_COMPRESSION) == Z_OK) {
            chunk.resize(header + packedSize);
            bytes = WithPngChunk(bytes, "iCCP", chunk);
        } else {
            left.push_back("colour profile (it cannot be compressed)");
        }
    }
    if (m.exif != nullptr && !m.exif->empty() && format == ImageFormat::kPng) {
        // PNG carries EXIF in its own chunk, as a TIFF structure.
        try {
            Exiv2::Blob blob;
            // Laid out without the thumbnail. The block starts at the TIFF header, which is what
            // this chunk holds.
            Exiv2::ExifParser::encode(blob, Exiv2::littleEndian,
                                      ExifForOutput(*m.exif, picture.cols, picture.rows, false));
            bytes = WithPngChunk(bytes, "eXIf", std::vector<uint8_t>(blob.begin(), blob.end()));
        } catch (const Exiv2::AnyError& e) {
            left.push_back("EXIF (" + reason(e) + ")");
        }
    }
    if (format == ImageFormat::kPng) {
        // After the metadata writer, which would rewrite a Description text.
        std::vector<std::vector<uint8_t>> texts = m.pngTexts;
        // Texts read from a PNG already include its Comment. A comment of its own chunk is made
        // only when there are none, as for a photo that came from a JPEG.
        if (texts.empty() && !m.comment.empty()) {
            static const char kComment[] = "tEXtComment";
            // Chunk type, keyword and the zero that ends it, which sizeof counts in.
            std::vector<uint8_t> chunk(kComment, kComment + sizeof(kComment));
            for (const char c : m.comment) {
                // A zero byte is not allowed in the text of this chunk, so it is left out.
                if (c != '\0')
                    chunk.push_back(static_cast<uint8_t>(c));
            }
            texts.push_back(std::move(chunk));
        }
        bytes = WithPngChunks(std::move(bytes), texts);
    }
    if (dropped != nullptr)
        dropped->insert(dropped->end(), left.begin(), left.end());
    return bytes;
}

// Reads one NV12 frame. The file has no header, so width, height and stride must come from the
// caller.
Nv12Frame ReadRawFrame(const std::string& path, int width, int height, int stride) {
    std::vector<uint8_t> bytes = ReadFileBytes(path);
    Nv12Frame frame;
    frame.width = width;
    frame.height = height;
    frame.stride = stride;
    const size_t span = Nv12Frame::SpanOf(stride, height);
    // The size is the only thing that can show wrong dimensions, so it has to match exactly; a
    // longer file is refused as well.
    if (bytes.size() != span) {
        throw ToolError(kExitInput, path + ": " + std::to_string(bytes.size()) +
                                        " bytes, but an NV12 frame of " + std::to_string(width) +
                                        "x" + std::to_string(height) + " with stride " +
                                        std::to_string(stride) + " has " + std::to_string(span));
    }
    frame.bytes = std::move(bytes);
    return frame;
}

// Writes to a temporary file in the target's folder and renames it over the target. Until the
// rename a reader finds the old file whole, and a failure up to then removes the temporary one and
// throws.
void WriteFileAtomically(const std::string& path, const uint8_t* data, size_t size) {
    // A symbolic link stays a link: the file it leads to is replaced.
    std::string target = path;
    // Links are followed by hand because rename would replace the link itself. After 40 steps they
    // are taken to run in a circle.
    for (int hops = 0;; ++hops) {
        struct stat st;
        // A name that does not exist ends the walk too: a new file, or the missing end of a link,
        // is made there.
        if (::lstat(target.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            break;
        if (hops == 40)
            throw ToolError(kExitOutput, path + ": cannot write (" + Reason(ELOOP) + ")");
        // Some file systems give a link's size as 0, hence the fallback. The extra byte shows a
        // link that grew meanwhile: readlink then fills the whole buffer and the walk stops.
        std::vector<char> link(static_cast<size_t>(st.st_size > 0 ? st.st_size : 4096) + 1);
        const ssize_t n = ::readlink(target.c_str(), link.data(), link.size());
        if (n < 0 || static_cast<size_t>(n) >= link.size())
            break;
        const std::string next(link.data(), static_cast<size_t>(n));
        const size_t at = target.find_last_of('/');
        // A relative link counts from the folder it lies in: /a/b/pic.jpg leading to ../c.jpg
        // becomes /a/b/../c.jpg.
        target = next[0] == '/' || at == std::string::npos ? next : target.substr(0, at + 1) + next;
    }
    const size_t slash = target.find_last_of('/');
    // "x.jpg" gives ".", "/x.jpg" gives "/" and "/a/x.jpg" gives "/a".
    const std::string dir =
        slash == std::string::npos ? "." : (slash == 0 ? "/" : target.substr(0, slash));
    const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    // A path that ends in a slash names a folder, and there is nothing to rename onto.
    if (base.empty())
        throw ToolError(kExitOutput, path + ": not a file name");
    // A file being replaced keeps its permissions.
    mode_t mode = FileMode();
    struct stat existing;
    if (::stat(target.c_str(), &existing) == 0 && S_ISREG(existing.st_mode))
        mode = existing.st_mode & 07777;
    // A partial file of a killed run beside the target goes now.
    const std::string tempPrefix = "." + base + ".tmp-";
    // A folder that cannot be listed is passed over; clearing up is no condition for writing.
    if (DIR* folder = opendir(dir.c_str())) {
        while (dirent* entry = readdir(folder)) {
            if (LeftByEndedProcess(entry->d_name, tempPrefix))
                ::unlink((dir + "/" + entry->d_name).c_str());
        }
        closedir(folder);
    }
    // In the same folder because rename works only within one file system. The process number in
    // the name is what lets a later run tell whose file it was, as in .moon.jpg.tmp-1234-ab12CD.
    std::string temp = dir + "/" + tempPrefix + std::to_string(::getpid()) + "-XXXXXX";
    // mkstemp: O_EXCL, mode 0600 until the file has its own.
    const int fd = mkstemp(&temp[0]);
    if (fd < 0) {
        throw ToolError(kExitOutput, path + ": cannot write (" + Reason(errno) + ")");
    }
    // mkstemp has filled in the final name by now, so this is the earliest moment at which the
    // right path can be noted.
    const int slot = RegisterPending(temp);
    // For errors while the file is still open. The error number comes in as an argument, since
    // close and unlink may change errno. After close the descriptor may belong to another file, so
    // the later steps clean up without this.
    auto fail = [&](int error) {
        ::close(fd);
        ::unlink(temp.c_str());
        Unregister(slot);
        throw ToolError(kExitOutput, path + ": cannot write (" + Reason(error) + ")");
    };
    size_t done = 0;
    // write may take only a part, so it goes on from where it stopped; a signal that comes before
    // any byte was written just repeats the call.
    while (done < size) {
        const ssize_t n = ::write(fd, data + done, size - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            fail(errno);
        }
        done += static_cast<size_t>(n);
    }
    // Set on the open file, where the process mask does not apply, and before the rename, so the
    // file has its permissions when its name appears.
    if (::fchmod(fd, mode) != 0)
        fail(errno);
    // The bytes reach the disk before the name does.
    if (::fsync(fd) != 0)
        fail(errno);
    // Some file systems report a failed write only here, so the result is checked before the old
    // file is given up.
    if (::close(fd) != 0) {
        const int error = errno;
        ::unlink(temp.c_str());
        Unregister(slot);
        throw ToolError(kExitOutput, path + ": cannot write (" + Reason(error) + ")");
    }
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        const int error = errno;
        ::unlink(temp.c_str());
        Unregister(slot);
        throw ToolError(kExitOutput, path + ": cannot write (" + Reason(error) + ")");
    }
    // Only after the rename. An interrupt just before this unlinks a name that is already gone,
    // while giving up the slot earlier could leave the temporary file behind.
    Unregister(slot);
    // The rename itself reaches the disk with the folder; a folder that
    // cannot be synced (some file systems refuse) has the file all the same.
    const int folder = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        ::fsync(folder);
        ::close(folder);
    }
}

// The same slots for files written elsewhere. The result may be -1, which ReleasePendingFile takes
// without harm.
int RegisterPendingFile(const std::string& path) { return RegisterPending(path); }

void ReleasePendingFile(int slot) { Unregister(slot); }

// Meant for a signal handler: it uses atomic loads and unlink, which POSIX allows there, and takes
// no lock and no memory. The slots stay claimed, so it does not clear the table for further use.
void RemovePendingTemporaries() {
    for (int i = 0; i < kPendingSlots; ++i) {
        if (g_pendingReady[i].load())
            ::unlink(g_pendingPaths[i]);
    }
}

// Call once at the start, while there is one thread: FileMode changes the process mask for a
// moment, and Exiv2 asks for its XMP parser to be set up before threads use it. Both libraries'
// own messages are silenced, so problems reach the user through ToolError and the notes.
void InitImageLibraries() {
    FileMode();
    Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
    Exiv2::XmpParser::initialize();
    cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
}

}  // namespace lorvan_tool
