#include "enhance_job.h"

#include <sys/stat.h>

#include <chrono>
#include <cstring>

#include "compare_picture.h"
#include "image_io.h"
#include "lorvan_algo.h"
#include "nv12_image.h"
#include "tool_error.h"

namespace lorvan_tool {
namespace {

std::string FirstError(const FrameRun& run) {
    return run.errors.empty() ? std::string() : " (library: " + run.errors.front() + ")";
}

std::vector<uint8_t> ReadMaskDump(const FrameRun& run, const Rect& roi) {
    const std::string needle = "_lorvan_GaussianBlurBinarization_w" + std::to_string(roi.width) +
                               "_h" + std::to_string(roi.height) + "_";
    for (auto it = run.dumps.rbegin(); it != run.dumps.rend(); ++it) {
        if (it->find(needle) == std::string::npos)
            continue;
        std::vector<uint8_t> mask = ReadFileBytes(*it);
        if (mask.size() == static_cast<size_t>(roi.width) * roi.height)
            return mask;
    }
    return {};
}

}  // namespace

void CheckOutputPath(const std::string& path, bool raw) {
    if (!raw && FormatOf(path) == ImageFormat::kUnknown) {
        const std::string ext = ExtensionOf(path);
        throw ToolError(kExitOutput, path + ": unknown extension" +
                                         (ext.empty() ? std::string() : " '" + ext + "'") +
                                         " (use .jpg, .jpeg, .png, .tif or .tiff)");
    }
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

JobReport EnhanceOne(const Options& o, void* handle, const std::string& in, const std::string& out,
                     const std::string& comparePath) {
    const auto start = std::chrono::steady_clock::now();
    JobReport report;
    if (!o.raw && FormatOf(in) == ImageFormat::kUnknown) {
        const std::string ext = ExtensionOf(in);
        throw ToolError(kExitInput, in + ": unknown extension" +
                                        (ext.empty() ? std::string() : " '" + ext + "'") +
                                        " (use .jpg, .jpeg, .png, .tif or .tiff, or --raw)");
    }
    CheckOutputPath(out, o.raw);
    if (!comparePath.empty())
        CheckOutputPath(comparePath, false);

    Nv12Frame source;
    Photo photo;
    int width = 0, height = 0;
    if (o.raw) {
        source = ReadRawFrame(in, o.rawWidth, o.rawHeight, o.rawStride);
        width = o.rawWidth;
        height = o.rawHeight;
    } else {
        photo = DecodePhoto(in, ReadFileBytes(in));
        width = photo.bgr.cols;
        height = photo.bgr.rows;
        source = BgrToNv12(photo.bgr);
        if (source.bytes.size() > UINT32_MAX) {
            throw ToolError(kExitInput, in + ": " + std::to_string(width) + "x" +
                                            std::to_string(height) +
                                            " is too large for a camera frame");
        }
    }

    if (o.hasMoon) {
        report.moonGiven = true;
        report.moon = o.moon;
        const Rect& m = o.moon;
        if (static_cast<int64_t>(m.left) + m.width > width ||
            static_cast<int64_t>(m.top) + m.height > height) {
            throw ToolError(kExitRect, in + ": moon rectangle " + RectText(m) +
                                           " lies outside the " + std::to_string(width) + "x" +
                                           std::to_string(height) + " frame");
        }
        const Rect roi = LibraryRoi(m);
        if (roi.width < 8 || roi.height < 8) {
            throw ToolError(kExitRect, in + ": moon rectangle " + RectText(m) +
                                           " is smaller than 8x8 once rounded to multiples of 8");
        }
    } else {
        report.search = FindMoon(source.luma(), width, height, source.stride);
        if (!report.search.found) {
            report.noMoon = true;
            report.why = report.search.why;
            return report;
        }
        report.moon = report.search.rect;
    }

    Nv12Frame result;
    report.run = ProcessFrame(handle, source, &result, report.moon, o.fusion);
    const int32_t rc = report.run.rc;
    if (rc == -1) {
        throw ToolError(kExitModel, in + ": the library could not run the model " +
                                        ModelFileInUse() + FirstError(report.run));
    }
    if (rc != RC_OK) {
        throw ToolError(kExitLibrary,
                        in + ": the library returned " + ResultName(rc) + FirstError(report.run));
    }

    std::vector<uint8_t> compareBytes;
    if (!comparePath.empty()) {
        const Rect roi = LibraryRoi(report.run.used);
        const std::vector<uint8_t> mask = ReadMaskDump(report.run, roi);
        if (mask.empty()) {
            throw ToolError(kExitLibrary,
                            comparePath + ": the library dumped no soft mask for " + RectText(roi));
        }
        try {
            compareBytes = EncodePhoto(ComparePicture(source, result, roi, mask),
                                       FormatOf(comparePath), o.quality, nullptr);
        } catch (const ToolError& e) {
            throw ToolError(e.code(), comparePath + ": " + e.what());
        }
    }
    if (o.raw) {
        WriteFileAtomically(out, result.bytes);
    } else {
        std::vector<uint8_t> bytes;
        try {
            bytes = EncodePhoto(Nv12ToBgr(result, width, height), FormatOf(out), o.quality,
                                photo.exif.get());
        } catch (const ToolError& e) {
            throw ToolError(e.code(), out + ": " + e.what());
        }
        WriteFileAtomically(out, bytes);
    }
    if (!comparePath.empty())
        WriteFileAtomically(comparePath, compareBytes);
    report.wallMs =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    return report;
}

}  // namespace lorvan_tool
