/*
 * Builds the records, frames, files and settings that tests hand to the exported functions. The
 * file helpers report no errors: a missing file reads as empty and a failed write passes silently,
 * so a test has to check the contents it relies on. Frames own their host buffers. Settings travel
 * through a file whose path is put in an environment variable.
 */
#include "host_fixture.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>

#include <gtest/gtest.h>

namespace testhost {

LorvanAlgoInitParam MakeInitParam(const char* configPath,
                                  const zra_algo_mem_allocator_t* allocator) {
    // Zeroing first gives the padding and any field not set below a known value.
    LorvanAlgoInitParam param;
    std::memset(&param, 0, sizeof(param));
    param.configPath = configPath;
    param.auxString = "aux";
    param.auxValue = 7;
    param.allocator = allocator;
    return param;
}

namespace {

// Calls mkdir on the prefix before each slash and once more at the end, so parents come first:
// "/a/b" makes "/a", then "/a/b". The result is ignored because the directory may already exist.
void MakeDirs(const std::string& path) {
    std::string partial;
    for (size_t i = 0; i <= path.size(); ++i) {
        if (i == path.size() || path[i] == '/') {
            if (!partial.empty()) {
                mkdir(partial.c_str(), 0755);
            }
        }
        if (i < path.size()) {
            partial += path[i];
        }
    }
}

}  // namespace

std::string EnsureDir(const std::string& path) {
    MakeDirs(path);
    return path;
}

std::string TestDir(const std::string& name) {
    const std::string dir = std::string(LORVAN_TEST_FILES_DIR) + "/" + name;
    MakeDirs(dir);
    return dir;
}

// Names come in readdir order, unsorted, and include subdirectories. An unopenable directory gives
// an empty list.
std::vector<std::string> FilesIn(const std::string& dir) {
    std::vector<std::string> names;
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) {
        return names;
    }
    while (dirent* entry = readdir(d)) {
        if (entry->d_name[0] != '.') {
            names.push_back(entry->d_name);
        }
    }
    closedir(d);
    return names;
}

void RemoveFilesIn(const std::string& dir) {
    for (const std::string& name : FilesIn(dir)) {
        std::remove((dir + "/" + name).c_str());
    }
}

std::vector<uint8_t> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

void SetProperties(const std::map<std::string, std::string>& properties) {
    // The process id keeps test processes running side by side from overwriting each other's file.
    const std::string path = TestDir("properties") + "/properties-" + std::to_string(getpid());
    std::ofstream out(path, std::ios::trunc);
    for (const auto& entry : properties) {
        out << entry.first << "=" << entry.second << "\n";
    }
    setenv("LORVAN_PROPERTY_FILE", path.c_str(), 1);
}

// A bufferSize of 0 means stride times the luma and chroma rows: stride 64 and height 48 give 64 *
// 72 = 4608 bytes. Another value is used as it is.
Nv12Frame::Nv12Frame(int w, int h, int s, uint32_t bufferSize)
    : width(w),
      height(h),
      stride(s),
      buffer(new hostsim::Frame(bufferSize != 0 ? bufferSize
                                                : static_cast<uint32_t>(s) * (3 * h / 2))) {}

std::vector<uint8_t> Nv12Frame::bytes() const {
    return std::vector<uint8_t>(buffer->data(), buffer->data() + buffer->size());
}

void FillRandom(Nv12Frame& frame, uint32_t seed) {
    std::mt19937 rng(seed);
    for (uint32_t i = 0; i < frame.buffer->size(); ++i) {
        frame.buffer->data()[i] = static_cast<uint8_t>(rng());
    }
}

LorvanAlgoProcessParam MakeProcessParam(Nv12Frame& src, Nv12Frame& dst, int left, int top,
                                        int width, int height, bool fusion) {
    return hostsim::ProcessParamFor(*src.buffer, {src.width, src.height, src.stride}, *dst.buffer,
                                    {dst.width, dst.height, dst.stride}, left, top, width, height,
                                    fusion);
}

void* InitHandle() {
    void* handle = nullptr;
    const LorvanAlgoInitParam param = MakeInitParam();
    // EXPECT_EQ records a failure without stopping the test, so the caller still gets the handle,
    // which may be null.
    EXPECT_EQ(LorvanAlgoInit(&handle, &param, sizeof(param)), RC_OK);
    return handle;
}

}  // namespace testhost
