// Bounds-checked copies, fills and formatting. The destination capacity is
// passed next to the destination; problems come back as numeric codes and
// nothing is ever written outside dest[0, capacity).
#ifndef LORVAN_RUNTIME_SECURE_FUNCTIONS_H
#define LORVAN_RUNTIME_SECURE_FUNCTIONS_H

#include <cstdarg>
#include <cstddef>

namespace lorvan {

// Largest valid destination capacity.
constexpr size_t kSecureMaxCapacity = 0x7FFFFFFF;

// Result codes of the memory functions. Codes after which the destination
// has been overwritten carry bit 128.
enum SecureResult : int {
    kSecureOk = 0,
    kSecureNullDest = 22,            // EINVAL, destination untouched
    kSecureBadCapacity = 34,         // ERANGE, destination untouched
    kSecureNullSourceCleared = 150,  // destination cleared
    kSecureCountTooLarge = 162,      // destination cleared (memset_s: filled)
    kSecureOverlapCleared = 182,     // destination cleared
};

int memcpy_s(void* dest, size_t capacity, const void* src, size_t count);
int memmove_s(void* dest, size_t capacity, const void* src, size_t count);
int memset_s(void* dest, size_t capacity, int value, size_t count);

// Number of characters written (terminator excluded), or -1 with dest empty.
int sprintf_s(char* dest, size_t capacity, const char* format, ...);
int vsprintf_s(char* dest, size_t capacity, const char* format, va_list args);

}  // namespace lorvan

#endif  // LORVAN_RUNTIME_SECURE_FUNCTIONS_H
