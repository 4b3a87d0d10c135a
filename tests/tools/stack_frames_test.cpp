// The stacker on rendered bursts: its figures against the frames' own and
// the plain mean's, streaks rejected, bad frames skipped with a note, the
// picture changed only inside the moon's rectangle.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "photo_enhance.h"
#include "rendered_burst.h"
#include "stack_frames.h"
#include "tool_error.h"

namespace {

using bursttest::Burst;
using bursttest::BurstSettings;
using lorvan_tool::StackFrame;
using lorvan_tool::StackResult;
using lorvan_tool::StackSettings;

// Frames from memory; an empty picture stands for one that cannot be read.
class MemoryFrames : public lorvan_tool::FrameSource {
public:
    explicit MemoryFrames(std::vector<cv::Mat> frames) : frames_(std::move(frames)) {}
    void Rewind() override { at_ = 0; }
    bool Next(StackFrame* frame, bool decode) override {
        if (at_ >= frames_.size())
            return false;
        *frame = StackFrame();
        frame->name = "frame " + std::to_string(at_);
        if (frames_[at_].empty())
            frame->why = frame->name + ": cannot be decoded; skipped";
        else if (decode)
            frame->picture = frames_[at_].clone();
        ++at_;
        decoded_ += decode;
        return true;
    }
    int decoded() const { return decoded_; }

private:
    std::vector<cv::Mat> frames_;
    size_t at_ = 0;
    int decoded_ = 0;
};

StackResult Stack(const std::vector<cv::Mat>& frames, StackSettings settings = StackSettings()) {
    MemoryFrames source(frames);
    return lorvan_tool::StackFrames(source, settings);
}

struct Figures {
    double psnr, ssim, detail;
};

Figures Measure(const cv::Mat& image, const cv::Mat& truth, const Burst& b) {
    return {bursttest::DiscPsnr(image, truth, b.centre, b.radius),
            bursttest::DiscSsim(image, truth, b.centre, b.radius),
            bursttest::DiscDetail(image, truth, b.centre, b.radius)};
}

cv::Mat ThroughLibrary(const cv::Mat& picture, const lorvan_tool::Rect* moon) {
    lorvan_tool::PhotoSettings settings;
    settings.model = LORVAN_SHIPPED_MODEL_FILE;
    const lorvan_tool::PhotoResult r = lorvan_tool::EnhancePhoto(nullptr, picture, moon, settings);
    return r.found ? r.image : picture;
}

int ExitOf(const std::vector<cv::Mat>& frames, StackSettings settings = StackSettings()) {
    try {
        Stack(frames, settings);
    } catch (const lorvan_tool::ToolError& e) {
        return e.code();
    }
    return 0;
}

// Through the library the stack beats the best single frame through it
// (each frame against the truth in its own place), by more as the burst
// grows; alone it beats the plain mean of the registered frames once the
// burst is long enough for its ranking and alignment to tell. One frame is
// no stack.
TEST(StackFrames, BeatsTheBestFrameByMoreAsTheBurstGrows) {
    double gainAt4 = 0;
    for (int n : {1, 4, 16}) {
        SCOPED_TRACE("N = " + std::to_string(n));
        BurstSettings s;
        s.frames = n;
        const Burst b = bursttest::RenderBurst(s);
        Figures best{0, 0, 0};
        for (int i = 0; i < n; ++i) {
            const Figures f = Measure(ThroughLibrary(b.frames[i], nullptr), b.truths[i], b);
            best = Figures{std::max(best.psnr, f.psnr), std::max(best.ssim, f.ssim),
                           std::max(best.detail, f.detail)};
        }
        if (n == 1) {
            EXPECT_EQ(ExitOf(b.frames), lorvan_tool::kExitTooFewFrames);
            continue;
        }
        const StackResult r = Stack(b.frames);
        EXPECT_EQ(r.kept, (3 * n + 3) / 4);
        const Figures stack = Measure(r.image, b.truths[0], b);
        const Figures enhanced = Measure(ThroughLibrary(r.image, &r.moon), b.truths[0], b);
        const lorvan_tool::Rect& m = r.moon;
        cv::Mat plain = b.truths[0].clone();
        r.plainMean.copyTo(plain(cv::Rect(m.left, m.top, m.width, m.height)));
        const Figures mean = Measure(plain, b.truths[0], b);
        std::printf(
            "N=%d best frame through the library %.2f dB %.3f %.3f; plain mean %.2f; stack "
            "%.2f %.3f %.3f; through the library %.2f %.3f %.3f\n",
            n, best.psnr, best.ssim, best.detail, mean.psnr, stack.psnr, stack.ssim, stack.detail,
            enhanced.psnr, enhanced.ssim, enhanced.detail);
        EXPECT_GT(enhanced.psnr, best.psnr + 1.5);
        EXPECT_GT(enhanced.ssim, best.ssim + 0.03);
        EXPECT_GT(enhanced.detail, best.detail);
        // The noise falls about as the square root of the frames kept.
        EXPECT_LT(r.noise, r.frameNoise / std::sqrt(r.kept) * 1.3);
        EXPECT_LT(r.measuredNoise, r.frameNoise / std::sqrt(r.kept) * 1.3);
        const double gain = enhanced.psnr - best.psnr;
        if (n == 4)
            gainAt4 = gain;
        if (n == 16) {
            EXPECT_GT(gain, gainAt4 + 1.5);
            EXPECT_GT(stack.psnr, mean.psnr);
            EXPECT_GT(stack.detail, mean.detail);
        }
    }
}

// Each frame's turn and place against the reference, as rendered; with no
// seeing, no local shift.
TEST(StackFrames, RegistersTurnAndPlace) {
    BurstSettings s;
    s.frames = 6;
    s.rotation = 3;
    s.drift = 12;
    s.seeing = 0;   // its warps turn the disc a little too
    s.streaks = 0;  // a streak pulls the whole disc's correlation a little
    // A disc large enough for the local alignment to work it scaled down.
    s.radius = 100;
    s.width = 352;
    s.height = 320;
    const Burst b = bursttest::RenderBurst(s);
    const StackResult r = Stack(b.frames);
    ASSERT_EQ(r.frames.size(), 6u);
    // The reference is its own measure: not moved, turned or scaled.
    EXPECT_EQ(r.frames[0].scale, 1.0);
    EXPECT_EQ(r.frames[0].rotation, 0.0);
    EXPECT_EQ(r.frames[0].shiftX, 0.0);
    for (int i = 1; i < 6; ++i) {
        SCOPED_TRACE(i);
        EXPECT_NEAR(r.frames[i].rotation, b.turns[i], 0.25);
        EXPECT_TRUE(r.frames[i].usable);
        // The disc's centre, as the finder put it and the correlation moved it.
        EXPECT_NEAR(r.frames[i].centerX + r.frames[i].shiftX - r.frames[0].centerX,
                    b.centres[i].x - b.centres[0].x, 1.0);
        EXPECT_NEAR(r.frames[i].centerY + r.frames[i].shiftY - r.frames[0].centerY,
                    b.centres[i].y - b.centres[0].y, 1.0);
        // Without seeing the patches find nothing left to move but noise.
        EXPECT_LT(r.frames[i].localShift, 0.5);
    }
}

// A bright streak across the disc in two frames of eight: the plain mean
// keeps an eighth of it, the stack none.
TEST(StackFrames, DropsAStreakThatOneFrameCarries) {
    BurstSettings s;
    s.frames = 8;
    s.streaks = 2;
    s.seed = 2;
    const Burst b = bursttest::RenderBurst(s);
    ASSERT_EQ(b.streaked.size(), 2u);
    StackSettings all;
    all.keepShare = 1.0;  // the streaked frames among those combined
    const StackResult r = Stack(b.frames, all);
    const lorvan_tool::Rect& m = r.moon;
    const cv::Mat stack = bursttest::LumaFloat(r.image);
    for (size_t k = 0; k < b.streaks.size(); ++k) {
        SCOPED_TRACE("streak " + std::to_string(k));
        // The streak's line in the reference frame's place.
        const int i = b.streaked[k];
        const double turn = b.turns[i] * CV_PI / 180;
        auto place = [&](double x, double y) {
            const double dx = x - b.centres[i].x, dy = y - b.centres[i].y;
            return cv::Point2d(std::cos(turn) * dx + std::sin(turn) * dy + b.centre.x,
                               -std::sin(turn) * dx + std::cos(turn) * dy + b.centre.y);
        };
        const cv::Point2d from = place(b.streaks[k][0], b.streaks[k][1]);
        const cv::Point2d to = place(b.streaks[k][2], b.streaks[k][3]);
        double stackOff = 0, meanOff = 0;
        int samples = 0;
        for (int x = m.left; x < m.left + m.width; ++x) {
            const int y = cvRound(from.y + (to.y - from.y) * (x - from.x) / (to.x - from.x));
            if (std::hypot(x - b.centre.x, y - b.centre.y) > b.radius * 0.9)
                continue;
            stackOff += stack.at<float>(y, x) - b.truths[0].at<float>(y, x);
            meanOff += r.plainMean.at<float>(y - m.top, x - m.left) - b.truths[0].at<float>(y, x);
            ++samples;
        }
        ASSERT_GT(samples, 40);
        EXPECT_GT(meanOff / samples, 5.0);
        EXPECT_LT(std::fabs(stackOff / samples), 2.0);
    }
    EXPECT_GT(r.rejected, 0.0);
    EXPECT_LT(r.rejected, 0.05);
}

// Frames that cannot join are skipped with a note naming them; the stack
// needs two that can.
TEST(StackFrames, SkipsBadFramesWithANoteAndNeedsTwoGoodOnes) {
    BurstSettings s;
    s.frames = 4;
    const Burst b = bursttest::RenderBurst(s);
    cv::Mat blurred;
    cv::GaussianBlur(b.frames[2], blurred, cv::Size(), 2.6);
    const cv::Mat noMoon(b.frames[0].size(), CV_8UC1, cv::Scalar(6));
    cv::Mat larger;
    cv::copyMakeBorder(b.frames[1], larger, 0, 8, 0, 8, cv::BORDER_REPLICATE);
    cv::Mat colour;
    cv::cvtColor(b.frames[3], colour, cv::COLOR_GRAY2BGR);
    const struct {
        const char* what;
        cv::Mat frame;
        const char* note;
    } kCases[] = {
        {"another size", larger, "264x232, not the reference frame's 256x224"},
        {"no moon", noMoon, "no moon found"},
        {"unreadable", cv::Mat(), "cannot be decoded"},
        {"too blurred", blurred, "too blurred to align"},
        {"other samples", colour, "other samples than the reference frame's"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        std::vector<cv::Mat> frames = b.frames;
        frames.insert(frames.begin() + 2, c.frame);
        const StackResult r = Stack(frames);
        ASSERT_EQ(r.notes.size(), 1u);
        EXPECT_EQ(r.notes[0].rfind("frame 2: ", 0), 0u) << r.notes[0];
        EXPECT_NE(r.notes[0].find(c.note), std::string::npos) << r.notes[0];
        EXPECT_EQ(r.frames.size(), 5u);
        EXPECT_FALSE(r.frames[2].usable);
        EXPECT_FALSE(r.frames[2].kept);
        EXPECT_EQ(r.usable, 4);
        // Two bad frames and one good one are no stack.
        EXPECT_EQ(ExitOf({b.frames[0], c.frame, noMoon}), lorvan_tool::kExitTooFewFrames);
    }
}

// The first frame without a moon is passed over for the next; a reference
// asked for is the one taken, or a clear failure.
TEST(StackFrames, TakesTheReferenceAskedFor) {
    BurstSettings s;
    s.frames = 4;
    s.drift = 10;
    const Burst b = bursttest::RenderBurst(s);
    const cv::Mat noMoon(b.frames[0].size(), CV_8UC1, cv::Scalar(6));
    std::vector<cv::Mat> frames = b.frames;
    frames.insert(frames.begin(), noMoon);
    const StackResult first = Stack(frames);
    EXPECT_EQ(first.reference, 1);
    StackSettings third;
    third.reference = 3;
    const StackResult r = Stack(frames, third);
    EXPECT_EQ(r.reference, 3);
    EXPECT_NEAR(r.search.centerX, b.centres[2].x, 1.5);
    EXPECT_NEAR(r.search.centerY, b.centres[2].y, 1.5);
    // Outside the moon's rectangle the output is the reference frame.
    cv::Mat outside(frames[3].size(), CV_8UC1, cv::Scalar(255));
    outside(cv::Rect(r.moon.left, r.moon.top, r.moon.width, r.moon.height)).setTo(0);
    EXPECT_EQ(cv::norm(r.image, frames[3], cv::NORM_INF, outside), 0);
    StackSettings none;
    none.reference = 0;
    EXPECT_EQ(ExitOf(frames, none), lorvan_tool::kExitNoMoon);
    none.reference = 9;
    EXPECT_EQ(ExitOf(frames, none), lorvan_tool::kExitInput);
}

// Grey, colour and 16-bit frames give their own kind back, changed only in
// the moon's rectangle, their luma stacked alike.
TEST(StackFrames, KeepsTheFramesSampleFormat) {
    BurstSettings s;
    s.frames = 4;
    const Burst b = bursttest::RenderBurst(s);
    const StackResult grey = Stack(b.frames);
    for (int type : {CV_8UC3, CV_16UC3, CV_8UC4, CV_16UC1}) {
        SCOPED_TRACE(type);
        std::vector<cv::Mat> frames;
        for (const cv::Mat& f : b.frames) {
            cv::Mat c = f;
            if (CV_MAT_CN(type) != 1)
                cv::cvtColor(f, c, CV_MAT_CN(type) == 3 ? cv::COLOR_GRAY2BGR : cv::COLOR_GRAY2BGRA);
            if (CV_MAT_DEPTH(type) == CV_16U)
                c.convertTo(c, CV_16U, 257);
            frames.push_back(c);
        }
        const StackResult r = Stack(frames);
        ASSERT_EQ(r.image.type(), type);
        cv::Mat outside(r.image.size(), CV_8UC1, cv::Scalar(255));
        outside(cv::Rect(r.moon.left, r.moon.top, r.moon.width, r.moon.height)).setTo(0);
        EXPECT_EQ(cv::norm(r.image, frames[0], cv::NORM_INF, outside), 0);
        cv::Mat luma = r.image;
        if (CV_MAT_DEPTH(type) == CV_16U)
            luma.convertTo(luma, CV_8U, 1.0 / 257);
        if (luma.channels() == 4)
            cv::cvtColor(luma, luma, cv::COLOR_BGRA2BGR);
        EXPECT_LE(
            bursttest::DiscPsnr(grey.image, bursttest::LumaFloat(luma), b.centre, b.radius) > 40,
            true);
    }
}

}  // namespace
