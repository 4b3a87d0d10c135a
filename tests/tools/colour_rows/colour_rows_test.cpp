// Every vector form of the photo-to-NV12 row gives the scalar row's bytes,
// on random and edge inputs, at widths around the vector lengths.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "colour_rows.h"

namespace {

using lorvan_tool::BgrPairToNv12RowFn;
using lorvan_tool::ColourTarget;
using lorvan_tool::ColourTargets;

// Vector targets the build carries colour rows for: the narrowest of them
// runs on every machine the tests run on (NEON on arm64, SSE4.1 on x86-64).
TEST(ColourRows, TheBuildCarriesRowsForItsVectorTargets) {
    const std::vector<ColourTarget> targets = ColourTargets();
    std::string labels;
    for (const ColourTarget& t : targets) {
        labels += std::string(labels.empty() ? "" : " ") + t.label;
        EXPECT_NE(t.rows.toNv12, nullptr) << t.label;
    }
    EXPECT_EQ(labels, LORVAN_EXPECT_COLOUR_TARGETS);
    if (!targets.empty()) {
        EXPECT_TRUE(targets.front().runs) << targets.front().label;
    }
}

struct Output {
    std::vector<uint8_t> lumaA, lumaB, chroma;
};

// Outputs with a guard past the end, to catch a write beyond the width.
Output RunRow(BgrPairToNv12RowFn row, const std::vector<uint8_t>& a, const std::vector<uint8_t>& b,
              int width) {
    Output o;
    o.lumaA.assign(static_cast<size_t>(width) + 32, 0xA5);
    o.lumaB.assign(static_cast<size_t>(width) + 32, 0xA5);
    o.chroma.assign(static_cast<size_t>(width) + 32, 0xA5);
    row(a.data(), b.data(), width, o.lumaA.data(), o.lumaB.data(), o.chroma.data());
    return o;
}

void ExpectSameAsScalar(BgrPairToNv12RowFn row, const std::vector<uint8_t>& a,
                        const std::vector<uint8_t>& b, int width) {
    const Output want = RunRow(&lorvan_tool::BgrPairToNv12Row_C, a, b, width);
    const Output got = RunRow(row, a, b, width);
    EXPECT_EQ(got.lumaA, want.lumaA) << "width " << width;
    EXPECT_EQ(got.lumaB, want.lumaB) << "width " << width;
    EXPECT_EQ(got.chroma, want.chroma) << "width " << width;
}

TEST(ColourRows, VectorRowsGiveTheScalarRowsBytes) {
    std::mt19937 random(11);
    int tested = 0;
    for (const ColourTarget& t : ColourTargets()) {
        const BgrPairToNv12RowFn row = t.rows.toNv12;
        if (!t.runs)
            continue;  // not on this CPU
        ++tested;
        SCOPED_TRACE(t.label);
        std::vector<int> widths;
        for (int w = 0; w <= 100; w += 2)
            widths.push_back(w);
        widths.insert(widths.end(), {126, 128, 130, 1022, 4000});
        for (const int width : widths) {
            // Three bytes per pixel, and a tail past the row that must not be read
            // into the result.
            const size_t size = static_cast<size_t>(width) * 3;
            std::vector<uint8_t> a(size + 48), b(size + 48);
            for (uint8_t& v : a)
                v = static_cast<uint8_t>(random());
            for (uint8_t& v : b)
                v = static_cast<uint8_t>(random());
            ExpectSameAsScalar(row, a, b, width);
        }
        // Edges: black, white, the channels alone at their extremes (the
        // chroma's clamps), alternating pixels.
        const int width = 64;
        const size_t size = static_cast<size_t>(width) * 3 + 48;
        for (int pattern = 0; pattern < 8; ++pattern) {
            SCOPED_TRACE(pattern);
            std::vector<uint8_t> a(size), b(size);
            for (size_t i = 0; i < size; ++i) {
                const size_t channel = i % 3, pixel = i / 3;
                uint8_t v = 0;
                switch (pattern) {
                    case 0:
                        v = 0;
                        break;
                    case 1:
                        v = 255;
                        break;
                    case 2:
                        v = channel == 0 ? 255 : 0;
                        break;  // blue
                    case 3:
                        v = channel == 2 ? 255 : 0;
                        break;  // red
                    case 4:
                        v = channel == 1 ? 255 : 0;
                        break;  // green
                    case 5:
                        v = channel == 1 ? 0 : 255;
                        break;  // magenta
                    case 6:
                        v = pixel % 2 ? 255 : 0;
                        break;
                    default:
                        v = static_cast<uint8_t>(pixel * 37 + channel * 101);
                        break;
                }
                a[i] = v;
                b[i] = static_cast<uint8_t>(pattern == 6 ? 255 - v : v);
            }
            ExpectSameAsScalar(row, a, b, width);
        }
    }
    RecordProperty("vector_rows_tested", tested);
}

TEST(ColourRows, VectorRowsOfTheWayBackGiveTheScalarRowsBytes) {
    std::mt19937 random(17);
    int tested = 0;
    for (const ColourTarget& t : ColourTargets()) {
        const lorvan_tool::Nv12ToBgrRowFn row = t.rows.back;
        if (!t.runs || row == nullptr)
            continue;
        ++tested;
        SCOPED_TRACE(t.label);
        std::vector<int> widths;
        for (int w = 1; w <= 70; ++w)
            widths.push_back(w);  // odd widths too: a region may end mid-block
        widths.insert(widths.end(), {127, 128, 130, 1023, 4000});
        for (const int width : widths) {
            for (int pattern = 0; pattern < 4; ++pattern) {
                // Random; chroma at its extremes against black and white luma
                // (every clamp); neutral.
                std::vector<uint8_t> luma(static_cast<size_t>(width) + 32),
                    chroma(static_cast<size_t>(width) + 32);
                for (size_t i = 0; i < luma.size(); ++i) {
                    const uint32_t r = random();
                    luma[i] = pattern == 1 ? (i % 3 ? 255 : 0) : static_cast<uint8_t>(r);
                    chroma[i] = pattern == 1   ? (i % 4 < 2 ? 0 : 255)
                                : pattern == 2 ? 128
                                : pattern == 3 ? (i % 2 ? 0 : 255)
                                               : static_cast<uint8_t>(r >> 8);
                }
                std::vector<uint8_t> want(static_cast<size_t>(width) * 3 + 48, 0x5A), got = want;
                lorvan_tool::Nv12ToBgrRow_C(luma.data(), chroma.data(), width, want.data());
                row(luma.data(), chroma.data(), width, got.data());
                EXPECT_EQ(got, want) << "width " << width << ", pattern " << pattern;
            }
        }
    }
    // NEON's, or SSE4.1's (AVX2 has none).
    EXPECT_EQ(tested, ColourTargets().empty() ? 0 : 1);
}

TEST(ColourRows, GreyKeepsItsValueAndNeutralChroma) {
    // The reference itself: grey in, the same luma and 128 chroma out.
    const int width = 6;
    std::vector<uint8_t> a(18), b(18);
    for (int x = 0; x < width; ++x) {
        for (int c = 0; c < 3; ++c) {
            a[3 * x + c] = static_cast<uint8_t>(40 * x);
            b[3 * x + c] = static_cast<uint8_t>(40 * x + 1);
        }
    }
    const Output o = RunRow(lorvan_tool::BestColourRow(), a, b, width);
    for (int x = 0; x < width; ++x) {
        EXPECT_EQ(o.lumaA[x], 40 * x);
        EXPECT_EQ(o.lumaB[x], 40 * x + 1);
        EXPECT_EQ(o.chroma[x], 128);
    }
}

}  // namespace
