/*
 * Checks the 11-tap Gaussian blur at three levels: the integer kernel, the single-row routines and
 * the whole-plane entry point. The taps sum to 255 while each pass shifts right by 8 after adding
 * 127, and the exact values expected here follow from that arithmetic. Random planes are compared
 * with a reference blur that receives its taps from the same kernel builder, so the builder is
 * pinned separately by literal taps. Failure tests compare log lines, host requests and untouched
 * destinations, and clear the log or counters before the call they examine.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "imaging/gaussian_blur.h"
#include "imaging/gaussian_blur_rows.h"
#include "mask_test_util.h"
#include "reference/gaussian_blur_ref.h"
#include "row_features.h"

namespace {

using masktest::Plane;

class GaussianTest : public masktest::HostFixture {};

// Keeps at least one element, so the data pointer is usable for sizes of zero or less. A failing
// build is recorded here as a non-fatal failure and the zeroed taps are still returned.
std::vector<uint16_t> Kernel(int size, float sigma) {
    std::vector<uint16_t> taps(size > 0 ? size : 1, 0);
    EXPECT_EQ(lorvan::GetGaussianKernel(size, taps.data(), sigma), 0);
    return taps;
}

TEST_F(GaussianTest, KernelTaps) {
    // The centre tap, 23, is smaller than its neighbours of 24. Rounding the taps one by one
    // overshoots the total, and the excess is taken from the centre so that the sum is exactly
    // 255.
    EXPECT_EQ(Kernel(11, 11.0f),
              (std::vector<uint16_t>{22, 23, 23, 24, 24, 23, 24, 24, 23, 23, 22}));
    EXPECT_EQ(Kernel(3, 0.0f), (std::vector<uint16_t>{64, 127, 64}));
    EXPECT_EQ(Kernel(1, -1.0f), (std::vector<uint16_t>{255}));
    // Even sizes: the correction lands on index size / 2.
    EXPECT_EQ(Kernel(2, 1.0f), (std::vector<uint16_t>{128, 127}));
    // Size 11 never takes the fixed rows: sigma <= 0 means s = 2.0.
    EXPECT_EQ(Kernel(11, 0.0f), Kernel(11, 2.0f));
    EXPECT_EQ(Kernel(11, -3.0f), Kernel(11, 2.0f));
    // One scratch buffer per kernel, released.
    hostsim::ResetCounters();
    // Only the host request of this call matters, so its taps are discarded.
    Kernel(11, 11.0f);
    ASSERT_EQ(hostsim::MallocCalls().size(), 1u);
    EXPECT_EQ(hostsim::MallocCalls()[0].size, HostRequest(11 * sizeof(float), 4096));
}

// All sizes here are odd, where the correction falls on the middle tap and keeps the symmetry. An
// even size can lose it, as {128, 127} for size 2 shows.
TEST_F(GaussianTest, KernelsAreSymmetricAndSumTo255) {
    struct Case {
        int size;
        float sigma;
    };
    const Case cases[] = {{11, 11.0f}, {11, 0.5f}, {11, 1.3f}, {5, 0.0f},   {7, 0.0f},
                          {9, 0.0f},   {13, 3.0f}, {31, 4.0f}, {101, 0.7f}, {255, 40.0f}};
    for (const Case& c : cases) {
        const std::vector<uint16_t> taps = Kernel(c.size, c.sigma);
        int sum = 0;
        for (int i = 0; i < c.size; ++i) {
            // The sum has to be exact because a pass divides by 256 without looking at the taps: a
            // total other than 255 would change the brightness of flat areas.
            sum += taps[i];
            EXPECT_EQ(taps[i], taps[c.size - 1 - i]) << c.size << " " << c.sigma << " i " << i;
        }
        EXPECT_EQ(sum, 255) << c.size << " " << c.sigma;
    }
}

TEST_F(GaussianTest, KernelWithoutScratch) {
    // The nines show whether a failed build has written to the caller's taps.
    uint16_t taps[4] = {9, 9, 9, 9};
    EXPECT_EQ(lorvan::GetGaussianKernel(0, taps, 1.0f), -1);
    auto lines = testlog::TextsWithoutLineNumbers();
    // A size of 0 fails in two layers: the allocation wrapper refuses the empty request and the
    // kernel builder then reports that it has no scratch.
    ASSERT_EQ(lines.size(), 2u) << testlog::Dump();
    EXPECT_EQ(lines[0], "[E] host_memory.cpp: MakeUniquePtr   sz is less than zero.");
    EXPECT_EQ(lines[1], "[GetGaussianKernel] cf MALLOC failed!\n");
    EXPECT_EQ(testlog::Lines()[1].priority, 6);
    EXPECT_EQ(testlog::Lines()[1].tag, "LORVAN_AP_ALGO");

    testlog::Clear();
    // Here the size is valid and the host refuses the request. Only the last line is compared
    // below, since lower layers may log first.
    hostsim::FailMallocNumber(1);
    EXPECT_EQ(lorvan::GetGaussianKernel(3, taps, 1.0f), -1);
    lines = testlog::TextsWithoutLineNumbers();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "[GetGaussianKernel] cf MALLOC failed!\n");
    EXPECT_EQ(taps[0], 9);
}

// Even sizes with sigmas so small that every tap underflows leave no weight
// to normalise: no kernel (-1), the taps untouched, no buffer held.
TEST_F(GaussianTest, KernelWithoutWeight) {
    // The failure needs even sizes. An odd size has a tap at distance 0 whose weight is 1 for any
    // sigma, whereas the nearest taps of an even size lie half a step from the centre and can all
    // underflow to 0.
    struct Case {
        int size;
        float sigma;
    };
    const Case cases[] = {{10, 1e-30f}, {4, 1e-40f}, {2, 1e-20f}};
    for (const Case& c : cases) {
        testlog::Clear();
        std::vector<uint16_t> taps(static_cast<size_t>(c.size), 9);
        EXPECT_EQ(lorvan::GetGaussianKernel(c.size, taps.data(), c.sigma), -1) << c.size;
        EXPECT_EQ(taps, std::vector<uint16_t>(static_cast<size_t>(c.size), 9));
        const auto lines = testlog::TextsWithoutLineNumbers();
        ASSERT_FALSE(lines.empty());
        // Searching backwards from position 0 can only match at the start, so this compares the
        // prefix and leaves the rest of the line open.
        EXPECT_EQ(lines.back().rfind("[GetGaussianKernel] no kernel of size ", 0), 0u)
            << lines.back();
        EXPECT_EQ(hostsim::LiveAllocations(), 0u);
    }
}

TEST_F(GaussianTest, ConstantPlanes) {
    struct Case {
        uint8_t in, out;
    };
    // A flat value v becomes (255 * v + 127) >> 8 in each pass, which equals v up to 127 and v - 1
    // above. So 255 goes to 254 and then 253, while 128 drops to 127 and stays there.
    const Case cases[] = {{255, 253}, {170, 168}, {100, 100}, {127, 127}, {128, 127}, {0, 0}};
    for (const Case& c : cases) {
        Plane src(24, 17, 24);
        src.Fill(c.in);
        Plane dst(24, 17, 24);
        ASSERT_EQ(lorvan::GaussianBlurSmallKernel(src.data(), dst.data(), 24, 17, 11, 11.0f), 0);
        EXPECT_EQ(dst.Samples(), std::vector<uint8_t>(24 * 17, c.out)) << int(c.in);
    }
}

// The border mirrors around the edge sample: column -1 reads column 1 and column -5 reads column
// 5. A single bright column therefore reaches column 0 once if it is column 0 itself, twice if it
// is column 1 to 5, and not at all from column 6.
TEST_F(GaussianTest, MirrorDoesNotRepeatTheEdgeSample) {
    const std::vector<uint16_t> t = Kernel(11, 11.0f);
    // Half the tap sum, 255 >> 1 = 127. The taps are symmetric, so the five on one side are
    // counted twice.
    const uint32_t addend = (t[5] + 2u * (t[0] + t[1] + t[2] + t[3] + t[4])) >> 1;
    ASSERT_EQ(addend, 127u);
    struct Case {
        int column;
        uint32_t expected;  // first-pass value at column 0
    };
    // With these taps the four values are (127 + 23 * 255) >> 8 = 23, (127 + 48 * 255) >> 8 = 48,
    // (127 + 44 * 255) >> 8 = 44 and 127 >> 8 = 0. Repeating the edge sample would count column 0
    // twice.
    const Case cases[] = {
        {0, (addend + t[5] * 255u) >> 8},       // once, through the centre tap
        {1, (addend + 2u * t[4] * 255u) >> 8},  // twice, through tap 4 on both sides
        {5, (addend + 2u * t[0] * 255u) >> 8},
        {6, addend >> 8},  // out of reach
    };
    for (const Case& c : cases) {
        Plane src(16, 12, 16);
        src.Fill(0);
        // The stripe runs the full height, so all rows are alike and the vertical pass cannot hide
        // an error of the horizontal one.
        for (int y = 0; y < 12; ++y) {
            src.at(y, c.column) = 255;
        }
        Plane dst(16, 12, 16);
        std::vector<uint8_t> work(16 * 12, 0);
        // Calls the blur below the entry point because it takes the work plane as an argument,
        // which exposes the result of the first pass.
        ASSERT_EQ(lorvan::GaussianBlur11x11U8(src.data(), dst.data(), work.data(), 16, 12, 16, 16,
                                              11, 11.0f),
                  0);
        for (int y = 0; y < 12; ++y) {
            EXPECT_EQ(work[y * 16], c.expected) << "column " << c.column;
        }
        // Every row of the work plane is the same, so the second pass maps v to
        // (255 * v + 127) >> 8.
        EXPECT_EQ(dst.at(6, 0), (255u * c.expected + 127u) >> 8);
    }
}

TEST_F(GaussianTest, BrightSampleSpreadsOverElevenByEleven) {
    Plane src(40, 40, 40);
    src.Fill(0);
    // The bright sample is at least 19 samples from each edge, so mirroring plays no part and the
    // response is the kernel alone.
    src.at(20, 20) = 255;
    Plane dst(40, 40, 40);
    ASSERT_EQ(lorvan::GaussianBlurSmallKernel(src.data(), dst.data(), 40, 40, 11, 0.8f), 0);
    const std::vector<uint16_t> t = Kernel(11, 0.8f);
    for (int y = 0; y < 40; ++y) {
        for (int x = 0; x < 40; ++x) {
            const int dy = y - 20, dx = x - 20;
            uint32_t expected = 0;
            if (dy >= -5 && dy <= 5 && dx >= -5 && dx <= 5) {
                // Each pass rounds down separately, so the expected value is computed in two
                // steps. Multiplying both taps first and shifting by 16 would give different
                // results. Outside the 11x11 square each pass yields 127 >> 8 = 0.
                const uint32_t h = (127u + t[5 - (dx < 0 ? -dx : dx)] * 255u) >> 8;
                expected = (127u + t[5 - (dy < 0 ? -dy : dy)] * h) >> 8;
            }
            ASSERT_EQ(dst.at(y, x), expected) << y << "," << x;
        }
    }
}

// Sizes 10 and 11 give the same blur and log nothing. Others fail in two ways: 14 and 1000 are
// refused before any host request, while 12, 13, 3 and -5 fail after the work buffer has been
// obtained, hence one request.
TEST_F(GaussianTest, KernelSizeDispatch) {
    Plane src(20, 20, 20);
    src.FillRandom(rng_);
    Plane eleven(20, 20, 20);
    ASSERT_EQ(lorvan::GaussianBlurSmallKernel(src.data(), eleven.data(), 20, 20, 11, 11.0f), 0);
    Plane ten(20, 20, 20);
    ASSERT_EQ(lorvan::GaussianBlurSmallKernel(src.data(), ten.data(), 20, 20, 10, 11.0f), 0);
    EXPECT_EQ(ten.Samples(), eleven.Samples());
    EXPECT_TRUE(testlog::Lines().empty()) << testlog::Dump();

    struct Case {
        int kernelSize;
        const char* line;
        size_t hostRequests;
    };
    const Case cases[] = {
        {12, "[GaussianBlurSmallKernel] GaussianBlurSmallKernel error!\n", 1},
        {13, "[GaussianBlurSmallKernel] GaussianBlurSmallKernel error!\n", 1},
        {3, "[GaussianBlurSmallKernel] GaussianBlurSmallKernel error!\n", 1},
        {-5, "[GaussianBlurSmallKernel] GaussianBlurSmallKernel error!\n", 1},
        {14,
         "[E] lorvan_pipeline.cpp: GaussianBlurSmallKernel   kernel size is out of "
         "range!\n",
         0},
        {1000,
         "[E] lorvan_pipeline.cpp: GaussianBlurSmallKernel   kernel size is out of "
         "range!\n",
         0},
    };
    for (const Case& c : cases) {
        testlog::Clear();
        hostsim::ResetCounters();
        Plane dst(20, 20, 20);
        EXPECT_EQ(
            lorvan::GaussianBlurSmallKernel(src.data(), dst.data(), 20, 20, c.kernelSize, 11.0f),
            -1);
        // A new plane holds the canary value, so this shows that a refused size leaves all 20 * 20
        // samples alone.
        EXPECT_EQ(dst.Samples(), std::vector<uint8_t>(400, masktest::kCanary));
        const auto lines = testlog::TextsWithoutLineNumbers();
        ASSERT_EQ(lines.size(), 1u) << testlog::Dump();
        EXPECT_EQ(lines[0], c.line);
        EXPECT_EQ(testlog::Lines()[0].priority, 6);
        EXPECT_EQ(hostsim::MallocCalls().size(), c.hostRequests);
    }
}

TEST_F(GaussianTest, HostBuffersInOrderAndFailures) {
    // A work plane above 1 MiB tells the two requests apart.
    const int width = 1100, height = 1000;
    Plane src(width, height, width);
    src.FillRandom(rng_, {0, 255});
    Plane dst(width, height, width);
    ASSERT_EQ(lorvan::GaussianBlurSmallKernel(src.data(), dst.data(), width, height, 11, 11.0f), 0);
    auto calls = hostsim::MallocCalls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].size, HostRequest(uint64_t{width} * height, 4096));  // puc_buff
    EXPECT_EQ(calls[1].size, HostRequest(11 * sizeof(float), 4096));        // kernel scratch
    auto frees = hostsim::FreeCalls();
    ASSERT_EQ(frees.size(), 2u);
    EXPECT_EQ(frees[0].address, calls[1].result);  // reverse order
    EXPECT_EQ(frees[1].address, calls[0].result);

    struct Case {
        int failAt;
        std::vector<std::string> lines;
    };
    // Failing request 1 hits the work plane and request 2 the kernel scratch. In the second case
    // the messages run from the innermost function outwards, because each caller adds its own line
    // when it sees the error.
    const Case cases[] = {
        {1, {"[GaussianBlurSmallKernel] puc_buff MALLOC failed!\n"}},
        {2,
         {"[GetGaussianKernel] cf MALLOC failed!\n",
          "[GaussianBlur11x11U8] GaussianBlur11x11U8 error!\n",
          "[GaussianBlurSmallKernel] GaussianBlurSmallKernel error!\n"}},
    };
    for (const Case& c : cases) {
        Plane out(32, 32, 32);
        Plane in(32, 32, 32);
        in.FillRandom(rng_);
        testlog::Clear();
        hostsim::FailMallocNumber(c.failAt);
        EXPECT_EQ(lorvan::GaussianBlurSmallKernel(in.data(), out.data(), 32, 32, 11, 11.0f), -1);
        std::vector<std::string> lines = testlog::TextsWithoutLineNumbers();
        // The allocator layer adds its own line for the failed host request.
        std::vector<std::string> own;
        for (const std::string& l : lines) {
            if (l.find("driver_mem_malloc") == std::string::npos) {
                own.push_back(l);
            }
        }
        // The filtered lines are compared as a whole list, so their order counts as well as their
        // text.
        EXPECT_EQ(own, c.lines) << testlog::Dump();
        EXPECT_EQ(out.Samples(), std::vector<uint8_t>(1024, masktest::kCanary));
    }
}

TEST_F(GaussianTest, EmptyAndTooSmallPlanes) {
    Plane src(20, 20, 20);
    src.FillRandom(rng_);
    Plane dst(20, 20, 20);
    // Width 0 makes the work plane 0 bytes, so the call already stops at its first buffer.
    EXPECT_EQ(lorvan::GaussianBlurSmallKernel(src.data(), dst.data(), 0, 20, 11, 11.0f), -1);
    EXPECT_EQ(
        testlog::TextsWithoutLineNumbers(),
        (std::vector<std::string>{"[E] host_memory.cpp: MakeUniquePtr   sz is less than zero.",
                                  "[GaussianBlurSmallKernel] puc_buff MALLOC failed!\n"}));

    struct Case {
        int width, height;
    };
    // One side of 9 is enough to be refused. For -10 by -10 the product is 100, a plausible buffer
    // size, so the sides themselves have to be examined.
    const Case cases[] = {{9, 20}, {20, 9}, {1, 1}, {-10, -10}};
    for (const Case& c : cases) {
        testlog::Clear();
        EXPECT_EQ(
            lorvan::GaussianBlurSmallKernel(src.data(), dst.data(), c.width, c.height, 11, 11.0f),
            -1);
        const auto lines = testlog::TextsWithoutLineNumbers();
        // Two lines are expected, and only the second, written by the entry point, is compared by
        // text.
        ASSERT_EQ(lines.size(), 2u) << testlog::Dump();
        EXPECT_EQ(lines[1], "[GaussianBlurSmallKernel] GaussianBlurSmallKernel error!\n");
    }
    EXPECT_EQ(dst.Samples(), std::vector<uint8_t>(400, masktest::kCanary));
    // The smallest accepted plane.
    testlog::Clear();
    // Ten samples per side suffice, and 9 do not, as the cases above show.
    EXPECT_EQ(lorvan::GaussianBlurSmallKernel(src.data(), dst.data(), 10, 10, 11, 11.0f), 0);
    EXPECT_TRUE(testlog::Lines().empty()) << testlog::Dump();
}

// Random sizes, strides and sigmas are blurred by both implementations. The first pass is compared
// as well as the result, so a mismatch points to the pass that caused it.
TEST_F(GaussianTest, MatchesReferenceOnRandomPlanes) {
    std::uniform_int_distribution<int> size(10, 60);
    std::uniform_int_distribution<int> pad(0, 9);
    std::uniform_real_distribution<float> sigma(0.3f, 12.0f);
    for (int iter = 0; iter < 200; ++iter) {
        // The first round is pinned to 10x10, as the random sizes might never hit the smallest
        // accepted plane.
        const int width = iter == 0 ? 10 : size(rng_);
        const int height = iter == 0 ? 10 : size(rng_);
        const int srcStride = width + pad(rng_);
        const int dstStride = width + pad(rng_);
        const float s = iter % 5 == 0 ? 11.0f : sigma(rng_);
        Plane src(width, height, srcStride);
        src.FillRandom(rng_);
        Plane work(width, height, width);
        Plane dst(width, height, dstStride);
        ASSERT_EQ(lorvan::GaussianBlur11x11U8(src.data(), dst.data(), work.data(), width, height,
                                              srcStride, dstStride, 11, s),
                  0);
        // The reference takes finished taps instead of a sigma, so they are built here with the
        // same size and sigma that the blur above was given.
        const std::vector<uint16_t> taps = Kernel(11, s);
        Plane rwork(width, height, width);
        Plane rdst(width, height, dstStride);
        lorvan::ref::GaussianBlur11x11U8(src.data(), rdst.data(), rwork.data(), width, height,
                                         srcStride, dstStride, taps.data());
        ASSERT_EQ(work.Samples(), rwork.Samples()) << width << "x" << height << " sigma " << s;
        ASSERT_EQ(dst.Samples(), rdst.Samples()) << width << "x" << height << " sigma " << s;
        ASSERT_TRUE(dst.PaddingIntact());

        // In place through the entry point gives the same plane.
        if (srcStride == width) {
            // The entry point has no stride arguments, so only sources without padding can be
            // passed to it.
            Plane same(width, height, width);
            same.CopyFrom(src);
            Plane apart(width, height, width);
            ASSERT_EQ(
                lorvan::GaussianBlurSmallKernel(src.data(), apart.data(), width, height, 11, s), 0);
            // The in-place run destroys its input. It therefore works on a copy, and the plane it
            // is compared with was blurred from the untouched source.
            ASSERT_EQ(
                lorvan::GaussianBlurSmallKernel(same.data(), same.data(), width, height, 11, s), 0);
            ASSERT_EQ(same.Samples(), apart.Samples());
        }
    }
}

// Runs each available set of row routines on the same random line and window and expects the
// results of the plain C rows exactly, at each width from 10 to 110.
TEST_F(GaussianTest, EveryRowSetMatchesTheScalarRows) {
    // Lines around the vector widths (16 and 32 columns, plus the five
    // mirrored columns each side), with small and large taps.
    std::uniform_int_distribution<int> any(0, 255);
    // Sigma 11 spreads the weight evenly, with no tap above 24, while 0.3 puts nearly all of it on
    // the centre tap.
    for (float sigma : {11.0f, 0.3f, 1.7f}) {
        const std::vector<uint16_t> taps = Kernel(11, sigma);
        // Since the taps sum to 255, the largest total is 255 * 255 + 127 = 65152. That fits an
        // unsigned 16-bit value but not a signed one, which matters to routines working in 16-bit
        // lanes.
        const uint16_t addend = static_cast<uint16_t>(lorvan::GaussianRoundingAddend(taps.data()));
        for (int width = 10; width <= 110; ++width) {
            std::vector<uint8_t> line(width);
            std::vector<std::vector<uint8_t>> rows(11, std::vector<uint8_t>(width));
            for (uint8_t& v : line)
                v = static_cast<uint8_t>(any(rng_));
            for (auto& r : rows) {
                for (uint8_t& v : r)
                    v = static_cast<uint8_t>(any(rng_));
            }
            const uint8_t* window[11];
            for (int i = 0; i < 11; ++i)
                window[i] = rows[i].data();
            std::vector<uint8_t> hWant(width, 0), vWant(width, 0);
            // The horizontal routine is given columns 5 to width - 5 only, where all eleven taps
            // find real samples. At width 10 the range is empty, and the output must then stay all
            // zero.
            lorvan::GaussHorizontalRow_C(line.data(), hWant.data(), 5, width - 5, taps.data(),
                                         addend);
            // The vertical routine covers the full width, since its window supplies eleven
            // complete rows.
            lorvan::GaussVerticalRow_C(window, vWant.data(), width, taps.data(), addend);
            for (unsigned set : rowfeatures::Sets()) {
                const lorvan::GaussianBlurRows r = lorvan::SelectGaussianBlurRows(set);
                std::vector<uint8_t> h(width, 0), v(width, 0);
                r.horizontal(line.data(), h.data(), 5, width - 5, taps.data(), addend);
                r.vertical(window, v.data(), width, taps.data(), addend);
                ASSERT_EQ(h, hWant) << rowfeatures::Name(set) << " width " << width;
                ASSERT_EQ(v, vWant) << rowfeatures::Name(set) << " width " << width;
            }
        }
    }
}

TEST_F(GaussianTest, EntryPointMatchesReferenceOnWidePlanes) {
    // The entry point keeps only a few work rows; the result is the reference's
    // for heights from the smallest up and widths past several vectors, in
    // place or not.
    struct Case {
        int width, height;
    };
    const Case cases[] = {{10, 10}, {11, 12}, {77, 10}, {200, 11}, {131, 23}, {64, 64}, {333, 17}};
    for (const Case& c : cases) {
        for (float sigma : {11.0f, 0.6f}) {
            Plane src(c.width, c.height, c.width);
            src.FillRandom(rng_);
            const std::vector<uint16_t> taps = Kernel(11, sigma);
            Plane rwork(c.width, c.height, c.width);
            Plane rdst(c.width, c.height, c.width);
            // The reference result is computed before the in-place call further down overwrites
            // the source.
            lorvan::ref::GaussianBlur11x11U8(src.data(), rdst.data(), rwork.data(), c.width,
                                             c.height, c.width, c.width, taps.data());
            Plane dst(c.width, c.height, c.width);
            ASSERT_EQ(lorvan::GaussianBlurSmallKernel(src.data(), dst.data(), c.width, c.height, 11,
                                                      sigma),
                      0);
            EXPECT_EQ(dst.Samples(), rdst.Samples()) << c.width << "x" << c.height;
            ASSERT_EQ(lorvan::GaussianBlurSmallKernel(src.data(), src.data(), c.width, c.height, 11,
                                                      sigma),
                      0);
            EXPECT_EQ(src.Samples(), rdst.Samples()) << "in place " << c.width << "x" << c.height;
            // A destination seven rows into the source still gets the blur of
            // the source as it was.
            std::vector<uint8_t> shared((c.height + 7) * c.width);
            Plane again(c.width, c.height, c.width);
            again.FillRandom(rng_);
            Plane rshifted(c.width, c.height, c.width);
            // The reference reads the separate plane and not the shared buffer, whose source rows
            // are about to be overwritten.
            lorvan::ref::GaussianBlur11x11U8(again.data(), rshifted.data(), rwork.data(), c.width,
                                             c.height, c.width, c.width, taps.data());
            const std::vector<uint8_t> in = again.Samples();
            std::copy(in.begin(), in.end(), shared.begin());
            // Output row 0 lands on source row 7, which output rows 2 to 12 still depend on with a
            // reach of 5. The blur therefore has to take in source rows before it writes over
            // them.
            ASSERT_EQ(lorvan::GaussianBlurSmallKernel(shared.data(), shared.data() + 7 * c.width,
                                                      c.width, c.height, 11, sigma),
                      0);
            EXPECT_EQ(std::vector<uint8_t>(shared.begin() + 7 * c.width, shared.end()),
                      rshifted.Samples())
                << "overlapping " << c.width << "x" << c.height;
        }
    }
}

// Rows handed on as they are finished: every row once, in order, equal to the
// blurred plane's row; without the plane kept, the destination is not
// touched once the blur's scratch has room for the row (12 rows or more).
TEST_F(GaussianTest, RowsHandedOnMatchThePlane) {
    // Collects what the sink receives. The width is stored because the callback is handed only a
    // row pointer and a row number.
    struct Seen {
        int width;
        std::vector<uint8_t> rows;
        std::vector<int> order;
    };
    // The lambda captures nothing, so it can serve as a plain function pointer, and its state
    // arrives through the context argument. Samples are copied during the call, so the row pointer
    // need not stay valid afterwards.
    const auto take = [](void* context, int y, const uint8_t* row) {
        Seen& seen = *static_cast<Seen*>(context);
        seen.order.push_back(y);
        seen.rows.insert(seen.rows.end(), row, row + seen.width);
    };
    const int sizes[][2] = {{10, 10}, {37, 11}, {23, 12}, {64, 40}, {300, 17}};
    for (const auto& size : sizes) {
        const int width = size[0], height = size[1];
        Plane src(width, height, width);
        src.FillRandom(rng_);
        Plane plane(width, height, width);
        // The baseline is the same blur without a sink.
        ASSERT_EQ(
            lorvan::GaussianBlurSmallKernel(src.data(), plane.data(), width, height, 11, 11.0f), 0);
        std::vector<int> order(height);
        for (int y = 0; y < height; ++y) {
            order[y] = y;
        }
        // The rows handed on must be identical in both modes. Only the treatment of the
        // destination differs.
        for (const bool keepPlane : {true, false}) {
            Seen seen{width, {}, {}};
            Plane dst(width, height, width);
            dst.Fill(0xA5);
            ASSERT_EQ(
                lorvan::GaussianBlurSmallKernel(src.data(), dst.data(), width, height, 11, 11.0f,
                                                lorvan::BlurRowSink{take, &seen}, keepPlane),
                0);
            // Comparing the whole order catches missing, repeated and swapped rows at once.
            EXPECT_EQ(seen.order, order);
            EXPECT_EQ(seen.rows, plane.Samples()) << width << "x" << height;
            if (keepPlane) {
                EXPECT_EQ(dst.Samples(), plane.Samples());
            } else if (height >= 12) {
                // For heights 10 and 11 without the plane kept, the destination contents are left
                // unchecked, since the blur may use it there.
                EXPECT_EQ(dst.Samples(), std::vector<uint8_t>(width * height, 0xA5));
            }
        }
    }
    // A failing blur hands on nothing.
    Seen seen{20, {}, {}};
    // Height 9 is below the accepted minimum of 10, so the call fails and the sink must not have
    // been called even once.
    Plane src(20, 9, 20);
    Plane dst(20, 9, 20);
    EXPECT_EQ(lorvan::GaussianBlurSmallKernel(src.data(), dst.data(), 20, 9, 11, 11.0f,
                                              lorvan::BlurRowSink{take, &seen}, false),
              -1);
    EXPECT_TRUE(seen.order.empty());
}

}  // namespace
