// The handle behind the opaque pointer the host holds.
#ifndef LORVAN_PIPELINE_LORVAN_HANDLE_H
#define LORVAN_PIPELINE_LORVAN_HANDLE_H

#include <cstdint>

#include "lorvan_algo.h"

namespace lorvan {

// A behaviour switch and the property it was read from.
struct PropertySwitch {
    char* name;
    bool value;
};

struct LorvanAlgoHandle {
    PropertySwitch bypassalgo;
    PropertySwitch dumpIn;
    PropertySwitch dumpOut;
    PropertySwitch pushBack;
    PropertySwitch bypassDetection;
    PropertySwitch pressTest;
    char* configPath;
    char* auxString;
    uint32_t auxValue;
    zra_algo_mem_allocator_t allocator;
    // Per-frame working copy, moon rectangle rounded down to multiples of 8.
    LorvanAlgoProcessParam algoProcessParam;
};

// The rounded moon rectangle that the stage chain works on.
struct Roi {
    int32_t left;
    int32_t top;
    int32_t width;
    int32_t height;
};

// Wall-clock reading in seconds and microseconds.
struct StageClock {
    int64_t seconds;
    int64_t microseconds;
};

StageClock ReadStageClock();
// "[LORVAN_TIME]" line for the time elapsed since `start`.
void LogStageTime(const char* stage, const StageClock& start);

// Dumps under LORVAN_DUMP_DIR with a fresh time string; `pattern` takes the
// directory, the time string and the three numbers.
void DumpNv12(const char* pattern, const uint8_t* image, int width, int height, int stride,
              int chromaRowOffset);
void DumpPlane(const char* pattern, const uint8_t* plane, int width, int height, int stride);

// Crop, super-resolution, mask, merge and paste. Called after the frame entry
// has copied the source into the destination and found a non-empty ROI.
int32_t RunStageChain(LorvanAlgoHandle* handle, const Roi& roi, const StageClock& callStart);

}  // namespace lorvan

#endif  // LORVAN_PIPELINE_LORVAN_HANDLE_H
