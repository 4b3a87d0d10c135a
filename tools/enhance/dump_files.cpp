/*
 * Reads what a dump file's name says, turns its bytes into a picture and builds the HTML pages
 * that show the results. ParseDumpName splits a name into a DumpName; DumpPicture takes the layout
 * from its stage and checks the byte count against its sizes before converting. IndexPage uses
 * StageIndex to see where one frame ends and the next begins. Text from file names goes through
 * Escape on its way into a page. The functions share nothing but the constant stage tables.
 */
#include "dump_files.h"

#include <array>
#include <cstdlib>
#include <cstring>

#include "nv12_image.h"
#include "tool_error.h"

namespace lorvan_tool {
namespace {

// The chain's dumps, in the order one frame writes them, and their writers'
// layouts.
constexpr std::array<const char*, 12> kStages = {"srcYuv",
                                                 "cropYuv",
                                                 "Resize_yuv420",
                                                 "OnlyY_yuv420",
                                                 "OnlyYDilation_yuv420",
                                                 "AiLorvan",
                                                 "srYuv",
                                                 "AiSr--Resize_yuv420",
                                                 "Binarization",
                                                 "GaussianBlurBinarization",
                                                 "mergeGaussYuvBuffer",
                                                 "dstResult"};

// Each stage of kStages stands in exactly one of the two tables below. One added there but not
// here would have its layout judged by file size alone.
constexpr std::array<const char*, 6> kNv12Stages = {
    "srcYuv", "cropYuv", "Resize_yuv420", "srYuv", "AiSr--Resize_yuv420", "dstResult"};
constexpr std::array<const char*, 6> kPlaneStages = {
    "OnlyY_yuv420", "OnlyYDilation_yuv420",     "AiLorvan",
    "Binarization", "GaussianBlurBinarization", "mergeGaussYuvBuffer"};

bool ParsePositive(const std::string& text, int* value) {
    // Six digits at most keep atoi within int, the largest value being 999999. The digit test
    // refuses signs and blanks, and the comparison at the end refuses zero.
    if (text.empty() || text.size() > 6 ||
        text.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    *value = std::atoi(text.c_str());
    return *value > 0;
}

// Works character by character, so the "&" of an entity just added is not escaped again. Both
// kinds of quote are covered because the result goes into attributes as well as text.
std::string Escape(const std::string& text) {
    std::string out;
    for (const char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

}  // namespace

bool ParseDumpName(const std::string& fileName, DumpName* name) {
    static const char kMarker[] = "_lorvan_";
    static const char kSuffix[] = ".yuv";
    // The first marker counts: all before it is the time, whatever that looks like.
    const size_t marker = fileName.find(kMarker);
    const size_t suffixLength = sizeof(kSuffix) - 1;
    if (marker == std::string::npos || fileName.size() < suffixLength ||
        fileName.compare(fileName.size() - suffixLength, suffixLength, kSuffix) != 0) {
        return false;
    }
    const std::string body = fileName.substr(0, fileName.size() - suffixLength);
    // The sizes are searched from the end, each ahead of the one just found, so a stage that
    // itself contains "_s", "_h" or "_w" stays whole. "1_lorvan_cropYuv_w640_h480_s704" yields
    // 704, then 480, then 640. A missing part leaves npos, which is passed along to the test on w.
    const size_t s = body.rfind("_s");
    const size_t h = s == std::string::npos ? s : body.rfind("_h", s);
    const size_t w = h == std::string::npos ? h : body.rfind("_w", h);
    const size_t stageStart = marker + sizeof(kMarker) - 1;
    // Refuses an empty stage, where "_w" follows the marker directly, and a "_w" that lies before
    // the stage or shares the marker's last underscore.
    if (w == std::string::npos || w <= stageStart)
        return false;
    // Filled as a local, so that the caller's name stays untouched when a size turns out to be
    // bad.
    DumpName n;
    if (!ParsePositive(body.substr(w + 2, h - w - 2), &n.width) ||
        !ParsePositive(body.substr(h + 2, s - h - 2), &n.height) ||
        !ParsePositive(body.substr(s + 2), &n.stride)) {
        return false;
    }
    n.time = fileName.substr(0, marker);
    n.stage = body.substr(stageStart, w - stageStart);
    *name = n;
    return true;
}

int StageIndex(const std::string& stage) {
    for (size_t i = 0; i < kStages.size(); ++i) {
        if (stage == kStages[i])
            return static_cast<int>(i);
    }
    // One past the last known index, here 12, which sorts unknown stages behind the known ones of
    // the same time.
    return static_cast<int>(kStages.size());
}

DumpLayout LayoutOf(const std::string& stage) {
    for (const char* s : kNv12Stages) {
        if (stage == s)
            return DumpLayout::kNv12Packed;
    }
    for (const char* s : kPlaneStages) {
        if (stage == s)
            return DumpLayout::kPlane;
    }
    return DumpLayout::kUnknown;
}

cv::Mat DumpPicture(const std::string& path, const DumpName& n, const std::vector<uint8_t>& bytes) {
    // Widened before multiplying, since a name may give sides of 999999, whose product does not
    // fit a 32-bit int. An odd height rounds its chroma rows down: 5 rows of luma are followed by
    // 2 of chroma.
    const size_t w = static_cast<size_t>(n.width), h = static_cast<size_t>(n.height);
    // The writer adds chroma rows only to images of two rows or more.
    const size_t nv12 = h >= 2 ? w * (h + h / 2) : w * h;
    const size_t plane = static_cast<size_t>(n.stride) * h;
    const DumpLayout layout = LayoutOf(n.stage);
    // A known stage goes by its table and an unknown one by its size, with NV12 tried first. An
    // unknown 4x4 dump of stride 6 has 24 bytes either way, 4 * 6 or 6 * 4, and is taken as NV12.
    const bool asNv12 = layout == DumpLayout::kNv12Packed ||
                        (layout == DumpLayout::kUnknown && bytes.size() == nv12 && h >= 2);
    if (asNv12 && bytes.size() == nv12 && h >= 2) {
        Nv12Frame frame;
        frame.width = n.width;
        frame.height = n.height;
        frame.stride = n.width;  // packed, whatever the name's stride
        frame.bytes = bytes;
        return Nv12ToBgr(frame);
    }
    // A stride below the width must be refused even when the size fits, because copying the last
    // row would read past the end of the bytes. The loop takes `w` bytes per row and leaves the
    // padding behind.
    if (!asNv12 && bytes.size() == plane && n.stride >= n.width) {
        cv::Mat grey(n.height, n.width, CV_8UC1);
        for (int y = 0; y < n.height; ++y) {
            std::memcpy(grey.ptr(y), bytes.data() + static_cast<size_t>(y) * n.stride, w);
        }
        return grey;
    }
    // No layout fitted. The message names the one size expected of a known stage, or both
    // candidates for an unknown one.
    const std::string size = std::to_string(n.width) + "x" + std::to_string(n.height);
    const std::string have = path + ": " + std::to_string(bytes.size()) + " bytes, but ";
    if (layout == DumpLayout::kNv12Packed) {
        throw ToolError(kExitInput, have + "the " + n.stage + " dump of " + size + " holds " +
                                        std::to_string(nv12) + " (NV12, rows of " +
                                        std::to_string(n.width) + " bytes)");
    }
    if (layout == DumpLayout::kPlane) {
        throw ToolError(kExitInput, have + "the " + n.stage + " dump of " + size + " holds " +
                                        std::to_string(plane) + " (a plane, rows of " +
                                        std::to_string(n.stride) + " bytes)");
    }
    throw ToolError(kExitInput, have + size + " needs " + std::to_string(nv12) + " (NV12) or " +
                                    std::to_string(plane) + " (plane of stride " +
                                    std::to_string(n.stride) + ")");
}

std::string IndexPage(const std::string& title, const std::vector<IndexEntry>& entries) {
    std::string html =
        "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>" + Escape(title) +
        "</title>\n<style>body{font-family:sans-serif;background:#202020;color:#e0e0e0}"
        "figure{display:inline-block;margin:8px;vertical-align:top}"
        "img{max-width:512px;max-height:512px;border:1px solid #555}"
        "figcaption{font-size:small}</style></head><body>\n<h1>" +
        Escape(title) + "</h1>\n";
    int frame = 0;
    int previous = -1;
    for (const IndexEntry& e : entries) {
        const int index = StageIndex(e.name.stage);
        // An index that does not rise opens a new frame, so a repeated stage does too: 0, 1, 11, 0
        // makes two frames, and two unknown stages in a row make two as well. The test for frame 0
        // gives the first entry its heading, since any index is above the initial -1.
        if (frame == 0 || index <= previous) {
            ++frame;
            html += "<h2>Frame " + std::to_string(frame) + " (" + Escape(e.name.time) + ")</h2>\n";
        }
        previous = index;
        html += "<figure><a href=\"" + Escape(e.picture) + "\"><img src=\"" + Escape(e.picture) +
                "\" alt=\"" + Escape(e.name.stage) + "\"></a><figcaption>" + Escape(e.name.stage) +
                ": " + std::to_string(e.name.width) + " x " + std::to_string(e.name.height) + ", " +
                Escape(e.kind) + "</figcaption></figure>\n";
    }
    html += "</body></html>\n";
    return html;
}

std::string FolderIndexPage(const std::string& title, const std::vector<std::string>& folders) {
    std::string html = "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>" +
                       Escape(title) + "</title></head><body>\n<h1>" + Escape(title) +
                       "</h1>\n<ul>\n";
    for (const std::string& f : folders) {
        // A nested folder such as "a/b" keeps its slashes, so the link works relative to the page
        // in the top folder.
        html += "<li><a href=\"" + Escape(f) + "/index.html\">" + Escape(f) + "</a></li>\n";
    }
    return html + "</ul>\n</body></html>\n";
}

}  // namespace lorvan_tool
