// System properties. No debug switch block: nothing would ever turn its
// switches on, so the timing, trace and debug output they gate is left out.
#ifndef LORVAN_RUNTIME_PROPERTIES_H
#define LORVAN_RUNTIME_PROPERTIES_H

#include <cstdint>

namespace lorvan {

// The platform's longest property value with its terminator.
constexpr int kPropValueMax = 92;

// True when the property's value begins with the character '1'.
bool ReadPropertySwitch(const char* name);

}  // namespace lorvan

// The library's own getter: finds the platform function in the already
// loaded libc.so on first use and forwards to it. Returns the value length,
// 0 when unset or when the platform function cannot be found.
extern "C" int __system_property_get(const char* name, char* value);

#endif  // LORVAN_RUNTIME_PROPERTIES_H
