/*
 * Exercises the routines that dump image rows to a file, read rows back and format the current
 * time, comparing file bytes, buffer contents and captured log lines with expected values. Files
 * are prepared and inspected with plain streams rather than with the matching reader or writer, so
 * a mistake shared by both cannot cancel out. The log capture is shared by the calls within a
 * test, and the line check insists on a single match, so the capture has to be cleared before a
 * routine repeats a message.
 */
#include "runtime/dump_file.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "host_camera.h"
#include "log_capture.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// Progress lines are expected at this priority, and so is the notice a writer logs for a null
// buffer; refused parameters and failed opens are expected at kError.
constexpr int kInfo = 4;
constexpr int kError = 6;

// Byte i holds i + 1, so a value tells which offset it came from: 7 can only be offset 6. This
// holds up to 255 bytes, after which the values wrap through 0; the images here are far smaller.
Bytes Pattern(size_t size) {
    Bytes bytes(size);
    for (size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<uint8_t>(i + 1);
    }
    return bytes;
}

// A host buffer holding `bytes`, ending right at a guard page.
struct GuardedCopy {
    // The frame is sized to exactly the given bytes, so an access one past the data hits the guard
    // page instead of passing unnoticed.
    explicit GuardedCopy(const Bytes& bytes) : frame(static_cast<uint32_t>(bytes.size())) {
        std::memcpy(frame.data(), bytes.data(), bytes.size());
    }
    hostsim::Frame frame;
};

// Every file goes to a fresh directory under the test files directory.
class DumpFileTest : public ::testing::Test {
protected:
    // The parent is created first because mkdtemp makes only the last directory. It also replaces
    // the X characters in place, hence the writable string. dir_ is set after the assertion, so a
    // failed mkdtemp leaves it empty.
    void SetUp() override {
        fs::create_directories(LORVAN_TEST_FILES_DIR);
        std::string pattern = std::string(LORVAN_TEST_FILES_DIR) + "/runtime-dump-XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        testlog::Clear();
    }
    void TearDown() override {
        // GoogleTest runs TearDown even when SetUp failed fatally; an empty dir_ then means there
        // is nothing to remove.
        if (!dir_.empty()) {
            fs::remove_all(dir_);
        }
    }

    std::string Path(const char* name) const { return dir_ + "/" + name; }

