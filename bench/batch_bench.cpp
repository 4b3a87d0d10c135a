// lorvan-enhance -o OUTDIR -j N over a folder of 6 MP night photos (a moon of
// 700 px, so the detail pass runs) beside N copies of a compute loop, in the
// same run, each timed as the best of three:
//   tool_speedup     the time of -j 1 over that of -j N, the same photos
//   loop_speedup     N times the time of one loop over that of N at once:
//                    what the machine delivers to N busy threads now
//   ratio            tool_speedup / loop_speedup
//   faults_per_photo minor page faults of -j 1 per photo beyond the first
//                    (the child's own rusage)
// The whole run is held to N cores of the process's CPU set (threads and the
// tool inherit it), so that -j 1 has the N cores for its network's threads
// as a user's run on N cores has. LORVAN_BENCH_ENHANCE names another build of
// the tool to run instead (an older one, to compare).
#include <benchmark/benchmark.h>
#include <sched.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/core.hpp>

#include "cpu_budget.h"
#include "image_io.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// Removes the photos' folder when the program ends.
struct Scratch {
    std::string folder;
    ~Scratch() {
        if (!folder.empty())
            std::filesystem::remove_all(folder);
    }
};

std::string PhotoFolder(int photos) {
    static Scratch scratch;
    std::string& made = scratch.folder;
    static int count = 0;
    if (count >= photos)
        return made;
    char pattern[] = "/tmp/lorvan-batch-bench-XXXXXX";
    if (made.empty())
        made = mkdtemp(pattern) != nullptr ? pattern : "";
    std::mt19937 random(3);
    std::normal_distribution<float> grain(0.f, 2.5f);
    for (; count < photos; ++count) {
        cv::Mat photo(2000, 3000, CV_8UC3, cv::Scalar(20, 14, 12));
        const double cx = 1200 + 40 * count, cy = 1000, r = 350;
        for (int y = 0; y < photo.rows; ++y) {
            auto* row = photo.ptr<cv::Vec3b>(y);
            for (int x = 0; x < photo.cols; ++x) {
                float level = 13;
                if (std::hypot(x - cx, y - cy) < r)
                    level = 200 + 25 * std::sin(x / 37.0) * std::cos(y / 29.0);
                const float v = level + grain(random);
                row[x] =
                    cv::Vec3b(cv::saturate_cast<uint8_t>(v - 6), cv::saturate_cast<uint8_t>(v - 2),
                              cv::saturate_cast<uint8_t>(v));
            }
        }
        lorvan_tool::WriteFileAtomically(
            made + "/night" + std::to_string(count) + ".jpg",
            lorvan_tool::EncodePhoto(photo, lorvan_tool::ImageFormat::kJpeg, 92, nullptr));
    }
    return made;
}

struct ChildRun {
    double seconds = 1e9;
    long minorFaults = 0;
    bool ok = false;
};

// The tool over `inputs` with -j `jobs`; the best time of two runs.
ChildRun RunTool(const std::vector<std::string>& inputs, int jobs, const std::string& out) {
    ChildRun best;
    for (int round = 0; round < 3; ++round) {
        const char* other = std::getenv("LORVAN_BENCH_ENHANCE");
        std::vector<std::string> args = {other != nullptr ? other : LORVAN_ENHANCE_PATH,
                                         "-q",
                                         "-f",
                                         "-o",
                                         out,
                                         "-j",
                                         std::to_string(jobs),
                                         "--model",
                                         LORVAN_SHIPPED_MODEL_FILE};
        args.insert(args.end(), inputs.begin(), inputs.end());
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        const auto start = Clock::now();
        pid_t pid = 0;
        if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
            return best;
        int status = 0;
        rusage usage{};
        if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
            return best;
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        if (seconds < best.seconds) {
            best.seconds = seconds;
            best.minorFaults = usage.ru_minflt;
        }
        best.ok = true;
    }
    return best;
}

