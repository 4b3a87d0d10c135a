// System properties and the process-wide debug switches.
#ifndef LORVAN_RUNTIME_PROPERTIES_H
#define LORVAN_RUNTIME_PROPERTIES_H

#include <cstdint>

namespace lorvan {

// The platform's longest property value with its terminator.
constexpr int kPropValueMax = 92;

// Three bytes, all zero: timingLog, trace, debugLog. Nothing sets them.
struct DebugSwitches {
    uint8_t timingLog;
    uint8_t trace;
    uint8_t debugLog;
};

const uint8_t* GetDebugSwitches();

// True when the property's value begins with the character '1'.
bool ReadPropertySwitch(const char* name);

}  // namespace lorvan

// The library's own getter: finds the platform function in the already
// loaded libc.so on first use and forwards to it. Returns the value length,
// 0 when unset or when the platform function cannot be found.
extern "C" int __system_property_get(const char* name, char* value);

#endif  // LORVAN_RUNTIME_PROPERTIES_H
