// lorvan-enhance: enhances the moon in photos through liblorvan, called
// exactly as a camera host calls it. See --help.
#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <thread>

#include "enhance_job.h"
#include "image_io.h"
#include "install_paths.h"
#include "library_host.h"
#include "lorvan_algo.h"
#include "options.h"
#include "tool_error.h"

namespace lorvan_tool {
namespace {

void Fail(const std::string& message) {
    std::fprintf(stderr, "lorvan-enhance: %s\n", message.c_str());
}

void OnSignal(int signal) {
    RemovePendingTemporaries();
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

bool MakeFolders(const std::string& path, std::string* error) {
    std::string partial;
    size_t at = 0;
    while (at != std::string::npos) {
        at = path.find('/', at + 1);
        partial = path.substr(0, at);
        if (partial.empty())
            continue;
        struct stat st;
        if (::stat(partial.c_str(), &st) == 0) {
            if (!S_ISDIR(st.st_mode)) {
                *error = path + ": cannot create the folder (" + partial + " is not a folder)";
                return false;
            }
            continue;
        }
        if (::mkdir(partial.c_str(), 0777) != 0 && errno != EEXIST) {
            *error = path + ": cannot create the folder (" + std::strerror(errno) + ")";
            return false;
        }
    }
    return true;
}

// The library's switches come from a private property file: the user's lines
// and, when dumps are wanted, the output-dump switch.
struct PropertySetup {
    std::string file;
    ~PropertySetup() {
        if (!file.empty())
            ::unlink(file.c_str());
    }
};

void SetUpProperties(const Options& o, bool dumps, PropertySetup* setup) {
    if (o.props.empty() && !dumps)
        return;
    std::string text;
    if (!o.props.empty()) {
        const std::vector<uint8_t> bytes = ReadFileBytes(o.props);
        text.assign(bytes.begin(), bytes.end());
        if (!text.empty() && text.back() != '\n')
            text += '\n';
    }
    if (dumps)
        text += "vendor.lorvan.dumpout=1\n";
    char path[] = "/tmp/lorvan-enhance-properties-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0)
        throw ToolError(kExitInternal, std::string("cannot create a property file (") +
                                           std::strerror(errno) + ")");
    setup->file = path;
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    if (!written)
        throw ToolError(kExitInternal, "cannot write the property file " + setup->file);
    std::string error;
    if (!UsePropertyFile(setup->file, &error))
        throw ToolError(kExitInternal, error);
}

void CheckModel() {
    const std::string model = ModelFileInUse();
    FILE* file = std::fopen(model.c_str(), "rb");
    if (file == nullptr) {
        throw ToolError(kExitModel, "model " + model + ": cannot read (" + std::strerror(errno) +
                                        "); build with scripts/build.sh or pass --model FILE");
    }
    std::fclose(file);
}

// A folder of the library's dumps that only lives for this run.
struct TemporaryFolder {
    std::string path;
    ~TemporaryFolder() {
        if (path.empty())
            return;
        if (DIR* dir = opendir(path.c_str())) {
            while (dirent* entry = readdir(dir)) {
                if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
                    ::unlink((path + "/" + entry->d_name).c_str());
                }
            }
            closedir(dir);
        }
        ::rmdir(path.c_str());
    }
};

void PrintReport(const JobReport& r, const std::string& out, const std::string& compare) {
    if (r.moonGiven) {
        std::printf("moon: %s (given)\n", RectText(r.moon).c_str());
    } else {
        std::printf("moon: %s (found: disc centre %.0f,%.0f, radius %.0f)\n",
                    RectText(r.moon).c_str(), r.search.centerX, r.search.centerY, r.search.radius);
    }
    const Rect& u = r.run.used;
    if (u.left != r.moon.left || u.top != r.moon.top || u.width != r.moon.width ||
        u.height != r.moon.height) {
        std::printf("library moved the rectangle to %s\n", RectText(u).c_str());
    }
    std::printf("library: %s\n", ResultName(r.run.rc));
    for (const auto& stage : r.run.stages) {
        std::printf("  %-20s %9.2f ms\n", stage.first.c_str(), stage.second);
    }
    std::printf("  %-20s %9.2f ms (photo in and out: %.0f ms)\n", "total", r.run.totalMs, r.wallMs);
    if (r.detailPass) {
        std::printf("detail pass (identity network, rectangle over %d px): %.2f ms\n",
                    kWorkingSquareSide, r.detailMs);
    }
    if (r.changedPixels == 0)
        std::printf("the library changed no pixel: IN itself is the unchanged photo\n");
    std::printf("wrote %s\n", out.c_str());
    if (!compare.empty())
        std::printf("wrote %s (before | soft mask | after)\n", compare.c_str());
}

int RunOne(const Options& o) {
    LibraryHandle handle;
    if (handle.initResult() != RC_OK) {
        throw ToolError(kExitLibrary,
                        std::string("LorvanAlgoInit returned ") + ResultName(handle.initResult()));
    }
    const JobReport r = EnhanceOne(o, handle.get(), o.inputs[0], o.output, o.compare);
    if (r.noMoon) {
        throw ToolError(kExitNoMoon, o.inputs[0] + ": no moon found (" + r.why +
                                         "); nothing written, give it with --moon L,T,W,H");
    }
    if (!o.quiet)
        PrintReport(r, o.output, o.compare);
    return kExitOk;
}

std::string BaseName(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool SameFile(const std::string& a, const std::string& b) {
    struct stat sa, sb;
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

class Progress {
public:
    Progress(size_t total, bool bar) : total_(total), bar_(bar) {}

    // Prints a line on `stream` above the bar.
    void Line(FILE* stream, const std::string& text) {
        std::lock_guard<std::mutex> lock(mutex_);
        Clear();
        std::fprintf(stream, "%s\n", text.c_str());
        std::fflush(stream);
        Draw();
    }
    void Start() {
        std::lock_guard<std::mutex> lock(mutex_);
        Draw();
    }
    void Finished(int kind) {
        std::lock_guard<std::mutex> lock(mutex_);
        ++counts_[kind];
        Draw();
    }
    void End() {
        std::lock_guard<std::mutex> lock(mutex_);
        Clear();
    }
    int count(int kind) const { return counts_[kind]; }

private:
    void Clear() {
        if (bar_)
            std::fputs("\r\033[K", stderr);
    }
    void Draw() {
        if (!bar_)
            return;
        const size_t done = static_cast<size_t>(counts_[0] + counts_[1] + counts_[2]);
        const int width = 30;
        const int filled = total_ == 0 ? width : static_cast<int>(done * width / total_);
        std::string bar(static_cast<size_t>(filled), '#');
        bar.resize(width, '.');
        std::fprintf(stderr, "\r[%s] %zu/%zu  done %d  skipped %d  failed %d", bar.c_str(), done,
                     total_, counts_[0], counts_[1], counts_[2]);
        std::fflush(stderr);
    }

    std::mutex mutex_;
    size_t total_;
    bool bar_;
    int counts_[3] = {0, 0, 0};
};

// A folder among the inputs stands for its pictures (with --raw: its files),
// in name order; `refusal` says why an input cannot be taken.
void ExpandInputs(const Options& o, std::vector<std::string>* inputs,
                  std::vector<std::string>* refusal) {
    for (const std::string& in : o.inputs) {
        struct stat st;
        DIR* dir = nullptr;
        if (::stat(in.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) ||
            (dir = opendir(in.c_str())) == nullptr) {
            inputs->push_back(in);
            refusal->emplace_back();
            continue;
        }
        std::vector<std::string> files;
        while (dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            const std::string path = in + (in.back() == '/' ? "" : "/") + name;
            struct stat file;
            if (name[0] == '.' || ::stat(path.c_str(), &file) != 0 || !S_ISREG(file.st_mode) ||
                (!o.raw && FormatOf(name) == ImageFormat::kUnknown)) {
                continue;
            }
            files.push_back(path);
        }
        closedir(dir);
        std::sort(files.begin(), files.end());
        if (files.empty()) {
            inputs->push_back(in);
            refusal->push_back(in + ": a folder without JPEG, PNG or TIFF files");
        }
        for (const std::string& f : files) {
            inputs->push_back(f);
            refusal->emplace_back();
        }
    }
}

int RunMany(const Options& o) {
    std::string error;
    if (!MakeFolders(o.outputDir, &error))
        throw ToolError(kExitOutput, error);
    std::vector<std::string> inputs, refusal;
    ExpandInputs(o, &inputs, &refusal);
    const size_t count = inputs.size();
    std::vector<std::string> outputs(count);
    std::map<std::string, size_t> byName;
    for (size_t i = 0; i < count; ++i) {
        if (!refusal[i].empty())
            continue;
        const std::string name = BaseName(inputs[i]);
        outputs[i] = o.outputDir + "/" + name;
        const auto seen = byName.find(name);
        if (seen != byName.end()) {
            refusal[i] = inputs[i] + ": same output name as " + inputs[seen->second];
        } else if (SameFile(inputs[i], outputs[i])) {
            refusal[i] = inputs[i] + ": would overwrite itself in " + o.outputDir;
        } else {
            byName[name] = i;
        }
    }
    unsigned jobs =
        o.jobs > 0 ? static_cast<unsigned>(o.jobs) : std::thread::hardware_concurrency();
    jobs = std::max(1u, std::min<unsigned>(jobs, static_cast<unsigned>(count)));

    Progress progress(count, isatty(STDERR_FILENO) == 1 && !o.quiet);
    progress.Start();
    std::atomic<size_t> next{0};
    const auto start = std::chrono::steady_clock::now();
    auto worker = [&]() {
        LibraryHandle handle;  // one per thread: calls on a handle must not overlap
        for (size_t i = next++; i < count; i = next++) {
            const std::string& in = inputs[i];
            try {
                if (!refusal[i].empty())
                    throw ToolError(kExitInput, refusal[i]);
                if (handle.initResult() != RC_OK) {
                    throw ToolError(kExitLibrary, in + ": LorvanAlgoInit returned " +
                                                      ResultName(handle.initResult()));
                }
                const JobReport r = EnhanceOne(o, handle.get(), in, outputs[i], "");
                if (r.noMoon) {
                    if (!o.quiet)
                        progress.Line(stdout, in + ": no moon found (" + r.why + "); skipped");
                    progress.Finished(1);
                    continue;
                }
                if (!o.quiet) {
                    char text[160];
                    std::snprintf(text, sizeof(text), " -> %s: moon %s, %s, %.1f ms",
                                  outputs[i].c_str(), RectText(r.moon).c_str(),
                                  ResultName(r.run.rc), r.run.totalMs);
                    progress.Line(stdout, in + text);
                }
                progress.Finished(0);
            } catch (const ToolError& e) {
                progress.Line(stderr, std::string("lorvan-enhance: ") + e.what());
                progress.Finished(2);
            } catch (const std::bad_alloc&) {
                progress.Line(stderr, "lorvan-enhance: " + in + ": out of memory");
                progress.Finished(2);
            } catch (const std::exception& e) {
                progress.Line(stderr, "lorvan-enhance: " + in + ": " + e.what());
                progress.Finished(2);
            }
        }
    };
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < jobs; ++t)
        threads.emplace_back(worker);
    for (std::thread& t : threads)
        t.join();
    progress.End();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!o.quiet || progress.count(2) > 0) {
        std::printf("done %d, skipped %d, failed %d, %.1f s on %u thread%s\n", progress.count(0),
                    progress.count(1), progress.count(2), seconds, jobs, jobs == 1 ? "" : "s");
    }
    return progress.count(2) > 0 ? kExitSomeFailed : kExitOk;
}

int Main(int argc, char** argv) {
    Options o;
    std::string error;
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (!ParseOptions(args, &o, &error)) {
        Fail(error + " (see --help)");
        return kExitUsage;
    }
    if (o.help) {
        std::fputs(kUsage, stdout);
        return kExitOk;
    }
    if (o.version) {
        std::printf("lorvan-enhance %s\n", LORVAN_VERSION);
        return kExitOk;
    }
    FindInstalledTree(LORVAN_TOOL_BUILD_DIR, LORVAN_PREFIX_FROM_TOOL);
    InitImageLibraries();
    ::signal(SIGINT, OnSignal);
    ::signal(SIGTERM, OnSignal);

    RedirectModelFile(o.model);
    CheckModel();
    TemporaryFolder scratch;
    const bool dumps = !o.dumpDir.empty() || !o.compare.empty();
    if (!o.dumpDir.empty()) {
        if (!MakeFolders(o.dumpDir, &error))
            throw ToolError(kExitOutput, error);
        RedirectDumpDirectory(o.dumpDir);
    } else if (!o.compare.empty()) {
        char path[] = "/tmp/lorvan-enhance-dumps-XXXXXX";
        if (mkdtemp(path) == nullptr) {
            throw ToolError(kExitInternal, std::string("cannot create a scratch folder (") +
                                               std::strerror(errno) + ")");
        }
        scratch.path = path;
        RedirectDumpDirectory(scratch.path);
    }
    PropertySetup properties;
    SetUpProperties(o, dumps, &properties);
    return o.batch() ? RunMany(o) : RunOne(o);
}

}  // namespace
}  // namespace lorvan_tool

int main(int argc, char** argv) {
    return lorvan_tool::RunTool("lorvan-enhance", [&] { return lorvan_tool::Main(argc, argv); });
}
