/*
 * Paints an NV12 frame in two passes, luma then chroma, over a disc whose dark patches and craters
 * MakeMoon draws once from the seed. Both passes ask Coverage for the disc's share of a sample and
 * blend moon and sky by it, so the edge is soft and lies in the same place in both planes.
 * Randomness comes in two kinds: Sequence carries state, so the order of its draws shapes the
 * moon, while Noise and the row padding hash seed and position and don't depend on loop order.
 */
#include "synthetic_moon.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <utility>
#include <vector>

namespace {

// Stateless hash: the noise of a sample does not depend on the order of the loops.
uint32_t Mix(uint32_t h) {
    h ^= h >> 16;
    // Unsigned products wrap modulo 2^32. Zero maps to zero, so a seed of 0 needs the constants
    // added by Noise and Sequence to start moving.
    h *= 0x7FEB352Du;
    h ^= h >> 15;
    h *= 0x846CA68Bu;
    h ^= h >> 16;
    return h;
}

// Uniform in [-1, 1) for one sample of one channel.
double Noise(uint32_t seed, int x, int y, uint32_t channel) {
    uint32_t h = Mix(seed ^ 0x9E3779B9u);
    h = Mix(h ^ static_cast<uint32_t>(x) * 0x85EBCA6Bu);
    h = Mix(h ^ static_cast<uint32_t>(y) * 0xC2B2AE35u);
    h = Mix(h ^ channel * 0x27D4EB2Fu);
    return static_cast<double>(h >> 8) / 8388608.0 - 1.0;
}

// Each draw advances the state, so adding, removing or reordering a call changes the features
// drawn after it.
class Sequence {
public:
    explicit Sequence(uint32_t seed) : state_(Mix(seed + 0x632BE5ABu)) {}
    // Uniform in [lo, hi).
    double Next(double lo, double hi) {
        state_ = Mix(state_ + 0x9E3779B9u);
        return lo + (hi - lo) * static_cast<double>(state_ >> 8) / 16777216.0;
    }

private:
    uint32_t state_;
};

struct Feature {
    double x, y, radius, depth;
};

struct Moon {
    double cx, cy, radius;
    std::vector<Feature> maria;    // broad dark patches
    std::vector<Feature> craters;  // dark floors with bright rims
};

Moon MakeMoon(int centerX, int centerY, int radius, uint32_t seed) {
    // A negative radius becomes 0, which Coverage treats as no disc: the frame is then all sky.
    Moon moon{static_cast<double>(centerX),
              static_cast<double>(centerY),
              static_cast<double>(std::max(radius, 0)),
              {},
              {}};
    Sequence seq(seed);
    const double r = moon.radius;
    auto inside = [&](double spread) {
        const double angle = seq.Next(0.0, 6.283185307179586);
        // The square root spreads centres evenly over the area; a plain uniform distance would
        // crowd them in the middle.
        const double dist = std::sqrt(seq.Next(0.0, 1.0)) * spread * r;
        return std::pair<double, double>(moon.cx + dist * std::cos(angle),
                                         moon.cy + dist * std::sin(angle));
    };
    const int mariaCount = 4 + static_cast<int>(seq.Next(0.0, 4.0));
    for (int i = 0; i < mariaCount; ++i) {
        const auto p = inside(0.75);
        // Braces evaluate their items left to right, which fixes which draw becomes the radius and
        // which the depth. Function arguments carry no such guarantee.
        moon.maria.push_back({p.first, p.second, seq.Next(0.18, 0.45) * r, seq.Next(18.0, 45.0)});
    }
    // Radius 120 gives 16 craters; from 888 on the count stays at 80.
    const int craterCount = std::min(80, 6 + radius / 12);
    for (int i = 0; i < craterCount; ++i) {
        const auto p = inside(0.92);
        moon.craters.push_back(
            {p.first, p.second, std::max(1.5, seq.Next(0.03, 0.14) * r), seq.Next(15.0, 40.0)});
    }
    return moon;
}

// Surface brightness of the disc at (x, y), before the edge blend.
double SurfaceLuma(const Moon& moon, double x, double y, double d2) {
    // The edge ramp reaches half a sample past the radius, where d2 exceeds 1, so the root needs
    // the floor at 0.
    const double limb = std::sqrt(std::max(0.0, 1.0 - d2));
    double v = 178.0 * (0.72 + 0.28 * limb);
    for (const Feature& m : moon.maria) {
        const double dx = x - m.x, dy = y - m.y;
        v -= m.depth * std::exp(-(dx * dx + dy * dy) / (2.0 * m.radius * m.radius));
    }
    for (const Feature& c : moon.craters) {
        const double dx = x - c.x, dy = y - c.y;
        const double reach = 1.25 * c.radius;
        // A cheap box test ahead of the root. What it skips has q above 1.25 and would add
        // nothing.
        if (std::fabs(dx) > reach || std::fabs(dy) > reach) {
            continue;
        }
        const double q = std::sqrt(dx * dx + dy * dy) / c.radius;
        // The floor is darkest in the middle and at half depth by q = 0.8; the rim then rises and
        // falls as half a sine. With depth 20 that is -20 at the centre, -10 near 0.8 and a peak
        // of +24 at q = 1.025.
        if (q < 0.8) {
            v -= c.depth * (1.0 - 0.5 * q / 0.8);
        } else if (q < 1.25) {
            const double t = (q - 0.8) / 0.45;  // 0..1 across the rim
            v += 1.2 * c.depth * std::sin(3.141592653589793 * t);
        }
    }
    return v;
}

// How much of the sample lies on the disc: 1 inside, 0 outside, a ramp
// about one sample wide at the edge.
double Coverage(const Moon& moon, double x, double y, double* d2) {
    if (moon.radius <= 0.0) {
        *d2 = 4.0;
        return 0.0;
    }
    const double dx = x - moon.cx, dy = y - moon.cy;
    const double dist2 = dx * dx + dy * dy;
    *d2 = dist2 / (moon.radius * moon.radius);
    // For radius 100, a distance of 99.5 gives 1, 100 gives 0.5 and 100.5 gives 0.
    return std::clamp(moon.radius + 0.5 - std::sqrt(dist2), 0.0, 1.0);
}

// Clamping comes before the narrowing cast; otherwise -3 would wrap to 253.
uint8_t ToByte(double v) { return static_cast<uint8_t>(std::clamp(std::lround(v), 0L, 255L)); }

}  // namespace

