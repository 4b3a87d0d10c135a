// The moon's rectangle in one photo or frame, as lorvan-enhance would hand it
// to the library, without enhancing anything; and the JSON lines that report
// photos to programs.
#ifndef LORVAN_TOOLS_DETECT_JOB_H
#define LORVAN_TOOLS_DETECT_JOB_H

#include <string>

#include "moon_finder.h"
#include "options.h"

namespace lorvan_tool {

struct Detection {
    int width = 0, height = 0;  // of the upright photo
    MoonSearch search;
};

// Throws ToolError (input) naming the file when it cannot be read.
Detection DetectOne(const Options& options, const std::string& in);

// "IN: moon L,T WxH (disc centre X,Y, radius R)" or "IN: no moon found (why)".
std::string DetectionText(const std::string& in, const Detection& d);
std::string DetectionJson(const std::string& in, const Detection& d);

// A JSON string literal of `text`.
std::string JsonString(const std::string& text);
std::string JsonRect(const Rect& r);
// {"file":IN,"error":MESSAGE,"status":N}
std::string ErrorJson(const std::string& in, const std::string& message, int status);

}  // namespace lorvan_tool

#endif  // LORVAN_TOOLS_DETECT_JOB_H
