// The moon of one decoded photo through the library. Only the library's
// rectangle changes, and only by the library's change of luma, added to the
// photo's own pixels: colour, full-resolution chroma, bit depth, alpha and
// grey stay the photo's. Outside the rectangle the result is the input, bit
// for bit.
#ifndef LORVAN_TOOLS_PHOTO_ENHANCE_H
#define LORVAN_TOOLS_PHOTO_ENHANCE_H

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>

#include "detail_pass.h"
#include "library_host.h"
#include "model/model_contract.h"
#include "moon_finder.h"

namespace lorvan_tool {

// The library's working square. A rectangle with a side above it is shrunk
// into the square and scaled back, which blurs what is finer than the square
// holds; the detail pass puts that back.
constexpr int kWorkingSquareSide = lorvan::contract::kSquareSide;

struct PhotoSettings {
    bool fusion = false;  // the host's fusion flag: dilate the luma first
    // The library's change alone: no detail pass for large rectangles.
    bool plain = false;
    std::string model;           // empty: the tool's model (see RedirectModelFile)
    std::string identityModel;   // the detail pass's network; empty: the build's
    std::string dumpDir;         // empty: the tool's dump folder, if any
    std::string name = "photo";  // names the photo in error messages
    // Write the change into the input's own pixels: the result shares them.
    bool inPlace = false;
};

struct PhotoResult {
    bool found = true;  // false: no moon was found and `image` is empty
    std::string why;    // when not found: what was missing
    bool moonGiven = false;
    MoonSearch search;  // when the finder ran
    Rect moon;          // handed to the library (a given one clamped to the picture)
    std::string note;   // how a given rectangle was clamped to the picture, if it was
    Rect roi;           // the library's rectangle: the only pixels that may change
    bool detailPass = false;
    size_t changedPixels = 0;
    cv::Mat image;        // the input's size, depth and channels
    FrameRun run;         // the library's call: result, corrected rectangle, stage timings, dumps
    FrameRun detailRun;   // the identity network's call, when the detail pass ran
    double detailMs = 0;  // the detail pass, its library call included
};

// What a caller keeps from photo to photo, so that a run of photos maps and
// faults its frames and the detail pass's buffers in once: frames are kept
// while the photos' sizes repeat. One per thread; each holds at most one
// photo's frames and the largest rectangle's detail buffers.
struct PhotoBuffers {
    std::unique_ptr<HostFrame> source, destination;
    DetailBuffers detail;
    size_t framesMapped = 0;  // frames made so far, kept ones not counted again
};

// Throws ToolError (5) naming `name` when the library cannot take `moon` in
// a picture of width x height.
void CheckMoonRectangle(const std::string& name, const Rect& moon, int width, int height);

// A given moon rectangle cut to the part of it inside a picture of width x
// height, with `note` saying so ("moon rectangle ... reaches past the ...
// frame; clamped to ...") when it reached past the frame, else empty.
// Throws ToolError (5) naming `name` when nothing of it lies inside or what
// is left is too small for the library.
Rect FitMoonRectangle(const std::string& name, const Rect& moon, int width, int height,
                      std::string* note);

// The path the detail pass runs by default (the build's identity network).
std::string DefaultIdentityModel();

// `image`: 8 or 16 bits per sample, 1, 3 (BGR) or 4 (BGRA) channels, upright.
// A pixel at the sample's maximum in every colour channel (clipped) is never
// darkened: the change is not added where it would lower it.
// `moon`: the rectangle in the image, or null to find the moon. `handle`: a
// library handle not in use elsewhere, or null for one of its own.
// `buffers`: kept from the last photo and for the next, or null. Throws
// ToolError with the tool's one-line messages and exit statuses: rectangle
// wholly outside the image or too small (5; one reaching past the image is
// clamped to it, see FitMoonRectangle), sample format (3), the model (6),
// another library failure (7). A missing moon is not an error (`found`).
PhotoResult EnhancePhoto(void* handle, const cv::Mat& image, const Rect* moon,
                         const PhotoSettings& settings, PhotoBuffers* buffers = nullptr);

}  // namespace lorvan_tool

#endif  // LORVAN_TOOLS_PHOTO_ENHANCE_H
