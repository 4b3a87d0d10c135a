// The byte operations the NEON vector files share, for their operations
// structs to inherit. The struct lives in an anonymous namespace like the
// x86 ones, so each including file keeps its own copy.
#ifndef LORVAN_IMAGING_VECTOR_OPS_NEON_H
#define LORVAN_IMAGING_VECTOR_OPS_NEON_H

#include <arm_neon.h>

#include <cstdint>

namespace lorvan {
namespace {

struct NeonBytes {
    using Vec = uint8x16_t;
    static constexpr int kLanes = 16;
    static Vec Load(const uint8_t* p) { return vld1q_u8(p); }
    static void Store(uint8_t* p, Vec v) { vst1q_u8(p, v); }
    static Vec Min(Vec a, Vec b) { return vminq_u8(a, b); }
    static Vec Max(Vec a, Vec b) { return vmaxq_u8(a, b); }
    static Vec Zero() { return vdupq_n_u8(0); }
    static Vec Or(Vec a, Vec b) { return vorrq_u8(a, b); }
    static Vec CmpEq8(Vec a, Vec b) { return vceqq_u8(a, b); }
};

}  // namespace
}  // namespace lorvan

#endif  // LORVAN_IMAGING_VECTOR_OPS_NEON_H
