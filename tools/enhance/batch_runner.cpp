/*
 * Detects or enhances many photos on several threads and turns the outcome into an exit code. The
 * inputs, output names and clashes are settled in one plan before the threads start, and the
 * workers only read it. Each worker draws the next index from a shared counter and owns its
 * library handle, buffers and kept planes, while the progress display and the optional memory gate
 * are shared. A photo that fails is reported and counted, and its worker goes on with the next.
 */
#include "batch_runner.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <thread>

#include <opencv2/core.hpp>

#include "cpu_budget.h"
#include "detect_job.h"
#include "enhance_job.h"
#include "host_camera.h"
#include "image_io.h"
#include "interrupts.h"
#include "library_host.h"
#include "lorvan_algo.h"
#include "memory_gate.h"
#include "paths.h"
#include "tool_error.h"

namespace lorvan_tool {
namespace {

// Picture planes of a worker's photo (the decoded photo above all) given back
// to the system and mapped again for the next photo cost a first touch of
// every page each time. While a worker keeps blocks, its freed large planes
// are kept and handed out again for the next planes that fit them; other
// threads' planes come and go as before.
class KeptPlanes : public cv::MatAllocator {
public:
    // The static is set up once even if threads race here. It changes the default allocator of
    // cv::Mat for the whole process, so RunMany calls it before the workers start.
    static KeptPlanes& Installed() {
        static KeptPlanes* planes = [] {
            auto* made = new KeptPlanes;  // never destroyed: planes may outlive the run
            cv::Mat::setDefaultAllocator(made);
            return made;
        }();
        return *planes;
    }
    // The calling thread keeps its large planes from now until Release.
    static void Keep() { t_keeping = true; }
    // Acts on the calling thread's blocks only, so each worker must call it itself before it ends:
    // the slots are plain pointers, and nothing frees them at thread exit.
    static void Release() {
        t_keeping = false;
        for (Block& b : t_kept) {
            cv::fastFree(b.memory);
            b = Block();
        }
    }

    cv::UMatData* allocate(int dims, const int* sizes, int type, void* data, size_t* step,
                           cv::AccessFlag flags, cv::UMatUsageFlags usage) const override {
        // Memory the caller owns needs no block of ours, so the standard allocator handles it.
        if (data != nullptr)
            return cv::Mat::getStdAllocator()->allocate(dims, sizes, type, data, step, flags,
                                                        usage);
        size_t total = CV_ELEM_SIZE(type);
        // Works from the innermost dimension outwards without row padding. For 3000 rows of 4000
        // three-byte pixels, step[1] is 3, step[0] is 12000 and the total is 36000000.
        for (int i = dims - 1; i >= 0; --i) {
            if (step != nullptr)
                step[i] = total;
            total *= static_cast<size_t>(sizes[i]);
        }
        // Held by a unique_ptr because fastMalloc below can throw. Passing `this` makes OpenCV
        // bring the plane back to this allocator's deallocate.
        std::unique_ptr<cv::UMatData> u(new cv::UMatData(this));
        Block block = Take(total);
        if (block.memory != nullptr) {
            // Zeros, as freshly mapped pages are: a decoder that leaves a
            // sample unwritten shows nothing of the last photo.
            std::memset(static_cast<uchar*>(block.memory) + kHeader, 0, total);
        } else {
            block.capacity = total;
            block.memory = cv::fastMalloc(kHeader + total);  // throws when memory is short
        }
        *static_cast<size_t*>(block.memory) = block.capacity;
        // The block begins with its capacity and the samples follow kHeader bytes later. origdata
        // keeps the start of the block for deallocate; size is what was asked for, which may be
        // less than the capacity.
        u->origdata = static_cast<uchar*>(block.memory);
        u->data = u->origdata + kHeader;
        u->size = total;
        return u.release();
    }
    bool allocate(cv::UMatData* u, cv::AccessFlag, cv::UMatUsageFlags) const override {
        return u != nullptr;
    }
    // The thread that frees a plane decides its fate, not the one that allocated it: t_keeping and
    // the slots are those of the caller.
    void deallocate(cv::UMatData* u) const override {
        if (u == nullptr)
            return;
        void* memory = u->origdata;
        const size_t capacity = *static_cast<size_t*>(memory);
        delete u;
        if (t_keeping && capacity >= kLargePlane) {
            // The smallest kept block makes room.
            Block* room = &t_kept[0];
            // Empty slots have capacity 0 and so are filled first. With 40, 30 and 20 MB kept, a
            // freed 25 MB block replaces the 20 MB one, while a freed 10 MB block goes back to the
            // system.
            for (Block& b : t_kept)
                room = b.capacity < room->capacity ? &b : room;
            if (room->capacity < capacity) {
                cv::fastFree(room->memory);
                *room = Block{memory, capacity};
                return;
            }
        }
        cv::fastFree(memory);
    }

private:
    struct Block {
        void* memory = nullptr;
        size_t capacity = 0;
    };
    static constexpr size_t kHeader = 64;  // the capacity, the plane aligned after it
    // 4 MiB. Smaller planes are neither kept nor looked up.
    static constexpr size_t kLargePlane = size_t{4} << 20;
    static constexpr int kBlocks = 3;

