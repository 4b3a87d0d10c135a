// The pixel limit every decoder applies before it allocates a picture; the
// codec modules link it too.
#include <climits>
#include <cstdint>
#include <string>

#include "photo_decoders.h"
#include "tool_error.h"

namespace lorvan_tool {

// Throws a kExitInput error naming the path when a side is zero, a side is over INT32_MAX or the
// area is over maxPixels, and otherwise returns without a word.
void CheckPixelLimit(const std::string& path, uint64_t width, uint64_t height, uint64_t maxPixels) {
    if (width == 0 || height == 0)
        throw ToolError(kExitInput, path + ": a picture of no pixels");
    if (width > INT32_MAX || height > INT32_MAX) {
        throw ToolError(kExitInput, path + ": " + std::to_string(width) + "x" +
                                        std::to_string(height) +
                                        " pixels, a side longer than the tool takes");
    }
    // Cannot wrap: both sides are at most 2^31 - 1 by now, so the product fits 64 bits. An area
    // equal to maxPixels passes.
    if (width * height > maxPixels) {
        throw ToolError(kExitInput, path + ": " + std::to_string(width) + "x" +
                                        std::to_string(height) + " pixels, more than the " +
                                        std::to_string(maxPixels) +
                                        " the tool takes (--max-pixels)");
    }
}

}  // namespace lorvan_tool
