// The training scripts read the working square and the tensors through
// tools/moon_model/contract.py, which parses model/model_contract.h: what
// it reads must be what the compiler reads.
#include "model/model_contract.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>

namespace {

namespace contract = lorvan::contract;

// Every "name value" line the reader prints.
std::map<std::string, std::string> PythonFacts() {
    const std::string command =
        "/usr/bin/python3 " LORVAN_SOURCE_DIR "/tools/moon_model/contract.py 2>&1";
    std::map<std::string, std::string> facts;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return facts;
    }
    char line[256];
    while (std::fgets(line, sizeof(line), pipe) != nullptr) {
        std::string text(line);
        if (!text.empty() && text.back() == '\n') {
            text.pop_back();
        }
        const size_t space = text.find(' ');
        facts[text.substr(0, space)] = space == std::string::npos ? "" : text.substr(space + 1);
    }
    EXPECT_EQ(pclose(pipe), 0) << command;
    return facts;
}

TEST(ModelContract, ThePythonReaderReadsWhatTheCompilerReads) {
    const std::map<std::string, std::string> expected = {
        {"kSquareSide", std::to_string(contract::kSquareSide)},
        {"kSquareLumaBytes", std::to_string(contract::kSquareLumaBytes)},
        {"kSquareNv12Bytes", std::to_string(contract::kSquareNv12Bytes)},
        {"kSquareChromaBytes", std::to_string(contract::kSquareChromaBytes)},
        {"kResizeBufferBytes", std::to_string(contract::kResizeBufferBytes)},
        {"kInputName", contract::kInputName},
        {"kOutputName", contract::kOutputName},
        {"Element", "float32"},
        {"kElementBytes", std::to_string(contract::kElementBytes)},
        {"kBatch", std::to_string(contract::kBatch)},
        {"kChannels", std::to_string(contract::kChannels)},
        {"kTensorElements", std::to_string(contract::kTensorElements)},
        {"kTensorBytes", std::to_string(contract::kTensorBytes)},
    };
    // Every fact, none left out or added on either side.
    EXPECT_EQ(PythonFacts(), expected);
}

}  // namespace