    // A kept block that holds `bytes` without wasting more than a quarter.
    static Block Take(size_t bytes) {
        // Takes the first block that fits, not the best one. A 40 MB block serves requests from 30
        // to 40 MB; a smaller request would leave over a quarter of it idle.
        if (!t_keeping || bytes < kLargePlane)
            return Block();
        for (Block& b : t_kept) {
            if (b.memory != nullptr && b.capacity >= bytes &&
                b.capacity - bytes <= b.capacity / 4) {
                const Block taken = b;
                // Empties the slot, so that the block has one owner and cannot be handed out
                // twice.
                b = Block();
                return taken;
            }
        }
        return Block();
    }

    // Per thread, so keeping and taking need no lock.
    static thread_local bool t_keeping;
    static thread_local Block t_kept[kBlocks];
};

thread_local bool KeptPlanes::t_keeping = false;
thread_local KeptPlanes::Block KeptPlanes::t_kept[KeptPlanes::kBlocks];

// The library's working buffers handed back to the host and out again for
// requests of the same size, as a camera host's pool does, while the photos'
// rectangles repeat: a worker whose rectangle differs from its last one
// empties the pool, so that it holds at most a call's buffers per worker.
class LibraryBufferPool {
public:
    LibraryBufferPool() { hostsim::SetBufferReuse(true); }
    ~LibraryBufferPool() { hostsim::SetBufferReuse(false); }
    LibraryBufferPool(const LibraryBufferPool&) = delete;
    LibraryBufferPool& operator=(const LibraryBufferPool&) = delete;

    // After a worker's photo that ran the library on `rect`; `last` is the
    // worker's last such rectangle.
    static void After(const Rect& rect, Rect* last) {
        // Width 0 means the worker has had no rectangle yet, so its first photo leaves the pool
        // alone. Only the size counts: the same size at another position still reuses the buffers.
        if (last->width != 0 && (rect.width != last->width || rect.height != last->height)) {
            hostsim::SetBufferReuse(false);  // gives the pooled pages back
            hostsim::SetBufferReuse(true);
        }
        *last = rect;
    }
};

// kKinds is the number of kinds and sizes Progress::counts_. A new kind must also be added to the
// sum in Progress::finished.
enum Kind { kDone, kNoMoon, kFailed, kKept, kKinds };

// Rounds to whole seconds before choosing the form, so 59.6 gives "1m00s" and not "60s". From an
// hour on the seconds are dropped: 3725 gives "1h02m".
std::string Duration(double seconds) {
    const long s = static_cast<long>(seconds + 0.5);
    char text[32];
    if (s < 60) {
        std::snprintf(text, sizeof(text), "%lds", s);
    } else if (s < 3600) {
        std::snprintf(text, sizeof(text), "%ldm%02lds", s / 60, s % 60);
    } else {
        std::snprintf(text, sizeof(text), "%ldh%02ldm", s / 3600, s / 60 % 60);
    }
    return text;
}

// One mutex covers both the printed lines and the bar, so output from several workers does not
// mix. count and finished take no lock: Draw runs with the mutex held, and RunMany reads them
// after the workers have joined.
class Progress {
public:
    Progress(size_t total, bool bar)
        : total_(total), bar_(bar), start_(std::chrono::steady_clock::now()) {}

