// Night photos for scoring the moon finder: rendered moons (a procedural
// surface of maria and craters, lit at a phase) among what a night photo
// holds besides the moon: lit windows, lamps, clock faces, branches, hills,
// rooftops, cloud, dusk skies, haze, water; degraded by blur, noise and JPEG.
// Every photo is made from its seed alone, the same on every machine.
#ifndef LORVAN_TESTS_NIGHT_SCENES_H
#define LORVAN_TESTS_NIGHT_SCENES_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

namespace night_scenes {

// The moon's whole disc in the photo's pixels (its centre may lie outside).
struct Disc {
    double cx = 0, cy = 0, r = 0;
};

struct Scene {
    std::string name;      // unique, a file name's stem
    std::string group;     // the class it is scored in
    bool hasMoon = false;  // false: the finder must find nothing
    Disc moon;             // when hasMoon
    int width = 0, height = 0;
    std::function<cv::Mat()> render;  // the photo's luma; RenderLuma calls it
};

// The whole set, in a fixed order. Another `variant` renders the same
// scenes from other seeds (other faces, cities, branches, clouds, noise).
std::vector<Scene> FinderSet(uint64_t variant = 0);

// The photo's luma, 8 bits, width x height: rendered, then through the JPEG
// encoder at the scene's quality.
inline cv::Mat RenderLuma(const Scene& scene) { return scene.render(); }

// Whether a finder's disc is the scene's moon: its centre within a tenth of
// the radius, its radius within an eighth, and the rectangle covering the
// disc where the frame holds it without being much more than the disc's
// square. For a moonless scene, whether nothing was found.
struct Verdict {
    bool right = false;
    std::string why;  // when wrong
};
struct Found {
    bool found = false;
    double cx = 0, cy = 0, r = 0;
    int left = 0, top = 0, width = 0, height = 0;
};
Verdict Judge(const Scene& scene, const Found& found);

}  // namespace night_scenes

#endif  // LORVAN_TESTS_NIGHT_SCENES_H
