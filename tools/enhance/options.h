// Command line of lorvan-enhance.
#ifndef LORVAN_TOOLS_OPTIONS_H
#define LORVAN_TOOLS_OPTIONS_H

#include <string>
#include <vector>

#include "moon_finder.h"

namespace lorvan_tool {

struct Options {
    std::vector<std::string> inputs;
    std::string output;     // one photo: IN OUT
    std::string outputDir;  // many photos: -o OUTDIR IN...
    bool hasMoon = false;
    Rect moon;
    bool fusion = false;
    bool plain = false;  // no detail pass for large rectangles
    std::string model;
    int quality = 95;
    std::string props;
    std::string dumpDir;
    std::string compare;
    bool raw = false;
    int rawWidth = 0, rawHeight = 0, rawStride = 0;
    bool quiet = false;
    int jobs = 0;  // 0: one per core
    bool help = false;
    bool version = false;

    bool batch() const { return !outputDir.empty(); }
};

// Parses the arguments after the program name. On failure returns false with
// a one-line message in `error`.
bool ParseOptions(const std::vector<std::string>& args, Options* options, std::string* error);

// Parses "L,T,W,H" and "WxH[:STRIDE]".
bool ParseRect(const std::string& text, Rect* rect);
bool ParseRawGeometry(const std::string& text, int* width, int* height, int* stride);

extern const char kUsage[];

}  // namespace lorvan_tool

#endif  // LORVAN_TOOLS_OPTIONS_H
