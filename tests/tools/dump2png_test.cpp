// lorvan-dump2png and the dump names it reads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>

#include "dump_files.h"
#include "tool_runner.h"

namespace {

using lorvan_tool::DumpName;
using lorvan_tool::ParseDumpName;

// A stage may hold underscores itself, as AiSr--Resize_yuv420 does, so the sizes have to be split
// off from the end and the stage is what remains after the time and the lorvan mark. The refused
// names each break one rule: the extension, a missing stride, a zero or non-numeric width, a
// missing time and mark, an empty stage.
TEST(DumpNames, ParsedFromTheEnd) {
    struct Case {
        const char* file;
        bool ok;
        const char* stage;
        int w, h, s;
    } cases[] = {
        {"20261224_083347_lorvan_cropYuv_w448_h448_s448.yuv", true, "cropYuv", 448, 448, 448},
        {"20261224_083347_lorvan_AiSr--Resize_yuv420_w96_h56_s96.yuv", true, "AiSr--Resize_yuv420",
         96, 56, 96},
        {"20261224_083347_lorvan_dstResult_w1600_h1200_s1664.yuv", true, "dstResult", 1600, 1200,
         1664},
        {"20261224_083347_lorvan_cropYuv_w448_h448_s448.png", false, "", 0, 0, 0},
        {"20261224_083347_lorvan_cropYuv_w448_h448.yuv", false, "", 0, 0, 0},
        {"20261224_083347_lorvan_cropYuv_w0_h448_s448.yuv", false, "", 0, 0, 0},
        {"20261224_083347_lorvan_cropYuv_wx_h448_s448.yuv", false, "", 0, 0, 0},
        {"holiday_w448_h448_s448.yuv", false, "", 0, 0, 0},
        {"20261224_083347_lorvan__w8_h8_s8.yuv", false, "", 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        DumpName n;
        ASSERT_EQ(ParseDumpName(c.file, &n), c.ok);
        // The fields are compared for accepted names alone; a refused one has nothing to compare.
        if (!c.ok)
            continue;
        EXPECT_EQ(n.time, "20261224_083347");
        EXPECT_EQ(n.stage, c.stage);
        EXPECT_EQ(n.width, c.w);
        EXPECT_EQ(n.height, c.h);
        EXPECT_EQ(n.stride, c.s);
    }
}

// The third step from dstResult back to cropYuv opens frame 2, and Binarization, later in the
// chain than cropYuv, stays in it. All entries share one time, so the split can come from the
// stage order alone.
TEST(DumpIndex, StagesInChainOrderAndANewFrameWhereTheOrderGoesBack) {
    std::vector<lorvan_tool::IndexEntry> entries;
    for (const char* stage : {"cropYuv", "AiLorvan", "dstResult", "cropYuv", "Binarization"}) {
        lorvan_tool::IndexEntry e;
        e.picture = std::string(stage) + ".png";
        e.name.stage = stage;
        e.name.time = "t";
        e.kind = "plane";
        entries.push_back(e);
    }
    const std::string page = lorvan_tool::IndexPage("dumps <&>", entries);
    // The title goes into HTML, so its special characters must come out escaped.
    EXPECT_NE(page.find("dumps &lt;&amp;&gt;"), std::string::npos);
    EXPECT_NE(page.find("Frame 2"), std::string::npos);
    EXPECT_EQ(page.find("Frame 3"), std::string::npos);
    EXPECT_LT(page.find("AiLorvan.png"), page.find("dstResult.png"));
    EXPECT_LT(page.find("dstResult.png"), page.find("Frame 2"));
}

TEST(Dump2Png, EveryStageOfAFrameAsAPictureWithAnIndex) {
    const std::string dir = tooltest::FreshFolder("Dump2Png.EveryStage");
    const std::string dumps = dir + "/dumps";
    ASSERT_TRUE(cv::imwrite(dir + "/night.png", tooltest::NightPhoto(640, 480, 400, 200, 70)));
    // The rectangle given is 208 x 208, which is where the w208 sizes in the table below come
    // from; w640 is the whole photo.
    tooltest::Run r = tooltest::RunProgram(
        LORVAN_ENHANCE_PATH,
        tooltest::WithModel({dir + "/night.png", dir + "/out.png", "--moon", "296,96,208,208",
                             "--fusion", "--dump", dumps, "-q"}));
    ASSERT_EQ(r.status, 0) << r.err;
    // A cropYuv dump of 64 x 64 needs 64 * 64 * 3 / 2 = 6144 bytes and this one has 5. It costs
    // the run its status and one error line, while the real dumps are still converted.
    tooltest::WriteBytes(dumps + "/20261224_000000_lorvan_cropYuv_w64_h64_s64.yuv", "short");
    r = tooltest::RunProgram(LORVAN_DUMP2PNG_PATH, {dumps});
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err,
              "lorvan-dump2png: " + dumps +
                  "/20261224_000000_lorvan_cropYuv_w64_h64_s64.yuv: 5 bytes, but the cropYuv "
                  "dump of 64x64 holds 6144 (NV12, rows of 64 bytes)\n");
    const std::string page = tooltest::ReadBytes(dumps + "/index.html");
    // Every dump of the chain, in its order, each as a picture of its size.
    const std::vector<std::pair<std::string, int>> stages = {
        {"cropYuv_w208_h208", 3},
        {"Resize_yuv420_w512_h512", 3},
        {"OnlyY_yuv420_w512_h512", 1},
        {"OnlyYDilation_yuv420_w512_h512", 1},
        {"AiLorvan_w512_h512", 1},
        {"srYuv_w512_h512", 3},
        {"AiSr--Resize_yuv420_w208_h208", 3},
        {"Binarization_w208_h208", 1},
        {"GaussianBlurBinarization_w208_h208", 1},
        {"mergeGaussYuvBuffer_w208_h208", 1},
        {"dstResult_w640_h480", 3}};
    size_t previous = 0;
    for (const auto& [stage, channels] : stages) {
        SCOPED_TRACE(stage);
        // The mark in front keeps Binarization from matching inside GaussianBlurBinarization, and
        // the size keeps the short 64 x 64 dump from passing for the real crop.
        const size_t at = page.find("_lorvan_" + stage + "_s");
        ASSERT_NE(at, std::string::npos);
        // Strictly rising positions in the page prove the chain's order.
        EXPECT_GT(at, previous);
        previous = at;
        // Widens the match to the quoted text around it, which is the picture's file name relative
        // to the dump folder.
        const size_t start = page.rfind('"', at) + 1;
        const std::string picture = dumps + "/" + page.substr(start, page.find('"', at) - start);
        // Read unchanged, because the default mode turns grey pictures into three channels and the
        // channel check would then prove nothing.
        const cv::Mat image = cv::imread(picture, cv::IMREAD_UNCHANGED);
        ASSERT_FALSE(image.empty()) << picture;
        EXPECT_EQ(image.channels(), channels);
        EXPECT_EQ(image.cols, stage.find("w512") != std::string::npos
                                  ? 512
                                  : (stage.find("w640") != std::string::npos ? 640 : 208));
    }
}

// NV12 dumps are packed at their width whatever stride their name gives
// (the frames' dumps carry the frame's stride); planes hold whole rows of it.
TEST(DumpPictures, EachStageReadInItsWritersLayout) {
    // For a 4 x 4 picture with stride 6, NV12 packed at its width is 4 * 4 * 3 / 2 = 24 bytes and
    // is accepted, while rows of the stride would make 36 and are refused. A plane of 4 x 2 with
    // stride 6 does hold whole rows, 12 bytes.
    struct Case {
        const char* stage;
        int w, h, s;
        size_t bytes;
        int channels;  // 0: refused
    } cases[] = {
        {"dstResult", 4, 4, 6, 24, 3},
        {"dstResult", 4, 4, 6, 36, 0},  // rows of the stride: not what the writer makes
        {"srcYuv", 6, 2, 8, 18, 3},
        {"cropYuv", 8, 8, 8, 96, 3},
        {"Binarization", 4, 2, 6, 12, 1},
        {"Binarization", 4, 4, 4, 24, 0},  // an NV12 size is no plane's
        {"GaussianBlurBinarization", 8, 8, 8, 64, 1},
        {"futureStage", 4, 4, 4, 24, 3},  // unknown: by its size
        {"futureStage", 4, 4, 4, 16, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.stage) + " " + std::to_string(c.bytes));
        DumpName n;
        n.stage = c.stage;
        n.width = c.w;
        n.height = c.h;
        n.stride = c.s;
        // The values rise by 13 modulo 256, so neighbouring offsets differ. With stride 6 row 1
        // has to start with byte 6, which is 78; reading at the width of 4 would give 52.
        std::vector<uint8_t> bytes(c.bytes);
        for (size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<uint8_t>(i * 13);
        if (c.channels == 0) {
            EXPECT_THROW(lorvan_tool::DumpPicture("d.yuv", n, bytes), std::exception);
            continue;
        }
        const cv::Mat image = lorvan_tool::DumpPicture("d.yuv", n, bytes);
        EXPECT_EQ(image.channels(), c.channels);
        EXPECT_EQ(image.cols, c.w);
        EXPECT_EQ(image.rows, c.h);
        if (c.channels == 1) {
            // Row 1 starts a stride into the file.
            EXPECT_EQ(image.at<uint8_t>(1, 0), bytes[c.s]);
        }
    }
}

TEST(Dump2Png, APictureThatCannotBeWrittenIsOneLineAndTheOthersGoOn) {
    const std::string dumps = tooltest::FreshFolder("Dump2Png.Unwritable");
    const std::vector<std::string> names = {"20261224_000000_lorvan_cropYuv_w16_h16_s16",
                                            "20261224_000000_lorvan_Binarization_w16_h16_s16",
                                            "20261224_000000_lorvan_dstResult_w16_h16_s32"};
    // 16 x 16 is 384 bytes as NV12 and 256 as a plane. The last dump keeps 384 although its name
    // says stride 32, since NV12 is packed at the width.
    tooltest::WriteBytes(dumps + "/" + names[0] + ".yuv", std::string(384, 'a'));
    tooltest::WriteBytes(dumps + "/" + names[1] + ".yuv", std::string(256, 'b'));
    tooltest::WriteBytes(dumps + "/" + names[2] + ".yuv", std::string(384, 'c'));
    // A folder where a picture goes cannot be replaced by it, even by root.
    for (const int i : {0, 2}) {
        ASSERT_EQ(std::system(("mkdir -p '" + dumps + "/" + names[i] + ".png/x'").c_str()), 0);
    }
    const tooltest::Run r = tooltest::RunProgram(LORVAN_DUMP2PNG_PATH, {"-q", dumps});
    // Two pictures fail to be written, giving one line each and a status of their own, apart from
    // the 3 for dumps that cannot be read.
    EXPECT_EQ(r.status, 8);
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 2) << r.err;
    for (const int i : {0, 2}) {
        EXPECT_NE(r.err.find("lorvan-dump2png: " + dumps + "/" + names[i] + ".png: cannot write"),
                  std::string::npos)
            << r.err;
    }
    const cv::Mat plane = cv::imread(dumps + "/" + names[1] + ".png", cv::IMREAD_UNCHANGED);
    EXPECT_EQ(plane.cols, 16);
    const std::string page = tooltest::ReadBytes(dumps + "/index.html");
    // The index lists the picture that was written and leaves out those that were not, so it has
    // no dead links.
    EXPECT_NE(page.find(names[1] + ".png"), std::string::npos);
    EXPECT_EQ(page.find(names[0] + ".png"), std::string::npos);
}

TEST(Dump2Png, FolderProblems) {
    const std::string dir = tooltest::FreshFolder("Dump2Png.FolderProblems");
    // Status 3 is for a folder that gives nothing to read and 2 for a wrong command line. The
    // messages are compared as beginnings, as more text may follow, but the count of newlines
    // holds each to one line.
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string message;
    } cases[] = {
        {{dir + "/missing"}, 3, "lorvan-dump2png: " + dir + "/missing: cannot open the folder"},
        {{dir}, 3, "lorvan-dump2png: " + dir + ": no dump files"},
        {{}, 2, "lorvan-dump2png: missing DIR"},
        {{"--frobnicate", dir}, 2, "lorvan-dump2png: unknown option --frobnicate"},
    };
    for (const Case& c : cases) {
        const tooltest::Run r = tooltest::RunProgram(LORVAN_DUMP2PNG_PATH, c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err.rfind(c.message, 0), 0u) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
    // The folder must still be empty at the end: a run without dumps writes no index either.
    EXPECT_TRUE(tooltest::FolderEntries(dir).empty());
}

}  // namespace
