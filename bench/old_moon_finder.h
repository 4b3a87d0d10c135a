// The finder the benchmark holds the photo tool's moon finder beside.
#ifndef LORVAN_BENCH_OLD_MOON_FINDER_H
#define LORVAN_BENCH_OLD_MOON_FINDER_H

#include <cstdint>

#include "moon_finder.h"

namespace old_finder {

lorvan_tool::MoonSearch OldFindMoon(const uint8_t* luma, int width, int height, int stride);

}  // namespace old_finder

#endif  // LORVAN_BENCH_OLD_MOON_FINDER_H
