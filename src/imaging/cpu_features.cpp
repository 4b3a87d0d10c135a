#include "imaging/cpu_features.h"

namespace lorvan {

unsigned CpuFeatures() {
    unsigned features = 0;
#if defined(__x86_64__)
    // Reads cpuid once per process; needed before the checks when called
    // from a constructor, harmless otherwise.
    __builtin_cpu_init();
#endif
#define LORVAN_ADD_FEATURE(name, feature, label) \
    if (LORVAN_VECTOR_TARGET_RUNS_##name()) {    \
        features |= feature;                     \
    }
    LORVAN_VECTOR_TARGETS(LORVAN_ADD_FEATURE)
#undef LORVAN_ADD_FEATURE
    return features;
}

}  // namespace lorvan
