/*
 * Turns the bytes of a JPEG, PNG or TIFF file into a DecodedPicture through libjpeg, libpng and
 * libtiff, with colour in BGR order. Each decoder reads the header, checks the size against the
 * pixel limit, makes room for the picture and only then reads the pixels. The libraries' callbacks
 * write the first error and the first warning about the picture into a struct that belongs to the
 * call. An error ends the decoding, while such a warning ends it only without the lenient option
 * and otherwise becomes a note. Small guard objects release the libraries' structures on each way
 * out.
 */
#include "photo_decoders.h"

#include <algorithm>
#include <climits>
#include <csetjmp>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>

#include <jerror.h>
#include <jpeglib.h>
#include <png.h>
#include <tiffio.h>

#include "jpeg_quality.h"
#include "tool_error.h"

namespace lorvan_tool {
namespace {

// Being noreturn, it lets the code after a failed check rely on the check without a return of its
// own.
[[noreturn]] void Corrupt(const std::string& path, const char* format, const std::string& why) {
    throw ToolError(kExitInput, path + ": corrupt or truncated " + format +
                                    (why.empty() ? std::string() : " (" + why + ")"));
}

[[noreturn]] void Unsupported(const std::string& path, const std::string& what) {
    throw ToolError(kExitInput, path + ": unsupported " + what);
}

// Takes the full stop and line break off a library's message, so that it fits inside the
// parentheses Corrupt puts around it: "ends early.\n" becomes "ends early".
std::string Trimmed(const char* text) {
    std::string s = text;
    while (!s.empty() && (s.back() == '\n' || s.back() == '.' || s.back() == ' '))
        s.pop_back();
    return s;
}

std::string LenientNote(const std::string& path, const char* format, const std::string& warning) {
    return path + ": " + format + " decoder: " + warning + " (read anyway: --lenient)";
}

// The length is passed along because TIFF's signatures contain zero bytes, at which a string
// comparison would stop. The size test comes first, so a shorter file is simply no match.
bool HasPrefix(const std::vector<uint8_t>& b, const char* prefix, size_t n) {
    return b.size() >= n && std::memcmp(b.data(), prefix, n) == 0;
}

}  // namespace

bool IsJpeg(const std::vector<uint8_t>& b) { return HasPrefix(b, "\xFF\xD8\xFF", 3); }
bool IsPng(const std::vector<uint8_t>& b) { return HasPrefix(b, "\x89PNG\r\n\x1A\n", 8); }
// Little-endian (II) and big-endian (MM) files, each as classic TIFF with "*" (42) or as BigTIFF
// with "+" (43).
bool IsTiff(const std::vector<uint8_t>& b) {
    return HasPrefix(b, "II*\0", 4) || HasPrefix(b, "MM\0*", 4) || HasPrefix(b, "II+\0", 4) ||
           HasPrefix(b, "MM\0+", 4);
}

namespace {

// ---- JPEG ------------------------------------------------------------------
//
// libjpeg reports errors by a long jump. Everything between the setjmp and
// the last library call holds plain data only, so the jump skips no
// destructor; the C++ side allocates the picture in between.

struct JpegErrors {
    // Has to stay the first member: libjpeg hands back a pointer to this manager, and the
    // callbacks cast it to JpegErrors.
    jpeg_error_mgr mgr;
    jpeg_progress_mgr progress;
    jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
    char warning[JMSG_LENGTH_MAX];
    // Counts them all, though only the first one's text is kept.
    int warnings;
    bool outOfMemory;
};

// Plain data that DecodeJpeg fills with zeros. It must not be copied or moved once set up, as
// `info` holds pointers into `errors`.
struct JpegRun {
    jpeg_decompress_struct info;
    JpegErrors errors;
    // Tells JpegCleanup that the library's object exists; destroying one never created would work
    // on unset fields.
    bool created;
};

// libjpeg's error_exit must not return, since the library goes on as if the error had not
// happened. The message is formatted before the jump, while the library's state still describes
// the error.
void JpegFail(j_common_ptr c) {
    JpegErrors* e = reinterpret_cast<JpegErrors*>(c->err);
    e->outOfMemory = c->err->msg_code == JERR_OUT_OF_MEMORY;
    (*c->err->format_message)(c, e->message);
    // Lands in whichever of JpegReadHeader and JpegReadPixels is running, because each sets the
    // jump anew on entry.
    std::longjmp(e->jump, 1);
}

// libjpeg passes -1 for a warning about damaged data and 0 or more for trace messages. After a
// warning the library carries on, so DecodeJpeg looks at the count at the end.
void JpegMessage(j_common_ptr c, int level) {
    if (level >= 0)
        return;  // trace output
    JpegErrors* e = reinterpret_cast<JpegErrors*>(c->err);
    if (e->warnings++ == 0)
        (*c->err->format_message)(c, e->warning);
}

void JpegProgress(j_common_ptr c) {
    const j_decompress_ptr d = reinterpret_cast<j_decompress_ptr>(c);
    // A progressive file may hold very many scans, each costing a pass over the whole picture, so
    // a small file could keep the decoder busy for long. The count is checked whenever the library
    // reports progress, and going over it ends the decoding like any other error.
    if (d->input_scan_number > kMaxJpegScans) {
        JpegErrors* e = reinterpret_cast<JpegErrors*>(c->err);
        std::snprintf(e->message, sizeof(e->message), "more than %d scans", kMaxJpegScans);
        std::longjmp(e->jump, 1);
    }
}

// Reads up to the first scan and chooses the output colours, without decoding pixels. False means
// that a callback jumped back here, with the reason in `errors`.
bool JpegReadHeader(JpegRun* r, const uint8_t* data, size_t size) {
    // setjmp returns 0 when it is set and nonzero when JpegFail or JpegProgress jumps back. The
    // buffer is valid only while this function runs, so JpegReadPixels needs a setjmp of its own.
    if (setjmp(r->errors.jump) != 0)
        return false;
    jpeg_create_decompress(&r->info);
    r->created = true;
    // Has to follow jpeg_create_decompress, which clears the structure except for the error
    // manager and would wipe an earlier value.
    r->info.progress = &r->errors.progress;
    // The library reads from the caller's bytes without copying them, so they must last until the
    // pixels are read.
    jpeg_mem_src(&r->info, data, static_cast<unsigned long>(size));
    // Must come before the header is read, or the comment segments are skipped and JpegComment
    // finds none. 0xFFFF is more than a segment can hold, so none is cut.
    jpeg_save_markers(&r->info, JPEG_COM, 0xFFFF);
    jpeg_read_header(&r->info, TRUE);
    // The output colours have to be set between the header and the start of decompression. The
    // library turns YCCK into CMYK itself but has no conversion from there to BGR, so CmykToBgr
    // does that later.
    if (r->info.num_components == 1) {
        r->info.out_color_space = JCS_GRAYSCALE;
    } else if (r->info.jpeg_color_space == JCS_CMYK || r->info.jpeg_color_space == JCS_YCCK) {
        r->info.out_color_space = JCS_CMYK;
    } else {
        r->info.out_color_space = JCS_EXT_BGR;
    }
    return true;
}

// Expects `pixels` to have room for output_height rows, `step` bytes apart. The caller allocates
// them beforehand, so that a jump out of here passes over no C++ object.
bool JpegReadPixels(JpegRun* r, uint8_t* pixels, size_t step) {
    if (setjmp(r->errors.jump) != 0)
        return false;
    jpeg_start_decompress(&r->info);
    // jpeg_read_scanlines advances output_scanline itself. A file that ends early does not stall
    // the loop: the library makes up an end marker, gives a warning and fills the remaining rows.
    while (r->info.output_scanline < r->info.output_height) {
        JSAMPROW row = pixels + step * r->info.output_scanline;
        jpeg_read_scanlines(&r->info, &row, 1);
    }
    jpeg_finish_decompress(&r->info);
    return true;
}

// From the tables of the first two components (luma and chroma).
int JpegQuality(const jpeg_decompress_struct& info) {
    uint16_t tables[2][DCTSIZE2];
    // A grey picture has one table, and EstimateJpegQuality then gets null for chroma. Of three or
    // four components only the first two count.
    const int components = std::min(info.num_components, 2);
    for (int c = 0; c < components; ++c) {
        // The slot number comes from the file, so it is checked before it picks a table. A slot
        // that is out of range or empty gives 0, the same as no components.
        const int slot = info.comp_info[c].quant_tbl_no;
        const JQUANT_TBL* table =
            slot >= 0 && slot < NUM_QUANT_TBLS ? info.quant_tbl_ptrs[slot] : nullptr;
        if (table == nullptr)
            return 0;
        for (int i = 0; i < DCTSIZE2; ++i)
            tables[c][i] = table->quantval[i];
    }
    return components == 0 ? 0
                           : EstimateJpegQuality(tables[0], components == 2 ? tables[1] : nullptr);
}

// JFIF's units are 0 (the aspect), 1 (per inch) and 2 (per centimetre).
PixelDensity JfifDensity(const jpeg_decompress_struct& info) {
    PixelDensity d;
    const bool aspectOnly = info.density_unit == 0;
    // Unit 0 gives only a ratio, and equal numbers then say nothing beyond square pixels: 1:1 is
    // dropped, 2:1 is kept. A zero or an unknown unit drops the density too.
    if (!info.saw_JFIF_marker || info.density_unit > 2 || info.X_density == 0 ||
        info.Y_density == 0 || (aspectOnly && info.X_density == info.Y_density))
        return d;
    d.x = info.X_density;
    d.y = info.Y_density;
    // Shifts 0, 1 and 2 to 1, 2 and 3, the numbers TIFF's ResolutionUnit has for none, inch and
    // centimetre.
    d.unit = info.density_unit + 1;
    return d;
}

// The first comment segment, as it is.
std::string JpegComment(const jpeg_decompress_struct& info) {
    // The list keeps the file's order, so the first match is the first comment. The text is taken
    // by its length, as a segment need not end in a zero byte.
    for (jpeg_saved_marker_ptr m = info.marker_list; m != nullptr; m = m->next) {
        if (m->marker == JPEG_COM)
            return std::string(reinterpret_cast<const char*>(m->data), m->data_length);
    }
    return std::string();
}

// Runs on a normal return as well as when Corrupt or bad_alloc leaves DecodeJpeg. It must be
// declared after the run it points to, so that it goes first.
struct JpegCleanup {
    JpegRun* run;
    ~JpegCleanup() {
        if (run->created)
            jpeg_destroy_decompress(&run->info);
    }
};

// Inverted CMYK as cameras' and editors' JPEG files hold it.
cv::Mat CmykToBgr(const cv::Mat& cmyk) {
    cv::Mat bgr(cmyk.rows, cmyk.cols, CV_8UC3);
    for (int y = 0; y < cmyk.rows; ++y) {
        const uint8_t* in = cmyk.ptr<uint8_t>(y);
        uint8_t* out = bgr.ptr<uint8_t>(y);
        for (int x = 0; x < cmyk.cols; ++x, in += 4, out += 3) {
            // In this form 255 means no ink, so each colour is about c * k / 255, with a shift in
            // place of the division. For c = 128 and k = 200 it gives 200 - (127 * 200 >> 8) = 200
            // - 99 = 101. The part taken away never exceeds k, so nothing goes below 0, and k = 0
            // gives black.
            const int k = in[3];
            out[2] = static_cast<uint8_t>(k - ((255 - in[0]) * k >> 8));
            out[1] = static_cast<uint8_t>(k - ((255 - in[1]) * k >> 8));
            out[0] = static_cast<uint8_t>(k - ((255 - in[2]) * k >> 8));
        }
    }
    return bgr;
}

// ---- PNG -------------------------------------------------------------------

struct PngRun {
    // `png` and `info` start as null, which PngCleanup relies on when creating either of them
    // fails.
    png_structp png;
    png_infop info;
    const uint8_t* data;
    size_t size;
    // Read position in `data`, at most `size`; PngReadBytes counts on that when it subtracts.
    size_t at;
    char message[256];
    char warning[256];
    int warnings;
};

// libpng's error function must not return either. The text is copied, cut to the buffer if need
// be, because it may not outlive the jump.
void PngFail(png_structp png, png_const_charp text) {
    PngRun* r = static_cast<PngRun*>(png_get_error_ptr(png));
    std::snprintf(r->message, sizeof(r->message), "%s", text);
    png_longjmp(png, 1);
}

// Warnings about an ancillary chunk ("tEXt: ...") concern metadata, which the
// tool reads on its own; the others concern the picture.
bool AboutAncillaryChunk(const char* text) {
    // PNG gives ancillary chunks a lowercase first letter: "tEXt: ..." is one, "IDAT: ..." is not.
    // A warning that starts with no chunk name counts as one about the picture.
    return std::strlen(text) > 5 && text[4] == ':' && text[0] >= 'a' && text[0] <= 'z';
}

void PngWarn(png_structp png, png_const_charp text) {
    PngRun* r = static_cast<PngRun*>(png_get_error_ptr(png));
    // Leaves before the count, so that damaged metadata alone never makes DecodePng refuse a
    // picture.
    if (AboutAncillaryChunk(text))
        return;
    if (r->warnings++ == 0)
        std::snprintf(r->warning, sizeof(r->warning), "%s", text);
}

void PngReadBytes(png_structp png, png_bytep out, png_size_t n) {
    PngRun* r = static_cast<PngRun*>(png_get_io_ptr(png));
    // Compared as a subtraction, since r->at + n could overflow for a large n. png_error does not
    // return, so the copy below runs only when the bytes are there.
    if (n > r->size - r->at)
        png_error(png, "the file ends early");
    std::memcpy(out, r->data + r->at, n);
    r->at += n;
}

// Reads everything before the pixels and asks for the conversions that leave 8- or 16-bit samples.
// The order matters: conversions are chosen from the file's own type and depth, and
// png_read_update_info then fixes them.
bool PngReadHeader(PngRun* r) {
    if (setjmp(png_jmpbuf(r->png)) != 0)
        return false;
    png_set_read_fn(r->png, r, &PngReadBytes);
    // Raises libpng's own limits on width and height, so that CheckPixelLimit is what decides on
    // large pictures.
    png_set_user_limits(r->png, 0x7FFFFFFF, 0x7FFFFFFF);
    png_read_info(r->png, r->info);
    const int colour = png_get_color_type(r->png, r->info);
    const int bits = png_get_bit_depth(r->png, r->info);
    if (colour == PNG_COLOR_TYPE_PALETTE) {
        // Indices, one byte each: the tool maps them, checking each has its
        // entry in the palette.
        if (bits < 8)
            png_set_packing(r->png);
    } else {
        // Scales as well as widens: in a 1-bit picture 1 becomes 255 and not 1.
        if (colour == PNG_COLOR_TYPE_GRAY && bits < 8)
            png_set_expand_gray_1_2_4_to_8(r->png);
        // Turns a single transparent colour into an alpha channel, so grey grows from 1 channel to
        // 2 and RGB from 3 to 4.
        if (png_get_valid(r->png, r->info, PNG_INFO_tRNS))
            png_set_tRNS_to_alpha(r->png);
    }
    // PNG stores 16-bit samples with the high byte first. The first byte of a 16-bit 1 is 1 only
    // on a little-endian machine, and only there do the bytes have to be swapped.
    if (bits == 16) {
        const uint16_t one = 1;
        uint8_t first = 0;
        std::memcpy(&first, &one, 1);
        if (first == 1)
            png_set_swap(r->png);  // samples in the machine's order
    }
    png_set_bgr(r->png);
    // Lets the library merge the passes of an interlaced picture, so that PngReadPixels gets
    // finished rows.
    png_set_interlace_handling(r->png);
    // From here on the channels, depth and row size that libpng reports are those after the
    // conversions. DecodePng sizes the picture by them.
    png_read_update_info(r->png, r->info);
    return true;
}

// Palette indices as BGR, or BGRA when the palette has transparency.
cv::Mat PaletteIndicesToBgr(const std::string& path, PngRun* r, const cv::Mat& indices,
                            const DecodeOptions& options, std::vector<std::string>* notes) {
    png_colorp palette = nullptr;
    int entries = 0;
    if (png_get_PLTE(r->png, r->info, &palette, &entries) == 0 || palette == nullptr)
        Corrupt(path, "PNG", "a palette picture without a palette");
    png_bytep alpha = nullptr;
    int alphas = 0;
    png_color_16p unusedColour = nullptr;
    // Without a transparency chunk the count is set to 0, which selects three channels below.
    if (png_get_tRNS(r->png, r->info, &alpha, &alphas, &unusedColour) == 0)
        alphas = 0;
    const int channels = alphas > 0 ? 4 : 3;
    cv::Mat out(indices.rows, indices.cols, CV_8UC(channels));
    int largest = 0;
    for (int y = 0; y < indices.rows; ++y) {
        const uint8_t* in = indices.ptr<uint8_t>(y);
        uint8_t* p = out.ptr<uint8_t>(y);
        for (int x = 0; x < indices.cols; ++x, p += channels) {
            const int i = in[x];
            // Found over the whole picture before anything is reported, so the message names the
            // highest index in use.
            largest = std::max(largest, i);
            // An index past the palette is black, as other readers show it.
            const png_color c = i < entries ? palette[i] : png_color{0, 0, 0};
            p[0] = c.blue;
            p[1] = c.green;
            p[2] = c.red;
            // The transparency chunk may be shorter than the palette, and the entries it leaves
            // out are opaque. With 4 colours and 1 alpha, index 0 takes alpha[0] and indices 1 to
            // 3 take 255.
            if (channels == 4)
                p[3] = i < alphas ? alpha[i] : 255;
        }
    }
    // Valid indices end at entries - 1, so a palette of 4 allows 3 at most. A pixel with 5 ends
    // the decoding, or with the lenient option leaves a note beside the black pixels.
    if (largest >= entries) {
        const std::string why = "pixels use palette entry " + std::to_string(largest) +
                                " of a palette of " + std::to_string(entries);
        if (!options.lenient)
            Corrupt(path, "PNG", why);
        notes->push_back(LenientNote(path, "PNG", why));
    }
    return out;
}

// The row pointers live in the caller's vector, so a jump back to here skips no destructor.
bool PngReadPixels(PngRun* r, png_bytep* rows) {
    if (setjmp(png_jmpbuf(r->png)) != 0)
        return false;
    png_read_image(r->png, rows);
    // Reads on to the end chunk, so a file cut off after its last pixel row is noticed as well.
    png_read_end(r->png, nullptr);
    return true;
}

struct PngCleanup {
    PngRun* run;
    ~PngCleanup() {
        // png_create_info_struct may have failed after the read structure was made, so `info` is
        // passed only when it exists.
        if (run->png != nullptr)
            png_destroy_read_struct(&run->png, run->info != nullptr ? &run->info : nullptr,
                                    nullptr);
    }
};

// The libraries' words for a failed allocation. A size the file made up
// ("cannot allocate ... for 0 elements") is the file's fault, not memory's.
bool SaysMemory(const char* text) {
    return std::strstr(text, "Out of memory") != nullptr ||
           std::strstr(text, "out of memory") != nullptr;
}

// ---- TIFF ------------------------------------------------------------------

constexpr char kTiffName[] = "photo: ";

// What libtiff's callbacks work on, passed to them as the handle and as the handlers' user
// pointer. It only points to the file's bytes, and it has to outlive the open TIFF.
struct TiffSource {
    const uint8_t* data;
    uint64_t size;
    uint64_t at;
    std::string error;
    std::string warning;  // the first about the picture's data
};

tmsize_t TiffRead(thandle_t h, void* out, tmsize_t n) {
    TiffSource* s = static_cast<TiffSource*>(h);
    // A seek may have gone past the end. Returning 0 there also keeps the subtraction below from
    // wrapping around.
    if (n <= 0 || s->at >= s->size)
        return 0;
    const uint64_t count = std::min<uint64_t>(static_cast<uint64_t>(n), s->size - s->at);
    std::memcpy(out, s->data + s->at, static_cast<size_t>(count));
    s->at += count;
    return static_cast<tmsize_t>(count);
}

tmsize_t TiffWrite(thandle_t, void*, tmsize_t) { return -1; }

// An unsigned addition that wraps, so a negative offset converted to toff_t still moves back:
// position 100 with -4 gives 96. A position past the end is accepted, and TiffRead then finds
// nothing.
toff_t TiffSeek(thandle_t h, toff_t offset, int whence) {
    TiffSource* s = static_cast<TiffSource*>(h);
    uint64_t base = 0;
    if (whence == SEEK_CUR)
        base = s->at;
    else if (whence == SEEK_END)
        base = s->size;
    s->at = base + offset;
    return s->at;
}

int TiffClose(thandle_t) { return 0; }
toff_t TiffSize(thandle_t h) { return static_cast<TiffSource*>(h)->size; }
// 0 says that mapping is not available, which leaves TiffRead as the way to the data.
int TiffMap(thandle_t, void**, toff_t*) { return 0; }
void TiffUnmap(thandle_t, void*, toff_t) {}

// Keeps the first error, as later ones often only follow from it. The library does not stop for
// this call: the failure shows in the return value of the function it was doing, or in
// DecodeTiff's last check.
int TiffErrorHandler(TIFF*, void* user, const char* module, const char* format, va_list args) {
    TiffSource* s = static_cast<TiffSource*>(user);
    if (s->error.empty()) {
        char text[512];
        std::vsnprintf(text, sizeof(text), format, args);
        // The library names the file by the name it was opened with.
        std::string line = text;
        const size_t name = line.find(kTiffName);
        if (name != std::string::npos)
            line.erase(name, std::strlen(kTiffName));
        s->error = module != nullptr && *module != '\0' ? std::string(module) + ": " + line : line;
    }
    // A nonzero result tells libtiff that the message is dealt with, so the process-wide handler
    // does not print it too.
    return 1;
}

// Warnings about tags the library does not know are the file's business;
// those about where the picture's data lies mean pixels made up.
int TiffWarningHandler(TIFF*, void* user, const char* module, const char* format, va_list args) {
    TiffSource* s = static_cast<TiffSource*>(user);
    char text[512];
    std::vsnprintf(text, sizeof(text), format, args);
    // Matched by case, hence "strip" beside "Strip". A warning without one of these words is
    // dropped and never fails a picture.
    static const char* const kAboutData[] = {"ByteCounts", "Offsets", "strip",    "Strip",
                                             "tile",       "Tile",    "scanline", "data"};
    for (const char* word : kAboutData) {
        if (std::strstr(text, word) != nullptr && s->warning.empty()) {
            std::string line = text;
            const size_t name = line.find(kTiffName);
            if (name != std::string::npos)
                line.erase(name, std::strlen(kTiffName));
            s->warning =
                module != nullptr && *module != '\0' ? std::string(module) + ": " + line : line;
        }
    }
    return 1;
}

// The starting values matter: TIFFGetField leaves its argument alone when the tag is absent, so a
// missing width stays 0.
struct TiffLayout {
    uint32_t width = 0, height = 0;
    uint16_t bits = 1, samples = 1, planar = PLANARCONFIG_CONTIG, photometric = 0;
    uint16_t sampleFormat = SAMPLEFORMAT_UINT;
    uint16_t compression = COMPRESSION_NONE;
    uint16_t alpha = EXTRASAMPLE_UNSPECIFIED;  // the first extra sample's kind
    bool hasAlpha = false;
    bool tiled = false;
};

// `count` samples of `bits` each, packed from the most significant bit, as
// one byte each.
void UnpackSamples(const uint8_t* in, uint8_t* out, size_t count, int bits) {
    // With 2 bits there are 4 samples to a byte and the shifts run 6, 4, 2, 0, so 0xB4 (10 11 01
    // 00) gives 2, 3, 1, 0. `bits` has to be 1, 2 or 4.
    const int perByte = 8 / bits;
    const int mask = (1 << bits) - 1;
    for (size_t i = 0; i < count; ++i) {
        const int shift = 8 - bits * (static_cast<int>(i % perByte) + 1);
        out[i] = static_cast<uint8_t>((in[i / perByte] >> shift) & mask);
    }
}

// The stored samples, `samples` channels of 8 or 16 bits (or one byte per
// sample below 8 bits), row after row as the file lays them out.
cv::Mat ReadTiffSamples(const std::string& path, TIFF* tif, const TiffLayout& l,
                        TiffSource* source) {
    // Strips and tiles both end up in one interleaved picture through `place`. DecodeTiff has by
    // then limited the depth, the number of samples and the size, and this function relies on that
    // for its buffers.
    const int depth = l.bits == 16 ? CV_16U : CV_8U;
    const int channels = l.samples;
    cv::Mat raw(static_cast<int>(l.height), static_cast<int>(l.width),
                CV_MAKETYPE(depth, channels));
    const size_t sampleBytes = l.bits == 16 ? 2 : 1;
    const size_t pixelBytes = sampleBytes * channels;
    // With a single sample the two arrangements are the same, so the simpler path is taken.
    const bool separate = l.planar == PLANARCONFIG_SEPARATE && l.samples > 1;
    const int planes = separate ? l.samples : 1;
    // Samples per pixel within one block: a separate plane holds one channel, a contiguous block
    // all of them.
    const size_t packedSamples = separate ? 1 : static_cast<size_t>(l.samples);
    // The library's own message comes first, since it names the cause where `why` only names the
    // effect.
    auto fail = [&](const std::string& why) {
        Corrupt(path, "TIFF", source->error.empty() ? why : source->error);
    };
    // One block (a strip or a tile) of one plane into the picture.
    auto place = [&](const uint8_t* block, size_t blockStride, uint32_t x0, uint32_t y0, uint32_t w,
                     uint32_t h, int plane, std::vector<uint8_t>& unpacked) {
        // Copies w by h samples or pixels to (x0, y0). The block's stride may be wider than w,
        // which is how the padding of edge tiles is left out.
        for (uint32_t y = 0; y < h; ++y) {
            const uint8_t* in = block + blockStride * y;
            if (l.bits < 8) {
                // The buffer is handed in and reused from row to row. A value per pixel is enough,
                // as samples below 8 bits are accepted only in one-channel pictures.
                unpacked.resize(w);
                UnpackSamples(in, unpacked.data(), w, l.bits);
                in = unpacked.data();
            }
            uint8_t* out = raw.ptr<uint8_t>(static_cast<int>(y0 + y)) + pixelBytes * x0;
            if (!separate) {
                std::memcpy(out, in, pixelBytes * w);
                continue;
            }
            // Moves to this plane's channel, then writes one sample per pixel. For plane 2 of
            // 16-bit RGB the start is 4 bytes in and the step is 6 bytes.
            out += sampleBytes * static_cast<size_t>(plane);
            for (uint32_t x = 0; x < w; ++x)
                std::memcpy(out + pixelBytes * x, in + sampleBytes * x, sampleBytes);
        }
    };
    std::vector<uint8_t> unpacked;
    if (l.tiled) {
        uint32_t tw = 0, th = 0;
        TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tw);
        TIFFGetField(tif, TIFFTAG_TILELENGTH, &th);
        // A zero size would also keep the loops below from ever moving on.
        if (tw == 0 || th == 0)
            fail("tiles of no size");
        const tmsize_t tileSize = TIFFTileSize(tif);
        const uint64_t tileStride = l.bits < 8
                                        ? (static_cast<uint64_t>(tw) * l.bits + 7) / 8
                                        : static_cast<uint64_t>(tw) * sampleBytes * packedSamples;
        // Makes sure that `place` stays inside the block: an 8-bit RGB tile of 256 x 256 has a
        // stride of 768 and needs 196608 bytes.
        if (tileSize <= 0 || static_cast<uint64_t>(tileSize) < tileStride * th)
            fail("tiles larger than their data");
        std::vector<uint8_t> block(static_cast<size_t>(tileSize));
        for (int plane = 0; plane < planes; ++plane) {
            for (uint32_t y = 0; y < l.height; y += th) {
                for (uint32_t x = 0; x < l.width; x += tw) {
                    const ttile_t tile =
                        TIFFComputeTile(tif, x, y, 0, static_cast<uint16_t>(plane));
                    // Tiles at the edge are stored in full too, so anything but the whole size is
                    // a failure.
                    if (TIFFReadEncodedTile(tif, tile, block.data(), tileSize) != tileSize)
                        fail("tile " + std::to_string(tile) + " is short");
                    // Clips the last column and row of tiles to the picture: at width 300 with
                    // tiles of 256, the second one gives 300 - 256 = 44 columns.
                    place(block.data(), static_cast<size_t>(tileStride), x, y,
                          std::min(tw, l.width - x), std::min(th, l.height - y), plane, unpacked);
                }
            }
        }
        return raw;
    }
    uint32_t rowsPerStrip = l.height;
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
    // Without the tag the library's default is a huge number that means one strip, so it is cut to
    // the height. At least 1 is needed for the division below.
    rowsPerStrip = std::max<uint32_t>(1, std::min(rowsPerStrip, l.height));
    const uint64_t rowBytes = l.bits < 8
                                  ? (static_cast<uint64_t>(l.width) * l.bits + 7) / 8
                                  : static_cast<uint64_t>(l.width) * sampleBytes * packedSamples;
    // Rounded up: 100 rows in strips of 32 give (100 + 31) / 32 = 4 strips, of which the last has
    // 4 rows.
    const uint32_t stripsPerPlane = (l.height + rowsPerStrip - 1) / rowsPerStrip;
    // Checked before reading, so that no strip number computed below lies beyond those the file
    // has.
    if (TIFFNumberOfStrips(tif) < static_cast<uint32_t>(planes) * stripsPerPlane)
        fail("fewer strips than rows");
    std::vector<uint8_t> block(static_cast<size_t>(rowBytes * rowsPerStrip));
    for (int plane = 0; plane < planes; ++plane) {
        for (uint32_t s = 0; s < stripsPerPlane; ++s) {
            const uint32_t y = s * rowsPerStrip;
            const uint32_t rows = std::min(rowsPerStrip, l.height - y);
            // The last strip may be shorter than the buffer, so only the bytes of its real rows
            // are asked for and compared.
            const tmsize_t want = static_cast<tmsize_t>(rowBytes * rows);
            // Separate planes are stored one after the other: with 4 strips to a plane, strip 2 of
            // plane 1 is number 6.
            const uint32_t strip = static_cast<uint32_t>(plane) * stripsPerPlane + s;
            if (TIFFReadEncodedStrip(tif, strip, block.data(), want) != want)
                fail("strip " + std::to_string(strip) + " is short");
            place(block.data(), static_cast<size_t>(rowBytes), 0, y, l.width, rows, plane,
                  unpacked);
        }
    }
    return raw;
}

// Divides colours that were stored multiplied by their alpha, in place. `Sample` must match the
// picture's depth, and the picture must have four channels.
template <typename Sample>
void Unpremultiply(cv::Mat& bgra, int maxValue) {
    for (int y = 0; y < bgra.rows; ++y) {
        Sample* p = bgra.ptr<Sample>(y);
        for (int x = 0; x < bgra.cols; ++x, p += 4) {
            const int64_t a = p[3];
            for (int k = 0; k < 3; ++k) {
                // Rounds to nearest: 64 at alpha 128 gives (64 * 255 + 64) / 128 = 128. Alpha 0
                // has no colour to recover and becomes black. 64 bits are used because 65535 *
                // 65535 does not fit in a signed 32-bit number.
                const int64_t v = a == 0 ? 0 : (p[k] * int64_t{maxValue} + a / 2) / a;
                // A colour larger than its alpha would come out above the maximum, so it is cut
                // there.
                p[k] = static_cast<Sample>(std::min<int64_t>(v, maxValue));
            }
        }
    }
}

template <typename Sample>
cv::Mat CmykSamplesToBgr(const cv::Mat& cmyk, int maxValue) {
    cv::Mat bgr(cmyk.rows, cmyk.cols, CV_MAKETYPE(cv::DataDepth<Sample>::value, 3));
    // The step between pixels is the real channel count, so samples after the four inks are passed
    // over.
    const int n = cmyk.channels();
    for (int y = 0; y < cmyk.rows; ++y) {
        const Sample* in = cmyk.ptr<Sample>(y);
        Sample* out = bgr.ptr<Sample>(y);
        for (int x = 0; x < cmyk.cols; ++x, in += n, out += 3) {
            // Here 0 means no ink, the reverse of the JPEG files CmykToBgr handles, so both the
            // ink and the black are turned round first.
            const int64_t k = maxValue - in[3];
            for (int c = 0; c < 3; ++c) {
                const int64_t v = (maxValue - in[c]) * k;
                // Rounded division, with cyan going to red at index 2. For 8 bits, cyan 55 and
                // black 155 give (200 * 100 + 127) / 255 = 78.
                out[2 - c] = static_cast<Sample>((v + maxValue / 2) / maxValue);
            }
        }
    }
    return bgr;
}

cv::Mat PaletteToBgr(const std::string& path, TIFF* tif, const cv::Mat& indices, int bits) {
    uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
    if (TIFFGetField(tif, TIFFTAG_COLORMAP, &red, &green, &blue) != 1 || red == nullptr)
        Corrupt(path, "TIFF", "a palette picture without a colour map");
    // One entry for each value a sample can take, so an index cannot go past the map: 4 bits give
    // 16 entries and 15 as the largest index.
    const size_t entries = size_t{1} << bits;
    // Some writers store 8-bit values in the 16-bit map.
    bool eightBit = true;
    // A single value of 256 or more shows that the map uses all 16 bits. Otherwise the values are
    // taken as they are, since shifting 200 right by 8 would turn it black.
    for (size_t i = 0; i < entries && eightBit; ++i)
        eightBit = red[i] < 256 && green[i] < 256 && blue[i] < 256;
    // With 16-bit indices the map's values are kept in full, and the result has 16-bit channels.
    const bool wide = bits == 16;
    cv::Mat bgr(indices.rows, indices.cols, wide ? CV_16UC3 : CV_8UC3);
    auto scaled = [&](uint16_t v) -> int { return wide ? v : (eightBit ? v : v >> 8); };
    for (int y = 0; y < indices.rows; ++y) {
        for (int x = 0; x < indices.cols; ++x) {
            const size_t i = wide ? indices.at<uint16_t>(y, x) : indices.at<uint8_t>(y, x);
            if (wide) {
                bgr.at<cv::Vec3w>(y, x) = cv::Vec3w(blue[i], green[i], red[i]);
            } else {
                bgr.at<cv::Vec3b>(y, x) = cv::Vec3b(static_cast<uint8_t>(scaled(blue[i])),
                                                    static_cast<uint8_t>(scaled(green[i])),
                                                    static_cast<uint8_t>(scaled(red[i])));
            }
        }
    }
    return bgr;
}

// Layouts the library's RGBA interface alone reads (subsampled YCbCr
// without JPEG compression): 8 bits, no alpha.
cv::Mat ReadTiffThroughRgba(const std::string& path, TIFF* tif, const TiffLayout& l,
                            TiffSource* source) {
    char why[1024] = "";
    // Asked first because it explains a refusal in words, which then go into the message.
    if (TIFFRGBAImageOK(tif, why) != 1)
        Unsupported(path, std::string("TIFF layout (") + why + ")");
    TIFFRGBAImage image;
    if (TIFFRGBAImageBegin(&image, tif, 0, why) != 1)
        Unsupported(path, std::string("TIFF layout (") + why + ")");
    image.req_orientation = image.orientation;  // as stored: the tool turns it once
    std::vector<uint32_t> raster(static_cast<size_t>(l.width) * l.height);
    // The 0 given to TIFFRGBAImageBegin lets the library carry on after a read error, so a good
    // return alone proves little. That is why the recorded error is tested too.
    const int got = TIFFRGBAImageGet(&image, raster.data(), l.width, l.height);
    TIFFRGBAImageEnd(&image);
    if (got != 1 || !source->error.empty())
        Corrupt(path, "TIFF", source->error);
    cv::Mat bgr(static_cast<int>(l.height), static_cast<int>(l.width), CV_8UC3);
    for (uint32_t y = 0; y < l.height; ++y) {
        // The raster's first row is the picture's last.
        const uint32_t* in = raster.data() + static_cast<size_t>(l.height - 1 - y) * l.width;
        uint8_t* out = bgr.ptr<uint8_t>(static_cast<int>(y));
        for (uint32_t x = 0; x < l.width; ++x, out += 3) {
            // The macros take the channels out of the packed 32-bit value, so the machine's byte
            // order plays no part.
            out[0] = static_cast<uint8_t>(TIFFGetB(in[x]));
            out[1] = static_cast<uint8_t>(TIFFGetG(in[x]));
            out[2] = static_cast<uint8_t>(TIFFGetR(in[x]));
        }
    }
    return bgr;
}

// DecodeTiff declares this after the TiffSource, so the source still exists when TIFFClose makes
// its last callbacks.
struct TiffCleanup {
    TIFF* tif;
    TIFFOpenOptions* options;
    ~TiffCleanup() {
        if (tif != nullptr)
            TIFFClose(tif);
        if (options != nullptr)
            TIFFOpenOptionsFree(options);
    }
};

std::string SampleKind(uint16_t format) {
    // An empty result means a kind without a word here, and DecodeTiff then writes the number.
    return format == SAMPLEFORMAT_IEEEFP ? "float" : (format == SAMPLEFORMAT_INT ? "signed" : "");
}

}  // namespace

