/*
 * Runs the library's frames and stands between the library and the system by defining fopen,
 * fwrite, fflush, fclose and the Android log calls itself. ProcessHostFrame points thread-local
 * variables at its own collectors and calls the library; the replaced functions, running on the
 * same thread, fill them with log lines, dump paths and write errors. It then clears the pointers
 * and returns timings and errors, or throws when a dump failed. The redirections for the whole run
 * are plain globals, so they must be set before frames run; a call's RunFiles take precedence over
 * them.
 */
#include "library_host.h"

#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <thread>
#include <type_traits>

#include "cpu_budget.h"
#include "host_camera.h"
#include "image_io.h"
#include "install_paths.h"
#include "lorvan_algo.h"
#include "lorvan_config.h"
#include "memory_gate.h"
#include "model/model_contract.h"
#include "tool_error.h"
#include "zr_nn_records.h"
#include "zr_nn_stand_in_controls.h"

namespace lorvan_tool {
namespace {

// Written before the first handle, read-only afterwards.
std::string g_modelFile;
// Empty, or ends with a slash, as RedirectDumpDirectory stores it.
std::string g_dumpDir;

// The library logs and opens its files on the calling thread, so each
// frame's lines and dumps are collected per thread.
thread_local std::vector<std::pair<int, std::string>>* t_lines = nullptr;
// Also marks that a frame is running on this thread: fopen redirects only while it is set.
thread_local std::vector<std::string>* t_dumps = nullptr;
// Borrowed from the caller of ProcessHostFrame for the length of one library call.
thread_local const RunFiles* t_files = nullptr;
thread_local std::string t_dumpDir;
std::atomic<bool> g_dumpsRefused{false};
// Held while a dump is opened and registered, so that once RefuseDumps
// returns every dump file made is registered for removal.
std::mutex g_dumpOpens;

// The call's own model comes before the one for the whole run. An empty result means that the
// library's open is not redirected.
const std::string& ModelFileOfCall() {
    return t_files != nullptr && !t_files->modelFile.empty() ? t_files->modelFile : g_modelFile;
}

// The call's folder comes first, then the thread's, then the run's; when all are empty, fopen
// keeps LORVAN_DUMP_DIR. The call's folder may lack the final slash, which fopen adds.
const std::string& DumpDirOfCall() {
    if (t_files != nullptr && !t_files->dumpDir.empty())
        return t_files->dumpDir;
    return !t_dumpDir.empty() ? t_dumpDir : g_dumpDir;
}

// A dump file the library holds open in this frame, and the first error of
// its writes.
struct OpenDump {
    FILE* file;
    std::string path;
};
// Lives on the stack of ProcessHostFrame. Its destructor releases the pending slots on a throw as
// well, by which time the frame's dumps have been unlinked.
struct DumpWatch {
    std::vector<OpenDump> open;
    std::vector<std::pair<std::string, int>> failed;  // path, errno
    // The frame's dumps as a signal would find them: all removed, since a
    // frame's dumps are all there or none.
    std::vector<int> pending;
    ~DumpWatch() {
        for (const int slot : pending)
            ReleasePendingFile(slot);
    }
};
thread_local DumpWatch* t_watch = nullptr;

template <typename Fn>
Fn Real(const char* name) {
    // RTLD_NEXT starts the search after this binary and so finds the C library's function. A plain
    // lookup could find the replacement below, which would then call itself without end.
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

using FopenFn = FILE* (*)(const char*, const char*);
using FwriteFn = size_t (*)(const void*, size_t, size_t, FILE*);
using FileFn = int (*)(FILE*);

FopenFn RealFopen() {
    static const FopenFn real = Real<FopenFn>("fopen");
    return real;
}

// Keeps one error for each path, the first, since later ones tend to follow from it. t_watch must
// be set.
void NoteFailure(const std::string& path, int error) {
    for (const auto& f : t_watch->failed) {
        if (f.first == path)
            return;
    }
    t_watch->failed.emplace_back(path, error);
}

// The open dump `file`, or null when it is none.
OpenDump* DumpOf(FILE* file) {
    // The result points into t_watch->open and holds only until that vector changes.
    if (t_watch == nullptr)
        return nullptr;
    for (OpenDump& d : t_watch->open) {
        if (d.file == file)
            return &d;
    }
    return nullptr;
}

void Record(int priority, const char* format, va_list args) {
    if (t_lines == nullptr)
        return;
    // A longer line is cut to 2047 characters. Lines logged outside a frame have been dropped
    // above.
    char text[2048];
    std::vsnprintf(text, sizeof(text), format, args);
    t_lines->emplace_back(priority, text);
}

// The library's own open of its model: the file named at run time, the
// compiled-in path, or the model beside the library (a path that ends with
// the way there from the library's folder).
bool IsLibraryModel(const char* path) {
    // The order of the three cases is that of ModelFileInUse. The first that is set decides alone:
    // with the variable set, a path equal to the compiled-in one does not match.
    const char* named = std::getenv("LORVAN_MODEL_FILE");
    if (named != nullptr && named[0] != '\0')
        return std::strcmp(path, named) == 0;
    if (LORVAN_MODEL_PATH[0] != '\0')
        return std::strcmp(path, LORVAN_MODEL_PATH) == 0;
    static const std::string tail = std::string("/") + LORVAN_MODEL_FROM_LIBRARY;
    const size_t length = std::strlen(path);
    // With a tail of "/m.bin", "/opt/lib/m.bin" matches and "/opt/lib/am.bin" does not, because
    // the tail includes the slash. The path must be longer than the tail.
    return length > tail.size() && tail.compare(0, tail.size(), path + length - tail.size()) == 0;
}

// From an installed tree, the property store installed with it.
std::string PropertyStorePath() {
    const std::string installed = InstalledFile(LORVAN_INSTALLED_PROPERTY_STORE);
    return installed.empty() ? std::string(LORVAN_PROPERTY_STORE_PATH) : installed;
}

// Reads a line such as "[LORVAN_TIME]===Blur ===cost: 12.5" as stage "Blur" and 12.5 ms. On false
// both outputs are left as they were.
bool ParseTiming(const std::string& line, std::string* stage, double* ms) {
    static const char kMarker[] = "[LORVAN_TIME]===";
    const size_t at = line.find(kMarker);
    if (at == std::string::npos)
        return false;
    // sizeof counts the terminating zero, hence the 1 taken off.
    const size_t nameStart = at + sizeof(kMarker) - 1;
    const size_t nameEnd = line.find("===", nameStart);
    const size_t cost = line.find("cost:", nameStart);
    if (nameEnd == std::string::npos || cost == std::string::npos)
        return false;
    std::string name = line.substr(nameStart, nameEnd - nameStart);
    while (!name.empty() && name.back() == ' ')
        name.pop_back();
    *stage = name;
    *ms = std::strtod(line.c_str() + cost + 5, nullptr);
    return true;
}

}  // namespace

// An empty `path` asks for the installed model, so FindInstalledTree must have run before. From
// the build tree the result stays empty, and the library opens its own model.
void RedirectModelFile(const std::string& path) {
    // From an installed tree, the model installed with it.
    g_modelFile = path.empty() ? InstalledFile(LORVAN_INSTALLED_MODEL) : path;
}

void RedirectDumpDirectory(const std::string& dir) {
    g_dumpDir = dir;
    if (!g_dumpDir.empty() && g_dumpDir.back() != '/')
        g_dumpDir += '/';
}

// Affects frames run on the calling thread only, so each worker has to set its own.
void SetThreadDumpDirectory(const std::string& dir) {
    t_dumpDir = dir;
    if (!t_dumpDir.empty() && t_dumpDir.back() != '/')
        t_dumpDir += '/';
}

// Taking the lock waits for a dump open under way to be registered. From then on fopen fails the
// library's dump opens with EINTR, and EndBySignal can remove what is pending.
void RefuseDumps() {
    std::lock_guard<std::mutex> lock(g_dumpOpens);
    g_dumpsRefused = true;
}

std::string ModelFileInUse() {
    if (!g_modelFile.empty())
        return g_modelFile;
    const char* named = std::getenv("LORVAN_MODEL_FILE");
    if (named != nullptr && named[0] != '\0')
        return named;
    if (LORVAN_MODEL_PATH[0] != '\0')
        return LORVAN_MODEL_PATH;
    // The model beside the library, as the library finds it.
    std::string version;
    // When the library's file is unknown there is no slash: npos + 1 wraps to 0, the folder is
    // empty and the relative path is returned alone.
    const std::string library = LoadedLibraryFile(&version);
    return library.substr(0, library.find_last_of('/') + 1) + LORVAN_MODEL_FROM_LIBRARY;
}

std::string LoadedLibraryFile(std::string* version) {
    *version = "unknown";
    Dl_info info;
    // Asks which loaded object holds LorvanAlgoInit, so the answer is the library in use and not
    // one found by a search.
    if (::dladdr(reinterpret_cast<void*>(&LorvanAlgoInit), &info) == 0 ||
        info.dli_fname == nullptr) {
        return "unknown";
    }
    char resolved[PATH_MAX];
    const std::string file =
        ::realpath(info.dli_fname, resolved) != nullptr ? resolved : info.dli_fname;
    const std::string name = file.substr(file.find_last_of('/') + 1);
    static const std::string kStem = "liblorvan.so.";
    // "liblorvan.so.1.2" gives version "1.2"; a file without such a suffix leaves "unknown".
    if (name.rfind(kStem, 0) == 0 && name.size() > kStem.size())
        *version = name.substr(kStem.size());
    return file;
}

namespace {

// The runtime's calls, found in the runtime the library loaded (whatever
// scope it was loaded into): the tool links only the library, and a runtime
// without the stand-in's controls just goes without what needs them.
template <typename F>
F RuntimeCall(const char* name) {
    // RTLD_NOLOAD yields a handle only if the runtime is already in the process, so this never
    // brings in a second one. The static is set once for each function type and keeps a null, so
    // the library must be loaded before the first call. A name that is not found gives null, which
    // callers have to check.
    static void* const runtime = ::dlopen("libZrNNAdapter.so", RTLD_LAZY | RTLD_NOLOAD);
    return reinterpret_cast<F>(::dlsym(runtime != nullptr ? runtime : RTLD_DEFAULT, name));
}

}  // namespace

std::string ModelTensorsText() {
    namespace contract = lorvan::contract;
    static_assert(std::is_same<contract::Element, float>::value, "the text says floats");
    const std::string side = std::to_string(contract::kSquareSide);
    return std::to_string(contract::kBatch) + "×" + std::to_string(contract::kChannels) + "×" +
           side + "×" + side + " floats, \"" + contract::kInputName + "\" in and \"" +
           contract::kOutputName + "\" out";
}

// Loads the model into a manager of its own, apart from any library handle, and returns the
// runtime's reason if the tensors differ. An empty result means either that they agree or that it
// could not be told: a call is missing, the file is empty or too large, no manager could be made,
// or the load failed in another way.
std::string ModelTensorsDiffer(const std::string& path) {
    const auto create =
        RuntimeCall<decltype(&NNModelManagerCreateWithConfig)>("NNModelManagerCreateWithConfig");
    const auto load = RuntimeCall<decltype(&NNModelLoadFromBuffer)>("NNModelLoadFromBuffer");
    const auto unload = RuntimeCall<decltype(&NNModelUnload)>("NNModelUnload");
    const auto destroy = RuntimeCall<decltype(&NNModelManagerDestroy)>("NNModelManagerDestroy");
    const auto lastError = RuntimeCall<decltype(&ZrNNStandInLastError)>("ZrNNStandInLastError");
    const std::vector<uint8_t> bytes = ReadFileBytes(path);
    // The upper limit on the size keeps the cast to uint32_t below from losing bits.
    if (create == nullptr || load == nullptr || unload == nullptr || destroy == nullptr ||
        lastError == nullptr || bytes.empty() || bytes.size() > UINT32_MAX) {
        return std::string();
    }
    const ModelManagerConfig managerConfig = ZrNNManagerConfig();
    namespace contract = lorvan::contract;
    const TensorBufferConfig input = ZrNNTensorConfig(contract::kChannels, contract::kSquareSide,
                                                      contract::kSquareSide, contract::kInputName);
    const TensorBufferConfig output = ZrNNTensorConfig(
        contract::kChannels, contract::kSquareSide, contract::kSquareSide, contract::kOutputName);
    // `info` is built from pointers to these arrays and to `bytes`, so all of them have to stay
    // alive until the load is over.
    const TensorBufferConfig* inputs[1] = {&input};
    const TensorBufferConfig* outputs[1] = {&output};
    const ModelLoadInfo info =
        ZrNNLoadInfo("lorvan", bytes.data(), static_cast<uint32_t>(bytes.size()), inputs, outputs);
    NNModelManager* manager = create(&managerConfig);
    if (manager == nullptr) {
        return std::string();
    }
    std::string why;
    // Only this code means that the tensors differ; other load errors leave `why` empty.
    if (load(manager, &info, 1) == NN_ERR_TENSORS_DIFFER) {
        why = lastError();
        const std::string prefix = "model rejected: ";
        if (why.rfind(prefix, 0) == 0) {
            why.erase(0, prefix.size());
        }
    }
    unload(manager);
    destroy(manager);
    return why;
}

void ShareCoresAmongJobs(unsigned jobs) {
    const auto setThreads = RuntimeCall<decltype(&ZrNNStandInSetThreads)>("ZrNNStandInSetThreads");
    // A thread count set by the user in the environment wins, and zero jobs would divide by zero
    // below.
    if (setThreads == nullptr || std::getenv("ZR_NN_THREADS") != nullptr || jobs == 0) {
        return;
    }
    // 8 cores and 3 jobs give 2 threads each; 4 cores and 8 jobs give 0, raised to 1.
    setThreads(static_cast<int32_t>(std::max(1u, UsableCores() / jobs)));
}

bool UsePropertyFile(const std::string& propertyFile, std::string* error) {
    const std::string store = PropertyStorePath();
    // RTLD_GLOBAL offers the store's symbols to libraries loaded later. The handle is not kept or
    // closed, so the store stays loaded until the process ends.
    if (dlopen(store.c_str(), RTLD_NOW | RTLD_GLOBAL) == nullptr) {
        // dlerror clears its message when read, so it is called once and the result kept.
        const char* why = dlerror();
        *error = "cannot load the property store " + store + " (" +
                 (why != nullptr ? why : "unknown") + ")";
        return false;
    }
    // Changes the environment of the whole process, which other threads must not be reading
    // meanwhile; call this before workers start.
    setenv("LORVAN_PROPERTY_FILE", propertyFile.c_str(), 1);
    return true;
}

const char* ResultName(int32_t rc) {
    switch (rc) {
        case RC_OK:
            return "RC_OK";
        case RC_Failed:
            return "RC_Failed";
        case RC_NullPointer:
            return "RC_NullPointer";
        case RC_InvalidArgument:
            return "RC_InvalidArgument";
        // This value has no RC_ name here; as two equal cases would not compile, it differs from
        // the four above.
        case -1:
            return "-1 (empty rectangle, failed copy or model failure)";
        default:
            return "unknown result";
    }
}

// Does not throw when the library refuses: initResult_ keeps the code, and the null handle makes
// the destructor skip LorvanAlgoDeinit.
LibraryHandle::LibraryHandle() {
    LorvanAlgoInitParam init;
    std::memset(&init, 0, sizeof(init));
    init.configPath = "";
    init.allocator = hostsim::Allocator();
    initResult_ = LorvanAlgoInit(&handle_, &init, sizeof(init));
    if (initResult_ != RC_OK)
        handle_ = nullptr;
}

LibraryHandle::~LibraryHandle() {
    if (handle_ != nullptr)
        LorvanAlgoDeinit(&handle_);
}

HostFrame::HostFrame(int width, int height, int stride)
    : width_(width),
      height_(height),
      stride_(stride),
      buffer_(new hostsim::Frame(static_cast<uint32_t>(Nv12Frame::SpanOf(stride, height)))) {}

HostFrame::~HostFrame() = default;

uint8_t* HostFrame::luma() { return buffer_->data(); }
const uint8_t* HostFrame::luma() const { return buffer_->data(); }
size_t HostFrame::size() const { return buffer_->size(); }

// One layout, taken from `src`, describes both frames, so `dst` must have the same size and
// stride. Throws ToolError when a dump could not be written, even if the library itself returned
// RC_OK.
FrameRun ProcessHostFrame(void* handle, HostFrame& src, HostFrame* dst, const Rect& moon,
                          bool fusion, const RunFiles& files) {
    const hostsim::FrameLayout layout{src.width(), src.height(), src.stride()};
    LorvanAlgoProcessParam p =
        hostsim::ProcessParamFor(src.buffer(), layout, dst->buffer(), layout, moon.left, moon.top,
                                 moon.width, moon.height, fusion);

    FrameRun run;
    std::vector<std::pair<int, std::string>> lines;
    DumpWatch watch;
    t_lines = &lines;
    t_dumps = &run.dumps;
    t_files = &files;
    t_watch = &watch;
    // The count is per thread, so a change across the call means that an allocation was refused in
    // this frame and not in another job's.
    const size_t refusedBefore = hostsim::RefusedOnThisThread();
    run.rc = LorvanAlgoProcess(handle, &p, sizeof(p));
    run.memoryShort = run.rc != RC_OK && (hostsim::RefusedOnThisThread() != refusedBefore ||
                                          AddressSpaceShort(kModelRunAddressSpace));
    // Cleared before anything below can throw or return, because the pointers lead to locals of
    // this call. With t_dumps null, the tool's own fopen calls pass straight through again.
    t_lines = nullptr;
    t_dumps = nullptr;
    t_files = nullptr;
    t_watch = nullptr;
    if (!watch.failed.empty()) {
        // A frame's dumps are all there or none: a partial one would pass for
        // the stage's image.
        for (const std::string& dump : run.dumps)
            ::unlink(dump.c_str());
        // A dump whose open failed is in this list but not in run.dumps. One that is in both is
        // unlinked twice, and the second attempt just fails.
        for (const auto& f : watch.failed)
            ::unlink(f.first.c_str());
        // The message names the first failure and counts the rest: three failed files give "and 2
        // more".
        const auto& first = watch.failed.front();
        throw ToolError(kExitOutput,
                        first.first + ": cannot write the library's dump (" +
                            std::strerror(first.second) + ")" +
                            (watch.failed.size() > 1
                                 ? " and " + std::to_string(watch.failed.size() - 1) + " more"
                                 : std::string()));
    }

    // Read from the parameters after the call, so that a rectangle the library wrote back there is
    // the one reported.
    run.used =
        Rect{p.moonPositionLeft, p.moonPositionTop, p.moonPositionWidth, p.moonPositionHeight};
    for (const auto& line : lines) {
        std::string stage;
        double ms = 0;
        // A timing line is taken at any priority. The one for LorvanAlgoProcess covers the whole
        // call and becomes the total; the others stay in the order logged.
        if (ParseTiming(line.second, &stage, &ms)) {
            if (stage == "LorvanAlgoProcess") {
                run.totalMs = ms;
            } else {
                run.stages.emplace_back(stage, ms);
            }
        } else if (line.first >= 6) {
            // Android's priority 6 is ERROR and 7 is FATAL; lower lines that are not timings are
            // dropped.
            std::string text = line.second;
            while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
                text.pop_back();
            run.errors.push_back(text);
        }
    }
    return run;
}

// Copies `src` into a host frame, runs it and copies the result out. `src.bytes` must hold at
// least the frame's full span, since memcpy reads that much. `dst` takes the geometry of `src`,
// and is untouched if the run throws.
FrameRun ProcessFrame(void* handle, const Nv12Frame& src, Nv12Frame* dst, const Rect& moon,
                      bool fusion, const RunFiles& files) {
    HostFrame srcFrame(src.width, src.height, src.stride),
        dstFrame(src.width, src.height, src.stride);
    std::memcpy(srcFrame.luma(), src.bytes.data(), srcFrame.size());
    FrameRun run = ProcessHostFrame(handle, srcFrame, &dstFrame, moon, fusion, files);
    dst->width = src.width;
    dst->height = src.height;
    dst->stride = src.stride;
    dst->bytes.assign(dstFrame.luma(), dstFrame.luma() + dstFrame.size());
    return run;
}

}  // namespace lorvan_tool

// The library's Android log, kept per frame instead of printed.
extern "C" __attribute__((visibility("default"))) int __android_log_vprint(int priority,
                                                                           const char* tag,
                                                                           const char* format,
                                                                           va_list args) {
    (void)tag;
    lorvan_tool::Record(priority, format, args);
    return 1;
}

extern "C" __attribute__((visibility("default"))) int __android_log_print(int priority,
                                                                          const char* tag,
                                                                          const char* format, ...) {
    (void)tag;
    va_list args;
    va_start(args, format);
    lorvan_tool::Record(priority, format, args);
    va_end(args);
    return 1;
}

// The library opens its model and dump files by fixed paths; the host sends
// them where the command line asked.
extern "C" __attribute__((visibility("default"))) FILE* fopen(const char* path, const char* mode) {
    // Only the library's own opens, made inside a frame on this thread.
    if (path != nullptr && lorvan_tool::t_dumps != nullptr) {
        // An empty name skips the redirection, and the library's path is opened as it stands.
        const std::string& model = lorvan_tool::ModelFileOfCall();
        if (!model.empty() && lorvan_tool::IsLibraryModel(path)) {
            return lorvan_tool::RealFopen()(model.c_str(), mode);
        }
        static const size_t dumpDirLength = std::strlen(LORVAN_DUMP_DIR);
        // Takes only files directly in the dump folder, and not the pushback file. LORVAN_DUMP_DIR
        // has to include its final slash: without it the rest of the path would begin with one,
        // and the strchr test would turn the file away.
        if (std::strncmp(path, LORVAN_DUMP_DIR, dumpDirLength) == 0 &&
            std::strchr(path + dumpDirLength, '/') == nullptr &&
            std::strcmp(path, LORVAN_PUSHBACK_PATH) != 0) {
            const bool writing = mode != nullptr && mode[0] != 'r';
            // Sent to /dev/null and not refused, so the library's writes still succeed. Such a
            // file is not listed in run.dumps or watched.
            if (writing && lorvan_tool::t_files != nullptr && lorvan_tool::t_files->discardDumps) {
                return lorvan_tool::RealFopen()("/dev/null", mode);
            }
            std::lock_guard<std::mutex> lock(lorvan_tool::g_dumpOpens);
            if (lorvan_tool::g_dumpsRefused) {
                // Not noted as a failure, so a frame caught by the signal does not throw because
                // of it.
                errno = EINTR;
                return nullptr;
            }
            const std::string& dir = lorvan_tool::DumpDirOfCall();
            std::string target = dir.empty() ? std::string(LORVAN_DUMP_DIR) : dir;
            if (!target.empty() && target.back() != '/')
                target += '/';
            // With the folder "/out", a dump named "a.bin" goes to "/out/a.bin".
            target += path + dumpDirLength;
            FILE* file = lorvan_tool::RealFopen()(target.c_str(), mode);
            // A file opened for reading is not registered, or it would be removed as if the frame
            // had made it.
            if (writing && lorvan_tool::t_watch != nullptr) {
                if (file == nullptr) {
                    lorvan_tool::NoteFailure(target, errno);
                } else {
                    lorvan_tool::t_dumps->push_back(target);
                    lorvan_tool::t_watch->open.push_back({file, target});
                    lorvan_tool::t_watch->pending.push_back(
                        lorvan_tool::RegisterPendingFile(target));
                }
            }
            return file;
        }
    }
    return lorvan_tool::RealFopen()(path, mode);
}

// Writes into the library's dumps: the first error of each file is kept.
extern "C" __attribute__((visibility("default"))) size_t fwrite(const void* data, size_t size,
                                                                size_t count, FILE* file) {
    static const lorvan_tool::FwriteFn real = lorvan_tool::Real<lorvan_tool::FwriteFn>("fwrite");
    const size_t written = real(data, size, count, file);
    // With a size of 0 fwrite returns 0 without an error, so that case is left out.
    if (written < count && size != 0) {
        // Saved because noting the failure may allocate and change errno, which the library should
        // see as the write left it.
        const int error = errno;
        if (const lorvan_tool::OpenDump* dump = lorvan_tool::DumpOf(file))
            lorvan_tool::NoteFailure(dump->path, error);
        errno = error;
    }
    return written;
}

// Written data may sit in the stream's buffer, so a full disk can show only here or in fclose,
// after each fwrite has succeeded. A null `file` flushes all streams and matches no dump.
extern "C" __attribute__((visibility("default"))) int fflush(FILE* file) {
    static const lorvan_tool::FileFn real = lorvan_tool::Real<lorvan_tool::FileFn>("fflush");
    const int result = real(file);
    if (result != 0) {
        const int error = errno;
        if (const lorvan_tool::OpenDump* dump = lorvan_tool::DumpOf(file))
            lorvan_tool::NoteFailure(dump->path, error);
        errno = error;
    }
    return result;
}

extern "C" __attribute__((visibility("default"))) int fclose(FILE* file) {
    static const lorvan_tool::FileFn real = lorvan_tool::Real<lorvan_tool::FileFn>("fclose");
    // Looked up before the close, after which the pointer no longer names a valid stream.
    lorvan_tool::OpenDump* dump = lorvan_tool::DumpOf(file);
    const int result = real(file);
    const int error = errno;
    if (dump != nullptr) {
        if (result != 0)
            lorvan_tool::NoteFailure(dump->path, error);
        auto& open = lorvan_tool::t_watch->open;
        // The entry has to go, since a later fopen may return the same address for another file.
        // `dump` points into this vector and is not used after the erase.
        open.erase(open.begin() + (dump - open.data()));
    }
    errno = error;
    return result;
}
