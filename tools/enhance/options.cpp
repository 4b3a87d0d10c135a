#include "options.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace lorvan_tool {
namespace {

bool ParseInt(const std::string& text, long min, long max, int* value) {
    if (text.empty() || text.size() > 12)
        return false;
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(text.c_str(), &end, 10);
    if (errno != 0 || end != text.c_str() + text.size() || v < min || v > max)
        return false;
    *value = static_cast<int>(v);
    return true;
}

// Splits at each `sep`; empty fields are kept so that they fail to parse.
std::vector<std::string> Split(const std::string& text, char sep) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (true) {
        const size_t at = text.find(sep, start);
        parts.push_back(
            text.substr(start, at == std::string::npos ? std::string::npos : at - start));
        if (at == std::string::npos)
            return parts;
        start = at + 1;
    }
}

constexpr long kMaxSide = 65536;

}  // namespace

const char kUsage[] =
    "usage: lorvan-enhance [OPTIONS] IN OUT\n"
    "       lorvan-enhance [OPTIONS] -o OUTDIR IN...\n"
    "\n"
    "Enhances the moon in a photo with liblorvan, called as a camera host calls it.\n"
    "IN and OUT are JPEG (.jpg, .jpeg), PNG (.png) or TIFF (.tif, .tiff) files; OUT's\n"
    "format follows its extension. Without --moon the moon is found in the photo.\n"
    "Only the library's rectangle changes: there the library's change of brightness\n"
    "is added to the photo's own pixels, so colour, bit depth, alpha and grey stay\n"
    "the photo's; every other pixel is the decoded input (a JPEG OUT is encoded\n"
    "again, with that encoding's own loss: write PNG or TIFF, or keep IN, to have\n"
    "those pixels untouched). A moon rectangle over 512 pixels on a side is worked\n"
    "at 512 x 512 by the library; the tool adds back the detail that the scaling\n"
    "removed, from a second library pass with an identity network.\n"
    "\n"
    "  --moon L,T,W,H     the moon's rectangle in the upright photo, in pixels\n"
    "  --fusion           dilate the luma before the network (the host's fusion flag)\n"
    "  --plain            the library's output as it is: no detail pass for large moons\n"
    "  --model FILE       network model instead of the library's built-in path\n"
    "  --quality N        JPEG quality, 1 to 100 (default 95)\n"
    "  --props FILE       library switches as name=value lines (system properties)\n"
    "  --dump DIR         write the library's intermediate images into DIR\n"
    "                     (see lorvan-dump2png)\n"
    "  --compare FILE     picture of the moon region: before, soft mask, after\n"
    "  --raw WxH[:STRIDE] IN and OUT are headerless NV12 frames of that size\n"
    "  -o OUTDIR          many photos: each IN is written to OUTDIR under its own name;\n"
    "                     an IN that is a folder stands for its pictures\n"
    "  -j N               many photos: N at a time (default: one per core)\n"
    "  -q                 print errors only\n"
    "  --help             this text\n"
    "  --version          the version\n"
    "\n"
    "Exit status:\n"
    "  0  done (many photos: none failed; photos without a moon are skipped)\n"
    "  1  unexpected failure (out of memory)\n"
    "  2  bad command line\n"
    "  3  input unreadable, corrupt, truncated, of unknown extension or wrong size\n"
    "  4  no moon found; nothing written\n"
    "  5  moon rectangle outside the frame or smaller than 8 x 8\n"
    "  6  model file missing or not usable\n"
    "  7  the library reported another failure\n"
    "  8  output cannot be written\n"
    "  9  many photos: at least one failed\n";

bool ParseRect(const std::string& text, Rect* rect) {
    const std::vector<std::string> parts = Split(text, ',');
    if (parts.size() != 4)
        return false;
    int v[4];
    for (int i = 0; i < 4; ++i) {
        if (!ParseInt(parts[i], i < 2 ? 0 : 1, INT_MAX, &v[i]))
            return false;
    }
    *rect = Rect{v[0], v[1], v[2], v[3]};
    return true;
}

bool ParseRawGeometry(const std::string& text, int* width, int* height, int* stride) {
    const std::vector<std::string> strideParts = Split(text, ':');
    if (strideParts.size() > 2)
        return false;
    const std::vector<std::string> size = Split(strideParts[0], 'x');
    if (size.size() != 2 || !ParseInt(size[0], 1, kMaxSide, width) ||
        !ParseInt(size[1], 1, kMaxSide, height)) {
        return false;
    }
    *stride = *width;
    if (strideParts.size() == 2 &&
        (!ParseInt(strideParts[1], 1, kMaxSide, stride) || *stride < *width)) {
        return false;
    }
    return true;
}

