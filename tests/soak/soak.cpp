// Soak: many frames of random geometry on several handles at once, with
// host allocation failures and runtime faults injected at random.
//
//   lorvan_soak [--frames N] [--threads T] [--seed S] [--model FILE]
//               [--rss-slack KIB]
//
// Each thread owns one handle. After every call the result must be a defined
// code, and when the call succeeded the destination outside the moon
// rectangle must be the source. At the end the host simulator must hold no
// buffer of the library, the runtime no handle and no misuse, and the
// resident memory must not have grown after the warm-up (the first tenth of
// the frames) by more than KIB (default 8192; allocator caches and page
// rounding move a little, a leak grows with the frame count; a sanitizer's
// own memory needs a larger slack). The library reads its model from FILE (default: the build's
// identity model), so the soak's speed does not depend on the model a build
// ships. Exit status 0 when every check held, 1 otherwise, 2 on a
// bad argument.
#include <malloc.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "host_camera.h"
#include "lorvan_algo.h"
#include "test_model.h"
#include "zr_nn_stand_in_controls.h"

// The library's log lines would swamp the output; they are dropped.
extern "C" int __android_log_vprint(int, const char*, const char*, va_list) { return 0; }
extern "C" int __android_log_print(int, const char*, const char*, ...) { return 0; }

