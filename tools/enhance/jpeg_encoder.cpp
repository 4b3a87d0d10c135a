// JPEG through libjpeg-turbo: baseline, 4:2:0, the standard tables scaled
// to the quality, a JFIF header with the picture's density and its comment.
// EXIF, XMP, IPTC and the colour profile are the metadata writer's.
#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>  // jpeglib.h needs FILE
#include <cstring>
#include <new>

#include <jerror.h>
#include <jpeglib.h>

#include "photo_codecs.h"
#include "tool_error.h"

namespace lorvan_tool {
namespace {

// libjpeg reports errors by a long jump: between the setjmp and the last
// library call there is plain data only.
struct JpegWriteRun {
    jpeg_compress_struct info;
    jpeg_error_mgr errorMgr;
    jpeg_destination_mgr destination;
    jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
    bool outOfMemory;
    bool created;
    std::vector<uint8_t>* stream;
};

void JpegWriteFail(j_common_ptr c) {
    JpegWriteRun* r = reinterpret_cast<JpegWriteRun*>(c->client_data);
    r->outOfMemory = c->err->msg_code == JERR_OUT_OF_MEMORY;
    (*c->err->format_message)(c, r->message);
    std::longjmp(r->jump, 1);
}

void JpegWriteQuiet(j_common_ptr, int) {}

// The stream grows in the vector; a growth that fails ends the run as the
// library's own allocations do.
constexpr size_t kFirstStreamSize = 1 << 16;

void StartStream(j_compress_ptr c) {
    JpegWriteRun* r = reinterpret_cast<JpegWriteRun*>(c->client_data);
    c->dest->next_output_byte = r->stream->data();
    c->dest->free_in_buffer = r->stream->size();
}

boolean GrowStream(j_compress_ptr c) {
    JpegWriteRun* r = reinterpret_cast<JpegWriteRun*>(c->client_data);
    const size_t used = r->stream->size();
    bool grown = true;
    try {
        r->stream->resize(used * 2);
    } catch (const std::bad_alloc&) {
        grown = false;
    }
    if (!grown)
        ERREXIT1(c, JERR_OUT_OF_MEMORY, 0);
    c->dest->next_output_byte = r->stream->data() + used;
    c->dest->free_in_buffer = r->stream->size() - used;
    return TRUE;
}

void EndStream(j_compress_ptr c) {
    JpegWriteRun* r = reinterpret_cast<JpegWriteRun*>(c->client_data);
    r->stream->resize(r->stream->size() - c->dest->free_in_buffer);
}

// JFIF's units: 1 dots per inch, 2 per centimetre, 0 the aspect only; whole
// numbers up to 65535.
void SetJfifDensity(const PixelDensity& d, jpeg_compress_struct* info) {
    if (!d.known())
        return;
    double x = d.x, y = d.y;
    UINT8 unit = d.unit == 2 ? 1 : (d.unit == 3 ? 2 : 0);
    const bool whole = std::fabs(x - std::round(x)) < 0.01 && std::fabs(y - std::round(y)) < 0.01;
    if (unit == 2 && !whole) {
        // 118.11 per centimetre is 300 per inch.
        x *= 2.54;
        y *= 2.54;
        unit = 1;
    }
    x = std::round(x);
    y = std::round(y);
    if (x < 1 || y < 1 || x > 65535 || y > 65535)
        return;
    info->density_unit = unit;
    info->X_density = static_cast<UINT16>(x);
    info->Y_density = static_cast<UINT16>(y);
}

bool JpegCompress(JpegWriteRun* r, const cv::Mat& picture, int quality,
                  const EmbeddedMetadata* extras) {
    if (setjmp(r->jump) != 0)
        return false;
    jpeg_create_compress(&r->info);
    r->created = true;
    r->info.client_data = r;
    r->info.dest = &r->destination;
    r->info.image_width = static_cast<JDIMENSION>(picture.cols);
    r->info.image_height = static_cast<JDIMENSION>(picture.rows);
    r->info.input_components = picture.channels();
    r->info.in_color_space = picture.channels() == 1 ? JCS_GRAYSCALE : JCS_EXT_BGR;
    jpeg_set_defaults(&r->info);
    jpeg_set_quality(&r->info, quality, TRUE);
    if (extras != nullptr)
        SetJfifDensity(extras->density, &r->info);
    jpeg_start_compress(&r->info, TRUE);
    if (extras != nullptr && !extras->comment.empty()) {
        // One segment holds 65,533 bytes; a longer comment is cut there.
        const size_t size = std::min<size_t>(extras->comment.size(), 65533);
        jpeg_write_marker(&r->info, JPEG_COM,
                          reinterpret_cast<const JOCTET*>(extras->comment.data()),
                          static_cast<unsigned int>(size));
    }
    while (r->info.next_scanline < r->info.image_height) {
        JSAMPROW row =
            const_cast<JSAMPROW>(picture.ptr<uint8_t>(static_cast<int>(r->info.next_scanline)));
        jpeg_write_scanlines(&r->info, &row, 1);
    }
    jpeg_finish_compress(&r->info);
    return true;
}

}  // namespace

std::vector<uint8_t> EncodeJpeg(const cv::Mat& picture, int quality,
                                const EmbeddedMetadata* extras) {
    if (picture.depth() != CV_8U || (picture.channels() != 1 && picture.channels() != 3))
        throw ToolError(kExitOutput,
                        "the picture cannot be encoded as JPEG (not 8-bit grey or colour)");
    if (picture.cols > JPEG_MAX_DIMENSION || picture.rows > JPEG_MAX_DIMENSION) {
        throw ToolError(kExitOutput, "the picture is too large for JPEG (at most " +
                                         std::to_string(JPEG_MAX_DIMENSION) + " pixels a side)");
    }
    std::vector<uint8_t> stream(kFirstStreamSize);
    JpegWriteRun run;
    std::memset(&run, 0, sizeof(run));
    run.stream = &stream;
    run.info.err = jpeg_std_error(&run.errorMgr);
    run.errorMgr.error_exit = &JpegWriteFail;
    run.errorMgr.emit_message = &JpegWriteQuiet;
    run.destination.init_destination = &StartStream;
    run.destination.empty_output_buffer = &GrowStream;
    run.destination.term_destination = &EndStream;
    // The error handler finds the run before jpeg_create_compress has set
    // client_data.
    run.info.client_data = &run;
    const bool done = JpegCompress(&run, picture, quality, extras);
    if (run.created)
        jpeg_destroy_compress(&run.info);
    if (!done) {
        if (run.outOfMemory)
            throw std::bad_alloc();
        throw ToolError(kExitOutput,
                        std::string("the picture cannot be encoded as JPEG (") + run.message + ")");
    }
    return stream;
}

}  // namespace lorvan_tool
