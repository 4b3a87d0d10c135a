// Shared helpers of the model tests: runtime records, the call log, model
// files sent in place of the build's model path, and log lines without line
// numbers.
#ifndef LORVAN_TESTS_MODEL_TEST_UTIL_H
#define LORVAN_TESTS_MODEL_TEST_UTIL_H

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>
#include <cstdio>

#include "build_tree.h"
#include "lorvan_config.h"
#include "onnx_model_writer.h"
#include "test_model.h"
#include "zr_nn_stand_in_controls.h"

namespace modeltest {

inline ModelManagerConfig ManagerConfig() {
    ModelManagerConfig c;
    std::memset(&c, 0, sizeof(c));
    c.backend = 2;
    c.performance = 3;
    c.instanceCount = 1;
    return c;
}

inline TensorBufferConfig TensorConfig(uint32_t channels, uint32_t height, uint32_t width,
                                       const char* name) {
    TensorBufferConfig c;
    std::memset(&c, 0, sizeof(c));
    c.batch = 1;
    c.channels = channels;
    c.width = width;
    c.height = height;
    c.dataType = 1;
    c.bufferCount = 1;
    c.name = name;
    return c;
}

inline std::vector<ZrNNStandInCall> Calls() {
    std::vector<ZrNNStandInCall> calls(ZrNNStandInCallCount());
    for (uint32_t i = 0; i < calls.size(); ++i) {
        ZrNNStandInGetCall(i, &calls[i]);
    }
    return calls;
}

inline std::vector<int> CallKinds() {
    std::vector<int> kinds;
    for (const ZrNNStandInCall& c : Calls()) {
        kinds.push_back(c.kind);
    }
    return kinds;
}

// Sends later opens of LORVAN_MODEL_PATH to `path` (empty: no redirect).
inline void RedirectModelFile(const std::string& path) { testmodel::UseFile(path); }
// Mode of the last open of LORVAN_MODEL_PATH, and the number of such opens.
inline std::string LastModelOpenMode() { return testmodel::LastModelOpenMode(); }
inline int ModelOpens() { return testmodel::ModelOpens(); }

// This process's own scratch directory under the test files.
inline std::filesystem::path ScratchDir() {
    const std::filesystem::path dir =
        std::filesystem::path(LORVAN_TEST_FILES_DIR) / "model-tests" / std::to_string(::getpid());
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    return dir;
}

inline std::vector<uint8_t> ReadAll(const std::filesystem::path& path) {
    std::vector<uint8_t> bytes;
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    if (ec)
        return bytes;
    bytes.resize(size);
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr)
        return {};
    const size_t n = size ? std::fread(bytes.data(), 1, bytes.size(), f) : 0;
    std::fclose(f);
    if (n != bytes.size())
        bytes.clear();
    return bytes;
}

// Writes `bytes` to a scratch file and sends the model opens there.
inline bool UseModelBytes(const std::vector<uint8_t>& bytes) {
    const std::filesystem::path file = ScratchDir() / "model.bin";
    std::error_code ec;
    std::filesystem::remove_all(file, ec);
    if (!onnxw::WriteFile(file.string(), bytes))
        return false;
    RedirectModelFile(file.string());
    return true;
}

}  // namespace modeltest

#endif  // LORVAN_TESTS_MODEL_TEST_UTIL_H