    // Prints a line on `stream` above the bar.
    void Line(FILE* stream, const std::string& text) {
        std::lock_guard<std::mutex> lock(mutex_);
        Clear();
        std::fprintf(stream, "%s\n", text.c_str());
        // Flushed before the bar is drawn again, since the line may go to stdout and the bar to
        // stderr on the same terminal.
        std::fflush(stream);
        Draw();
    }
    void Start() {
        std::lock_guard<std::mutex> lock(mutex_);
        Draw();
    }
    void Finished(Kind kind) {
        std::lock_guard<std::mutex> lock(mutex_);
        ++counts_[kind];
        Draw();
    }
    void End() {
        std::lock_guard<std::mutex> lock(mutex_);
        Clear();
    }
    int count(Kind kind) const { return counts_[kind]; }
    size_t finished() const { return counts_[0] + counts_[1] + counts_[2] + counts_[3]; }
    double seconds() const {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    }

private:
    void Clear() {
        // Returns to the start of the line and erases it to the end.
        if (bar_)
            std::fputs("\r\033[K", stderr);
    }
    // The caller must hold mutex_.
    void Draw() {
        if (!bar_)
            return;
        const size_t done = finished();
        const int width = 30;
        // 5 of 12 photos fill 5 * 30 / 12 = 12 of the 30 places. An empty run shows a full bar
        // instead of dividing by zero.
        const int filled = total_ == 0 ? width : static_cast<int>(done * width / total_);
        std::string bar(static_cast<size_t>(filled), '#');
        bar.resize(width, '.');
        std::fprintf(stderr, "\r[%s] %zu/%zu  done %d  skipped %d  failed %d", bar.c_str(), done,
                     total_, counts_[kDone], counts_[kNoMoon], counts_[kFailed]);
        if (counts_[kKept] > 0)
            std::fprintf(stderr, "  kept %d", counts_[kKept]);
        if (StopRequested()) {
            std::fputs("  stopping", stderr);
        } else if (done > 0 && done < total_) {
            // Average time per finished photo times the photos left: 4 of 10 done in 20 s gives 5
            // * 6 = 30 s. The time is that of the clock, so the gain from parallel workers is
            // already in it.
            const double left = seconds() / static_cast<double>(done) * (total_ - done);
            std::fprintf(stderr, "  ETA %s", Duration(left).c_str());
        }
        std::fflush(stderr);
    }

    std::mutex mutex_;
    size_t total_;
    bool bar_;
    std::chrono::steady_clock::time_point start_;
    int counts_[kKinds] = {0, 0, 0, 0};
};

struct Input {
    std::string path;
    std::string folder;   // below OUTDIR, "" or ending in '/'
    std::string refusal;  // why it cannot be taken
};

bool Taken(const Options& o, const std::string& name) {
    return name[0] != '.' && (o.raw || FormatOf(name) != ImageFormat::kUnknown);
}

// The pictures (with --raw: the files) of a folder in name order, and with -r
// those of its subfolders after them, each with its folder below the top.
void WalkFolder(const Options& o, const std::string& dir, const std::string& below,
                std::vector<Input>* found) {
    // A folder that cannot be opened adds nothing; for one named by the user, ExpandInputs then
    // records a refusal.
    DIR* handle = opendir(dir.c_str());
    if (handle == nullptr)
        return;
    std::vector<std::string> files, folders;
    while (dirent* entry = readdir(handle)) {
        const std::string name = entry->d_name;
        // Besides hidden entries this drops "." and "..", which would make the recursion endless.
        if (name[0] == '.')
            continue;
        const std::string path = dir + (dir.back() == '/' ? "" : "/") + name;
        struct stat st;
        // lstat sees a link itself and stat its target, so a linked picture is taken, while a
        // linked folder passes neither test.
        if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            folders.push_back(name);  // a linked folder is not followed: no loops
        } else if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && Taken(o, name)) {
            files.push_back(path);
        }
    }
    closedir(handle);
    // readdir gives no fixed order. Sorting makes runs repeatable, and with them the choice in
    // MakePlan of which photo gets a disputed output name.
    std::sort(files.begin(), files.end());
    std::sort(folders.begin(), folders.end());
    for (const std::string& f : files)
        found->push_back(Input{f, below, ""});
    if (!o.recursive)
        return;
    for (const std::string& f : folders)
        WalkFolder(o, dir + (dir.back() == '/' ? "" : "/") + f, below + f + "/", found);
}