bool ParseOptions(const std::vector<std::string>& args, Options* o, std::string* error) {
    std::vector<std::string> positional;
    bool optionsEnded = false;
    for (size_t i = 0; i < args.size(); ++i) {
        std::string arg = args[i];
        if (optionsEnded || arg.empty() || arg[0] != '-' || arg == "-") {
            positional.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        std::string value;
        bool hasInlineValue = false;
        const size_t eq = arg.find('=');
        if (arg.compare(0, 2, "--") == 0 && eq != std::string::npos) {
            value = arg.substr(eq + 1);
            arg = arg.substr(0, eq);
            hasInlineValue = true;
        }
        auto takesValue = [&](std::string* out) {
            if (hasInlineValue) {
                *out = value;
                return true;
            }
            if (i + 1 >= args.size()) {
                *error = arg + " needs a value";
                return false;
            }
            *out = args[++i];
            return true;
        };
        auto takesName = [&](std::string* out) {
            if (!takesValue(out))
                return false;
            if (out->empty()) {
                *error = arg + " needs a file name";
                return false;
            }
            return true;
        };
        auto flag = [&](bool* out) {
            if (hasInlineValue) {
                *error = arg + " takes no value";
                return false;
            }
            *out = true;
            return true;
        };
        std::string text;
        if (arg == "--help" || arg == "-h") {
            if (!flag(&o->help))
                return false;
        } else if (arg == "--version") {
            if (!flag(&o->version))
                return false;
        } else if (arg == "--fusion") {
            if (!flag(&o->fusion))
                return false;
        } else if (arg == "--plain") {
            if (!flag(&o->plain))
                return false;
        } else if (arg == "-q" || arg == "--quiet") {
            if (!flag(&o->quiet))
                return false;
        } else if (arg == "--moon") {
            if (!takesValue(&text))
                return false;
            if (!ParseRect(text, &o->moon)) {
                *error =
                    "--moon wants L,T,W,H (left and top 0 or more, width and height 1 or more), "
                    "not '" +
                    text + "'";
                return false;
            }
            o->hasMoon = true;
        } else if (arg == "--model") {
            if (!takesName(&o->model))
                return false;
        } else if (arg == "--quality") {
            if (!takesValue(&text))
                return false;
            if (!ParseInt(text, 1, 100, &o->quality)) {
                *error = "--quality wants a number from 1 to 100, not '" + text + "'";
                return false;
            }
        } else if (arg == "--props") {
            if (!takesName(&o->props))
                return false;
        } else if (arg == "--dump") {
            if (!takesName(&o->dumpDir))
                return false;
        } else if (arg == "--compare") {
            if (!takesName(&o->compare))
                return false;
        } else if (arg == "--raw") {
            if (!takesValue(&text))
                return false;
            if (!ParseRawGeometry(text, &o->rawWidth, &o->rawHeight, &o->rawStride)) {
                *error =
                    "--raw wants WxH or WxH:STRIDE (stride at least the width), not '" + text + "'";
                return false;
            }
            o->raw = true;
        } else if (arg == "-o") {
            if (!takesValue(&o->outputDir))
                return false;
            if (o->outputDir.empty()) {
                *error = "-o needs a folder";
                return false;
            }
        } else if (arg == "-j") {
            if (!takesValue(&text))
                return false;
            if (!ParseInt(text, 1, 1024, &o->jobs)) {
                *error = "-j wants a number from 1 to 1024, not '" + text + "'";
                return false;
            }
        } else {
            *error = "unknown option " + arg;
            return false;
        }
    }
    if (o->help || o->version)
        return true;
    if (o->batch()) {
        if (positional.empty()) {
            *error = "-o OUTDIR needs at least one input";
            return false;
        }
        if (!o->compare.empty()) {
            *error = "--compare takes one photo, not -o OUTDIR";
            return false;
        }
        o->inputs = positional;
        return true;
    }
    if (o->jobs != 0) {
        *error = "-j goes with -o OUTDIR";
        return false;
    }
    if (positional.size() != 2) {
        *error = positional.size() < 2 ? "missing IN or OUT"
                                       : "too many arguments (use -o OUTDIR for many photos)";
        return false;
    }
    o->inputs = {positional[0]};
    o->output = positional[1];
    return true;
}

}  // namespace lorvan_tool
