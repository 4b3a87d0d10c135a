// lorvan-enhance --stack end to end: photos, a folder, a video in, one photo
// out; bad frames noted and skipped; too few frames a clear failure that
// writes nothing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include "rendered_burst.h"
#include "tool_runner.h"

namespace {

using tooltest::Exists;
using tooltest::FreshFolder;

// WithModel puts the model option after the file names unless the arguments already name one, so
// each test lists just the arguments it is about.
tooltest::Run Enhance(std::vector<std::string> args) {
    return tooltest::RunProgram(LORVAN_ENHANCE_PATH, tooltest::WithModel(std::move(args)));
}

bursttest::Burst SmallBurst(int frames) {
    bursttest::BurstSettings s;
    s.frames = frames;
    return bursttest::RenderBurst(s);
}

// The burst's frames as PNG files in `dir`, named 01.png, 02.png, ...
std::vector<std::string> WriteFrames(const bursttest::Burst& b, const std::string& dir) {
    std::vector<std::string> paths;
    for (size_t i = 0; i < b.frames.size(); ++i) {
        // The fixed 0 keeps name order equal to frame order for up to nine frames; a tenth would
        // be 010.png, which sorts between 01.png and 02.png. The folder run below expects 01.png
        // to be the reference.
        const std::string path = dir + "/0" + std::to_string(i + 1) + ".png";
        EXPECT_TRUE(cv::imwrite(path, b.frames[i]));
        paths.push_back(path);
    }
    return paths;
}

// Pixels of `a` and `b` that differ, outside the rectangle "L,T WxH" the
// report names as the moon's.
int DifferOutsideMoon(const cv::Mat& a, const cv::Mat& b, const std::string& report) {
    int l = 0, t = 0, w = 0, h = 0;
    const size_t at = report.find("moon: ");
    // A report without a full rectangle gives -1, so a missing or reworded moon line fails the
    // callers' comparison with 0 instead of passing as no difference.
    if (at == std::string::npos ||
        std::sscanf(report.c_str() + at, "moon: %d,%d %dx%d", &l, &t, &w, &h) != 4)
        return -1;
    cv::Mat outside(a.size(), CV_8UC1, cv::Scalar(255));
    outside(cv::Rect(l, t, w, h)).setTo(0);
    cv::Mat differ;
    // Both pictures must have the same size and one channel: compare answers per channel, while
    // the mask and countNonZero take a single one.
    cv::compare(a, b, differ, cv::CMP_NE);
    return cv::countNonZero(differ & outside);
}

TEST(StackCli, StacksPhotosAndAFolderIntoTheReferenceFrame) {
    const std::string dir = FreshFolder("StackCli.Photos");
    const bursttest::Burst b = SmallBurst(4);
    const std::vector<std::string> frames = WriteFrames(b, dir);
    const std::string out = dir + "/out.png";
    // The folder was emptied first and out.png is not in it yet, so the four frames are all there
    // is to read. After this run out.png lies among them, and the next run therefore names its
    // files.
    tooltest::Run run = Enhance({"--stack", dir, out});
    ASSERT_EQ(run.status, 0) << run.err;
    // Three quarters of the usable frames are kept by default, rounded up: (3 * 4 + 3) / 4 = 3.
    EXPECT_NE(run.out.find("stacked 3 of 4 usable frames (4 read), reference " + frames[0]),
              std::string::npos)
        << run.out;
    // Read unchanged, as imread would otherwise turn a grey file into three channels and the type
    // check could not tell whether the output stayed grey.
    cv::Mat written = cv::imread(out, cv::IMREAD_UNCHANGED);
    ASSERT_EQ(written.type(), CV_8UC1);
    // An exact match is fair here: the frames went through PNG, which loses nothing, and pixels
    // outside the rectangle must come from the reference untouched.
    EXPECT_EQ(DifferOutsideMoon(written, b.frames[0], run.out), 0);
    // Both sides are measured against the truth of the reference frame, and the stack must win by
    // more than 2 dB.
    EXPECT_GT(bursttest::DiscPsnr(written, b.truths[0], b.centre, b.radius),
              bursttest::DiscPsnr(b.frames[0], b.truths[0], b.centre, b.radius) + 2);

    // Files named one by one, the second the reference, all of them kept.
    run = Enhance({"--stack", "--keep", "4", "--reference", "2", frames[0], frames[1], frames[2],
                   frames[3], out});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("stacked 4 of 4 usable frames (4 read), reference " + frames[1]),
              std::string::npos)
        << run.out;
    written = cv::imread(out, cv::IMREAD_UNCHANGED);
    // Frame numbers on the command line start at 1, so --reference 2 means b.frames[1].
    EXPECT_EQ(DifferOutsideMoon(written, b.frames[1], run.out), 0);
}

