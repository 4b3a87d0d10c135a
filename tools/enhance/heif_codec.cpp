// HEIF (HEVC) and AVIF (AV1) through libheif: the primary picture with its
// turns applied (the container stores them apart from EXIF), its EXIF, XMP
// and colour profile read and written by the container's own items. A
// module of its own (photo_codec_module.h).
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include <libheif/heif.h>

#include "photo_codec_guard.h"
#include "photo_codec_module.h"
#include "photo_formats.h"
#include "tool_error.h"

namespace lorvan_tool {
namespace {

// One overload for each libheif object this code owns, so HeifPtr picks the release call from the
// pointer's type. unique_ptr skips the deleter on null, which lets a raw pointer be wrapped before
// the call that filled it is checked for an error.
struct HeifDeleter {
    void operator()(heif_context* c) const { heif_context_free(c); }
    void operator()(heif_image_handle* h) const { heif_image_handle_release(h); }
    void operator()(heif_image* i) const { heif_image_release(i); }
    void operator()(heif_encoder* e) const { heif_encoder_release(e); }
    void operator()(heif_decoding_options* o) const { heif_decoding_options_free(o); }
    void operator()(heif_encoding_options* o) const { heif_encoding_options_free(o); }
};
template <typename T>
using HeifPtr = std::unique_ptr<T, HeifDeleter>;

// libheif's own set-up, once for the process.
void InitHeif() {
    // A static local is set up by the first caller while other threads wait, so both Encode and
    // DecodeHeif can call this at their start in whatever order they run.
    static const bool ready = [] {
        heif_init(nullptr);
        return true;
    }();
    (void)ready;
}

// Turns a libheif error into the exception that fits it and does not return. The caller must have
// seen an error code already: even heif_error_Ok would end here in a "truncated or corrupt"
// message.
[[noreturn]] void Refuse(const std::string& path, const char* format, const heif_error& e) {
    // A size past the library's own limits is the file's doing, though the
    // library files it under memory.
    const bool pastLimits = e.subcode == heif_suberror_Security_limit_exceeded;
    // Only a real lack of memory becomes bad_alloc. A picture past the library's limits has the
    // same code but another subcode, so it falls through to the "unsupported" message below.
    if (e.code == heif_error_Memory_allocation_error && !pastLimits)
        throw std::bad_alloc();
    const std::string why = e.message != nullptr && e.message[0] != '\0' ? e.message : "unknown";
    if (e.code == heif_error_Unsupported_feature || e.code == heif_error_Unsupported_filetype ||
        pastLimits)
        throw ToolError(kExitInput, path + ": unsupported " + format + " (" + why + ")");
    throw ToolError(kExitInput, path + ": truncated or corrupt " + format + " (" + why + ")");
}

// The bytes of one metadata item. An empty item and a failed read both give an empty vector, so
// callers treat the two alike and need no error path.
std::vector<uint8_t> Block(const heif_image_handle* h, heif_item_id id) {
    std::vector<uint8_t> data(heif_image_handle_get_metadata_size(h, id));
    if (data.empty() || heif_image_handle_get_metadata(h, id, data.data()).code != heif_error_Ok)
        return std::vector<uint8_t>();
    return data;
}

// Fills the EXIF, XMP and colour profile of `out` from the container's items. The first item of
// each kind that yields data is kept, and one that cannot be read leaves its field empty instead
// of failing the photo.
void ReadMetadata(const heif_image_handle* h, DecodedPicture* out) {
    out->ownMetadata = true;
    const int count = heif_image_handle_get_number_of_metadata_blocks(h, nullptr);
    // A negative count would turn into an enormous size_t, so it is taken as no blocks at all.
    std::vector<heif_item_id> ids(static_cast<size_t>(count > 0 ? count : 0));
    heif_image_handle_get_list_of_metadata_block_IDs(h, nullptr, ids.data(), count);
    for (const heif_item_id id : ids) {
        const char* type = heif_image_handle_get_metadata_type(h, id);
        const char* content = heif_image_handle_get_metadata_content_type(h, id);
        if (type != nullptr && std::strcmp(type, "Exif") == 0 && out->exif.empty()) {
            // The item starts with the offset of the TIFF header after it.
            std::vector<uint8_t> data = Block(h, id);
            if (data.size() >= 4) {
                // The offset is four bytes, highest first, and counts from behind itself. With 00
                // 00 00 06 followed by "Exif", two zeros and the TIFF header, skip is 4 + 6 = 10,
                // where the TIFF header starts; an offset of 0 gives 4.
                const size_t skip =
                    4 + (static_cast<size_t>(data[0]) << 24 | static_cast<size_t>(data[1]) << 16 |
                         static_cast<size_t>(data[2]) << 8 | data[3]);
                // An offset that points at or past the end leaves exif empty, so a later Exif item
                // may still fill it.
                if (skip < data.size())
                    out->exif.assign(data.begin() + static_cast<long>(skip), data.end());
            }
        } else if (type != nullptr && std::strcmp(type, "mime") == 0 && content != nullptr &&
                   std::strcmp(content, "application/rdf+xml") == 0 && out->xmp.empty()) {
            const std::vector<uint8_t> data = Block(h, id);
            out->xmp.assign(data.begin(), data.end());
        }
    }
    // Only these two types hold ICC bytes. A profile given as nclx is a few code numbers and
    // leaves icc empty.
    const heif_color_profile_type profile = heif_image_handle_get_color_profile_type(h);
    if (profile == heif_color_profile_type_prof || profile == heif_color_profile_type_rICC) {
        out->icc.resize(heif_image_handle_get_raw_color_profile_size(h));
        // A failed read clears the buffer, which would otherwise pass on its zero fill as if it
        // were a profile.
        if (out->icc.empty() ||
            heif_image_handle_get_raw_color_profile(h, out->icc.data()).code != heif_error_Ok)
            out->icc.clear();
    }
}

// Encodes an 8-bit BGR or BGRA picture into a whole file in memory; a quality of 100 or more means
// lossless. The order is fixed by libheif: the colour profile belongs to the image and goes on
// before encoding, while EXIF and XMP hang on the handle that encoding returns.
std::vector<uint8_t> Encode(const cv::Mat& picture, int quality, const EmbeddedMetadata* embedded,
                            heif_compression_format compression, const char* format) {
    InitHeif();
    // Throws for whatever error it is given, so the code after a check can rely on success. The
    // exit code is the output's, since a picture that reached this point was read well.
    auto fail = [format](const heif_error& e) {
        if (e.code == heif_error_Memory_allocation_error)
            throw std::bad_alloc();
        throw ToolError(kExitOutput, std::string("the picture cannot be encoded as ") + format +
                                         " (" + (e.message != nullptr ? e.message : "") + ")");
    };
    HeifPtr<heif_context> context(heif_context_alloc());
    if (context == nullptr)
        throw std::bad_alloc();
    heif_encoder* rawEncoder = nullptr;
    heif_error e = heif_context_get_encoder_for_format(context.get(), compression, &rawEncoder);
    // The raw pointer gets its owner before the error is looked at, so it is released on every way
    // out. The image and the handle below are treated the same way.
    HeifPtr<heif_encoder> encoder(rawEncoder);
    if (e.code != heif_error_Ok)
        fail(e);
    // Lossless takes two steps: this switch, and the chroma and matrix settings further down,
    // which need the same test of quality.
    if (quality >= 100) {
        e = heif_encoder_set_lossless(encoder.get(), 1);
    } else {
        e = heif_encoder_set_lossy_quality(encoder.get(), quality);
    }
    if (e.code != heif_error_Ok)
        fail(e);
    const bool alpha = picture.channels() == 4;
    heif_image* rawImage = nullptr;
    e = heif_image_create(picture.cols, picture.rows, heif_colorspace_RGB,
                          alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB,
                          &rawImage);
    HeifPtr<heif_image> image(rawImage);
    if (e.code != heif_error_Ok)
        fail(e);
    // Eight bits for each channel, interleaved. The copy loop below reads the picture as bytes, so
    // a 16-bit picture has to be brought down before it gets here.
    e = heif_image_add_plane(image.get(), heif_channel_interleaved, picture.cols, picture.rows, 8);
    if (e.code != heif_error_Ok)
        fail(e);
    int stride = 0;
    uint8_t* plane = heif_image_get_plane(image.get(), heif_channel_interleaved, &stride);
    const int channels = picture.channels();
    for (int y = 0; y < picture.rows; ++y) {
        const uint8_t* in = picture.ptr<uint8_t>(y);
        // Rows of the library's plane may be padded, so each one starts at y * stride and not
        // where the row before it ended.
        uint8_t* out = plane + static_cast<size_t>(y) * static_cast<size_t>(stride);
        for (int x = 0; x < picture.cols; ++x, in += channels, out += channels) {
            // OpenCV keeps blue first and libheif wants red first, so the outer two channels
            // change places.
            out[0] = in[2];
            out[1] = in[1];
            out[2] = in[0];
            if (alpha)
                out[3] = in[3];
        }
    }
    if (embedded != nullptr && !embedded->icc.empty()) {
        e = heif_image_set_raw_color_profile(image.get(), "prof", embedded->icc.data(),
                                             embedded->icc.size());
        if (e.code != heif_error_Ok)
            fail(e);
    }
    HeifPtr<heif_encoding_options> options(heif_encoding_options_alloc());
    // Lossless keeps the samples as they are: full chroma, no YCbCr matrix.
    std::unique_ptr<heif_color_profile_nclx, void (*)(heif_color_profile_nclx*)> nclx(
        heif_nclx_color_profile_alloc(), &heif_nclx_color_profile_free);
    if (quality >= 100) {
        if (nclx == nullptr || options == nullptr)
            throw std::bad_alloc();
        nclx->matrix_coefficients = heif_matrix_coefficients_RGB_GBR;
        options->output_nclx_profile = nclx.get();
        // With chroma at half size, each 2 x 2 block would share one colour value, and the samples
        // could not come back as they were.
        e = heif_encoder_set_parameter_string(encoder.get(), "chroma", "444");
        if (e.code != heif_error_Ok)
            fail(e);
    }
    heif_image_handle* rawHandle = nullptr;
    e = heif_context_encode_image(context.get(), image.get(), encoder.get(), options.get(),
                                  &rawHandle);
    HeifPtr<heif_image_handle> handle(rawHandle);
    if (e.code != heif_error_Ok)
        fail(e);
    if (embedded != nullptr && !embedded->exif.empty()) {
        // libheif puts the offset of the TIFF header in front.
        e = heif_context_add_exif_metadata(context.get(), handle.get(), embedded->exif.data(),
                                           static_cast<int>(embedded->exif.size()));
        if (e.code != heif_error_Ok)
            fail(e);
    }
    if (embedded != nullptr && !embedded->xmp.empty()) {
        e = heif_context_add_XMP_metadata(context.get(), handle.get(), embedded->xmp.data(),
                                          static_cast<int>(embedded->xmp.size()));
        if (e.code != heif_error_Ok)
            fail(e);
    }
    std::vector<uint8_t> bytes;
    heif_writer writer;
    writer.writer_api_version = 1;
    // Called from C code, so no exception may leave it. A failed insert becomes a memory error,
    // which heif_context_write returns and fail turns back into bad_alloc. `user` is the address
    // of `bytes`, handed over in the call below.
    writer.write = [](heif_context*, const void* data, size_t size, void* user) {
        auto* out = static_cast<std::vector<uint8_t>*>(user);
        const uint8_t* p = static_cast<const uint8_t*>(data);
        try {
            out->insert(out->end(), p, p + size);
        } catch (const std::bad_alloc&) {
            return heif_error{heif_error_Memory_allocation_error, heif_suberror_Unspecified,
                              "out of memory"};
        }
        return heif_error{heif_error_Ok, heif_suberror_Unspecified, ""};
    };
    e = heif_context_write(context.get(), &writer, &bytes);
    if (e.code != heif_error_Ok)
        fail(e);
    return bytes;
}

// Decodes the primary picture to BGR or BGRA, in 8 bits or stretched to the full 16. `avif` only
// chooses the format's name for messages; libheif finds the codec from the content.
DecodedPicture DecodeHeif(const std::string& path, const uint8_t* bytes, size_t size,
                          const DecodeOptions& options, bool avif) {
    InitHeif();
    const char* format = avif ? "AVIF" : "HEIF";
    HeifPtr<heif_context> context(heif_context_alloc());
    if (context == nullptr)
        throw std::bad_alloc();
    // The library reads straight from the caller's buffer, so `bytes` must stay in place as long
    // as the context lives, which is until this function returns.
    heif_error e = heif_context_read_from_memory_without_copy(context.get(), bytes, size, nullptr);
    if (e.code != heif_error_Ok)
        Refuse(path, format, e);
    heif_image_handle* rawHandle = nullptr;
    e = heif_context_get_primary_image_handle(context.get(), &rawHandle);
    HeifPtr<heif_image_handle> handle(rawHandle);
    if (e.code != heif_error_Ok)
        Refuse(path, format, e);
    const int width = heif_image_handle_get_width(handle.get());
    const int height = heif_image_handle_get_height(handle.get());
    if (width <= 0 || height <= 0)
        throw ToolError(kExitInput, path + ": truncated or corrupt " + format + " (no size)");
    // Checked on the declared size first, so that a picture over the limit is refused before its
    // pixels are decoded. The same check runs again on the decoded size, from which the output is
    // allocated.
    CheckPixelLimit(path, static_cast<uint64_t>(width), static_cast<uint64_t>(height),
                    options.maxPixels);
    const bool alpha = heif_image_handle_has_alpha_channel(handle.get()) != 0;
    // libheif gives -1 for an unknown depth; that counts as not deep, and the picture is decoded
    // to 8 bits.
    const int bits = heif_image_handle_get_luma_bits_per_pixel(handle.get());
    const bool deep = bits > 8;
    // Deep pictures come as two bytes for each sample, low byte first, whatever the machine's own
    // order. The loop below puts the samples together to match.
    const heif_chroma chroma =
        deep ? (alpha ? heif_chroma_interleaved_RRGGBBAA_LE : heif_chroma_interleaved_RRGGBB_LE)
             : (alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB);
    HeifPtr<heif_decoding_options> decoding(heif_decoding_options_alloc());
    heif_image* rawImage = nullptr;
    e = heif_decode_image(handle.get(), &rawImage, heif_colorspace_RGB, chroma, decoding.get());
    HeifPtr<heif_image> image(rawImage);
    if (e.code != heif_error_Ok)
        Refuse(path, format, e);
    int stride = 0;
    const uint8_t* plane =
        heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
    const int w = heif_image_get_width(image.get(), heif_channel_interleaved);
    const int h = heif_image_get_height(image.get(), heif_channel_interleaved);
    if (plane == nullptr || w <= 0 || h <= 0)
        throw ToolError(kExitInput, path + ": truncated or corrupt " + format + " (no pixels)");
    CheckPixelLimit(path, static_cast<uint64_t>(w), static_cast<uint64_t>(h), options.maxPixels);
    const int channels = alpha ? 4 : 3;
    DecodedPicture out;
    // The default decoding options have libheif apply the container's turns. Saying so here keeps
    // DecodePhoto from turning the picture once more by its EXIF orientation.
    out.upright = true;
    out.image.create(h, w, deep ? CV_16UC(channels) : CV_8UC(channels));
    const int range =
        deep ? heif_image_get_bits_per_pixel_range(image.get(), heif_channel_interleaved) : 8;
    // The largest sample of the picture's depth: 10 bits give 1023 and 12 give 4095. A range
    // outside 1 to 16 is taken as 16, which keeps the shift defined and `top` above zero for the
    // division below.
    const uint32_t top = (1u << (range > 0 && range <= 16 ? range : 16)) - 1;
    for (int y = 0; y < h; ++y) {
        const uint8_t* row = plane + static_cast<size_t>(y) * static_cast<size_t>(stride);
        if (!deep) {
            uint8_t* o = out.image.ptr<uint8_t>(y);
            for (int x = 0; x < w; ++x, row += channels, o += channels) {
                o[0] = row[2];
                o[1] = row[1];
                o[2] = row[0];
                if (alpha)
                    o[3] = row[3];
            }
            continue;
        }
        uint16_t* o = out.image.ptr<uint16_t>(y);
        // Stretches a sample to 16 bits, rounding to nearest. For 10 bits, 512 becomes (512 *
        // 65535 + 511) / 1023 = 32800 and 1023 becomes 65535. Capping at `top` first keeps the
        // product within 32 bits, even at 65535 * 65535 + 32767.
        auto sample = [top](const uint8_t* p) {
            const uint32_t v = std::min<uint32_t>(top, static_cast<uint32_t>(p[0] | p[1] << 8));
            return static_cast<uint16_t>((v * 65535u + top / 2) / top);
        };
        // `row` moves in bytes, two to a sample, while `o` moves in samples. Blue is therefore at
        // byte 4, green at 2, red at 0 and alpha at 6.
        for (int x = 0; x < w; ++x, row += 2 * channels, o += channels) {
            o[0] = sample(row + 4);
            o[1] = sample(row + 2);
            o[2] = sample(row);
            if (alpha)
                o[3] = sample(row + 6);
        }
    }
    ReadMetadata(handle.get(), &out);
    return out;
}

// The module's door for decoding; variant 1 is AVIF and the rest HEIF. `flags` and `image` are set
// last, so an exception on the way leaves both as the caller had them.
int DecodeEntry(const char* path, const uint8_t* bytes, size_t size, uint64_t maxPixels,
                int lenient, int variant, cv::Mat* image, int* flags, LorvanCodecPut put,
                void* sink) {
    return GuardCodec(put, sink, [&] {
        DecodeOptions options;
        options.maxPixels = maxPixels;
        options.lenient = lenient != 0;
        const DecodedPicture out = DecodeHeif(path, bytes, size, options, variant == 1);
        // Each block is handed over even when empty, with a size of 0.
        PutPart(put, sink, LORVAN_CODEC_EXIF, out.exif.data(), out.exif.size());
        PutPart(put, sink, LORVAN_CODEC_XMP, out.xmp.data(), out.xmp.size());
        PutPart(put, sink, LORVAN_CODEC_ICC, out.icc.data(), out.icc.size());
        *flags = LORVAN_CODEC_UPRIGHT | LORVAN_CODEC_OWN_METADATA;
        *image = out.image;
    });
}

// The module's door for encoding; variant 1 is AV1 and the rest HEVC. The caller's blocks are
// copied into an EmbeddedMetadata, which stays empty when `blocks` is null, and Encode then skips
// each empty block.
int EncodeEntry(const cv::Mat* picture, int quality, int variant, const LorvanCodecBlocks* blocks,
                LorvanCodecPut put, void* sink) {
    return GuardCodec(put, sink, [&] {
        EmbeddedMetadata embedded;
        if (blocks != nullptr) {
            embedded.exif.assign(blocks->exif, blocks->exif + blocks->exifSize);
            embedded.xmp.assign(blocks->xmp, blocks->xmpSize);
            embedded.icc.assign(blocks->icc, blocks->icc + blocks->iccSize);
        }
        const std::vector<uint8_t> bytes =
            variant == 1 ? Encode(*picture, quality, &embedded, heif_compression_AV1, "AVIF")
                         : Encode(*picture, quality, &embedded, heif_compression_HEVC, "HEIF");
        PutPart(put, sink, LORVAN_CODEC_ENCODED, bytes.data(), bytes.size());
    });
}

}  // namespace
}  // namespace lorvan_tool

// A plain C name with default visibility, so that the symbol can be looked up by name once the
// module is loaded. The table is static: the caller gets a pointer to keep, not one to free.
extern "C" __attribute__((visibility("default"))) const LorvanPhotoCodec* lorvan_heif_codec() {
    static const LorvanPhotoCodec codec = {&lorvan_tool::DecodeEntry, &lorvan_tool::EncodeEntry};
    return &codec;
}
