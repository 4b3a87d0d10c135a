// The two rules the primitives use for samples beyond the edge of a line of
// n samples, one helper each.
#ifndef LORVAN_IMAGING_BORDER_H
#define LORVAN_IMAGING_BORDER_H

#include <cstdint>

namespace lorvan {

// Reflection about the edge sample, which is not repeated: ... 2, 1 | 0 ..
// n - 1 | n - 2, n - 3 ..., folded again for indices that reach past the
// opposite edge. 0 for n <= 1.
inline int ReflectIndex(int k, int n) {
    if (k >= 0 && k < n) {
        return k;
    }
    if (n <= 1) {
        return 0;
    }
    const int period = 2 * (n - 1);
    const int m = static_cast<int>((k < 0 ? -static_cast<int64_t>(k) : k) % period);
    return m < n ? m : period - m;
}

// Replication of the edge sample: the index limited to 0 .. n - 1 (n >= 1).
inline int ClampIndex(int64_t k, int n) {
    return k < 0 ? 0 : (k > n - 1 ? n - 1 : static_cast<int>(k));
}

}  // namespace lorvan

#endif  // LORVAN_IMAGING_BORDER_H
