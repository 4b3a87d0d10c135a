// The detail pass of a large moon: the network's change of a rectangle
// larger than the working square, without what the square's round trip
// lost. The change is split into its local mean at the square's scale,
// which applies in full, and the rest, which applies only where the square
// holds structure above its own noise (elsewhere it is the network's answer
// to that noise) and weighs less where the photo's luma stands out from its
// surroundings (a small crater the network would take for noise).
//
// The square's maps are floats; everything at the rectangle's size is fixed
// point, so the banded pass and its whole-plane reference agree to the bit.
#ifndef LORVAN_TOOLS_DETAIL_PASS_H
#define LORVAN_TOOLS_DETAIL_PASS_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace lorvan_tool {

// Luma planes over one rectangle, each with its own stride.
struct DetailPlanes {
    const uint8_t* source = nullptr;  // the photo's
    size_t sourceStride = 0;
    const uint8_t* enhanced = nullptr;  // the library's output with the network
    size_t enhancedStride = 0;
    const uint8_t* identity = nullptr;  // the library's output with the identity network
    size_t identityStride = 0;
    int width = 0, height = 0;  // the rectangle, within the picture
    // The library's rectangle, which the square stands for: its side over
    // the square's is the size of one square pixel in the photo.
    int libraryWidth = 0, libraryHeight = 0;
};

// The change comes out in sixteenths of an 8-bit level.
constexpr int kChangeFractionBits = 4;

class DetailRowSink {
public:
    virtual ~DetailRowSink() = default;
    // Row y of the rectangle's change, `width` values.
    virtual void Row(int y, const int16_t* change) = 0;
};

// The pass's buffers, kept from photo to photo: they grow to the largest
// rectangle seen and are not given back until destroyed.
class DetailBuffers {
public:
    // Room for a copy of a width x height plane (the enhanced luma, which the
    // identity pass overwrites in the frame).
    uint8_t* PlaneCopy(int width, int height);
    // Every byte held.
    size_t bytes() const;

private:
    friend void DetailChangeRows(const DetailPlanes&, DetailBuffers*, DetailRowSink*);
    std::vector<uint8_t> copy_;
    // At the square's size.
    std::vector<float> square_, line_;
    std::vector<int64_t> sums_;
    std::vector<int16_t> meanQ4_;      // the change's local mean
    std::vector<uint16_t> weightQ12_;  // how much structure the square holds
    std::vector<uint32_t> histogram_;
    // At the rectangle's width.
    std::vector<int32_t> kernelX_, surroundKernel_, meanRow_, weightRow_, columnIndex_, rowIndex_,
        sum_, padded_;
    std::vector<uint16_t> guardTable_, ring_, surround_;
    std::vector<const uint16_t*> rows_;
    std::vector<int16_t> out_;
};

// The banded pass: a ring of rows at the rectangle's width and maps at the
// square's size, whatever the rectangle's height. Rows go to `sink` in order.
void DetailChangeRows(const DetailPlanes& planes, DetailBuffers* buffers, DetailRowSink* sink);

// The same change over the whole rectangle, row after row, from whole planes:
// the plain form of the rule that the banded pass is held to.
std::vector<int16_t> DetailChangeReference(const DetailPlanes& planes);

}  // namespace lorvan_tool

#endif  // LORVAN_TOOLS_DETAIL_PASS_H
