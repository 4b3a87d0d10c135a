#include <arm_neon.h>

#include "imaging/dil_max_rows.h"

namespace lorvan {
namespace {

inline uint8x16_t Load(const uint8_t* p) { return vld1q_u8(p); }
inline void Store(uint8_t* p, uint8x16_t v) { vst1q_u8(p, v); }
inline uint8x16_t Max(uint8x16_t a, uint8x16_t b) { return vmaxq_u8(a, b); }

}  // namespace

// 64 columns per step held in registers over all the rows, then 16.
void ColumnMaxRow_NEON(const uint8_t* const* rows, int count, uint8_t* line, int begin, int n) {
    int i = begin;
    for (; i + 64 <= n; i += 64) {
        const uint8_t* p = rows[0] + i;
        uint8x16_t a0 = Load(p), a1 = Load(p + 16), a2 = Load(p + 32), a3 = Load(p + 48);
        for (int k = 1; k < count; ++k) {
            p = rows[k] + i;
            a0 = Max(a0, Load(p));
            a1 = Max(a1, Load(p + 16));
            a2 = Max(a2, Load(p + 32));
            a3 = Max(a3, Load(p + 48));
        }
        Store(line + i, a0);
        Store(line + i + 16, a1);
        Store(line + i + 32, a2);
        Store(line + i + 48, a3);
    }
    for (; i + 16 <= n; i += 16) {
        uint8x16_t a = Load(rows[0] + i);
        for (int k = 1; k < count; ++k) {
            a = Max(a, Load(rows[k] + i));
        }
        Store(line + i, a);
    }
    if (i < n) {
        ColumnMaxRow_C(rows, count, line, i, n);
    }
}

// The shared rows once per step, then the first row into lineA and the last
// into lineB.
void ColumnMaxPairRow_NEON(const uint8_t* const* rows, int count, uint8_t* lineA, uint8_t* lineB,
                           int begin, int n) {
    const uint8_t* first = rows[0];
    const uint8_t* last = rows[count - 1];
    int i = begin;
    for (; i + 64 <= n; i += 64) {
        const uint8_t* p = rows[1] + i;
        uint8x16_t s0 = Load(p), s1 = Load(p + 16), s2 = Load(p + 32), s3 = Load(p + 48);
        for (int k = 2; k < count - 1; ++k) {
            p = rows[k] + i;
            s0 = Max(s0, Load(p));
            s1 = Max(s1, Load(p + 16));
            s2 = Max(s2, Load(p + 32));
            s3 = Max(s3, Load(p + 48));
        }
        p = first + i;
        Store(lineA + i, Max(s0, Load(p)));
        Store(lineA + i + 16, Max(s1, Load(p + 16)));
        Store(lineA + i + 32, Max(s2, Load(p + 32)));
        Store(lineA + i + 48, Max(s3, Load(p + 48)));
        p = last + i;
        Store(lineB + i, Max(s0, Load(p)));
        Store(lineB + i + 16, Max(s1, Load(p + 16)));
        Store(lineB + i + 32, Max(s2, Load(p + 32)));
        Store(lineB + i + 48, Max(s3, Load(p + 48)));
    }
    for (; i + 16 <= n; i += 16) {
        uint8x16_t s = Load(rows[1] + i);
        for (int k = 2; k < count - 1; ++k) {
            s = Max(s, Load(rows[k] + i));
        }
        Store(lineA + i, Max(s, Load(first + i)));
        Store(lineB + i, Max(s, Load(last + i)));
    }
    if (i < n) {
        ColumnMaxPairRow_C(rows, count, lineA, lineB, i, n);
    }
}

// 16 outputs per step; the seven loads of the 7-wide window unrolled.
void WindowMaxRow_NEON(const uint8_t* base, uint8_t* out, int n, int r) {
    int i = 0;
    if (r == 3) {
        for (; i + 16 <= n; i += 16) {
            const uint8_t* b = base + i;
            const uint8x16_t a = Max(Max(Load(b - 3), Load(b - 2)), Max(Load(b - 1), Load(b)));
            const uint8x16_t c = Max(Max(Load(b + 1), Load(b + 2)), Load(b + 3));
            Store(out + i, Max(a, c));
        }
    } else {
        for (; i + 16 <= n; i += 16) {
            const uint8_t* b = base + i;
            uint8x16_t m = Load(b - r);
            for (int j = -r + 1; j <= r; ++j) {
                m = Max(m, Load(b + j));
            }
            Store(out + i, m);
        }
    }
    if (i < n) {
        WindowMaxRow_C(base + i, out + i, n - i, r);
    }
}

}  // namespace lorvan
