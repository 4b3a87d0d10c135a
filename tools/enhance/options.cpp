/*
 * Turns the command line into an Options value and holds the texts and small parsers that go with
 * it. ParseOptions reads the arguments once from left to right, storing values and collecting the
 * positional ones, and only then checks which options go together, since that depends on the mode:
 * stack, detect, many photos or one. Parsers report failure by returning false; those with an
 * error argument also put one message there for the user. CheckNameTemplate, OutputName and
 * CheckPropertyLines work on plain strings and touch no file.
 */
#include "options.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>

#include "photo_formats.h"
#include "stack_sources.h"

namespace lorvan_tool {
namespace {

// Accepts a decimal number only when strtol consumes the whole text and the result lies within min
// and max; *value is left alone on failure. Callers must keep min and max within int, since the
// cast relies on it. The length limit turns away long digit strings before they are converted.
bool ParseInt(const std::string& text, long min, long max, int* value) {
    if (text.empty() || text.size() > 12)
        return false;
    char* end = nullptr;
    // strtol sets errno on overflow but does not clear it on success, so a value left from an
    // earlier call would make a good number fail.
    errno = 0;
    const long v = std::strtol(text.c_str(), &end, 10);
    if (errno != 0 || end != text.c_str() + text.size() || v < min || v > max)
        return false;
    *value = static_cast<int>(v);
    return true;
}

// Splits at each `sep`; empty fields are kept so that they fail to parse.
std::vector<std::string> Split(const std::string& text, char sep) {
    // The result has at least one element, because the tail after the last separator is pushed as
    // well: "1,,2" gives "1", "" and "2", and an empty text gives one empty part. ParseRawGeometry
    // relies on this when it reads the first part unasked.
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

// Upper limit for the width, height and stride of --raw.
constexpr long kMaxSide = 65536;

// Standard input and output stand for one photo only.
bool CheckStreams(const Options& o, std::string* error) {
    // Each of several photos is handled under its own file name, which a stream does not have. The
    // mode picks the wording: o.detect must already be set when this is called.
    for (const std::string& in : o.inputs) {
        if (in == kStandardStream) {
            *error = std::string(o.detect ? "--detect of several photos" : "-o OUTDIR") +
                     " takes files, not standard input";
            return false;
        }
    }
    return true;
}

// "N" frames or "P%" of them.
bool ParseKeep(const std::string& text, double* share, int* count) {
    // "75%" stores share 0.75 and count 0, so a later share cancels an earlier count; "5" stores
    // count 5 and leaves the share as it was. "0%", "%" and "1" are refused.
    if (!text.empty() && text.back() == '%') {
        int percent = 0;
        if (!ParseInt(text.substr(0, text.size() - 1), 1, 100, &percent))
            return false;
        *share = percent / 100.0;
        *count = 0;
        return true;
    }
    return ParseInt(text, 2, INT_MAX, count);
}

// IN... OUT of a stack, and what it does not take.
bool StackArguments(const std::vector<std::string>& positional, bool named, Options* o,
                    std::string* error) {
    // The first match in the chain is the one reported, so a command line with several conflicts
    // names them one run at a time. For -j the value 0 means not given, which works because the
    // option itself accepts nothing below 1. An option missing from this list is accepted with
    // --stack without a word, so a new option that a stack cannot honour needs a line here.
    const char* conflict = o->detect               ? "--detect"
                           : !o->outputDir.empty() ? "-o"
                           : !o->compare.empty()   ? "--compare"
                           : !o->dumpDir.empty()   ? "--dump"
                           : o->raw                ? "--raw"
                           : o->hasMoon            ? "--moon"
                           : o->json               ? "--json"
                           : o->jobs != 0          ? "-j"
                           : o->recursive          ? "-r"
                           : named                 ? "--name and --suffix"
                                                   : nullptr;
    if (conflict != nullptr) {
        *error = std::string("--stack takes no ") + conflict;
        return false;
    }
    if (positional.size() < 2) {
        *error = "--stack needs at least one IN and OUT";
        return false;
    }
    // The last positional argument is OUT and those before it are the INs: "a.jpg b.jpg out.png"
    // gives two inputs. The size check above guarantees that the range holds at least one.
    o->inputs.assign(positional.begin(), positional.end() - 1);
    o->output = positional.back();
    for (const std::string& in : o->inputs) {
        if (in == kStandardStream) {
            *error = "--stack takes files, not standard input";
            return false;
        }
    }
    return true;
}

}  // namespace

// A template, not the final text: UsageText replaces @VIDEOS@ and @FORMATS@, so both markers must
// stay in it, spelled the same. The ranges and defaults quoted here are written by hand and have
// to be kept in step with the checks in ParseOptions.
const char kUsageText[] =
    "usage: lorvan-enhance [OPTIONS] IN OUT\n"
    "       lorvan-enhance [OPTIONS] -o OUTDIR IN...\n"
    "       lorvan-enhance --detect [--json] IN...\n"
    "       lorvan-enhance --stack [--keep N|P%] [--reference N] IN... OUT\n"
    "\n"
    "Enhances the moon in a photo with liblorvan, called as a camera host calls it.\n"
    "IN and OUT are photos in the formats below; OUT's format follows its extension.\n"
    "Without --moon the moon is found in the photo.\n"
    "Only the library's rectangle changes: there the library's change of brightness\n"
    "is added to the photo's own pixels, so colour, bit depth, alpha and grey stay\n"
    "the photo's; every other pixel is the decoded input (a JPEG OUT, or a lossy\n"
    "WebP, HEIF or AVIF one, is encoded again with that encoding's own loss: write\n"
    "PNG or TIFF, or keep IN, to have those pixels untouched). A pixel clipped at\n"
    "the photo's maximum is never darkened. A moon rectangle over 512 pixels on a\n"
    "side is worked\n"
    "at 512 x 512 by the library; the tool adds back the detail that the scaling\n"
    "removed, from a second library pass with an identity network.\n"
    "IN - reads standard input, OUT - writes standard output (in IN's format).\n"
    "An existing OUT is replaced, but never IN itself unless -f.\n"
    "\n"
    "  --moon L,T,W,H     the moon's rectangle in the upright photo, in pixels; the\n"
    "                     library takes it rounded down to multiples of 8, at least\n"
    "                     16 x 16; one reaching past the frame is clamped to it,\n"
    "                     with a warning; the report gives the rectangle worked\n"
    "  --fusion           dilate the luma before the network (the host's fusion flag)\n"
    "  --plain            the library's output as it is: no detail pass for large moons\n"
    "  --model FILE       network model instead of the library's built-in path\n"
    "  --quality N        quality of a JPEG, WebP, HEIF or AVIF OUT, 1 to 100\n"
    "                     (default: a JPEG IN's own for a JPEG OUT, else 95; 100 is\n"
    "                     lossless for WebP, HEIF and AVIF)\n"
    "  --max-pixels N     refuse pictures of more than N pixels, from their header\n"
    "                     (default 200000000)\n"
    "  --lenient          read pictures whose decoder warns (data ending early, bytes\n"
    "                     out of place), with a warning; without it they are refused\n"
    "  --strip-metadata   OUT carries no EXIF, IPTC, XMP, colour profile, comment,\n"
    "                     text chunks or density\n"
    "  --props FILE       library switches as name=value lines (system properties);\n"
    "                     a line the library would not read as meant is warned about\n"
    "  --dump DIR         write the library's intermediate images into DIR (with -o:\n"
    "                     into DIR/NAME/, one folder per photo; see lorvan-dump2png)\n"
    "  --compare FILE     picture of the moon region: before, soft mask, after\n"
    "  --raw WxH[:STRIDE] IN and OUT are headerless NV12 frames of that size\n"
    "  --detect           print the moon's rectangle of each IN; enhance nothing\n"
    "  --stack            many frames of one moon into one photo: the INs are photos,\n"
    "                     folders of them or videos (@VIDEOS@); each\n"
    "                     frame's moon is found, registered to the reference frame's\n"
    "                     and aligned at many points, the sharpest frames are\n"
    "                     combined by a weighted mean that drops outliers (a plane, a\n"
    "                     bird), and the stacked moon goes through the library; OUT\n"
    "                     is the reference frame with only the moon's rectangle\n"
    "                     changed; a frame that cannot be used is skipped with a note\n"
    "  --keep N|P%        with --stack: combine the N sharpest frames, or that share\n"
    "                     of the usable ones (default 75%; at least 2)\n"
    "  --reference N      with --stack: the Nth frame (1 the first) is the reference\n"
    "                     (default: the first with a moon)\n"
    "  --json             one JSON line per photo instead of the text report\n"
    "  -o OUTDIR          many photos: each IN is written to OUTDIR under its own name;\n"
    "                     an IN that is a folder stands for its pictures\n"
    "  -r                 with -o or --detect: the pictures in subfolders too, written\n"
    "                     to the same subfolders of OUTDIR\n"
    "  --name TEMPLATE    with -o: OUT's name, %f IN's name without its extension, %e\n"
    "                     its extension, %% a percent sign (default %f.%e)\n"
    "  --suffix TEXT      with -o: TEXT added to OUT's name before its extension\n"
    "  -n                 never replace an existing OUT (many photos: skip it)\n"
    "  -f                 replace OUT even when it is IN itself\n"
    "  -j N               many photos: N at a time (default: one per core, fewer when\n"
    "                     the memory would not hold them)\n"
    "  -q                 print errors only\n"
    "  --help             this text\n"
    "  --version          the versions of the tool, the library and the model\n"
    "\n"
    "@FORMATS@"
    "\n"
    "Exit status:\n"
    "  0  done (many photos: none failed, at least one had a moon)\n"
    "  1  unexpected failure (out of memory)\n"
    "  2  bad command line (OUT or --compare naming IN or each other included)\n"
    "  3  input unreadable, corrupt, truncated, of unknown extension or wrong size\n"
    "  4  no moon found; nothing written (many photos: none had a moon)\n"
    "  5  moon rectangle wholly outside the frame or smaller than 16 x 16 once\n"
    "     clamped to the frame and rounded down to multiples of 8\n"
    "  6  model file missing or not usable\n"
    "  7  the library reported another failure\n"
    "  8  output cannot be written (a dump included; -n: OUT exists)\n"
    "  9  many photos: at least one failed\n"
    "  10  --stack: fewer than two usable frames; nothing written\n"
    "  130  many photos: interrupted (Ctrl-C); the photos under way were finished\n";

namespace {

// The format table's rows: name, extensions, what OUT holds.
std::string FormatLines() {
    std::string lines = "Formats (read and written unless said):\n";
    // The order is that of the bits in PhotoFormat::carries: bit 0 is EXIF, bit 1 IPTC, bit 2 XMP
    // and bit 3 the colour profile. A carries value of 5 therefore prints "keeps EXIF, XMP".
    static const char* const kBlocks[] = {"EXIF", "IPTC", "XMP", "colour profile"};
    for (const PhotoFormat& f : PhotoFormatTable()) {
        std::string names;
        for (const char* e : f.extensions)
            names += (names.empty() ? "" : " ") + std::string(e);
        std::string line = "  " + std::string(f.name) + ": " + names + "; " + f.settings;
        // A format without an encoder is only read, so what OUT could hold is not listed for it.
        if (f.encode != nullptr) {
            if (f.writtenDepths == 16)
                line += ", 8 or 16 bits";
            if (f.writesAlpha)
                line += ", alpha";
            std::string carried;
            for (unsigned bit = 0; bit < 4; ++bit) {
                if (f.carries & (1u << bit))
                    carried += (carried.empty() ? "" : ", ") + std::string(kBlocks[bit]);
            }
            if (!carried.empty())
                line += "; keeps " + carried;
        }
        // Wrapped at 80 columns under the name.
        while (line.size() > 80) {
            // The search runs backwards from index 80, so the piece before the space has at most
            // 80 characters. The space itself is dropped, and the rest, indented by six, goes
            // round the loop again until it fits.
            size_t cut = line.rfind(' ', 80);
            if (cut == std::string::npos || cut <= 4)
                break;
            lines += line.substr(0, cut) + "\n";
            line = "      " + line.substr(cut + 1);
        }
        lines += line + "\n";
    }
    return lines;
}

}  // namespace

// Fills a copy of the template. Each replace needs its marker to be found: with find returning
// npos, std::string::replace throws std::out_of_range.
std::string UsageText() {
    std::string text = kUsageText;
    const std::string marker = "@FORMATS@";
    text.replace(text.find(marker), marker.size(), FormatLines());
    const std::string videos = "@VIDEOS@";
    text.replace(text.find(videos), videos.size(), VideoExtensionList());
    return text;
}

// Returns an empty string for a good template and the message for the user otherwise. It runs
// while the options are parsed, so OutputName can expand the template without reporting errors of
// its own.
std::string CheckNameTemplate(const std::string& t) {
    if (t.empty())
        return "--name needs a template";
    if (t.find('/') != std::string::npos)
        return "--name wants a file name, not a path: '" + t + "'";
    for (size_t i = 0; i < t.size(); ++i) {
        if (t[i] != '%')
            continue;
        // The end of the text is tested first, so a lone "%" at the end is refused without reading
        // past it. In that case substr(i, 2) gives just the "%" for the message.
        if (i + 1 == t.size() || (t[i + 1] != 'f' && t[i + 1] != 'e' && t[i + 1] != '%'))
            return "--name knows %f, %e and %%, not '" + t.substr(i, 2) + "' in '" + t + "'";
        // Steps over the second character of the pair, so that "%%f" is read as a percent sign
        // followed by a plain f and not as "%" and then "%f".
        ++i;
    }
    return "";
}

// Builds the file name, without a folder, that a photo gets in OUTDIR. For the template "%f.%e",
// the suffix "_x" and the input "in/moon.1.jpg", the stem is "moon.1" and the extension "jpg", the
// template gives "moon.1.jpg" and the suffix makes it "moon.1_x.jpg". Inputs from different
// folders can yield the same name; nothing here tells them apart.
std::string OutputName(const std::string& nameTemplate, const std::string& suffix,
                       const std::string& input) {
    const size_t slash = input.find_last_of('/');
    const std::string base = slash == std::string::npos ? input : input.substr(slash + 1);
    const size_t dot = base.find_last_of('.');
    // A dot in first place belongs to the name: ".hidden" has the stem ".hidden" and no extension.
    const bool hasExtension = dot != std::string::npos && dot > 0;
    const std::string stem = hasExtension ? base.substr(0, dot) : base;
    const std::string extension = hasExtension ? base.substr(dot + 1) : "";
    // A format the tools read but do not write is written as a TIFF.
    const PhotoFormat* format = FormatByName(base);
    const std::string written = format != nullptr && format->encode == nullptr
                                    ? OutputExtensionFor(base).substr(1)
                                    : extension;
    std::string name;
    for (size_t i = 0; i < nameTemplate.size(); ++i) {
        const char c = nameTemplate[i];
        if (c != '%' || i + 1 == nameTemplate.size()) {
            name += c;
            continue;
        }
        const char what = nameTemplate[++i];
        // %f and %e expand as the usage text says; another character after the percent sign stands
        // for itself, which is how "%%" becomes "%".
        name += what == 'f' ? stem : what == 'e' ? written : std::string(1, what);
    }
    // "moon" gives "moon." at first and then "moon". This has to come before the suffix is
    // inserted, or the suffix would land before the stray dot, as in "moon_x.".
    if (name.size() >= 2 && name.compare(name.size() - 1, 1, ".") == 0 && extension.empty())
        name.pop_back();  // "%f.%e" of a name without extension
    if (!suffix.empty()) {
        const size_t nameDot = name.find_last_of('.');
        // Without a dot, or with the only one in first place, there is no extension to stay in
        // front of, and the suffix goes to the end: ".hidden" becomes ".hidden_x".
        name.insert(nameDot == std::string::npos || nameDot == 0 ? name.size() : nameDot, suffix);
    }
    return name;
}

// Looks through the text of a --props file and returns one message for each line that would not do
// what its writer probably meant; an empty result means nothing to warn about. It changes and
// applies nothing. A line gets at most one warning, because every test that fails moves on to the
// next line or is the last one.
std::vector<std::string> CheckPropertyLines(const std::string& file, const std::string& text) {
    static const char* const kSwitches[] = {"vendor.lorvan.bypassalgo",
                                            "vendor.lorvan.dumpin",
                                            "vendor.lorvan.dumpout",
                                            "vendor.lorvan.pushback",
                                            "vendor.camera.MoonDetection.stop",
                                            "vendor.lorvan.pressTest"};
    std::vector<std::string> warnings;
    size_t start = 0;
    // The line number advances with every line, skipped ones included, so that the "file:number:"
    // prefix matches what an editor shows. A newline at the very end does not start another line.
    for (int number = 1; start < text.size(); ++number) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        // Files with CRLF line ends leave a '\r' behind after the split at '\n'. It must go before
        // the test for an empty line, or each blank line of such a file would be warned about.
        while (!line.empty() && line.back() == '\r')
            line.pop_back();
        const std::string where = file + ":" + std::to_string(number) + ": ";
        if (line.empty() || line[0] == '#')
            continue;
        if (line.size() > 1022) {
            warnings.push_back(where + "a line longer than 1022 characters; ignored");
            continue;
        }
        // The first '=' splits the line, so a value may contain more of them; one in first place
        // leaves no name and counts as malformed.
        const size_t eq = line.find('=');
        if (eq == std::string::npos || eq == 0) {
            warnings.push_back(where + "not a name=value line; ignored");
            continue;
        }
        const std::string name = line.substr(0, eq), value = line.substr(eq + 1);
        // Names are compared exactly below, so "name = 1" would miss because of the blank before
        // the '='. This gives it a clearer message than an unknown switch.
        if (name.find_first_of(" \t") != std::string::npos) {
            warnings.push_back(where + "'" + name + "' holds a space; ignored");
            continue;
        }
        bool known = false;
        for (const char* s : kSwitches)
            known = known || name == s;
        if (!known) {
            warnings.push_back(where + "unknown switch '" + name + "'; ignored");
            continue;
        }
        // Only the first character counts: "1" and "10" pass as on, "0" and "01" as off, while
        // "true", "yes" or nothing at all are warned about because they read as off.
        if (value.empty() || (value[0] != '0' && value[0] != '1')) {
            warnings.push_back(where + name + "='" + value +
                               "' turns the switch off (a value starting with 1 turns it on)");
        }
    }
    return warnings;
}

// Takes exactly four numbers, "L,T,W,H". They are gathered in a local array first, so *rect keeps
// its old value when a later number is bad. Only each number's own range is checked, since the
// frame is not known yet.
bool ParseRect(const std::string& text, Rect* rect) {
    const std::vector<std::string> parts = Split(text, ',');
    if (parts.size() != 4)
        return false;
    int v[4];
    for (int i = 0; i < 4; ++i) {
        // Left and top, the first two, may be 0; width and height start at 1.
        if (!ParseInt(parts[i], i < 2 ? 0 : 1, INT_MAX, &v[i]))
            return false;
    }
    *rect = Rect{v[0], v[1], v[2], v[3]};
    return true;
}

// Reads "WxH" or "WxH:STRIDE": "640x480:704" gives 640, 480 and 704, and "640x480" takes the
// width, 640, as the stride. On failure some of the outputs may already be written, so they count
// only after a true result.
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
    // "640x480:" has an empty second part, which ParseInt refuses. The stride is parsed before it
    // is compared, so the comparison sees the new value and not the default from above.
    if (strideParts.size() == 2 &&
        (!ParseInt(strideParts[1], 1, kMaxSide, stride) || *stride < *width)) {
        return false;
    }
    return true;
}

