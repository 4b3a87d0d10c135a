/*
 * Reads the wall clock and logs the milliseconds passed since an earlier reading.
 */
#include "runtime/stage_time.h"

#include <sys/time.h>

#include "runtime/log.h"

namespace lorvan {

StageClock ReadStageClock() {
    timeval now{};
    gettimeofday(&now, nullptr);
    return StageClock{static_cast<int64_t>(now.tv_sec), static_cast<int64_t>(now.tv_usec)};
}

void LogStageTime(const char* stage, const StageClock& start) {
    const StageClock end = ReadStageClock();
    // From 1 s 900000 us to 2 s 100000 us this gives 1000000 + 100000 - 900000 = 200000 us, so the
    // negative microsecond part needs no borrow.
    const int64_t elapsed =
        (end.seconds - start.seconds) * 1000000 + end.microseconds - start.microseconds;
    const float milliseconds = static_cast<float>(elapsed) * 0.001f;
    LOGA_FN(kLogInfo, "LorvanAlgoProcess", "[LORVAN_TIME]===%-35s=== cost: %lf ms\n", stage,
            static_cast<double>(milliseconds));
}

}  // namespace lorvan
