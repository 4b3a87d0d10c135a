/*
 * Holds the scalar conversions between BGR and NV12 rows and picks the row function to use on this
 * CPU. The vector files handle blocks of 16 pixels and pass the rest of a row to the scalar
 * functions here, so both must agree byte for byte or a seam would show at the right edge.
 * ColourTargets gathers the vector rows of the build, and Widest chooses among them separately for
 * each direction. The choice is made on the first call and kept for the life of the process.
 */
#include "colour_rows.h"

#include "lorvan_colour_targets.h"
#include "lorvan_vector_targets.h"

namespace lorvan_tool {

#define LORVAN_DECLARE_COLOUR_ROWS(name, label) \
    namespace name {                            \
    ColourRows ColourVectorRows();              \
    }
// Declares each target's ColourVectorRows in its own namespace, so the vector files need no
// headers of their own.
LORVAN_COLOUR_TARGETS(LORVAN_DECLARE_COLOUR_ROWS)
#undef LORVAN_DECLARE_COLOUR_ROWS

namespace {

inline uint8_t Clamp(int v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

}  // namespace

void BgrPairToNv12Row_C(const uint8_t* a, const uint8_t* b, int width, uint8_t* lumaA,
                        uint8_t* lumaB, uint8_t* chroma) {
    for (int r = 0; r < 2; ++r) {
        const uint8_t* p = r == 0 ? a : b;
        uint8_t* out = r == 0 ? lumaA : lumaB;
        // The three weights add up to 65536, so white gives (255 * 65536 + 32768) >> 16 = 255 and
        // luma needs no clamp.
        for (int x = 0; x < width; ++x, p += 3)
            out[x] = static_cast<uint8_t>((kYr * p[2] + kYg * p[1] + kYb * p[0] + 32768) >> 16);
    }
    for (int x = 0; x < width / 2; ++x) {
        const int i = 6 * x;
        const int bs = a[i] + a[i + 3] + b[i] + b[i + 3];
        const int gs = a[i + 1] + a[i + 4] + b[i + 1] + b[i + 4];
        const int rs = a[i + 2] + a[i + 5] + b[i + 2] + b[i + 5];
        // Sums of four pixels: shift by 18, offset 128 << 18.
        chroma[2 * x] = Clamp((kUr * rs + kUg * gs + kUb * bs + kChromaBias) >> 18);
        // The clamp matters at the top: four pure red pixels give rs = 1020 and (32768 * 1020 +
        // kChromaBias) >> 18 = 256, which would wrap to 0 as a byte.
        chroma[2 * x + 1] = Clamp((kVr * rs + kVg * gs + kVb * bs + kChromaBias) >> 18);
    }
}

void Nv12ToBgrRow_C(const uint8_t* luma, const uint8_t* chroma, int width, uint8_t* bgr) {
    for (int x = 0; x < width; ++x, bgr += 3) {
        const int Y = luma[x];
        // Rounds down to the pair's U byte: pixels 4 and 5 both read chroma bytes 4 and 5.
        const int cx = x / 2 * 2;
        const int u = chroma[cx] - 128, v = chroma[cx + 1] - 128;
        // The term runs from -227 (u = -128) to 225 (u = 127), so the sum can leave the byte range
        // on both sides.
        bgr[0] = Clamp(Y + ((kBu * u + 32768) >> 16));
        bgr[1] = Clamp(Y + ((kGu * u + kGv * v + 32768) >> 16));
        bgr[2] = Clamp(Y + ((kRv * v + 32768) >> 16));
    }
}

std::vector<ColourTarget> ColourTargets() {
#if defined(__x86_64__)
    // Reads cpuid once per process; needed before the checks when called
    // from a constructor, harmless otherwise.
    __builtin_cpu_init();
#endif
    std::vector<ColourTarget> targets;
// A target this CPU cannot run is listed too, with runs false, so callers must test that before
// calling its rows.
#define LORVAN_ADD_COLOUR_TARGET(name, label) \
    targets.push_back(                        \
        ColourTarget{label, name::ColourVectorRows(), LORVAN_VECTOR_TARGET_RUNS_##name() != 0});
    LORVAN_COLOUR_TARGETS(LORVAN_ADD_COLOUR_TARGET)
#undef LORVAN_ADD_COLOUR_TARGET
    return targets;
}

namespace {

// The widest target's row of that kind that this CPU runs, else `scalar`.
template <typename Row>
Row Widest(Row ColourRows::*kind, Row scalar) {
    // Later matches replace earlier ones, which relies on the narrowest-first order. A null row is
    // passed over: with AVX2 present, toNv12 comes from AVX2 while back stays with SSE4.1.
    Row row = scalar;
    for (const ColourTarget& t : ColourTargets()) {
        if (t.runs && t.rows.*kind != nullptr)
            row = t.rows.*kind;
    }
    return row;
}

}  // namespace

BgrPairToNv12RowFn BestColourRow() {
    // A function-local static is initialised once even when several threads arrive together.
    static const BgrPairToNv12RowFn best = Widest(&ColourRows::toNv12, &BgrPairToNv12Row_C);
    return best;
}

Nv12ToBgrRowFn BestBackRow() {
    static const Nv12ToBgrRowFn best = Widest(&ColourRows::back, &Nv12ToBgrRow_C);
    return best;
}

}  // namespace lorvan_tool