    // A file that cannot be opened gives an empty result, the same as an empty file, so tests that
    // care about the difference ask fs::exists as well.
    static Bytes ReadAll(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // Replaces any earlier content. The stream is closed on return, so the routine under test sees
    // the complete file.
    static void WriteAll(const std::string& path, const Bytes& bytes) {
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
    }

    // The single captured line containing `text`; checks form and priority.
    static void ExpectLine(const std::string& function, const std::string& text, int priority) {
        // Searching with the leading "] " ties the text to the start of the message. A failed
        // ASSERT below leaves this helper only; the calling test carries on.
        const auto lines = testlog::Find("] " + text);
        ASSERT_EQ(lines.size(), 1u) << text << "\n" << testlog::Dump();
        EXPECT_EQ(lines[0].priority, priority) << text;
        EXPECT_EQ(lines[0].tag, "LORVAN_AP_ALGO");
        // "[" function "." line, left-aligned in at least four characters, "] ".
        const std::string& line = lines[0].text;
        const std::string head = "[" + function + ".";
        ASSERT_EQ(line.compare(0, head.size(), head), 0) << line;
        // The first "] " ends the prefix. Messages such as "fwrite to [path] over" contain another
        // one further on, which this search never reaches.
        const size_t close = line.find("] ");
        ASSERT_NE(close, std::string::npos) << line;
        const std::string number = line.substr(head.size(), close - head.size());
        // Index of the first character that is not a digit. For a line number 87 padded to "87  "
        // it is 2 and only blanks may follow; for "1234" it is npos, which also passes the check
        // for being above 0.
        const size_t digits = number.find_first_not_of("0123456789");
        EXPECT_GT(digits, 0u) << line;
        if (digits != std::string::npos) {
            EXPECT_EQ(number.find_first_not_of(' ', digits), std::string::npos) << line;
        }
        EXPECT_GE(number.size(), 4u) << line;
        EXPECT_EQ(line.substr(close + 2), text);
    }

    // Directory made by SetUp for one test; empty as long as none was made.
    std::string dir_;
};

// Rows `rows` of `stride`, first `width` bytes of each, from `image`.
Bytes PackedRows(const Bytes& image, int width, int stride, const std::vector<int>& rows) {
    // Row r starts at r * stride, so with stride 6 and width 4 row 2 contributes bytes 12 to 15
    // and its two padding bytes are dropped. Rows may be skipped, which is how the gap between
    // luma and chroma is expressed.
    Bytes out;
    for (int r : rows) {
        out.insert(out.end(), image.begin() + r * stride, image.begin() + r * stride + width);
    }
    return out;
}

// The file holds height luma rows followed by height / 2 chroma rows that start at row
// chromaRowOffset of the source. Height 4 gives rows 0 to 3, then 5 and 6, with row 4 skipped;
// height 3 rounds down to a single chroma row; height 1 has none.
TEST_F(DumpFileTest, WriteIPEBufPacksLumaThenChroma) {
    struct Case {
        int height;
        std::vector<int> rows;  // rows of the source, in file order
    };
    const int width = 4;
    const int stride = 6;
    const int chromaRowOffset = 5;
    const Case cases[] = {
        {4, {0, 1, 2, 3, 5, 6}},
        {3, {0, 1, 2, 5}},
        {1, {0}},
    };
    for (const Case& c : cases) {
        // The path is the same for every case, so the "over" line of the previous pass would
        // otherwise be found as a second match.
        testlog::Clear();
        // Exactly the bytes the rows reach, so any read beyond faults.
        const int lastRow = c.rows.back();
        // Height 4 needs 6 * 6 + 4 = 40 bytes and height 1 needs 4: the padding after the last row
        // is not part of the image.
        const Bytes image = Pattern(static_cast<size_t>(lastRow * stride + width));
        GuardedCopy source(image);
        const std::string path = Path("ipe.yuv");
        lorvan::WriteIPEBufToFile(source.frame.data(), width, c.height, stride, chromaRowOffset,
                                  path.c_str(), 0, true);
        const Bytes file = ReadAll(path);
        EXPECT_EQ(file.size(), static_cast<size_t>(width * (c.height + c.height / 2)));
        EXPECT_EQ(file, PackedRows(image, width, stride, c.rows)) << "height " << c.height;
        ExpectLine("WriteIPEBufToFile",
                   "fileName:" + path + " width:4 height:" + std::to_string(c.height) + " stride:6",
                   kInfo);
        ExpectLine("WriteIPEBufToFile", "fwrite to [" + path + "] over", kInfo);
    }
}

// Unlike the IPE writer, this one keeps the row padding: 3 rows of stride 6 give all 18 bytes
// although the width is 4.
TEST_F(DumpFileTest, WriteBufWritesWholeRows) {
    const Bytes image = Pattern(18);
    GuardedCopy source(image);
    const std::string path = Path("rows.yuv");
    lorvan::WriteBufToFile(source.frame.data(), 4, 3, 6, 3, path.c_str(), 0, true);
    EXPECT_EQ(ReadAll(path), image);
    ExpectLine("WriteBufToFile", "fileName:" + path + " width:4 height:3 stride:6", kInfo);
    ExpectLine("WriteBufToFile", "fwrite to [" + path + "] over", kInfo);
}

// The fifth argument, not the height, sets how many rows are written. With 0 the file is still
// opened, so it comes into being empty and the closing line is logged.
TEST_F(DumpFileTest, WriteBufZeroRowsLeavesEmptyFile) {
    const Bytes image = Pattern(6);
    const std::string fresh = Path("fresh.yuv");
    lorvan::WriteBufToFile(image.data(), 4, 1, 6, 0, fresh.c_str(), 0, true);
    ASSERT_TRUE(fs::exists(fresh));
    EXPECT_EQ(fs::file_size(fresh), 0u);
    ExpectLine("WriteBufToFile", "fwrite to [" + fresh + "] over", kInfo);

    // Mode 0 discards the old 100 bytes on opening, even though no new data follows.
    const std::string old = Path("old.yuv");
    WriteAll(old, Pattern(100));
    lorvan::WriteBufToFile(image.data(), 4, 1, 6, 0, old.c_str(), 0, true);
    EXPECT_EQ(fs::file_size(old), 0u);
}

// The file goes from 40 bytes to 12, then 18, then 21. Starting with more bytes than the first
// write supplies would expose a leftover tail, and -7 shows that a mode other than 1 appends as
// well.
TEST_F(DumpFileTest, ModeZeroTruncatesOtherModesAppend) {
    const Bytes first = Pattern(12);
    const Bytes second = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5};
    const std::string path = Path("mode.yuv");