std::vector<Input> ExpandInputs(const Options& o) {
    std::vector<Input> inputs;
    for (const std::string& in : o.inputs) {
        // Anything that is not a folder is passed on as named; it is not checked here.
        if (!IsFolder(in)) {
            inputs.push_back(Input{in, "", ""});
            continue;
        }
        const size_t before = inputs.size();
        WalkFolder(o, in, "", &inputs);
        // An entry that carries only a refusal makes the empty folder show up as a failure in the
        // report and the counts.
        if (inputs.size() == before) {
            inputs.push_back(
                Input{in, "",
                      in + (o.raw ? ": a folder without files"
                                  : ": a folder without " + ReadFormatNames() + " files")});
        }
    }
    return inputs;
}

// The vectors run in parallel: index i is the same photo in each of them.
struct Plan {
    std::vector<Input> inputs;
    std::vector<std::string> outputs;
    std::vector<std::string> dumps;  // per photo, with --dump
    std::vector<bool> kept;          // -n and the output exists
};

Plan MakePlan(const Options& o) {
    Plan plan;
    plan.inputs = ExpandInputs(o);
    const size_t count = plan.inputs.size();
    plan.outputs.resize(count);
    plan.dumps.resize(count);
    plan.kept.resize(count);
    // Detection writes no pictures. The vectors are already sized, so the workers can still index
    // them and find empty names and nothing kept.
    if (o.detect)
        return plan;
    std::map<std::string, size_t> byOutput;
    for (size_t i = 0; i < count; ++i) {
        Input& in = plan.inputs[i];
        if (!in.refusal.empty())
            continue;
        const std::string name = OutputName(o.nameTemplate, o.suffix, in.path);
        const std::string out = o.outputDir + "/" + in.folder + name;
        plan.outputs[i] = out;
        if (!o.dumpDir.empty())
            plan.dumps[i] = o.dumpDir + "/" + in.folder + StemOf(name);
        const auto seen = byOutput.find(out);
        // The first photo in input order gets the name and later ones are refused, even with -f.
        // That option only lifts the check against a photo replacing itself.
        if (seen != byOutput.end()) {
            in.refusal = in.path + ": same output name as " + plan.inputs[seen->second].path;
        } else if (!o.force && SameFile(in.path, out)) {
            in.refusal = in.path + ": would replace itself in " + o.outputDir + " (-f to allow)";
        } else {
            byOutput[out] = i;
            plan.kept[i] = o.noClobber && Exists(out);
        }
    }
    return plan;
}

}  // namespace

