// Bounded formatter behind sprintf_s and vsprintf_s. The format is walked
// once by a small state machine; output goes straight into dest and fails as
// a whole (dest left empty) when it does not fit.
#include <climits>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <type_traits>

#include "runtime/secure_functions.h"

namespace lorvan {
namespace {

// Expands a printf-style format one character at a time: ClassOf sorts the character, kNextState
// names the state to enter, and EnterState carries out that state's action. Flags, width,
// precision and size collect in one Spec, cleared when a '%' opens a specification; the type
// letter passes it to PutConversion, whose helpers take the argument and append through Output.
// They share one va_list pointer, so a conversion must take its argument even when it writes
// nothing, or later ones read the wrong value. vsprintf_s wraps the run and terminates or empties
// dest. These enumerators index the table's rows and must keep its order.
enum CharClass : uint8_t {
    kClassOther,
    kClassPercent,
    kClassDot,
    kClassStar,
    kClassZero,
    kClassDigit,
    kClassFlag,
    kClassSize,
    kClassType,
    kClassCount,
};

// Values below kStateInvalid index the columns of kNextState. kStateInvalid must stay last,
// because kParsingStates takes its value as the column count.
enum State : uint8_t {
    kStateNormal,
    kStatePercent,
    kStateFlag,
    kStateWidth,
    kStateDot,
    kStatePrecision,
    kStateSize,
    kStateType,
    kStateInvalid,
};

constexpr int kParsingStates = kStateInvalid;  // states that have a column

// Short names for the table below.
constexpr State NRM = kStateNormal, PCT = kStatePercent, FLG = kStateFlag, WID = kStateWidth,
                DOT = kStateDot, PRC = kStatePrecision, SIZ = kStateSize, TYP = kStateType,
                BAD = kStateInvalid;

// Next state by character class (rows) and current state (columns).
constexpr State kNextState[kClassCount][kParsingStates] = {
    //        normal percent flag width dot precision size type
    /* other   */ {NRM, BAD, BAD, BAD, BAD, BAD, BAD, NRM},
    /* percent */ {PCT, NRM, BAD, BAD, BAD, BAD, BAD, PCT},
    /* dot     */ {NRM, DOT, DOT, DOT, BAD, BAD, BAD, NRM},
    /* star    */ {NRM, WID, WID, BAD, PRC, BAD, BAD, NRM},
    /* zero    */ {NRM, FLG, FLG, WID, PRC, PRC, BAD, NRM},
    /* digit   */ {NRM, WID, WID, WID, PRC, PRC, BAD, NRM},
    /* flag    */ {NRM, FLG, FLG, FLG, BAD, BAD, BAD, NRM},
    /* size    */ {NRM, SIZ, SIZ, SIZ, SIZ, SIZ, SIZ, NRM},
    /* type    */ {NRM, TYP, TYP, TYP, TYP, TYP, TYP, NRM},
};

// Letters not listed, such as 'a' and 'n', become kClassOther, which leads to kStateInvalid
// anywhere inside a specification. "%n" therefore fails the whole call without taking an argument.
CharClass ClassOf(char ch) {
    switch (ch) {
        case '%':
            return kClassPercent;
        case '.':
            return kClassDot;
        case '*':
            return kClassStar;
        case '0':
            return kClassZero;
        // clang-format off
        case ' ': case '#': case '+': case '-':
            return kClassFlag;
        case 'I': case 'L': case 'N': case 'Z': case 'h': case 'j': case 'l': case 'q': case 't':
        case 'w': case 'z':
            return kClassSize;
        case 'C': case 'E': case 'F': case 'G': case 'S': case 'X': case 'c': case 'd': case 'e':
        case 'f': case 'g': case 'i': case 'o': case 'p': case 's': case 'u': case 'x':
            return kClassType;
        // clang-format on
        default:
            return (ch >= '1' && ch <= '9') ? kClassDigit : kClassOther;
    }
}

// Width and precision limits: a value above kDigitLimit cannot take one more
// digit; "*" values beyond kStarLimit are rejected.
constexpr int kDigitLimit = 21474836;
constexpr int kStarLimit = 214748360;
// Integer conversions never produce more digits than this.
constexpr int kMaxIntegerPrecision = 512;
// Floating conversions: largest precision, and scratch room beyond it.
constexpr int kMaxDoublePrecision = 214748011;
constexpr int kMaxLongDoublePrecision = 214743388;
constexpr size_t kDoubleScratchExtra = 351;
constexpr size_t kLongDoubleScratchExtra = 4974;
// Scratch up to this size stays on the stack. "%f" needs 6 + 351 = 357 bytes and fits; each long
// double conversion needs at least 4974 and goes to the heap.
constexpr size_t kStackScratchSize = 512;

enum FormatFlag : uint32_t {
    kFlagSpace = 1u << 0,
    kFlagPlus = 1u << 1,
    kFlagLeft = 1u << 2,
    kFlagZero = 1u << 3,
    kFlagAlternate = 1u << 4,
};

// Bits rather than one value, because a modifier's meaning depends on the type letter that
// follows: 'l' sets kSizeLong for "%ld" and kSizeWide for "%ls", and the conversion looks only at
// the bit it understands.
enum SizeFlag : uint32_t {
    kSizeChar = 1u << 0,
    kSizeShort = 1u << 1,
    kSizeLong = 1u << 2,
    kSizeLongLong = 1u << 3,
    kSizeLongDouble = 1u << 4,
    kSizeIntMax = 1u << 5,
    kSizeSizeT = 1u << 6,
    kSizePtrdiff = 1u << 7,
    kSizeWide = 1u << 8,
    kSize64 = 1u << 9,
};

// Modifiers that widen an integer beyond int; "I32" drops them.
constexpr uint32_t kWideIntegerSizes =
    kSizeLong | kSizeLongLong | kSizeIntMax | kSizeSizeT | kSizePtrdiff | kSize64;

// One specification as parsed so far. width and precision are never negative, so the casts to
// size_t in the helpers are lossless; precision counts only while hasPrecision is true.
struct Spec {
    uint32_t flags;
    uint32_t size;
    int width;
    int precision;
    bool hasPrecision;
};

// Destination with the room still free; one unit is kept for the terminator.
struct Output {
    char* dest;
    // room + count stays equal to the capacity, and room never falls below 1.
    size_t room;
    size_t count;
};

// Strictly less, so the terminator's byte is never used up: with room 4, three characters fit and
// four do not.
bool Fits(const Output& out, size_t n) { return n < out.room; }

bool PutText(Output* out, const char* text, size_t n) {
    // Callers pass a null prefix with length 0; returning here keeps that pointer away from
    // memcpy.
    if (n == 0) {
        return true;
    }
    if (!Fits(*out, n)) {
        return false;
    }
    std::memcpy(out->dest + out->count, text, n);
    out->count += n;
    out->room -= n;
    return true;
}

bool PutRepeated(Output* out, char ch, size_t n) {
    if (!Fits(*out, n)) {
        return false;
    }
    std::memset(out->dest + out->count, ch, n);
    out->count += n;
    out->room -= n;
    return true;
}

// The comparison keeps the unsigned subtraction from wrapping: width 5 with 8 characters of text
// gives 0, not a huge count.
size_t PadLength(const Spec& spec, size_t textLength) {
    const size_t width = static_cast<size_t>(spec.width);
    return width > textLength ? width - textLength : 0;
}

// Writes prefix and body padded to the width: blanks in front, zeros between
// prefix and body, or blanks behind.
bool PutPadded(Output* out, const Spec& spec, const char* prefix, size_t prefixLength,
               const char* body, size_t bodyLength, bool zeroPaddable) {
    // Exactly one of three layouts applies. For prefix "-", body "42" and width 6 they are "
    // -42", "-00042" and "-42   ". A failure may leave earlier pieces in dest, which vsprintf_s
    // then discards.
    const size_t pad = PadLength(spec, prefixLength + bodyLength);
    const bool left = (spec.flags & kFlagLeft) != 0;
    // '-' overrides '0', and text conversions pass zeroPaddable as false, so "%05s" pads with
    // blanks.
    const bool zeros = zeroPaddable && !left && (spec.flags & kFlagZero) != 0;
    if (!left && !zeros && !PutRepeated(out, ' ', pad)) {
        return false;
    }
    if (!PutText(out, prefix, prefixLength)) {
        return false;
    }
    if (zeros && !PutRepeated(out, '0', pad)) {
        return false;
    }
    if (!PutText(out, body, bodyLength)) {
        return false;
    }
    return !left || PutRepeated(out, ' ', pad);
}

// ---- Specification parsing -------------------------------------------------

void StartSpec(Spec* spec) {
    // A full reset is needed because RunFormatter reuses one Spec; otherwise the width of "%5d"
    // would leak into a following "%d".
    spec->flags = 0;
    spec->size = 0;
    spec->width = 0;
    spec->precision = 0;
    spec->hasPrecision = false;
}

void ApplyFlag(Spec* spec, char ch) {
    switch (ch) {
        case ' ':
            spec->flags |= kFlagSpace;
            break;
        case '+':
            spec->flags |= kFlagPlus;
            break;
        case '-':
            spec->flags |= kFlagLeft;
            break;
        case '0':
            spec->flags |= kFlagZero;
            break;
        default:  // '#'
            spec->flags |= kFlagAlternate;
            break;
    }
}

bool AppendDigit(int* value, char ch) {
    // The check comes before the multiplication, so int cannot overflow: 21474836 may still grow
    // to at most 214748369, while 21474837 takes no further digit.
    if (*value > kDigitLimit) {
        return false;
    }
    *value = *value * 10 + (ch - '0');
    return true;
}

bool ApplyWidth(Spec* spec, char ch, bool entered, va_list* args) {
    if (ch == '*') {
        int width = va_arg(*args, int);
        // A negative "*" width means left alignment: -6 with the value 42 gives "42    ". The
        // lower bound is tested before the sign is flipped, since negating INT_MIN would overflow.
        if (width < 0) {
            if (width < -kStarLimit) {
                return false;
            }
            spec->flags |= kFlagLeft;
            width = -width;
        }
        spec->width = width;
        return true;
    }
    // A flag may follow a width and lead to a new one, which replaces the old instead of extending
    // it: "%5-3d" ends with width 3. In "%10d" the '0' arrives in kStateWidth already, so it
    // extends the 1 to 10.
    if (entered) {
        spec->width = 0;
    }
    return AppendDigit(&spec->width, ch);
}

bool ApplyPrecision(Spec* spec, char ch, va_list* args) {
    if (ch == '*') {
        const int precision = va_arg(*args, int);
        if (precision > kStarLimit) {
            return false;
        }
        // A negative "*" precision counts as none given, so the conversion's default applies
        // again.
        spec->hasPrecision = precision >= 0;
        spec->precision = precision >= 0 ? precision : 0;
        return true;
    }
    // kStateDot has already set hasPrecision, so this runs only for a digit that follows a
    // negative "*".
    if (!spec->hasPrecision) {
        spec->precision = 0;
        spec->hasPrecision = true;
    }
    return AppendDigit(&spec->precision, ch);
}

bool IsIntegerType(char ch) {
    return ch == 'd' || ch == 'i' || ch == 'o' || ch == 'u' || ch == 'x' || ch == 'X';
}

// Applies the modifier at **cursor, consuming the letters that belong to it.
// Returns false for an "I" that starts no modifier: the caller writes it as
// plain text.
bool ApplySize(Spec* spec, const char** cursor) {
    // The cursor must end on the modifier's last letter, because the loop in RunFormatter steps
    // past it: for "ll" it moves by one, for "I64" by two.
    const char* next = *cursor + 1;
    switch (**cursor) {
        case 'h':
            if (*next == 'h') {
                spec->size |= kSizeChar;
                ++*cursor;
            } else {
                spec->size |= kSizeShort;
            }
            return true;
        case 'l':
            if (*next == 'l') {
                spec->size |= kSizeLongLong;
                ++*cursor;
            } else {
                spec->size |= kSizeLong | kSizeWide;
            }
            return true;
        case 'L':
        case 'q':
            // Both bits are set because the type is still unknown: "%Ld" takes a long long, "%Lf"
            // a long double.
            spec->size |= kSizeLongLong | kSizeLongDouble;
            return true;
        case 'j':
            spec->size |= kSizeIntMax;
            return true;
        case 'z':
        case 'Z':
            spec->size |= kSizeSizeT;
            return true;
        case 't':
            spec->size |= kSizePtrdiff;
            return true;
        case 'w':
            spec->size |= kSizeWide;
            return true;
        // Accepted and without effect.
        case 'N':
            return true;
        default:  // 'I'
            // next[1] is read only after next[0] has matched, so a format ending in 'I' is not
            // read past its terminator.
            if (next[0] == '3' && next[1] == '2') {
                // Clears widening left by an earlier modifier: "%lI32d" takes an int.
                spec->size &= ~kWideIntegerSizes;
                *cursor += 2;
                return true;
            }
            if (next[0] == '6' && next[1] == '4') {
                spec->size |= kSize64;
                *cursor += 2;
                return true;
            }
            // A bare 'I' widens integers only, so "%Id" takes 64 bits. The cursor stays on the
            // 'I', leaving the type letter for the next step.
            if (IsIntegerType(*next)) {
                spec->size |= kSize64;
                return true;
            }
            return false;
    }
}

// ---- Integer conversions ---------------------------------------------------

int64_t FetchSigned(const Spec& spec, va_list* args) {
    const uint32_t size = spec.size;
    // The type named in va_arg must match what the caller passed, or this and later arguments are
    // misread. When several size bits are set, the first test that matches wins.
    if ((size & (kSize64 | kSizeLongLong)) != 0) {
        return va_arg(*args, long long);
    }
    if ((size & kSizeLong) != 0) {
        return va_arg(*args, long);
    }
    if ((size & kSizeIntMax) != 0) {
        return va_arg(*args, intmax_t);
    }
    if ((size & kSizeSizeT) != 0) {
        return va_arg(*args, std::make_signed_t<size_t>);
    }
    if ((size & kSizePtrdiff) != 0) {
        return va_arg(*args, ptrdiff_t);
    }
    // char and short arguments arrive promoted to int, so they are taken as int and narrowed
    // afterwards: "%hhd" with 200 gives -56.
    const int value = va_arg(*args, int);
    if ((size & kSizeChar) != 0) {
        return static_cast<signed char>(value);
    }
    if ((size & kSizeShort) != 0) {
        return static_cast<short>(value);
    }
    return value;
}

uint64_t FetchUnsigned(const Spec& spec, va_list* args) {
    const uint32_t size = spec.size;
    if ((size & (kSize64 | kSizeLongLong)) != 0) {
        return va_arg(*args, unsigned long long);
    }
    if ((size & kSizeLong) != 0) {
        return va_arg(*args, unsigned long);
    }
    if ((size & kSizeIntMax) != 0) {
        return va_arg(*args, uintmax_t);
    }
    if ((size & kSizeSizeT) != 0) {
        return va_arg(*args, size_t);
    }
    if ((size & kSizePtrdiff) != 0) {
        return static_cast<std::make_unsigned_t<ptrdiff_t>>(va_arg(*args, ptrdiff_t));
    }
    // Same promotion as in FetchSigned, narrowed without a sign: "%hhu" with -1 gives 255.
    const unsigned value = va_arg(*args, unsigned);
    if ((size & kSizeChar) != 0) {
        return static_cast<unsigned char>(value);
    }
    if ((size & kSizeShort) != 0) {
        return static_cast<unsigned short>(value);
    }
    return value;
}

// Digits of `value` in `base`, at least `minDigits` long, right-aligned to
// `end`. Returns the first digit.
char* FormatDigits(uint64_t value, unsigned base, bool upper, int minDigits, char* end) {
    const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    char* p = end;
    int written = 0;
    // Zero yields no digit here; the padding loop below supplies it when minDigits is at least 1.
    // With minDigits 0 the result is empty and equals end, so callers must not read the first
    // digit unchecked. The function has no lower bound of its own: the caller's buffer must hold
    // the longest result.
    while (value != 0) {
        *--p = digits[value % base];
        value /= base;
        ++written;
    }
    for (; written < minDigits; ++written) {
        *--p = '0';
    }
    return p;
}

bool PutInteger(Output* out, Spec spec, char type, va_list* args) {
    bool negative = false;
    uint64_t magnitude = 0;
    if (type == 'd' || type == 'i') {
        const int64_t value = FetchSigned(spec, args);
        negative = value < 0;
        // Negating in unsigned arithmetic also works for the smallest int64_t, whose magnitude, 2
        // to the power 63, does not fit the signed type.
        magnitude = negative ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    } else {
        magnitude = FetchUnsigned(spec, args);
    }
    int minDigits = 1;
    // An explicit precision sets the digit count and turns off zero padding: "%08.3d" with 5 gives
    // five blanks and "005". spec is a by-value copy, so the change stays local.
    if (spec.hasPrecision) {
        minDigits = spec.precision < kMaxIntegerPrecision ? spec.precision : kMaxIntegerPrecision;
        spec.flags &= ~kFlagZero;
    }
    const unsigned base = (type == 'o') ? 8 : (type == 'x' || type == 'X') ? 16 : 10;
    // Holds 512 padded digits plus the extra octal zero below. A 64-bit value needs at most 22
    // octal digits, so the precision cap sets the size.
    char buffer[kMaxIntegerPrecision + 2];
    char* end = buffer + sizeof(buffer);
    char* digits = FormatDigits(magnitude, base, type == 'X', minDigits, end);
    const bool alternate = (spec.flags & kFlagAlternate) != 0;
    // '#' makes octal output start with 0 and adds nothing if it already does: 8 gives "010", and
    // 0 gives "0" even under "%#.0o". The end test comes first because there may be no digit to
    // read.
    if (type == 'o' && alternate && (digits == end || *digits != '0')) {
        *--digits = '0';
    }
    // Sign and "0x" exclude each other, so two characters are enough. They stay apart from the
    // digits so that zero padding lands between them: "%+05d" with 42 gives "+0042", "%#06x" with
    // 255 gives "0x00ff".
    char prefix[2];
    size_t prefixLength = 0;
    if (negative) {
        prefix[prefixLength++] = '-';
    } else if (type == 'd' || type == 'i') {
        if ((spec.flags & kFlagPlus) != 0) {
            prefix[prefixLength++] = '+';
        } else if ((spec.flags & kFlagSpace) != 0) {
            prefix[prefixLength++] = ' ';
        }
    } else if ((type == 'x' || type == 'X') && alternate && magnitude != 0) {
        prefix[prefixLength++] = '0';
        prefix[prefixLength++] = type;
    }
    return PutPadded(out, spec, prefix, prefixLength, digits, static_cast<size_t>(end - digits),
                     true);
}

bool PutPointer(Output* out, Spec spec, va_list* args) {
    const uintptr_t value = reinterpret_cast<uintptr_t>(va_arg(*args, void*));
    // Null prints as text, so it gets no "0x" and is padded with blanks even under the '0' flag.
    if (value == 0) {
        static const char kNil[] = "(nil)";
        return PutPadded(out, spec, nullptr, 0, kNil, sizeof(kNil) - 1, false);
    }
    int minDigits = 1;
    if (spec.hasPrecision) {
        minDigits = spec.precision < kMaxIntegerPrecision ? spec.precision : kMaxIntegerPrecision;
        spec.flags &= ~kFlagZero;
    }
    char buffer[kMaxIntegerPrecision + 2];
    char* end = buffer + sizeof(buffer);
    const char* digits = FormatDigits(value, 16, false, minDigits, end);
    return PutPadded(out, spec, "0x", 2, digits, static_cast<size_t>(end - digits), true);
}

// ---- Characters and strings ------------------------------------------------

bool PutNarrowChar(Output* out, const Spec& spec, va_list* args) {
    // A zero character is written and counted like any other, so the returned length can exceed
    // what strlen finds in dest.
    const char ch = static_cast<char>(va_arg(*args, int));
    return PutPadded(out, spec, nullptr, 0, &ch, 1, false);
}

bool PutWideChar(Output* out, const Spec& spec, va_list* args) {
    const wchar_t wide = static_cast<wchar_t>(va_arg(*args, wint_t));
    char bytes[MB_LEN_MAX];
    std::mbstate_t state{};
    const size_t length = std::wcrtomb(bytes, wide, &state);
    // wcrtomb returns this value when the current locale cannot encode the character; the whole
    // call then fails.
    if (length == static_cast<size_t>(-1)) {
        return false;
    }
    return PutPadded(out, spec, nullptr, 0, bytes, length, false);
}

bool PutNarrowString(Output* out, const Spec& spec, va_list* args) {
    const char* text = va_arg(*args, const char*);
    if (text == nullptr) {
        text = "(null)";
    }
    // With a precision, at most that many bytes are examined, so the text need not be terminated
    // within them. The limit also cuts the null replacement: "%.3s" gives "(nu".
    const size_t length =
        spec.hasPrecision ? strnlen(text, static_cast<size_t>(spec.precision)) : std::strlen(text);
    return PutPadded(out, spec, nullptr, 0, text, length, false);
}

// Multibyte length of a wide string, limited to `limit` bytes without
// splitting a character. False when a character cannot be converted.
bool MeasureWide(const wchar_t* text, size_t limit, size_t* bytesOut) {
    std::mbstate_t state{};
    char bytes[MB_LEN_MAX];
    size_t total = 0;
    for (; *text != L'\0' && total < limit; ++text) {
        const size_t length = std::wcrtomb(bytes, *text, &state);
        if (length == static_cast<size_t>(-1)) {
            return false;
        }
        // Stops before a character that would cross the limit: with limit 4 and characters of
        // three bytes each, the result is 3. Writing it as a subtraction avoids overflow when
        // limit is SIZE_MAX.
        if (length > limit - total) {
            break;
        }
        total += length;
    }
    *bytesOut = total;
    return true;
}

// Writes the first `bytes` multibyte bytes of a wide string already measured.
bool PutWideText(Output* out, const wchar_t* text, size_t bytes) {
    // Starts from the same fresh state as MeasureWide, so each character converts to the same
    // length again and done lands exactly on bytes.
    std::mbstate_t state{};
    char buffer[MB_LEN_MAX];
    size_t done = 0;
    for (; done < bytes; ++text) {
        const size_t length = std::wcrtomb(buffer, *text, &state);
        if (length == static_cast<size_t>(-1) || !PutText(out, buffer, length)) {
            return false;
        }
        done += length;
    }
    return true;
}

bool PutWideString(Output* out, const Spec& spec, va_list* args) {
    const wchar_t* text = va_arg(*args, const wchar_t*);
    if (text == nullptr) {
        text = L"(null)";
    }
    // The precision counts multibyte bytes written, not wide characters.
    const size_t limit = spec.hasPrecision ? static_cast<size_t>(spec.precision) : SIZE_MAX;
    size_t bytes = 0;
    if (!MeasureWide(text, limit, &bytes)) {
        return false;
    }
    // Leading blanks depend on the converted length, so the string is measured first and converted
    // a second time while being written.
    const size_t pad = PadLength(spec, bytes);
    const bool left = (spec.flags & kFlagLeft) != 0;
    if (!left && !PutRepeated(out, ' ', pad)) {
        return false;
    }
    if (!PutWideText(out, text, bytes)) {
        return false;
    }
    return !left || PutRepeated(out, ' ', pad);
}

// ---- Floating conversions --------------------------------------------------

// Rebuilds the conversion text from its parsed fields, so that modifiers the
// platform formatter does not know never reach it.
void BuildFloatSpec(const Spec& spec, char type, char* text, size_t size) {
    // The single-character writes are unchecked, so the caller's buffer must hold the longest
    // text: '%', five flags, a ten-digit width, '.', a nine-digit precision, 'L', the type and the
    // terminator, 29 bytes in all. "%I64f" comes out as "%f".
    size_t n = 0;
    text[n++] = '%';
    if ((spec.flags & kFlagLeft) != 0)
        text[n++] = '-';
    if ((spec.flags & kFlagPlus) != 0)
        text[n++] = '+';
    if ((spec.flags & kFlagSpace) != 0)
        text[n++] = ' ';
    if ((spec.flags & kFlagAlternate) != 0)
        text[n++] = '#';
    if ((spec.flags & kFlagZero) != 0)
        text[n++] = '0';
    if (spec.width > 0) {
        n += static_cast<size_t>(std::snprintf(text + n, size - n, "%d", spec.width));
    }
    if (spec.hasPrecision) {
        n += static_cast<size_t>(std::snprintf(text + n, size - n, ".%d", spec.precision));
    }
    if ((spec.size & kSizeLongDouble) != 0) {
        text[n++] = 'L';
    }
    text[n++] = type;
    text[n] = '\0';
}

// Bounded by the scratch size, so an oversized result can never overrun it.
int PlatformFormat(char* buffer, size_t size, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int written = std::vsnprintf(buffer, size, format, args);
    va_end(args);
    return written;
}

size_t FloatScratchSize(const Spec& spec, char type, bool longDouble) {
    // 6 is the precision printf uses when none is given, and 'g' treats 0 as 1.
    size_t precision = spec.hasPrecision ? static_cast<size_t>(spec.precision) : 6;
    if ((type == 'g' || type == 'G') && precision == 0) {
        precision = 1;
    }
    size_t size = precision + (longDouble ? kLongDoubleScratchExtra : kDoubleScratchExtra);
    // A wide field can outgrow the estimate: "%1000f" starts from 357 and ends with 1002 bytes.
    if (size < static_cast<size_t>(spec.width)) {
        size = static_cast<size_t>(spec.width) + 2;
    }
    return size;
}

// A conversion the platform cannot produce within its scratch writes nothing;
// only output that does not fit dest fails.
bool PutFloat(Output* out, const Spec& spec, char type, va_list* args) {
    const bool longDouble = (spec.size & kSizeLongDouble) != 0;
    // Taken before the early returns below, so a conversion that writes nothing still uses up its
    // argument. Widening a double to long double loses nothing, and the cast back further down
    // restores it exactly.
    const long double value =
        longDouble ? va_arg(*args, long double) : static_cast<long double>(va_arg(*args, double));
    const int maxPrecision = longDouble ? kMaxLongDoublePrecision : kMaxDoublePrecision;
    if (spec.hasPrecision && spec.precision > maxPrecision) {
        return true;
    }
    // At least `width` characters come out; that much never fits.
    if (!Fits(*out, static_cast<size_t>(spec.width))) {
        return false;
    }
    char specText[48];
    BuildFloatSpec(spec, type, specText, sizeof(specText));
    const size_t size = FloatScratchSize(spec, type, longDouble);
    char stackScratch[kStackScratchSize];
    char* scratch = stackScratch;
    if (size > kStackScratchSize) {
        scratch = static_cast<char*>(std::malloc(size));
        if (scratch == nullptr) {
            return true;
        }
    }
    // A variadic call does no conversion to match the format: "L" needs a long double and its
    // absence a double, hence two calls.
    const int written = longDouble
                            ? PlatformFormat(scratch, size, specText, value)
                            : PlatformFormat(scratch, size, specText, static_cast<double>(value));
    bool ok = true;
    // A negative result is an error and one of at least size was cut short; either way nothing is
    // written and ok stays true.
    if (written >= 0 && static_cast<size_t>(written) < size) {
        ok = PutText(out, scratch, static_cast<size_t>(written));
    }
    if (scratch != stackScratch) {
        std::free(scratch);
    }
    return ok;
}

bool PutConversion(Output* out, const Spec& spec, char type, va_list* args) {
    const bool wide = (spec.size & kSizeWide) != 0;
    switch (type) {
        case 'd':
        case 'i':
        case 'u':
        case 'o':
        case 'x':
        case 'X':
            return PutInteger(out, spec, type, args);
        case 'p':
            return PutPointer(out, spec, args);
        case 'c':
            return wide ? PutWideChar(out, spec, args) : PutNarrowChar(out, spec, args);
        case 'C':
            return PutWideChar(out, spec, args);
        case 's':
            return wide ? PutWideString(out, spec, args) : PutNarrowString(out, spec, args);
        case 'S':
            return PutWideString(out, spec, args);
        // Relies on ClassOf to let only these letters through. A type letter added there needs its
        // own case here, or it would be read as a floating argument.
        default:  // e E f F g G
            return PutFloat(out, spec, type, args);
    }
}

// ---- Driver ----------------------------------------------------------------

// Carries out the action of entering `next` for the character at *cursor.
// May move the cursor (multi-letter modifiers) or fall back to plain text.
bool EnterState(Output* out, Spec* spec, State current, State* next, const char** cursor,
                va_list* args) {
    const char ch = **cursor;
    switch (*next) {
        // Reached for plain text and for the second '%' of "%%", which prints one '%'.
        case kStateNormal:
            return PutText(out, &ch, 1);
        case kStatePercent:
            StartSpec(spec);
            return true;
        case kStateFlag:
            ApplyFlag(spec, ch);
            return true;
        case kStateWidth:
            return ApplyWidth(spec, ch, current != kStateWidth, args);
        // A dot with no digits after it means precision 0, so "%.f" prints no decimals.
        case kStateDot:
            spec->precision = 0;
            spec->hasPrecision = true;
            return true;
        case kStatePrecision:
            return ApplyPrecision(spec, ch, args);
        case kStateSize:
            // The 'I' becomes plain text and parsing resumes in kStateNormal: "%Is" prints "Is"
            // and takes no argument.
            if (!ApplySize(spec, cursor)) {
                *next = kStateNormal;
                return PutText(out, &ch, 1);
            }
            return true;
        case kStateType:
            return PutConversion(out, *spec, ch, args);
        default:
            return false;
    }
}

bool RunFormatter(Output* out, const char* format, va_list* args) {
    State state = kStateNormal;
    Spec spec{};
    for (const char* cursor = format; *cursor != '\0'; ++cursor) {
        // state is always a valid column here, because entering kStateInvalid makes EnterState
        // fail before next is stored. For "%5d" with 42 the states are percent, width and type,
        // and the last one writes "   42".
        State next = kNextState[ClassOf(*cursor)][state];
        if (!EnterState(out, &spec, state, &next, &cursor, args)) {
            return false;
        }
        state = next;
    }
    // A format that ends inside a specification, such as "50%", fails; ending right after a type
    // letter is a finished conversion.
    return state == kStateNormal || state == kStateType;
}

// Refusing 0 guarantees the free byte that Output counts on for the terminator.
bool CapacityValid(size_t capacity) { return capacity != 0 && capacity <= kSecureMaxCapacity; }

}  // namespace

int vsprintf_s(char* dest, size_t capacity, const char* format, va_list args) {
    if (dest == nullptr || format == nullptr || !CapacityValid(capacity)) {
        // dest is emptied only if its capacity is acceptable; otherwise even one byte might not be
        // writable.
        if (dest != nullptr && CapacityValid(capacity)) {
            dest[0] = '\0';
        }
        return -1;
    }
    Output out{dest, capacity, 0};
    va_list copy;
    // The helpers need a va_list pointer so that their reads advance one common position. Where
    // va_list is an array type, a parameter decays to a pointer and &args would have the wrong
    // type; a local copy avoids that.
    va_copy(copy, args);
    const bool ok = RunFormatter(&out, format, &copy);
    va_end(copy);
    if (!ok) {
        // Only the first byte is reset; characters written before the failure remain behind it.
        dest[0] = '\0';
        return -1;
    }
    // In bounds because Fits always leaves one byte free. The returned count leaves this
    // terminator out.
    dest[out.count] = '\0';
    return static_cast<int>(out.count);
}

int sprintf_s(char* dest, size_t capacity, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int written = vsprintf_s(dest, capacity, format, args);
    va_end(args);
    return written;
}

}  // namespace lorvan