    WriteAll(path, Pattern(40));
    lorvan::WriteBufToFile(first.data(), 6, 2, 6, 2, path.c_str(), 0, true);
    EXPECT_EQ(ReadAll(path), first);
    lorvan::WriteBufToFile(second.data(), 6, 1, 6, 1, path.c_str(), 1, true);
    Bytes both = first;
    both.insert(both.end(), second.begin(), second.end());
    EXPECT_EQ(ReadAll(path), both);
    // Height 1 gives one luma row of 3 bytes and 1 / 2 = 0 chroma rows, so just the first half of
    // second is appended.
    lorvan::WriteIPEBufToFile(second.data(), 3, 1, 6, 0, path.c_str(), -7, true);
    both.insert(both.end(), second.begin(), second.begin() + 3);
    EXPECT_EQ(ReadAll(path), both);

    // Appending creates a missing file.
    const std::string missing = Path("append.yuv");
    lorvan::WriteBufToFile(second.data(), 6, 1, 6, 1, missing.c_str(), 1, true);
    EXPECT_EQ(ReadAll(missing), second);
}

// The null check has to come before the open, because mode 0 would create or truncate the file.
TEST_F(DumpFileTest, WritersWithNullBufferOpenNothing) {
    const std::string path = Path("null.yuv");
    lorvan::WriteBufToFile(nullptr, 4, 4, 4, 4, path.c_str(), 0, true);
    ExpectLine("WriteBufToFile", "buf = (nil)", kInfo);
    testlog::Clear();
    lorvan::WriteIPEBufToFile(nullptr, 4, 4, 4, 4, path.c_str(), 0, true);
    ExpectLine("WriteIPEBufToFile", "buf = (nil)", kInfo);
    EXPECT_FALSE(fs::exists(path));
    EXPECT_FALSE(testlog::Contains("fwrite to"));
}

// The parent directory does not exist, so opening fails for truncating, for appending and for
// reading alike.
TEST_F(DumpFileTest, OpenErrors) {
    const Bytes image = Pattern(16);
    const std::string path = Path("no-such-dir/file.yuv");
    lorvan::WriteBufToFile(image.data(), 4, 4, 4, 4, path.c_str(), 0, true);
    ExpectLine("WriteBufToFile", path + " open error!", kError);
    testlog::Clear();
    lorvan::WriteIPEBufToFile(image.data(), 4, 2, 4, 2, path.c_str(), 1, true);
    ExpectLine("WriteIPEBufToFile", path + " open error!", kError);
    testlog::Clear();
    Bytes buf(16, 0x55);
    lorvan::ReadBufFromFile(buf.data(), 4, 4, 4, path.c_str(), 0, true);
    ExpectLine("ReadBufFromFile", path + " open error!", kError);
    EXPECT_EQ(buf, Bytes(16, 0x55));
    EXPECT_FALSE(testlog::Contains(" over"));
}