DecodedPicture DecodeJpeg(const std::string& path, const std::vector<uint8_t>& bytes,
                          const DecodeOptions& options) {
    JpegRun run;
    // The zeros make `created`, the warning count and both texts valid before the library has run
    // at all.
    std::memset(&run, 0, sizeof(run));
    // jpeg_std_error fills in all the callbacks, so the tool's own have to be set after it. The
    // manager itself must be in place before the decompressor is created, which can already report
    // errors.
    run.info.err = jpeg_std_error(&run.errors.mgr);
    run.errors.mgr.error_exit = &JpegFail;
    run.errors.mgr.emit_message = &JpegMessage;
    run.errors.progress.progress_monitor = &JpegProgress;
    JpegCleanup cleanup{&run};
    auto failed = [&]() {
        // Short memory is told apart from a damaged file, as the same file may decode well later.
        if (run.errors.outOfMemory)
            throw std::bad_alloc();
        Corrupt(path, "JPEG", Trimmed(run.errors.message));
    };
    if (!JpegReadHeader(&run, bytes.data(), bytes.size()))
        failed();
    // Must come before the picture is allocated, since a few header bytes can claim an enormous
    // size.
    CheckPixelLimit(path, run.info.image_width, run.info.image_height, options.maxPixels);
    DecodedPicture out;
    // All three are read before the pixels, because jpeg_finish_decompress releases the list of
    // saved markers.
    out.jpegQuality = JpegQuality(run.info);
    out.density = JfifDensity(run.info);
    out.comment = JpegComment(run.info);
    const int channels = run.info.out_color_space == JCS_GRAYSCALE ? 1
                         : run.info.out_color_space == JCS_CMYK    ? 4
                                                                   : 3;
    cv::Mat pixels(static_cast<int>(run.info.image_height), static_cast<int>(run.info.image_width),
                   CV_8UC(channels));
    // The step comes from the matrix, so rows land where OpenCV expects them even if they are
    // padded.
    if (!JpegReadPixels(&run, pixels.data, pixels.step[0]))
        failed();
    // Covers header and pixels together, since libjpeg goes on after damaged data and fills in
    // what it lacks.
    if (run.errors.warnings > 0) {
        if (!options.lenient)
            Corrupt(path, "JPEG", Trimmed(run.errors.warning));
        out.notes.push_back(LenientNote(path, "JPEG", Trimmed(run.errors.warning)));
    }
    out.image = channels == 4 ? CmykToBgr(pixels) : pixels;
    return out;
}

