// Enhances the moon in one NV12 frame file through the library, as a camera
// host does: host allocator and frame buffers from the host simulator.
//
//   lorvan_enhance IN.nv12 WIDTH HEIGHT LEFT TOP W H OUT.nv12
//                  [--stride N] [--fusion] [--picture OUT.png]
//
// --picture also writes source, soft mask and result of the moon rectangle
// side by side; the mask comes from the library's own dump of it.
#include <dirent.h>
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "host_camera.h"
#include "lorvan_algo.h"
#include "lorvan_config.h"

namespace {

// Sizes and positions are in pixels, the stride in bytes; the luma plane has one byte a pixel, so
// the two compare directly.
struct Options {
    std::string input, output, picture;
    int width = 0, height = 0, stride = 0;
    int left = 0, top = 0, roiWidth = 0, roiHeight = 0;
    bool fusion = false;
};

// The plain -1 has no named constant here, so its text lists the causes.
const char* ResultName(int32_t rc) {
    switch (rc) {
        case RC_OK: return "RC_OK";
        case RC_Failed: return "RC_Failed";
        case RC_NullPointer: return "RC_NullPointer";
        case RC_InvalidArgument: return "RC_InvalidArgument";
        case -1: return "-1 (empty rectangle, copy or model failure)";
        default: return "unknown";
    }
}

int Usage() {
    std::fprintf(stderr,
                 "usage: lorvan_enhance IN.nv12 WIDTH HEIGHT LEFT TOP W H OUT.nv12 "
                 "[--stride N] [--fusion] [--picture OUT.png]\n");
    return 2;
}

// Accepts a whole decimal number and nothing after it: "12" passes, "12x" and an empty text do
// not. The value is left as it was on failure.
bool ParseInt(const char* text, int* value) {
    char* end = nullptr;
    const long v = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || v < -2147483647L || v > 2147483647L) {
        return false;
    }
    *value = static_cast<int>(v);
    return true;
}

bool ParseOptions(int argc, char** argv, Options* o) {
    // The program's name and eight positional arguments make nine.
    if (argc < 9) {
        return false;
    }
    o->input = argv[1];
    o->output = argv[8];
    // In the order of the command line, arguments 2 to 7; the output name follows as 8.
    int* numbers[] = {&o->width, &o->height, &o->left, &o->top, &o->roiWidth, &o->roiHeight};
    for (int i = 0; i < 6; ++i) {
        if (!ParseInt(argv[2 + i], numbers[i])) {
            return false;
        }
    }
    // Set before the options are read, so --stride can replace it.
    o->stride = o->width;
    for (int i = 9; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--fusion") {
            o->fusion = true;
        } else if (arg == "--stride" && i + 1 < argc) {
            if (!ParseInt(argv[++i], &o->stride)) return false;
        } else if (arg == "--picture" && i + 1 < argc) {
            o->picture = argv[++i];
        } else {
            // An option that needs a value but stands last also ends up here, since its test for a
            // following argument fails.
            return false;
        }
    }
    // A row must hold at least its visible pixels, so a stride below the width is refused.
    return o->width > 0 && o->height > 0 && o->stride >= o->width;
}

// Turns on the library's dumps through the property store, which stands in
// for the platform's property service.
// Returns the temporary property file, to be removed once the handle exists.
std::string EnableDumps() {
    // Opened only to see whether the directory exists, before anything is loaded or created.
    if (DIR* dir = opendir(LORVAN_DUMP_DIR)) {
        closedir(dir);
    } else {
        std::fprintf(stderr, "the dump directory %s does not exist\n", LORVAN_DUMP_DIR);
        return "";
    }
    // RTLD_GLOBAL offers the store's symbols to libraries that are loaded afterwards. The handle
    // is not kept, as the store stays loaded until the program ends.
    if (dlopen(LORVAN_PROPERTY_STORE_PATH, RTLD_NOW | RTLD_GLOBAL) == nullptr) {
        std::fprintf(stderr, "cannot load the property store: %s\n", dlerror());
        return "";
    }
    // mkstemp replaces the X's in place, so path holds the real name afterwards.
    char path[] = "/tmp/lorvan_enhance_properties_XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) {
        std::perror("mkstemp");
        return "";
    }
    const char line[] = "vendor.lorvan.dumpout=1\n";
    // The length leaves out the string's closing zero: 24 bytes go into the file.
    const bool written = write(fd, line, sizeof(line) - 1) == static_cast<ssize_t>(sizeof(line) - 1);
    close(fd);
    // Has to happen before LorvanAlgoInit, which is when the switches are read.
    setenv("LORVAN_PROPERTY_FILE", path, 1);
    if (!written) {
        // The caller sees only an empty name in this case and could not remove the file itself.
        unlink(path);
        return "";
    }
    return path;
}

