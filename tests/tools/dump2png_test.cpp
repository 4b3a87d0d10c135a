// lorvan-dump2png and the dump names it reads.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>

#include "dump_files.h"
#include "tool_runner.h"

namespace {

using lorvan_tool::DumpName;
using lorvan_tool::ParseDumpName;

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
        if (!c.ok)
            continue;
        EXPECT_EQ(n.time, "20261224_083347");
        EXPECT_EQ(n.stage, c.stage);
        EXPECT_EQ(n.width, c.w);
        EXPECT_EQ(n.height, c.h);
        EXPECT_EQ(n.stride, c.s);
    }
}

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
    tooltest::Run r = tooltest::RunProgram(
        LORVAN_ENHANCE_PATH,
        tooltest::WithModel({dir + "/night.png", dir + "/out.png", "--moon", "296,96,208,208",
                             "--fusion", "--dump", dumps, "-q"}));
    ASSERT_EQ(r.status, 0) << r.err;
    tooltest::WriteBytes(dumps + "/20261224_000000_lorvan_cropYuv_w64_h64_s64.yuv", "short");
    r = tooltest::RunProgram(LORVAN_DUMP2PNG_PATH, {dumps});
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err,
              "lorvan-dump2png: " + dumps +
                  "/20261224_000000_lorvan_cropYuv_w64_h64_s64.yuv: 5 bytes, but 64x64 needs "
                  "6144 (NV12) or 4096 (plane of stride 64)\n");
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
        const size_t at = page.find("_lorvan_" + stage + "_s");
        ASSERT_NE(at, std::string::npos);
        EXPECT_GT(at, previous);
        previous = at;
        const size_t start = page.rfind('"', at) + 1;
        const std::string picture = dumps + "/" + page.substr(start, page.find('"', at) - start);
        const cv::Mat image = cv::imread(picture, cv::IMREAD_UNCHANGED);
        ASSERT_FALSE(image.empty()) << picture;
        EXPECT_EQ(image.channels(), channels);
        EXPECT_EQ(image.cols, stage.find("w512") != std::string::npos
                                  ? 512
                                  : (stage.find("w640") != std::string::npos ? 640 : 208));
    }
}

TEST(Dump2Png, FolderProblems) {
    const std::string dir = tooltest::FreshFolder("Dump2Png.FolderProblems");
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
    EXPECT_TRUE(tooltest::FolderEntries(dir).empty());
}

}  // namespace
