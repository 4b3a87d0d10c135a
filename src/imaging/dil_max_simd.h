// The vector rows of the square maximum, written once. No include guard:
// the generated file of each vector target includes the target's vector
// layer (vector_ops_<target>.h, for Bytes) and then this file, with
// LORVAN_TARGET naming the target's namespace. Every row stays in that
// file's anonymous namespace; only the table function is global.
#include <cstdint>

#include "imaging/dil_max_rows.h"

namespace lorvan {
namespace LORVAN_TARGET {
namespace {

using Ops = Bytes;
using Vec = Bytes::Vec;

// Four vectors of columns per step held in registers over all the rows, then
// one.
void ColumnMaxRow(const uint8_t* const* rows, int count, uint8_t* line, int begin, int n) {
    const int L = Ops::Lanes();
    int i = begin;
    for (; i + 4 * L <= n; i += 4 * L) {
        const uint8_t* p = rows[0] + i;
        Vec a0 = Ops::Load(p), a1 = Ops::Load(p + L), a2 = Ops::Load(p + 2 * L),
            a3 = Ops::Load(p + 3 * L);
        for (int k = 1; k < count; ++k) {
            p = rows[k] + i;
            a0 = Ops::Max(a0, Ops::Load(p));
            a1 = Ops::Max(a1, Ops::Load(p + L));
            a2 = Ops::Max(a2, Ops::Load(p + 2 * L));
            a3 = Ops::Max(a3, Ops::Load(p + 3 * L));
        }
        Ops::Store(line + i, a0);
        Ops::Store(line + i + L, a1);
        Ops::Store(line + i + 2 * L, a2);
        Ops::Store(line + i + 3 * L, a3);
    }
    for (; i + L <= n; i += L) {
        Vec a = Ops::Load(rows[0] + i);
        for (int k = 1; k < count; ++k) {
            a = Ops::Max(a, Ops::Load(rows[k] + i));
        }
        Ops::Store(line + i, a);
    }
    if (i < n) {
        ColumnMaxRow_C(rows, count, line, i, n);
    }
}

// The shared rows once per step, then the first row into lineA and the last
// into lineB.
void ColumnMaxPairRow(const uint8_t* const* rows, int count, uint8_t* lineA, uint8_t* lineB,
                      int begin, int n) {
    const int L = Ops::Lanes();
    const uint8_t* first = rows[0];
    const uint8_t* last = rows[count - 1];
    int i = begin;
    for (; i + 4 * L <= n; i += 4 * L) {
        const uint8_t* p = rows[1] + i;
        Vec s0 = Ops::Load(p), s1 = Ops::Load(p + L), s2 = Ops::Load(p + 2 * L),
            s3 = Ops::Load(p + 3 * L);
        for (int k = 2; k < count - 1; ++k) {
            p = rows[k] + i;
            s0 = Ops::Max(s0, Ops::Load(p));
            s1 = Ops::Max(s1, Ops::Load(p + L));
            s2 = Ops::Max(s2, Ops::Load(p + 2 * L));
            s3 = Ops::Max(s3, Ops::Load(p + 3 * L));
        }
        p = first + i;
        Ops::Store(lineA + i, Ops::Max(s0, Ops::Load(p)));
        Ops::Store(lineA + i + L, Ops::Max(s1, Ops::Load(p + L)));
        Ops::Store(lineA + i + 2 * L, Ops::Max(s2, Ops::Load(p + 2 * L)));
        Ops::Store(lineA + i + 3 * L, Ops::Max(s3, Ops::Load(p + 3 * L)));
        p = last + i;
        Ops::Store(lineB + i, Ops::Max(s0, Ops::Load(p)));
        Ops::Store(lineB + i + L, Ops::Max(s1, Ops::Load(p + L)));
        Ops::Store(lineB + i + 2 * L, Ops::Max(s2, Ops::Load(p + 2 * L)));
        Ops::Store(lineB + i + 3 * L, Ops::Max(s3, Ops::Load(p + 3 * L)));
    }
    for (; i + L <= n; i += L) {
        Vec s = Ops::Load(rows[1] + i);
        for (int k = 2; k < count - 1; ++k) {
            s = Ops::Max(s, Ops::Load(rows[k] + i));
        }
        Ops::Store(lineA + i, Ops::Max(s, Ops::Load(first + i)));
        Ops::Store(lineB + i, Ops::Max(s, Ops::Load(last + i)));
    }
    if (i < n) {
        ColumnMaxPairRow_C(rows, count, lineA, lineB, i, n);
    }
}

// The rows all four windows share once per step, then the three rows each
// window adds, two of them shared by two windows.
void ColumnMaxQuadRow(const uint8_t* const* rows, int count, uint8_t* const* lines, int begin,
                      int n) {
    const int L = Ops::Lanes();
    const int w = count - 3;
    const uint8_t* r0 = rows[0];
    const uint8_t* r1 = rows[1];
    const uint8_t* r2 = rows[2];
    const uint8_t* rw = rows[w];
    const uint8_t* rw1 = rows[w + 1];
    const uint8_t* rw2 = rows[w + 2];
    int i = begin;
    for (; i + 2 * L <= n; i += 2 * L) {
        const uint8_t* p = rows[3] + i;
        Vec c0 = Ops::Load(p), c1 = Ops::Load(p + L);
        for (int k = 4; k < w; ++k) {
            p = rows[k] + i;
            c0 = Ops::Max(c0, Ops::Load(p));
            c1 = Ops::Max(c1, Ops::Load(p + L));
        }
        const Vec a0 = Ops::Max(c0, Ops::Max(Ops::Load(r1 + i), Ops::Load(r2 + i)));
        const Vec a1 = Ops::Max(c1, Ops::Max(Ops::Load(r1 + i + L), Ops::Load(r2 + i + L)));
        const Vec b0 = Ops::Max(c0, Ops::Max(Ops::Load(rw + i), Ops::Load(rw1 + i)));
        const Vec b1 = Ops::Max(c1, Ops::Max(Ops::Load(rw + i + L), Ops::Load(rw1 + i + L)));
        Ops::Store(lines[0] + i, Ops::Max(a0, Ops::Load(r0 + i)));
        Ops::Store(lines[0] + i + L, Ops::Max(a1, Ops::Load(r0 + i + L)));
        Ops::Store(lines[1] + i, Ops::Max(a0, Ops::Load(rw + i)));
        Ops::Store(lines[1] + i + L, Ops::Max(a1, Ops::Load(rw + i + L)));
        Ops::Store(lines[2] + i, Ops::Max(b0, Ops::Load(r2 + i)));
        Ops::Store(lines[2] + i + L, Ops::Max(b1, Ops::Load(r2 + i + L)));
        Ops::Store(lines[3] + i, Ops::Max(b0, Ops::Load(rw2 + i)));
        Ops::Store(lines[3] + i + L, Ops::Max(b1, Ops::Load(rw2 + i + L)));
    }
    if (i < n) {
        ColumnMaxQuadRow_C(rows, count, lines, i, n);
    }
}

// Longest row whose 7-wide window goes through maxima of neighbouring pairs.
constexpr int kPairLine = 4096;

// A vector of outputs per step. The 7-wide window first takes the maxima of
// neighbouring pairs into a stack line, then three of them and one sample
// per output; other radii and longer rows load every sample of the window.
void WindowMaxRow(const uint8_t* base, uint8_t* out, int n, int r) {
    const int L = Ops::Lanes();
    int i = 0;
    if (r == 3 && n >= L && n <= kPairLine) {
        // pairs[j] = max(base[j - 3], base[j - 2]) for j < n + 4.
        alignas(64) uint8_t pairs[kPairLine + 4];
        int j = 0;
        for (; j + L <= n + 4; j += L) {
            Ops::Store(pairs + j, Ops::Max(Ops::Load(base - 3 + j), Ops::Load(base - 2 + j)));
        }
        for (; j < n + 4; ++j) {
            pairs[j] = base[j - 3] > base[j - 2] ? base[j - 3] : base[j - 2];
        }
        for (; i + L <= n; i += L) {
            const Vec a = Ops::Max(Ops::Load(pairs + i), Ops::Load(pairs + i + 2));
            const Vec c = Ops::Max(Ops::Load(pairs + i + 4), Ops::Load(base + i + 3));
            Ops::Store(out + i, Ops::Max(a, c));
        }
    } else if (r == 3) {
        for (; i + L <= n; i += L) {
            const uint8_t* b = base + i;
            const Vec a = Ops::Max(Ops::Max(Ops::Load(b - 3), Ops::Load(b - 2)),
                                   Ops::Max(Ops::Load(b - 1), Ops::Load(b)));
            const Vec c = Ops::Max(Ops::Max(Ops::Load(b + 1), Ops::Load(b + 2)), Ops::Load(b + 3));
            Ops::Store(out + i, Ops::Max(a, c));
        }
    } else {
        for (; i + L <= n; i += L) {
            const uint8_t* b = base + i;
            Vec m = Ops::Load(b - r);
            for (int j = -r + 1; j <= r; ++j) {
                m = Ops::Max(m, Ops::Load(b + j));
            }
            Ops::Store(out + i, m);
        }
    }
    if (i < n) {
        WindowMaxRow_C(base + i, out + i, n - i, r);
    }
}

}  // namespace

DilMaxRows DilMaxVectorRows() {
    return DilMaxRows{ColumnMaxRow, ColumnMaxPairRow, ColumnMaxQuadRow, WindowMaxRow};
}

}  // namespace LORVAN_TARGET
}  // namespace lorvan
