// DNG and camera RAW through LibRaw: demosaiced to 16-bit with the camera's
// white balance and a display's tone curve, as a raw developer does by
// default, turned upright by the file's own turn. A module of its own
// (photo_codec_module.h); the formats' signatures are the table's
// (camera_raw_signature.cpp).
#include <cstring>
#include <memory>
#include <new>

#include <libraw/libraw.h>

#include "photo_codec_guard.h"
#include "photo_codec_module.h"
#include "photo_decoders.h"
#include "tool_error.h"

namespace lorvan_tool {
namespace {

// State the two LibRaw callbacks write to through a void pointer. It points at the notes of the
// picture being built, so that picture has to outlive every LibRaw call that may report an error.
struct ErrorNotes {
    std::string path;
    std::vector<std::string>* notes;
    bool memory = false;
};

// Takes the file's bytes through open, unpack, process and copy, in that order, and gives a 16-bit
// BGR or grey picture. Failures leave as ToolError, or as std::bad_alloc when memory ran out.
DecodedPicture DecodeCameraRaw(const std::string& path, const uint8_t* bytes, size_t size,
                               const DecodeOptions& options) {
    // LibRaw's state is large: on the heap, one per photo.
    std::unique_ptr<LibRaw> raw(new LibRaw(0));
    DecodedPicture out;
    ErrorNotes errors{path, &out.notes};
    // The handlers are plain function pointers, so the lambdas capture nothing and reach their
    // state through the data argument.
    raw->set_dataerror_handler(
        [](void* data, const char*, const int) {
            auto* e = static_cast<ErrorNotes*>(data);
            // One note per photo is enough: a damaged file can raise this callback again and
            // again.
            if (e->notes->empty())
                e->notes->push_back(e->path + ": camera RAW decoder: the data ends early");
        },
        &errors);
    raw->set_memerror_handler(
        [](void* data, const char*, const char*) { static_cast<ErrorNotes*>(data)->memory = true; },
        &errors);
    // Turns a LibRaw status into an exception. The memory flag is looked at for any failing code,
    // so a failed allocation reported under another code still ends as bad_alloc and not as a
    // corrupt file.
    auto check = [&](int rc) {
        if (rc == LIBRAW_SUCCESS)
            return;
        if (rc == LIBRAW_UNSUFFICIENT_MEMORY || errors.memory)
            throw std::bad_alloc();
        if (rc == LIBRAW_FILE_UNSUPPORTED)
            throw ToolError(kExitInput, path + ": unsupported camera RAW");
        throw ToolError(kExitInput,
                        path + ": truncated or corrupt camera RAW (" + libraw_strerror(rc) + ")");
    };
    // LibRaw reads from the caller's buffer, so the bytes must stay in place until unpack is done.
    check(raw->open_buffer(const_cast<uint8_t*>(bytes), size));
    const libraw_image_sizes_t& sizes = raw->imgdata.sizes;
    // Both sizes are known once the file is open. They are checked before unpack, which allocates
    // for the whole sensor frame; that frame can be larger than the visible picture.
    CheckPixelLimit(path, sizes.raw_width, sizes.raw_height, options.maxPixels);
    CheckPixelLimit(path, sizes.width, sizes.height, options.maxPixels);
    libraw_output_params_t& params = raw->imgdata.params;
    // dcraw_process reads these settings, so they have to be set before it runs.
    params.use_camera_wb = 1;
    params.output_bps = 16;
    params.output_color = 1;  // sRGB
    check(raw->unpack());
    check(raw->dcraw_process());
    int rc = LIBRAW_SUCCESS;
    libraw_processed_image_t* image = raw->dcraw_make_mem_image(&rc);
    // Owns the image from here on, so the throws below free it too.
    std::unique_ptr<libraw_processed_image_t, void (*)(libraw_processed_image_t*)> held(
        image, [](libraw_processed_image_t* p) { LibRaw::dcraw_clear_mem(p); });
    // A null image with a success code would pass the check and be dereferenced, so it counts as
    // out of memory.
    check(image == nullptr && rc == LIBRAW_SUCCESS ? LIBRAW_UNSUFFICIENT_MEMORY : rc);
    if (image->type != LIBRAW_IMAGE_BITMAP || image->bits != 16 ||
        (image->colors != 3 && image->colors != 1))
        throw ToolError(kExitInput, path + ": unsupported camera RAW (no 16-bit picture)");
    const int colors = image->colors;
    out.image.create(image->height, image->width, colors == 3 ? CV_16UC3 : CV_16UC1);
    // LibRaw's samples are packed without row padding: one pointer runs through all rows, while
    // the output pointer is fetched anew for each row.
    const uint16_t* in = reinterpret_cast<const uint16_t*>(image->data);
    for (int y = 0; y < out.image.rows; ++y) {
        uint16_t* o = out.image.ptr<uint16_t>(y);
        for (int x = 0; x < out.image.cols; ++x, in += colors, o += colors) {
            if (colors == 1) {
                o[0] = in[0];
            } else {
                // LibRaw gives R, G, B and OpenCV's order is B, G, R, so the outer two samples
                // swap.
                o[0] = in[2];
                o[1] = in[1];
                o[2] = in[0];
            }
        }
    }
    // The data error handler only records, and LibRaw may still return success. Whether a short
    // file is refused is therefore settled here, after the last step that could add a note.
    if (!out.notes.empty() && !options.lenient) {
        throw ToolError(kExitInput,
                        path + ": truncated or corrupt camera RAW (the data ends early)");
    }
    for (std::string& note : out.notes)
        note += " (read anyway: --lenient)";
    // The pixels are already turned, so a later turn by the file's orientation would be one too
    // many.
    out.upright = true;
    return out;
}

// Entry with plain arguments around DecodeCameraRaw. The outputs are assigned last, so a throw
// while decoding or passing on notes leaves image and flags as they were.
int DecodeEntry(const char* path, const uint8_t* bytes, size_t size, uint64_t maxPixels,
                int lenient, int, cv::Mat* image, int* flags, LorvanCodecPut put, void* sink) {
    return GuardCodec(put, sink, [&] {
        DecodeOptions options;
        options.maxPixels = maxPixels;
        options.lenient = lenient != 0;
        const DecodedPicture out = DecodeCameraRaw(path, bytes, size, options);
        for (const std::string& note : out.notes)
            PutPart(put, sink, LORVAN_CODEC_NOTE, note.data(), note.size());
        *flags = LORVAN_CODEC_UPRIGHT;
        *image = out.image;
    });
}

}  // namespace
}  // namespace lorvan_tool

// The table is a static, so the returned pointer stays valid for as long as the module is loaded.
extern "C" __attribute__((visibility("default"))) const LorvanPhotoCodec*
lorvan_camera_raw_codec() {
    static const LorvanPhotoCodec codec = {&lorvan_tool::DecodeEntry, nullptr};
    return &codec;
}
