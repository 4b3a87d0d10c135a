/*
 * Turns one photo and an optional moon rectangle into the photo with the library's luma change
 * added. EnhancePhoto drives it: the picture becomes an NV12 source frame, the rectangle is fitted
 * or searched for, the library fills a destination frame, and the difference between the luma
 * planes is written back. A rectangle that fits the working square takes the direct difference; a
 * larger one, unless the plain setting is on, needs a second library run with the identity model.
 * Both routes end in LumaChangeWriter. The two runs share one destination frame, so the first
 * output must be copied out before the second run starts.
 */
#include "photo_enhance.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>

#include "compare_picture.h"
#include "detail_pass.h"
#include "install_paths.h"
#include "lorvan_algo.h"
#include "nv12_image.h"
#include "options.h"
#include "tool_error.h"

namespace lorvan_tool {
namespace {

// Gives an empty string when the run recorded no error, so callers append it without a test of
// their own.
std::string FirstError(const FrameRun& run) {
    return run.errors.empty() ? std::string() : " (library: " + run.errors.front() + ")";
}

std::string SampleFormatText(const cv::Mat& image) {
    // The order follows OpenCV's depth codes, from CV_8U at 0 to CV_16F at 7, since the depth is
    // the index.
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

// One row of the change of luma (sixteenths of an 8-bit level) added to
// every colour channel of the rectangle's pixels; a clipped pixel is not
// darkened. Returns the pixels changed.
template <typename Sample>
size_t AddLumaRow(Sample* row, int width, int channels, const int16_t* change, int maxValue) {
    // In a BGRA pixel the fourth sample is alpha, so it is neither changed nor asked about when
    // the pixel is tested for clipping.
    const int colours = std::min(channels, 3);
    // 16-bit samples: 257 per level.
    const int32_t perLevel = maxValue == 255 ? 1 : 257;
    // Half a level, added before the shift so that the result rounds to the nearest level instead
    // of down. In sixteenths, a change of 24 (1.5 levels) gives (24 + 8) >> 4 = 2 for 8-bit
    // samples, and (24 * 257 + 8) >> 4 = 386 for 16-bit ones.
    constexpr int half = 1 << (kChangeFractionBits - 1);
    size_t changed = 0;
    for (int x = 0; x < width; ++x, row += channels) {
        const int32_t amount = (change[x] * perLevel + half) >> kChangeFractionBits;
        // Only darkening is held back: a pixel of 255, 255, 255 keeps its value under an amount of
        // -3, while 255, 255, 254 is lowered in all three channels.
        if (amount == 0 || (amount < 0 && Clipped(row, colours, maxValue)))
            continue;
        ++changed;
        // The same amount on every colour channel changes luma by it and
        // leaves both chroma differences as they were.
        for (int k = 0; k < colours; ++k) {
            const int v = row[k] + amount;
            // Without the clamp the cast would wrap: 250 + 10 would be stored as 4 in an 8-bit
            // sample.
            row[k] = static_cast<Sample>(v < 0 ? 0 : (v > maxValue ? maxValue : v));
        }
    }
    return changed;
}

// Takes the change row by row into the picture's rectangle.
class LumaChangeWriter : public DetailRowSink {
public:
    LumaChangeWriter(cv::Mat& image, const Rect& roi) : image_(image), roi_(roi) {}
    // `y` counts from the rectangle's top and `change[0]` belongs to its left column; the
    // rectangle's place in the picture is added here. Nothing is checked against the picture's
    // bounds, so the rectangle must already lie inside it.
    void Row(int y, const int16_t* change) override {
        const int channels = image_.channels();
        // Counted in samples, not pixels: a left edge of 100 in a BGR picture starts at sample 300
        // of the row.
        const size_t left = static_cast<size_t>(roi_.left) * channels;
        if (image_.depth() == CV_8U) {
            changed_ += AddLumaRow(image_.ptr<uint8_t>(roi_.top + y) + left, roi_.width, channels,
                                   change, 255);
        } else {
            // Any depth but CV_8U is written as 16-bit unsigned, which relies on EnhancePhoto
            // having refused other sample formats first.
            changed_ += AddLumaRow(image_.ptr<uint16_t>(roi_.top + y) + left, roi_.width, channels,
                                   change, 65535);
        }
    }
    size_t changed() const { return changed_; }

private:
    // A reference, so the picture must outlive the writer.
    cv::Mat& image_;
    Rect roi_;
    size_t changed_ = 0;
};

// The library's change alone: its output less the photo's luma.
size_t ApplyPlainChange(cv::Mat& image, const Rect& roi, const uint8_t* source,
                        const uint8_t* enhanced, size_t stride) {
    LumaChangeWriter writer(image, roi);
    std::vector<int16_t> change(roi.width);
    for (int y = 0; y < roi.height; ++y) {
        const uint8_t* s = source + y * stride;
        const uint8_t* e = enhanced + y * stride;
        // The difference of two bytes lies within 255 either way, so in sixteenths it stays within
        // 4080 and fits int16_t. It is multiplied because shifting a negative value left is
        // undefined before C++20.
        for (int x = 0; x < roi.width; ++x)
            change[x] = static_cast<int16_t>((e[x] - s[x]) * (1 << kChangeFractionBits));
        writer.Row(y, change.data());
    }
    return writer.changed();
}

// The kept frame when it has this geometry, else a fresh one in its place.
HostFrame& FrameOf(std::unique_ptr<HostFrame>* kept, int width, int height, int stride,
                   size_t* mapped) {
    // All three measures must match for reuse, since the caller's row offsets are worked out from
    // the stride it asks for. The reference returned holds until a later call replaces the frame
    // in the same slot.
    HostFrame* frame = kept->get();
    if (frame == nullptr || frame->width() != width || frame->height() != height ||
        frame->stride() != stride) {
        kept->reset();  // the old one's pages go back before the new one's are mapped
        kept->reset(new HostFrame(width, height, stride));
        ++*mapped;
    }
    return **kept;
}

void CheckRun(const FrameRun& run, const std::string& name, const std::string& model,
              const char* hint) {
    // Tested before the result code, so that a shortage of memory reaches the caller as
    // std::bad_alloc and not as a model or library failure.
    if (run.memoryShort)
        throw std::bad_alloc();
    // This result has an exit status of its own, and it is the one case where `hint` is shown.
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
    // The sums are made in 64 bits because a left edge near INT_MAX plus a width would overflow
    // int.
    if (static_cast<int64_t>(m.left) + m.width > width ||
        static_cast<int64_t>(m.top) + m.height > height) {
        throw ToolError(kExitRect, name + ": moon rectangle " + RectText(m) + " lies outside the " +
                                       std::to_string(width) + "x" + std::to_string(height) +
                                       " frame");
    }
    // The least size is asked of the rounded rectangle: a side of 23 becomes 16 and passes, a side
    // of 15 becomes 8 and is refused.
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
    // Past this test at least one column and one row remain to the right of and below the corner,
    // so the clamped sides below cannot fall to zero through the frame's edge.
    if (m.left >= width || m.top >= height) {
        throw ToolError(kExitRect, name + ": moon rectangle " + RectText(m) + " lies outside the " +
                                       std::to_string(width) + "x" + std::to_string(height) +
                                       " frame");
    }
    Rect fitted = m;
    // In a picture 4000 wide, a rectangle at left 3900 with width 300 keeps 100 columns.
    fitted.width = static_cast<int>(std::min<int64_t>(m.width, width - m.left));
    fitted.height = static_cast<int>(std::min<int64_t>(m.height, height - m.top));
    if (fitted.width != m.width || fitted.height != m.height) {
        *note = "moon rectangle " + RectText(m) + " reaches past the " + std::to_string(width) +
                "x" + std::to_string(height) + " frame; clamped to " + RectText(fitted);
    }
    // Checked after the cut, because clamping can leave too little: left 3990 in a picture 4000
    // wide leaves 10 columns, which is refused.
    CheckMoonRectangle(name, fitted, width, height);
    return fitted;
}

std::string DefaultIdentityModel() {
    // An installed model comes first; the path set at build time serves when no installed one is
    // found.
    const std::string installed = InstalledFile(LORVAN_INSTALLED_IDENTITY_MODEL);
    return installed.empty() ? std::string(LORVAN_IDENTITY_MODEL_FILE) : installed;
}

PhotoResult EnhancePhoto(void* handle, const cv::Mat& image, const Rect* moon,
                         const PhotoSettings& settings, PhotoBuffers* buffers) {
    const std::string& name = settings.name;
    if (!IsToolPicture(image)) {
        throw ToolError(kExitInput, name + ": unsupported sample format (" +
                                        SampleFormatText(image) +
                                        "); the tool takes 8- or 16-bit grey, RGB or RGBA");
    }
    const int width = image.cols, height = image.rows;
    const int frameWidth = FrameSide(width), frameHeight = FrameSide(height);
    const int stride = AlignedStride(frameWidth);
    // Tested on the frame's padded size, before any frame is mapped.
    if (Nv12Frame::SpanOf(stride, frameHeight) > UINT32_MAX) {
        throw ToolError(kExitInput, name + ": " + std::to_string(width) + "x" +
                                        std::to_string(height) +
                                        " is too large for a camera frame");
    }
    PhotoResult result;
    // A given rectangle is settled before the frames are mapped, so an unusable one fails without
    // that cost.
    if (moon != nullptr) {
        result.moon = FitMoonRectangle(name, *moon, width, height, &result.note);
        result.moonGiven = true;
    }
    // Stands in when the caller keeps no buffers; its frames go when the call returns, which is
    // fine as the result's picture does not point into them.
    PhotoBuffers own;
    PhotoBuffers& keep = buffers != nullptr ? *buffers : own;
    HostFrame& source = FrameOf(&keep.source, frameWidth, frameHeight, stride, &keep.framesMapped);
    PictureToNv12(image, source.luma(), stride);
    // The finder reads the luma plane, so the conversion must come first. It gets the picture's
    // own width and height, not the frame's.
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

    // Declared outside the branch so that the handle lives through both library runs.
    std::unique_ptr<LibraryHandle> ownHandle;
    if (handle == nullptr) {
        ownHandle.reset(new LibraryHandle());
        if (ownHandle->initResult() != RC_OK) {
            throw ToolError(kExitLibrary, name + ": LorvanAlgoInit returned " +
                                              ResultName(ownHandle->initResult()));
        }
        handle = ownHandle->get();
    }

    // The library copies the whole source into it before anything else.
    HostFrame& destination =
        FrameOf(&keep.destination, frameWidth, frameHeight, stride, &keep.framesMapped);
    RunFiles files;
    files.modelFile = settings.model;
    files.dumpDir = settings.dumpDir;
    result.run =
        ProcessHostFrame(handle, source, &destination, result.moon, settings.fusion, files);
    CheckRun(result.run, name, settings.model.empty() ? ModelFileInUse() : settings.model, "");

    // The library writes its rounded rectangle only; the frame's repeated
    // last column and row are not the picture's.
    Rect roi = LibraryRoi(result.run.used);
    // The outer maximum turns a rectangle starting beyond the picture's edge into an empty one
    // instead of a negative width.
    roi.width = std::max(0, std::min(roi.width, width - roi.left));
    roi.height = std::max(0, std::min(roi.height, height - roi.top));
    result.roi = roi;
    // Assigning a cv::Mat shares its pixels, so in place the writes below reach the caller's
    // picture although `image` is const; clone() gives the result pixels of its own.
    result.image = settings.inPlace ? image : image.clone();
    if (roi.width == 0 || roi.height == 0)
        return result;

    // One byte per pixel in the luma plane, and both frames have the same stride, so one offset
    // serves both.
    const size_t offset = static_cast<size_t>(roi.top) * stride + roi.left;
    // Kept without the cut to the picture: the library scaled this whole rectangle, so its sides
    // decide whether scaling took place and are what the detail pass is told.
    const Rect libraryRoi = LibraryRoi(result.run.used);
    result.detailPass = !settings.plain && (libraryRoi.width > kWorkingSquareSide ||
                                            libraryRoi.height > kWorkingSquareSide);
    if (!result.detailPass) {
        result.changedPixels = ApplyPlainChange(result.image, roi, source.luma() + offset,
                                                destination.luma() + offset, stride);
        return result;
    }
    // OUT = source + (enhanced - identity pass): the identity network's run
    // is the library's round trip alone, so the difference is the network's
    // change without the loss of the scaling.
    const auto start = std::chrono::steady_clock::now();
    // The identity run overwrites the destination frame, so the enhanced luma is saved first, with
    // rows packed at the rectangle's width.
    uint8_t* enhanced = keep.detail.PlaneCopy(roi.width, roi.height);
    for (int y = 0; y < roi.height; ++y) {
        std::memcpy(enhanced + static_cast<size_t>(y) * roi.width,
                    destination.luma() + offset + static_cast<size_t>(y) * stride, roi.width);
    }
    RunFiles identity;
    identity.modelFile =
        settings.identityModel.empty() ? DefaultIdentityModel() : settings.identityModel;
    identity.discardDumps = true;
    // Same source and rectangle as the first run, so that the two outputs line up pixel by pixel.
    // Fusion is off, as a dilation present in both outputs would cancel out of the difference.
    result.detailRun = ProcessHostFrame(handle, source, &destination, result.moon, false, identity);
    CheckRun(result.detailRun, name, identity.modelFile + " for the detail pass",
             "; --plain skips that pass");
    // With source 100, enhanced 130 and identity 97, the formula gives 100 + 33 = 133: the 3
    // levels lost in scaling are returned. The planes only point into the frames and the saved
    // copy, which must stay untouched until the rows are written.
    DetailPlanes planes;
    planes.source = source.luma() + offset;
    planes.sourceStride = stride;
    planes.enhanced = enhanced;
    planes.enhancedStride = roi.width;
    planes.identity = destination.luma() + offset;
    planes.identityStride = stride;
    planes.width = roi.width;
    planes.height = roi.height;
    planes.libraryWidth = libraryRoi.width;
    planes.libraryHeight = libraryRoi.height;
    LumaChangeWriter writer(result.image, roi);
    DetailChangeRows(planes, &keep.detail, &writer);
    result.changedPixels = writer.changed();
    result.detailMs =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    return result;
}

}  // namespace lorvan_tool
