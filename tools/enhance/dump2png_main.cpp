// lorvan-dump2png DIR: turns the library's raw dump files in DIR into PNG
// pictures beside them and writes DIR/index.html, which shows them in stage
// order, frame by frame. A DIR of per-photo dump folders (lorvan-enhance -o
// with --dump) gets each folder done so and an index of the folders.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <tuple>
#include <vector>

#include "dump_files.h"
#include "image_io.h"
#include "tool_error.h"

namespace lorvan_tool {
namespace {

const char kUsage[] =
    "usage: lorvan-dump2png [-q] DIR\n"
    "\n"
    "Turns the library's dump files in DIR (written with lorvan-enhance --dump DIR or the\n"
    "output-dump switch) into PNG pictures beside them: NV12 images in colour, single\n"
    "planes in grey. DIR/index.html shows them frame by frame in stage order. A DIR\n"
    "whose dumps lie in one folder per photo (lorvan-enhance -o OUTDIR --dump DIR) has\n"
    "each folder converted, and DIR/index.html links their pages.\n"
    "\n"
    "An NV12 dump's rows are as long as the width in its name; for srcYuv and dstResult\n"
    "the name's stride is the frame's, not the file's.\n"
    "\n"
    "  -q      print errors only\n"
    "  --help  this text\n"
    "\n"
    "Exit status:\n"
    "  0  every dump converted\n"
    "  2  bad command line\n"
    "  3  DIR unreadable or without dump files, or a dump whose size does not match its\n"
    "     name (reported; the others are still converted)\n"
    "  8  a picture or an index cannot be written (each reported; the others are\n"
    "     still written)\n";

// One dump file found by DumpsIn. The file name is kept without its folder, so users of it put the
// folder in front again.
struct Dump {
    std::string file;
    DumpName name;
    long long written = 0;  // modification time in nanoseconds
};

// Worse problems win the exit status: output over input.
void Note(int code, int* status) {
    // An input problem followed by an output problem ends as the output code, and so does the
    // reverse order. Passing kExitOk changes nothing, so a page's status can be handed on
    // untested.
    if (code == kExitOutput || *status == kExitOk)
        *status = code;
}

void Report(const std::string& message) {
    std::fprintf(stderr, "lorvan-dump2png: %s\n", message.c_str());
}

// Lists the files whose names ParseDumpName accepts, sorted by writing time, and adds the
// subfolders' names to `folders` unless that is null. A folder that cannot be opened gives the
// same empty list as one without dumps, so a caller that must tell them apart has to open it
// first, as Main does.
std::vector<Dump> DumpsIn(const std::string& dir, std::vector<std::string>* folders) {
    std::vector<Dump> dumps;
    DIR* folder = opendir(dir.c_str());
    if (folder == nullptr)
        return dumps;
    while (dirent* entry = readdir(folder)) {
        Dump d;
        d.file = entry->d_name;
        struct stat st;
        // The dot test also drops "." and "..", without which the descent into subfolders would
        // not end. stat follows links, so a linked folder does get into the list; FoldersWithDumps
        // sorts it out later.
        if (d.file[0] == '.' || ::stat((dir + "/" + d.file).c_str(), &st) != 0)
            continue;
        if (S_ISDIR(st.st_mode)) {
            if (folders != nullptr)
                folders->push_back(d.file);
            continue;
        }
        if (!S_ISREG(st.st_mode) || !ParseDumpName(d.file, &d.name))
            continue;
        // The seconds are widened before the multiplication, so that the nanosecond count is
        // computed in long long even where time_t is narrower.
        d.written = static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
        dumps.push_back(d);
    }
    closedir(folder);
    // The order of writing; within one clock tick, the order of the chain.
    std::sort(dumps.begin(), dumps.end(), [](const Dump& a, const Dump& b) {
        // std::sort does not keep the order of equal elements, so the file name, unique within a
        // folder, comes last to give the same order on each run.
        return std::make_tuple(a.written, a.name.time, StageIndex(a.name.stage), a.file) <
               std::make_tuple(b.written, b.name.time, StageIndex(b.name.stage), b.file);
    });
    return dumps;
}

// Turns a ToolError into a printed line and a status, so that one index that cannot be written
// does not stop the folders after it.
void WritePage(const std::string& path, const std::string& page, int* status) {
    try {
        WriteFileAtomically(path, reinterpret_cast<const uint8_t*>(page.data()), page.size());
    } catch (const ToolError& e) {
        Report(e.what());
        Note(e.code(), status);
    }
}

// Every dump of one folder, each problem on its own line; the index lists
// the pictures written.
void ConvertFolder(const std::string& dir, const std::vector<Dump>& dumps, bool quiet,
                   int* status) {
    std::vector<IndexEntry> entries;
    for (const Dump& d : dumps) {
        const std::string path = dir + "/" + d.file;
        // ParseDumpName has checked for ".yuv", so four characters can be cut:
        // "1_lorvan_srYuv_w8_h4_s8.yuv" becomes "1_lorvan_srYuv_w8_h4_s8.png".
        const std::string picture = d.file.substr(0, d.file.size() - 4) + ".png";
        try {
            const cv::Mat image = DumpPicture(path, d.name, ReadFileBytes(path));
            WriteFileAtomically(dir + "/" + picture,
                                EncodePhoto(image, ImageFormat::kPng, 0, nullptr));
            // Reached after the picture is written, so a failed one gets no link. The kind is read
            // from the channel count, which also holds for a stage whose layout was judged by
            // size.
            entries.push_back(
                IndexEntry{picture, d.name, image.channels() == 3 ? "NV12" : "plane"});
            if (!quiet)
                std::printf("wrote %s/%s\n", dir.c_str(), picture.c_str());
        } catch (const ToolError& e) {
            Report(e.what());
            Note(e.code(), status);
        }
    }
    const std::string page = IndexPage("liblorvan dumps in " + dir, entries);
    // The page has a status of its own because the shared one may already hold a bad dump's code,
    // which would suppress the line saying that the index was written.
    int pageStatus = kExitOk;
    WritePage(dir + "/index.html", page, &pageStatus);
    Note(pageStatus, status);
    if (!quiet && pageStatus == kExitOk)
        std::printf("wrote %s/index.html (%zu pictures)\n", dir.c_str(), entries.size());
}

// The folders below `dir` that hold dumps, each converted, at any depth (the
// photos of -r keep their subfolders); linked folders are not followed.
void FoldersWithDumps(const std::string& dir, const std::string& below,
                      std::vector<std::string> subfolders, bool quiet, int* status,
                      std::vector<std::string>* converted) {
    // readdir gives names in no particular order; sorting keeps the output and the folder index
    // the same from run to run.
    std::sort(subfolders.begin(), subfolders.end());
    for (const std::string& sub : subfolders) {
        const std::string path = dir + "/" + below + sub;
        struct stat st;
        // lstat looks at a link itself and not at its target, so a linked folder fails the test.
        // This also keeps a link to a parent folder from causing endless recursion.
        if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
            continue;
        std::vector<std::string> deeper;
        const std::vector<Dump> inside = DumpsIn(path, &deeper);
        if (!inside.empty()) {
            ConvertFolder(path, inside, quiet, status);
            converted->push_back(below + sub);
        }
        // `below` grows by one name and a slash per level, so for DIR/a/b it is "a/" and `sub` is
        // "b". `converted` thus holds paths relative to DIR, such as "a/b", with a parent ahead of
        // its children.
        FoldersWithDumps(dir, below + sub + "/", deeper, quiet, status, converted);
    }
}

int Main(int argc, char** argv) {
    std::string dir;
    bool quiet = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return kExitOk;
        } else if (arg == "-q") {
            quiet = true;
        } else if (!arg.empty() && arg[0] == '-') {
            Report("unknown option " + arg + " (see --help)");
            return kExitUsage;
        } else if (dir.empty()) {
            dir = arg;
        } else {
            Report("one DIR only (see --help)");
            return kExitUsage;
        }
    }
    if (dir.empty()) {
        Report("missing DIR (see --help)");
        return kExitUsage;
    }
    InitImageLibraries();
    // Opened just to report a missing or unreadable DIR with its cause, which DumpsIn would pass
    // off as an empty folder.
    DIR* folder = opendir(dir.c_str());
    if (folder == nullptr) {
        throw ToolError(kExitInput,
                        dir + ": cannot open the folder (" + std::strerror(errno) + ")");
    }
    closedir(folder);
    std::vector<std::string> subfolders;
    const std::vector<Dump> dumps = DumpsIn(dir, &subfolders);
    int status = kExitOk;
    // Dumps lying directly in DIR settle the matter: its subfolders are then not looked at, and
    // index.html shows pictures instead of folder links.
    if (!dumps.empty()) {
        ConvertFolder(dir, dumps, quiet, &status);
        return status;
    }
    std::vector<std::string> converted;
    FoldersWithDumps(dir, "", subfolders, quiet, &status, &converted);
    // A folder counts as converted even when each of its dumps failed, so this error means that no
    // folder holds a file with a dump's name.
    if (converted.empty()) {
        throw ToolError(kExitInput, dir + ": no dump files (*_lorvan_*_w*_h*_s*.yuv)");
    }
    int pageStatus = kExitOk;
    WritePage(dir + "/index.html", FolderIndexPage("liblorvan dumps in " + dir, converted),
              &pageStatus);
    Note(pageStatus, &status);
    if (!quiet && pageStatus == kExitOk)
        std::printf("wrote %s/index.html (%zu folders)\n", dir.c_str(), converted.size());
    return status;
}

}  // namespace
}  // namespace lorvan_tool

int main(int argc, char** argv) {
    return lorvan_tool::RunTool("lorvan-dump2png", [&] { return lorvan_tool::Main(argc, argv); });
}
