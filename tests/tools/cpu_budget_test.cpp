// The cores the tool takes: its CPU set and its control group's quota.
#include <sched.h>

#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include "cpu_budget.h"
#include "tool_runner.h"

namespace {

using lorvan_tool::CoresOfCfsQuota;
using lorvan_tool::CoresOfCpuMax;
using lorvan_tool::UsableCoresUnder;

// Quota over period, rounded up, is the core count, and 0 stands for no limit as well as for text
// that gives no usable pair. 150000 over 100000 is 1.5, so 2. A lone 200000 gives 2, the same
// answer as with a period of 100000.
TEST(CpuBudget, QuotasReadAsWholeCoresRoundedUp) {
    const struct {
        const char* cpuMax;
        unsigned cores;
    } kCases[] = {
        {"max 100000\n", 0},    {"max\n", 0},
        {"100000 100000\n", 1}, {"150000 100000\n", 2},
        {"50000 100000", 1},    {"1600000 100000\n", 16},
        {"200000\n", 2},        {"", 0},
        {"lots 100000", 0},     {"100000 nothing", 0},
        {"-1 100000", 0},       {"100000 0", 0},
    };
    for (const auto& c : kCases)
        EXPECT_EQ(CoresOfCpuMax(c.cpuMax), c.cores) << '"' << c.cpuMax << '"';
    // In cgroup v1 a quota of -1 means no limit. 1000 over 100000 is a hundredth of a core and
    // must still give 1, because a 0 would read as no limit.
    EXPECT_EQ(CoresOfCfsQuota(-1, 100000), 0u);
    EXPECT_EQ(CoresOfCfsQuota(250000, 100000), 3u);
    EXPECT_EQ(CoresOfCfsQuota(1000, 100000), 1u);
    // The CPU set's count comes first and the quota's second. The smaller wins, a quota of 0
    // leaves the first as it is, and the answer stays at least 1 even for 0 and 0.
    EXPECT_EQ(lorvan_tool::CoresAllowed(8, 0), 8u);
    EXPECT_EQ(lorvan_tool::CoresAllowed(8, 3), 3u);
    EXPECT_EQ(lorvan_tool::CoresAllowed(2, 6), 2u);
    EXPECT_EQ(lorvan_tool::CoresAllowed(0, 0), 1u);
}

// The part of the path before its last slash is the folder made, so the path needs a slash, and no
// single quote since it goes through the shell. A failed ASSERT here leaves this function but not
// its caller.
void Write(const std::string& path, const std::string& text) {
    ASSERT_EQ(std::system(("mkdir -p '" + path.substr(0, path.find_last_of('/')) + "'").c_str()),
              0);
    std::ofstream(path) << text;
}

// A stand-in for "/" with the process's groups and their files.
struct FakeRoot {
    explicit FakeRoot(const std::string& name) : path(tooltest::FreshFolder(name)) {}
    // The name is appended to the root as it stands, so it has to begin with a slash.
    void File(const std::string& at, const std::string& text) const { Write(path + at, text); }
    std::string path;
};

TEST(CpuBudget, ControlGroupQuotaOfTheGroupOrAnyAboveIt) {
    const std::string kV2Mounts =
        "25 30 0:22 / /proc rw,nosuid - proc proc rw\n"
        "36 25 0:31 / /sys/fs/cgroup rw,nosuid,nodev,noexec,relatime shared:9 - cgroup2 "
        "cgroup2 rw,nsdelegate,memory_recursiveprot\n";
    {
        // The parent's quota limits a group that has none of its own.
        FakeRoot root("cpu-v2-parent");
        root.File("/proc/self/mountinfo", kV2Mounts);
        root.File("/proc/self/cgroup", "0::/ci.slice/job-7\n");
        root.File("/sys/fs/cgroup/ci.slice/job-7/cpu.max", "max 100000\n");
        // 300000 over 100000 is 3 cores. Against a CPU set of 8 the quota decides, against one of
        // 2 the set does.
        root.File("/sys/fs/cgroup/ci.slice/cpu.max", "300000 100000\n");
        EXPECT_EQ(UsableCoresUnder(root.path, 8), 3u);
        EXPECT_EQ(UsableCoresUnder(root.path, 2), 2u);  // the CPU set is smaller
    }
    {
        // The tighter of the group's own and its parent's.
        FakeRoot root("cpu-v2-own");
        root.File("/proc/self/mountinfo", kV2Mounts);
        // The trailing slash must not hide the group's own file or its parent's. They give 1.2
        // cores, rounded up to 2, and 4, so the result is 2.
        root.File("/proc/self/cgroup", "0::/a/b/\n");
        root.File("/sys/fs/cgroup/a/b/cpu.max", "120000 100000\n");
        root.File("/sys/fs/cgroup/a/cpu.max", "400000 100000\n");
        EXPECT_EQ(UsableCoresUnder(root.path, 15), 2u);
    }
    {
        // A container sees its own group as the top of the hierarchy.
        FakeRoot root("cpu-v2-container");
        root.File("/proc/self/mountinfo", kV2Mounts);
        root.File("/proc/self/cgroup", "0::/\n");
        root.File("/sys/fs/cgroup/cpu.max", "200000 100000\n");
        EXPECT_EQ(UsableCoresUnder(root.path, 15), 2u);
    }
    {
        // cgroup v1: the cpu controller's quota and period, in a mount of
        // part of the hierarchy.
        FakeRoot root("cpu-v1");
        // The mount's root is the process's own group, so the quota files lie directly at the
        // mount point, with no docker/x1 below it. The memory controller has a mount and a group
        // line too, and its line comes first in the cgroup file, so the controller's name has to
        // pick the right one.
        root.File("/proc/self/mountinfo",
                  "40 30 0:35 /docker/x1 /sys/fs/cgroup/cpu,cpuacct rw - cgroup cgroup "
                  "rw,cpu,cpuacct\n"
                  "41 30 0:36 / /sys/fs/cgroup/memory rw - cgroup cgroup rw,memory\n");
        root.File("/proc/self/cgroup", "5:memory:/docker/x1\n4:cpu,cpuacct:/docker/x1\n");
        root.File("/sys/fs/cgroup/cpu,cpuacct/cpu.cfs_quota_us", "150000\n");
        root.File("/sys/fs/cgroup/cpu,cpuacct/cpu.cfs_period_us", "100000\n");
        EXPECT_EQ(UsableCoresUnder(root.path, 15), 2u);
        // Rewriting the same file with -1 lifts the limit, and all 15 cores of the set come back.
        root.File("/sys/fs/cgroup/cpu,cpuacct/cpu.cfs_quota_us", "-1\n");
        EXPECT_EQ(UsableCoresUnder(root.path, 15), 15u);
    }
    {
        // Nothing readable: the CPU set alone.
        FakeRoot root("cpu-none");
        EXPECT_EQ(UsableCoresUnder(root.path, 6), 6u);
        root.File("/proc/self/mountinfo", kV2Mounts);
        // The mount is known here but the group's folder does not exist, so there is no quota to
        // apply.
        root.File("/proc/self/cgroup", "0::/gone\n");
        EXPECT_EQ(UsableCoresUnder(root.path, 6), 6u);
    }
}

TEST(CpuBudget, ProcessCoresWithinItsCpuSet) {
    cpu_set_t set;
    CPU_ZERO(&set);
    ASSERT_EQ(sched_getaffinity(0, sizeof(set), &set), 0);
    const unsigned cores = lorvan_tool::UsableCores();
    EXPECT_GE(cores, 1u);
    // Only bounds are checked, since a quota on the machine running the test may lower the count
    // below the CPU set's.
    EXPECT_LE(cores, static_cast<unsigned>(CPU_COUNT(&set)));
}

// Restores the test thread's CPU set, which a child it starts inherits.
class PinnedToOneCpu {
public:
    PinnedToOneCpu() {
        CPU_ZERO(&saved_);
        sched_getaffinity(0, sizeof(saved_), &saved_);
        cpu_set_t one;
        CPU_ZERO(&one);
        // The first CPU of the saved set is taken rather than CPU 0, which may lie outside what
        // this process is allowed.
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
            if (CPU_ISSET(cpu, &saved_)) {
                CPU_SET(cpu, &one);
                break;
            }
        }
        pinned_ = sched_setaffinity(0, sizeof(one), &one) == 0;
    }
    ~PinnedToOneCpu() { sched_setaffinity(0, sizeof(saved_), &saved_); }
    bool pinned() const { return pinned_; }

private:
    cpu_set_t saved_;
    bool pinned_ = false;
};

TEST(CpuBudget, BatchInsideACpuSetTakesItsCoresAndPrintsNothingElse) {
    const std::string dir = tooltest::FreshFolder("cpu-set-batch");
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(cv::imwrite(dir + "/night" + std::to_string(i) + ".jpg",
                                tooltest::NightPhoto(640, 480, 320, 240, 90, i + 1)));
    }
    tooltest::Run run;
    {
        // The pin must be in force when the child starts, and the braces undo it before the
        // checks. The result is declared outside them so that it outlives the pin.
        PinnedToOneCpu pin;
        ASSERT_TRUE(pin.pinned());
        run = tooltest::RunProgram(LORVAN_ENHANCE_PATH,
                                   tooltest::WithModel({"-o", dir + "/out", dir + "/night0.jpg",
                                                        dir + "/night1.jpg", dir + "/night2.jpg"}));
    }
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");  // no thread pool's complaint either
    // No -j is given, so with three photos to share out the single thread has to come from the CPU
    // set.
    EXPECT_NE(run.out.find("on 1 thread\n"), std::string::npos) << run.out;
}

}  // namespace