TEST(StackCli, StacksAVideo) {
    const std::string dir = FreshFolder("StackCli.Video");
    const bursttest::Burst b = SmallBurst(6);
    const struct {
        const char* name;
        int codec;
    } kVideos[] = {
        {"clip.avi", cv::VideoWriter::fourcc('M', 'J', 'P', 'G')},
        {"clip.mp4", cv::VideoWriter::fourcc('m', 'p', '4', 'v')},
        {"clip.mkv", cv::VideoWriter::fourcc('M', 'J', 'P', 'G')},
    };
    for (const auto& v : kVideos) {
        SCOPED_TRACE(v.name);
        const std::string video = dir + "/" + v.name;
        {
            // The writer lives in its own block because its destructor finishes the file; without
            // that the program could open a video whose end is not yet written.
            cv::VideoWriter writer(video, cv::CAP_FFMPEG, v.codec, 10, b.frames[0].size(), true);
            ASSERT_TRUE(writer.isOpened());
            for (const cv::Mat& f : b.frames) {
                cv::Mat colour;
                // The writer was opened for colour, so the grey frames are spread over three equal
                // channels before they are written.
                cv::cvtColor(f, colour, cv::COLOR_GRAY2BGR);
                writer.write(colour);
            }
        }
        const std::string out = dir + "/out.png";
        const tooltest::Run run = Enhance({"--stack", video, out});
        ASSERT_EQ(run.status, 0) << run.err;
        // A frame of a video is named by the video's path and its number from 1. The count kept is
        // left out of the check; just the six frames read and the reference are fixed.
        EXPECT_NE(run.out.find("(6 read), reference " + video + " frame 1"), std::string::npos)
            << run.out;
        const cv::Mat written = cv::imread(out, cv::IMREAD_UNCHANGED);
        // Frames come out of the video as colour, so the result has three channels although the
        // rendered burst was grey.
        ASSERT_EQ(written.type(), CV_8UC3);
        // The bar is the rendered frame before the lossy codec touched it, so the stack has to
        // make up for the compression as well.
        EXPECT_GT(bursttest::DiscPsnr(written, b.truths[0], b.centre, b.radius),
                  bursttest::DiscPsnr(b.frames[0], b.truths[0], b.centre, b.radius) + 2);
    }
}

