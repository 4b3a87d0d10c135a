// Command line of lorvan-enhance.
#ifndef LORVAN_TOOLS_OPTIONS_H
#define LORVAN_TOOLS_OPTIONS_H

#include <cstdint>
#include <string>
#include <vector>

#include "moon_finder.h"
#include "photo_decoders.h"

namespace lorvan_tool {

// Standard input as IN, standard output as OUT.
constexpr char kStandardStream[] = "-";

// Smallest side of the rectangle the library works on (the moon rectangle
// rounded down to multiples of 8): its mask stage runs a 15 x 15 morphology
// window, which it refuses on a narrower or lower plane.
constexpr int kSmallestRoiSide = 16;

struct Options {
    std::vector<std::string> inputs;
    std::string output;                  // one photo: IN OUT
    std::string outputDir;               // many photos: -o OUTDIR IN...
    std::string nameTemplate = "%f.%e";  // many photos: OUT's name from IN's
    std::string suffix;                  // added to that name before its extension
    bool recursive = false;              // folders among the inputs: their subfolders too
    bool hasMoon = false;
    Rect moon;
    bool fusion = false;
    bool plain = false;  // no detail pass for large rectangles
    std::string model;
    int quality = 0;  // 0: the input's own for a JPEG made from a JPEG, else 95
    uint64_t maxPixels = kDefaultMaxPixels;  // larger pictures are refused from their header
    bool lenient = false;                    // decoder warnings are notes, not errors
    bool stripMetadata = false;              // OUT carries no EXIF, IPTC, XMP or colour profile
    std::string props;
    std::string dumpDir;
    std::string compare;
    bool raw = false;
    int rawWidth = 0, rawHeight = 0, rawStride = 0;
    bool stack = false;       // many frames of one moon into one photo: IN... OUT
    double keepShare = 0.75;  // a stack keeps this share of its usable frames
    int keepCount = 0;        // or this many (0: the share)
    int reference = 0;        // a stack's reference frame, 1 the first (0: the first usable)
    bool detect = false;      // print the moon's rectangle, enhance nothing
    bool json = false;        // one JSON line per photo
    bool force = false;       // -f: OUT may be IN itself
    bool noClobber = false;   // -n: an existing OUT is kept
    bool quiet = false;
    int jobs = 0;  // 0: one per core, as memory allows
    bool help = false;
    bool version = false;

    // Several photos, each reported on its own line.
    bool batch() const { return !outputDir.empty() || (detect && inputs.size() != 1); }
};

// Parses the arguments after the program name. On failure returns false with
// a one-line message in `error`.
bool ParseOptions(const std::vector<std::string>& args, Options* options, std::string* error);

// Parses "L,T,W,H" and "WxH[:STRIDE]".
bool ParseRect(const std::string& text, Rect* rect);
bool ParseRawGeometry(const std::string& text, int* width, int* height, int* stride);

// The output name of `input` (a path) under a name template: "%f" is the
// input's name without its extension, "%e" its extension without the dot,
// "%%" a percent sign; `suffix` goes before the result's extension.
std::string OutputName(const std::string& nameTemplate, const std::string& suffix,
                       const std::string& input);
// Empty when the template is usable, else why not.
std::string CheckNameTemplate(const std::string& nameTemplate);

// Warnings, one line each ("FILE:LINE: ..."), for the lines of a property
// file that the library would ignore or read otherwise than meant.
std::vector<std::string> CheckPropertyLines(const std::string& file, const std::string& text);

// --help: the usage with the format table's rows.
std::string UsageText();

}  // namespace lorvan_tool

#endif  // LORVAN_TOOLS_OPTIONS_H
