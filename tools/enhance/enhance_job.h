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
    Rect moon;  // handed to the library
    Rect roi;   // the pixels that may have changed
    bool detailPass = false;
    double detailMs = 0;
    size_t changedPixels = 0;
    FrameRun run;
    double wallMs = 0;  // the whole photo, reading and writing included
    // What was put up with or left out, one line each naming the file: the
    // caller prints them as warnings.
    std::vector<std::string> warnings;
};

// Checks that OUT's (and the comparison picture's) format is known and its
// folder exists; throws ToolError.
void CheckOutputPath(const std::string& path, bool raw);

// Throws ToolError naming the file on every failure; a missing moon is not
// one (see JobReport::noMoon).
JobReport EnhanceOne(const Options& options, void* handle, const std::string& in,
                     const std::string& out, const std::string& comparePath);

}  // namespace lorvan_tool

#endif  // LORVAN_TOOLS_ENHANCE_JOB_H
