#include "photo_enhance.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>

#include "compare_picture.h"
#include "install_paths.h"
#include "lorvan_algo.h"
#include "nv12_image.h"
#include "tool_error.h"

namespace lorvan_tool {
namespace {

std::string FirstError(const FrameRun& run) {
    return run.errors.empty() ? std::string() : " (library: " + run.errors.front() + ")";
}

std::string SampleFormatText(const cv::Mat& image) {
    static const char* const kDepths[] = {"8-bit unsigned", "8-bit signed",   "16-bit unsigned",
                                          "16-bit signed",  "32-bit integer", "32-bit float",
                                          "64-bit float",   "16-bit float"};
    const int depth = image.depth();
    const std::string samples = depth >= 0 && depth < 8 ? kDepths[depth] : "unknown";
    return samples + ", " + std::to_string(image.channels()) + " channel" +
           (image.channels() == 1 ? "" : "s");
}

template <typename Sample>
size_t AddLuma(cv::Mat& image, const Rect& roi, const uint8_t* enhanced, size_t enhancedStride,
               const uint8_t* base, size_t baseStride, int scale, int maxValue) {
    const int channels = image.channels();
    const int colours = std::min(channels, 3);
    size_t changed = 0;
    for (int y = 0; y < roi.height; ++y) {
        const uint8_t* e = enhanced + y * enhancedStride;
        const uint8_t* b = base + y * baseStride;
        Sample* row = image.ptr<Sample>(roi.top + y) + static_cast<size_t>(roi.left) * channels;
        for (int x = 0; x < roi.width; ++x, row += channels) {
            const int change = (static_cast<int>(e[x]) - b[x]) * scale;
            if (change == 0)
                continue;
            ++changed;
            // The same amount on every colour channel changes luma by it and
            // leaves both chroma differences as they were.
            for (int c = 0; c < colours; ++c) {
                const int v = row[c] + change;
                row[c] = static_cast<Sample>(v < 0 ? 0 : (v > maxValue ? maxValue : v));
            }
        }
    }
    return changed;
}

size_t ApplyLumaChange(cv::Mat& image, const Rect& roi, const uint8_t* enhanced,
                       size_t enhancedStride, const uint8_t* base, size_t baseStride) {
    if (image.depth() == CV_8U)
        return AddLuma<uint8_t>(image, roi, enhanced, enhancedStride, base, baseStride, 1, 255);
    return AddLuma<uint16_t>(image, roi, enhanced, enhancedStride, base, baseStride, 257, 65535);
}

void CheckRun(const FrameRun& run, const std::string& name, const std::string& model,
              const char* hint) {
    if (run.rc == -1) {
        throw ToolError(kExitModel, name + ": the library could not run the model " + model +
                                        FirstError(run) + hint);
    }
    if (run.rc != RC_OK) {
        throw ToolError(kExitLibrary,
                        name + ": the library returned " + ResultName(run.rc) + FirstError(run));
    }
}

}  // namespace

void CheckMoonRectangle(const std::string& name, const Rect& m, int width, int height) {
    if (static_cast<int64_t>(m.left) + m.width > width ||
        static_cast<int64_t>(m.top) + m.height > height) {
        throw ToolError(kExitRect, name + ": moon rectangle " + RectText(m) + " lies outside the " +
                                       std::to_string(width) + "x" + std::to_string(height) +
                                       " frame");
    }
    const Rect roi = LibraryRoi(m);
    if (roi.width < 8 || roi.height < 8) {
        throw ToolError(kExitRect, name + ": moon rectangle " + RectText(m) +
                                       " is smaller than 8x8 once rounded to multiples of 8");
    }
}

std::string DefaultIdentityModel() {
    const std::string installed = InstalledFile(LORVAN_INSTALLED_IDENTITY_MODEL);
    return installed.empty() ? std::string(LORVAN_IDENTITY_MODEL_FILE) : installed;
}

PhotoResult EnhancePhoto(void* handle, const cv::Mat& image, const Rect* moon,
                         const PhotoSettings& settings) {
    const std::string& name = settings.name;
    if (!IsToolPicture(image)) {
        throw ToolError(kExitInput, name + ": unsupported sample format (" +
                                        SampleFormatText(image) +
                                        "); the tool takes 8- or 16-bit grey, RGB or RGBA");
    }
    const int width = image.cols, height = image.rows;
    const int frameWidth = FrameSide(width), frameHeight = FrameSide(height);
    const int stride = AlignedStride(frameWidth);
    if (Nv12Frame::SpanOf(stride, frameHeight) > UINT32_MAX) {
        throw ToolError(kExitInput, name + ": " + std::to_string(width) + "x" +
                                        std::to_string(height) +
                                        " is too large for a camera frame");
    }
    PhotoResult result;
    if (moon != nullptr) {
        CheckMoonRectangle(name, *moon, width, height);
        result.moonGiven = true;
        result.moon = *moon;
    }
    HostFrame source(frameWidth, frameHeight, stride);
    PictureToNv12(image, source.luma(), stride);
    if (moon == nullptr) {
        result.search = FindMoon(source.luma(), width, height, stride);
        if (!result.search.found) {
            result.found = false;
            result.why = result.search.why;
            return result;
        }
        result.moon = result.search.rect;
    }

    std::unique_ptr<LibraryHandle> own;
    if (handle == nullptr) {
        own.reset(new LibraryHandle());
        if (own->initResult() != RC_OK) {
            throw ToolError(kExitLibrary,
                            name + ": LorvanAlgoInit returned " + ResultName(own->initResult()));
        }
        handle = own->get();
    }

    HostFrame destination(frameWidth, frameHeight, stride);
    RunFiles files;
    files.modelFile = settings.model;
    files.dumpDir = settings.dumpDir;
    result.run =
        ProcessHostFrame(handle, source, &destination, result.moon, settings.fusion, files);
    CheckRun(result.run, name, settings.model.empty() ? ModelFileInUse() : settings.model, "");

    // The library writes its rounded rectangle only; the frame's repeated
    // last column and row are not the picture's.
    Rect roi = LibraryRoi(result.run.used);
    roi.width = std::max(0, std::min(roi.width, width - roi.left));
    roi.height = std::max(0, std::min(roi.height, height - roi.top));
    result.roi = roi;
    result.image = settings.inPlace ? image : image.clone();
    if (roi.width == 0 || roi.height == 0)
        return result;

    const size_t offset = static_cast<size_t>(roi.top) * stride + roi.left;
    result.detailPass = !settings.plain && (result.run.used.width / 8 * 8 > kWorkingSquareSide ||
                                            result.run.used.height / 8 * 8 > kWorkingSquareSide);
    if (!result.detailPass) {
        result.changedPixels = ApplyLumaChange(result.image, roi, destination.luma() + offset,
                                               stride, source.luma() + offset, stride);
        return result;
    }
    // OUT = source + (enhanced - identity pass): the identity network's run
    // is the library's round trip alone, so the difference is the network's
    // change without the loss of the scaling.
    const auto start = std::chrono::steady_clock::now();
    std::vector<uint8_t> enhanced(static_cast<size_t>(roi.width) * roi.height);
    for (int y = 0; y < roi.height; ++y) {
        std::memcpy(&enhanced[static_cast<size_t>(y) * roi.width],
                    destination.luma() + offset + static_cast<size_t>(y) * stride, roi.width);
    }
    RunFiles identity;
    identity.modelFile =
        settings.identityModel.empty() ? DefaultIdentityModel() : settings.identityModel;
    identity.discardDumps = true;
    result.detailRun = ProcessHostFrame(handle, source, &destination, result.moon, false, identity);
    CheckRun(result.detailRun, name, identity.modelFile + " for the detail pass",
             "; --plain skips that pass");
    result.changedPixels = ApplyLumaChange(result.image, roi, enhanced.data(), roi.width,
                                           destination.luma() + offset, stride);
    result.detailMs =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    return result;
}

}  // namespace lorvan_tool
