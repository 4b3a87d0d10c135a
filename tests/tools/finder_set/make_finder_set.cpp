// Writes the finder's rendered night photos, or a picture of some of them
// with the disc the finder found.
//
//   lorvan_finder_set OUTDIR                 every photo as OUTDIR/NAME.png
//                                            and OUTDIR/truth.csv
//   lorvan_finder_set --picture FILE NAME... those photos side by side, each
//                                            with the finder's circle
#include <cstdio>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "moon_finder.h"
#include "night_scenes.h"

namespace {

// The photo area of a tile is kTile pixels square. Tile adds 24 rows under it for the name, and
// WritePicture steps by kTile + 4 and kTile + 28, which leaves 4 white pixels between tiles both
// ways.
constexpr int kTile = 360;

// Returns 0 when the photos and the table are written, 1 at the first failure; files written
// before the failure stay in the folder.
int WriteSet(const std::string& folder) {
    const std::string truthPath = folder + "/truth.csv";
    FILE* truth = std::fopen(truthPath.c_str(), "w");
    if (truth == nullptr) {
        std::fprintf(stderr, "lorvan_finder_set: %s: cannot write\n", truthPath.c_str());
        return 1;
    }
    std::fprintf(truth, "file,class,moon,centre_x,centre_y,radius\n");
    for (const night_scenes::Scene& s : night_scenes::FinderSet()) {
        const std::string path = folder + "/" + s.name + ".png";
        if (!cv::imwrite(path, night_scenes::RenderLuma(s))) {
            std::fprintf(stderr, "lorvan_finder_set: %s: cannot write\n", path.c_str());
            std::fclose(truth);
            return 1;
        }
        // The class is quoted because some group names hold commas. A moon cut by the frame keeps
        // its true centre, so a coordinate can be negative, such as -60.0.
        std::fprintf(truth, "%s.png,\"%s\",%d,%.1f,%.1f,%.1f\n", s.name.c_str(), s.group.c_str(),
                     s.hasMoon ? 1 : 0, s.moon.cx, s.moon.cy, s.moon.r);
        std::printf("%s\n", path.c_str());
    }
    // The table is buffered, so a full disk may show up as late as the close; its result therefore
    // decides the exit code.
    return std::fclose(truth) == 0 ? 0 : 1;
}

// One photo as a tile: scaled to fit kTile, the finder's circle in green
// (or "no moon" in red), its name below.
cv::Mat Tile(const night_scenes::Scene& s) {
    const cv::Mat luma = night_scenes::RenderLuma(s);
    const lorvan_tool::MoonSearch found =
        lorvan_tool::FindMoon(luma.data, luma.cols, luma.rows, static_cast<int>(luma.step));
    // The longer side becomes kTile: a 1280 x 960 photo gets scale 0.28125 and shrinks to 360 x
    // 270, with 45 rows of background above and below.
    const double scale = static_cast<double>(kTile) / std::max(luma.cols, luma.rows);
    cv::Mat small, tile(kTile + 24, kTile, CV_8UC3, cv::Scalar(24, 24, 24));
    cv::resize(luma, small, cv::Size(), scale, scale, cv::INTER_AREA);
    // The tile has three channels, and the copy into its rectangle needs the same type and size.
    cv::cvtColor(small, small, cv::COLOR_GRAY2BGR);
    small.copyTo(
        tile(cv::Rect((kTile - small.cols) / 2, (kTile - small.rows) / 2, small.cols, small.rows)));
    const cv::Point2d offset((kTile - small.cols) / 2.0, (kTile - small.rows) / 2.0);
    if (found.found) {
        // The finder answers in photo pixels, so the centre is scaled and then shifted by the
        // margins: (768, 384) lands at (216, 153) in the example above.
        const cv::Point centre(cvRound(found.centerX * scale + offset.x),
                               cvRound(found.centerY * scale + offset.y));
        cv::circle(tile, centre, std::max(2, cvRound(found.radius * scale)),
                   cv::Scalar(60, 220, 60), 1, cv::LINE_AA);
    } else {
        cv::putText(tile, "no moon", cv::Point(8, 20), cv::FONT_HERSHEY_SIMPLEX, 0.5,
                    cv::Scalar(60, 60, 230), 1, cv::LINE_AA);
    }
    cv::putText(tile, s.name, cv::Point(6, kTile + 17), cv::FONT_HERSHEY_SIMPLEX, 0.45,
                cv::Scalar(230, 230, 230), 1, cv::LINE_AA);
    return tile;
}

// Tiles follow the order of the names, and a repeated name gives a repeated tile. An unknown name
// returns 2 before anything is written; a failed write returns 1.
int WritePicture(const std::string& path, const std::vector<std::string>& names) {
    const std::vector<night_scenes::Scene> scenes = night_scenes::FinderSet();
    std::vector<cv::Mat> tiles;
    for (const std::string& name : names) {
        bool known = false;
        for (const night_scenes::Scene& s : scenes) {
            if (s.name == name) {
                tiles.push_back(Tile(s));
                known = true;
            }
        }
        if (!known) {
            std::fprintf(stderr, "lorvan_finder_set: no photo named %s\n", name.c_str());
            return 2;
        }
    }
    // At most four tiles a row, rows rounded up: five tiles give 4 columns and (5 + 3) / 4 = 2
    // rows. The list must not be empty, or the division is by zero; main asks for at least one
    // name.
    const int columns = std::min<int>(4, static_cast<int>(tiles.size()));
    const int rows = (static_cast<int>(tiles.size()) + columns - 1) / columns;
    cv::Mat picture(rows * (kTile + 28), columns * (kTile + 4), CV_8UC3, cv::Scalar(255, 255, 255));
    for (size_t i = 0; i < tiles.size(); ++i) {
        const int x = static_cast<int>(i % columns) * (kTile + 4);
        const int y = static_cast<int>(i / columns) * (kTile + 28);
        tiles[i].copyTo(picture(cv::Rect(x, y, tiles[i].cols, tiles[i].rows)));
    }
    if (!cv::imwrite(path, picture, {cv::IMWRITE_JPEG_QUALITY, 85})) {
        std::fprintf(stderr, "lorvan_finder_set: %s: cannot write\n", path.c_str());
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    // A lone argument starting with a dash is not taken as a folder, so a mistyped option ends at
    // the usage text.
    if (args.size() == 1 && args[0] != "--help" && args[0] != "-h" && args[0][0] != '-')
        return WriteSet(args[0]);
    if (args.size() >= 3 && args[0] == "--picture")
        return WritePicture(args[1], std::vector<std::string>(args.begin() + 2, args.end()));
    // Asked-for help goes to stdout with exit code 0; wrong arguments send the same text to stderr
    // with 2.
    std::fprintf(args.size() == 1 && (args[0] == "--help" || args[0] == "-h") ? stdout : stderr,
                 "usage: lorvan_finder_set OUTDIR\n"
                 "       lorvan_finder_set --picture FILE.jpg NAME...\n");
    return args.size() == 1 && (args[0] == "--help" || args[0] == "-h") ? 0 : 2;
}