// A loop of arithmetic on a few cache lines: no memory traffic to share.
uint64_t ComputeLoop(uint64_t seed) {
    uint64_t x = seed, y = seed ^ 0x9e3779b97f4a7c15ull;
    for (int i = 0; i < 150000000; ++i) {
        x = x * 6364136223846793005ull + 1442695040888963407ull;
        y ^= x >> 29;
        y *= 0xbf58476d1ce4e5b9ull;
    }
    return x ^ y;
}

double LoopsAtOnce(int copies) {
    double best = 1e9;
    for (int round = 0; round < 3; ++round) {
        std::vector<uint64_t> results(copies);
        std::vector<std::thread> threads;
        const auto start = Clock::now();
        for (int t = 0; t < copies; ++t)
            threads.emplace_back([&results, t] { results[t] = ComputeLoop(t + 1); });
        for (std::thread& t : threads)
            t.join();
        best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
        benchmark::DoNotOptimize(results.data());
    }
    return best;
}

// Holds the calling thread to the first `cores` CPUs it may use while alive.
class HeldToCores {
public:
    explicit HeldToCores(int cores) {
        held_ = sched_getaffinity(0, sizeof(before_), &before_) == 0;
        cpu_set_t some;
        CPU_ZERO(&some);
        for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < cores; ++cpu) {
            if (held_ && CPU_ISSET(cpu, &before_)) {
                CPU_SET(cpu, &some);
                ++taken;
            }
        }
        held_ = held_ && sched_setaffinity(0, sizeof(some), &some) == 0;
    }
    ~HeldToCores() {
        if (held_)
            sched_setaffinity(0, sizeof(before_), &before_);
    }
    bool held() const { return held_; }

private:
    cpu_set_t before_;
    bool held_ = false;
};

void BM_BatchJobs_OverComputeLoops(benchmark::State& state) {
    const int jobs = static_cast<int>(state.range(0));
    const HeldToCores cores(jobs);
    if (!cores.held()) {
        state.SkipWithError("cannot hold the run to its cores");
        return;
    }
    const int photos = 4 * jobs;
    const std::string folder = PhotoFolder(photos);
    if (folder.empty()) {
        state.SkipWithError("no folder for the photos");
        return;
    }
    std::vector<std::string> inputs;
    for (int i = 0; i < photos; ++i)
        inputs.push_back(folder + "/night" + std::to_string(i) + ".jpg");
    const std::string out = folder + "/out";
    for (auto _ : state) {
        const double oneLoop = LoopsAtOnce(1);
        const ChildRun alone = RunTool(inputs, 1, out);
        const double manyLoops = LoopsAtOnce(jobs);
        const ChildRun together = RunTool(inputs, jobs, out);
        const ChildRun first = RunTool({inputs[0]}, 1, out);
        if (!alone.ok || !together.ok || !first.ok) {
            state.SkipWithError("lorvan-enhance failed");
            return;
        }
        const double toolSpeedup = alone.seconds / together.seconds;
        const double loopSpeedup = jobs * oneLoop / manyLoops;
        state.counters["tool_speedup"] = toolSpeedup;
        state.counters["loop_speedup"] = loopSpeedup;
        state.counters["ratio"] = toolSpeedup / loopSpeedup;
        state.counters["faults_per_photo"] =
            static_cast<double>(alone.minorFaults - first.minorFaults) / (photos - 1);
        state.counters["j1_s"] = alone.seconds;
    }
}
// Only as many jobs as the process has cores for.
const bool kRegistered = [] {
    for (const int jobs : {2, 4}) {
        if (static_cast<unsigned>(jobs) <= lorvan_tool::UsableCores()) {
            benchmark::RegisterBenchmark("BM_BatchJobs_OverComputeLoops",
                                         BM_BatchJobs_OverComputeLoops)
                ->Arg(jobs)
                ->Iterations(1)
                ->Unit(benchmark::kMillisecond);
        }
    }
    return true;
}();

}  // namespace