DecodedPicture DecodePng(const std::string& path, const std::vector<uint8_t>& bytes,
                         const DecodeOptions& options) {
    PngRun run;
    // Must come before the cleanup object is made, which looks at both pointers.
    std::memset(&run, 0, sizeof(run));
    run.data = bytes.data();
    run.size = bytes.size();
    PngCleanup cleanup{&run};
    run.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &run, &PngFail, &PngWarn);
    if (run.png == nullptr || (run.info = png_create_info_struct(run.png)) == nullptr)
        throw std::bad_alloc();
    auto failed = [&]() {
        if (SaysMemory(run.message))
            throw std::bad_alloc();
        Corrupt(path, "PNG", Trimmed(run.message));
    };
    if (!PngReadHeader(&run))
        failed();
    const uint32_t width = png_get_image_width(run.png, run.info);
    const uint32_t height = png_get_image_height(run.png, run.info);
    CheckPixelLimit(path, width, height, options.maxPixels);
    const int channels = png_get_channels(run.png, run.info);
    const int bits = png_get_bit_depth(run.png, run.info);
    // After the conversions in PngReadHeader only 8 and 16 bits should be left, palette indices
    // among them.
    if (channels < 1 || channels > 4 || (bits != 8 && bits != 16))
        Unsupported(path, "PNG layout (" + std::to_string(bits) + "-bit samples)");
    DecodedPicture out;
    out.image.create(static_cast<int>(height), static_cast<int>(width),
                     CV_MAKETYPE(bits == 16 ? CV_16U : CV_8U, channels));
    // libpng writes this many bytes to each row pointer, so a larger value than the matrix's step
    // would run into the next row or past the end.
    if (png_get_rowbytes(run.png, run.info) != out.image.step[0])
        Corrupt(path, "PNG", "rows of an unexpected size");
    // The library takes one pointer per row. The vector is filled here, outside the function that
    // a jump may leave.
    std::vector<png_bytep> rows(height);
    for (uint32_t y = 0; y < height; ++y)
        rows[y] = out.image.ptr<uint8_t>(static_cast<int>(y));
    if (!PngReadPixels(&run, rows.data()))
        failed();
    if (run.warnings > 0) {
        if (!options.lenient)
            Corrupt(path, "PNG", Trimmed(run.warning));
        out.notes.push_back(LenientNote(path, "PNG", Trimmed(run.warning)));
    }
    // Until now the picture held one index per pixel. The mapping has to wait for the pixels, and
    // it can add a note of its own to the one above.
    if (png_get_color_type(run.png, run.info) == PNG_COLOR_TYPE_PALETTE)
        out.image = PaletteIndicesToBgr(path, &run, out.image, options, &out.notes);
    return out;
}