namespace {

struct Counts {
    std::atomic<long> ok{0}, minusOne{0}, failed{0}, nullPointer{0}, invalid{0};
    std::atomic<long> hostFaults{0}, runtimeFaults{0}, badFrames{0};
    std::atomic<long> undefinedResult{0}, outsideChanged{0};
};

// Resident memory once the allocator has handed back its free pages, so that
// what is compared is memory in use, not the per-thread arenas' free lists.
long ResidentKiB() {
    malloc_trim(0);
    std::FILE* f = std::fopen("/proc/self/statm", "r");
    long size = 0, resident = 0;
    if (f != nullptr) {
        if (std::fscanf(f, "%ld %ld", &size, &resident) != 2)
            resident = 0;
        std::fclose(f);
    }
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

int Pick(std::mt19937& rng, int lo, int hi) {
    return std::uniform_int_distribution<int>(lo, hi)(rng);
}

struct Geometry {
    int width, height, stride;
    uint32_t span() const { return static_cast<uint32_t>(stride) * (height + height / 2); }
};

// True when every sample of dst outside the rounded rectangle equals src.
bool SameOutsideRoi(const LorvanAlgoProcessParam& p, const Geometry& s, const uint8_t* src,
                    const Geometry& d, const uint8_t* dst) {
    const int left = p.moonPositionLeft / 8 * 8, top = p.moonPositionTop / 8 * 8;
    const int right = left + p.moonPositionWidth / 8 * 8;
    const int bottom = top + p.moonPositionHeight / 8 * 8;
    for (int r = 0; r < s.height + s.height / 2; ++r) {
        const bool chroma = r >= s.height;
        const int row = chroma ? r - s.height : r;
        const bool inRows =
            chroma ? row >= top / 2 && row < bottom / 2 : row >= top && row < bottom;
        const uint8_t* a = src + static_cast<size_t>(r) * s.stride;
        const uint8_t* b = dst + static_cast<size_t>(r) * d.stride;
        for (int c = 0; c < s.width; ++c) {
            if (inRows && c >= left && c < right)
                continue;
            if (a[c] != b[c])
                return false;
        }
    }
    return true;
}

void InjectFaults(std::mt19937& rng, Counts& counts) {
    const int dice = Pick(rng, 0, 99);
    if (dice < 6) {
        hostsim::FailMallocNumber(Pick(rng, 1, 14));
        ++counts.hostFaults;
    } else if (dice < 8) {
        hostsim::SetGetIbufReturnsNull(true);
        ++counts.hostFaults;
    } else if (dice < 14) {
        const ZrNNStandInFault fault =
            static_cast<ZrNNStandInFault>(Pick(rng, 0, ZR_NN_FAULT_COUNT - 1));
        ZrNNStandInSetFault(fault, Pick(rng, 0, 1) == 0 ? 0 : -Pick(rng, 2, 9));
        ++counts.runtimeFaults;
    }
}

void ClearFaults() {
    // Also forgets both call records, which would otherwise grow.
    hostsim::ResetCounters();
    ZrNNStandInClearFaults();
    ZrNNStandInForgetCalls();
}

void CountResult(int32_t rc, Counts& counts) {
    switch (rc) {
        case RC_OK:
            ++counts.ok;
            break;
        case -1:
            ++counts.minusOne;
            break;
        case RC_Failed:
            ++counts.failed;
            break;
        case RC_NullPointer:
            ++counts.nullPointer;
            break;
        case RC_InvalidArgument:
            ++counts.invalid;
            break;
        default:
            ++counts.undefinedResult;
            std::fprintf(stderr, "soak: undefined result %d\n", rc);
    }
}

void OneFrame(void* handle, std::mt19937& rng, Counts& counts) {
    Geometry s{Pick(rng, 8, 1280), Pick(rng, 8, 960), 0};
    s.stride = s.width + (Pick(rng, 0, 3) == 0 ? 0 : Pick(rng, 1, 64));
    Geometry d = s;
    if (Pick(rng, 0, 4) == 0)
        d.stride = s.width + Pick(rng, 0, 96);
    hostsim::Frame src(s.span()), dst(d.span());
    for (uint32_t i = 0; i < src.size(); i += 4) {
        const uint32_t v = static_cast<uint32_t>(rng());
        std::memcpy(src.data() + i, &v, std::min<uint32_t>(4, src.size() - i));
    }
    std::memset(dst.data(), 0x5A, dst.size());

    // Drawn one by one: the order of a call's arguments is unspecified.
    const int left = Pick(rng, 0, s.width - 1);
    const int top = Pick(rng, 0, s.height - 1);
    const int width = Pick(rng, 0, s.width);
    const int height = Pick(rng, 0, s.height);
    const bool fusion = Pick(rng, 0, 1) != 0;
    LorvanAlgoProcessParam p =
        hostsim::ProcessParamFor(src, {s.width, s.height, s.stride}, dst,
                                 {d.width, d.height, d.stride}, left, top, width, height, fusion);
    // A few frames described wrongly: sizes, strides or rectangle.
    if (Pick(rng, 0, 19) == 0) {
        ++counts.badFrames;
        switch (Pick(rng, 0, 3)) {
            case 0:
                p.srcSize = p.srcSize + 1;
                break;
            case 1:
                p.dstStride = d.width - 1;
                break;
            case 2:
                p.moonPositionLeft = -8;
                break;
            default:
                p.dstSize = p.dstSize / 2;
                break;
        }
    }
    const std::vector<uint8_t> before(src.data(), src.data() + src.size());

    InjectFaults(rng, counts);
    const int32_t rc = LorvanAlgoProcess(handle, &p, sizeof(p));
    ClearFaults();
    CountResult(rc, counts);
    if (rc == RC_OK && (std::memcmp(before.data(), src.data(), src.size()) != 0 ||
                        !SameOutsideRoi(p, s, src.data(), d, dst.data()))) {
        ++counts.outsideChanged;
        std::fprintf(stderr, "soak: %dx%d stride %d/%d rect %d,%d %dx%d changed outside\n", s.width,
                     s.height, s.stride, d.stride, p.moonPositionLeft, p.moonPositionTop,
                     p.moonPositionWidth, p.moonPositionHeight);
    }
}

// Runs the warm-up share and then the rest of the frames on one thread per
// handle; between the two, with every thread waiting, `between` runs.
template <typename Between>
void RunFrames(std::vector<void*>& handles, int warmUp, int frames, uint32_t seed, Counts& counts,
               Between between) {
    const int n = static_cast<int>(handles.size());
    std::mutex mutex;
    std::condition_variable changed;
    int waiting = 0;
    bool go = false;
    auto share = [n](int total, int t) { return total / n + (t < total % n ? 1 : 0); };
    std::vector<std::thread> threads;
    for (int t = 0; t < n; ++t) {
        threads.emplace_back([&, t] {
            std::mt19937 rng(seed * 7919u + static_cast<uint32_t>(t) * 104729u);
            void* handle = handles[static_cast<size_t>(t)];
            for (int i = 0; i < share(warmUp, t); ++i)
                OneFrame(handle, rng, counts);
            {
                std::unique_lock<std::mutex> lock(mutex);
                ++waiting;
                changed.notify_all();
                changed.wait(lock, [&] { return go; });
            }
            for (int i = 0; i < share(frames - warmUp, t); ++i)
                OneFrame(handle, rng, counts);
        });
    }
    {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return waiting == n; });
        between();
        go = true;
        changed.notify_all();
    }
    for (std::thread& thread : threads)
        thread.join();
}

