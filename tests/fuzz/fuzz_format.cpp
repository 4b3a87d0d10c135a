// vsprintf_s (through sprintf_s) on arbitrary formats, arguments and
// capacities.
//
// Input: a mode byte, a capacity selector, then the mode's bytes.
//  - Raw format: any bytes up to the first zero (96 at most, so that the 64
//    arguments passed always cover what the format can consume), with runs of
//    digits cut to six (see kFloatPrecisionCap). Every
//    integer-class argument is a pointer into a page at an address whose low
//    32 bits are zero, so it is at once a valid narrow and wide string and a
//    small integer (width, precision, character or number); eight doubles
//    come from the input.
//  - One conversion built from the input (flags, width and precision as
//    digits or from an argument, length modifier, conversion letter, text
//    around it) with arguments of exactly its types and any values.
// The destination holds exactly the capacity (guarded by the sanitizer);
// capacities 0 and above INT32_MAX must leave it untouched.
//
// Floating conversions are handed to the platform's formatter with their
// precision, and its time and memory grow with it: a precision of 2e8 takes
// seconds. Precisions of floating conversions therefore stay below a million
// here, except the values on and above the formatter's own limits.
#include <sys/mman.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "runtime/secure_functions.h"

namespace {

constexpr size_t kArenaBytes = 8192;
constexpr int kFloatPrecisionCap = 1000000;
constexpr size_t kArenaText = 4096;

// Narrow text in the first half, wide characters of the basic set in the
// second, zeros behind: every 4-byte aligned start is a terminated string.
uint8_t* Arena() {
    static uint8_t* arena = [] {
        const uintptr_t candidates[] = {0x600000000000u, 0x500000000000u, 0x400000000000u,
                                        0x7e0000000000u};
        for (uintptr_t at : candidates) {
            void* p = mmap(reinterpret_cast<void*>(at), kArenaBytes, PROT_READ | PROT_WRITE,
                           MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
            if (p == reinterpret_cast<void*>(at)) {
                uint8_t* a = static_cast<uint8_t*>(p);
                for (size_t i = 0; i < kArenaText / 2; ++i)
                    a[i] = static_cast<uint8_t>(' ' + i % 95);
                for (size_t i = kArenaText / 2; i < kArenaText; i += 4) {
                    a[i] = static_cast<uint8_t>('A' + (i / 4) % 26);
                }
                return a;
            }
            if (p != MAP_FAILED)
                munmap(p, kArenaBytes);
        }
        return static_cast<uint8_t*>(nullptr);
    }();
    return arena;
}

struct Destination {
    std::vector<char> bytes;
    size_t capacity;
};

Destination MakeDestination(fuzz::Reader& in) {
    const uint8_t selector = in.Byte();
    const size_t size = 1 + static_cast<size_t>(in.Int(0, 4095));
    Destination d{std::vector<char>(size, '\x7f'), size};
    switch (selector % 16) {
        case 0:
            d.capacity = 0;
            break;
        case 1:
            d.capacity = 0x80000000u;
            break;
        case 2:
            d.capacity = SIZE_MAX;
            break;
        default:
            break;
    }
    return d;
}

void CheckResult(const Destination& d, int result) {
    const bool validCapacity = d.capacity >= 1 && d.capacity <= 0x7FFFFFFF;
    if (!validCapacity) {
        if (result != -1)
            fuzz::Fail("invalid capacity accepted", result);
        for (char c : d.bytes) {
            if (c != '\x7f')
                fuzz::Fail("invalid capacity wrote", 0);
        }
        return;
    }
    if (result == -1) {
        if (d.bytes[0] != '\0')
            fuzz::Fail("failure left text", 0);
        return;
    }
    if (result < 0 || static_cast<size_t>(result) >= d.capacity)
        fuzz::Fail("length", result);
    if (d.bytes[static_cast<size_t>(result)] != '\0')
        fuzz::Fail("terminator", result);
}

void RawFormat(fuzz::Reader& in) {
    uint8_t* arena = Arena();
    if (arena == nullptr)
        return;
    Destination d = MakeDestination(in);
    void* a[64];
    for (void*& p : a)
        p = arena + (in.Byte() % (kArenaText / 4)) * 4;
    double f[8];
    for (double& v : f)
        v = in.Take<double>();
    const std::string bytes(reinterpret_cast<const char*>(in.Rest()), in.RestSize());
    std::string format;
    int digits = 0;
    for (char c : bytes.substr(0, bytes.find('\0')).substr(0, 96)) {
        digits = c >= '0' && c <= '9' ? digits + 1 : 0;
        if (digits <= 6)
            format += c;
    }
    const int result = lorvan::sprintf_s(
        d.bytes.data(), d.capacity, format.c_str(), a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7],
        a[8], a[9], a[10], a[11], a[12], a[13], a[14], a[15], a[16], a[17], a[18], a[19], a[20],
        a[21], a[22], a[23], a[24], a[25], a[26], a[27], a[28], a[29], a[30], a[31], a[32], a[33],
        a[34], a[35], a[36], a[37], a[38], a[39], a[40], a[41], a[42], a[43], a[44], a[45], a[46],
        a[47], a[48], a[49], a[50], a[51], a[52], a[53], a[54], a[55], a[56], a[57], a[58], a[59],
        a[60], a[61], a[62], a[63], f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7]);
    CheckResult(d, result);
}

