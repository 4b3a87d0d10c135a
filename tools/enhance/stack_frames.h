// Many frames of one moon into one: a burst or a video, registered to a
// reference frame, aligned at many points across the disc, ranked and
// combined by an outlier-rejecting weighted mean. Frames are read one at a
// time, twice (once to measure and rank, once to combine); nothing holds
// more than the reference frame, the frame at hand and a few planes of the
// moon's rectangle.
#ifndef LORVAN_TOOLS_STACK_FRAMES_H
#define LORVAN_TOOLS_STACK_FRAMES_H

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "moon_finder.h"

namespace lorvan_tool {

struct StackFrame {
    std::string name;  // names the frame in notes: "a.jpg", "clip.mp4 frame 17"
    cv::Mat picture;   // 8 or 16 bits per sample, grey, BGR or BGRA; empty when unreadable
    std::string why;   // when unreadable: why, as a one-line note naming the frame
    // What the stacker does not read but a writer may want (a photo's
    // metadata): kept with the reference frame only.
    std::shared_ptr<void> extra;
};

// The frames in order, as often as asked. A frame that cannot be read comes
// back with an empty picture and `why`; it is skipped, not fatal.
class FrameSource {
public:
    virtual ~FrameSource() = default;
    virtual void Rewind() = 0;
    // False at the end. With `decode` false only `name` is set (the frame
    // is passed over as cheaply as the source can).
    virtual bool Next(StackFrame* frame, bool decode) = 0;
};

struct StackSettings {
    double keepShare = 0.75;   // the best share of the usable frames, when keepCount is 0
    int keepCount = 0;         // the best N frames
    int reference = -1;        // the reference frame's index; -1: the first usable frame
    double rejectSigma = 4.0;  // a sample further than this from the template (in noise) is dropped
    // Called at every frame of each pass (1: measuring, 2: combining).
    std::function<void(int pass, int index)> progress;
    // Called with each note as it is made (they are in the result too, but a
    // stack that fails has none).
    std::function<void(const std::string& note)> note;
};

// What was measured of one frame.
struct FrameMeasure {
    std::string name;
    int index = 0;
    bool usable = false;  // found, of the reference's size, sharp enough to align
    bool kept = false;    // among the best share, combined
    std::string skipped;  // why it was left out, when it was not usable
    double centerX = 0, centerY = 0, radius = 0;  // the disc in the frame
    double rotation = 0;                          // degrees, the frame against the reference
    double scale = 1;                             // the frame's disc radius over the reference's
    double shiftX = 0, shiftY = 0;  // what the disc's correlation moved beyond the finder's centre
    double sharpness = 0;      // fine detail above the noise, relative to the disc's brightness
    double noise = 0;          // the frame's noise, in 8-bit levels
    double localShift = 0;     // mean local shift across the disc, pixels
    double localShiftMax = 0;  // the largest
    double rejected = 0;       // share of the disc's samples dropped as outliers
};

struct StackResult {
    cv::Mat image;      // the reference frame with its moon's rectangle replaced by the stack
    int reference = 0;  // the reference frame's index
    StackFrame referenceFrame;  // as read (its picture unchanged)
    MoonSearch search;          // the reference frame's moon
    Rect moon;                  // its rectangle: the only pixels the stack changes
    cv::Mat plainMean;          // plain mean luma of the registered usable frames over `moon`
    std::vector<FrameMeasure> frames;
    int usable = 0, kept = 0;
    double frameNoise = 0;           // median noise of the kept frames, 8-bit levels
    double noise = 0;                // the stack's noise in the disc, from the weights
    double measuredNoise = 0;        // the stack's noise in the disc, measured on it
    double rejected = 0;             // share of the kept samples dropped as outliers
    std::vector<std::string> notes;  // one line per frame left out, naming it
};

// Fewer usable frames than this are no stack (kExitTooFewFrames).
constexpr int kStackMinFrames = 2;

// Throws ToolError: fewer than two usable frames (kExitTooFewFrames), a
// given reference frame that is unreadable (kExitInput) or has no moon
// (kExitNoMoon). Bad frames are otherwise skipped with a note.
StackResult StackFrames(FrameSource& source, const StackSettings& settings);

// Noise of a plane in levels, from the median of a second difference that
// cancels smooth content (robust to edges); over the mask's nonzero pixels
// or, with an empty mask, all of it.
double PlaneNoise(const cv::Mat& plane, const cv::Mat& mask);

}  // namespace lorvan_tool

#endif  // LORVAN_TOOLS_STACK_FRAMES_H
