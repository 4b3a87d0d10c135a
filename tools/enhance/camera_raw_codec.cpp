// DNG and camera RAW through LibRaw: demosaiced to 16-bit with the camera's
// white balance and a display's tone curve, as a raw developer does by
// default, turned upright by the file's own turn.
#include <cstring>
#include <memory>
#include <new>

#include <libraw/libraw.h>

#include "photo_codecs.h"
#include "photo_decoders.h"
#include "tool_error.h"

namespace lorvan_tool {
namespace {

constexpr uint16_t kDngVersionTag = 50706;

bool HasPrefix(const std::vector<uint8_t>& b, const char* prefix, size_t n, size_t at = 0) {
    return b.size() >= at + n && std::memcmp(b.data() + at, prefix, n) == 0;
}

// True when the first directory of a classic TIFF holds `tag`.
bool FirstDirectoryHas(const std::vector<uint8_t>& b, uint16_t tag) {
    if (b.size() < 8)
        return false;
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
    if (ifd < 8 || ifd > b.size() - 2)
        return false;
    const size_t count = u16(ifd);
    for (size_t i = 0; i < count; ++i) {
        const size_t at = ifd + 2 + 12 * i;
        if (at + 12 > b.size())
            return false;
        if (u16(at) == tag)
            return true;
    }
    return false;
}

struct ErrorNotes {
    std::string path;
    std::vector<std::string>* notes;
    bool memory = false;
};

}  // namespace

bool IsTiffCameraRaw(const std::vector<uint8_t>& b) {
    if (!IsTiff(b))
        return false;
    return HasPrefix(b, "CR\x02\0", 4, 8) || FirstDirectoryHas(b, kDngVersionTag);
}

bool IsCameraRawSignature(const std::vector<uint8_t>& b) {
    return HasPrefix(b, "IIRO", 4) || HasPrefix(b, "IIRS", 4) || HasPrefix(b, "MMOR", 4) ||
           HasPrefix(b, "IIU\0", 4) || HasPrefix(b, "FUJIFILMCCD-RAW", 15) ||
           HasPrefix(b, "ftypcrx ", 8, 4);
}

DecodedPicture DecodeCameraRaw(const std::string& path, const std::vector<uint8_t>& bytes,
                               const DecodeOptions& options) {
    // LibRaw's state is large: on the heap, one per photo.
    std::unique_ptr<LibRaw> raw(new LibRaw(0));
    DecodedPicture out;
    ErrorNotes errors{path, &out.notes};
    raw->set_dataerror_handler(
        [](void* data, const char*, const int) {
            auto* e = static_cast<ErrorNotes*>(data);
            if (e->notes->empty())
                e->notes->push_back(e->path + ": camera RAW decoder: the data ends early");
        },
        &errors);
    raw->set_memerror_handler(
        [](void* data, const char*, const char*) { static_cast<ErrorNotes*>(data)->memory = true; },
        &errors);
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
    check(raw->open_buffer(const_cast<uint8_t*>(bytes.data()), bytes.size()));
    const libraw_image_sizes_t& sizes = raw->imgdata.sizes;
    CheckPixelLimit(path, sizes.raw_width, sizes.raw_height, options.maxPixels);
    CheckPixelLimit(path, sizes.width, sizes.height, options.maxPixels);
    libraw_output_params_t& params = raw->imgdata.params;
    params.use_camera_wb = 1;
    params.output_bps = 16;
    params.output_color = 1;  // sRGB
    check(raw->unpack());
    check(raw->dcraw_process());
    int rc = LIBRAW_SUCCESS;
    libraw_processed_image_t* image = raw->dcraw_make_mem_image(&rc);
    std::unique_ptr<libraw_processed_image_t, void (*)(libraw_processed_image_t*)> held(
        image, [](libraw_processed_image_t* p) { LibRaw::dcraw_clear_mem(p); });
    check(image == nullptr && rc == LIBRAW_SUCCESS ? LIBRAW_UNSUFFICIENT_MEMORY : rc);
    if (image->type != LIBRAW_IMAGE_BITMAP || image->bits != 16 ||
        (image->colors != 3 && image->colors != 1))
        throw ToolError(kExitInput, path + ": unsupported camera RAW (no 16-bit picture)");
    const int colors = image->colors;
    out.image.create(image->height, image->width, colors == 3 ? CV_16UC3 : CV_16UC1);
    const uint16_t* in = reinterpret_cast<const uint16_t*>(image->data);
    for (int y = 0; y < out.image.rows; ++y) {
        uint16_t* o = out.image.ptr<uint16_t>(y);
        for (int x = 0; x < out.image.cols; ++x, in += colors, o += colors) {
            if (colors == 1) {
                o[0] = in[0];
            } else {
                o[0] = in[2];
                o[1] = in[1];
                o[2] = in[0];
            }
        }
    }
    if (!out.notes.empty() && !options.lenient) {
        throw ToolError(kExitInput,
                        path + ": truncated or corrupt camera RAW (the data ends early)");
    }
    for (std::string& note : out.notes)
        note += " (read anyway: --lenient)";
    out.upright = true;
    return out;
}

}  // namespace lorvan_tool