// Newest dump whose name contains `needle`.
std::string NewestDump(const std::string& needle) {
    std::string best;
    if (DIR* dir = opendir(LORVAN_DUMP_DIR)) {
        while (dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            // Compares names and not file times, so the greatest name counts as the newest.
            if (name.find(needle) != std::string::npos && name > best) {
                best = name;
            }
        }
        closedir(dir);
    }
    // No separator is added, so LORVAN_DUMP_DIR has to end in a slash. No match gives an empty
    // string.
    return best.empty() ? best : std::string(LORVAN_DUMP_DIR) + best;
}

// Copies the rectangle out of the full frame into a small NV12 picture of its own, then converts
// that. Left, top, width and height must be even, because one chroma pair covers two by two
// pixels.
cv::Mat RoiToBgr(const uint8_t* frame, int height, int stride, int left, int top, int w, int h) {
    // Luma rows with half as many chroma rows below: 64 by 48 pixels take 72 rows of 64 bytes.
    cv::Mat nv12(h * 3 / 2, w, CV_8UC1);
    for (int r = 0; r < h; ++r) {
        std::memcpy(nv12.ptr(r), frame + static_cast<size_t>(top + r) * stride + left, w);
    }
    // Chroma starts after all the luma rows: at stride 1920 and height 1080, at byte 2073600.
    const uint8_t* chroma = frame + static_cast<size_t>(height) * stride;
    for (int r = 0; r < h / 2; ++r) {
        // Only the row number is halved. U and V alternate within a row, so two pixels still take
        // two bytes and the left offset and width stay the same.
        std::memcpy(nv12.ptr(h + r), chroma + static_cast<size_t>(top / 2 + r) * stride + left, w);
    }
    cv::Mat bgr;
    cv::cvtColor(nv12, bgr, cv::COLOR_YUV2BGR_NV12);
    return bgr;
}

bool WritePicture(const Options& o, const std::vector<uint8_t>& source, const uint8_t* result) {
    // Rounded down to multiples of 8, which also makes them even as RoiToBgr needs: left 101
    // becomes 96 and width 77 becomes 72. The same sizes go into the dump's name.
    const int left = o.left / 8 * 8, top = o.top / 8 * 8;
    const int w = o.roiWidth / 8 * 8, h = o.roiHeight / 8 * 8;
    char needle[128];
    // The underscore after the height keeps a search for h48 from matching h480.
    std::snprintf(needle, sizeof(needle), "_lorvan_GaussianBlurBinarization_w%d_h%d_", w, h);
    const std::string maskPath = NewestDump(needle);
    std::ifstream in(maskPath, std::ios::binary);
    std::vector<uint8_t> mask(static_cast<size_t>(w) * h);
    // The dump is raw, one byte a pixel, and has to supply the whole mask; a shorter file counts
    // as not found.
    if (maskPath.empty() || !in.read(reinterpret_cast<char*>(mask.data()), mask.size())) {
        std::fprintf(stderr, "no mask dump found in %s\n", LORVAN_DUMP_DIR);
        return false;
    }
    cv::Mat maskBgr;
    // The inner Mat only wraps the vector. The mask becomes BGR because hconcat needs the same
    // type and height in all its parts.
    cv::cvtColor(cv::Mat(h, w, CV_8UC1, mask.data()), maskBgr, cv::COLOR_GRAY2BGR);
    cv::Mat picture;
    cv::hconcat(std::vector<cv::Mat>{RoiToBgr(source.data(), o.height, o.stride, left, top, w, h),
                                     maskBgr,
                                     RoiToBgr(result, o.height, o.stride, left, top, w, h)},
                picture);
    return cv::imwrite(o.picture, picture);
}

}  // namespace

