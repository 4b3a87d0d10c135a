/*
 * Finds how many cores the process may use: the smaller of its affinity count and the tightest CPU
 * quota on its control groups. For the quota, the process's mount table and group list are matched
 * to find a folder, and the quota files are read there and in each parent up to the mount's top.
 * The quota helpers share one convention, 0 for no limit, so a missing or malformed file drops out
 * instead of lowering the result. Paths are built on a root prefix, which is empty for the running
 * system.
 */
#include "cpu_budget.h"

#include <sched.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

namespace lorvan_tool {
namespace {

// An empty file still counts as read and gives empty text, so callers check for a first word
// before using it.
bool ReadText(const std::string& path, std::string* text) {
    std::ifstream in(path);
    if (!in)
        return false;
    std::ostringstream all;
    all << in.rdbuf();
    *text = all.str();
    return true;
}

// The whole word must be a decimal number: "max" and "12x" fail and leave `value` as it was, while
// "-1" passes.
bool ParseCount(const std::string& word, long long* value) {
    if (word.empty())
        return false;
    char* end = nullptr;
    const long long v = std::strtoll(word.c_str(), &end, 10);
    if (end == word.c_str() || *end != '\0')
        return false;
    *value = v;
    return true;
}

std::vector<std::string> Words(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> words;
    std::string w;
    while (in >> w)
        words.push_back(w);
    return words;
}

// Where a hierarchy is mounted and which of its groups the mount shows.
struct Mount {
    std::string point;
    std::string root;
};

// The cgroup2 mount, or the v1 mount whose controllers include "cpu".
bool FindMount(const std::string& mountinfo, bool v2, Mount* found) {
    std::istringstream lines(mountinfo);
    std::string line;
    while (std::getline(lines, line)) {
        const std::vector<std::string> w = Words(line);
        // The number of optional fields before the dash varies, so the type is found from the
        // dash, while root and mount point have fixed places ahead of it.
        const auto dash = std::find(w.begin(), w.end(), "-");
        if (w.size() < 5 || dash == w.end() || w.end() - dash < 3)
            continue;
        const std::string& type = *(dash + 1);
        if (v2 && type != "cgroup2")
            continue;
        if (!v2) {
            if (type != "cgroup")
                continue;
            std::istringstream options(*(dash + 3));
            std::string option;
            bool cpu = false;
            // Names are compared whole, so "rw,cpu,cpuacct" matches and "cpuset" does not.
            while (std::getline(options, option, ','))
                cpu = cpu || option == "cpu";
            if (!cpu)
                continue;
        }
        found->root = w[3];
        found->point = w[4];
        return true;
    }
    return false;
}

// The process's group in a hierarchy: v2's "0::" line, or v1's line whose
// controllers include "cpu".
bool FindGroup(const std::string& cgroups, bool v2, std::string* group) {
    std::istringstream lines(cgroups);
    std::string line;
    while (std::getline(lines, line)) {
        // Only the first two colons split the line, so a colon inside the group's path stays in
        // it: "4:cpu,cpuacct:/a" gives the controllers "cpu,cpuacct" and the group "/a".
        const size_t first = line.find(':');
        const size_t second = first == std::string::npos ? first : line.find(':', first + 1);
        if (second == std::string::npos)
            continue;
        const std::string controllers = line.substr(first + 1, second - first - 1);
        bool match = v2 ? line.compare(0, first, "0") == 0 && controllers.empty() : false;
        if (!v2) {
            std::istringstream names(controllers);
            std::string name;
            while (std::getline(names, name, ','))
                match = match || name == "cpu";
        }
        if (match) {
            *group = line.substr(second + 1);
            return true;
        }
    }
    return false;
}

// The folders from the process's group up to the mount's top, under `root`.
std::vector<std::string> GroupFolders(const std::string& root, const Mount& mount,
                                      std::string group) {
    // A mount of part of the hierarchy (a container's) shows the groups
    // below its root.
    if (mount.root != "/" && group.compare(0, mount.root.size(), mount.root) == 0)
        group.erase(0, mount.root.size());
    std::vector<std::string> folders;
    while (true) {
        while (group.size() > 1 && group.back() == '/')
            group.pop_back();
        // The top group adds nothing to the mount point, and its empty tail also ends the loop.
        // With mount point "/cg", group "/a/b" gives "/cg/a/b", "/cg/a" and "/cg".
        const std::string tail = group == "/" ? "" : group;
        folders.push_back(root + mount.point + tail);
        if (tail.empty())
            break;
        const size_t slash = group.find_last_of('/');
        // A path whose only slash is the first, or that has none, goes to "/" next, so the walk
        // always reaches the top.
        group = slash == 0 || slash == std::string::npos ? "/" : group.substr(0, slash);
    }
    return folders;
}

// The smallest quota among the groups; 0 when none limits.
unsigned QuotaCores(const std::string& root) {
    std::string mountinfo, cgroups;
    if (!ReadText(root + "/proc/self/mountinfo", &mountinfo) ||
        !ReadText(root + "/proc/self/cgroup", &cgroups))
        return 0;
    unsigned cores = 0;
    // Zero means no limit and must not win the minimum: taking 0, 4 and 2 leaves 2.
    auto take = [&cores](unsigned c) {
        if (c > 0)
            cores = cores == 0 ? c : std::min(cores, c);
    };
    Mount mount;
    std::string group;
    // Both hierarchies are tried, because a system can mount v1 and v2 together; `take` keeps the
    // tighter result.
    if (FindMount(mountinfo, true, &mount) && FindGroup(cgroups, true, &group)) {
        for (const std::string& folder : GroupFolders(root, mount, group)) {
            std::string text;
            if (ReadText(folder + "/cpu.max", &text))
                take(CoresOfCpuMax(text));
        }
    }
    if (FindMount(mountinfo, false, &mount) && FindGroup(cgroups, false, &group)) {
        for (const std::string& folder : GroupFolders(root, mount, group)) {
            std::string quota, period;
            long long q = 0, p = 0;
            // A v1 folder counts only if both files can be read and both hold a number. An
            // unlimited quota of -1 parses, then becomes 0 in CoresOfCfsQuota.
            if (ReadText(folder + "/cpu.cfs_quota_us", &quota) &&
                ReadText(folder + "/cpu.cfs_period_us", &period) &&
                ParseCount(Words(quota).empty() ? "" : Words(quota)[0], &q) &&
                ParseCount(Words(period).empty() ? "" : Words(period)[0], &p))
                take(CoresOfCfsQuota(q, p));
        }
    }
    return cores;
}

unsigned AffinityCpus() {
    cpu_set_t set;
    CPU_ZERO(&set);
    // Pid 0 asks for the calling thread's mask. The call fails when the kernel's mask is larger
    // than the set passed in, which leads to the growing sets below.
    if (sched_getaffinity(0, sizeof(set), &set) == 0) {
        const int count = CPU_COUNT(&set);
        if (count > 0)
            return static_cast<unsigned>(count);
    }
    // More CPUs than a cpu_set_t holds: the dynamic set's size is needed.
    for (int cpus = 2048; cpus <= 65536; cpus *= 2) {
        cpu_set_t* dynamic = CPU_ALLOC(cpus);
        if (dynamic == nullptr)
            break;
        // The size in bytes, which the _S macros and the system call must share, as the allocation
        // may be rounded up beyond `cpus` bits.
        const size_t size = CPU_ALLOC_SIZE(cpus);
        CPU_ZERO_S(size, dynamic);
        const bool read = sched_getaffinity(0, size, dynamic) == 0;
        const int count = read ? CPU_COUNT_S(size, dynamic) : 0;
        CPU_FREE(dynamic);
        if (count > 0)
            return static_cast<unsigned>(count);
    }
    // hardware_concurrency may return 0 when the count is unknown, so at least 1 is given.
    return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace

unsigned CoresOfCfsQuota(long long quota, long long period) {
    if (quota <= 0 || period <= 0)
        return 0;
    // Rounded up, so a part of a core counts as one: 150000 over 100000 gives 249999 / 100000 = 2.
    // The cap on the next line keeps the cast to unsigned in range.
    const long long cores = (quota + period - 1) / period;
    return static_cast<unsigned>(std::min<long long>(cores, 1 << 20));
}

unsigned CoresOfCpuMax(const std::string& cpuMax) {
    const std::vector<std::string> w = Words(cpuMax);
    // The period used when the line holds a quota alone: "50000" gives 1 core.
    long long quota = 0, period = 100000;
    if (w.empty() || !ParseCount(w[0], &quota))
        return 0;  // "max", or nothing readable
    if (w.size() > 1 && !ParseCount(w[1], &period))
        return 0;
    return CoresOfCfsQuota(quota, period);
}

// An affinity count of 0 is taken as 1, and a quota can only lower the count: 8 CPUs with a quota
// of 2 give 2, and 2 CPUs with a quota of 8 stay at 2.
unsigned CoresAllowed(unsigned affinityCpus, unsigned quotaCores) {
    const unsigned cpus = std::max(1u, affinityCpus);
    return quotaCores == 0 ? cpus : std::min(cpus, quotaCores);
}

unsigned UsableCoresUnder(const std::string& root, unsigned affinityCpus) {
    return CoresAllowed(affinityCpus, QuotaCores(root));
}

unsigned UsableCores() {
    // Set on the first call, from that thread's mask, and initialised once even if threads race;
    // later changes to the mask or quota are not seen.
    static const unsigned cores = UsableCoresUnder("", AffinityCpus());
    return cores;
}

}  // namespace lorvan_tool
