/*
 * Drives LorvanAlgoProcess through a simulated host and checks its return code, the changed
 * parameter record, the log lines and the frame bytes. The fixture owns one handle, opened under a
 * chosen set of properties; the tests build a source and a destination frame, adjust the record
 * and run it. Several choose a moon rectangle that rounds to nothing, so that the call returns -1
 * after a plain copy of the source, which lets the copy, push-back and dump steps be compared byte
 * by byte.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "host_camera.h"
#include "host_fixture.h"
#include "log_capture.h"
#include "lorvan_algo.h"
#include "lorvan_config.h"

namespace {

using testhost::MakeProcessParam;
using testhost::Nv12Frame;

// True when both configured paths begin with the test directory; rfind with position 0 is a prefix
// test. The tests that delete or write files there skip themselves otherwise, so they cannot touch
// files elsewhere.
bool PathsInTestTree() {
    const std::string root = LORVAN_TEST_FILES_DIR;
    return std::string(LORVAN_DUMP_DIR).rfind(root, 0) == 0 &&
           std::string(LORVAN_PUSHBACK_PATH).rfind(root, 0) == 0;
}

// Holds one handle per test. SetUp opens it with no properties set, and a test that needs a switch
// calls Start again, which closes the old handle first.
class FrameEntryTest : public ::testing::Test {
protected:
    void SetUp() override { Start({}); }
    // Deinit comes before the count, so memory still held after the handle is closed fails the
    // test that caused it.
    void TearDown() override {
        LorvanAlgoDeinit(&handle_);
        EXPECT_EQ(hostsim::LiveAllocations(), 0u);
    }
    void Start(const std::map<std::string, std::string>& properties) {
        if (handle_ != nullptr) {
            LorvanAlgoDeinit(&handle_);
        }
        // Properties must be in place before InitHandle, because initialisation reads the
        // switches. Counters and log are reset after it, so a test sees what processing does and
        // not what opening the handle did.
        testhost::SetProperties(properties);
        handle_ = testhost::InitHandle();
        hostsim::ResetCounters();
        testlog::Clear();
    }
    // Clears the log first, so that testlog::Lines() afterwards holds the lines of this one call.
    // The size can be overridden to imitate a caller built with another record layout.
    int32_t Process(LorvanAlgoProcessParam& p, uint64_t size = sizeof(LorvanAlgoProcessParam)) {
        testlog::Clear();
        return LorvanAlgoProcess(handle_, &p, size);
    }
    void* handle_ = nullptr;
};

TEST_F(FrameEntryTest, WrongSizeOrNullArguments) {
    Nv12Frame src(64, 64, 64), dst(64, 64, 64);
    LorvanAlgoProcessParam p = MakeProcessParam(src, dst, 8, 8, 16, 16);
    const LorvanAlgoProcessParam before = p;
    // One byte short of the 596 the library expects. The call must stop before it reads or
    // corrects the record, hence the byte comparison with the copy taken before.
    EXPECT_EQ(Process(p, 595), RC_InvalidArgument);
    EXPECT_EQ(std::memcmp(&p, &before, sizeof(p)), 0);
    const auto lines = testlog::Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].priority, 6);
    const std::string text = testlog::WithoutLineNumbers(lines[0].text);
    EXPECT_NE(text.find("sizeofParam = 595, sizeof(sizeOfParam) = 596"), std::string::npos) << text;
    EXPECT_EQ(LorvanAlgoProcess(nullptr, &p, sizeof(p)), RC_InvalidArgument);
    EXPECT_EQ(LorvanAlgoProcess(handle_, nullptr, sizeof(p)), RC_InvalidArgument);
    EXPECT_EQ(hostsim::MallocCalls().size(), 0u);
}

TEST_F(FrameEntryTest, CheckFailuresLeaveFramesUntouched) {
    struct Case {
        const char* name;
        int left, top;
        bool nullSrc, nullDst;
        const char* checkLine;
    };
    // Positions are valid from 0 to size - 1: in a 64 by 48 frame, left 64 and top 48 are the
    // first values past the end. The expected lines are prefixes, cut where a varying address
    // would follow.
    const Case cases[] = {
        {"null source", 0, 0, true, false, "[CheckProcessParam] metaData = (nil), srcIbuf = (nil)"},
        {"null destination", 0, 0, false, true,
         "[CheckProcessParam] metaData = (nil), srcIbuf = 0x"},
        {"left at width", 64, 0, false, false,
         "[CheckProcessParam] Check moon Position Param error, ret = -2147483641"},
        {"top at height", 0, 48, false, false,
         "[CheckProcessParam] Check moon Position Param error, ret = -2147483641"},
        {"negative left", -1, 0, false, false,
         "[CheckProcessParam] Check moon Position Param error, ret = -2147483641"},
    };
    for (const Case& c : cases) {
        Nv12Frame src(64, 48, 64), dst(64, 48, 64);
        testhost::FillRandom(src, 1);
        LorvanAlgoProcessParam p = MakeProcessParam(src, dst, c.left, c.top, 16, 16);
        if (c.nullSrc)
            p.srcIbuf = nullptr;
        if (c.nullDst)
            p.dstIbuf = nullptr;
        // The caller gets RC_Failed, although the last log line names RC_InvalidArgument, the
        // result of the inner check.
        EXPECT_EQ(Process(p), RC_Failed) << c.name;
        const auto lines = testlog::Lines();
        // The first of the three lines is not examined; the second comes from the check and the
        // third from the entry point. ASSERT stops here on another count, before the indexing
        // below.
        ASSERT_EQ(lines.size(), 3u) << testlog::Dump();
        EXPECT_EQ(testlog::WithoutLineNumbers(lines[1].text).rfind(c.checkLine, 0), 0u)
            << c.name << ": " << lines[1].text;
        EXPECT_EQ(testlog::WithoutLineNumbers(lines[2].text),
                  "[LorvanAlgoProcess] CheckProcessParam failed, ret = RC_InvalidArgument");
        EXPECT_EQ(lines[2].priority, 6);
        // The destination starts zeroed, so an all-zero frame proves that nothing was written.
        EXPECT_EQ(dst.bytes(), std::vector<uint8_t>(dst.span(), 0)) << c.name;
        EXPECT_EQ(hostsim::MallocCalls().size(), 0u);
    }
}

TEST_F(FrameEntryTest, CorrectionsAreWrittenBackAndLogged) {
    struct Case {
        int left, top, width, height;
        int finalWidth, finalHeight;
        std::vector<std::string> lines;
    };
    // A size that is not positive, exceeds the frame or runs past its edge becomes the distance to
    // that edge. Left 16 with width -5 gives 64 - 16 = 48, and top 8 with height 100 gives 48 - 8
    // = 40. In the last row 40 by 40 fits the frame but not from (40, 40), so it shrinks to 24 by
    // 8 without the first message, and the height is logged before the width.
    const Case cases[] = {
        {16,
         8,
         -5,
         16,
         48,
         16,
         {"[CheckProcessParam] moonPositionWidth > srcWidth or moonPositionHeight > srcHeight",
          "[CheckProcessParam] moonPositionWidth change to :48"}},
        {0,
         8,
         16,
         100,
         16,
         40,
         {"[CheckProcessParam] moonPositionWidth > srcWidth or moonPositionHeight > srcHeight",
          "[CheckProcessParam] moonPositionHeight change to :40"}},
        {40,
         40,
         40,
         40,
         24,
         8,
         {"[CheckProcessParam] moonPositionHeight change to :8",
          "[CheckProcessParam] moonPositionWidth change to :24"}},
    };
    for (const Case& c : cases) {
        Nv12Frame src(64, 48, 64), dst(64, 48, 64);
        LorvanAlgoProcessParam p = MakeProcessParam(src, dst, c.left, c.top, c.width, c.height);
        // The return code is ignored, since this test is about the record and the log.
        Process(p);
        EXPECT_EQ(p.moonPositionWidth, c.finalWidth);
        EXPECT_EQ(p.moonPositionHeight, c.finalHeight);
        std::vector<std::string> corrections;
        for (const auto& line : testlog::FindNormalized("[CheckProcessParam] moonPosition")) {
            EXPECT_EQ(line.priority, 6);
            corrections.push_back(line.text);
        }
        EXPECT_EQ(corrections, c.lines);
    }
}

// A record describing a frame near INT32_MAX in size: the corrections must
// clamp the rectangle exactly (no wrap of top + height or left + width), and
// the frame check then refuses the record, which no buffer can hold.
TEST_F(FrameEntryTest, CorrectionsNearTheLargestFrameDoNotWrap) {
    constexpr int kMax = INT32_MAX;
    struct Case {
        int srcW, srcH, left, top, width, height;
        int finalWidth, finalHeight;
    };
    // In the third row left and width are both 1073741831, and their sum 2147483662 is 15 above
    // INT32_MAX. Comparing through a wrapped sum would leave the width alone; the right answer is
    // 2147483647 - 1073741831 = 1073741816. The fourth row does the same for top and height.
    const Case cases[] = {
        {kMax, kMax, kMax - 10, kMax - 20, kMax, kMax, 10, 20},
        {kMax, kMax, kMax - 1, kMax - 1, kMax - 1, -1, 1, 1},
        {kMax, 64, kMax / 2 + 8, 8, kMax / 2 + 8, 64, kMax - (kMax / 2 + 8), 56},
        {64, kMax, 8, kMax / 2 + 8, 64, kMax / 2 + 8, 56, kMax - (kMax / 2 + 8)},
    };
    for (const Case& c : cases) {
        Nv12Frame src(64, 48, 64), dst(64, 48, 64);
        LorvanAlgoProcessParam p = MakeProcessParam(src, dst, c.left, c.top, c.width, c.height);
        // The buffers stay 64 by 48; just the described size grows.
        p.srcWidth = c.srcW;
        p.srcHeight = c.srcH;
        // RC_InvalidArgument rather than RC_Failed shows that the position check accepted the
        // record and the later frame check refused it.
        EXPECT_EQ(Process(p), RC_InvalidArgument) << c.left << "," << c.top;
        EXPECT_EQ(p.moonPositionWidth, c.finalWidth) << c.left;
        EXPECT_EQ(p.moonPositionHeight, c.finalHeight) << c.top;
        EXPECT_EQ(dst.bytes(), std::vector<uint8_t>(dst.span(), 0));
        EXPECT_EQ(hostsim::MallocCalls().size(), 0u);
    }
}

TEST_F(FrameEntryTest, RoiIsRoundedDownToMultiplesOfEight) {
    Nv12Frame src(160, 120, 160), dst(160, 120, 160);
    // The rectangle already lies inside the frame, so rounding is the sole change: 13 to 8, 21 to
    // 16, 100 to 96 and 60 to 56.
    LorvanAlgoProcessParam p = MakeProcessParam(src, dst, 13, 21, 100, 60);
    Process(p);
    EXPECT_EQ(p.moonPositionLeft, 13);  // the caller's record keeps its values
    EXPECT_TRUE(testlog::Contains("Algo moonPos left:8, top:16, width:96, height:56"))
        << testlog::Dump();
}

TEST_F(FrameEntryTest, EmptyRoiAfterRoundingCopiesTheSource) {
    Nv12Frame src(64, 48, 64), dst(64, 48, 64);
    testhost::FillRandom(src, 2);
    // Left 63 in a 64 wide frame leaves one column, so the width is first corrected from 16 to 1,
    // which is written back, and then rounded down to 0. The height stays 16, as the log line
    // shows.
    LorvanAlgoProcessParam p = MakeProcessParam(src, dst, 63, 0, 16, 16);
    EXPECT_EQ(Process(p), -1);
    EXPECT_EQ(p.moonPositionWidth, 1);
    EXPECT_EQ(dst.bytes(), src.bytes());
    const auto lines = testlog::FindNormalized("[LorvanAlgoProcess] moon position error");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text, "[LorvanAlgoProcess] moon position error width:0, height: 16");
    EXPECT_EQ(hostsim::MallocCalls().size(), 0u);
}

// Either property replaces the caller's rectangle with one of 512 by 512 at (512, 512). On a frame
// of 512 by 512 that position is already past the edge, so the check fails. The forced values stay
// in the record, and the width is not clamped because the check ends before the corrections.
TEST_F(FrameEntryTest, ForcedRectangleOnASmallFrameFailsThePositionCheck) {
    for (const char* property : {"vendor.camera.MoonDetection.stop", "vendor.lorvan.pressTest"}) {
        Start({{property, "1"}});
        Nv12Frame src(512, 512, 512), dst(512, 512, 512);
        LorvanAlgoProcessParam p = MakeProcessParam(src, dst, 0, 0, 64, 64);
        EXPECT_EQ(Process(p), RC_Failed) << property;
        EXPECT_EQ(p.moonPositionLeft, 512);
        EXPECT_EQ(p.moonPositionTop, 512);
        EXPECT_EQ(p.moonPositionWidth, 512);
        EXPECT_EQ(p.moonPositionHeight, 512);
    }
}

TEST_F(FrameEntryTest, FrameGeometryIsCheckedBeforeAnythingIsWritten) {
    struct Case {
        const char* name;
        int srcW, srcH, srcStride;
        uint32_t srcBuffer;    // 0: exactly the frame span
        int64_t srcSizeDelta;  // added to srcSize
        int dstW, dstH, dstStride;
        int left, top, width, height;
    };
    // A 64 by 48 frame spans 48 luma and 24 chroma rows, 64 * 72 = 4608 bytes. The size rows claim
    // one byte less than that, or 64 more than the buffer holds. The narrow destination ends at
    // column 32 while the rectangle covers 24 to 40; the low one ends at row 16 while the
    // rectangle covers 8 to 24.
    const Case cases[] = {
        {"source stride below width", 64, 48, 60, 64 * 72, 0, 64, 48, 64, 0, 0, 16, 16},
        {"source size below span", 64, 48, 64, 0, -1, 64, 48, 64, 0, 0, 16, 16},
        {"source size above its buffer", 64, 48, 64, 0, 64, 64, 48, 64, 0, 0, 16, 16},
        {"destination narrower than roi", 64, 48, 64, 0, 0, 32, 48, 32, 24, 0, 16, 16},
        {"destination lower than roi", 64, 48, 64, 0, 0, 64, 16, 64, 0, 8, 16, 16},
        {"destination stride below width", 64, 48, 64, 0, 0, 64, 48, 60, 0, 0, 16, 16},
    };
    for (const Case& c : cases) {
        Nv12Frame src(c.srcW, c.srcH, c.srcStride, c.srcBuffer);
        Nv12Frame dst(c.dstW, c.dstH, c.dstStride);
        testhost::FillRandom(src, 3);
        const std::vector<uint8_t> srcBefore = src.bytes();
        LorvanAlgoProcessParam p = MakeProcessParam(src, dst, c.left, c.top, c.width, c.height);
        // The sum is formed in 64 signed bits so that a delta of -1 can be applied to the unsigned
        // size.
        p.srcSize = static_cast<uint32_t>(static_cast<int64_t>(p.srcSize) + c.srcSizeDelta);
        EXPECT_EQ(Process(p), RC_InvalidArgument) << c.name;
        EXPECT_EQ(src.bytes(), srcBefore) << c.name;
        EXPECT_EQ(dst.bytes(), std::vector<uint8_t>(dst.buffer->size(), 0)) << c.name;
        EXPECT_EQ(hostsim::MallocCalls().size(), 0u) << c.name;
        // The wording may differ from case to case; one error line naming LorvanAlgoProcess is
        // enough.
        bool logged = false;
        for (const auto& line : testlog::Lines()) {
            logged = logged || (line.priority == 6 &&
                                line.text.find("LorvanAlgoProcess") != std::string::npos);
        }
        EXPECT_TRUE(logged) << c.name << "\n" << testlog::Dump();
    }
}

// A descriptor whose buffer is not mapped.
void* NullVa(ibuf_t*) { return nullptr; }
uint32_t NoIova(ibuf_t*) { return 0; }
// Far more than the 4608 bytes the frame needs, so the null address remains the reason for the
// refusal.
uint32_t BigSize(ibuf_t*) { return 1u << 20; }

TEST_F(FrameEntryTest, UnmappedDestinationIsRefused) {
    Nv12Frame src(64, 48, 64), dst(64, 48, 64);
    ibuf_t unmapped = {&NullVa, &NoIova, &BigSize};
    LorvanAlgoProcessParam p = MakeProcessParam(src, dst, 0, 0, 16, 16);
    p.dstIbuf = &unmapped;
    EXPECT_EQ(Process(p), RC_InvalidArgument);
    EXPECT_TRUE(testlog::Contains("destination frame does not fit its buffer: address null"))
        << testlog::Dump();
    EXPECT_EQ(hostsim::MallocCalls().size(), 0u);
}

TEST_F(FrameEntryTest, DifferentBufferSizesStillCopyTheFrame) {
    // The spare bytes behind the frames differ, 100 against 4096, so the comparison covers the
    // shared 64 * 72 bytes and not the whole buffers.
    Nv12Frame src(64, 48, 64, 64 * 72 + 100), dst(64, 48, 64, 64 * 72 + 4096);
    testhost::FillRandom(src, 4);
    LorvanAlgoProcessParam p = MakeProcessParam(src, dst, 63, 0, 1, 1);
    EXPECT_EQ(Process(p), -1);
    const std::vector<uint8_t> s = src.bytes(), d = dst.bytes();
    EXPECT_TRUE(std::equal(s.begin(), s.begin() + 64 * 72, d.begin()));
}

TEST_F(FrameEntryTest, DifferentStridesCopyRowByRow) {
    Nv12Frame src(40, 24, 48), dst(40, 24, 64);
    testhost::FillRandom(src, 5);
    LorvanAlgoProcessParam p = MakeProcessParam(src, dst, 39, 0, 1, 1);
    EXPECT_EQ(Process(p), -1);
    // 24 luma rows and 12 chroma rows make 36. Byte 40 is the first padding byte of a destination
    // row; it must stay 0, which a copy of the whole 48-byte source stride would not ensure.
    for (int r = 0; r < 36; ++r) {
        EXPECT_EQ(std::memcmp(dst.data() + r * 64, src.data() + r * 48, 40), 0) << r;
        EXPECT_EQ(dst.data()[r * 64 + 40], 0) << r;
    }
}

TEST_F(FrameEntryTest, PushBackReplacesTheSourceOrGoesOnWithout) {
    if (!PathsInTestTree()) {
        GTEST_SKIP() << "push-back path is outside the test tree";
    }
    Start({{"vendor.lorvan.pushback", "1"}});
    const std::string path = LORVAN_PUSHBACK_PATH;
    testhost::EnsureDir(path.substr(0, path.rfind('/')));
    // A file left by an earlier run would hide the first half of the test, where the missing file
    // is logged and the source frame is used as it is.
    std::remove(path.c_str());
    Nv12Frame src(32, 16, 40), dst(32, 16, 40);
    testhost::FillRandom(src, 6);
    const std::vector<uint8_t> original = src.bytes();
    LorvanAlgoProcessParam p = MakeProcessParam(src, dst, 31, 0, 1, 1);
    EXPECT_EQ(Process(p), -1);
    EXPECT_TRUE(testlog::Contains(path + " open error!")) << testlog::Dump();
    EXPECT_EQ(src.bytes(), original);

    // The file is packed, 32 bytes for each of 16 luma and 8 chroma rows, while the frame's stride
    // is 40. Row r therefore comes from offset r * 32 and lands at r * 40, and the 8 padding bytes
    // behind it keep their old content.
    std::vector<uint8_t> file(32 * 24);
    for (size_t i = 0; i < file.size(); ++i)
        file[i] = static_cast<uint8_t>(i * 7);
    testhost::WriteFile(path, file);
    p = MakeProcessParam(src, dst, 31, 0, 1, 1);
    EXPECT_EQ(Process(p), -1);
    EXPECT_TRUE(testlog::Contains("lorvan pushBack"));
    for (int r = 0; r < 24; ++r) {
        EXPECT_EQ(std::memcmp(src.data() + r * 40, file.data() + r * 32, 32), 0) << r;
        EXPECT_EQ(std::memcmp(src.data() + r * 40 + 32, original.data() + r * 40 + 32, 8), 0);
    }
    // The destination must show the pushed-back picture, so the source is replaced before it is
    // copied.
    EXPECT_EQ(dst.bytes(), src.bytes());
    std::remove(path.c_str());
}

TEST_F(FrameEntryTest, InputDumpWritesThePackedSourceFrame) {
    if (!PathsInTestTree()) {
        GTEST_SKIP() << "dump directory is outside the test tree";
    }
    Start({{"vendor.lorvan.dumpin", "1"}});
    const std::string dir = testhost::EnsureDir(LORVAN_DUMP_DIR);
    // Emptied first, so that the single file found later is the one this call wrote.
    testhost::RemoveFilesIn(dir);
    // The buffer has 14 rows of 32 bytes: 8 luma, 2 unused and 4 chroma.
    Nv12Frame src(24, 8, 32, 32 * 14);
    testhost::FillRandom(src, 7);
    Nv12Frame dst(24, 8, 32, 32 * 14);
    LorvanAlgoProcessParam p = MakeProcessParam(src, dst, 23, 0, 1, 1);
    p.srcScanline = 10;  // chroma starts two rows below the luma
    EXPECT_EQ(Process(p), -1);
    const auto files = testhost::FilesIn(dir);
    ASSERT_EQ(files.size(), 1u);
    const std::string& name = files[0];
    // The date and time vary, so the name is checked by its length and its fixed ending.
    EXPECT_EQ(name.size(), std::string("YYYYMMDD_HHMMSS_lorvan_srcYuv_w24_h8_s32.yuv").size());
    EXPECT_NE(name.find("_lorvan_srcYuv_w24_h8_s32.yuv"), std::string::npos);
    // The dump drops the padding and the two unused rows: 12 rows of 24 bytes, 288 in all, with
    // the chroma taken from row 10.
    std::vector<uint8_t> expected;
    for (int r = 0; r < 8; ++r)
        expected.insert(expected.end(), src.data() + r * 32, src.data() + r * 32 + 24);
    for (int r = 10; r < 14; ++r)
        expected.insert(expected.end(), src.data() + r * 32, src.data() + r * 32 + 24);
    EXPECT_EQ(testhost::ReadFile(dir + "/" + name), expected);
    testhost::RemoveFilesIn(dir);
}

}  // namespace
