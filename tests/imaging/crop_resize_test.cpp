/*
 * Checks cropping, scaling and stride handling of NV12 images byte for byte against results the
 * tests compute themselves. Crop expectations are copied row by row from a random source, scaling
 * expectations come from a reference scaler run on each plane, and the stride-aware resize is
 * compared with scaling an unpadded copy. Where a destination starts filled with a sentinel, the
 * same comparison also shows which bytes were left alone. The simulated host and the captured log
 * outlive a single call, so loops clear them before the call whose lines or requests they inspect
 * per case.
 */
#include "imaging/crop_resize.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

#include "imaging/image_scale.h"
#include "reference/image_scale_ref.h"
#include "resize_test_support.h"

namespace {

using resizetest::HasAlgoLine;
using resizetest::HasSizeLessThanZeroLine;
using resizetest::HostBuffersTest;
using resizetest::HostRequest;
using resizetest::RandomBytes;

// Random source bytes can have this value too, so results are compared with a whole expected
// buffer rather than searched for it.
constexpr uint8_t kSentinel = 0xA5;

// Bytes of an NV12 image with stride: height + height / 2 rows.
size_t Nv12Bytes(int stride, int height) {
    // The halved height rounds down: height 9 with stride 16 gives 16 * (9 + 4) = 208 bytes, and a
    // single luma row has no chroma row at all.
    return static_cast<size_t>(stride) * static_cast<size_t>(height + height / 2);
}

// ---- CropYuv --------------------------------------------------------------

class CropYuvTest : public HostBuffersTest {};

// Used by both the accepting and the rejecting crop tests. The region is written as left, top,
// width, height, so {3, 5, 7, 5} is 7 columns from column 3 and 5 rows from row 5.
struct CropCase {
    int srcWidth, srcHeight, srcStride;
    lorvan::CropRegion region;
    int dstStride;
};

// The expected buffer is assembled from the source with plain row copies and compared over its
// full length, so a stray write into row padding fails just like a wrong sample.
TEST_F(CropYuvTest, CopiesLumaAndChromaRows) {
    const CropCase cases[] = {
        {16, 12, 20, {3, 5, 7, 5}, 9},     // odd left, top and height; padded destination
        {16, 12, 16, {0, 0, 16, 11}, 16},  // all but the last row
        {16, 12, 16, {4, 2, 12, 10}, 12},  // touching the right and bottom edges
        {15, 9, 15, {1, 1, 14, 8}, 14},    // odd frame size
        {8, 8, 8, {2, 2, 4, 1}, 4},        // one row: no chroma
        {8, 8, 8, {5, 7, 3, 1}, 3},        // last row alone
        {9, 7, 12, {0, 3, 9, 4}, 10},
    };
    uint32_t seed = 1;
    for (const CropCase& c : cases) {
        const lorvan::CropRegion& g = c.region;
        const auto image = RandomBytes(Nv12Bytes(c.srcStride, c.srcHeight), ++seed);
        hostsim::Frame src(static_cast<uint32_t>(image.size()));
        resizetest::Fill(src, image);
        // The destination has exactly the bytes the cropped image spans with its own stride: 9 *
        // (5 + 2) = 63 in the first case.
        hostsim::Frame dst(static_cast<uint32_t>(Nv12Bytes(c.dstStride, g.height)));
        std::memset(dst.data(), kSentinel, dst.size());

        testlog::Clear();
        ASSERT_EQ(lorvan::CropYuv(src.data(), c.srcWidth, c.srcHeight, c.srcStride, g, dst.data(),
                                  c.dstStride),
                  0);
        // Bytes that no row copy below overwrites must still hold the sentinel, such as columns 7
        // and 8 of each row in the first case, where width 7 sits in stride 9.
        std::vector<uint8_t> expected(dst.size(), kSentinel);
        for (int r = 0; r < g.height; ++r) {
            // For the first case luma row 0 comes from source byte 5 * 20 + 3 = 103.
            std::memcpy(&expected[r * c.dstStride], &image[(g.top + r) * c.srcStride + g.left],
                        g.width);
        }
        // Chroma follows the full source luma plane, padding included, and not the cropped rows:
        // 20 * 12 = 240 in the first case.
        const int chromaStart = c.srcStride * c.srcHeight;
        // Top and height are halved separately, both rounding down. Top 5 and height 5 select
        // chroma rows 2 and 3, and height 1 selects none.
        for (int i = 0; i < g.height / 2; ++i) {
            // The left offset is used unhalved because a U and V pair takes two bytes for two
            // columns. In the first case chroma row 0 is read from 240 + 2 * 20 + 3 = 283 and
            // lands at 5 * 9 = 45.
            std::memcpy(&expected[(g.height + i) * c.dstStride],
                        &image[chromaStart + (g.top / 2 + i) * c.srcStride + g.left], g.width);
        }
        EXPECT_EQ(resizetest::Bytes(dst), expected) << g.left << "," << g.top;
        char line[96];
        std::snprintf(line, sizeof(line), "crop left: %d, top: %d, width: %d, height: %d", g.left,
                      g.top, g.width, g.height);
        EXPECT_TRUE(HasAlgoLine(lorvan::kLogInfo, "CropYuv", line)) << testlog::Dump();
    }
    // The count covers all the cases above, since nothing resets it in the loop: cropping has to
    // work without any host buffer.
    EXPECT_EQ(hostsim::MallocCalls().size(), 0u);
}

// An odd left offset is not rounded to a pair boundary, so the cropped chroma begins with a V
// byte. The image encodes each sample's position, which makes a shift by one byte visible in the
// values.
TEST_F(CropYuvTest, OddLeftStartsChromaWithV) {
    const int w = 8, h = 4;
    std::vector<uint8_t> image(Nv12Bytes(w, h));
    for (size_t k = 0; k < image.size(); ++k) {
        // Luma 0..31; chroma pairs U = 100 + pair, V = 200 + pair.
        const size_t luma = static_cast<size_t>(w * h);
        // Byte 35 is offset 3 in the chroma, an odd offset, so it becomes 200 + 3 / 2 = 201, the V
        // of pair 1.
        image[k] = k < luma ? static_cast<uint8_t>(k)
                            : static_cast<uint8_t>(((k - luma) & 1 ? 200 : 100) + (k - luma) / 2);
    }
    // The 4x2 crop needs 4 * 3 = 12 bytes: luma in 0 to 7 and its single chroma row in 8 to 11,
    // the bytes checked below.
    std::vector<uint8_t> dst(Nv12Bytes(4, 2), kSentinel);
    ASSERT_EQ(lorvan::CropYuv(image.data(), w, h, w, {3, 1, 4, 2}, dst.data(), 4), 0);
    // Chroma row top / 2 = 0, from byte 3: V of pair 1, U and V of pair 2, U of pair 3.
    EXPECT_EQ(dst[8], 201);
    EXPECT_EQ(dst[9], 102);
    EXPECT_EQ(dst[10], 202);
    EXPECT_EQ(dst[11], 103);
}

// A region equal to the whole source succeeds, although it is reported at error level. Equal
// strides copy one block with the padding included, while different strides copy row by row and
// leave the destination padding alone.
TEST_F(CropYuvTest, WholeImageRegion) {
    struct Case {
        int width, height, srcStride, dstStride;
    };
    const Case cases[] = {
        {16, 12, 20, 20},  // one block with the source stride
        {16, 9, 16, 16},   // odd height: the block ends with the last chroma row
        {16, 12, 20, 16},  // destination laid out with its own stride
        {15, 7, 16, 24},
    };
    uint32_t seed = 40;
    for (const Case& c : cases) {
        const auto image = RandomBytes(Nv12Bytes(c.srcStride, c.height), ++seed);
        hostsim::Frame src(static_cast<uint32_t>(image.size()));
        resizetest::Fill(src, image);
        // The block size the caller provides for a whole-image region.
        const size_t block = static_cast<size_t>(3 * c.srcStride * c.height) / 2;
        // The caller's block can be longer than the image. For 16x9 with stride 16 it is 3 * 16 *
        // 9 / 2 = 216 bytes against an image of 208, and the last 8 must keep the sentinel.
        const size_t dstBytes =
            c.dstStride == c.srcStride ? block : Nv12Bytes(c.dstStride, c.height);
        hostsim::Frame dst(static_cast<uint32_t>(dstBytes));
        std::memset(dst.data(), kSentinel, dst.size());
        testlog::Clear();
        ASSERT_EQ(lorvan::CropYuv(src.data(), c.width, c.height, c.srcStride,
                                  {0, 0, c.width, c.height}, dst.data(), c.dstStride),
                  0);
        // The return value is 0 even though this line has error priority, so the log level alone
        // does not tell a caller that the crop failed.
        EXPECT_TRUE(HasAlgoLine(lorvan::kLogError, "CropYuv",
                                "Crop region is equal to source image region."))
            << testlog::Dump();
        std::vector<uint8_t> expected(dst.size(), kSentinel);
        // With equal strides the source padding is expected in the destination too: for stride 20,
        // columns 16 to 19 hold source bytes and not the sentinel.
        if (c.dstStride == c.srcStride) {
            std::memcpy(expected.data(), image.data(), image.size());
        } else {
            // Luma and chroma rows share one stride and lie one after the other, so a single loop
            // covers both. With width 15 a chroma row ends on a U byte whose V is not copied.
            const int rows = c.height + c.height / 2;
            for (int r = 0; r < rows; ++r) {
                std::memcpy(&expected[r * c.dstStride], &image[r * c.srcStride], c.width);
            }
        }
        EXPECT_EQ(resizetest::Bytes(dst), expected) << c.width << "x" << c.height;
    }
}

// Each case breaks one bound or more and must fail with -1 and a logged error before the
// destination is touched.
TEST_F(CropYuvTest, RejectsRegionsOutsideTheSource) {
    const CropCase cases[] = {
        {16, 12, 16, {-1, 0, 4, 4}, 4},         {16, 12, 16, {0, -2, 4, 4}, 4},
        {16, 12, 16, {0, 0, -4, 4}, 4},         {16, 12, 16, {0, 0, 4, -4}, 4},
        {16, 12, 16, {5, 0, 12, 4}, 12},  // one column too wide
        {16, 12, 16, {0, 9, 4, 4}, 4},    // one row too tall
        {16, 12, 15, {0, 0, 4, 4}, 4},    // source stride below its width
        {16, 12, 16, {0, 0, 8, 4}, 7},    // destination rows would overlap
        {-16, 12, 16, {0, 0, 0, 0}, 4},         {16, -2, 16, {0, 0, 0, 0}, 4},
        {16, 12, 16, {0x7FFFFFFF, 0, 4, 4}, 4},  // no wrap-around in left + width
    };
    // One image of 16 * 18 = 288 bytes serves all the cases, including those whose declared sizes
    // do not describe it, so the arguments have to be refused before they are used for addressing.
    const auto image = RandomBytes(Nv12Bytes(16, 12), 3);
    for (const CropCase& c : cases) {
        testlog::Clear();
        std::vector<uint8_t> dst(512, kSentinel);
        EXPECT_EQ(lorvan::CropYuv(image.data(), c.srcWidth, c.srcHeight, c.srcStride, c.region,
                                  dst.data(), c.dstStride),
                  -1);
        EXPECT_TRUE(HasAlgoLine(lorvan::kLogError, "CropYuv", "Crop region is error"))
            << testlog::Dump();
        EXPECT_EQ(dst, std::vector<uint8_t>(512, kSentinel));
    }
    std::vector<uint8_t> dst(64);
    testlog::Clear();
    EXPECT_EQ(lorvan::CropYuv(nullptr, 16, 12, 16, {0, 0, 4, 4}, dst.data(), 4), -1);
    EXPECT_EQ(lorvan::CropYuv(image.data(), 16, 12, 16, {0, 0, 4, 4}, nullptr, 4), -1);
    // One line is expected for the null source and one for the null destination, as the log was
    // cleared just before both calls.
    EXPECT_EQ(testlog::Find("yuv is nullptr").size(), 2u);
    // A region of width 0 fails at its first row copy, without a line.
    testlog::Clear();
    // Width 0 lies within the source and destination stride 0 is not below it, so this case gets
    // past the region check that stops the others.
    EXPECT_EQ(lorvan::CropYuv(image.data(), 16, 12, 16, {2, 2, 0, 4}, dst.data(), 0), -1);
    EXPECT_EQ(testlog::Lines().size(), 1u) << testlog::Dump();
}

// ---- InterpYuv --------------------------------------------------------------

class InterpYuvTest : public HostBuffersTest {};

// The expected result built from the scalar scaler: flat U/V split, three
// plane scales, flat interleave.
std::vector<uint8_t> ExpectedInterp(const std::vector<uint8_t>& in, int inW, int inH, int outW,
                                    int outH, size_t outBytes) {
    // Starting from the sentinel matters for odd widths. Scaling to 13x5 fills 65 luma bytes and 2
    // * 6 * 2 = 24 chroma bytes, so the last 2 of the 91 bytes are expected unwritten.
    std::vector<uint8_t> out(outBytes, kSentinel);
    // Both sides are halved before multiplying: 7x9 gives 3 * 4 = 12 pairs, not 63 / 4 = 15.
    const int inC = (inW / 2) * (inH / 2);
    const int outC = (outW / 2) * (outH / 2);
    std::vector<uint8_t> u(inC), v(inC), uo(outC), vo(outC);
    // Pairs are read as one run without regard to rows. With width 7, pair 3 takes its U from the
    // last byte of chroma row 0 and its V from the first byte of row 1.
    for (int k = 0; k < inC; ++k) {
        u[k] = in[inW * inH + 2 * k];
        v[k] = in[inW * inH + 2 * k + 1];
    }
    // The reference calls are checked with EXPECT_EQ because the fatal ASSERT_ macros return
    // without a value, which does not compile in a function returning a vector.
    EXPECT_EQ(
        lorvan::ref::ImageScaleLanczosFixedMono(in.data(), inW, inH, out.data(), outW, outH, outW),
        0);
    EXPECT_EQ(lorvan::ref::ImageScaleLanczosFixedMono(u.data(), inW / 2, inH / 2, uo.data(),
                                                      outW / 2, outH / 2, outW / 2),
              0);
    EXPECT_EQ(lorvan::ref::ImageScaleLanczosFixedMono(v.data(), inW / 2, inH / 2, vo.data(),
                                                      outW / 2, outH / 2, outW / 2),
              0);
    // The interleave is as flat as the split, so for an odd output width the pairs again cross row
    // boundaries and the unwritten bytes gather at the end of the buffer.
    for (int k = 0; k < outC; ++k) {
        out[outW * outH + 2 * k] = uo[k];
        out[outW * outH + 2 * k + 1] = vo[k];
    }
    return out;
}

// Each size pair is scaled from a random image and compared with the plane-by-plane reference
// result, including the bytes that neither of them writes.
TEST_F(InterpYuvTest, ScalesLumaAndBothChromaPlanes) {
    // The last four: halving and doubling, as between the working square and
    // a 1024 rectangle, and odd chroma widths whose flat runs cross the rows.
    const int sizes[][4] = {
        {8, 8, 16, 16},      {16, 12, 8, 6},      {7, 9, 13, 5},       {6, 6, 3, 3},
        {4, 4, 8, 8},        {5, 5, 4, 4},        {10, 2, 20, 4},      {2, 2, 6, 6},
        {64, 48, 48, 64},    {33, 17, 66, 35},    {512, 512, 96, 64},  {96, 64, 512, 512},
        {1024, 64, 512, 32}, {512, 32, 1024, 64}, {130, 66, 262, 134}, {262, 134, 130, 66},
    };
    uint32_t seed = 9;
    for (const auto& s : sizes) {
        const int inW = s[0], inH = s[1], outW = s[2], outH = s[3];
        // The row count is rounded before the width is applied: 7x9 has 27 / 2 = 13 rows, hence 91
        // bytes.
        const auto image = RandomBytes(static_cast<size_t>(inW * ((3 * inH) / 2)), ++seed);
        hostsim::Frame src(static_cast<uint32_t>(image.size()));
        resizetest::Fill(src, image);
        hostsim::Frame out(static_cast<uint32_t>(outW * ((3 * outH) / 2)));
        std::memset(out.data(), kSentinel, out.size());
        testlog::Clear();
        ASSERT_EQ(lorvan::InterpYuv(src.data(), inW, inH, out.data(), outW, outH), 0)
            << testlog::Dump();
        // Passing the real output size makes the expected buffer equally long, so leftover tail
        // bytes take part in the comparison.
        EXPECT_EQ(resizetest::Bytes(out), ExpectedInterp(image, inW, inH, outW, outH, out.size()))
            << inW << "x" << inH << " -> " << outW << "x" << outH;
        char line[96];
        std::snprintf(line, sizeof(line), "inW:%d, inH:%d, outW:%d, outH:%d", inW, inH, outW, outH);
        EXPECT_TRUE(HasAlgoLine(lorvan::kLogInfo, "InterpYuv", line));
        std::snprintf(line, sizeof(line), "outW: %d, outH: %d", outW, outH);
        EXPECT_TRUE(HasAlgoLine(lorvan::kLogInfo, "InterpYuv", line));
        // The logged address must be the caller's own output pointer, so the expected text is
        // formatted at run time from that pointer.
        std::snprintf(line, sizeof(line), "yuvResize :%p", static_cast<void*>(out.data()));
        EXPECT_TRUE(HasAlgoLine(lorvan::kLogInfo, "InterpYuv", line));
    }
}

// Equal sizes take a plain copy instead of the scaler. For 13x7 that is 13 * 10 = 130 bytes,
// whereas the scaling path would write only 91 + 36 = 127 and leave 3 at the end.
TEST_F(InterpYuvTest, SameSizeCopiesWithoutBuffers) {
    const int w = 13, h = 7;
    const auto image = RandomBytes(static_cast<size_t>(w * ((3 * h) / 2)), 5);
    // Eight extra bytes follow the image, and the first of them is checked below to catch a copy
    // that runs too far.
    std::vector<uint8_t> out(image.size() + 8, kSentinel);
    ASSERT_EQ(lorvan::InterpYuv(image.data(), w, h, out.data(), w, h), 0);
    EXPECT_EQ(0, std::memcmp(out.data(), image.data(), image.size()));
    EXPECT_EQ(out[image.size()], kSentinel);
    EXPECT_TRUE(HasAlgoLine(lorvan::kLogInfo, "InterpYuv",
                            "InterpYuv size input size is equal to output, skip."));
    EXPECT_EQ(hostsim::MallocCalls().size(), 0u);
    // Nothing to copy is a failed copy.
    testlog::Clear();
    // Sizes of 0x0 on both sides are also equal, so they reach the copy with a length of zero,
    // which is reported as an error and not treated as success.
    EXPECT_EQ(lorvan::InterpYuv(image.data(), 0, 0, out.data(), 0, 0), -1);
    EXPECT_TRUE(HasAlgoLine(lorvan::kLogError, "InterpYuv", "memcpy_s error!"));
}

// Working buffers, their host requests and their release order.
TEST_F(InterpYuvTest, HostBuffersInOrder) {
    // The planes are 4,200,000 and 4,400,000 bytes for luma, 1,050,000 and 1,100,000 for chroma,
    // so input, output and padded requests start from different sizes. U and V remain equal in
    // size and are told apart only by address in the release check.
    const int inW = 2100, inH = 2000, outW = 2200, outH = 2000;
    const auto image = RandomBytes(static_cast<size_t>(inW * ((3 * inH) / 2)), 77);
    std::vector<uint8_t> out(static_cast<size_t>(outW * ((3 * outH) / 2)));
    ASSERT_EQ(lorvan::InterpYuv(image.data(), inW, inH, out.data(), outW, outH), 0);
    const uint32_t expected[] = {
        HostRequest(inW * inH),                // yUptr
        HostRequest((inW / 2) * (inH / 2)),    // uUptr
        HostRequest((inW / 2) * (inH / 2)),    // vUptr
        HostRequest(outW * outH),              // yResizeUptr
        HostRequest((outW / 2) * (outH / 2)),  // uResizeUptr
        HostRequest((outW / 2) * (outH / 2)),  // vResizeUptr
        HostRequest((inW + 4) * (inH + 4)),    // padded luma
        HostRequest((inW / 2 + 4) * (inH / 2 + 4)),
        HostRequest((inW / 2 + 4) * (inH / 2 + 4)),
    };
    const auto calls = hostsim::MallocCalls();
    // Stops here on a wrong count, because the loops below index nine entries in both the calls
    // and the expected sizes.
    ASSERT_EQ(calls.size(), 9u);
    for (size_t k = 0; k < 9; ++k) {
        EXPECT_EQ(calls[k].size, expected[k]) << k;
    }
    // Each padded copy goes at once; the six go last created first.
    const size_t releaseOrder[] = {6, 7, 8, 5, 4, 3, 2, 1, 0};
    const auto frees = hostsim::FreeCalls();
    ASSERT_EQ(frees.size(), 9u);
    for (size_t k = 0; k < 9; ++k) {
        // Releases are matched by address to the request that produced them. Entry 3 of the order
        // is 5, so the fourth release must return the sixth buffer, vResizeUptr.
        EXPECT_EQ(frees[k].address, calls[releaseOrder[k]].result) << k;
    }
}

// A side of 1 halves to 0, so luma can be allocated but chroma cannot. The expected count is the
// number of buffers obtained first: for output 1x8 these are three input planes and the resized
// luma, hence 4.
TEST_F(InterpYuvTest, PlanesOfOneSampleFailAtTheChromaBuffers) {
    struct Case {
        int inW, inH, outW, outH;
        const char* line;
        size_t mallocs;
    };
    const Case cases[] = {
        {1, 8, 8, 8, "uUptr is error", 1},       {8, 1, 8, 8, "uUptr is error", 1},
        {8, 8, 1, 8, "uResizeUptr is error", 4}, {8, 8, 8, 1, "uResizeUptr is error", 4},
        {0, 8, 8, 8, "yUptr is error", 0},       {8, 8, 0, 8, "yResizeUptr is error", 3},
    };
    const auto image = RandomBytes(8 * 12, 4);
    for (const Case& c : cases) {
        hostsim::ResetCounters();
        testlog::Clear();
        std::vector<uint8_t> out(8 * 12, kSentinel);
        EXPECT_EQ(lorvan::InterpYuv(image.data(), c.inW, c.inH, out.data(), c.outW, c.outH), -1);
        EXPECT_TRUE(HasSizeLessThanZeroLine()) << testlog::Dump();
        EXPECT_TRUE(HasAlgoLine(lorvan::kLogError, "InterpYuv", c.line)) << testlog::Dump();
        // The count shows where the sequence stopped, and the next check shows that the buffers
        // already obtained were given back.
        EXPECT_EQ(hostsim::MallocCalls().size(), c.mallocs) << c.line;
        EXPECT_EQ(hostsim::LiveAllocations(), 0u);
        EXPECT_EQ(out, std::vector<uint8_t>(8 * 12, kSentinel));
    }
}

// Two negative sides must not multiply into a plane: such sizes fail before
// anything is read or written.
TEST_F(InterpYuvTest, NegativeSidesFailWithoutReading) {
    struct Case {
        int inW, inH, outW, outH;
        const char* line;
    };
    // The product of two negative sides looks valid: -2 * -2 is 4. The last case has equal sizes
    // on both sides and so ends in the copy path, with the copy's message.
    const Case cases[] = {
        {-2, -2, 8, 8, "yUptr is error"},
        {-8, 8, 8, 8, "yUptr is error"},
        {8, 8, -2, -2, "yResizeUptr is error"},
        {-2, -2, -2, -2, "memcpy_s error!"},
    };
    // One byte each way: any access beyond it is an overrun.
    const std::vector<uint8_t> image(1, 7);
    for (const Case& c : cases) {
        hostsim::ResetCounters();
        testlog::Clear();
        std::vector<uint8_t> out(1, kSentinel);
        EXPECT_EQ(lorvan::InterpYuv(image.data(), c.inW, c.inH, out.data(), c.outW, c.outH), -1);
        EXPECT_TRUE(HasAlgoLine(lorvan::kLogError, "InterpYuv", c.line)) << testlog::Dump();
        EXPECT_EQ(hostsim::LiveAllocations(), 0u);
        EXPECT_EQ(out[0], kSentinel);
    }
}

// Fails each of the nine requests of one call in turn. Wherever the failure falls, all earlier
// buffers must be released and the output must remain untouched.
TEST_F(InterpYuvTest, HostFailureAtEachBuffer) {
    const char* const lines[] = {"yUptr is error",       "uUptr is error",
                                 "vUptr is error",       "yResizeUptr is error",
                                 "uResizeUptr is error", "vResizeUptr is error"};
    const auto image = RandomBytes(16 * 24, 8);
    for (int n = 1; n <= 9; ++n) {
        hostsim::ResetCounters();
        testlog::Clear();
        std::vector<uint8_t> out(8 * 12, kSentinel);
        hostsim::FailMallocNumber(n);
        EXPECT_EQ(lorvan::InterpYuv(image.data(), 16, 16, out.data(), 8, 8), -1);
        // Requests 1 to 6 are the plane buffers, reported by InterpYuv under their own names in
        // request order. Requests 7 to 9 are made for the scaler, which reports them itself.
        if (n <= 6) {
            EXPECT_TRUE(HasAlgoLine(lorvan::kLogError, "InterpYuv", lines[n - 1]))
                << testlog::Dump();
        } else {
            // The padded copies of the luma and of each chroma plane.
            EXPECT_TRUE(HasAlgoLine(lorvan::kLogError, "ImageScaleLanczosFixedMono",
                                    "imgMirrorYUptr error"))
                << testlog::Dump();
        }
        EXPECT_EQ(hostsim::LiveAllocations(), 0u) << n;
        // Every plane's padded copy is obtained before any plane is written.
        EXPECT_EQ(out, std::vector<uint8_t>(8 * 12, kSentinel)) << n;
    }
}

// ---- ResizeToDstYUV ---------------------------------------------------------

class ResizeToDstYuvTest : public HostBuffersTest {};

// The expected rows come from scaling a hand-packed copy with InterpYuv, which the tests above tie
// to the reference, so only the removal and insertion of padding is new here.
TEST_F(ResizeToDstYuvTest, HonoursBothStrides) {
    struct Case {
        int inW, inH, inStride, outW, outH, outStride;
    };
    const Case cases[] = {
        {20, 14, 24, 9, 7, 13},  {16, 16, 16, 32, 32, 32},    {12, 8, 12, 24, 16, 30},
        {31, 9, 40, 16, 16, 16}, {64, 64, 80, 512, 512, 520},
    };
    uint32_t seed = 60;
    for (const Case& c : cases) {
        const int inRows = (3 * c.inH) / 2;
        const int outRows = (3 * c.outH) / 2;
        const auto image = RandomBytes(static_cast<size_t>(c.inStride * inRows), ++seed);
        std::vector<uint8_t> unpadded(static_cast<size_t>(c.inW * inRows));
        for (int r = 0; r < inRows; ++r) {
            // Packs the rows without padding. In the first case 21 rows of stride 24 shrink from
            // 504 bytes to 420.
            std::memcpy(&unpadded[r * c.inW], &image[r * c.inStride], c.inW);
        }
        // For an odd width the flat chroma run leaves the plane's last bytes.
        std::vector<uint8_t> direct(static_cast<size_t>(c.outW * outRows), kSentinel);
        ASSERT_EQ(lorvan::InterpYuv(unpadded.data(), c.inW, c.inH, direct.data(), c.outW, c.outH),
                  0);

        // The resize modifies its input, so it gets its own copy of the random image.
        hostsim::Frame in(static_cast<uint32_t>(image.size()));
        resizetest::Fill(in, image);
        hostsim::Frame out(static_cast<uint32_t>(c.outStride * outRows));
        std::memset(out.data(), kSentinel, out.size());
        testlog::Clear();
        ASSERT_EQ(lorvan::ResizeToDstYUV(in.data(), c.inW, c.inH, c.inStride, out.data(), c.outW,
                                         c.outH, c.outStride),
                  0);
        // The input is left unpadded in place.
        EXPECT_EQ(0, std::memcmp(in.data(), unpadded.data(), unpadded.size()));
        const auto result = resizetest::Bytes(out);
        for (int r = 0; r < outRows; ++r) {
            ASSERT_EQ(0, std::memcmp(&result[r * c.outStride], &direct[r * c.outW], c.outW))
                << "row " << r;
        }
        // Padding past what the unpadded result covered is never written.
        for (int r = 0; r < outRows; ++r) {
            for (int k = c.outW; k < c.outStride; ++k) {
                const int at = r * c.outStride + k;
                // Padding inside the area of the unpadded result may hold leftovers. For 9x7 with
                // stride 13 that area is 9 * 10 = 90 bytes, so row 0's padding at 9 to 12 is
                // skipped while row 7's at 100 to 103 must be untouched.
                if (at >= c.outW * outRows) {
                    ASSERT_EQ(result[at], kSentinel) << r << "," << k;
                }
            }
        }
        EXPECT_TRUE(HasAlgoLine(lorvan::kLogInfo, "ResizeToDstYUV", "Enter ResizeToDstYUV"));
        char line[64];
        std::snprintf(line, sizeof(line), "outYuv :%p", static_cast<void*>(out.data()));
        EXPECT_TRUE(HasAlgoLine(lorvan::kLogInfo, "ResizeToDstYUV", line)) << testlog::Dump();
        EXPECT_TRUE(HasAlgoLine(lorvan::kLogInfo, "ResizeToDstYUV", "Exit ResizeToDstYUV"));
    }
}

// Four failing calls share one input and one output. The output is compared once at the end, so
// none of the four may write to it.
TEST_F(ResizeToDstYuvTest, Failures) {
    std::vector<uint8_t> in(24 * 24, 1);
    std::vector<uint8_t> out(24 * 24, kSentinel);
    // Strides below the widths.
    EXPECT_EQ(lorvan::ResizeToDstYUV(in.data(), 16, 8, 15, out.data(), 8, 8, 8), -1);
    EXPECT_EQ(lorvan::ResizeToDstYUV(in.data(), 16, 8, 16, out.data(), 8, 8, 7), -1);
    EXPECT_EQ(testlog::Find("stride error").size(), 2u) << testlog::Dump();
    // The stride check has to come before the in-place unpadding, otherwise a refused call would
    // already have altered the input.
    EXPECT_EQ(in, std::vector<uint8_t>(24 * 24, 1));
    // Rows of width 0 cannot be moved.
    testlog::Clear();
    // Stride 0 is not below width 0, so the stride check lets this through and the first row move
    // reports the failure.
    EXPECT_EQ(lorvan::ResizeToDstYUV(in.data(), 0, 8, 0, out.data(), 8, 8, 8), -1);
    EXPECT_TRUE(HasAlgoLine(lorvan::kLogError, "MoveStride", "memmove_s error")) << testlog::Dump();
    // A failing resize is passed on, without the exit line.
    testlog::Clear();
    // Output width 1 halves to a chroma width of 0, which fails inside InterpYuv at its fifth
    // buffer.
    EXPECT_EQ(lorvan::ResizeToDstYUV(in.data(), 16, 8, 16, out.data(), 1, 8, 8), -1);
    EXPECT_TRUE(HasAlgoLine(lorvan::kLogError, "InterpYuv", "uResizeUptr is error"));
    EXPECT_FALSE(testlog::Contains("Exit ResizeToDstYUV"));
    EXPECT_EQ(out, std::vector<uint8_t>(24 * 24, kSentinel));
}

// The rectangle read where it lies in a frame gives what the crop gives,
// through the same lines and host requests, and the frame is left as it was.
TEST_F(ResizeToDstYuvTest, ViewOfTheFrameMatchesTheCrop) {
    struct Case {
        int left, top, w, h, outW, outH;
    };
    const Case cases[] = {
        {8, 16, 96, 56, 512, 512},  {0, 0, 64, 64, 64, 64}, {40, 8, 48, 32, 48, 32},
        {24, 32, 200, 120, 90, 60}, {3, 5, 30, 18, 17, 9},  {0, 0, 256, 184, 256, 184},
    };
    const int frameW = 256, frameH = 184, stride = 264;
    const auto image = RandomBytes(static_cast<size_t>(stride * ((3 * frameH) / 2)), 71);
    for (const Case& c : cases) {
        const lorvan::CropRegion region{c.left, c.top, c.w, c.h};
        const int outRows = (3 * c.outH) / 2;
        std::vector<uint8_t> crop(static_cast<size_t>(c.w * ((3 * c.h) / 2)));
        ASSERT_EQ(lorvan::CropYuv(image.data(), frameW, frameH, stride, region, crop.data(), c.w),
                  0);
        std::vector<uint8_t> want(static_cast<size_t>(c.outW * outRows), kSentinel);
        // The crop above belongs to the setup, so counters and log are cleared here to record the
        // resize alone.
        hostsim::ResetCounters();
        testlog::Clear();
        ASSERT_EQ(
            lorvan::ResizeToDstYUV(crop.data(), c.w, c.h, c.w, want.data(), c.outW, c.outH, c.outW),
            0);
        // Both records are taken by value, because the resets further down would otherwise clear
        // what the later comparison needs.
        const auto wantCalls = hostsim::MallocCalls();
        const std::vector<std::string> wantLines = testlog::TextsWithoutLineNumbers();

        hostsim::Frame frame(static_cast<uint32_t>(image.size()));
        resizetest::Fill(frame, image);
        std::vector<uint8_t> got(want.size(), kSentinel);
        hostsim::ResetCounters();
        testlog::Clear();
        // The view addresses the rectangle inside the frame. For {3, 5, 30, 18} it has to start
        // chroma on a V byte and at chroma row 2, as the crop does.
        const lorvan::Nv12View view = lorvan::CropRegionView(frame.data(), frameH, stride, region);
        ASSERT_EQ(lorvan::ResizeViewToDstYUV(view, c.w, c.h, got.data(), c.outW, c.outH, c.outW),
                  0);
        EXPECT_EQ(got, want) << c.w << "x" << c.h << " -> " << c.outW << "x" << c.outH;
        // ResizeToDstYUV packs its input in place, but a view shares memory with the rest of the
        // frame, so here the input must come back unchanged.
        EXPECT_EQ(resizetest::Bytes(frame), image);
        // Luma from the packed crop, chroma from the frame, as the chain
        // reads them.
        std::vector<uint8_t> mixed(want.size(), kSentinel);
        // Each plane of a view carries its own stride, which allows packed luma with stride c.w
        // next to chroma that keeps the frame's stride.
        const lorvan::Nv12View planes{crop.data(), c.w, view.chroma, view.chromaStride};
        hostsim::ResetCounters();
        ASSERT_EQ(
            lorvan::ResizeViewToDstYUV(planes, c.w, c.h, mixed.data(), c.outW, c.outH, c.outW), 0);
        EXPECT_EQ(mixed, want) << c.w << "x" << c.h << " luma packed";
        hostsim::ResetCounters();
        testlog::Clear();
        // The view is resized a second time because the mixed run in between replaced the recorded
        // requests, and the lists compared below must come from one such call.
        ASSERT_EQ(lorvan::ResizeViewToDstYUV(view, c.w, c.h, got.data(), c.outW, c.outH, c.outW),
                  0);
        const auto calls = hostsim::MallocCalls();
        ASSERT_EQ(calls.size(), wantCalls.size());
        for (size_t k = 0; k < calls.size(); ++k) {
            EXPECT_EQ(calls[k].size, wantCalls[k].size) << k;
        }
        const std::vector<std::string> lines = testlog::TextsWithoutLineNumbers();
        // The output address differs; every other line is the same.
        ASSERT_EQ(lines.size(), wantLines.size()) << testlog::Dump();
        for (size_t k = 0; k < lines.size(); ++k) {
            // Lines containing a printed pointer are skipped, as the two runs write to different
            // buffers.
            if (lines[k].find(":0x") == std::string::npos) {
                EXPECT_EQ(lines[k], wantLines[k]);
            }
        }
    }
    // An odd width reads its chroma as one flat run, which a frame's rows are
    // not: refused.
    std::vector<uint8_t> out(64 * 64, kSentinel);
    // In a packed image of width 9, pair 4 joins byte 8 of one chroma row with byte 0 of the next.
    // In a frame with stride 264 the byte after column 8 is column 9, outside the region.
    const lorvan::Nv12View view =
        lorvan::CropRegionView(image.data(), frameH, stride, {0, 0, 9, 8});
    EXPECT_EQ(lorvan::ResizeViewToDstYUV(view, 9, 8, out.data(), 16, 16, 16), -1);
    EXPECT_TRUE(
        HasAlgoLine(lorvan::kLogError, "ResizeToDstYUV", "odd width 9 needs an unpadded image"))
        << testlog::Dump();
    EXPECT_EQ(out, std::vector<uint8_t>(64 * 64, kSentinel));
}

}  // namespace
