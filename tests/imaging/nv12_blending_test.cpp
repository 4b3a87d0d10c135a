#include "imaging/nv12_blending.h"

#include <gtest/gtest.h>

#include <vector>

#include "resize_test_support.h"

namespace {

using resizetest::HasErrorLine;
using resizetest::RandomBytes;

constexpr const char* kFile = "lorvan_pipeline.cpp";
constexpr const char* kFn = "YuvNv12Blending";

// A 16 x 10 frame with stride 20 in a guarded buffer, and a rectangle image.
class YuvNv12BlendingTest : public ::testing::Test {
protected:
    static constexpr int kHeight = 10;
    static constexpr int kStride = 20;
    static constexpr uint32_t kFrameBytes = kStride * (kHeight + kHeight / 2);

    void SetUp() override {
        testlog::Clear();
        before_ = RandomBytes(kFrameBytes, 21);
        resizetest::Fill(frame_, before_);
    }

    int Blend(const std::vector<uint8_t>& rect, int uvWidth, int height, int srcStride,
              std::vector<int32_t> roi) {
        return lorvan::YuvNv12Blending(frame_.data(), 0, kHeight, kStride, rect.data(), uvWidth,
                                       height, srcStride, roi.data());
    }

    // The frame as a correct write of `rect` at (left, top) leaves it.
    std::vector<uint8_t> Expected(const std::vector<uint8_t>& rect, int left, int top, int width,
                                  int uvWidth, int height, int srcStride) const {
        std::vector<uint8_t> f = before_;
        for (int i = 0; i < height; ++i) {
            std::memcpy(&f[(top + i) * kStride + left], &rect[i * srcStride], width);
        }
        for (int j = 0; j < height / 2; ++j) {
            std::memcpy(&f[(kHeight + top / 2 + j) * kStride + (left & ~1)],
                        &rect[(height + j) * srcStride], uvWidth);
        }
        return f;
    }

