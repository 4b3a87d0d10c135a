#include "photo_enhance.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>

#include <opencv2/imgproc.hpp>

#include "compare_picture.h"
#include "install_paths.h"
#include "lorvan_algo.h"
#include "nv12_image.h"
#include "options.h"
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

// Whether a pixel is at the sample's maximum in every colour channel: the
// sensor's clip, where the photo holds no surface to darken.
template <typename Sample>
bool Clipped(const Sample* pixel, int colours, int maxValue) {
    for (int k = 0; k < colours; ++k) {
        if (pixel[k] != maxValue)
            return false;
    }
    return true;
}

// The change of luma, in 8-bit levels, added to every colour channel of the
// rectangle's pixels; a clipped pixel is not darkened.
template <typename Sample>
size_t AddLuma(cv::Mat& image, const Rect& roi, const cv::Mat& change, float scale, int maxValue) {
    const int channels = image.channels();
    const int colours = std::min(channels, 3);
    size_t changed = 0;
    for (int y = 0; y < roi.height; ++y) {
        const float* c = change.ptr<float>(y);
        Sample* row = image.ptr<Sample>(roi.top + y) + static_cast<size_t>(roi.left) * channels;
        for (int x = 0; x < roi.width; ++x, row += channels) {
            const int amount = static_cast<int>(std::floor(c[x] * scale + 0.5f));
            if (amount == 0 || (amount < 0 && Clipped(row, colours, maxValue)))
                continue;
            ++changed;
            // The same amount on every colour channel changes luma by it and
            // leaves both chroma differences as they were.
            for (int k = 0; k < colours; ++k) {
                const int v = row[k] + amount;
                row[k] = static_cast<Sample>(v < 0 ? 0 : (v > maxValue ? maxValue : v));
            }
        }
    }
    return changed;
}

size_t ApplyLumaChange(cv::Mat& image, const Rect& roi, const cv::Mat& change) {
    if (image.depth() == CV_8U)
        return AddLuma<uint8_t>(image, roi, change, 1.f, 255);
    return AddLuma<uint16_t>(image, roi, change, 257.f, 65535);
}

// A plane of the frame over `roi` as floats.
cv::Mat LumaOf(const uint8_t* plane, size_t stride, const Rect& roi) {
    cv::Mat out;
    cv::Mat(roi.height, roi.width, CV_8UC1, const_cast<uint8_t*>(plane), stride)
        .convertTo(out, CV_32F);
    return out;
}

// The network works at the square's scale, where a speck of the photo's own
// fine detail (a small crater) is a pixel or two, which it takes for noise
// and removes. The change is split into its local mean, which applies in
// full, and the rest, which weighs less where the photo's luma stands out
// from its surroundings at the square's scale by more than a few levels.
constexpr float kOwnDetailLevels = 3.f;
constexpr double kLocalMeanSquarePixels = 3.0;

cv::Mat GuardedChange(const cv::Mat& change, const cv::Mat& sourceLuma, const Rect& libraryRoi) {
    const double sigmaX = static_cast<double>(libraryRoi.width) / kWorkingSquareSide;
    const double sigmaY = static_cast<double>(libraryRoi.height) / kWorkingSquareSide;
    cv::Mat surroundings;
    cv::GaussianBlur(sourceLuma, surroundings, cv::Size(), sigmaX, sigmaY, cv::BORDER_REPLICATE);
    cv::Mat detail = (sourceLuma - surroundings) / kOwnDetailLevels;
    cv::Mat weight = detail.mul(detail) + 1.0;
    cv::divide(1.0, weight, weight);
    // The local mean is smooth at the square's scale: taken there, and
    // brought back to the rectangle's size.
    cv::Mat square, localMean;
    cv::resize(change, square, cv::Size(kWorkingSquareSide, kWorkingSquareSide), 0, 0,
               cv::INTER_AREA);
    cv::GaussianBlur(square, square, cv::Size(), kLocalMeanSquarePixels, kLocalMeanSquarePixels,
                     cv::BORDER_REPLICATE);
    cv::resize(square, localMean, change.size(), 0, 0, cv::INTER_LINEAR);
    return localMean + (change - localMean).mul(weight);
}

void CheckRun(const FrameRun& run, const std::string& name, const std::string& model,
              const char* hint) {
    if (run.memoryShort)
        throw std::bad_alloc();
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
    if (roi.width < kSmallestRoiSide || roi.height < kSmallestRoiSide) {
        throw ToolError(kExitRect, name + ": moon rectangle " + RectText(m) +
                                       " is smaller than 16x16 once rounded down to multiples "
                                       "of 8, the least the library takes");
    }
}

Rect FitMoonRectangle(const std::string& name, const Rect& m, int width, int height,
                      std::string* note) {
    note->clear();
    if (m.left >= width || m.top >= height) {
        throw ToolError(kExitRect, name + ": moon rectangle " + RectText(m) + " lies outside the " +
                                       std::to_string(width) + "x" + std::to_string(height) +
                                       " frame");
    }
    Rect fitted = m;
    fitted.width = static_cast<int>(std::min<int64_t>(m.width, width - m.left));
    fitted.height = static_cast<int>(std::min<int64_t>(m.height, height - m.top));
    if (fitted.width != m.width || fitted.height != m.height) {
        *note = "moon rectangle " + RectText(m) + " reaches past the " + std::to_string(width) +
                "x" + std::to_string(height) + " frame; clamped to " + RectText(fitted);
    }
    CheckMoonRectangle(name, fitted, width, height);
    return fitted;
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
        result.moon = FitMoonRectangle(name, *moon, width, height, &result.note);
        result.moonGiven = true;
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
        CheckMoonRectangle(name, result.moon, width, height);  // a clipped square may be too small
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
    const Rect libraryRoi = LibraryRoi(result.run.used);
    result.detailPass = !settings.plain && (libraryRoi.width > kWorkingSquareSide ||
                                            libraryRoi.height > kWorkingSquareSide);
    const cv::Mat sourceLuma = LumaOf(source.luma() + offset, stride, roi);
    if (!result.detailPass) {
        result.changedPixels = ApplyLumaChange(
            result.image, roi, LumaOf(destination.luma() + offset, stride, roi) - sourceLuma);
        return result;
    }
    // OUT = source + (enhanced - identity pass): the identity network's run
    // is the library's round trip alone, so the difference is the network's
    // change without the loss of the scaling.
    const auto start = std::chrono::steady_clock::now();
    const cv::Mat enhanced = LumaOf(destination.luma() + offset, stride, roi);
    RunFiles identity;
    identity.modelFile =
        settings.identityModel.empty() ? DefaultIdentityModel() : settings.identityModel;
    identity.discardDumps = true;
    result.detailRun = ProcessHostFrame(handle, source, &destination, result.moon, false, identity);
    CheckRun(result.detailRun, name, identity.modelFile + " for the detail pass",
             "; --plain skips that pass");
    const cv::Mat change = GuardedChange(
        enhanced - LumaOf(destination.luma() + offset, stride, roi), sourceLuma, libraryRoi);
    result.changedPixels = ApplyLumaChange(result.image, roi, change);
    result.detailMs =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    return result;
}

}  // namespace lorvan_tool
