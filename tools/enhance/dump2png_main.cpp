// lorvan-dump2png DIR: turns the library's raw dump files in DIR into PNG
// pictures beside them and writes DIR/index.html, which shows them in stage
// order, frame by frame.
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
    "planes in grey. DIR/index.html shows them frame by frame in stage order.\n"
    "\n"
    "  -q      print errors only\n"
    "  --help  this text\n"
    "\n"
    "Exit status:\n"
    "  0  every dump converted\n"
    "  2  bad command line\n"
    "  3  DIR unreadable or without dump files, or a dump whose size does not match its\n"
    "     name (reported; the others are still converted)\n"
    "  8  a picture or the index cannot be written\n";

struct Dump {
    std::string file;
    DumpName name;
    long long written = 0;  // modification time in nanoseconds
};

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
            std::fprintf(stderr, "lorvan-dump2png: unknown option %s (see --help)\n", arg.c_str());
            return kExitUsage;
        } else if (dir.empty()) {
            dir = arg;
        } else {
            std::fprintf(stderr, "lorvan-dump2png: one DIR only (see --help)\n");
            return kExitUsage;
        }
    }
    if (dir.empty()) {
        std::fprintf(stderr, "lorvan-dump2png: missing DIR (see --help)\n");
        return kExitUsage;
    }
    InitImageLibraries();
    DIR* folder = opendir(dir.c_str());
    if (folder == nullptr) {
        throw ToolError(kExitInput,
                        dir + ": cannot open the folder (" + std::strerror(errno) + ")");
    }
    std::vector<Dump> dumps;
    while (dirent* entry = readdir(folder)) {
        Dump d;
        d.file = entry->d_name;
        if (!ParseDumpName(d.file, &d.name))
            continue;
        struct stat st;
        if (::stat((dir + "/" + d.file).c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        d.written = static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
        dumps.push_back(d);
    }
    closedir(folder);
    if (dumps.empty()) {
        throw ToolError(kExitInput, dir + ": no dump files (*_lorvan_*_w*_h*_s*.yuv)");
    }
    // The order of writing; within one clock tick, the order of the chain.
    std::sort(dumps.begin(), dumps.end(), [](const Dump& a, const Dump& b) {
        return std::make_tuple(a.written, a.name.time, StageIndex(a.name.stage), a.file) <
               std::make_tuple(b.written, b.name.time, StageIndex(b.name.stage), b.file);
    });

    int status = kExitOk;
    std::vector<IndexEntry> entries;
    for (const Dump& d : dumps) {
        const std::string path = dir + "/" + d.file;
        const std::string picture = d.file.substr(0, d.file.size() - 4) + ".png";
        try {
            const cv::Mat image = DumpPicture(path, d.name, ReadFileBytes(path));
            WriteFileAtomically(dir + "/" + picture,
                                EncodePhoto(image, ImageFormat::kPng, 0, nullptr));
            entries.push_back(
                IndexEntry{picture, d.name, image.channels() == 3 ? "NV12" : "plane"});
            if (!quiet)
                std::printf("wrote %s/%s\n", dir.c_str(), picture.c_str());
        } catch (const ToolError& e) {
            std::fprintf(stderr, "lorvan-dump2png: %s\n", e.what());
            if (e.code() == kExitOutput)
                throw;
            status = e.code();
        }
    }
    const std::string page = IndexPage("liblorvan dumps in " + dir, entries);
    WriteFileAtomically(dir + "/index.html", reinterpret_cast<const uint8_t*>(page.data()),
                        page.size());
    if (!quiet) {
        std::printf("wrote %s/index.html (%zu pictures)\n", dir.c_str(), entries.size());
    }
    return status;
}

}  // namespace
}  // namespace lorvan_tool

int main(int argc, char** argv) {
    return lorvan_tool::RunTool("lorvan-dump2png", [&] { return lorvan_tool::Main(argc, argv); });
}
