// The format table's HEIF, AVIF and camera RAW rows: each loads its codec
// module (photo_codec_module.h) at its first photo and keeps it. A program
// that links a codec itself (the fuzzer, the Python module) uses that one.
#include <dlfcn.h>

#include <new>
#include <stdexcept>
#include <string>

#include "install_paths.h"
#include "photo_codec_module.h"
#include "photo_codecs.h"
#include "photo_decoders.h"
#include "tool_error.h"

extern "C" {
// Weak, so that a program without these codecs still links; the function's address is then null,
// which LoadCodecModule tests.
const LorvanPhotoCodec* lorvan_heif_codec() __attribute__((weak));
const LorvanPhotoCodec* lorvan_camera_raw_codec() __attribute__((weak));
}

namespace lorvan_tool {
namespace {

// After a failed load `codec` is null and `why` holds the reason, which DecodeThrough and
// EncodeThrough put into their error.
struct CodecModule {
    const LorvanPhotoCodec* codec = nullptr;
    std::string why;  // when it could not be loaded: "the HEIF codec module X cannot ..."
};

CodecModule LoadCodecModule(const char* what, const std::string& installedFile,
                            const char* buildFile, const char* entryName,
                            const LorvanPhotoCodec* (*linked)()) {
    CodecModule m;
    // A codec linked into the program comes first, and no file is looked for.
    if (linked != nullptr) {
        m.codec = linked();
        return m;
    }
    // An empty result falls back on the build's own file; whichever path is tried appears in the
    // failure's reason.
    const std::string installed = InstalledFile(installedFile);
    const std::string path = installed.empty() ? buildFile : installed;
    const std::string name = std::string("the ") + what + " codec module " + path;
    // RTLD_NOW resolves the functions the module needs right here, so a missing one is a reported
    // load failure and not the program's end in the middle of a photo. RTLD_LOCAL keeps the
    // module's symbols away from libraries loaded later. The handle stays open, because the
    // codec's functions live in it.
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* error = ::dlerror();
        m.why = name + " cannot be loaded (" + (error != nullptr ? error : "unknown error") + ")";
        return m;
    }
    auto entry = reinterpret_cast<const LorvanPhotoCodec* (*)()>(::dlsym(handle, entryName));
    m.codec = entry != nullptr ? entry() : nullptr;
    if (m.codec == nullptr)
        m.why = name + " lacks its entry point " + entryName;
    return m;
}

const CodecModule& HeifModule() {
    // Initialised once, by the first caller, even with several threads. A failed load is kept as
    // well, so later photos get the same reason without another try.
    static const CodecModule module =
        LoadCodecModule("HEIF", LORVAN_INSTALLED_HEIF_CODEC, LORVAN_HEIF_CODEC_FILE,
                        LORVAN_HEIF_CODEC, &lorvan_heif_codec);
    return module;
}

const CodecModule& CameraRawModule() {
    static const CodecModule module = LoadCodecModule(
        "camera RAW", LORVAN_INSTALLED_CAMERA_RAW_CODEC, LORVAN_CAMERA_RAW_CODEC_FILE,
        LORVAN_CAMERA_RAW_CODEC, &lorvan_camera_raw_codec);
    return module;
}

// What a module hands back, gathered on the tool's side.
struct Gathered {
    // Decoding sets `picture` and encoding sets `encoded`; the pointer left null makes Gather drop
    // the parts that would go there.
    DecodedPicture* picture = nullptr;
    std::vector<uint8_t>* encoded = nullptr;
    std::string message;
};

// Appends a part to where it belongs; a part of no place is dropped.
int Gather(void* sink, int part, const void* data, size_t size) {
    auto* g = static_cast<Gathered*>(sink);
    DecodedPicture* picture = g->picture;
    const uint8_t* begin = static_cast<const uint8_t*>(data);
    // The caller is a module behind a C boundary, so a failed allocation goes back as a nonzero
    // result and not as an exception.
    try {
        std::vector<uint8_t>* bytes = part == LORVAN_CODEC_ENCODED ? g->encoded
                                      : picture == nullptr         ? nullptr
                                      : part == LORVAN_CODEC_EXIF  ? &picture->exif
                                      : part == LORVAN_CODEC_ICC   ? &picture->icc
                                                                   : nullptr;
        // Each call with a note starts a new string, while the pieces of a message or of XMP join
        // what is already there. emplace_back runs only for a note, since the conditional
        // evaluates just the branch it picks.
        std::string* text = part == LORVAN_CODEC_MESSAGE ? &g->message
                            : picture == nullptr         ? nullptr
                            : part == LORVAN_CODEC_XMP   ? &picture->xmp
                            : part == LORVAN_CODEC_NOTE  ? &picture->notes.emplace_back()
                                                         : nullptr;
        if (bytes != nullptr)
            bytes->insert(bytes->end(), begin, begin + size);
        if (text != nullptr)
            text->append(static_cast<const char*>(data), size);
    } catch (const std::bad_alloc&) {
        return 1;
    }
    return 0;
}

// The module's status as the failure it stands for, as the codec linked in
// would have thrown it.
void ThrowOnFailure(int status, const std::string& message) {
    if (status == 0)
        return;
    if (status == LORVAN_CODEC_NO_MEMORY)
        throw std::bad_alloc();
    // GuardCodec gives this status to exceptions that are neither a ToolError nor a memory
    // failure, so it turns back into a plain runtime_error. Other codes keep their exit status in
    // a ToolError.
    if (status == kExitInternal)
        throw std::runtime_error(message);
    throw ToolError(status, message);
}

DecodedPicture DecodeThrough(const CodecModule& module, int variant, const std::string& path,
                             const std::vector<uint8_t>& bytes, const DecodeOptions& options) {
    if (module.codec == nullptr)
        throw ToolError(kExitInput, path + ": " + module.why);
    DecodedPicture picture;
    Gathered gathered;
    gathered.picture = &picture;
    int flags = 0;
    // The module fills the image and the flags directly; metadata, notes and the failure's message
    // come through Gather.
    const int status = module.codec->decode(path.c_str(), bytes.data(), bytes.size(),
                                            options.maxPixels, options.lenient ? 1 : 0, variant,
                                            &picture.image, &flags, &Gather, &gathered);
    ThrowOnFailure(status, gathered.message);
    picture.upright = (flags & LORVAN_CODEC_UPRIGHT) != 0;
    picture.ownMetadata = (flags & LORVAN_CODEC_OWN_METADATA) != 0;
    return picture;
}

std::vector<uint8_t> EncodeThrough(const CodecModule& module, const char* format, int variant,
                                   const cv::Mat& picture, int quality,
                                   const EmbeddedMetadata* embedded) {
    if (module.codec == nullptr || module.codec->encode == nullptr) {
        throw ToolError(kExitOutput, std::string("the picture cannot be encoded as ") + format +
                                         ": " + module.why);
    }
    // The blocks only point into `embedded`, without a copy, so it has to stay unchanged during
    // the call. An empty block has size 0.
    LorvanCodecBlocks blocks = {};
    if (embedded != nullptr) {
        blocks = {embedded->exif.data(), embedded->exif.size(), embedded->xmp.data(),
                  embedded->xmp.size(),  embedded->icc.data(),  embedded->icc.size()};
    }
    std::vector<uint8_t> encoded;
    Gathered gathered;
    gathered.encoded = &encoded;
    const int status = module.codec->encode(
        &picture, quality, variant, embedded != nullptr ? &blocks : nullptr, &Gather, &gathered);
    ThrowOnFailure(status, gathered.message);
    return encoded;
}

}  // namespace

DecodedPicture DecodeHeif(const std::string& path, const std::vector<uint8_t>& bytes,
                          const DecodeOptions& options) {
    // One module serves both formats, so the variant is taken from the file's content and not from
    // its name.
    const bool avif = FormatByContent(bytes) == FormatRow(ImageFormat::kAvif);
    return DecodeThrough(HeifModule(), avif ? 1 : 0, path, bytes, options);
}

std::vector<uint8_t> EncodeHeic(const cv::Mat& picture, int quality,
                                const EmbeddedMetadata* embedded) {
    return EncodeThrough(HeifModule(), "HEIF", 0, picture, quality, embedded);
}

std::vector<uint8_t> EncodeAvif(const cv::Mat& picture, int quality,
                                const EmbeddedMetadata* embedded) {
    return EncodeThrough(HeifModule(), "AVIF", 1, picture, quality, embedded);
}

DecodedPicture DecodeCameraRaw(const std::string& path, const std::vector<uint8_t>& bytes,
                               const DecodeOptions& options) {
    return DecodeThrough(CameraRawModule(), 0, path, bytes, options);
}

}  // namespace lorvan_tool
