// lorvan-enhance: enhances the moon in photos through liblorvan, called
// exactly as a camera host calls it. See --help.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "batch_runner.h"
#include "compare_picture.h"
#include "detect_job.h"
#include "enhance_job.h"
#include "image_io.h"
#include "install_paths.h"
#include "interrupts.h"
#include "library_host.h"
#include "lorvan_algo.h"
#include "memory_gate.h"
#include "model_recipe.h"
#include "options.h"
#include "paths.h"
#include "sha256.h"
#include "stack_job.h"
#include "tool_error.h"

namespace lorvan_tool {
namespace {

// These two names take the place of scratch paths in messages and reports when the user gave the
// standard stream instead of a file.
constexpr char kStandardInput[] = "standard input";
constexpr char kStandardOutput[] = "standard output";

// Prints only; the caller returns the exit code itself. Failures found after option parsing are
// thrown as ToolError, which carries its own code.
void Fail(const std::string& message) {
    std::fprintf(stderr, "lorvan-enhance: %s\n", message.c_str());
}

// Goes to standard error, so a warning cannot mix with a picture or JSON sent to standard output.
void Warn(const Options& o, const std::string& message) {
    if (!o.quiet)
        std::fprintf(stderr, "lorvan-enhance: warning: %s\n", message.c_str());
}

// A folder this run made, removed at its end if it stayed empty.
struct EmptyFolderRemoval {
    // Empty means nothing to remove. Main fills it only when the dump folder did not exist before
    // the run.
    std::string path;
    ~EmptyFolderRemoval() {
        // rmdir refuses a folder that still has entries, so dumps written there keep it; that
        // refusal is expected and its result ignored.
        if (!path.empty())
            ::rmdir(path.c_str());
    }
};

// Throws kExitModel unless the file opens, is not a folder and has the tensors the library
// describes. It must follow RedirectModelFile, because ModelFileInUse answers with the redirected
// path. Checking here stops a bad model before any photo is worked.
void CheckModel() {
    const std::string model = ModelFileInUse();
    FILE* file = std::fopen(model.c_str(), "rb");
    if (file == nullptr) {
        throw ToolError(kExitModel, "model " + model + ": cannot read (" + std::strerror(errno) +
                                        "); build with scripts/build.sh or pass --model FILE");
    }
    std::fclose(file);
    // On Linux, fopen with "rb" succeeds on a folder and only reading it fails, so the open above
    // does not rule one out.
    if (IsFolder(model)) {
        throw ToolError(kExitModel, "model " + model + ": a folder, not a model file");
    }
    const std::string differs = ModelTensorsDiffer(model);
    if (!differs.empty()) {
        throw ToolError(kExitModel, "model " + model + ": model expects " + ModelTensorsText() +
                                        " (" + differs + ")");
    }
}

// What the model file says of the run that made it; nothing for a file
// that says nothing, cannot be read or is implausibly large for a model.
std::string ModelRecipeText(const std::string& model) {
    // 256 shifted left by 20 is 268435456 bytes (256 MiB). The limit is tested before the buffer
    // is allocated, so a wrong --model path to a huge file costs no memory.
    constexpr std::streamoff kMaxModelBytes = std::streamoff{256} << 20;
    // Opening at the end lets tellg give the size; the seekg(0) below has to come before the read.
    std::ifstream in(model, std::ios::binary | std::ios::ate);
    // A failed open gives -1, so the single test for size <= 0 covers a failed open, a failed
    // tellg and an empty file.
    const std::streamoff size = in ? static_cast<std::streamoff>(in.tellg()) : -1;
    if (size <= 0 || size > kMaxModelBytes)
        return std::string();
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    in.seekg(0);
    if (!in.read(reinterpret_cast<char*>(bytes.data()), size))
        return std::string();
    std::vector<std::pair<std::string, std::string>> entries;
    OnnxMetadata(bytes.data(), bytes.size(), &entries);
    return RecipeText(entries);
}

// Main returns through here before its own RedirectModelFile, so the redirection is done here too.
// An unreadable model shows up in the printed line but leaves the exit code at kExitOk.
int PrintVersion(const Options& o) {
    RedirectModelFile(o.model);
    const std::string model = ModelFileInUse();
    std::string hex, error;
    const std::string modelText = FileSha256(model, &hex, &error) ? "sha256 " + hex.substr(0, 12)
                                                                  : "unreadable (" + error + ")";
    // The library this run loaded, which may be another build than the tool's.
    std::string libraryVersion;
    const std::string library = LoadedLibraryFile(&libraryVersion);
    std::printf("lorvan-enhance %s, liblorvan %s (%s), model %s %s%s\n", LORVAN_VERSION,
                libraryVersion.c_str(), library.c_str(), model.c_str(), modelText.c_str(),
                ModelRecipeText(model).c_str());
    return kExitOk;
}

// A file of the run's scratch folder, made new (O_EXCL) and readable by the
// user alone; writing it again keeps that.
void CreatePrivateFile(const std::string& path) {
    // O_EXCL also refuses a symbolic link at that name, and makes a second call for the same path
    // fail. Each scratch file therefore needs its own name within the folder.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        throw ToolError(kExitInternal, "cannot create the scratch file " + path + " (" +
                                           std::strerror(errno) + ")");
    }
    ::close(fd);
}