DecodedPicture DecodeTiff(const std::string& path, const std::vector<uint8_t>& bytes,
                          const DecodeOptions& options) {
    // Declared first, so that it outlives the cleanup object and the TIFF that point to it.
    TiffSource source{bytes.data(), bytes.size(), 0, std::string(), std::string()};
    TiffCleanup cleanup{nullptr, TIFFOpenOptionsAlloc()};
    if (cleanup.options == nullptr)
        throw std::bad_alloc();
    // The handlers are bound to this one open file and not to the process, so photos decoded at
    // the same time do not mix their messages.
    TIFFOpenOptionsSetErrorHandlerExtR(cleanup.options, &TiffErrorHandler, &source);
    TIFFOpenOptionsSetWarningHandlerExtR(cleanup.options, &TiffWarningHandler, &source);
    // What one tag array or buffer of the library may take.
    TIFFOpenOptionsSetMaxSingleMemAlloc(cleanup.options, tmsize_t{1} << 30);
    // "m": no memory mapping: the bytes are read through the calls above.
    TIFF* tif = TIFFClientOpenExt("photo", "rm", &source, &TiffRead, &TiffWrite, &TiffSeek,
                                  &TiffClose, &TiffSize, &TiffMap, &TiffUnmap, cleanup.options);
    // Handed over at once, so that each throw below closes the file.
    cleanup.tif = tif;
    if (tif == nullptr) {
        if (SaysMemory(source.error.c_str()))
            throw std::bad_alloc();
        Corrupt(path, "TIFF", source.error);
    }
    // A directory that was read has what the picture needs; what the library
    // said of tags it could not place (EXIF's among them) is no fault of the
    // pixels.
    source.error.clear();
    TiffLayout l;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &l.width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &l.height);
    // The Defaulted calls supply TIFF's standard value for an absent tag, such as 1 bit and 1
    // sample.
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &l.bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &l.samples);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &l.planar);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &l.sampleFormat);
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &l.compression);
    // A missing tag is replaced by a guess from the channel count: three or more samples are read
    // as RGB, fewer as grey.
    if (TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &l.photometric) != 1)
        l.photometric = l.samples >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;
    uint16_t extraCount = 0;
    uint16_t* extraKinds = nullptr;
    if (TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &extraCount, &extraKinds) == 1 && extraCount > 0 &&
        extraKinds != nullptr) {
        l.hasAlpha = true;
        l.alpha = extraKinds[0];
    }
    l.tiled = TIFFIsTiled(tif) != 0;
    if (l.photometric == PHOTOMETRIC_LOGLUV || l.photometric == PHOTOMETRIC_LOGL) {
        // Stored as logarithms of float samples.
        l.bits = 32;
        l.sampleFormat = SAMPLEFORMAT_IEEEFP;
    }
    // Checked early so that the message names the compression, which a failed strip read would not
    // do as plainly.
    if (!TIFFIsCODECConfigured(l.compression))
        Unsupported(path, "TIFF compression " + std::to_string(l.compression));
    if (l.sampleFormat != SAMPLEFORMAT_UINT && l.sampleFormat != SAMPLEFORMAT_VOID) {
        const std::string kind = SampleKind(l.sampleFormat);
        Unsupported(path,
                    "sample format (" + std::to_string(l.bits) + "-bit " +
                        (kind.empty() ? "sample format " + std::to_string(l.sampleFormat) : kind) +
                        " samples, " + std::to_string(l.samples) + " channel" +
                        (l.samples == 1 ? "" : "s") + "); the tool takes 8- or 16-bit samples");
    }
    if (l.samples == 0 || l.samples > 8)
        Corrupt(path, "TIFF", std::to_string(l.samples) + " samples per pixel");
    const bool smallSamples = l.bits == 1 || l.bits == 2 || l.bits == 4;
    // Small samples pass only with one channel, as UnpackSamples and `place` count on one sample
    // per pixel.
    if (l.bits != 8 && l.bits != 16 && !(smallSamples && l.samples == 1)) {
        Unsupported(path, "sample format (" + std::to_string(l.bits) + "-bit samples, " +
                              std::to_string(l.samples) + " channel" + (l.samples == 1 ? "" : "s") +
                              "); the tool takes 8- or 16-bit samples");
    }
    // Comes after the layout checks and before any of the branches below allocates a picture.
    CheckPixelLimit(path, l.width, l.height, options.maxPixels);
    if (smallSamples && l.tiled)
        Unsupported(path, "TIFF layout (tiles of " + std::to_string(l.bits) + "-bit samples)");

    DecodedPicture out;
    const int maxValue = l.bits == 16 ? 65535 : 255;
    switch (l.photometric) {
        case PHOTOMETRIC_MINISBLACK:
        case PHOTOMETRIC_MINISWHITE: {
            cv::Mat raw = ReadTiffSamples(path, tif, l, &source);
            if (smallSamples) {
                // Stretches the range to 0..255: 2-bit samples have 3 as their top, so they are
                // multiplied by 85 and become 0, 85, 170 and 255.
                const int top = (1 << l.bits) - 1;
                raw.convertTo(raw, CV_8U, 255.0 / top);
            }
            // Grey, and the first extra sample as alpha when there is one.
            const bool alpha = raw.channels() == 2 || (l.hasAlpha && raw.channels() > 2);
            cv::Mat planes[2];
            cv::extractChannel(raw, planes[0], 0);
            // Turns the values round, as 0 is white in this kind. It follows the stretch to 8
            // bits, so 255 is right for small samples too, and it touches the grey plane alone and
            // leaves alpha as it is.
            if (l.photometric == PHOTOMETRIC_MINISWHITE)
                cv::subtract(cv::Scalar::all(maxValue), planes[0], planes[0]);
            if (alpha) {
                cv::extractChannel(raw, planes[1], 1);
                cv::merge(planes, 2, out.image);
            } else {
                out.image = planes[0];
            }
            break;
        }
        case PHOTOMETRIC_YCBCR:
            // With 8-bit JPEG data the codec can convert the colours itself, and the picture then
            // takes the RGB path below.
            if (l.compression != COMPRESSION_JPEG || l.bits != 8) {
                out.image = ReadTiffThroughRgba(path, tif, l, &source);
                break;
            }
            // The JPEG codec gives RGB samples.
            TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
            // fall through
        case PHOTOMETRIC_RGB: {
            if (l.samples < 3)
                Corrupt(path, "TIFF", "RGB of " + std::to_string(l.samples) + " samples");
            const cv::Mat raw = ReadTiffSamples(path, tif, l, &source);
            // A fourth sample without its kind written is alpha, as writers
            // that leave the tag out mean it.
            const bool alpha = l.samples >= 4 && (l.hasAlpha || l.samples == 4);
            out.image.create(raw.rows, raw.cols, CV_MAKETYPE(raw.depth(), alpha ? 4 : 3));
            // Pairs of source and target channel: 0 to 2, 1 to 1, 2 to 0, and 3 to 3. The last
            // pair is used only with alpha, and samples beyond it are left out.
            const int bgr[] = {0, 2, 1, 1, 2, 0, 3, 3};
            cv::mixChannels(&raw, 1, &out.image, 1, bgr, alpha ? 4 : 3);
            // Associated alpha means that the colours were stored multiplied by it, so they are
            // divided again. Other kinds stay as they are.
            if (alpha && l.alpha == EXTRASAMPLE_ASSOCALPHA) {
                if (raw.depth() == CV_16U)
                    Unpremultiply<uint16_t>(out.image, 65535);
                else
                    Unpremultiply<uint8_t>(out.image, 255);
            }
            break;
        }
        case PHOTOMETRIC_PALETTE: {
            if (l.samples != 1)
                Corrupt(path, "TIFF", "a palette picture of several samples");
            out.image = PaletteToBgr(path, tif, ReadTiffSamples(path, tif, l, &source), l.bits);
            break;
        }
        case PHOTOMETRIC_SEPARATED: {
            uint16_t inks = INKSET_CMYK;
            TIFFGetFieldDefaulted(tif, TIFFTAG_INKSET, &inks);
            // The ink set tag defaults to CMYK. Its conversion reads four samples from each pixel,
            // so fewer are refused here.
            if (inks != INKSET_CMYK || l.samples < 4)
                Unsupported(path, "TIFF colour space (separated inks other than CMYK)");
            const cv::Mat raw = ReadTiffSamples(path, tif, l, &source);
            out.image = l.bits == 16 ? CmykSamplesToBgr<uint16_t>(raw, 65535)
                                     : CmykSamplesToBgr<uint8_t>(raw, 255);
            break;
        }
        default:
            Unsupported(path, "TIFF colour space (photometric interpretation " +
                                  std::to_string(l.photometric) + ")");
    }
    // Catches errors that the library reported while the read itself seemed to succeed. Unlike the
    // warnings below, they end the decoding even with the lenient option.
    if (!source.error.empty())
        Corrupt(path, "TIFF", source.error);
    if (!source.warning.empty()) {
        if (!options.lenient)
            Corrupt(path, "TIFF", source.warning);
        out.notes.push_back(LenientNote(path, "TIFF", source.warning));
    }
    return out;
}

}  // namespace lorvan_tool