TEST_F(DumpFileTest, DisabledCallsDoNothing) {
    Bytes buf(16, 0x55);
    const std::string path = Path("off.yuv");
    WriteAll(path, Pattern(16));
    lorvan::WriteBufToFile(buf.data(), 4, 4, 4, 4, path.c_str(), 0, false);
    lorvan::WriteIPEBufToFile(buf.data(), 4, 4, 4, 4, path.c_str(), 0, false);
    lorvan::ReadBufFromFile(buf.data(), 4, 4, 4, path.c_str(), 0, false);
    // With the flag off even arguments that are otherwise refused log nothing, so the flag must be
    // tested before the parameters.
    lorvan::ReadBufFromFile(nullptr, 0, 0, 0, nullptr, 0, false);
    EXPECT_EQ(ReadAll(path), Pattern(16));
    EXPECT_EQ(buf, Bytes(16, 0x55));
    EXPECT_TRUE(testlog::Lines().empty()) << testlog::Dump();
}

// Rows lie packed in the file but at stride distance in memory. Row 1 comes from file offset 5 + 4
// = 9, values 10 to 13, and lands at buffer offset 6; the two padding bytes of each row keep 0xEE.
TEST_F(DumpFileTest, ReadPlacesRowsAtStrideFromOffset) {
    const std::string path = Path("input.yuv");
    const Bytes content = Pattern(40);
    WriteAll(path, content);
    const int width = 4;
    const int rows = 3;
    const int stride = 6;
    const int offset = 5;
    Bytes expected(static_cast<size_t>(rows * stride), 0xEE);
    for (int r = 0; r < rows; ++r) {
        std::memcpy(expected.data() + r * stride, content.data() + offset + r * width, width);
    }
    GuardedCopy target(Bytes(static_cast<size_t>(rows * stride), 0xEE));
    lorvan::ReadBufFromFile(target.frame.data(), width, rows, stride, path.c_str(), offset, true);
    EXPECT_EQ(Bytes(target.frame.data(), target.frame.data() + rows * stride), expected);
    ExpectLine("ReadBufFromFile", "fileName:" + path + " width:4 height:3 stride:6", kInfo);
    ExpectLine("ReadBufFromFile", "fread from [" + path + "] over", kInfo);
}

