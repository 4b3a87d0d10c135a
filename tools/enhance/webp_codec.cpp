// WebP through libwebp; its metadata chunks (EXIF, XMP, ICCP) through its
// muxer, so the file is written once, whole.
#include <cstring>
#include <memory>
#include <new>

#include <webp/decode.h>
#include <webp/demux.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include "photo_codecs.h"
#include "photo_decoders.h"
#include "tool_error.h"

namespace lorvan_tool {
namespace {

// The format stores a side in 14 bits, which limits it to 16383.
constexpr int kWebpMaxSide = 16383;

// Copies the first chunk of that name, since the iterator points into memory that the result must
// outlive. A file without the chunk gives an empty vector.
std::vector<uint8_t> Chunk(WebPDemuxer* demux, const char* fourcc) {
    WebPChunkIterator it;
    std::vector<uint8_t> data;
    if (WebPDemuxGetChunk(demux, fourcc, 1, &it)) {
        data.assign(it.chunk.bytes, it.chunk.bytes + it.chunk.size);
        WebPDemuxReleaseChunkIterator(&it);
    }
    return data;
}

struct MuxDeleter {
    void operator()(WebPMux* mux) const { WebPMuxDelete(mux); }
};

}  // namespace

// Reads the header, checks it against the limit, and only then allocates and decodes. The metadata
// comes last, through a demuxer over the same bytes.
DecodedPicture DecodeWebp(const std::string& path, const std::vector<uint8_t>& bytes,
                          const DecodeOptions& options) {
    WebPBitstreamFeatures features;
    if (WebPGetFeatures(bytes.data(), bytes.size(), &features) != VP8_STATUS_OK)
        throw ToolError(kExitInput, path + ": truncated or corrupt WebP");
    // The simple decoding calls used below handle still pictures only.
    if (features.has_animation)
        throw ToolError(kExitInput, path + ": unsupported WebP (an animation)");
    // Comes before create, so a header that claims an enormous size is refused without allocating
    // for it.
    CheckPixelLimit(path, static_cast<uint64_t>(features.width),
                    static_cast<uint64_t>(features.height), options.maxPixels);
    DecodedPicture out;
    const int channels = features.has_alpha ? 4 : 3;
    out.image.create(features.height, features.width, CV_8UC(channels));
    // Counted from the row step, which is what the decoder uses to place rows. With alpha, 100 by
    // 50 pixels have a step of 400 and need 20000 bytes.
    const size_t size = out.image.step * static_cast<size_t>(out.image.rows);
    const int stride = static_cast<int>(out.image.step);
    const uint8_t* done =
        features.has_alpha
            ? WebPDecodeBGRAInto(bytes.data(), bytes.size(), out.image.data, size, stride)
            : WebPDecodeBGRInto(bytes.data(), bytes.size(), out.image.data, size, stride);
    if (done == nullptr)
        throw ToolError(kExitInput, path + ": truncated or corrupt WebP");
    // The metadata chunks of an extended file.
    WebPData data = {bytes.data(), bytes.size()};
    // The demuxer refers to the input bytes without copying them, so they must stay alive until it
    // is deleted.
    WebPDemuxer* demux = WebPDemux(&data);
    out.ownMetadata = true;
    // A failed demuxer costs only the metadata; the decoded picture is still returned.
    if (demux != nullptr) {
        out.exif = Chunk(demux, "EXIF");
        // Some writers put JPEG's APP1 prefix before the TIFF structure.
        if (out.exif.size() >= 6 && std::memcmp(out.exif.data(), "Exif\0\0", 6) == 0)
            out.exif.erase(out.exif.begin(), out.exif.begin() + 6);
        // Chunk names have four characters, so the trailing space is part of this one.
        const std::vector<uint8_t> xmp = Chunk(demux, "XMP ");
        out.xmp.assign(xmp.begin(), xmp.end());
        out.icc = Chunk(demux, "ICCP");
        WebPDemuxDelete(demux);
    }
    return out;
}

// Encodes the bare picture into memory first. Metadata, if there is some, is then wrapped around
// that stream without encoding again.
std::vector<uint8_t> EncodeWebp(const cv::Mat& picture, int quality,
                                const EmbeddedMetadata* embedded) {
    if (picture.cols > kWebpMaxSide || picture.rows > kWebpMaxSide) {
        throw ToolError(kExitOutput, "the picture is too large for WebP (at most " +
                                         std::to_string(kWebpMaxSide) + " pixels a side)");
    }
    WebPConfig config;
    if (!WebPConfigInit(&config))
        throw ToolError(kExitOutput, "the WebP encoder cannot start");
    // From 100 up the encoder runs lossless. There its quality number sets effort and not loss,
    // hence the fixed 75; 99 is still lossy at 99.
    config.lossless = quality >= 100 ? 1 : 0;
    config.quality = quality >= 100 ? 75.0f : static_cast<float>(quality);
    config.exact = 1;  // transparent pixels keep their colour
    WebPPicture pic;
    if (!WebPPictureInit(&pic))
        throw ToolError(kExitOutput, "the WebP encoder cannot start");
    // Must be set before the import, which otherwise converts to YUV and loses colour that
    // lossless mode is meant to keep.
    pic.use_argb = 1;
    pic.width = picture.cols;
    pic.height = picture.rows;
    const int stride = static_cast<int>(picture.step);
    // Four channels are taken as BGRA and everything else as 8-bit BGR, so grey has to be
    // converted before it gets here.
    const bool imported = picture.channels() == 4
                              ? WebPPictureImportBGRA(&pic, picture.data, stride)
                              : WebPPictureImportBGR(&pic, picture.data, stride);
    // The sides have been checked above, so a failed import is treated as a lack of memory.
    if (!imported) {
        WebPPictureFree(&pic);
        throw std::bad_alloc();
    }
    WebPMemoryWriter writer;
    WebPMemoryWriterInit(&writer);
    pic.writer = WebPMemoryWrite;
    pic.custom_ptr = &writer;
    const bool encoded = WebPEncode(&config, &pic) != 0;
    const WebPEncodingError error = pic.error_code;
    WebPPictureFree(&pic);
    // Takes over the writer's buffer at once, so every return and throw below frees it, including
    // a partial stream after a failed encode.
    std::unique_ptr<uint8_t, void (*)(uint8_t*)> stream(writer.mem,
                                                        [](uint8_t* p) { WebPFree(p); });
    if (!encoded) {
        // Memory errors leave as bad_alloc, which RunTool reports as "out of memory" and not as an
        // output failure.
        if (error == VP8_ENC_ERROR_OUT_OF_MEMORY || error == VP8_ENC_ERROR_BITSTREAM_OUT_OF_MEMORY)
            throw std::bad_alloc();
        throw ToolError(kExitOutput, "the picture cannot be encoded as WebP");
    }
    const bool anyBlock = embedded != nullptr && (!embedded->exif.empty() ||
                                                  !embedded->xmp.empty() || !embedded->icc.empty());
    if (!anyBlock)
        return std::vector<uint8_t>(writer.mem, writer.mem + writer.size);
    std::unique_ptr<WebPMux, MuxDeleter> mux(WebPMuxNew());
    if (mux == nullptr)
        throw std::bad_alloc();
    // The 0 in the next call makes the muxer refer to this stream without copying it. The stream
    // is declared before the muxer and so outlives it.
    const WebPData image = {writer.mem, writer.size};
    bool ok = WebPMuxSetImage(mux.get(), &image, 0) == WEBP_MUX_OK;
    // Does nothing for an empty block or after an earlier failure, so one test of ok at the end
    // covers all the steps. The 1 asks the muxer to copy the chunk.
    auto add = [&](const char* fourcc, const uint8_t* bytes, size_t size) {
        if (ok && size > 0) {
            const WebPData chunk = {bytes, size};
            ok = WebPMuxSetChunk(mux.get(), fourcc, &chunk, 1) == WEBP_MUX_OK;
        }
    };
    add("ICCP", embedded->icc.data(), embedded->icc.size());
    add("EXIF", embedded->exif.data(), embedded->exif.size());
    add("XMP ", reinterpret_cast<const uint8_t*>(embedded->xmp.data()), embedded->xmp.size());
    // Starts out empty so that clearing it is harmless when assembly was not reached.
    WebPData assembled = {nullptr, 0};
    if (ok)
        ok = WebPMuxAssemble(mux.get(), &assembled) == WEBP_MUX_OK;
    if (!ok) {
        WebPDataClear(&assembled);
        throw ToolError(kExitOutput, "the WebP file cannot be assembled with its metadata");
    }
    // Copied because the assembled file is in libwebp's own memory, which WebPDataClear releases.
    std::vector<uint8_t> out(assembled.bytes, assembled.bytes + assembled.size);
    WebPDataClear(&assembled);
    return out;
}

}  // namespace lorvan_tool