// On false, *error holds the message and *o may be partly filled, so it should not be used. An
// option given twice keeps its last value. After the loop the order of the checks matters: help
// and version first, then the rules common to all modes, then one block per mode that returns by
// itself.
bool ParseOptions(const std::vector<std::string>& args, Options* o, std::string* error) {
    std::vector<std::string> positional;
    bool optionsEnded = false;
    bool named = false;
    bool keepGiven = false;
    for (size_t i = 0; i < args.size(); ++i) {
        std::string arg = args[i];
        // A single "-" is the standard stream and not an option. After "--" everything is
        // positional, which is the way to name a file that starts with a dash.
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
        // Only long options take a value after '='. The split is at the first one, so
        // "--props=a=b" names the file "a=b"; "-o=dir" stays whole and ends as an unknown option.
        if (arg.compare(0, 2, "--") == 0 && eq != std::string::npos) {
            value = arg.substr(eq + 1);
            arg = arg.substr(0, eq);
            hasInlineValue = true;
        }
        // Takes the inline value if there is one, otherwise the next argument, and advances the
        // loop's own i so that it is not read again as an option. The next argument is taken
        // whatever it looks like: "--model -q" names a file "-q".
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
        // An empty name has to be refused here because the checks after the loop read an empty
        // string as "option not given".
        auto takesName = [&](std::string* out) {
            if (!takesValue(out))
                return false;
            if (out->empty()) {
                *error = arg + " needs a file name";
                return false;
            }
            return true;
        };
        // Refuses an inline value, so "--json=0" is an error and does not quietly switch JSON on.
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
        } else if (arg == "--lenient") {
            if (!flag(&o->lenient))
                return false;
        } else if (arg == "--strip-metadata") {
            if (!flag(&o->stripMetadata))
                return false;
        } else if (arg == "-q" || arg == "--quiet") {
            if (!flag(&o->quiet))
                return false;
        } else if (arg == "--detect") {
            if (!flag(&o->detect))
                return false;
        } else if (arg == "--stack") {
            if (!flag(&o->stack))
                return false;
        } else if (arg == "--keep") {
            if (!takesValue(&text))
                return false;
            // The checks after the loop need to know that --keep was given at all, which the share
            // and the count do not show.
            keepGiven = true;
            if (!ParseKeep(text, &o->keepShare, &o->keepCount)) {
                *error =
                    "--keep wants a number of frames (2 or more) or a share (1% to 100%), "
                    "not '" +
                    text + "'";
                return false;
            }
        } else if (arg == "--reference") {
            if (!takesValue(&text))
                return false;
            if (!ParseInt(text, 1, INT_MAX, &o->reference)) {
                *error = "--reference wants a frame's number (1 the first), not '" + text + "'";
                return false;
            }
        } else if (arg == "--json") {
            if (!flag(&o->json))
                return false;
        } else if (arg == "-r") {
            if (!flag(&o->recursive))
                return false;
        } else if (arg == "-f" || arg == "--force") {
            if (!flag(&o->force))
                return false;
        } else if (arg == "-n" || arg == "--no-clobber") {
            if (!flag(&o->noClobber))
                return false;
        } else if (arg == "--name") {
            if (!takesValue(&o->nameTemplate))
                return false;
            // Both naming options set this one flag, and the mode checks use it to refuse them
            // wherever OUT's name is not built from a template.
            named = true;
            const std::string why = CheckNameTemplate(o->nameTemplate);
            if (!why.empty()) {
                *error = why;
                return false;
            }
        } else if (arg == "--suffix") {
            if (!takesValue(&o->suffix))
                return false;
            named = true;
            // A slash would move OUT into another folder than OUTDIR.
            if (o->suffix.empty() || o->suffix.find('/') != std::string::npos) {
                *error = "--suffix wants text without '/', not '" + o->suffix + "'";
                return false;
            }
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
            // A separate flag tells a given rectangle from none, so no rectangle value has to
            // serve as a mark. It is set only after the text has parsed.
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
        } else if (arg == "--max-pixels") {
            if (!takesValue(&text))
                return false;
            char* end = nullptr;
            errno = 0;
            const unsigned long long pixels = std::strtoull(text.c_str(), &end, 10);
            // strtoull accepts a minus sign and wraps the number round, so "-1" would become a
            // huge limit with no error set. Requiring a digit in first place rules out signs and
            // leading blanks.
            if (text.empty() || !std::isdigit(static_cast<unsigned char>(text[0])) ||
                *end != '\0' || errno != 0 || pixels == 0) {
                *error = "--max-pixels wants a number of pixels above 0, not '" + text + "'";
                return false;
            }
            o->maxPixels = pixels;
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
    // Help and version need no IN or OUT and skip the checks below. A malformed option still
    // fails, wherever it stands, because the loop has read all arguments by now.
    if (o->help || o->version)
        return true;
    if (o->force && o->noClobber) {
        *error = "-f and -n contradict each other";
        return false;
    }
    // Comes before the next check because --keep and --reference are valid only in this mode.
    if (o->stack)
        return StackArguments(positional, named, o, error);
    // A reference of 0 means not given; the option itself accepts numbers from 1 up.
    if (keepGiven || o->reference != 0) {
        *error = std::string(keepGiven ? "--keep" : "--reference") + " goes with --stack";
        return false;
    }
    if (o->detect) {
        const char* conflict = !o->outputDir.empty() ? "-o"
                               : !o->compare.empty() ? "--compare"
                               : !o->dumpDir.empty() ? "--dump"
                               : named               ? "--name and --suffix"
                               : o->force            ? "-f"
                               : o->noClobber        ? "-n"
                               : o->hasMoon          ? "--moon"
                                                     : nullptr;
        if (conflict != nullptr) {
            *error = std::string("--detect writes nothing: it takes no ") + conflict;
            return false;
        }
        if (positional.empty()) {
            *error = "--detect needs at least one input";
            return false;
        }
        o->inputs = positional;
        // One photo may come from standard input; with several, each must be a file, since
        // CheckStreams runs only for more than one.
        return o->inputs.size() == 1 || CheckStreams(*o, error);
    }
    if (!o->outputDir.empty()) {
        if (positional.empty()) {
            *error = "-o OUTDIR needs at least one input";
            return false;
        }
        if (!o->compare.empty()) {
            *error = "--compare takes one photo, not -o OUTDIR";
            return false;
        }
        o->inputs = positional;
        // Unlike --detect, this checks even a single input, because the name in OUTDIR is made
        // from the input's name.
        return CheckStreams(*o, error);
    }
    // Reaching this point means one photo with one OUT, where these options would have no effect;
    // they are refused instead of ignored.
    const char* batchOnly = o->jobs != 0   ? "-j"
                            : o->recursive ? "-r"
                            : named        ? "--name and --suffix"
                                           : nullptr;
    if (batchOnly != nullptr) {
        *error = std::string(batchOnly) + " goes with -o OUTDIR";
        return false;
    }
    // Exactly IN and OUT. A third name is most likely a batch without -o, hence the hint in the
    // message.
    if (positional.size() != 2) {
        *error = positional.size() < 2 ? "missing IN or OUT"
                                       : "too many arguments (use -o OUTDIR for many photos)";
        return false;
    }
    o->inputs = {positional[0]};
    o->output = positional[1];
    // IN and OUT may both be "-" in this mode, so standard output can already be carrying the
    // photo; the comparison picture needs a file of its own.
    if (o->compare == kStandardStream) {
        *error = "--compare needs a file, not standard output";
        return false;
    }
    return true;
}

}  // namespace lorvan_tool
