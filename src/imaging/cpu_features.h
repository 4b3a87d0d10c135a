// Which vector row kernels this build carries and this CPU can run. Every
// family's row selector asks here, so one switch turns them all off.
#ifndef LORVAN_IMAGING_CPU_FEATURES_H
#define LORVAN_IMAGING_CPU_FEATURES_H

namespace lorvan {

enum CpuFeature : unsigned {
    kCpuNeon = 1u << 0,  // 64-bit Arm Advanced SIMD (always there on arm64)
    kCpuSse41 = 1u << 1,
    kCpuAvx2 = 1u << 2,  // with FMA, which every AVX2 core has
};

// Bits of CpuFeature that are both compiled in and supported by the CPU.
// 0 in a build with LORVAN_DISABLE_SIMD.
unsigned CpuFeatures();

inline bool CpuHas(unsigned features) { return (CpuFeatures() & features) == features; }

}  // namespace lorvan

#endif  // LORVAN_IMAGING_CPU_FEATURES_H
