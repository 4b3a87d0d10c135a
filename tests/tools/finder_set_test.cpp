// The moon finder scored on the rendered night photos, class by class.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "moon_finder.h"
#include "night_scenes.h"

namespace lorvan_tool {
namespace {

// Renders each scene of the default set, runs FindMoon on its luma and has Judge compare the
// answer with the scene's own disc. Tallies per group feed the printed table, while two totals
// over the moon scenes decide the pass mark. A wrong moonless photo fails the test by itself; a
// missed moon only lowers the share.
struct Score {
    int right = 0, total = 0;
    bool moonless = false;
};

TEST(MoonFinderSet, RightOnNineteenOfTwentyMoonsAndEveryMoonlessPhoto) {
    const std::vector<night_scenes::Scene> scenes = night_scenes::FinderSet();
    std::vector<std::string> order;
    std::map<std::string, Score> groups;
    int moons = 0, moonsRight = 0;
    for (const night_scenes::Scene& scene : scenes) {
        const cv::Mat luma = night_scenes::RenderLuma(scene);
        ASSERT_EQ(luma.cols, scene.width);
        // The step goes along because a Mat's rows may be padded beyond their width.
        const MoonSearch s = FindMoon(luma.data, luma.cols, luma.rows, static_cast<int>(luma.step));
        night_scenes::Found f;
        f.found = s.found;
        f.cx = s.centerX;
        f.cy = s.centerY;
        f.r = s.radius;
        f.left = s.rect.left;
        f.top = s.rect.top;
        f.width = s.rect.width;
        f.height = s.rect.height;
        const night_scenes::Verdict v = night_scenes::Judge(scene, f);
        // The map sorts by name, so first appearances are kept here, before operator[] below
        // inserts the group.
        if (groups.find(scene.group) == groups.end())
            order.push_back(scene.group);
        Score& g = groups[scene.group];
        // The group's last scene sets this, so a group must not mix the two kinds.
        g.moonless = !scene.hasMoon;
        g.right += v.right ? 1 : 0;
        ++g.total;
        if (scene.hasMoon) {
            ++moons;
            moonsRight += v.right ? 1 : 0;
        } else {
            EXPECT_TRUE(v.right) << scene.name << ": " << v.why;
        }
        if (!v.right)
            std::printf("wrong: %-32s %s%s%s\n", scene.name.c_str(), v.why.c_str(),
                        s.found ? "" : " (", s.found ? "" : (s.why + ")").c_str());
    }
    std::printf("| Class | Photos | Right |\n|---|---|---|\n");
    for (const std::string& name : order) {
        const Score& g = groups[name];
        std::printf("| %s%s | %d | %d |\n", name.c_str(), g.moonless ? " (no moon)" : "", g.total,
                    g.right);
    }
    std::printf("moons right: %d of %d\n", moonsRight, moons);
    // Whole numbers avoid rounding: 57 of 60 gives 5700 against 5700 and passes, 56 fails.
    EXPECT_GE(moonsRight * 100, moons * 95) << moonsRight << " of " << moons;
}

}  // namespace
}  // namespace lorvan_tool
