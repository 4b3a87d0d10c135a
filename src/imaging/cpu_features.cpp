#include "imaging/cpu_features.h"

namespace lorvan {

unsigned CpuFeatures() {
    unsigned features = 0;
#if defined(LORVAN_SIMD_NEON)
    features |= kCpuNeon;
#endif
#if defined(LORVAN_SIMD_X86)
    // Reads cpuid once per process; needed before the checks when called
    // from a constructor, harmless otherwise.
    __builtin_cpu_init();
    if (__builtin_cpu_supports("sse4.1")) {
        features |= kCpuSse41;
    }
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) {
        features |= kCpuAvx2;
    }
#endif
    return features;
}

}  // namespace lorvan
