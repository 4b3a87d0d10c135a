// The benchmarks' log sink: lines are dropped instead of printed, except the
// library's stage timing lines, which are kept for the frame benchmark.
#ifndef LORVAN_BENCH_LOG_H
#define LORVAN_BENCH_LOG_H

#include <map>
#include <string>

namespace benchlog {

// Stage name to milliseconds, from the "[LORVAN_TIME]" lines since the last call.
std::map<std::string, double> TakeStageTimes();

}  // namespace benchlog

#endif  // LORVAN_BENCH_LOG_H