// The library's switches come from a private property file: the user's lines
// and, when dumps are wanted, the output-dump switch.
void SetUpProperties(const Options& o, bool dumps, const std::string& folder) {
    // With neither user lines nor dumps no file is written and UsePropertyFile is not called.
    if (o.props.empty() && !dumps)
        return;
    std::string text;
    if (!o.props.empty()) {
        const std::vector<uint8_t> bytes = ReadFileBytes(o.props);
        text.assign(bytes.begin(), bytes.end());
        for (const std::string& warning : CheckPropertyLines(o.props, text))
            Warn(o, warning);
        // Without this, a last line lacking its newline would run into the switch added below:
        // "a=1" would become "a=1vendor.lorvan.dumpout=1".
        if (!text.empty() && text.back() != '\n')
            text += '\n';
    }
    if (dumps)
        text += "vendor.lorvan.dumpout=1\n";
    const std::string path = folder + "/properties";
    // Creating the file first fixes its mode at 0600; the fopen below then truncates that same
    // file and leaves the mode alone.
    CreatePrivateFile(path);
    FILE* file = std::fopen(path.c_str(), "wb");
    // The flush belongs to the test: a short text sits in the stdio buffer until then, so a full
    // disk may show only there. An empty text passes, as fwrite returns 0 and the size is 0.
    const bool written = file != nullptr &&
                         std::fwrite(text.data(), 1, text.size(), file) == text.size() &&
                         std::fflush(file) == 0;
    if (file != nullptr)
        std::fclose(file);
    if (!written)
        throw ToolError(kExitInternal, "cannot write the property file " + path);
    std::string error;
    if (!UsePropertyFile(path, &error))
        throw ToolError(kExitInternal, error);
}

// Gives the first extension listed for the format the bytes show, or an empty string when no
// format matches, which SpoolStandardInput turns into an error.
std::string SniffExtension(const std::vector<uint8_t>& b) {
    const PhotoFormat* format = FormatByContent(b);
    return format == nullptr ? "" : format->extensions.front();
}

// Standard input, kept in the run's folder under a name whose extension
// tells its format.
std::string SpoolStandardInput(const Options& o, const std::string& folder) {
    std::vector<uint8_t> bytes;
    uint8_t chunk[1 << 16];
    size_t n = 0;
    while ((n = std::fread(chunk, 1, sizeof(chunk), stdin)) > 0)
        bytes.insert(bytes.end(), chunk, chunk + n);
    // fread returns 0 both at the end of the input and on an error; only ferror tells a complete
    // picture from one cut short.
    if (std::ferror(stdin)) {
        throw ToolError(kExitInput, std::string(kStandardInput) + ": cannot read (" +
                                        std::strerror(errno) + ")");
    }
    if (bytes.empty())
        throw ToolError(kExitInput, std::string(kStandardInput) + ": empty");
    // A raw frame has no header to recognise, so --raw fixes the extension instead of looking at
    // the content.
    const std::string extension = o.raw ? ".nv12" : SniffExtension(bytes);
    if (extension.empty()) {
        throw ToolError(kExitInput,
                        std::string(kStandardInput) + ": not a " + ReadFormatNames() + " picture");
    }
    const std::string path = folder + "/stdin" + extension;
    CreatePrivateFile(path);
    WriteFileAtomically(path, bytes);
    return path;
}

