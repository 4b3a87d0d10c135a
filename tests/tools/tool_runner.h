// Runs the tools as a person does and collects what they print; scratch
// folders and pictures for their tests.
#ifndef LORVAN_TESTS_TOOL_RUNNER_H
#define LORVAN_TESTS_TOOL_RUNNER_H

#include <string>
#include <vector>

#include <opencv2/core.hpp>

namespace tooltest {

struct Run {
    int status = -1;  // exit status, or -1 when the program did not exit normally
    std::string out;
    std::string err;
};

Run RunProgram(const std::string& program, const std::vector<std::string>& args);
// With a terminal for standard output and error; `out` gets what it showed.
Run RunOnTerminal(const std::string& program, const std::vector<std::string>& args);

// The enhancer's arguments with the shipped model named, unless they name a
// model or ask for help or the version: the tests must not depend on what
// lies at the library's configured model path.
std::vector<std::string> WithModel(std::vector<std::string> args);

// An empty folder for one test under the build tree's test files.
std::string FreshFolder(const std::string& name);
std::vector<std::string> FolderEntries(const std::string& folder);
bool Exists(const std::string& path);
void WriteBytes(const std::string& path, const std::string& bytes);
std::string ReadBytes(const std::string& path);

// A night photo: dark noisy sky, a textured disc of radius r at (cx, cy).
cv::Mat NightPhoto(int width, int height, int cx, int cy, int r, unsigned seed = 7);

}  // namespace tooltest

#endif  // LORVAN_TESTS_TOOL_RUNNER_H
