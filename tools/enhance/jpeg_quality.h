// The quality a JPEG was written at, read back from its quantisation tables.
#ifndef LORVAN_TOOLS_JPEG_QUALITY_H
#define LORVAN_TOOLS_JPEG_QUALITY_H

#include <cstdint>

namespace lorvan_tool {

// The quality (1 to 100) whose standard tables, scaled as libjpeg scales
// them for baseline files, lie nearest to the given 64 steps in natural
// order; `chroma` may be null. Files written by other encoders get the
// nearest such quality.
int EstimateJpegQuality(const uint16_t* luma, const uint16_t* chroma);

}  // namespace lorvan_tool

#endif  // LORVAN_TOOLS_JPEG_QUALITY_H
