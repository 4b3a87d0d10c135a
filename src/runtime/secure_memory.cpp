/*
 * Copies, moves and fills memory after checking capacity, pointers and count, and answers with a
 * result code. A bad capacity is reported before a null destination, and both come before the
 * branches that overwrite the destination, because those need a real pointer and a usable length.
 */
#include <cstdint>
#include <cstring>

#include "runtime/secure_functions.h"

namespace lorvan {
namespace {

bool CapacityInvalid(size_t capacity) { return capacity == 0 || capacity > kSecureMaxCapacity; }

}  // namespace

int memcpy_s(void* dest, size_t capacity, const void* src, size_t count) {
    const uintptr_t d = reinterpret_cast<uintptr_t>(dest);
    const uintptr_t s = reinterpret_cast<uintptr_t>(src);
    // With s = 96 and count = 8, d = 104 only touches the source and is copied, while d = 100
    // overlaps and ends in the clearing branch. Equal pointers fail both halves and leave through
    // the dest == src exit.
    const bool apart = (s < d && s + count <= d) || (d < s && d + count <= s);
    if (count != 0 && capacity <= kSecureMaxCapacity && dest != nullptr && src != nullptr &&
        count <= capacity && apart) {
        std::memcpy(dest, src, count);
        return kSecureOk;
    }
    if (CapacityInvalid(capacity)) {
        return kSecureBadCapacity;
    }
    if (dest == nullptr) {
        return kSecureNullDest;
    }
    if (src == nullptr) {
        std::memset(dest, 0, capacity);
        return kSecureNullSourceCleared;
    }
    if (count > capacity) {
        std::memset(dest, 0, capacity);
        return kSecureCountTooLarge;
    }
    if (dest == src) {
        return kSecureOk;
    }
    if ((s < d && d < s + count) || (d < s && s < d + count)) {
        std::memset(dest, 0, capacity);
        return kSecureOverlapCleared;
    }
    // Reached with a count of zero, which makes both overlap tests false.
    return kSecureOk;
}

int memmove_s(void* dest, size_t capacity, const void* src, size_t count) {
    if (CapacityInvalid(capacity)) {
        return kSecureBadCapacity;
    }
    if (dest == nullptr) {
        return kSecureNullDest;
    }
    if (src == nullptr) {
        std::memset(dest, 0, capacity);
        return kSecureNullSourceCleared;
    }
    if (count > capacity) {
        std::memset(dest, 0, capacity);
        return kSecureCountTooLarge;
    }
    if (dest == src || count == 0) {
        return kSecureOk;
    }
    std::memmove(dest, src, count);
    return kSecureOk;
}

int memset_s(void* dest, size_t capacity, int value, size_t count) {
    if (capacity <= kSecureMaxCapacity && dest != nullptr && count <= capacity) {
        std::memset(dest, value, count);
        return kSecureOk;
    }
    if (CapacityInvalid(capacity)) {
        return kSecureBadCapacity;
    }
    if (dest == nullptr) {
        return kSecureNullDest;
    }
    // An oversized count fills the whole capacity with value instead of zeroing it: capacity 8 and
    // count 12 write 8 bytes.
    std::memset(dest, value, capacity);
    return kSecureCountTooLarge;
}

}  // namespace lorvan
