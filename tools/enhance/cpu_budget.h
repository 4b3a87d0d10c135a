// The cores this process may use: its CPU set and its control group's CPU
// quota, not the machine's count (a container or `taskset` gives fewer).
#ifndef LORVAN_TOOLS_CPU_BUDGET_H
#define LORVAN_TOOLS_CPU_BUDGET_H

#include <string>

namespace lorvan_tool {

// The CPUs of the process's affinity mask (at least 1), capped by the CPU
// quota of its control group and every group above it (cgroup v2 cpu.max,
// v1 cpu.cfs_quota_us / cpu.cfs_period_us), rounded up. Read once.
unsigned UsableCores();

// Cores a quota grants, rounded up; 0 when unlimited or unreadable.
// `cpuMax` is a cgroup v2 cpu.max line ("max 100000", "150000 100000").
unsigned CoresOfCpuMax(const std::string& cpuMax);
// v1's pair: a negative quota is unlimited.
unsigned CoresOfCfsQuota(long long quota, long long period);

// The cores allowed given an affinity count and a quota's cores (0: none).
unsigned CoresAllowed(unsigned affinityCpus, unsigned quotaCores);

// For a test: the cores found under a root standing in for "/" (its
// proc/self/cgroup, proc/self/mountinfo and the cgroup files below them),
// with `affinityCpus` as the CPU set's count.
unsigned UsableCoresUnder(const std::string& root, unsigned affinityCpus);

}  // namespace lorvan_tool

#endif  // LORVAN_TOOLS_CPU_BUDGET_H
