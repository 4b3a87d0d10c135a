// One photo or frame through the library: read, find the moon, process,
// write the result and the comparison picture.
#ifndef LORVAN_TOOLS_ENHANCE_JOB_H
#define LORVAN_TOOLS_ENHANCE_JOB_H

#include <string>
#include <vector>

#include "library_host.h"
#include "moon_finder.h"
#include "options.h"
#include "photo_enhance.h"

namespace lorvan_tool {

struct JobReport {
    bool noMoon = false;  // nothing written
    std::string why;      // when no moon was found
    bool moonGiven = false;
    MoonSearch search;
    Rect moon;         // handed to the library (a given one clamped to the frame)
    std::string note;  // how a given rectangle was clamped to the frame, if it was
    Rect roi;          // the library's rectangle: the pixels that may have changed
    bool detailPass = false;
    double detailMs = 0;
    size_t changedPixels = 0;
    FrameRun run;
    double wallMs = 0;  // the whole photo, reading and writing included
    // What was put up with or left out, one line each naming the file: the
    // caller prints them as warnings.
    std::vector<std::string> warnings;
};

// The JSON line of one enhanced photo: "moon" the rectangle the library
// worked, "given" and, when given, "given_moon" the given rectangle (clamped
// to the frame) and "note" how it was clamped, if it was.
std::string EnhancedJson(const std::string& in, const std::string& out, const JobReport& r);

// Checks that OUT's (and the comparison picture's) format is known and its
// folder exists; throws ToolError.
void CheckOutputPath(const std::string& path, bool raw);

// Throws ToolError naming the file on every failure; a missing moon is not
// one (see JobReport::noMoon). `buffers`: the caller's, kept for its next
// photo, or null.
JobReport EnhanceOne(const Options& options, void* handle, const std::string& in,
                     const std::string& out, const std::string& comparePath,
                     PhotoBuffers* buffers = nullptr);

}  // namespace lorvan_tool

#endif  // LORVAN_TOOLS_ENHANCE_JOB_H
