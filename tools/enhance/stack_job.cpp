/*
 * Turns many frames into one enhanced photo in a single straight run, where a step that throws
 * ends the job. The names are checked first, then FileFrames feeds StackFrames, and only a
 * finished stack reaches the library. The reference frame lends the result its name and its
 * metadata. The encoded bytes stay in memory until they are complete, so OUT is not touched by an
 * earlier failure. Progress, notes and warnings go to standard error, the closing summary to
 * standard output.
 */
#include "stack_job.h"

#include <unistd.h>

#include <cstdio>

#include "enhance_job.h"
#include "image_io.h"
#include "lorvan_algo.h"
#include "paths.h"
#include "photo_enhance.h"
#include "stack_sources.h"
#include "tool_error.h"

namespace lorvan_tool {
namespace {

// Called before a frame is read, so a bad output name costs no decoding time.
void CheckStackNames(const Options& o) {
    CheckOutputPath(o.output, false);
    for (const std::string& in : o.inputs) {
        if (!o.force && SameFile(in, o.output)) {
            throw ToolError(kExitUsage, o.output +
                                            ": OUT is one of the INs; nothing written (-f "
                                            "replaces it)");
        }
    }
    // Checked once here, before the long work, and not again at the write.
    if (o.noClobber && Exists(o.output))
        throw ToolError(kExitOutput, o.output + ": exists; nothing written (-n)");
}

}  // namespace

int RunStack(const Options& o) {
    CheckStackNames(o);
    DecodeOptions decoding;
    decoding.maxPixels = o.maxPixels;
    decoding.lenient = o.lenient;
    FileFrames frames(o.inputs, decoding);

    StackSettings settings;
    settings.keepShare = o.keepShare;
    settings.keepCount = o.keepCount;
    // The option counts frames from 1 and the stack from 0: frame 3 becomes index 2, and 0 becomes
    // -1.
    settings.reference = o.reference - 1;
    // Progress on a terminal: the pass and the frame, rewritten in place.
    const bool showProgress = !o.quiet && ::isatty(STDERR_FILENO) == 1;
    if (showProgress) {
        settings.progress = [](int pass, int index) {
            std::fprintf(stderr, "\r%s frame %d", pass == 1 ? "measuring" : "combining", index + 1);
            std::fflush(stderr);
        };
    }
    // Each note when it is made, over the progress line: a stack that fails
    // for want of frames has said why each was left out.
    if (!o.quiet) {
        // With progress showing, the carriage return and erase sequence clear the unfinished line
        // first; otherwise its tail would stay behind a shorter note.
        settings.note = [showProgress](const std::string& note) {
            std::fprintf(stderr, "%slorvan-enhance: note: %s\n", showProgress ? "\r\033[K" : "",
                         note.c_str());
        };
    }
    StackResult r;
    try {
        r = StackFrames(frames, settings);
    } catch (...) {
        // The progress line has no newline of its own, so one is added before the error message is
        // printed by whoever catches this.
        if (showProgress)
            std::fputc('\n', stderr);
        throw;
    }
    if (showProgress)
        std::fputc('\n', stderr);

    // Initialised only after stacking has succeeded, and held by an object so that a throw further
    // down still releases it.
    LibraryHandle handle;
    if (handle.initResult() != RC_OK) {
        throw ToolError(kExitLibrary,
                        std::string("LorvanAlgoInit returned ") + ResultName(handle.initResult()));
    }
    PhotoSettings photo;
    photo.fusion = o.fusion;
    photo.plain = o.plain;
    photo.name = r.referenceFrame.name + " (stacked)";
    photo.inPlace = true;
    const PhotoResult enhanced = EnhancePhoto(handle.get(), r.image, &r.moon, photo);

    // The cast holds because FileFrames stores nothing but PhotoMetadata in extra. A video frame
    // leaves extra empty, which gives null here and no metadata to encode.
    const auto* metadata = static_cast<const PhotoMetadata*>(r.referenceFrame.extra.get());
    std::vector<std::string> dropped;
    std::vector<uint8_t> bytes;
    try {
        bytes = EncodePhoto(enhanced.image, FormatOf(o.output), o.quality,
                            o.stripMetadata ? nullptr : metadata, &dropped);
    } catch (const ToolError& e) {
        // The encoders' messages do not know the file, so its name is put in front and the exit
        // code is kept.
        throw ToolError(e.code(), o.output + ": " + e.what());
    }
    if (!dropped.empty() && !o.quiet) {
        std::string line = o.output + ": metadata left out: ";
        for (size_t i = 0; i < dropped.size(); ++i)
            line += (i == 0 ? "" : ", ") + dropped[i];
        std::fprintf(stderr, "lorvan-enhance: warning: %s\n", line.c_str());
    }
    WriteFileAtomically(o.output, bytes);
    if (!o.quiet) {
        std::printf("stacked %d of %d usable frames (%zu read), reference %s\n", r.kept, r.usable,
                    r.frames.size(), r.referenceFrame.name.c_str());
        std::printf("moon: %s (found: disc centre %.0f,%.0f, radius %.0f)\n",
                    RectText(enhanced.roi).c_str(), r.search.centerX, r.search.centerY,
                    r.search.radius);
        // The rejected share is a fraction: 0.0125 prints as 1.25%.
        std::printf(
            "noise: %.2f levels a frame, %.2f stacked (%.2f measured); %.2f%% of the "
            "samples dropped as outliers\n",
            r.frameNoise, r.noise, r.measuredNoise, 100 * r.rejected);
        std::printf("library: %s, %.2f ms\n", ResultName(enhanced.run.rc), enhanced.run.totalMs);
        std::printf("wrote %s\n", o.output.c_str());
    }
    return kExitOk;
}

}  // namespace lorvan_tool
