// Which vector row kernels this build carries and this CPU can run. Every
// family's row selector asks here, so one switch turns them all off. The
// bits and the targets come from one list, imaging/vector_targets.cmake.
#ifndef LORVAN_IMAGING_CPU_FEATURES_H
#define LORVAN_IMAGING_CPU_FEATURES_H

#include "lorvan_vector_targets.h"

namespace lorvan {

// One bit per vector target of the list, whether this build carries it or
// not: kCpuNeon, kCpuSse41, kCpuAvx2.
enum CpuFeature : unsigned {
#define LORVAN_CPU_FEATURE(name, feature, bit, label) feature = 1u << (bit),
    LORVAN_EVERY_VECTOR_TARGET(LORVAN_CPU_FEATURE)
#undef LORVAN_CPU_FEATURE
};

// Bits of CpuFeature that are both compiled in and supported by the CPU.
// 0 in a build with LORVAN_DISABLE_SIMD.
unsigned CpuFeatures();

// Whether the build carries and the CPU runs every target of `features`.
inline bool CpuHas(unsigned features) { return (CpuFeatures() & features) == features; }

// Starts from a family's table of _C rows and takes each vector target's
// table whose bit is in `features` and in CpuFeatures(), narrowest first, so
// that the widest wins. `VectorRows` names the family's table function,
// which each target's file defines as lorvan::<target>::VectorRows().
#define LORVAN_TAKE_TARGET_ROWS(name, feature, label, rows, features, VectorRows) \
    if (((features) & (feature)) != 0) {                                          \
        rows = name::VectorRows();                                                \
    }
#define LORVAN_TAKE_VECTOR_ROWS(rows, features, VectorRows)                                   \
    do {                                                                                      \
        const unsigned lorvanRunnable = CpuFeatures() & (features);                           \
        (void)lorvanRunnable;                                                                 \
        LORVAN_VECTOR_TARGETS_WITH(LORVAN_TAKE_TARGET_ROWS, rows, lorvanRunnable, VectorRows) \
    } while (false)

// In a rows header: declares lorvan::<target>::VectorRows(), returning the
// family's table Rows, for each vector target of the build.
#define LORVAN_DECLARE_TARGET_ROWS(name, feature, label, Rows, VectorRows) \
    namespace name {                                                       \
    Rows VectorRows();                                                     \
    }
#define LORVAN_DECLARE_VECTOR_ROWS(Rows, VectorRows) \
    LORVAN_VECTOR_TARGETS_WITH(LORVAN_DECLARE_TARGET_ROWS, Rows, VectorRows)

}  // namespace lorvan

#endif  // LORVAN_IMAGING_CPU_FEATURES_H
