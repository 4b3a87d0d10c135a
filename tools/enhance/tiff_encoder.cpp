// TIFF through libtiff: 8 or 16 bits, grey, RGB or RGB with straight alpha,
// LZW with the horizontal predictor in strips of about 64 KB, and the
// picture's resolution. EXIF, XMP, IPTC and the colour profile are the
// metadata writer's.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include <utility>

#include <tiffio.h>

#include "photo_codecs.h"
#include "tool_error.h"

namespace lorvan_tool {
namespace {

// The file in memory that libtiff writes through the callbacks below. Each callback gets it back
// as the client handle, and the error handlers as their user data.
struct TiffSink {
    std::vector<uint8_t>* bytes;
    uint64_t size;  // of the file so far; the vector runs ahead of it
    uint64_t at;
    bool outOfMemory;
    std::string error;
};

// Grows to the larger of the need and twice the present length, so many small writes do not each
// reallocate. With 65536 bytes held, 1000 more at 65000 need 66000 and the vector becomes 131072.
tmsize_t SinkWrite(thandle_t h, void* data, tmsize_t n) {
    TiffSink* s = static_cast<TiffSink*>(h);
    if (n < 0)
        return -1;
    const uint64_t end = s->at + static_cast<uint64_t>(n);
    if (end > s->bytes->size()) {
        try {
            s->bytes->resize(static_cast<size_t>(std::max<uint64_t>(end, s->bytes->size() * 2)));
        } catch (const std::bad_alloc&) {
            // Kept as a flag and reported as a failed write: an exception must not unwind through
            // libtiff's C code. EncodeTiff turns the flag back into bad_alloc.
            s->outOfMemory = true;
            return -1;
        }
    }
    std::memcpy(s->bytes->data() + s->at, data, static_cast<size_t>(n));
    s->at = end;
    s->size = std::max(s->size, end);
    return n;
}

// Stops at size and not at the vector's length, whose tail is unused room. At 90 of 100 bytes, a
// request for 20 gives 10.
tmsize_t SinkRead(thandle_t h, void* out, tmsize_t n) {
    TiffSink* s = static_cast<TiffSink*>(h);
    if (n <= 0 || s->at >= s->size)
        return 0;
    const uint64_t count = std::min<uint64_t>(static_cast<uint64_t>(n), s->size - s->at);
    std::memcpy(out, s->bytes->data() + s->at, static_cast<size_t>(count));
    s->at += count;
    return static_cast<tmsize_t>(count);
}

// The offset is unsigned, so a step back arrives as a huge number and the sum wraps to the right
// place: 100 with -20 gives 80. Seeking past the end allocates nothing; the next write grows the
// vector.
toff_t SinkSeek(thandle_t h, toff_t offset, int whence) {
    TiffSink* s = static_cast<TiffSink*>(h);
    const uint64_t base = whence == SEEK_CUR ? s->at : (whence == SEEK_END ? s->size : 0);
    s->at = base + offset;
    return s->at;
}

// Nothing to close, as the vector belongs to EncodeTiff and must outlive the TIFF handle.
int SinkClose(thandle_t) { return 0; }
toff_t SinkSize(thandle_t h) { return static_cast<TiffSink*>(h)->size; }
// Zero tells libtiff that the file cannot be mapped, so it uses the read callback.
int SinkMap(thandle_t, void**, toff_t*) { return 0; }
void SinkUnmap(thandle_t, void*, toff_t) {}

// Keeps the first message, since later ones often just follow from it. Returning 1 marks the error
// as handled and keeps libtiff's global handler from printing it.
int SinkError(TIFF*, void* user, const char*, const char* format, va_list args) {
    TiffSink* s = static_cast<TiffSink*>(user);
    if (s->error.empty()) {
        char text[512];
        std::vsnprintf(text, sizeof(text), format, args);
        s->error = text;
    }
    return 1;
}

int SinkWarning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

// Releases both handles on every way out, the TIFF before its options. TIFFClose may still write,
// so this object has to be declared after the sink in order to be destroyed before it.
struct TiffWriteCleanup {
    TIFF* tif;
    TIFFOpenOptions* options;
    ~TiffWriteCleanup() {
        if (tif != nullptr)
            TIFFClose(tif);
        if (options != nullptr)
            TIFFOpenOptionsFree(options);
    }
};

// The chain stops at the first tag libtiff refuses, and the caller reports the message caught in
// the sink.
bool WriteTiffTags(TIFF* tif, const cv::Mat& picture, const EmbeddedMetadata* extras) {
    const int channels = picture.channels();
    const size_t rowBytes = picture.cols * picture.elemSize();
    // As many whole rows as fit in 65536 bytes, at least one and at most the picture. Rows of
    // 12000 bytes give 5 to a strip; a row of 80000 bytes gives 0, raised to 1.
    const uint32_t rowsPerStrip = static_cast<uint32_t>(
        std::max<size_t>(1, std::min<size_t>(picture.rows, (64 << 10) / rowBytes)));
    bool ok = TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(picture.cols)) &&
              TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(picture.rows)) &&
              TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, picture.depth() == CV_16U ? 16 : 8) &&
              TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, channels) &&
              TIFFSetField(tif, TIFFTAG_PHOTOMETRIC,
                           channels == 1 ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB) &&
              TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) &&
              TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_LZW) &&
              TIFFSetField(tif, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL) &&
              TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
    if (ok && channels == 4) {
        // Without this tag a reader would not know that the fourth sample is alpha, nor that the
        // colours are not multiplied by it.
        const uint16_t kinds[1] = {EXTRASAMPLE_UNASSALPHA};
        ok = TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, kinds);
    }
    if (ok && extras != nullptr && extras->density.known()) {
        ok = TIFFSetField(tif, TIFFTAG_XRESOLUTION, static_cast<float>(extras->density.x)) &&
             TIFFSetField(tif, TIFFTAG_YRESOLUTION, static_cast<float>(extras->density.y)) &&
             TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, static_cast<uint16_t>(extras->density.unit));
    }
    return ok;
}

