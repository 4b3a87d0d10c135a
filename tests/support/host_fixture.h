// Building blocks for tests that drive the exported functions: records,
// host frames, the property file and scratch directories.
#ifndef LORVAN_TESTS_HOST_FIXTURE_H
#define LORVAN_TESTS_HOST_FIXTURE_H

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host_camera.h"
#include "lorvan_algo.h"

namespace testhost {

// An init record naming the simulator's allocator.
LorvanAlgoInitParam MakeInitParam(const char* configPath = "/vendor/etc/lorvan.xml",
                                  const zra_algo_mem_allocator_t* allocator = hostsim::Allocator());

// Writes the property file and points the property store at it.
void SetProperties(const std::map<std::string, std::string>& properties);

// Creates (if needed) and returns a directory under the test files folder.
std::string TestDir(const std::string& name);
// Creates an absolute directory path with its parents; returns it.
std::string EnsureDir(const std::string& path);
void RemoveFilesIn(const std::string& dir);
std::vector<std::string> FilesIn(const std::string& dir);
std::vector<uint8_t> ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes);

// An NV12 frame in a guarded host buffer.
struct Nv12Frame {
    Nv12Frame(int width, int height, int stride, uint32_t bufferSize = 0);
    int width;
    int height;
    int stride;
    std::unique_ptr<hostsim::Frame> buffer;
    uint8_t* data() { return buffer->data(); }
    uint32_t span() const { return static_cast<uint32_t>(stride) * (3 * height / 2); }
    std::vector<uint8_t> bytes() const;
};

// Fills a frame with a repeatable pseudo-random pattern.
void FillRandom(Nv12Frame& frame, uint32_t seed);

// A process record for source and destination frames and a moon rectangle.
LorvanAlgoProcessParam MakeProcessParam(Nv12Frame& src, Nv12Frame& dst, int left, int top,
                                        int width, int height, bool fusion = false);

// The line LorvanAlgoInit writes for a handle whose six switches are all off.
constexpr const char* kSwitchesOffLine =
    "[LorvanAlgoInit] bypassalgo:0, dumpIn:0, dumpOut:0, pushBack:0, bypassDetection:0, "
    "pressTest:0";

// Initialises a handle or fails the test.
void* InitHandle();

}  // namespace testhost

#endif  // LORVAN_TESTS_HOST_FIXTURE_H
