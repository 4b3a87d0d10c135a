// Wall-clock stage timings and their "[LORVAN_TIME]" lines.
#ifndef LORVAN_RUNTIME_STAGE_TIME_H
#define LORVAN_RUNTIME_STAGE_TIME_H

#include <cstdint>

namespace lorvan {

// Wall-clock reading in seconds and microseconds.
struct StageClock {
    int64_t seconds;
    int64_t microseconds;
};

StageClock ReadStageClock();
// "[LORVAN_TIME]" line for the time elapsed since `start`.
void LogStageTime(const char* stage, const StageClock& start);

}  // namespace lorvan

#endif  // LORVAN_RUNTIME_STAGE_TIME_H