    hostsim::Frame frame_{kFrameBytes};
    std::vector<uint8_t> before_;
};

TEST_F(YuvNv12BlendingTest, WritesRowsAtThePlace) {
    struct Case {
        int left, top, width, uvWidth, height, srcStride, bottom;
    };
    const Case cases[] = {
        {5, 3, 6, 6, 3, 6, 6},       // odd left and top: chroma from byte 4 of chroma row 1
        {0, 0, 16, 16, 10, 16, 10},  // whole frame width and height
        {4, 2, 8, 8, 1, 8, 3},       // one row: luma only
        {2, 4, 14, 14, 6, 16, 10},   // touching right and bottom, padded source rows
        {7, 1, 4, 4, 2, 5, 30},      // bottom far below top + height changes nothing
        {16, 0, 4, 4, 4, 4, 4},      // into the stride padding, still inside the frame
        {3, 5, 3, 4, 5, 4, 9},       // uvWidth one more than the luma width
    };
    for (const Case& c : cases) {
        SetUp();
        const auto rect = RandomBytes(static_cast<size_t>(c.srcStride * (c.height + c.height / 2)),
                                      c.left + 100u * c.top);
        hostsim::Frame src(static_cast<uint32_t>(rect.size()));
        resizetest::Fill(src, rect);
        const int32_t roi[4] = {c.left, c.top, c.left + c.width, c.bottom};
        ASSERT_EQ(lorvan::YuvNv12Blending(frame_.data(), 0, kHeight, kStride, src.data(), c.uvWidth,
                                          c.height, c.srcStride, roi),
                  0)
            << testlog::Dump();
        EXPECT_EQ(resizetest::Bytes(frame_),
                  Expected(rect, c.left, c.top, c.width, c.uvWidth, c.height, c.srcStride))
            << c.left << "," << c.top;
        EXPECT_TRUE(testlog::Lines().empty()) << testlog::Dump();
    }
}

TEST_F(YuvNv12BlendingTest, OddLeftAndTopLandings) {
    std::vector<uint8_t> rect(6 * 4);
    for (size_t k = 0; k < rect.size(); ++k) {
        rect[k] = static_cast<uint8_t>(200 + k);
    }
    ASSERT_EQ(Blend(rect, 6, 3, 6, {5, 3, 11, 6}), 0);
    const auto f = resizetest::Bytes(frame_);
    EXPECT_EQ(f[3 * kStride + 5], 200);  // luma row 3, column 5
    EXPECT_EQ(f[3 * kStride + 4], before_[3 * kStride + 4]);
    EXPECT_EQ(f[(kHeight + 1) * kStride + 4], 218);  // chroma row 1, byte 4
    EXPECT_EQ(f[(kHeight + 1) * kStride + 3], before_[(kHeight + 1) * kStride + 3]);
    EXPECT_EQ(f[(kHeight + 1) * kStride + 10], before_[(kHeight + 1) * kStride + 10]);
}

TEST_F(YuvNv12BlendingTest, EmptyRowsFailAtTheFirstCopy) {
    const std::vector<uint8_t> rect(64, 7);
    EXPECT_EQ(Blend(rect, 4, 4, 4, {3, 2, 3, 6}), -1);  // width 0
    EXPECT_TRUE(HasErrorLine(kFile, kFn, "YuvNv12Blending h: 0")) << testlog::Dump();
    EXPECT_EQ(resizetest::Bytes(frame_), before_);

    testlog::Clear();
    EXPECT_EQ(Blend(rect, 0, 4, 4, {3, 2, 7, 6}), -1);  // chroma width 0
    EXPECT_TRUE(HasErrorLine(kFile, kFn, "YuvNv12Blending UV h: 0")) << testlog::Dump();

    testlog::Clear();
    SetUp();
    EXPECT_EQ(Blend(rect, 4, 0, 4, {3, 2, 7, 6}), 0);  // no rows
    EXPECT_EQ(resizetest::Bytes(frame_), before_);
}

TEST_F(YuvNv12BlendingTest, RejectsRectanglesOutsideTheFrame) {
    struct Case {
        int32_t roi[4];
        int uvWidth, height, srcStride;
    };
    const Case cases[] = {
        {{2, 5, 6, 4}, 4, 2, 4},    // bottom above top
        {{2, -2, 6, 4}, 4, 2, 4},   // negative top
        {{-1, 2, 3, 4}, 4, 2, 4},   // negative left
        {{6, 2, 5, 4}, 4, 2, 4},    // right before left
        {{18, 2, 21, 4}, 4, 2, 4},  // luma rows past the stride
        {{2, 8, 6, 10}, 4, 3, 4},   // rows past the frame's height
        {{17, 2, 20, 4}, 5, 2, 5},  // chroma columns 16 .. 20 past the stride
        {{2, 2, 6, 4}, 4, -1, 4},   // negative height
        {{2, 2, 6, 4}, -4, 2, 4},   // negative chroma width
        {{2, 2, 6, 4}, 4, 2, 3},    // source rows shorter than the copy
        {{2, 2, 6, 4}, 5, 2, 4},    // source rows shorter than the chroma copy
    };
    const std::vector<uint8_t> rect(256, 9);
    for (const Case& c : cases) {
        testlog::Clear();
        EXPECT_EQ(
            Blend(rect, c.uvWidth, c.height, c.srcStride, {c.roi[0], c.roi[1], c.roi[2], c.roi[3]}),
            -1)
            << c.roi[0] << "," << c.roi[1];
        EXPECT_TRUE(HasErrorLine(kFile, kFn, "YuvNv12Blending invalid param")) << testlog::Dump();
        EXPECT_EQ(resizetest::Bytes(frame_), before_);
    }
    testlog::Clear();
    EXPECT_EQ(
        lorvan::YuvNv12Blending(frame_.data(), 0, kHeight, kStride, rect.data(), 4, 2, 4, nullptr),
        -1);
    EXPECT_TRUE(HasErrorLine(kFile, kFn, "YuvNv12Blending invalid param"));
}

}  // namespace
