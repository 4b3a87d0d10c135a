// The row sets a family's selector can be asked for on this machine: the
// scalar rows (0) and each vector target of the list that the build carries
// and the CPU runs, one at a time, so that every vector row is held to the
// scalar one.
#ifndef LORVAN_TESTS_ROW_FEATURES_H
#define LORVAN_TESTS_ROW_FEATURES_H

#include <string>
#include <vector>

#include "imaging/cpu_features.h"

namespace rowfeatures {

inline std::vector<unsigned> Sets() {
    std::vector<unsigned> sets{0u};
#define LORVAN_RUNNABLE_TARGET(name, feature, label) \
    if (lorvan::CpuHas(lorvan::feature)) {           \
        sets.push_back(lorvan::feature);             \
    }
    LORVAN_VECTOR_TARGETS(LORVAN_RUNNABLE_TARGET)
#undef LORVAN_RUNNABLE_TARGET
    return sets;
}

inline std::string Name(unsigned set) {
    if (set == 0) {
        return "scalar";
    }
#define LORVAN_TARGET_LABEL(name, feature, bit, label) \
    if (set == lorvan::feature) {                      \
        return label;                                  \
    }
    LORVAN_EVERY_VECTOR_TARGET(LORVAN_TARGET_LABEL)
#undef LORVAN_TARGET_LABEL
    return "features " + std::to_string(set);
}

}  // namespace rowfeatures

#endif  // LORVAN_TESTS_ROW_FEATURES_H