// The argument kinds a single conversion consumes after its star values.
enum class Kind {
    kInt,
    kLongLong,
    kDouble,
    kLongDouble,
    kString,
    kWideString,
    kWideChar,
    kPointer
};

template <typename T>
int Format(Destination& d, const std::string& format, int stars, int width, int precision,
           T value) {
    switch (stars) {
        case 0:
            return lorvan::sprintf_s(d.bytes.data(), d.capacity, format.c_str(), value);
        case 1:
            return lorvan::sprintf_s(d.bytes.data(), d.capacity, format.c_str(), width, value);
        case 2:
            return lorvan::sprintf_s(d.bytes.data(), d.capacity, format.c_str(), precision, value);
        default:
            return lorvan::sprintf_s(d.bytes.data(), d.capacity, format.c_str(), width, precision,
                                     value);
    }
}

std::string Text(fuzz::Reader& in) {
    std::string text;
    const int n = in.Int(0, 8);
    for (int i = 0; i < n; ++i) {
        const char c = static_cast<char>(in.Byte());
        text += c == '\0' ? ' ' : c == '%' ? '%' : c;
        if (c == '%')
            text += '%';
    }
    return text;
}

// Values that sit on the limits of the width and precision checks.
int StarValue(fuzz::Reader& in) {
    static const int kEdges[] = {0,          1,          -1,        21474836,  21474837, 214748360,
                                 -214748360, -214748361, 214748011, 214748012, INT_MAX,  INT_MIN};
    const uint8_t pick = in.Byte();
    const int32_t any = in.Take<int32_t>();
    if (pick % 4 == 0)
        return kEdges[(pick / 4) % (sizeof(kEdges) / sizeof(kEdges[0]))];
    return pick % 4 == 1 ? any : any % 1000;
}

