/*
 * Finds the moon in one photo or raw frame and formats the outcome as text or JSON. DetectOne
 * brings either kind of input to an NV12 frame and searches its luma plane. DetectionText and
 * DetectionJson read the resulting Detection, and both go by its found flag to report either a
 * rectangle or a reason. JsonString quotes the text fields of the JSON lines, and no state is kept
 * between calls.
 */
#include "detect_job.h"

#include <cstdio>

#include "image_io.h"
#include "nv12_image.h"
#include "tool_error.h"

namespace lorvan_tool {

Detection DetectOne(const Options& o, const std::string& in) {
    Detection d;
    Nv12Frame frame;
    if (o.raw) {
        frame = ReadRawFrame(in, o.rawWidth, o.rawHeight, o.rawStride);
        d.width = o.rawWidth;
        d.height = o.rawHeight;
    } else {
        if (FormatOf(in) == ImageFormat::kUnknown) {
            const std::string ext = ExtensionOf(in);
            throw ToolError(kExitInput, in + ": unknown extension" +
                                            (ext.empty() ? std::string() : " '" + ext + "'") +
                                            " (use " + ExtensionList(false) + ", or --raw)");
        }
        // The same limits as an enhancing run: a bomb is refused from its
        // header here too.
        DecodeOptions decoding;
        decoding.maxPixels = o.maxPixels;
        decoding.lenient = o.lenient;
        const Photo photo = DecodePhoto(in, ReadFileBytes(in), decoding);
        if (!IsToolPicture(photo.image))
            throw ToolError(kExitInput, in + ": unsupported sample format");
        d.width = photo.image.cols;
        d.height = photo.image.rows;
        frame = BgrToNv12(photo.image);
    }
    // Both branches have set the size and the frame by here. The stride comes from the frame,
    // since its rows may be longer than the picture is wide.
    d.search = FindMoon(frame.luma(), d.width, d.height, frame.stride);
    return d;
}

std::string DetectionText(const std::string& in, const Detection& d) {
    if (!d.search.found)
        return in + ": no moon found (" + d.search.why + ")";
    char disc[96];
    std::snprintf(disc, sizeof(disc), " (disc centre %.0f,%.0f, radius %.0f)", d.search.centerX,
                  d.search.centerY, d.search.radius);
    return in + ": moon " + RectText(d.search.rect) + disc;
}

std::string JsonString(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        // Where char is signed, a UTF-8 byte of 0x80 or more would be negative and pass for a
        // control character below; as unsigned it is copied unchanged.
        const unsigned char u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof(escaped), "\\u%04x", u);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

std::string JsonRect(const Rect& r) {
    return "[" + std::to_string(r.left) + "," + std::to_string(r.top) + "," +
           std::to_string(r.width) + "," + std::to_string(r.height) + "]";
}

std::string DetectionJson(const std::string& in, const Detection& d) {
    std::string line = "{\"file\":" + JsonString(in) + ",\"width\":" + std::to_string(d.width) +
                       ",\"height\":" + std::to_string(d.height);
    if (!d.search.found)
        return line + ",\"moon\":null,\"why\":" + JsonString(d.search.why) + "}";
    // The brace that closes the object is part of this format, so a field added later has to go
    // before it.
    char disc[128];
    std::snprintf(disc, sizeof(disc), ",\"centre\":[%.1f,%.1f],\"radius\":%.1f}", d.search.centerX,
                  d.search.centerY, d.search.radius);
    return line + ",\"moon\":" + JsonRect(d.search.rect) + disc;
}

std::string ErrorJson(const std::string& in, const std::string& message, int status) {
    return "{\"file\":" + JsonString(in) + ",\"error\":" + JsonString(message) +
           ",\"status\":" + std::to_string(status) + "}";
}

}  // namespace lorvan_tool
