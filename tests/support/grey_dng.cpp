/*
 * Builds a small uncompressed little-endian DNG of a mosaicked grey scene in memory. The bytes go
 * in file order: an 8-byte header, the samples, the directory, then the values too long for their
 * directory entries. Each offset follows from the size of what precedes it, so the parts must be
 * appended in that order, and the header's directory offset is filled in last. The helpers write
 * numbers byte by byte, which keeps the output independent of the host's byte order.
 */
#include "grey_dng.h"

#include <cmath>
#include <cstring>

namespace tooltest {

std::vector<uint8_t> GreyDng(int width, int height) {
    std::vector<uint8_t> file(8, 0);
    std::memcpy(file.data(), "II*\0", 4);
    struct Entry {
        uint16_t tag, type;
        uint32_t count;
        std::vector<uint8_t> data;
    };
    auto shorts = [](std::vector<uint16_t> v) {
        std::vector<uint8_t> b;
        for (uint16_t x : v) {
            b.push_back(static_cast<uint8_t>(x));
            b.push_back(static_cast<uint8_t>(x >> 8));
        }
        return b;
    };
    auto longs = [](std::vector<uint32_t> v) {
        std::vector<uint8_t> b;
        for (uint32_t x : v) {
            for (int i = 0; i < 4; ++i)
                b.push_back(static_cast<uint8_t>(x >> (8 * i)));
        }
        return b;
    };
    // Each value becomes a numerator over 10000, eight bytes in all: 3.2406 is stored as
    // 32406/10000. Negative values pass through int32_t to keep their two's complement bits.
    auto rationals = [&](std::vector<double> v, bool isSigned) {
        std::vector<uint32_t> words;
        for (double x : v) {
            words.push_back(static_cast<uint32_t>(
                isSigned ? static_cast<int32_t>(std::lround(x * 10000)) : std::lround(x * 10000)));
            words.push_back(10000);
        }
        return longs(words);
    };
    // The terminating zero is kept because TIFF counts it: "Lorvan" has count 7.
    auto text = [](const char* s) { return std::vector<uint8_t>(s, s + std::strlen(s) + 1); };
    // The scene: grey, brighter on the right, mosaicked.
    std::vector<uint16_t> samples(static_cast<size_t>(width) * height);
    // These gains equal the neutral in tag 50728, so white balancing turns the scene grey again.
    // The left half holds 6000, 12000 and 9600, and the brightest sample, 36000, stays below the
    // white level of 65535.
    const double gain[3] = {0.5, 1.0, 0.8};
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const int colour = (y % 2) + (x % 2);  // 0 red, 1 green, 2 blue
            const double grey = x < width / 2 ? 12000 : 36000;
            samples[static_cast<size_t>(y) * width + x] =
                static_cast<uint16_t>(grey * gain[colour]);
        }
    }
    const std::vector<uint8_t> pixels = shorts(samples);
    const uint32_t pixelsAt = 8;
    file.insert(file.end(), pixels.begin(), pixels.end());
    // TIFF wants the tags in ascending order. The third field counts values, not bytes: nine
    // rationals take 72 bytes.
    const std::vector<Entry> entries = {
        {254, 4, 1, longs({0})},
        {256, 4, 1, longs({static_cast<uint32_t>(width)})},
        {257, 4, 1, longs({static_cast<uint32_t>(height)})},
        {258, 3, 1, shorts({16})},
        {259, 3, 1, shorts({1})},
        {262, 3, 1, shorts({32803})},
        {271, 2, 7, text("Lorvan")},
        {272, 2, 8, text("Night 7")},
        {273, 4, 1, longs({pixelsAt})},
        {274, 3, 1, shorts({6})},
        {277, 3, 1, shorts({1})},
        {278, 4, 1, longs({static_cast<uint32_t>(height)})},
        {279, 4, 1, longs({static_cast<uint32_t>(pixels.size())})},
        {284, 3, 1, shorts({1})},
        {33421, 3, 2, shorts({2, 2})},
        {33422, 1, 4, {0, 1, 1, 2}},
        {50706, 1, 4, {1, 4, 0, 0}},
        {50707, 1, 4, {1, 1, 0, 0}},
        {50708, 2, 12, text("Lorvan Test")},
        {50714, 5, 1, rationals({0}, false)},
        {50717, 4, 1, longs({65535})},
        // Camera space is linear sRGB: XYZ to linear sRGB.
        {50721, 10, 9,
         rationals({3.2406, -1.5372, -0.4986, -0.9689, 1.8758, 0.0415, 0.0557, -0.2040, 1.0570},
                   true)},
        {50728, 5, 3, rationals({0.5, 1.0, 0.8}, false)},
        {50778, 3, 1, shorts({21})},
    };
    // The directory, then the values that do not fit in their entries.
    const uint32_t ifdAt = static_cast<uint32_t>(file.size());
    // Entry count, twelve bytes per entry, then the offset of the next directory.
    const size_t ifdSize = 2 + 12 * entries.size() + 4;
    std::vector<uint8_t> ifd, extra;
    const std::vector<uint8_t> count = shorts({static_cast<uint16_t>(entries.size())});
    ifd.insert(ifd.end(), count.begin(), count.end());
    for (const Entry& e : entries) {
        const std::vector<uint8_t> head = shorts({e.tag, e.type});
        const std::vector<uint8_t> n = longs({e.count});
        ifd.insert(ifd.end(), head.begin(), head.end());
        ifd.insert(ifd.end(), n.begin(), n.end());
        std::vector<uint8_t> value = e.data;
        // The offset is taken before the value is appended. "Lorvan" lands at ifdAt + ifdSize, and
        // its seven bytes are padded to eight so that the next offset stays even, as TIFF
        // requires.
        if (value.size() > 4) {
            const std::vector<uint8_t> at =
                longs({static_cast<uint32_t>(ifdAt + ifdSize + extra.size())});
            extra.insert(extra.end(), value.begin(), value.end());
            if (extra.size() % 2)
                extra.push_back(0);
            value = at;
        }
        // Short values sit at the start of the four-byte field, zeros after them.
        value.resize(4, 0);
        ifd.insert(ifd.end(), value.begin(), value.end());
    }
    // A zero offset ends the chain of directories.
    ifd.insert(ifd.end(), 4, 0);
    file.insert(file.end(), ifd.begin(), ifd.end());
    file.insert(file.end(), extra.begin(), extra.end());
    for (int i = 0; i < 4; ++i)
        file[4 + i] = static_cast<uint8_t>(ifdAt >> (8 * i));
    return file;
}

}  // namespace tooltest