// One row of the picture as TIFF lays it out: RGB, not BGR.
void TiffRow(const cv::Mat& picture, int y, uint8_t* out) {
    const int channels = picture.channels();
    const size_t bytes = picture.cols * picture.elemSize();
    std::memcpy(out, picture.ptr<uint8_t>(y), bytes);
    if (channels < 3)
        return;
    const size_t sample = picture.elemSize1();
    const size_t pixel = sample * channels;
    // Swaps the first and third samples byte by byte, which keeps the byte order within each
    // sample. At 16 bits bytes 0 and 1 change places with 4 and 5; a fourth sample is left alone.
    for (size_t at = 0; at < bytes; at += pixel) {
        for (size_t b = 0; b < sample; ++b)
            std::swap(out[at + b], out[at + 2 * sample + b]);
    }
}

}  // namespace

// The unnamed argument has no effect, because LZW is lossless.
std::vector<uint8_t> EncodeTiff(const cv::Mat& picture, int, const EmbeddedMetadata* extras) {
    const int channels = picture.channels();
    if ((picture.depth() != CV_8U && picture.depth() != CV_16U) ||
        (channels != 1 && channels != 3 && channels != 4))
        throw ToolError(kExitOutput,
                        "the picture cannot be encoded as TIFF (not 8- or 16-bit grey, colour or "
                        "colour with alpha)");
    // Starts at half the raw size, or 65536 bytes if that is more: 3000 by 2000 in 8-bit RGB
    // starts at 9000000. The sink grows it when the picture compresses badly.
    std::vector<uint8_t> bytes(std::max<size_t>(1 << 16, picture.total() * picture.elemSize() / 2));
    TiffSink sink{&bytes, 0, 0, false, std::string()};
    TiffWriteCleanup cleanup{nullptr, TIFFOpenOptionsAlloc()};
    if (cleanup.options == nullptr)
        throw std::bad_alloc();
    // Set before the open call, so that errors in opening reach the sink too.
    TIFFOpenOptionsSetErrorHandlerExtR(cleanup.options, &SinkError, &sink);
    TIFFOpenOptionsSetWarningHandlerExtR(cleanup.options, &SinkWarning, &sink);
    // The name only appears in libtiff's messages. In the mode, "w" creates the file and "m" turns
    // memory mapping off.
    cleanup.tif = TIFFClientOpenExt("photo", "wm", &sink, &SinkRead, &SinkWrite, &SinkSeek,
                                    &SinkClose, &SinkSize, &SinkMap, &SinkUnmap, cleanup.options);
    // Does not return. Memory is tested first, because libtiff's own message would then only
    // describe the failed write.
    auto fail = [&]() {
        if (sink.outOfMemory)
            throw std::bad_alloc();
        throw ToolError(kExitOutput,
                        "the picture cannot be encoded as TIFF" +
                            (sink.error.empty() ? std::string() : " (" + sink.error + ")"));
    };
    if (cleanup.tif == nullptr || !WriteTiffTags(cleanup.tif, picture, extras))
        fail();
    // One buffer refilled for each row. The picture itself stays untouched, even where libtiff's
    // predictor works in place on what it is given.
    std::vector<uint8_t> row(picture.cols * picture.elemSize());
    for (int y = 0; y < picture.rows; ++y) {
        TiffRow(picture, y, row.data());
        if (TIFFWriteScanline(cleanup.tif, row.data(), static_cast<uint32_t>(y), 0) != 1)
            fail();
    }
    if (TIFFFlush(cleanup.tif) != 1)
        fail();
    // TIFFClose returns no status, so a failure while closing shows only in the sink, which is
    // tested next. The null keeps the cleanup from closing a second time.
    TIFFClose(cleanup.tif);
    cleanup.tif = nullptr;
    if (sink.outOfMemory || !sink.error.empty())
        fail();
    // Cuts off the spare room; without this the file would end in unused bytes.
    bytes.resize(static_cast<size_t>(sink.size));
    return bytes;
}

}  // namespace lorvan_tool