// Each bad input is one note naming it; the rest is stacked. With fewer
// than two good frames the run fails with 10 and writes nothing.
TEST(StackCli, SkipsBadInputsAndNeedsTwoGoodFrames) {
    const std::string dir = FreshFolder("StackCli.Bad");
    const bursttest::Burst b = SmallBurst(3);
    const std::vector<std::string> frames = WriteFrames(b, dir);
    const std::string broken = dir + "/broken.jpg", video = dir + "/broken.mkv";
    const std::string other = dir + "/other.png", dark = dir + "/dark.png";
    tooltest::WriteBytes(broken, "\xff\xd8\xff\xe0 not a picture");
    tooltest::WriteBytes(video, "not a video at all");
    // Readable, but 120 wide and 100 high, so it cannot match the reference frame's size.
    ASSERT_TRUE(cv::imwrite(other, cv::Mat(100, 120, CV_8UC1, cv::Scalar(9))));
    // The right size and sample type, but one flat value, so it passes those checks and is left
    // out for having no moon.
    ASSERT_TRUE(cv::imwrite(dark, cv::Mat(b.frames[0].size(), CV_8UC1, cv::Scalar(6))));
    const std::string out = dir + "/out.png";
    // A good frame comes first so that it can serve as the reference; the bad inputs sit between
    // good ones to show that reading goes on after them.
    tooltest::Run run = Enhance({"--stack", frames[0], broken, video, other, dark,
                                 dir + "/missing.png", frames[1], frames[2], out});
    ASSERT_EQ(run.status, 0) << run.err;
    for (const std::string& name : {broken, video, other, dark, dir + "/missing.png"})
        EXPECT_NE(run.err.find("lorvan-enhance: note: " + name + ": "), std::string::npos)
            << name << "\n"
            << run.err;
    // Every input counts as read, even the missing file: three good and five bad make 8.
    EXPECT_NE(run.out.find("of 3 usable frames (8 read)"), std::string::npos) << run.out;

    // The run above wrote this file; left in place, it would make the last check fail even if the
    // second run wrote nothing.
    tooltest::RunProgram("/bin/rm", {"-f", out});
    run = Enhance({"--stack", frames[0], broken, dark, out});
    EXPECT_EQ(run.status, 10);
    EXPECT_NE(run.err.find("only 1 usable frame of 3; a stack needs at least 2"), std::string::npos)
        << run.err;
    // Why the others were left out, before the failure.
    EXPECT_LT(run.err.find("note: " + broken + ": "), run.err.find("only 1 usable frame"))
        << run.err;
    EXPECT_NE(run.err.find("note: " + dark + ": no moon found"), std::string::npos) << run.err;
    EXPECT_FALSE(Exists(out));
}

TEST(StackCli, RefusesWhatAStackCannotTake) {
    // Each error is a piece of the message, looked for anywhere in stderr. The names are
    // placeholders, since a wrong combination of options is to be refused with status 2 whatever
    // the files hold.
    const struct {
        std::vector<std::string> args;
        const char* error;
    } kCases[] = {
        {{"--stack", "a.png"}, "--stack needs at least one IN and OUT"},
        {{"--stack", "--keep", "1", "a.png", "b.png"}, "--keep wants a number of frames"},
        {{"--stack", "--keep", "0%", "a.png", "b.png"}, "--keep wants a number of frames"},
        {{"--stack", "--keep", "150%", "a.png", "b.png"}, "--keep wants a number of frames"},
        {{"--stack", "--reference", "0", "a.png", "b.png"}, "--reference wants a frame's number"},
        {{"--stack", "-o", "dir", "a.png"}, "--stack takes no -o"},
        {{"--stack", "--moon", "0,0,64,64", "a.png", "b.png"}, "--stack takes no --moon"},
        {{"--stack", "-", "b.png"}, "--stack takes files, not standard input"},
        {{"--keep", "30%", "a.png", "b.png"}, "--keep goes with --stack"},
        {{"--reference", "2", "a.png", "b.png"}, "--reference goes with --stack"},
    };
    for (const auto& c : kCases) {
        const tooltest::Run run = Enhance(c.args);
        EXPECT_EQ(run.status, 2) << c.error;
        EXPECT_NE(run.err.find(c.error), std::string::npos) << run.err;
    }
    const std::string dir = FreshFolder("StackCli.Names");
    const std::vector<std::string> frames = WriteFrames(SmallBurst(2), dir);
    // The last name is OUT, so 02.png is both an input and the output here; accepting it would
    // overwrite one of the user's frames.
    const tooltest::Run same = Enhance({"--stack", frames[0], frames[1], frames[1]});
    EXPECT_EQ(same.status, 2);
    EXPECT_NE(same.err.find("OUT is one of the INs"), std::string::npos) << same.err;
}

}  // namespace