void SynthesizeMoonFrame(uint8_t* nv12, int width, int height, int stride, int centerX, int centerY,
                         int radius, uint32_t seed) {
    // Rejected arguments leave the buffer untouched, and the caller gets no signal.
    if (nv12 == nullptr || width <= 0 || height <= 0 || stride < width) {
        return;
    }
    const Moon moon = MakeMoon(centerX, centerY, radius, seed);
    for (int y = 0; y < height; ++y) {
        uint8_t* row = nv12 + static_cast<size_t>(y) * stride;
        for (int x = 0; x < width; ++x) {
            double d2 = 0.0;
            const double alpha = Coverage(moon, x, y, &d2);
            const double sky =
                12.0 + 4.0 * static_cast<double>(y) / height + 5.0 * Noise(seed, x, y, 0);
            double v = sky;
            if (alpha > 0.0) {
                const double surface = SurfaceLuma(moon, x, y, d2) + 8.0 * Noise(seed, x, y, 1);
                v = alpha * surface + (1.0 - alpha) * sky;
            }
            row[x] = ToByte(v);
        }
        for (int x = width; x < stride; ++x) {
            row[x] = static_cast<uint8_t>(Mix(seed ^ static_cast<uint32_t>(y * stride + x)));
        }
    }
    uint8_t* chroma = nv12 + static_cast<size_t>(height) * stride;
    for (int j = 0; j < height / 2; ++j) {
        uint8_t* row = chroma + static_cast<size_t>(j) * stride;
        for (int b = 0; b < width; ++b) {
            // Both bytes of a pair use the even column, so U and V share one position: b = 7 is
            // the V of x = 6. The half-sample offset below puts the coverage test at the middle of
            // the 2x2 luma block.
            const int x = b & ~1;
            const int y = 2 * j;
            double d2 = 0.0;
            const double alpha = Coverage(moon, x + 0.5, y + 0.5, &d2);
            const bool isU = (b & 1) == 0;
            const double skyValue = isU ? 129.0 + 3.0 * static_cast<double>(x) / width
                                        : 127.0 - 2.0 * static_cast<double>(y) / height;
            const double moonValue = isU ? 123.0 : 134.0;
            const double noise = (alpha > 0.0 ? 3.0 : 2.0) * Noise(seed, x, y, isU ? 2 : 3);
            row[b] = ToByte(alpha * moonValue + (1.0 - alpha) * skyValue + noise);
        }
        for (int b = width; b < stride; ++b) {
            row[b] = static_cast<uint8_t>(Mix(~seed ^ static_cast<uint32_t>(j * stride + b)));
        }
    }
}
