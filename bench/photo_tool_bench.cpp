// The photo tool against the floor of its work: a JPEG night photo of 12 MP
// and of 48 MP through lorvan-enhance (the moon found by the tool, the
// shipped model, OUT a JPEG at IN's quality) beside a djpeg | cjpeg round
// trip of the same file at the same quality, both timed in the same run.
// Counters: "ratio", the tool's time over the round trip's; "startup" and
// "help_startup", lorvan-enhance --version and --help over the whole run.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "image_io.h"

extern char** environ;

namespace {

constexpr int kQuality = 90;

// A dark sky with noise, a few lamps and a textured moon.
cv::Mat NightScene(int width, int height) {
    cv::Mat scene(height, width, CV_8UC3);
    cv::randn(scene, cv::Scalar(28, 24, 20), cv::Scalar(4, 4, 4));
    const int r = width / 25;
    const cv::Point centre(width * 5 / 8, height * 3 / 10);
    cv::Mat moon(2 * r, 2 * r, CV_8UC3);
    for (int y = 0; y < moon.rows; ++y) {
        for (int x = 0; x < moon.cols; ++x) {
            const int v = 170 + static_cast<int>(35 * std::sin(x / 9.0) * std::cos(y / 13.0));
            moon.at<cv::Vec3b>(y, x) = cv::Vec3b(v - 6, v, v + 4);
        }
    }
    cv::Mat mask = cv::Mat::zeros(moon.size(), CV_8UC1);
    cv::circle(mask, cv::Point(r, r), r, cv::Scalar(255), -1);
    moon.copyTo(scene(cv::Rect(centre.x - r, centre.y - r, 2 * r, 2 * r)), mask);
    for (int i = 0; i < 40; ++i) {
        cv::circle(scene, cv::Point(width * (i + 1) / 42, height * 9 / 10), 6,
                   cv::Scalar(120, 200, 255), -1);
    }
    return scene;
}

// Runs a program with its output thrown away; its wall time in seconds.
double Run(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    int status = -1;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0)
        waitpid(pid, &status, 0);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    posix_spawn_file_actions_destroy(&actions);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? seconds : -1;
}

// A scratch folder for the run's photos, removed with them at the end.
struct ScratchPhotos {
    std::string folder;
    std::vector<std::string> files;
    ScratchPhotos() {
        char name[] = "/tmp/lorvan-photo-bench-XXXXXX";
        if (mkdtemp(name) != nullptr)
            folder = name;
    }
    ~ScratchPhotos() {
        for (const std::string& f : files)
            std::remove(f.c_str());
        if (!folder.empty())
            rmdir(folder.c_str());
    }
};

// The photo of `megapixels`, written once per run.
std::string PhotoFile(int megapixels) {
    static ScratchPhotos scratch;
    const std::string& folder = scratch.folder;
    const std::string path = folder + "/night-" + std::to_string(megapixels) + "mp.jpg";
    if (access(path.c_str(), R_OK) != 0) {
        const int width = megapixels == 48 ? 8000 : 4000;
        const cv::Mat scene = NightScene(width, width * 3 / 4);
        lorvan_tool::WriteFileAtomically(
            path,
            lorvan_tool::EncodePhoto(scene, lorvan_tool::ImageFormat::kJpeg, kQuality, nullptr));
        scratch.files.push_back(path);
    }
    return path;
}

void BM_PhotoToolOverJpegRoundTrip(benchmark::State& state) {
    const int megapixels = static_cast<int>(state.range(0));
    const std::string in = PhotoFile(megapixels);
    const std::string out = in + ".out.jpg", trip = in + ".trip.jpg";
    const std::vector<std::string> tool = {LORVAN_ENHANCE_PATH,       in,  out, "--model",
                                           LORVAN_SHIPPED_MODEL_FILE, "-q"};
    const std::vector<std::string> roundTrip = {"/bin/sh", "-c",
                                                std::string(LORVAN_DJPEG) + " '" + in + "' | " +
                                                    LORVAN_CJPEG + " -quality " +
                                                    std::to_string(kQuality) + " > '" + trip + "'"};
    const std::vector<std::string> version = {LORVAN_ENHANCE_PATH, "--version", "--model",
                                              LORVAN_SHIPPED_MODEL_FILE};
    const std::vector<std::string> help = {LORVAN_ENHANCE_PATH, "--help"};
    double toolSeconds = 0, tripSeconds = 0, versionSeconds = 0, helpSeconds = 0;
    for (auto _ : state) {
        const double t = Run(tool), r = Run(roundTrip), v = Run(version), h = Run(help);
        if (t < 0 || r < 0 || v < 0 || h < 0) {
            state.SkipWithError("a program failed (lorvan-enhance, djpeg or cjpeg)");
            break;
        }
        state.SetIterationTime(t);
        toolSeconds += t;
        tripSeconds += r;
        versionSeconds += v;
        helpSeconds += h;
    }
    if (tripSeconds > 0) {
        state.counters["ratio"] = toolSeconds / tripSeconds;
        state.counters["startup"] = versionSeconds / toolSeconds;
        state.counters["help_startup"] = helpSeconds / toolSeconds;
        state.counters["trip_ms"] =
            benchmark::Counter(tripSeconds * 1000 / static_cast<double>(state.iterations()));
    }
    std::remove(out.c_str());
    std::remove(trip.c_str());
}
BENCHMARK(BM_PhotoToolOverJpegRoundTrip)
    ->Arg(12)
    ->Arg(48)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
