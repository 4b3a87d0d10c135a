// The row sets a family's selector can be asked for on this machine: the
// scalar rows (0) and each instruction set the build carries and the CPU
// runs, one at a time, so that every vector row is held to the scalar one.
#ifndef LORVAN_TESTS_ROW_FEATURES_H
#define LORVAN_TESTS_ROW_FEATURES_H

#include <string>
#include <vector>

#include "imaging/cpu_features.h"

namespace rowfeatures {

inline std::vector<unsigned> Sets() {
    std::vector<unsigned> sets{0u};
    for (unsigned f : {lorvan::kCpuNeon, lorvan::kCpuSse41, lorvan::kCpuAvx2}) {
        if (lorvan::CpuHas(f)) {
            sets.push_back(f);
        }
    }
    return sets;
}

inline std::string Name(unsigned set) {
    switch (set) {
        case 0:
            return "scalar";
        case lorvan::kCpuNeon:
            return "NEON";
        case lorvan::kCpuSse41:
            return "SSE4.1";
        case lorvan::kCpuAvx2:
            return "AVX2";
        default:
            return "features " + std::to_string(set);
    }
}

}  // namespace rowfeatures

#endif  // LORVAN_TESTS_ROW_FEATURES_H