bool ParseInt(const char* text, long lo, long hi, long* out) {
    char* end = nullptr;
    const long v = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || v < lo || v > hi)
        return false;
    *out = v;
    return true;
}

int Usage() {
    std::fprintf(stderr,
                 "usage: lorvan_soak [--frames N] [--threads T] [--seed S] [--model FILE] "
                 "[--rss-slack KIB]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    long frames = 10000, threadCount = 4, seed = 1, rssSlack = 8 * 1024;
    std::string model = testmodel::PathOf(testmodel::Network::kIdentity);
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help") {
            Usage();
            return 0;
        }
        if (i + 1 >= argc)
            return Usage();
        const char* value = argv[++i];
        if (arg == "--frames"      ? !ParseInt(value, 10, 100000000, &frames)
            : arg == "--threads"   ? !ParseInt(value, 1, 64, &threadCount)
            : arg == "--seed"      ? !ParseInt(value, 0, 1L << 31, &seed)
            : arg == "--model"     ? (model = value).empty()
            : arg == "--rss-slack" ? !ParseInt(value, 0, 1L << 40, &rssSlack)
                                   : true) {
            std::fprintf(stderr, "lorvan_soak: bad argument %s %s\n", arg.c_str(), value);
            return Usage();
        }
    }
    if (access(model.c_str(), R_OK) != 0) {
        std::fprintf(stderr, "lorvan_soak: cannot read the model %s\n", model.c_str());
        return 2;
    }
    testmodel::UseFile(model);

    std::vector<void*> handles(static_cast<size_t>(threadCount), nullptr);
    for (void*& handle : handles) {
        LorvanAlgoInitParam init;
        std::memset(&init, 0, sizeof(init));
        init.configPath = "/vendor/etc/camera/lorvan.xml";
        init.allocator = hostsim::Allocator();
        if (LorvanAlgoInit(&handle, &init, sizeof(init)) != RC_OK) {
            std::fprintf(stderr, "lorvan_soak: LorvanAlgoInit failed\n");
            return 1;
        }
    }
    Counts counts;
    const auto start = std::chrono::steady_clock::now();
    long residentAfterWarmUp = 0;
    RunFrames(handles, static_cast<int>(frames / 10), static_cast<int>(frames),
              static_cast<uint32_t>(seed), counts, [&] { residentAfterWarmUp = ResidentKiB(); });
    const long residentAtEnd = ResidentKiB();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    for (void*& handle : handles)
        LorvanAlgoDeinit(&handle);

    const size_t held = hostsim::LiveAllocations();
    const uint32_t runtimeHandles = ZrNNStandInLiveHandles();
    const uint32_t misuse = ZrNNStandInViolations();
    const long growth = residentAtEnd - residentAfterWarmUp;
    const bool memoryFlat = growth <= rssSlack;
    std::printf(
        "soak: %ld frames on %ld handles in %ld threads, %.1f s: RC_OK %ld, -1 %ld, RC_Failed %ld, "
        "RC_NullPointer %ld, RC_InvalidArgument %ld, undefined %ld; %ld wrong frame descriptions, "
        "%ld host and %ld runtime faults injected; destination changed outside the rectangle "
        "%ld times; host buffers held %zu, runtime handles %u, runtime misuse %u; resident "
        "memory %ld KiB after warm-up, %ld KiB at the end (%+ld KiB)\n",
        frames, threadCount, threadCount, seconds, counts.ok.load(), counts.minusOne.load(),
        counts.failed.load(), counts.nullPointer.load(), counts.invalid.load(),
        counts.undefinedResult.load(), counts.badFrames.load(), counts.hostFaults.load(),
        counts.runtimeFaults.load(), counts.outsideChanged.load(), held, runtimeHandles, misuse,
        residentAfterWarmUp, residentAtEnd, growth);
    const bool ok = counts.undefinedResult == 0 && counts.outsideChanged == 0 && held == 0 &&
                    runtimeHandles == 0 && misuse == 0 && memoryFlat && counts.ok > 0;
    if (!ok)
        std::fprintf(stderr, "soak: FAILED\n");
    return ok ? 0 : 1;
}