// An empty `from` is returned early because find would match it at every position and the loop
// would not end.
std::string Replaced(std::string text, const std::string& from, const std::string& to) {
    if (from.empty())
        return text;
    // The search resumes after the inserted text, so a `to` that contains `from` is not replaced
    // again: "a" to "aa" in "aba" gives "aabaa" and stops.
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// Reads the whole file before writing the first byte, so a read failure leaves standard output
// untouched. The flush brings out write errors while they can still become a ToolError.
void CopyToStandardOutput(const std::string& path) {
    const std::vector<uint8_t> bytes = ReadFileBytes(path);
    if (std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size() ||
        std::fflush(stdout) != 0) {
        throw ToolError(kExitOutput, std::string(kStandardOutput) + ": cannot write (" +
                                         std::strerror(errno) + ")");
    }
}

// `to` is standard error when the picture itself goes to standard output. The names passed in are
// the ones to show, not scratch paths.
void PrintReport(FILE* to, const JobReport& r, const std::string& out, const std::string& compare) {
    // The rectangle the library worked, which may differ from the one given.
    const std::string worked = RectText(r.roi);
    if (!r.moonGiven) {
        std::fprintf(to, "moon: %s (found: disc centre %.0f,%.0f, radius %.0f)\n", worked.c_str(),
                     r.search.centerX, r.search.centerY, r.search.radius);
    } else if (RectText(LibraryRoi(r.moon)) == worked && RectText(r.moon) != worked) {
        // Chosen only when rounding alone explains the difference, for example a left edge given
        // as 1003 and worked as 1000.
        std::fprintf(to, "moon: %s (given %s, rounded down to multiples of 8 by the library)\n",
                     worked.c_str(), RectText(r.moon).c_str());
    } else {
        std::fprintf(to, "moon: %s (given)\n", worked.c_str());
    }
    // Both rectangles are rounded before they are compared, so plain rounding is not reported as a
    // move by the library.
    const Rect asked = LibraryRoi(r.moon);
    const Rect used = LibraryRoi(r.run.used);
    if (RectText(asked) != RectText(used))
        std::fprintf(to, "library moved the rectangle to %s\n", RectText(used).c_str());
    std::fprintf(to, "library: %s\n", ResultName(r.run.rc));
    for (const auto& stage : r.run.stages) {
        std::fprintf(to, "  %-20s %9.2f ms\n", stage.first.c_str(), stage.second);
    }
    std::fprintf(to, "  %-20s %9.2f ms (photo in and out: %.0f ms)\n", "total", r.run.totalMs,
                 r.wallMs);
    if (r.detailPass) {
        std::fprintf(to, "detail pass (identity network, rectangle over %d px): %.2f ms\n",
                     kWorkingSquareSide, r.detailMs);
    }
    if (r.changedPixels == 0)
        std::fprintf(to, "the library changed no pixel: IN itself is the unchanged photo\n");
    std::fprintf(to, "wrote %s\n", out.c_str());
    if (!compare.empty())
        std::fprintf(to, "wrote %s (before | soft mask | after)\n", compare.c_str());
}

// What one photo's run refuses before any work: names that would destroy
// the input or the result, and outputs of the wrong kind.
void CheckNames(const Options& o) {
    // Looks at the first input only, which is why Main calls it just for a single photo being
    // enhanced.
    const std::string& in = o.inputs[0];
    const std::string& out = o.output;
    // A standard stream has no path to compare, so the tests below skip whichever side is one.
    const bool inFile = in != kStandardStream, outFile = out != kStandardStream;
    if (inFile && outFile && !o.force && SameFile(in, out)) {
        throw ToolError(kExitUsage,
                        out + ": OUT is IN itself; nothing written (-f replaces the original)");
    }
    // Unlike OUT over IN, these two clashes are refused even with -f.
    if (!o.compare.empty()) {
        if (outFile && SameFile(o.compare, out)) {
            throw ToolError(kExitUsage,
                            o.compare + ": --compare names OUT itself; nothing written");
        }
        if (inFile && SameFile(o.compare, in)) {
            throw ToolError(kExitUsage, o.compare + ": --compare names IN itself; nothing written");
        }
    }
    // With --raw, an OUT such as moon.jpg would hold bytes that its extension misdescribes, so an
    // extension of a known picture format is refused.
    if (o.raw && outFile && FormatOf(out) != ImageFormat::kUnknown) {
        throw ToolError(kExitOutput, out +
                                         ": --raw writes a headerless NV12 frame, not a picture; "
                                         "give OUT another extension (.nv12, .yuv)");
    }
    if (o.noClobber && outFile && Exists(out))
        throw ToolError(kExitOutput, out + ": exists; nothing written (-n)");
}

// Turns standard streams into files in workFolder, so that the steps between deal only with paths,
// and turns those paths back into readable names in whatever is printed or thrown. Returns an exit
// code for --detect; enhancing returns kExitOk or throws.
int RunOne(const Options& given, const std::string& workFolder) {
    Options o = given;
    std::string in = o.inputs[0], out = o.output;
    if (in == kStandardStream)
        in = SpoolStandardInput(o, workFolder);
    // Detection prints text and makes no picture, so OUT plays no part in it.
    const bool toStdout = !o.detect && out == kStandardStream;
    if (toStdout) {
        // A stream has no extension to choose the output format by, so it is derived from the
        // input's, which for standard input was sniffed while spooling.
        out = workFolder + "/stdout" + (o.raw ? ".nv12" : OutputExtensionFor(in));
        CreatePrivateFile(out);
    }
    const std::string inName = o.inputs[0] == kStandardStream ? kStandardInput : in;
    try {
        if (o.detect) {
            const Detection d = DetectOne(o, in);
            std::printf("%s\n",
                        (o.json ? DetectionJson(inName, d) : DetectionText(inName, d)).c_str());
            // Finding no moon is an answer here, printed like any other and told apart by the exit
            // code; when enhancing, the same case is thrown as an error.
            return d.search.found ? kExitOk : kExitNoMoon;
        }
        // Made after the detection branch has returned, so detecting does not initialise the
        // library. Its scope is the try block, so it is released before the catch below runs.
        LibraryHandle handle;
        if (handle.initResult() != RC_OK) {
            throw ToolError(kExitLibrary, std::string("LorvanAlgoInit returned ") +
                                              ResultName(handle.initResult()));
        }
        const JobReport r = EnhanceOne(o, handle.get(), in, out, o.compare);
        for (const std::string& warning : r.warnings) {
            std::string line = Replaced(warning, in, inName);
            Warn(o, toStdout ? Replaced(line, out, kStandardOutput) : line);
        }
        if (r.noMoon) {
            // Uses the working path on purpose: the catch below swaps it for the name to show.
            throw ToolError(kExitNoMoon, in + ": no moon found (" + r.why +
                                             "); nothing written, give it with --moon L,T,W,H");
        }
        // Comes after the no-moon check, so nothing reaches standard output unless there is a
        // finished picture.
        if (toStdout)
            CopyToStandardOutput(out);
        if (!r.note.empty() && !o.json)
            Warn(o, inName + ": " + r.note);
        // Standard output holds the picture's bytes in that case, and report text among them would
        // corrupt it.
        FILE* report = toStdout ? stderr : stdout;
        const std::string outName = toStdout ? kStandardOutput : out;
        if (o.json) {
            // JSON is printed even with --quiet, which silences only the readable report and the
            // warnings.
            std::fprintf(report, "%s\n", EnhancedJson(inName, outName, r).c_str());
        } else if (!o.quiet) {
            PrintReport(report, r, outName, o.compare);
        }
        return kExitOk;
    } catch (const ToolError& e) {
        // Rethrows with the same code but readable names: a message starting with the spooled
        // file's path starts with "standard input" instead. Exceptions of other types pass through
        // unchanged.
        std::string message = Replaced(e.what(), in, inName);
        if (toStdout)
            message = Replaced(message, out, kStandardOutput);
        throw ToolError(e.code(), message);
    }
}

// Sets up process-wide state in a fixed order, then hands over to RunOne, RunMany or RunStack.
// Model path, dump folder and properties have to be settled before the first LibraryHandle is
// made. Failures past option parsing leave as ToolError, so cleanup here relies on destructors.
int Main(int argc, char** argv) {
    Options o;
    std::string error;
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (!ParseOptions(args, &o, &error)) {
        Fail(error + " (see --help)");
        return kExitUsage;
    }
    if (o.help) {
        std::fputs(UsageText().c_str(), stdout);
        return kExitOk;
    }
    FindInstalledTree(LORVAN_TOOL_BUILD_DIR, LORVAN_PREFIX_FROM_TOOL);
    if (o.version)
        return PrintVersion(o);
    InitImageLibraries();
    // Comes before any job: under an address-space limit it may call setenv for ZR_NN_THREADS,
    // which must not race with threads reading the environment.
    FitThreadsToAddressSpace();
    // A file-size limit or a closed pipe fails the write that meets it
    // instead of ending the run before it has cleaned up.
    ::signal(SIGXFSZ, SIG_IGN);
    ::signal(SIGPIPE, SIG_IGN);
    StartInterruptWatch();
    // A folder stands for its photos.
    const bool many = o.batch() || (o.detect && IsFolder(o.inputs[0]));
    // Batches, detection and stacking skip this check, which knows only one input and one enhanced
    // output.
    if (!many && !o.detect && !o.stack)
        CheckNames(o);

    // Holds the spooled input, the picture bound for standard output and the property file, so it
    // must stay in scope until the run returns.
    ScratchFolder work("lorvan-enhance");
    // Detection leaves here, before the model check, the dump folders and the property file, none
    // of which it sets up.
    if (o.detect)
        return many ? RunMany(o) : RunOne(o, work.path());

    RedirectModelFile(o.model);
    CheckModel();
    std::unique_ptr<ScratchFolder> scratch;  // the dumps --compare reads its soft mask from
    const bool dumps = !o.dumpDir.empty() || !o.compare.empty();
    EmptyFolderRemoval madeForDumps;
    if (!o.dumpDir.empty()) {
        // Has to be asked before MakeFolders, after which the folder exists either way and one the
        // user already had could be taken for ours.
        if (!Exists(o.dumpDir))
            madeForDumps.path = o.dumpDir;
        if (!MakeFolders(o.dumpDir, &error))
            throw ToolError(kExitOutput, error);
        // Destructors do not run when a signal ends the process, so the folder is registered for
        // that case as well.
        if (!madeForDumps.path.empty())
            RemoveOnSignalIfEmpty(o.dumpDir);
        RedirectDumpDirectory(o.dumpDir);
    } else if (!o.compare.empty()) {
        // Reached only when no dump folder was given; otherwise the dumps go to the user's folder
        // and no second one is made.
        scratch = std::make_unique<ScratchFolder>("lorvan-enhance-dumps");
        RedirectDumpDirectory(scratch->path());
    }
    // The scratch folder of `work` is used rather than the dump folder, so the property file does
    // not end up among the user's dumps.
    SetUpProperties(o, dumps, work.path());
    if (o.stack)
        return RunStack(o);
    return many ? RunMany(o) : RunOne(o, work.path());
}

}  // namespace
}  // namespace lorvan_tool

int main(int argc, char** argv) {
    // Main lets ToolError escape, so it runs inside RunTool, whose return value becomes the exit
    // status.
    return lorvan_tool::RunTool("lorvan-enhance", [&] { return lorvan_tool::Main(argc, argv); });
}
