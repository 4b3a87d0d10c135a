// Writes a small ONNX model file:
//   lorvan_make_model identity <out-file> [height width]
//   lorvan_make_model conv3x3 <out-file> <height> <width> [w0 .. w8]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "onnx_model_writer.h"

namespace {

// Returns 2, so a calling script can tell a bad command line from the 1 that main returns when the
// file cannot be written.
int Usage() {
    std::fprintf(stderr,
                 "usage: lorvan_make_model identity <out-file> [height width]\n"
                 "       lorvan_make_model conv3x3 <out-file> <height> <width> [w0 .. w8]\n");
    return 2;
}

// Accepts a whole decimal number from 1 to 16384 and leaves value untouched otherwise: "640" gives
// 640, while "0" and "640x" are refused.
bool ParseSize(const char* text, int* value) {
    char* end = nullptr;
    const long v = std::strtol(text, &end, 10);
    // strtol clamps an overflowing number to LONG_MAX or LONG_MIN, so the range test refuses that
    // too, and the cast to int below cannot lose bits.
    if (end == text || *end != '\0' || v < 1 || v > 16384) {
        return false;
    }
    *value = static_cast<int>(v);
    return true;
}

// Unlike ParseSize, this stores strtof's result even when it returns false, so value may be used
// only after true.
bool ParseFloat(const char* text, float* value) {
    char* end = nullptr;
    *value = std::strtof(text, &end);
    return end != text && *end == '\0';
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        return Usage();
    }
    const std::string kind = argv[1];
    const std::string path = argv[2];
    int height = lorvan::contract::kSquareSide;
    int width = lorvan::contract::kSquareSide;
    std::vector<uint8_t> bytes;
    if (kind == "identity") {
        if (argc != 3 && argc != 5)
            return Usage();
        if (argc == 5 && (!ParseSize(argv[3], &height) || !ParseSize(argv[4], &width))) {
            return Usage();
        }
        bytes = onnxw::IdentityModel(height, width);
    } else if (kind == "conv3x3") {
        // argc counts the program name: 5 means kind, file and both sizes, and 14 adds the nine
        // weights in argv[5] to argv[13]. A partial kernel is refused.
        if (argc != 5 && argc != 14)
            return Usage();
        if (!ParseSize(argv[3], &height) || !ParseSize(argv[4], &width))
            return Usage();
        // Default kernel: a centre-heavy blur whose weights sum to 1.
        float weights[9] = {0.0625f, 0.125f,  0.0625f, 0.125f, 0.25f,
                            0.125f,  0.0625f, 0.125f,  0.0625f};
        for (int i = 0; argc == 14 && i < 9; ++i) {
            if (!ParseFloat(argv[5 + i], &weights[i]))
                return Usage();
        }
        bytes = onnxw::Conv3x3Model(height, width, weights);
    } else {
        return Usage();
    }
    if (!onnxw::WriteFile(path, bytes)) {
        std::fprintf(stderr, "lorvan_make_model: cannot write %s\n", path.c_str());
        return 1;
    }
    return 0;
}