// Reads the frame, runs the library once and writes the result. The order matters for --picture:
// dumps are switched on before the library starts, and the mask is looked for after processing.
int main(int argc, char** argv) {
    Options o;
    if (!ParseOptions(argc, argv, &o)) {
        return Usage();
    }
    // Luma and chroma together, one and a half times the height in rows: 1920 by 1080 gives 1920
    // times 1620, or 3110400 bytes.
    const uint32_t span = static_cast<uint32_t>(o.stride) * (3 * o.height / 2);
    std::ifstream in(o.input, std::ios::binary);
    std::vector<uint8_t> source(span);
    // A file that is too short fails here; bytes beyond the span are ignored.
    if (!in.read(reinterpret_cast<char*>(source.data()), span)) {
        std::fprintf(stderr, "%s: cannot read %u bytes\n", o.input.c_str(), span);
        return 1;
    }
    std::string propertyFile;
    // The right side runs only when a picture was asked for, so a plain run needs neither the dump
    // directory nor the property store.
    if (!o.picture.empty() && (propertyFile = EnableDumps()).empty()) {
        return 1;
    }
    hostsim::Frame src(span), dst(span);
    // The library works on this copy, while source is kept for the left part of the picture.
    std::memcpy(src.data(), source.data(), span);

    LorvanAlgoInitParam init;
    // Fields not set below are thus zero or null; the same is done for the process parameters.
    std::memset(&init, 0, sizeof(init));
    init.configPath = "";
    init.allocator = hostsim::Allocator();
    void* handle = nullptr;
    int32_t rc = LorvanAlgoInit(&handle, &init, sizeof(init));
    if (!propertyFile.empty()) {
        unlink(propertyFile.c_str());  // switches are read at initialisation only
    }
    if (rc != RC_OK) {
        std::printf("LorvanAlgoInit: %s\n", ResultName(rc));
        return 1;
    }
    LorvanAlgoProcessParam p;
    std::memset(&p, 0, sizeof(p));
    p.srcIbuf = src.ibuf();
    p.srcSize = span;
    p.srcWidth = o.width;
    p.srcHeight = o.height;
    p.srcStride = o.stride;
    // The number of luma rows before the chroma. It equals the height because the input has no
    // padding rows, as RoiToBgr also assumes.
    p.srcScanline = o.height;
    p.moonPositionLeft = o.left;
    p.moonPositionTop = o.top;
    p.moonPositionWidth = o.roiWidth;
    p.moonPositionHeight = o.roiHeight;
    p.is_successful_fusion_processed = o.fusion ? 1 : 0;
    p.dstIbuf = dst.ibuf();
    p.dstWidth = o.width;
    p.dstHeight = o.height;
    p.dstStride = o.stride;
    p.dstSize = span;
    rc = LorvanAlgoProcess(handle, &p, sizeof(p));
    std::printf("LorvanAlgoProcess: %s\n", ResultName(rc));
    LorvanAlgoDeinit(&handle);

    // Written even when processing failed, with whatever the destination frame then holds; the
    // exit status still tells of the failure.
    std::ofstream out(o.output, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(dst.data()), span);
    if (!out) {
        std::fprintf(stderr, "%s: cannot write\n", o.output.c_str());
        return 1;
    }
    std::printf("wrote %s (%ux%u NV12, stride %d)\n", o.output.c_str(), o.width, o.height,
                o.stride);
    // A failed run is given no comparison picture, so an older dump of the same size is not shown
    // as its mask.
    if (!o.picture.empty() && rc == RC_OK) {
        if (!WritePicture(o, source, dst.data())) {
            return 1;
        }
        std::printf("wrote %s (source | mask | result)\n", o.picture.c_str());
    }
    // The result of processing decides the status, even if the output was written.
    return rc == RC_OK ? 0 : 1;
}
