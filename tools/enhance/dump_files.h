// The library's raw dump files: what their names say, turning them into
// pictures, and an index page in stage order.
#ifndef LORVAN_TOOLS_DUMP_FILES_H
#define LORVAN_TOOLS_DUMP_FILES_H

#include <cstdint>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

namespace lorvan_tool {

struct DumpName {
    std::string time;   // the library's time string, as in the name
    std::string stage;  // e.g. "cropYuv", "GaussianBlurBinarization"
    int width = 0, height = 0, stride = 0;
};

// Parses "<time>_lorvan_<stage>_w<W>_h<H>_s<S>.yuv"; false for other names.
bool ParseDumpName(const std::string& fileName, DumpName* name);

// Position of a stage in the library's chain; unknown stages come last.
int StageIndex(const std::string& stage);

// How the library lays out a stage's dump. An NV12 image is written packed:
// rows of the name's width, whatever the stride in the name (for "srcYuv" and
// "dstResult" that is the frame's stride). A plane is written whole: rows of
// the name's stride.
enum class DumpLayout { kUnknown, kNv12Packed, kPlane };
DumpLayout LayoutOf(const std::string& stage);

// The picture of a dump's bytes: NV12 images in colour, single planes in
// grey. A stage of unknown layout is taken by its size. Throws ToolError
// (input) naming `path` when the size does not fit.
cv::Mat DumpPicture(const std::string& path, const DumpName& name,
                    const std::vector<uint8_t>& bytes);

struct IndexEntry {
    std::string picture;  // file name of the PNG, relative to the index
    DumpName name;
    std::string kind;  // "NV12" or "plane"
};

// Entries are in the order the library wrote them; a new frame starts where
// the stage order goes back.
std::string IndexPage(const std::string& title, const std::vector<IndexEntry>& entries);

// A page that links the index pages of per-photo dump folders.
std::string FolderIndexPage(const std::string& title, const std::vector<std::string>& folders);

}  // namespace lorvan_tool

#endif  // LORVAN_TOOLS_DUMP_FILES_H
