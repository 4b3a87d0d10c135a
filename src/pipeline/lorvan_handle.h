// The handle behind the opaque pointer the host holds.
#ifndef LORVAN_PIPELINE_LORVAN_HANDLE_H
#define LORVAN_PIPELINE_LORVAN_HANDLE_H

#include <cstdint>

#include "lorvan_algo.h"
#include "runtime/stage_time.h"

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

// The six switches with the properties they are read from, in the order in
// which the handle creates and reads them.
struct SwitchProperty {
    PropertySwitch LorvanAlgoHandle::*member;
    const char* property;
};
constexpr SwitchProperty kSwitchProperties[] = {
    {&LorvanAlgoHandle::bypassalgo, "vendor.lorvan.bypassalgo"},
    {&LorvanAlgoHandle::dumpIn, "vendor.lorvan.dumpin"},
    {&LorvanAlgoHandle::dumpOut, "vendor.lorvan.dumpout"},
    {&LorvanAlgoHandle::pushBack, "vendor.lorvan.pushback"},
    {&LorvanAlgoHandle::bypassDetection, "vendor.camera.MoonDetection.stop"},
    {&LorvanAlgoHandle::pressTest, "vendor.lorvan.pressTest"},
};

// The rounded moon rectangle that the stage chain works on.
struct Roi {
    int32_t left;
    int32_t top;
    int32_t width;
    int32_t height;
};

// Crop, super-resolution, mask, merge and paste. Called after the frame entry
// has copied the source into the destination and found a non-empty ROI.
int32_t RunStageChain(LorvanAlgoHandle* handle, const Roi& roi, const StageClock& callStart);

}  // namespace lorvan

#endif  // LORVAN_PIPELINE_LORVAN_HANDLE_H
