/*
 * Checks bounds-checked versions of the memory functions and of sprintf. The memory cases form a
 * table: one parameterized test builds an arena with canaries around the destination, makes the
 * call and compares the whole arena with a computed image. Most format checks go through a helper
 * that turns a failed call into a marker text, so successes and failures can be compared as
 * strings; expected texts are literals or come from the platform's snprintf. Wide character
 * results depend on the process-wide locale, which one fixture changes and puts back.
 */
#include "runtime/secure_functions.h"

#include <gtest/gtest.h>

#include <climits>
#include <clocale>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <ostream>
#include <string>
#include <vector>

namespace {

// ---- Memory functions ------------------------------------------------------

constexpr size_t kGuard = 16;
// The expected image is built with memset over the capacity or memcpy over the count, so a case
// that changes the destination must keep that length within this size.
constexpr size_t kRegion = 16;
// Differs from the region pattern (0x40 up), the separate source (0x80 to 0x9F) and the fill byte
// 0xAB, so a stray write into a canary shows.
constexpr uint8_t kCanary = 0xEE;

enum class Op { kCopy, kMove, kSet };
// The kDest values place the source relative to the destination: with count 8, kDestPlus4 and
// kDestMinus4 overlap it by 4 bytes, while kDestPlus8 just touches its end.
enum class Src { kSeparate, kNull, kSame, kDestPlus4, kDestMinus4, kDestPlus8 };
enum class After {
    kUntouched,  // the whole region as before
    kCleared,    // capacity bytes zero
    kCopied,     // count bytes from the source as it was before the call
    kFilled,     // count bytes of the fill value
    kFilledAll,  // capacity bytes of the fill value
};

// One call and its expected outcome. The name also becomes part of the test name, so it must be
// unique and consist of letters, digits and blanks.
struct MemCase {
    const char* name;
    Op op;
    bool nullDest;
    size_t capacity;
    Src src;
    size_t count;
    // In the table 22 and 34 go with an untouched destination, while 150, 162 and 182 go with one
    // that was cleared or filled. The first two of those are 22 + 128 and 34 + 128.
    int expected;
    After after;
};

// One more than INT_MAX, refused as a capacity. The cases use it with small counts, so a call that
// wrongly accepted it would show as changed bytes in the region.
constexpr size_t kHuge = 0x80000000u;
constexpr int kFill = 0x1AB;  // only the low byte counts

// The cases also fix the order of checks: a bad capacity wins over a null destination (34, not
// 22). memset_s accepts capacity 0 if the count is 0 and the destination is not null, where
// memcpy_s returns 34. For a count above the capacity, copy and move clear the destination, but
// set fills it up to the capacity.
const MemCase kMemCases[] = {
    {"copy whole", Op::kCopy, false, 16, Src::kSeparate, 16, 0, After::kCopied},
    {"copy part", Op::kCopy, false, 16, Src::kSeparate, 5, 0, After::kCopied},
    {"copy count above capacity", Op::kCopy, false, 16, Src::kSeparate, 17, 162, After::kCleared},
    {"copy small capacity", Op::kCopy, false, 8, Src::kSeparate, 9, 162, After::kCleared},
    {"copy onto itself", Op::kCopy, false, 16, Src::kSame, 16, 0, After::kUntouched},
    {"copy source overlaps behind", Op::kCopy, false, 16, Src::kDestPlus4, 8, 182, After::kCleared},
    {"copy source overlaps in front", Op::kCopy, false, 16, Src::kDestMinus4, 8, 182,
     After::kCleared},
    {"copy adjacent ranges", Op::kCopy, false, 8, Src::kDestPlus8, 8, 0, After::kCopied},
    {"copy capacity zero", Op::kCopy, false, 0, Src::kSeparate, 0, 34, After::kUntouched},
    {"copy capacity too large", Op::kCopy, false, kHuge, Src::kSeparate, 1, 34, After::kUntouched},
    {"copy null dest", Op::kCopy, true, 16, Src::kSeparate, 1, 22, After::kUntouched},
    {"copy null dest bad capacity", Op::kCopy, true, 0, Src::kSeparate, 1, 34, After::kUntouched},
    {"copy null source", Op::kCopy, false, 16, Src::kNull, 1, 150, After::kCleared},
    {"copy count zero", Op::kCopy, false, 16, Src::kSeparate, 0, 0, After::kUntouched},

    {"move overlapping behind", Op::kMove, false, 16, Src::kDestPlus4, 8, 0, After::kCopied},
    {"move overlapping in front", Op::kMove, false, 16, Src::kDestMinus4, 8, 0, After::kCopied},
    {"move separate", Op::kMove, false, 16, Src::kSeparate, 16, 0, After::kCopied},
    {"move count above capacity", Op::kMove, false, 16, Src::kDestPlus4, 17, 162, After::kCleared},
    {"move null source", Op::kMove, false, 16, Src::kNull, 4, 150, After::kCleared},
    {"move null dest", Op::kMove, true, 16, Src::kSeparate, 4, 22, After::kUntouched},
    {"move capacity zero", Op::kMove, false, 0, Src::kSeparate, 0, 34, After::kUntouched},
    {"move capacity too large", Op::kMove, false, kHuge, Src::kSeparate, 4, 34, After::kUntouched},
    {"move onto itself", Op::kMove, false, 16, Src::kSame, 16, 0, After::kUntouched},
    {"move count zero", Op::kMove, false, 16, Src::kSeparate, 0, 0, After::kUntouched},

    {"set part", Op::kSet, false, 16, Src::kSeparate, 5, 0, After::kFilled},
    {"set whole", Op::kSet, false, 16, Src::kSeparate, 16, 0, After::kFilled},
    {"set count above capacity", Op::kSet, false, 8, Src::kSeparate, 16, 162, After::kFilledAll},
    {"set capacity and count zero", Op::kSet, false, 0, Src::kSeparate, 0, 0, After::kUntouched},
    {"set capacity zero", Op::kSet, false, 0, Src::kSeparate, 1, 34, After::kUntouched},
    {"set capacity too large", Op::kSet, false, kHuge, Src::kSeparate, 1, 34, After::kUntouched},
    {"set null dest", Op::kSet, true, 16, Src::kSeparate, 1, 22, After::kUntouched},
    {"set null dest capacity zero", Op::kSet, true, 0, Src::kSeparate, 0, 34, After::kUntouched},
};

// GoogleTest picks this up to print a parameter; without it a failure would show the raw bytes of
// the struct.
void PrintTo(const MemCase& c, std::ostream* os) { *os << c.name; }

class SecureMemoryTest : public ::testing::TestWithParam<MemCase> {};

TEST_P(SecureMemoryTest, CodeAndDestination) {
    const MemCase& c = GetParam();
    // [canary][region][canary]; the region's pattern differs from every source.
    std::vector<uint8_t> arena(kGuard + kRegion + kGuard, kCanary);
    uint8_t* region = arena.data() + kGuard;
    for (size_t i = 0; i < kRegion; ++i) {
        region[i] = static_cast<uint8_t>(0x40 + i);
    }
    // Longer than the region, so the count of 17 would stay inside this vector even if it were not
    // refused.
    std::vector<uint8_t> separate(32);
    for (size_t i = 0; i < separate.size(); ++i) {
        separate[i] = static_cast<uint8_t>(0x80 + i);
    }
    const uint8_t* src = nullptr;
    switch (c.src) {
        case Src::kSeparate:
            src = separate.data();
            break;
        case Src::kNull:
            src = nullptr;
            break;
        case Src::kSame:
            src = region;
            break;
        case Src::kDestPlus4:
            src = region + 4;
            break;
        case Src::kDestMinus4:
            // Starts in the front canary, which kGuard keeps inside the arena.
            src = region - 4;
            break;
        case Src::kDestPlus8:
            src = region + 8;
            break;
    }
    // Taken before the call because an overlapping move overwrites part of its own source. Sixteen
    // bytes cover the largest copied count, and from region + 8 they still end within the rear
    // canary.
    std::vector<uint8_t> srcBefore;
    if (src != nullptr) {
        srcBefore.assign(src, src + 16);
    }
    const std::vector<uint8_t> before = arena;
    void* dest = c.nullDest ? nullptr : region;

    // No case expects -1, so a call that was never made cannot pass.
    int rc = -1;
    switch (c.op) {
        case Op::kCopy:
            rc = lorvan::memcpy_s(dest, c.capacity, src, c.count);
            break;
        case Op::kMove:
            rc = lorvan::memmove_s(dest, c.capacity, src, c.count);
            break;
        case Op::kSet:
            rc = lorvan::memset_s(dest, c.capacity, kFill, c.count);
            break;
    }
    EXPECT_EQ(rc, c.expected) << c.name;

    // Starts from the arena as it was and changes just the part named by c.after. Comparing
    // everything then catches writes outside that part, canaries included.
    std::vector<uint8_t> want = before;
    uint8_t* wantRegion = want.data() + kGuard;
    switch (c.after) {
        case After::kUntouched:
            break;
        case After::kCleared:
            std::memset(wantRegion, 0, c.capacity);
            break;
        case After::kCopied:
            std::memcpy(wantRegion, srcBefore.data(), c.count);
            break;
        case After::kFilled:
            std::memset(wantRegion, kFill & 0xFF, c.count);
            break;
        case After::kFilledAll:
            std::memset(wantRegion, kFill & 0xFF, c.capacity);
            break;
    }
    EXPECT_EQ(arena, want) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Cases, SecureMemoryTest, ::testing::ValuesIn(kMemCases),
                         [](const ::testing::TestParamInfo<MemCase>& info) {
                             // GoogleTest allows only letters, digits and underscores in these
                             // names, so blanks are replaced.
                             std::string name = info.param.name;
                             for (char& ch : name) {
                                 if (ch == ' ')
                                     ch = '_';
                             }
                             return name;
                         });

// ---- Formatter -------------------------------------------------------------

constexpr size_t kBig = 2048;
// Stands for a failed call in the tables; none of the formats here produces this text.
const char kFailed[] = "<failed>";

// Formats into a large buffer; checks that the result matches the text.
std::string Fmt(const char* format, ...) {
    // Filled with 'Z' so that the terminator checks below see a byte the formatter wrote, not one
    // that happened to be zero.
    char buffer[kBig];
    std::memset(buffer, 'Z', sizeof(buffer));
    va_list args;
    va_start(args, format);
    const int rc = lorvan::vsprintf_s(buffer, sizeof(buffer), format, args);
    va_end(args);
    // Failure must leave an empty string, even if text was already produced before the error.
    if (rc == -1) {
        EXPECT_EQ(buffer[0], '\0') << format;
        return kFailed;
    }
    EXPECT_EQ(buffer[rc], '\0') << format;
    // Built from the returned length rather than up to the first zero byte, so a wrong length or
    // an embedded zero makes the comparison fail.
    return std::string(buffer, static_cast<size_t>(rc));
}

// got is computed while the table is being built, so the formatter calls run before the first
// comparison.
struct FmtCase {
    const char* what;
    std::string got;
    std::string want;
};

void ExpectAll(const std::vector<FmtCase>& cases) {
    for (const FmtCase& c : cases) {
        EXPECT_EQ(c.got, c.want) << c.what;
    }
}

// A precision cancels zero padding: "%08.3d" of 7 makes "007" and then adds five blanks. A
// negative star precision counts as not given, so "%0*.*d" with 4, -2, 5 still pads with zeros to
// "0005". Very large precisions are cut to 512 digits, here 511 zeros and the 7.
TEST(SecureFormatTest, IntegersPaddingAndFlags) {
    ExpectAll({
        {"width", Fmt("%5d", 42), "   42"},
        {"left", Fmt("%-5d|", 42), "42   |"},
        {"zero pad negative", Fmt("%05d", -42), "-0042"},
        {"precision", Fmt("%.3d", 7), "007"},
        {"precision beats zero pad", Fmt("%08.3d", 7), "     007"},
        {"left beats zero pad", Fmt("%-05d|", 7), "7    |"},
        {"plus", Fmt("%+d %+d", 5, -5), "+5 -5"},
        {"blank", Fmt("% d % d", 5, -5), " 5 -5"},
        {"plus beats blank", Fmt("%+ d", 5), "+5"},
        {"plus zero pad", Fmt("%+05d", 42), "+0042"},
        {"zero with precision 0", Fmt("[%.0d][%3.0d][%.d]", 0, 0, 0), "[][   ][]"},
        {"int min", Fmt("%d", INT_MIN), "-2147483648"},
        {"i", Fmt("%i", -17), "-17"},
        {"unsigned", Fmt("%u", 4294967295u), "4294967295"},
        {"plus ignored for unsigned", Fmt("%+u", 3u), "3"},
        {"octal", Fmt("%o", 8), "10"},
        {"octal alternate", Fmt("%#o %#o %#.3o %#.0o", 8, 0, 8, 0), "010 0 010 0"},
        {"hex", Fmt("%x %X", 0xbeefu, 0xbeefu), "beef BEEF"},
        {"hex alternate", Fmt("%#x %#X %#x", 255, 255, 0), "0xff 0XFF 0"},
        {"hex alternate zero pad", Fmt("%#010x", 255), "0x000000ff"},
        {"hex alternate width", Fmt("%#8x|%-#8x|", 255, 255), "    0xff|0xff    |"},
        {"star width", Fmt("%*d|", 4, 9), "   9|"},
        {"negative star width is left", Fmt("%*d|", -4, 9), "9   |"},
        {"star precision", Fmt("%.*d", 4, 9), "0009"},
        {"negative star precision is unset", Fmt("%.*d|%0*.*d", -1, 0, 4, -2, 5), "0|0005"},
        {"widths restart with each conversion", Fmt("%5d%3d", 1, 2), "    1  2"},
        {"zero digits in width", Fmt("%010d", 3), "0000000003"},
        {"precision capped at 512", Fmt("%.214748369d", 7), std::string(511, '0') + "7"},
        {"star precision capped", Fmt("%.*d", 214748360, 7), std::string(511, '0') + "7"},
    });
}

TEST(SecureFormatTest, SizeModifiers) {
    const long long llMin = LLONG_MIN;
    ExpectAll({
        {"hh signed", Fmt("%hhd", 300), "44"},
        {"hh unsigned", Fmt("%hhu", -1), "255"},
        {"h signed", Fmt("%hd", 70000), "4464"},
        {"h unsigned", Fmt("%hu", -1), "65535"},
        {"l", Fmt("%ld", -1234567890123L), "-1234567890123"},
        {"ll", Fmt("%lld", llMin), "-9223372036854775808"},
        {"ll unsigned", Fmt("%llu", ULLONG_MAX), "18446744073709551615"},
        {"L integer is long long", Fmt("%Ld", llMin), "-9223372036854775808"},
        {"q integer is long long", Fmt("%qx", 0x123456789abcULL), "123456789abc"},
        {"j", Fmt("%jd", static_cast<intmax_t>(INT64_MIN)), "-9223372036854775808"},
        {"z", Fmt("%zu", SIZE_MAX), "18446744073709551615"},
        {"Z", Fmt("%Zu", static_cast<size_t>(77)), "77"},
        {"t", Fmt("%td", static_cast<ptrdiff_t>(-5)), "-5"},
        {"N ignored", Fmt("%Nd", 5), "5"},
        {"I64", Fmt("%I64d", static_cast<int64_t>(INT64_MIN)), "-9223372036854775808"},
        {"I64 hex", Fmt("%I64X", static_cast<uint64_t>(0xFEDCBA9876543210ULL)), "FEDCBA9876543210"},
        {"I before integer type is 64 bits", Fmt("%Iu", static_cast<uint64_t>(1) << 40),
         "1099511627776"},
        {"I32", Fmt("%I32d|%I32u", -1, 4294967295u), "-1|4294967295"},
        {"I32 drops l", Fmt("%lI32d", -1), "-1"},
        {"lone I is text", Fmt("%Iq", 1), "Iq"},
        {"I3 is text", Fmt("a%I3d", 1), "aI3d"},
        {"I at end", Fmt("%I"), "I"},
    });
}

// The zero flag has no effect on characters and strings, so "%05s" of "ab" gets three blanks. Null
// pointers print as "(null)" or "(nil)" and are padded like other text: width 8 adds two blanks to
// the six characters.
TEST(SecureFormatTest, CharactersStringsPointers) {
    // Has no terminator, so "%.3s" must stop after three characters without looking at a fourth.
    const char unterminated[3] = {'a', 'b', 'c'};
    ExpectAll({
        {"char", Fmt("%c%c", 'o', 'k'), "ok"},
        {"char width", Fmt("%3c|%-3c|", 'A', 'B'), "  A|B  |"},
        {"char ignores zero pad", Fmt("%03c", 'A'), "  A"},
        {"string", Fmt("[%s]", "moon"), "[moon]"},
        {"string width", Fmt("[%6s][%-6s]", "ab", "ab"), "[    ab][ab    ]"},
        {"string ignores zero pad", Fmt("%05s", "ab"), "   ab"},
        {"string precision", Fmt("%.3s", "abcdef"), "abc"},
        {"precision reads no further", Fmt("%.3s", unterminated), "abc"},
        {"null string", Fmt("%s", static_cast<const char*>(nullptr)), "(null)"},
        {"null string padded", Fmt("%8s", static_cast<const char*>(nullptr)), "  (null)"},
        {"pointer", Fmt("%p", reinterpret_cast<void*>(0x1234)), "0x1234"},
        {"pointer width",
         Fmt("%8p|%-8p|", reinterpret_cast<void*>(0xab), reinterpret_cast<void*>(0xab)),
         "    0xab|0xab    |"},
        {"null pointer", Fmt("%p|%7p", nullptr, nullptr), "(nil)|  (nil)"},
        {"wide char in ascii",
         Fmt("%lc%C%wc", static_cast<wint_t>(L'x'), static_cast<wint_t>(L'y'),
             static_cast<wint_t>(L'z')),
         "xyz"},
        {"wide string", Fmt("[%ls][%S][%ws]", L"ab", L"cd", L"ef"), "[ab][cd][ef]"},
        {"wide string padded", Fmt("[%4ls][%-4S]", L"ab", L"cd"), "[  ab][cd  ]"},
        {"wide string precision", Fmt("%.3ls", L"abcdef"), "abc"},
        {"null wide string", Fmt("%ls", static_cast<const wchar_t*>(nullptr)), "(null)"},
        {"percent", Fmt("100%% %%d"), "100% %d"},
        {"plain text", Fmt("no conversions"), "no conversions"},
        {"high bytes are text", Fmt("\xc3\xa9%d", 1),
         "\xc3\xa9"
         "1"},
    });
}

// Wide characters that the locale cannot represent fail the whole call.
TEST(SecureFormatTest, UnconvertibleWideCharacterFails) {
    // A null locale name only queries. In another locale, such as a UTF-8 one, 0x100 could be
    // converted and the failures below would not occur.
    ASSERT_STREQ(std::setlocale(LC_CTYPE, nullptr), "C");
    const wchar_t text[] = {L'a', static_cast<wchar_t>(0x100), L'\0'};
    // The x in front converts without trouble, yet the result is a failure with an empty buffer,
    // not partial text.
    EXPECT_EQ(Fmt("x%lcx", static_cast<wint_t>(0x100)), kFailed);
    EXPECT_EQ(Fmt("x%Cx", static_cast<wint_t>(0x20AC)), kFailed);
    EXPECT_EQ(Fmt("x%lsx", text), kFailed);
    EXPECT_EQ(Fmt("x%.1lsx", text), "xax");  // the bad character is never reached
}

class Utf8Locale : public ::testing::Test {
protected:
    void SetUp() override {
        // Skipping in SetUp keeps the test body from running on systems without this locale.
        if (std::setlocale(LC_CTYPE, "C.UTF-8") == nullptr) {
            GTEST_SKIP() << "C.UTF-8 locale unavailable";
        }
    }
    // The locale belongs to the whole process; leaving it changed would break the test that
    // requires "C".
    void TearDown() override { std::setlocale(LC_CTYPE, "C"); }
};

// Width and precision count bytes, not characters. U+20AC takes 3 bytes, so width 4 adds one
// blank; with precision 2 the 2-byte character after "a" no longer fits and is left out whole.
TEST_F(Utf8Locale, WideConversionsEncodeMultibyte) {
    ExpectAll({
        {"wide char", Fmt("%lc", static_cast<wint_t>(0xE9)), "\xc3\xa9"},
        {"wide char padded by bytes", Fmt("%4C|", static_cast<wint_t>(0x20AC)), " \xe2\x82\xac|"},
        {"wide string", Fmt("%ls", L"h\u00e9!"), "h\xc3\xa9!"},
        {"precision never splits a character", Fmt("%.2ls|", L"a\u00e9"), "a|"},
    });
    // A lone surrogate has no UTF-8 encoding, so the call fails even in this locale.
    const wchar_t surrogate[] = {static_cast<wchar_t>(0xD800), L'\0'};
    EXPECT_EQ(Fmt("%ls", surrogate), kFailed);
}

// The platform's snprintf supplies the expected text, including infinities, NaN, negative zero and
// the largest double, whose "%f" form takes 309 digits before the point.
TEST(SecureFormatTest, FloatingMatchesPlatform) {
    struct Case {
        const char* format;
        double value;
    };
    const Case cases[] = {
        {"%f", 3.14159},    {"%.2f", -2.5},     {"%10.3f", 1.0 / 3},
        {"%-10.1f|", 2.25}, {"%+e", 12345.678}, {"%.3E", 0.000123},
        {"%g", 0.0001},     {"%G", 1e-10},      {"%.0g", 123.0},
        {"%#.0f", 2.0},     {"%010.2f", -3.5},  {"% f", 1.5},
        {"%F", HUGE_VAL},   {"%f", -HUGE_VAL},  {"%5.1f", NAN},
        {"%e", -0.0},       {"%.0e", 15.0},     {"%f", 1.7976931348623157e308},
    };
    for (const Case& c : cases) {
        char want[kBig];
        std::snprintf(want, sizeof(want), c.format, c.value);
        EXPECT_EQ(Fmt(c.format, c.value), want) << c.format;
    }
    char want[kBig];
    std::snprintf(want, sizeof(want), "%*.*f", 12, 3, 2.0 / 3);
    EXPECT_EQ(Fmt("%*.*f", 12, 3, 2.0 / 3), want);
    std::snprintf(want, sizeof(want), "%Lf %.3Le", 1.5L, 1e4000L);
    EXPECT_EQ(Fmt("%Lf %.3Le", 1.5L, 1e4000L), want);
    // Compared with a literal because q before a floating conversion is not standard; here it
    // selects long double, as L does.
    EXPECT_EQ(Fmt("%qf", 1.5L), "1.500000");
    // Modifiers unknown to the platform do not reach it.
    EXPECT_EQ(Fmt("%lf %hf %I64f %Nf", 0.5, 0.5, 0.5, 0.5), "0.500000 0.500000 0.500000 0.500000");
}

// The scratch space grows with precision and width. "%.600f" asks for 600 + 351 = 951 bytes; in
// the other two the width of 600 exceeds 1 + 351 = 352, and "1.0" leaves 597 blanks of padding.
TEST(SecureFormatTest, FloatingScratchOnHeap) {
    // precision + 351 above the stack scratch
    EXPECT_EQ(Fmt("%.600f", 1.0), "1." + std::string(600, '0'));
    // width above precision + 351
    EXPECT_EQ(Fmt("%600.1f", 1.0), std::string(597, ' ') + "1.0");
    EXPECT_EQ(Fmt("%-600.1f|", 1.0), "1.0" + std::string(597, ' ') + "|");
}

// Too large a floating precision is neither capped, as for integers, nor an error: the conversion
// yields nothing and the text around it remains. The long double case shows the same at a smaller
// precision.
TEST(SecureFormatTest, FloatingBeyondPrecisionLimitWritesNothing) {
    EXPECT_EQ(Fmt("a%.214748012fb", 1.0), "ab");
    EXPECT_EQ(Fmt("a%.*fb", 214748012, 1.0), "ab");
    EXPECT_EQ(Fmt("a%.214743389Lfb", 1.0L), "ab");
    // The argument is still consumed.
    EXPECT_EQ(Fmt("%.214748012f%d", 1.0, 7), "7");
}

// Covers specifications that end early, unsupported conversions such as n and a, "%%" with flags,
// width or precision inside, and parts in the wrong order. Written widths and precisions are
// refused from 214748370 on, one above the largest accepted value.
TEST(SecureFormatTest, BadSpecificationsFail) {
    const char* const formats[] = {
        "%",     "abc%",  "%5",   "%-",    "%.",   "%l",    "%n",          "%a",
        "%A",    "%5%",   "%-%",  "%.5%",  "%**d", "%.**d", "%.5.3d",      "%5*d",
        "%.-3d", "%.5+d", "%h5d", "%\xff", "%ly",  "%0*",   "%214748370d", "%.214748370d",
    };
    for (const char* format : formats) {
        // Three arguments are passed whatever the format, so one that reads a star value before
        // failing still finds it.
        EXPECT_EQ(Fmt(format, 1, 2, 3), kFailed) << format;
    }
    // Star values have a lower limit than written digits: 214748360 is accepted as a precision in
    // the integer test, 214748361 is refused. INT_MIN has no positive counterpart in an int, so it
    // needs refusing before the sign is turned.
    EXPECT_EQ(Fmt("%*d", -214748361, 1), kFailed);
    EXPECT_EQ(Fmt("%*d", INT_MIN, 1), kFailed);
    EXPECT_EQ(Fmt("%.*d", 214748361, 1), kFailed);
    // The largest accepted widths are limited only by the room left.
    EXPECT_EQ(Fmt("%214748369d", 1), kFailed);
}

// Output that does not fit leaves dest empty and nothing at or beyond the
// capacity written.
void ExpectTooSmall(size_t capacity, const char* format, ...) {
    // The capacity passed in must be between 1 and 32, since dest[0] has to be writable and this
    // is the real buffer behind it.
    char dest[32];
    std::memset(dest, 'Z', sizeof(dest));
    va_list args;
    va_start(args, format);
    EXPECT_EQ(lorvan::vsprintf_s(dest, capacity, format, args), -1) << format;
    va_end(args);
    EXPECT_EQ(dest[0], '\0') << format;
    // Bytes between the first and the capacity may hold partial output and are not checked; from
    // the capacity on, the fill must survive.
    for (size_t i = capacity; i < sizeof(dest); ++i) {
        EXPECT_EQ(dest[i], 'Z') << format << " byte " << i;
    }
}

TEST(SecureFormatTest, OutputMustFitWithTerminator) {
    char dest[32];
    std::memset(dest, 'Z', sizeof(dest));
    // The 15 characters and their terminator fill the capacity of 16 exactly; the same call with
    // 15 fails below.
    EXPECT_EQ(lorvan::sprintf_s(dest, 16, "%d%02d%02d_%02d%02d%02d", 2023, 7, 9, 8, 5, 3), 15);
    EXPECT_STREQ(dest, "20230709_080503");
    EXPECT_EQ(dest[16], 'Z');

    ExpectTooSmall(15, "%d%02d%02d_%02d%02d%02d", 2023, 7, 9, 8, 5, 3);
    // The text alone would fit into 3 bytes; the terminator is what does not. "%5d" in 5, "%f" in
    // 8 and "%*f" with 20 in 20 sit on the same edge.
    ExpectTooSmall(3, "abc");
    ExpectTooSmall(5, "%5d", 1);
    ExpectTooSmall(6, "%-6d|", 1);
    ExpectTooSmall(7, "%s", "moonlit");
    ExpectTooSmall(6, "%ls", L"moonlit");
    ExpectTooSmall(2, "%c%c", 'a', 'b');
    ExpectTooSmall(8, "%f", 1.0);
    ExpectTooSmall(20, "%.600f", 1.0);
    ExpectTooSmall(20, "%*f", 20, 1.0);
    std::memset(dest, 'Z', sizeof(dest));
    EXPECT_EQ(lorvan::sprintf_s(dest, 4, "abc"), 3);
    EXPECT_STREQ(dest, "abc");
    // With a capacity of 1 there is room for the terminator alone, so an empty format succeeds
    // with 0 and a single character fails.
    EXPECT_EQ(lorvan::sprintf_s(dest, 1, ""), 0);
    EXPECT_EQ(dest[0], '\0');
    EXPECT_EQ(lorvan::sprintf_s(dest, 1, "x"), -1);
    EXPECT_EQ(lorvan::sprintf_s(dest, sizeof(dest), "%*f", 100000, 1.0), -1);
}

// A null destination, capacity 0 or a capacity above INT_MAX returns -1 without touching dest.
// Once destination and capacity are valid, a null format or a bad specification also empties it.
TEST(SecureFormatTest, InvalidArguments) {
    char dest[8];
    std::memset(dest, 'Z', sizeof(dest));
    EXPECT_EQ(lorvan::sprintf_s(nullptr, 8, "x"), -1);
    EXPECT_EQ(lorvan::sprintf_s(dest, 0, "x"), -1);
    EXPECT_EQ(dest[0], 'Z');
    EXPECT_EQ(lorvan::sprintf_s(dest, 0x80000000u, "x"), -1);
    EXPECT_EQ(dest[0], 'Z');
    EXPECT_EQ(lorvan::sprintf_s(dest, sizeof(dest), nullptr), -1);
    EXPECT_EQ(dest[0], '\0');
    // A bad specification after plain text still leaves dest empty.
    std::memset(dest, 'Z', sizeof(dest));
    EXPECT_EQ(lorvan::sprintf_s(dest, sizeof(dest), "abc%n", nullptr), -1);
    EXPECT_EQ(dest[0], '\0');
}

// Integer conversions agree with the platform over flags, widths and precisions.
TEST(SecureFormatTest, IntegerGridMatchesPlatform) {
    const char* const flags[] = {"", "-", "0", "+", " ", "#", "-+", "0#", "+ 0", "-#0"};
    const char* const widths[] = {"", "1", "7", "24"};
    const char* const precisions[] = {"", ".0", ".1", ".5", ".30"};
    const char conversions[] = {'d', 'i', 'u', 'o', 'x', 'X'};
    // The values are passed as int even to the unsigned conversions, where -1 prints as
    // 4294967295.
    const int values[] = {0, 1, -1, 42, 255, INT_MIN, INT_MAX};
    for (const char* flag : flags) {
        for (const char* width : widths) {
            for (const char* precision : precisions) {
                for (char conversion : conversions) {
                    // Builds formats such as "[%-+7.5d]"; the brackets make leading and trailing
                    // blanks visible when a comparison fails.
                    const std::string format =
                        std::string("[%") + flag + width + precision + conversion + "]";
                    for (int value : values) {
                        // Ample for the longest result: 30 digits with a two-character prefix and
                        // both brackets come to 34.
                        char want[128];
                        std::snprintf(want, sizeof(want), format.c_str(), value);
                        // ASSERT ends the test at the first mismatch, which keeps one mistake from
                        // being reported across thousands of combinations.
                        ASSERT_EQ(Fmt(format.c_str(), value), want) << format << " " << value;
                    }
                }
            }
        }
    }
}

}  // namespace
