/*
 * Runs one photo or raw frame through the library and writes the result, with a comparison picture
 * if one is asked for. EnhanceOne checks the names and output folders first, then takes one of two
 * routes: a raw frame goes to ProcessFrame as it is, while a photo is decoded, given to
 * EnhancePhoto and encoded again. Both routes fill the JobReport from which EnhancedJson builds
 * its line. Encoding is finished before the first write, so an encoding error leaves neither file
 * written. A moon not found is a normal return with noMoon set, whereas other failures are thrown.
 */
#include "enhance_job.h"

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstring>

#include "compare_picture.h"
#include "detect_job.h"
#include "image_io.h"
#include "lorvan_algo.h"
#include "nv12_image.h"
#include "tool_error.h"

namespace lorvan_tool {
namespace {

// Empty when the library logged no error, so callers can append it without a test.
std::string FirstError(const FrameRun& run) {
    return run.errors.empty() ? std::string() : " (library: " + run.errors.front() + ")";
}

// The library's soft mask over `roi`, from its dumps.
cv::Mat ReadMaskDump(const FrameRun& run, const Rect& roi) {
    // The closing underscore ends the height, so that a search for 48 rows does not match "_h480".
    const std::string needle = "_lorvan_GaussianBlurBinarization_w" + std::to_string(roi.width) +
                               "_h" + std::to_string(roi.height) + "_";
    // Goes through the list from its end, so the last of several matching dumps is taken.
    for (auto it = run.dumps.rbegin(); it != run.dumps.rend(); ++it) {
        if (it->find(needle) == std::string::npos)
            continue;
        std::vector<uint8_t> mask = ReadFileBytes(*it);
        // A dump of the wrong size is passed over and the search goes on; an empty Mat at the end
        // tells the caller that none fitted. The clone is needed because the Mat merely points
        // into `mask`, which is gone after the return.
        if (mask.size() == static_cast<size_t>(roi.width) * roi.height)
            return cv::Mat(roi.height, roi.width, CV_8UC1, mask.data()).clone();
    }
    return cv::Mat();
}

std::vector<uint8_t> EncodeCompare(const std::string& comparePath, const Options& o,
                                   const cv::Mat& before, const cv::Mat& after,
                                   const cv::Mat& mask) {
    // The encoder is not told the path, so the error is thrown again with the path in front and
    // its exit code kept.
    try {
        return EncodePhoto(ComparePicture(before, after, mask), FormatOf(comparePath), o.quality,
                           nullptr);
    } catch (const ToolError& e) {
        throw ToolError(e.code(), comparePath + ": " + e.what());
    }
}

[[noreturn]] void NoMask(const std::string& comparePath, const Rect& roi) {
    throw ToolError(kExitLibrary,
                    comparePath + ": the library dumped no soft mask for " + RectText(roi));
}

}  // namespace

// "moon" carries the area the library worked on. A rectangle given by the user can differ from it
// and therefore appears separately as "given_moon".
std::string EnhancedJson(const std::string& in, const std::string& out, const JobReport& r) {
    char ms[32];
    std::snprintf(ms, sizeof(ms), "%.1f", r.run.totalMs);
    std::string line = "{\"file\":" + JsonString(in) + ",\"out\":" + JsonString(out) +
                       ",\"moon\":" + JsonRect(r.roi) +
                       ",\"given\":" + (r.moonGiven ? "true" : "false") +
                       ",\"library\":" + JsonString(ResultName(r.run.rc)) + ",\"ms\":" + ms;
    if (r.moonGiven)
        line += ",\"given_moon\":" + JsonRect(r.moon);
    if (!r.note.empty())
        line += ",\"note\":" + JsonString(r.note);
    return line + "}";
}

// Called before any pixels are read, so that a bad output name does not cost a whole enhancing
// run. Raw output is bare bytes and may have any extension.
void CheckOutputPath(const std::string& path, bool raw) {
    const PhotoFormat* format = FormatByName(path);
    if (!raw && format == nullptr) {
        const std::string ext = ExtensionOf(path);
        throw ToolError(kExitOutput, path + ": unknown extension" +
                                         (ext.empty() ? std::string() : " '" + ext + "'") +
                                         " (use " + ExtensionList(true) + ")");
    }
    // The order of the tests matters: with `raw` set, `format` may be null and must not be
    // followed.
    if (!raw && format->encode == nullptr) {
        throw ToolError(kExitOutput, path + ": " + format->name + " is read, not written (use " +
                                         ExtensionList(true) + ")");
    }
    // "moon.png" gives ".", "out/moon.png" gives "out" and "/moon.png" gives "/". The last needs
    // its own case, since cutting at position 0 would leave an empty path.
    const size_t slash = path.find_last_of('/');
    const std::string dir =
        slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    struct stat st;
    if (::stat(dir.c_str(), &st) != 0) {
        throw ToolError(kExitOutput,
                        path + ": cannot write (folder " + dir + ": " + std::strerror(errno) + ")");
    }
    if (!S_ISDIR(st.st_mode)) {
        throw ToolError(kExitOutput, path + ": cannot write (" + dir + " is not a folder)");
    }
}

// An empty comparePath means no comparison picture, and `buffers` serves the photo route alone.
// When no moon is found it returns early, with nothing written and wallMs not set.
JobReport EnhanceOne(const Options& o, void* handle, const std::string& in, const std::string& out,
                     const std::string& comparePath, PhotoBuffers* buffers) {
    const auto start = std::chrono::steady_clock::now();
    JobReport report;
    if (!o.raw && FormatOf(in) == ImageFormat::kUnknown) {
        const std::string ext = ExtensionOf(in);
        throw ToolError(kExitInput, in + ": unknown extension" +
                                        (ext.empty() ? std::string() : " '" + ext + "'") +
                                        " (use " + ExtensionList(false) + ", or --raw)");
    }
    CheckOutputPath(out, o.raw);
    // The comparison is encoded as a picture even for raw input, so its extension is checked in
    // either case.
    if (!comparePath.empty())
        CheckOutputPath(comparePath, false);

    if (o.raw) {
        // A camera frame in, the library's destination frame out.
        const Nv12Frame source = ReadRawFrame(in, o.rawWidth, o.rawHeight, o.rawStride);
        if (o.hasMoon) {
            report.moonGiven = true;
            report.moon = FitMoonRectangle(in, o.moon, o.rawWidth, o.rawHeight, &report.note);
        } else {
            report.search = FindMoon(source.luma(), o.rawWidth, o.rawHeight, source.stride);
            if (!report.search.found) {
                report.noMoon = true;
                report.why = report.search.why;
                return report;
            }
            report.moon = report.search.rect;
            CheckMoonRectangle(in, report.moon, o.rawWidth, o.rawHeight);
        }
        Nv12Frame result;
        report.run = ProcessFrame(handle, source, &result, report.moon, o.fusion);
        // These tests run from the particular to the general. A result of -1 differs from RC_OK
        // too, and would end as kExitLibrary instead of kExitModel if the next test came first.
        if (report.run.memoryShort)
            throw std::bad_alloc();
        if (report.run.rc == -1) {
            throw ToolError(kExitModel, in + ": the library could not run the model " +
                                            ModelFileInUse() + FirstError(report.run));
        }
        if (report.run.rc != RC_OK) {
            throw ToolError(kExitLibrary, in + ": the library returned " +
                                              ResultName(report.run.rc) + FirstError(report.run));
        }
        // Based on the rectangle the run reports as used, not on the one asked for, so that the
        // count and the comparison cover the area really processed.
        report.roi = LibraryRoi(report.run.used);
        // Counts luma bytes that differ, one per pixel; chroma is not compared. The same offset
        // serves both frames, so `result` must have the stride of `source`: with top 2, y 1 and
        // stride 640, the row starts at byte 1920.
        for (int y = 0; y < report.roi.height; ++y) {
            const size_t row = static_cast<size_t>(report.roi.top + y) * source.stride;
            for (int x = report.roi.left; x < report.roi.left + report.roi.width; ++x)
                report.changedPixels += source.bytes[row + x] != result.bytes[row + x];
        }
        std::vector<uint8_t> compareBytes;
        if (!comparePath.empty()) {
            const Rect& roi = report.roi;
            // The mask comes from the run's dump files, so a comparison needs a run that wrote
            // them. Without one NoMask throws before either output is written.
            const cv::Mat mask = ReadMaskDump(report.run, roi);
            if (mask.empty())
                NoMask(comparePath, roi);
            compareBytes = EncodeCompare(
                comparePath, o, Nv12RegionToBgr(source, roi.left, roi.top, roi.width, roi.height),
                Nv12RegionToBgr(result, roi.left, roi.top, roi.width, roi.height), mask);
        }
        WriteFileAtomically(out, result.bytes);
        if (!comparePath.empty())
            WriteFileAtomically(comparePath, compareBytes);
    } else {
        DecodeOptions decoding;
        decoding.maxPixels = o.maxPixels;
        decoding.lenient = o.lenient;
        Photo photo = DecodePhoto(in, ReadFileBytes(in), decoding);
        report.warnings = photo.notes;
        PhotoSettings settings;
        settings.fusion = o.fusion;
        settings.plain = o.plain;
        settings.name = in;
        // Without a comparison picture the decoded pixels are needed no more.
        settings.inPlace = comparePath.empty();
        // A null moon pointer stands for no rectangle given, in which case the result brings back
        // the search that was made.
        const PhotoResult r =
            EnhancePhoto(handle, photo.image, o.hasMoon ? &o.moon : nullptr, settings, buffers);
        report.moonGiven = r.moonGiven;
        report.search = r.search;
        if (!r.found) {
            report.noMoon = true;
            report.why = r.why;
            return report;
        }
        report.moon = r.moon;
        report.note = r.note;
        report.roi = r.roi;
        report.run = r.run;
        report.detailPass = r.detailPass;
        report.detailMs = r.detailMs;
        report.changedPixels = r.changedPixels;
        std::vector<uint8_t> compareBytes;
        if (!comparePath.empty()) {
            // The mask is looked up by the size of the library's area, while the pictures are cut
            // to r.roi. Cropping the mask from its top left corner makes the sizes agree, which
            // requires r.roi to start at that corner and be no larger than the mask.
            const Rect roi = LibraryRoi(r.run.used);
            const cv::Mat mask = ReadMaskDump(r.run, roi);
            if (mask.empty())
                NoMask(comparePath, roi);
            const cv::Rect shown(r.roi.left, r.roi.top, r.roi.width, r.roi.height);
            compareBytes =
                EncodeCompare(comparePath, o, ToBgr8(photo.image(shown)), ToBgr8(r.image(shown)),
                              mask(cv::Rect(0, 0, shown.width, shown.height)));
        }
        // Lets go of the decoded pixels before the encoder needs memory. Mat counts its
        // references, so r.image stays valid even if it shares the buffer, but photo.image must
        // not be read from here on.
        photo.image.release();
        std::vector<uint8_t> bytes;
        std::vector<std::string> dropped;
        // Stripped of its metadata, a JPEG still keeps the quality it was written at.
        PhotoMetadata qualityOnly;
        qualityOnly.jpegQuality = photo.metadata.jpegQuality;
        try {
            bytes = EncodePhoto(r.image, FormatOf(out), o.quality,
                                o.stripMetadata ? &qualityOnly : &photo.metadata, &dropped);
        } catch (const ToolError& e) {
            throw ToolError(e.code(), out + ": " + e.what());
        }
        // Lost metadata does not fail the run; the names are joined into one warning, such as
        // "a.png: metadata left out: X, Y".
        if (!dropped.empty()) {
            std::string line = out + ": metadata left out: ";
            for (size_t i = 0; i < dropped.size(); ++i)
                line += (i == 0 ? "" : ", ") + dropped[i];
            report.warnings.push_back(line);
        }
        WriteFileAtomically(out, bytes);
        if (!comparePath.empty())
            WriteFileAtomically(comparePath, compareBytes);
    }
    // Taken after the writes, so it includes reading, encoding and file output as well as the
    // library's own time.
    report.wallMs =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    return report;
}

}  // namespace lorvan_tool
