// The detail pass's banded form against its whole-plane reference, and what
// it holds.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "detail_pass.h"

namespace {

using lorvan_tool::DetailBuffers;
using lorvan_tool::DetailPlanes;

// A rectangle's three lumas: a noisy disc with dark specks and a hard edge,
// the network's change (a brightening, a ripple and noise of its own) and
// the identity pass (the photo softened), each with its own stride.
struct Lumas {
    std::vector<uint8_t> source, enhanced, identity;
    DetailPlanes planes;
};

Lumas MakeLumas(int width, int height, int libraryWidth, int libraryHeight, unsigned seed) {
    Lumas l;
    const size_t sourceStride = width + 13, otherStride = width + 3;
    l.source.assign(sourceStride * height, 0);
    l.enhanced.assign(width * size_t{1} * height, 0);
    l.identity.assign(otherStride * height, 0);
    std::mt19937 random(seed);
    std::normal_distribution<double> noise(0, 3);
    const double cx = width * 0.5, cy = height * 0.45, r = std::min(width, height) * 0.4;
    auto clampByte = [](double v) {
        return static_cast<uint8_t>(std::lround(std::fmin(255, std::fmax(0, v))));
    };
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const bool inside = std::hypot(x - cx, y - cy) < r;
            double v = inside ? 235 : 12;
            if (inside && (x / 40 + y / 40) % 7 == 0 && x % 40 < 3 && y % 40 < 3)
                v = 90;  // a speck
            if (x > width * 3 / 4)
                v = 255;  // a clipped band
            v += noise(random);
            const uint8_t s = clampByte(v);
            l.source[y * sourceStride + x] = s;
            l.identity[y * otherStride + x] = clampByte(0.5 * s + 0.5 * (inside ? 235 : 12));
            l.enhanced[y * size_t{1} * width + x] = clampByte(
                l.identity[y * otherStride + x] + 4 + 6 * std::sin(x * 0.07) + noise(random));
        }
    }
    DetailPlanes& p = l.planes;
    p.source = l.source.data();
    p.sourceStride = sourceStride;
    p.enhanced = l.enhanced.data();
    p.enhancedStride = width;
    p.identity = l.identity.data();
    p.identityStride = otherStride;
    p.width = width;
    p.height = height;
    p.libraryWidth = libraryWidth;
    p.libraryHeight = libraryHeight;
    return l;
}

class Collect : public lorvan_tool::DetailRowSink {
public:
    explicit Collect(int width) : width_(width) {}
    void Row(int y, const int16_t* change) override {
        EXPECT_EQ(y, rows_) << "rows out of order";
        change_.insert(change_.end(), change, change + width_);
        ++rows_;
    }
    const std::vector<int16_t>& change() const { return change_; }

private:
    int width_;
    int rows_ = 0;
    std::vector<int16_t> change_;
};

TEST(DetailPass, BandedRowsEqualTheReferenceByteForByte) {
    // One set of buffers through every case, large to small and back: what
    // a worker's buffers kept from the last photo must not show.
    struct Case {
        int width, height, libraryWidth, libraryHeight;
    } cases[] = {
        {1040, 616, 1040, 616},  // the library's rectangle itself
        {1037, 613, 1040, 616},  // clamped to the picture: odd sizes
        {520, 520, 520, 520},    // just over the square
        {600, 40, 600, 40},      // fewer rows than the ring holds
        {48, 1500, 48, 1504},    // narrower than the square
        {2048, 1200, 2048, 1200}, {1037, 613, 1040, 616},
    };
    DetailBuffers buffers;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        const Lumas l = MakeLumas(c.width, c.height, c.libraryWidth, c.libraryHeight,
                                  static_cast<unsigned>(c.width * 7 + c.height));
        Collect banded(c.width);
        lorvan_tool::DetailChangeRows(l.planes, &buffers, &banded);
        const std::vector<int16_t> reference = lorvan_tool::DetailChangeReference(l.planes);
        ASSERT_EQ(banded.change().size(), reference.size());
        EXPECT_TRUE(banded.change() == reference) << "the banded pass differs";
        // The change is not nothing: the case shows something.
        size_t moved = 0;
        for (const int16_t v : reference)
            moved += v != 0;
        EXPECT_GT(moved, reference.size() / 4);
    }
}

TEST(DetailPass, HoldsAtMostSixteenBytesPerRectanglePixel) {
    // The enhanced luma's copy and every buffer of the pass, counted after
    // the pass (the buffers only grow); a second photo of the same size
    // adds nothing.
    std::printf("rectangle | bytes held | per pixel\n");
    for (const int side : {520, 1024, 2048}) {
        SCOPED_TRACE(side);
        const Lumas l = MakeLumas(side, side * 3 / 4 / 8 * 8, side, side * 3 / 4 / 8 * 8, 5);
        const size_t pixels = static_cast<size_t>(l.planes.width) * l.planes.height;
        DetailBuffers buffers;
        buffers.PlaneCopy(l.planes.width, l.planes.height);
        Collect sink(l.planes.width);
        lorvan_tool::DetailChangeRows(l.planes, &buffers, &sink);
        const size_t held = buffers.bytes();
        std::printf("%4dx%-4d | %10zu | %9.2f\n", l.planes.width, l.planes.height, held,
                    static_cast<double>(held) / pixels);
        EXPECT_LE(held, 16 * pixels);
        buffers.PlaneCopy(l.planes.width, l.planes.height);
        Collect again(l.planes.width);
        lorvan_tool::DetailChangeRows(l.planes, &buffers, &again);
        EXPECT_EQ(buffers.bytes(), held);
        EXPECT_TRUE(again.change() == sink.change());
    }
}

}  // namespace