void OneConversion(fuzz::Reader& in) {
    Destination d = MakeDestination(in);
    static const char kTypes[] = "CEFGSXcdefgiopsux";
    const char type = kTypes[in.Byte() % (sizeof(kTypes) - 1)];
    const bool floatType = std::strchr("EFGefg", type) != nullptr;
    std::string format = Text(in) + "%";
    const uint8_t flags = in.Byte();
    const char* flagChars = " #+-0";
    for (int i = 0; i < 5; ++i) {
        if ((flags >> i) & 1)
            format += flagChars[i];
    }
    int stars = 0;
    const uint8_t widthMode = in.Byte() % 4;
    if (widthMode == 1)
        format += std::to_string(in.Int(0, 40000));
    if (widthMode == 2)
        format += std::to_string(in.Take<uint32_t>() % 300000000u);
    if (widthMode == 3) {
        format += "*";
        stars |= 1;
    }
    const uint8_t precisionMode = in.Byte() % 5;
    if (precisionMode == 1)
        format += ".";
    if (precisionMode == 2)
        format += "." + std::to_string(in.Int(0, 40000));
    if (precisionMode == 3) {
        const uint32_t digits = in.Take<uint32_t>() % 300000000u;
        format +=
            "." + std::to_string(floatType && digits <= 214748011u ? digits % kFloatPrecisionCap
                                                                   : digits);
    }
    if (precisionMode == 4) {
        format += ".*";
        stars |= 2;
    }
    static const char* const kSizes[] = {"",  "h", "hh", "l", "ll", "L",   "q",   "j",
                                         "z", "Z", "t",  "w", "N",  "I32", "I64", "I"};
    const char* size = kSizes[in.Byte() % 16];
    format += size;
    format += type;
    format += Text(in);
    const std::string sz(size);
    const bool longSize = sz == "l" || sz == "w";
    Kind kind = Kind::kInt;
    if (floatType) {
        kind = sz == "L" || sz == "q" ? Kind::kLongDouble : Kind::kDouble;
    } else if (type == 's') {
        kind = longSize ? Kind::kWideString : Kind::kString;
    } else if (type == 'S') {
        kind = Kind::kWideString;
    } else if (type == 'C' || (type == 'c' && longSize)) {
        kind = Kind::kWideChar;
    } else if (type == 'p') {
        kind = Kind::kPointer;
    } else if (sz == "ll" || sz == "L" || sz == "q" || sz == "j" || sz == "z" || sz == "Z" ||
               sz == "t" || sz == "I64" || sz == "l" || (sz == "I" && type != 'c')) {
        kind = Kind::kLongLong;
    }
    if (sz == "I" && std::strchr("diouxX", type) == nullptr) {
        return;  // the letter I ends the conversion; what follows is text
    }
    const int width = StarValue(in);
    int precision = StarValue(in);
    if (floatType && precision >= kFloatPrecisionCap && precision <= 214748011) {
        precision %= kFloatPrecisionCap;
    }
    std::string text(reinterpret_cast<const char*>(in.Rest()), in.RestSize());
    text = text.substr(0, text.find('\0'));
    std::wstring wide;
    for (unsigned char c : text)
        wide += static_cast<wchar_t>(c);
    // The narrow text in zeroed wide storage: terminated whichever way a
    // length modifier makes the formatter read it.
    std::vector<wchar_t> narrow(text.size() / sizeof(wchar_t) + 2, 0);
    std::memcpy(narrow.data(), text.data(), text.size());
    const uint8_t nullString = in.Byte();
    int result = -1;
    switch (kind) {
        case Kind::kInt:
            result = Format(d, format, stars, width, precision, in.Take<int>());
            break;
        case Kind::kLongLong:
            result = Format(d, format, stars, width, precision, in.Take<long long>());
            break;
        case Kind::kDouble:
            result = Format(d, format, stars, width, precision, in.Take<double>());
            break;
        case Kind::kLongDouble:
            result = Format(d, format, stars, width, precision, in.Take<long double>());
            break;
        case Kind::kString:
            result = Format(
                d, format, stars, width, precision,
                nullString % 8 == 0 ? nullptr : reinterpret_cast<const char*>(narrow.data()));
            break;
        case Kind::kWideString:
            result = Format(d, format, stars, width, precision,
                            nullString % 8 == 0 ? nullptr : wide.c_str());
            break;
        case Kind::kWideChar:
            result = Format(d, format, stars, width, precision,
                            static_cast<wint_t>(in.Take<uint32_t>() % 0x200));
            break;
        case Kind::kPointer:
            result = Format(d, format, stars, width, precision,
                            reinterpret_cast<void*>(in.Take<uintptr_t>()));
            break;
    }
    CheckResult(d, result);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Reader in(data, size);
    if (in.Byte() % 2 == 0) {
        RawFormat(in);
    } else {
        OneConversion(in);
    }
    return 0;
}
