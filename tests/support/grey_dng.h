// A small DNG made by hand, for the tests and the fuzz seeds of the photo
// tools' camera RAW input.
#ifndef LORVAN_TESTS_GREY_DNG_H
#define LORVAN_TESTS_GREY_DNG_H

#include <cstdint>
#include <vector>

namespace tooltest {

// A grey scene, darker on the left, through an RGGB mosaic whose camera sees
// red at half and blue at 0.8 of green, stored turned (orientation 6).
std::vector<uint8_t> GreyDng(int width, int height);

}  // namespace tooltest

#endif  // LORVAN_TESTS_GREY_DNG_H