// Six bytes fill row 0 and half of row 1. Running out of file is not treated as an error: the
// remaining bytes stay as they were and the closing line is still logged.
TEST_F(DumpFileTest, ShortReadKeepsWhatTheFileDoesNotSupply) {
    const std::string path = Path("short.yuv");
    WriteAll(path, Pattern(6));
    Bytes buf(12, 0xEE);
    lorvan::ReadBufFromFile(buf.data(), 4, 3, 4, path.c_str(), 0, true);
    const Bytes expected = {1, 2, 3, 4, 5, 6, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
    EXPECT_EQ(buf, expected);
    ExpectLine("ReadBufFromFile", "fread from [" + path + "] over", kInfo);
}

// Each case spoils one argument of a call that would otherwise read 2 rows of 4 bytes into the
// 16-byte buffer. A null buffer counts as an error here, while the writers merely note it.
TEST_F(DumpFileTest, ReadRejectsInvalidParams) {
    const std::string path = Path("params.yuv");
    WriteAll(path, Pattern(64));
    struct Case {
        const char* what;
        bool nullBuf;
        int width;
        int rows;
        int stride;
        bool nullName;
    };
    const Case cases[] = {
        {"null buffer", true, 4, 2, 4, false},
        {"width 0", false, 0, 2, 4, false},
        {"rows 0", false, 4, 0, 4, false},
        {"stride 0", false, 4, 2, 0, false},
        {"negative", false, -4, 2, 4, false},
        {"null name", false, 4, 2, 4, true},
        {"width above stride", false, 5, 2, 4, false},
    };
    for (const Case& c : cases) {
        testlog::Clear();
        Bytes buf(16, 0x55);
        lorvan::ReadBufFromFile(c.nullBuf ? nullptr : buf.data(), c.width, c.rows, c.stride,
                                c.nullName ? nullptr : path.c_str(), 0, true);
        ExpectLine("ReadBufFromFile", "Input params is invalid.", kError);
        // A second line would mean that the call went on to announce or open the file.
        EXPECT_EQ(testlog::Lines().size(), 1u) << c.what;
        EXPECT_EQ(buf, Bytes(16, 0x55)) << c.what;
    }
}

// Geometry that would reach outside the caller's image is refused.
TEST_F(DumpFileTest, WritersRejectGeometryOutsideTheImage) {
    const Bytes image = Pattern(64);
    const std::string path = Path("geometry.yuv");
    // In turn: a negative width, a width of 8 above the stride of 4, a negative chroma row offset,
    // a negative stride and a null name.
    lorvan::WriteIPEBufToFile(image.data(), -1, 4, 8, 4, path.c_str(), 0, true);
    lorvan::WriteIPEBufToFile(image.data(), 8, 4, 4, 4, path.c_str(), 0, true);
    lorvan::WriteIPEBufToFile(image.data(), 4, 4, 4, -2, path.c_str(), 0, true);
    lorvan::WriteBufToFile(image.data(), 4, 4, -4, 4, path.c_str(), 0, true);
    lorvan::WriteBufToFile(image.data(), 4, 4, 4, 4, nullptr, 0, true);
    EXPECT_EQ(testlog::Find("] Input params is invalid.").size(), 5u) << testlog::Dump();
    for (const auto& line : testlog::Find("] Input params is invalid.")) {
        EXPECT_EQ(line.priority, kError);
    }
    EXPECT_FALSE(fs::exists(path));
}

// tm_year counts from 1900 and tm_mon from 0, so 123 and 6 on day 9 at 08:05:03 become
// "20230709_080503".
bool MatchesLocalTime(const std::string& text, time_t when) {
    struct tm local {};
    localtime_r(&when, &local);
    char expected[32];
    std::snprintf(expected, sizeof(expected), "%04d%02d%02d_%02d%02d%02d", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    return text == expected;
}

TEST_F(DumpFileTest, TimeStringIsLocalTime) {
    char out[lorvan::kTimeStringSize];
    std::memset(out, 'Z', sizeof(out));
    // The clock may move to the next second during the call, so the text may match the time taken
    // on either side of it.
    const time_t before = time(nullptr);
    ASSERT_EQ(lorvan::GetTimeString(out), 0);
    const time_t after = time(nullptr);
    const std::string text(out);
    ASSERT_EQ(text.size(), 15u) << text;
    for (size_t i = 0; i < text.size(); ++i) {
        EXPECT_TRUE(i == 8 ? text[i] == '_' : (text[i] >= '0' && text[i] <= '9')) << text;
    }
    EXPECT_TRUE(MatchesLocalTime(text, before) || MatchesLocalTime(text, after)) << text;
    // The 15 characters and the terminator fill bytes 0 to 15; byte 16 must keep its 'Z'.
    EXPECT_EQ(out[16], 'Z');
    EXPECT_TRUE(testlog::Lines().empty()) << testlog::Dump();
}

// A null output is reported by return code and one error line, not by a crash.
TEST_F(DumpFileTest, TimeStringFailureIsLogged) {
    EXPECT_EQ(lorvan::GetTimeString(nullptr), lorvan::kTimeStringError);
    ExpectLine("GetTimeString", "sprintf_s error.", kError);
}

}  // namespace