int RunMany(const Options& o) {
    std::string error;
    if (!o.detect && !MakeFolders(o.outputDir, &error))
        throw ToolError(kExitOutput, error);
    const Plan plan = MakePlan(o);
    const size_t count = plan.inputs.size();
    unsigned jobs = o.jobs > 0 ? static_cast<unsigned>(o.jobs) : UsableCores();
    // No more threads than photos and never fewer than one: 8 cores and 3 photos give 3, and no
    // photos give 1.
    jobs = std::max(1u, std::min<unsigned>(jobs, static_cast<unsigned>(count)));
    if (!o.detect)
        ShareCoresAmongJobs(jobs);
    // Without -j, photos start only while the memory holds them.
    const uint64_t available = AvailableMemory();
    std::unique_ptr<MemoryGate> gate;
    // Four fifths of the available memory, divided first so that the product cannot overflow.
    // There is no gate with -j or when the available memory comes back as 0.
    if (o.jobs == 0 && available > 0)
        gate = std::make_unique<MemoryGate>(available / 10 * 8);

    AllowGracefulStop();
    Progress progress(count, isatty(STDERR_FILENO) == 1 && !o.quiet);
    progress.Start();
    std::atomic<size_t> next{0};
    // Each photo that is dealt with must pass here once, since this is what counts it. Failures
    // give an empty line because their message has already gone to stderr; JSON is printed even
    // with -q.
    auto report = [&](Kind kind, const std::string& line, const std::string& json) {
        if (o.json) {
            progress.Line(stdout, json);
        } else if (!o.quiet && !line.empty()) {
            progress.Line(stdout, line);
        }
        progress.Finished(kind);
    };
    // Declared before the threads so that buffer reuse stays on until all of them have joined.
    std::unique_ptr<LibraryBufferPool> pool;
    if (!o.detect) {
        KeptPlanes::Installed();
        pool = std::make_unique<LibraryBufferPool>();
    }
    auto worker = [&]() {
        std::unique_ptr<LibraryHandle> handle;  // one per thread: calls must not overlap
        std::unique_ptr<PhotoBuffers> buffers;  // kept from photo to photo
        Rect lastRect{0, 0, 0, 0};
        // Hides the outer `error` on purpose of use: every worker needs its own string, as several
        // may fill one at the same time.
        std::string error;
        if (!o.detect) {
            handle = std::make_unique<LibraryHandle>();
            buffers = std::make_unique<PhotoBuffers>();
            KeptPlanes::Keep();
        }
        // The atomic increment gives each index to one worker. A stop is noticed only between
        // photos, so a photo under way is finished, and an index drawn after the stop counts as
        // not done.
        for (size_t i = next++; i < count && !StopRequested(); i = next++) {
            const std::string& in = plan.inputs[i].path;
            // Lives outside the try block so that the memory can be given back after an exception
            // too.
            uint64_t held = 0;
            try {
                if (!plan.inputs[i].refusal.empty())
                    throw ToolError(kExitInput, plan.inputs[i].refusal);
                if (plan.kept[i]) {
                    report(kKept, in + ": " + plan.outputs[i] + " exists; kept (-n)",
                           "{\"file\":" + JsonString(in) +
                               ",\"out\":" + JsonString(plan.outputs[i]) + ",\"kept\":true}");
                    // Skips the clean-up below, which is fine here: nothing is held yet and no
                    // dump folder was made.
                    continue;
                }
                if (gate) {
                    // Raw files are sized from the options, widened to 64 bits before multiplying:
                    // stride 4096 and height 3072 give 12582912.
                    const uint64_t pixels =
                        o.raw ? static_cast<uint64_t>(o.rawStride) * o.rawHeight : PhotoPixels(in);
                    held = PhotoMemory(pixels);
                    gate->Enter(held);
                }
                if (o.detect) {
                    const Detection d = DetectOne(o, in);
                    report(d.search.found ? kDone : kNoMoon, DetectionText(in, d),
                           DetectionJson(in, d));
                } else {
                    // Checked for each photo, so when the library did not start, every photo this
                    // worker draws gets its own error and the counts still add up.
                    if (handle->initResult() != RC_OK) {
                        throw ToolError(kExitLibrary, in + ": LorvanAlgoInit returned " +
                                                          ResultName(handle->initResult()));
                    }
                    if (!plan.outputs[i].empty() &&
                        !MakeFolders(FolderOf(plan.outputs[i]), &error)) {
                        throw ToolError(kExitOutput, error);
                    }
                    // Registered before the folder is made, so there is no moment at which it
                    // exists unregistered. A folder that was there before is not registered.
                    if (!plan.dumps[i].empty() && !Exists(plan.dumps[i]))
                        RemoveOnSignalIfEmpty(plan.dumps[i]);
                    if (!plan.dumps[i].empty() && !MakeFolders(plan.dumps[i], &error))
                        throw ToolError(kExitOutput, error);
                    SetThreadDumpDirectory(plan.dumps[i]);
                    const JobReport r =
                        EnhanceOne(o, handle->get(), in, plan.outputs[i], "", buffers.get());
                    if (!r.noMoon)
                        LibraryBufferPool::After(r.run.used, &lastRect);
                    if (!o.quiet) {
                        for (const std::string& warning : r.warnings)
                            progress.Line(stderr, "lorvan-enhance: warning: " + warning);
                    }
                    if (r.noMoon) {
                        report(kNoMoon, in + ": no moon found (" + r.why + "); skipped",
                               "{\"file\":" + JsonString(in) +
                                   ",\"moon\":null,\"why\":" + JsonString(r.why) + "}");
                    } else {
                        char text[160];
                        std::snprintf(text, sizeof(text), " -> %s: moon %s, %s, %.1f ms",
                                      plan.outputs[i].c_str(), RectText(r.roi).c_str(),
                                      ResultName(r.run.rc), r.run.totalMs);
                        report(kDone,
                               in + text + (r.note.empty() ? std::string() : " (" + r.note + ")"),
                               EnhancedJson(in, plan.outputs[i], r));
                    }
                }
            } catch (const ToolError& e) {
                // No exception may leave the worker, as that would end the whole program.
                // std::bad_alloc is itself a std::exception, so its handler has to come before the
                // general one.
                progress.Line(stderr, std::string("lorvan-enhance: ") + e.what());
                report(kFailed, "", ErrorJson(in, e.what(), e.code()));
            } catch (const std::bad_alloc&) {
                progress.Line(stderr, "lorvan-enhance: " + in + ": out of memory");
                report(kFailed, "", ErrorJson(in, "out of memory", kExitInternal));
            } catch (const std::exception& e) {
                // OpenCV reports a failed allocation with its own exception type, which arrives
                // here and not in the handler above.
                const std::string what = SaysOutOfMemory(e) ? "out of memory" : e.what();
                progress.Line(stderr, "lorvan-enhance: " + in + ": " + what);
                report(kFailed, "", ErrorJson(in, what, kExitInternal));
            }
            // Runs after success and failure alike; memory left booked would hold back the photos
            // still to come.
            if (gate && held > 0)
                gate->Leave(held);
            // rmdir removes only empty folders, so one with dumps in it stays.
            if (!plan.dumps[i].empty())
                ::rmdir(plan.dumps[i].c_str());  // a photo that dumped nothing leaves no folder
        }
        SetThreadDumpDirectory("");
        // While keeping is on, large planes freed here may move to the kept slots; Release then
        // frees those as well.
        buffers.reset();
        KeptPlanes::Release();
    };
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < jobs; ++t)
        threads.emplace_back(worker);
    // The workers refer to the plan, gate and progress by reference, so all must end before the
    // counts are read and these objects go.
    for (std::thread& t : threads)
        t.join();
    progress.End();

    const int done = progress.count(kDone), noMoon = progress.count(kNoMoon),
              failed = progress.count(kFailed), kept = progress.count(kKept);
    char summary[200];
    std::snprintf(summary, sizeof(summary), "done %d, skipped %d, failed %d", done, noMoon, failed);
    std::string line = summary;
    if (kept > 0)
        line += ", kept " + std::to_string(kept) + " existing";
    if (StopRequested()) {
        // Covers photos never started as well as indices drawn after the stop.
        const size_t notDone = count - progress.finished();
        std::fprintf(stderr, "lorvan-enhance: interrupted: %s, %zu not done\n", line.c_str(),
                     notDone);
        // Comes before the other results: an interrupted run returns this even when photos failed.
        return kExitInterrupted;
    }
    std::snprintf(summary, sizeof(summary), ", %.1f s on %u thread%s", progress.seconds(), jobs,
                  jobs == 1 ? "" : "s");
    line += summary;
    if (gate && gate->waited())
        line += ", fewer at a time where the memory held no more";
    // Failures bring the summary out even with -q. With --json it goes to stderr, so that stdout
    // carries only JSON lines.
    if (!o.quiet || failed > 0)
        std::fprintf(o.json ? stderr : stdout, "%s\n", line.c_str());
    if (failed > 0)
        return kExitSomeFailed;
    // Only a run in which every photo lacked a moon gives kExitNoMoon: 5 skipped does, 4 skipped
    // and 1 done gives kExitOk, and so does an empty run.
    return done == 0 && kept == 0 && noMoon > 0 ? kExitNoMoon : kExitOk;
}

}  // namespace lorvan_tool
