#include <immintrin.h>

#include "imaging/dil_max_rows.h"

namespace lorvan {
namespace {

inline __m256i Load(const uint8_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}
inline void Store(uint8_t* p, __m256i v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }
inline __m256i Max(__m256i a, __m256i b) { return _mm256_max_epu8(a, b); }

}  // namespace

// 128 columns per step held in registers over all the rows, then 32.
void ColumnMaxRow_AVX2(const uint8_t* const* rows, int count, uint8_t* line, int begin, int n) {
    int i = begin;
    for (; i + 128 <= n; i += 128) {
        const uint8_t* p = rows[0] + i;
        __m256i a0 = Load(p), a1 = Load(p + 32), a2 = Load(p + 64), a3 = Load(p + 96);
        for (int k = 1; k < count; ++k) {
            p = rows[k] + i;
            a0 = Max(a0, Load(p));
            a1 = Max(a1, Load(p + 32));
            a2 = Max(a2, Load(p + 64));
            a3 = Max(a3, Load(p + 96));
        }
        Store(line + i, a0);
        Store(line + i + 32, a1);
        Store(line + i + 64, a2);
        Store(line + i + 96, a3);
    }
    for (; i + 32 <= n; i += 32) {
        __m256i a = Load(rows[0] + i);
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
void ColumnMaxPairRow_AVX2(const uint8_t* const* rows, int count, uint8_t* lineA, uint8_t* lineB,
                           int begin, int n) {
    const uint8_t* first = rows[0];
    const uint8_t* last = rows[count - 1];
    int i = begin;
    for (; i + 128 <= n; i += 128) {
        const uint8_t* p = rows[1] + i;
        __m256i s0 = Load(p), s1 = Load(p + 32), s2 = Load(p + 64), s3 = Load(p + 96);
        for (int k = 2; k < count - 1; ++k) {
            p = rows[k] + i;
            s0 = Max(s0, Load(p));
            s1 = Max(s1, Load(p + 32));
            s2 = Max(s2, Load(p + 64));
            s3 = Max(s3, Load(p + 96));
        }
        p = first + i;
        Store(lineA + i, Max(s0, Load(p)));
        Store(lineA + i + 32, Max(s1, Load(p + 32)));
        Store(lineA + i + 64, Max(s2, Load(p + 64)));
        Store(lineA + i + 96, Max(s3, Load(p + 96)));
        p = last + i;
        Store(lineB + i, Max(s0, Load(p)));
        Store(lineB + i + 32, Max(s1, Load(p + 32)));
        Store(lineB + i + 64, Max(s2, Load(p + 64)));
        Store(lineB + i + 96, Max(s3, Load(p + 96)));
    }
    for (; i + 32 <= n; i += 32) {
        __m256i s = Load(rows[1] + i);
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

// 32 outputs per step; the seven loads of the 7-wide window unrolled.
void WindowMaxRow_AVX2(const uint8_t* base, uint8_t* out, int n, int r) {
    int i = 0;
    if (r == 3) {
        for (; i + 32 <= n; i += 32) {
            const uint8_t* b = base + i;
            const __m256i a = Max(Max(Load(b - 3), Load(b - 2)), Max(Load(b - 1), Load(b)));
            const __m256i c = Max(Max(Load(b + 1), Load(b + 2)), Load(b + 3));
            Store(out + i, Max(a, c));
        }
    } else {
        for (; i + 32 <= n; i += 32) {
            const uint8_t* b = base + i;
            __m256i m = Load(b - r);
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
