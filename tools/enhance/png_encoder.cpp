// PNG through libpng: 8 or 16 bits, grey, colour or colour with alpha; the
// sub filter and zlib's fastest level with run-length matching, which cost
// little time on photos for files not much larger; the pixel density in
// pHYs. EXIF, XMP, the colour profile and text chunks are the metadata
// writer's.
#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <new>

#include <png.h>
#include <zlib.h>

#include "photo_codecs.h"
#include "tool_error.h"

namespace lorvan_tool {
namespace {

// Turns a picture into PNG bytes in memory. EncodePng checks the samples, fills a PngWriteRun and
// hands it to PngCompress, which drives libpng row by row. libpng calls back into PngAppend with
// output and into PngWriteFail on errors, and both find the run through the pointers registered
// with libpng. A failure jumps back into PngCompress, which returns false, and EncodePng then
// throws, so no exception has to cross libpng's C frames.
struct PngWriteRun {
    png_structp png;
    png_infop info;
    std::vector<uint8_t>* stream;
    // Bytes written so far, at most stream->size(); what lies beyond is room, not output.
    size_t used;
    bool outOfMemory;
    char message[256];
};

// libpng does not expect its error handler to return, hence the jump. The text is copied first,
// cut to 255 characters if longer.
void PngWriteFail(png_structp png, png_const_charp text) {
    PngWriteRun* r = static_cast<PngWriteRun*>(png_get_error_ptr(png));
    std::snprintf(r->message, sizeof(r->message), "%s", text);
    png_longjmp(png, 1);
}

void PngWriteQuiet(png_structp, png_const_charp) {}

void PngAppend(png_structp png, png_bytep data, png_size_t n) {
    PngWriteRun* r = static_cast<PngWriteRun*>(png_get_io_ptr(png));
    std::vector<uint8_t>& s = *r->stream;
    // Compared by subtraction, which cannot wrap because used never passes size(). With 65000 of
    // 65536 bytes used, 8192 more need 73192, and doubling gives 131072.
    if (n > s.size() - r->used) {
        bool grown = true;
        try {
            s.resize(std::max(s.size() * 2, r->used + n));
        } catch (const std::bad_alloc&) {
            grown = false;
        }
        // Raised outside the catch block: png_error jumps away, and a jump out of the handler
        // would skip the release of the caught exception.
        if (!grown) {
            r->outOfMemory = true;
            png_error(png, "out of memory");
        }
    }
    std::memcpy(s.data() + r->used, data, n);
    r->used += n;
}

// Nothing to flush in a vector, but a null here would make libpng fall back to its stdio flush and
// take the run for a FILE.
void PngFlush(png_structp) {}

// pHYs holds whole pixels per metre, or the aspect alone.
void SetPngDensity(const PixelDensity& d, png_structp png, png_infop info) {
    if (!d.known())
        return;
    // Unit 2 counts per inch and 3 per centimetre: 300 per inch is 300 / 0.0254 = 11811.02, stored
    // as 11811.
    const double perMetre = d.unit == 2 ? 1 / 0.0254 : (d.unit == 3 ? 100 : 1);
    const double x = std::round(d.x * perMetre), y = std::round(d.y * perMetre);
    if (x < 1 || y < 1 || x > 2147483647.0 || y > 2147483647.0)
        return;
    png_set_pHYs(png, info, static_cast<png_uint_32>(x), static_cast<png_uint_32>(y),
                 d.unit == 1 ? PNG_RESOLUTION_UNKNOWN : PNG_RESOLUTION_METER);
}

bool PngCompress(PngWriteRun* r, const cv::Mat& picture, const EmbeddedMetadata* extras) {
    // Errors in the calls below land here a second time, with a nonzero value. Keep locals with
    // destructors out of this function, as the jump would skip them.
    if (setjmp(png_jmpbuf(r->png)) != 0)
        return false;
    png_set_write_fn(r->png, r, &PngAppend, &PngFlush);
    png_set_filter(r->png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
    png_set_compression_level(r->png, Z_BEST_SPEED);
    png_set_compression_strategy(r->png, Z_RLE);
    const int channels = picture.channels();
    const int colour = channels == 1   ? PNG_COLOR_TYPE_GRAY
                       : channels == 3 ? PNG_COLOR_TYPE_RGB
                                       : PNG_COLOR_TYPE_RGB_ALPHA;
    const bool deep = picture.depth() == CV_16U;
    png_set_IHDR(r->png, r->info, static_cast<png_uint_32>(picture.cols),
                 static_cast<png_uint_32>(picture.rows), deep ? 16 : 8, colour, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (extras != nullptr)
        SetPngDensity(extras->density, r->png, r->info);
    png_write_info(r->png, r->info);
    // OpenCV keeps colour as BGR, PNG as RGB. This and the byte swap must be set before the first
    // row.
    if (channels > 1)
        png_set_bgr(r->png);
    const uint16_t one = 1;
    uint8_t first = 0;
    std::memcpy(&first, &one, 1);
    if (deep && first == 1)
        png_set_swap(r->png);  // PNG's samples are big-endian
    // Rows are fetched one by one, so a picture with padding between rows works. libpng transforms
    // its own copy of each row, which keeps the const_cast harmless.
    for (int y = 0; y < picture.rows; ++y)
        png_write_row(r->png, const_cast<png_bytep>(picture.ptr<uint8_t>(y)));
    png_write_end(r->png, r->info);
    return true;
}

struct PngWriteCleanup {
    PngWriteRun* run;
    ~PngWriteCleanup() {
        if (run->png != nullptr)
            png_destroy_write_struct(&run->png, run->info != nullptr ? &run->info : nullptr);
    }
};

}  // namespace

std::vector<uint8_t> EncodePng(const cv::Mat& picture, int, const EmbeddedMetadata* extras) {
    const int channels = picture.channels();
    if ((picture.depth() != CV_8U && picture.depth() != CV_16U) ||
        (channels != 1 && channels != 3 && channels != 4))
        throw ToolError(kExitOutput,
                        "the picture cannot be encoded as PNG (not 8- or 16-bit grey, colour or "
                        "colour with alpha)");
    // Starts at half the raw size, at least 64 KiB: 4000x3000 in 8-bit colour is 36,000,000 bytes,
    // so 18,000,000. PngAppend grows it if needed.
    std::vector<uint8_t> stream(
        std::max<size_t>(1 << 16, picture.total() * picture.elemSize() / 2));
    PngWriteRun run;
    // The cleanup tests png and info for null, so they must be zeroed before it exists.
    std::memset(&run, 0, sizeof(run));
    run.stream = &stream;
    PngWriteCleanup cleanup{&run};
    run.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &run, &PngWriteFail, &PngWriteQuiet);
    if (run.png == nullptr || (run.info = png_create_info_struct(run.png)) == nullptr)
        throw std::bad_alloc();
    if (!PngCompress(&run, picture, extras)) {
        if (run.outOfMemory)
            throw std::bad_alloc();
        throw ToolError(kExitOutput,
                        std::string("the picture cannot be encoded as PNG (") + run.message + ")");
    }
    stream.resize(run.used);
    return stream;
}

}  // namespace lorvan_tool
