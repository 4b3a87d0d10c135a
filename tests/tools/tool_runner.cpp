/*
 * Runs programs for the tests and returns their exit status and output, with helpers for scratch
 * folders, whole files and a drawn night picture. RunProgram sends the child's stdout and stderr
 * to two files and reads them after it has ended, while RunOnTerminal gives it a pseudo-terminal,
 * where both streams arrive mixed in Run::out. Both start the program by its path, with no shell
 * and no PATH search, and report -1 for a child that a signal ended.
 */
#include "tool_runner.h"

#include <dirent.h>
#include <fcntl.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>

namespace tooltest {

std::vector<std::string> WithModel(std::vector<std::string> args) {
    // Whole arguments are compared, so "--model=x" would not count as naming a model. Help and
    // version requests pass through unchanged.
    for (const std::string& a : args) {
        if (a == "--model" || a == "--help" || a == "-h" || a == "--version")
            return args;
    }
    args.push_back("--model");
    args.push_back(LORVAN_SHIPPED_MODEL_FILE);
    return args;
}

Run RunProgram(const std::string& program, const std::vector<std::string>& args) {
    // Tests run in parallel: every run gets its own folder.
    const std::string root = LORVAN_TOOL_TEST_DIR;
    // mkdir -p also succeeds when the folder exists, so parallel runs may all get here first.
    if (std::system(("mkdir -p '" + root + "'").c_str()) != 0)
        std::abort();
    std::string base = root + "/run-XXXXXX";
    // mkdtemp replaces the six X's in place with a unique ending, so base must be writable and
    // holds the real folder name afterwards.
    if (mkdtemp(&base[0]) == nullptr)
        std::abort();
    const std::string outPath = base + "/stdout", errPath = base + "/stderr";
    Run run;
    const pid_t pid = fork();
    if (pid == 0) {
        const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(out, STDOUT_FILENO);
        dup2(err, STDERR_FILENO);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(program.c_str()));
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        // Reached only when execv fails. _exit skips the exit handlers and stream buffers copied
        // from the test process, which would otherwise run or be written twice.
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // Read after waitpid, when the child has finished writing.
    run.out = ReadBytes(outPath);
    run.err = ReadBytes(errPath);
    unlink(outPath.c_str());
    unlink(errPath.c_str());
    // rmdir takes only an empty folder, so both files go first.
    rmdir(base.c_str());
    return run;
}

Run RunOnTerminal(const std::string& program, const std::vector<std::string>& args) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    int terminal = -1;
    const pid_t pid = forkpty(&terminal, nullptr, nullptr, nullptr);
    if (pid == 0) {
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    Run run;
    if (pid < 0)
        return run;
    // The output is drained before waitpid: a program that fills the terminal's buffer blocks
    // until someone reads, and waiting first would then never end.
    char buffer[4096];
    ssize_t n = 0;
    // Reading ends with an error once the program has closed the terminal.
    while ((n = read(terminal, buffer, sizeof(buffer))) > 0)
        run.out.append(buffer, n);
    close(terminal);
    int status = 0;
    waitpid(pid, &status, 0);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

std::string FreshFolder(const std::string& name) {
    const std::string root = LORVAN_TOOL_TEST_DIR;
    const std::string path = root + "/" + name;
    // Clears what an earlier run left. Tests that may run at the same time need different names,
    // or one would delete the other's files.
    const std::string command = "rm -rf '" + path + "' && mkdir -p '" + path + "'";
    if (std::system(command.c_str()) != 0)
        std::abort();
    return path;
}

std::vector<std::string> FolderEntries(const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* dir = opendir(folder.c_str())) {
        while (dirent* e = readdir(dir)) {
            const std::string n = e->d_name;
            if (n != "." && n != "..")
                names.push_back(n);
        }
        closedir(dir);
    }
    // readdir promises no order; sorting lets tests compare whole lists. A folder that cannot be
    // opened gives an empty list.
    std::sort(names.begin(), names.end());
    return names;
}

bool Exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

void WriteBytes(const std::string& path, const std::string& bytes) {
    // The temporary stream closes at the end of the statement, so the bytes are in the file when
    // the function returns.
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string ReadBytes(const std::string& path) {
    // A file that cannot be opened reads as an empty string, not as an error.
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

cv::Mat NightPhoto(int width, int height, int cx, int cy, int r, unsigned seed) {
    // Seeding here makes equal arguments give the same picture on each call.
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> noise(-3, 3);
    cv::Mat photo(height, width, CV_8UC3);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const double d = std::hypot(x - cx, y - cy);
            cv::Vec3b& p = photo.at<cv::Vec3b>(y, x);
            // A bluish sky with a faint gradient, a warm grey moon with maria.
            int b = 30 + y * 10 / height, g = 18, red = 14;
            if (d < r) {
                // Dark where a round patch lies up and to the left of the centre, or in slanting
                // rows of 9 by 7 pixel blocks within 0.7 of the radius. With r = 60 the patch has
                // radius 20, centred 20 left and 15 up.
                const bool mare = std::hypot(x - cx + r / 3, y - cy + r / 4) < r / 3 ||
                                  ((x / 9 + y / 7) % 5 == 0 && d < r * 0.7);
                const int level = mare ? 140 : 215;
                b = level - 12;
                g = level - 4;
                red = level;
            }
            p[0] = cv::saturate_cast<uint8_t>(b + noise(random));
            p[1] = cv::saturate_cast<uint8_t>(g + noise(random));
            p[2] = cv::saturate_cast<uint8_t>(red + noise(random));
        }
    }
    return photo;
}

}  // namespace tooltest
