// lorvan-enhance end to end: photos and raw frames through the real library,
// errors, many photos at once.
#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cmath>
#include <string>
#include <vector>

#include <exiv2/exiv2.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "image_io.h"
#include "nv12_image.h"
#include "tool_runner.h"

namespace {

using tooltest::Exists;
using tooltest::FolderEntries;
using tooltest::FreshFolder;
using tooltest::NightPhoto;
using tooltest::ReadBytes;
using tooltest::RunProgram;
using tooltest::WriteBytes;

// The test scene: a 640 x 480 frame with the disc centred at 400, 200 and radius 70, so it covers
// columns 330 to 470 and rows 130 to 270. The rectangle below is centred on the same point and
// leaves 34 pixels of sky on each side. The checks on regions inside and outside the moon rest on
// these numbers agreeing.
constexpr int kWidth = 640, kHeight = 480;
constexpr int kMoonX = 400, kMoonY = 200, kMoonR = 70;
// The moon's square as a person would give it, on multiples of 8.
const cv::Rect kMoonRect(296, 96, 208, 208);
// The same numbers as kMoonRect, in the L,T,W,H form of --moon; change both together. Because they
// are multiples of 8, rounding the rectangle down to such multiples leaves it as it is, so a test
// can tell exactly which pixels may change.
const char kMoonArg[] = "296,96,208,208";

// Passes the arguments through WithModel before the run. A test that starts the program another
// way, as the terminal test does, calls WithModel itself and then must not come through here, or
// it would be applied twice.
tooltest::Run Enhance(std::vector<std::string> args) {
    return RunProgram(LORVAN_ENHANCE_PATH, tooltest::WithModel(std::move(args)));
}

// A network that halves the luma, so the moon region visibly changes.
std::string HalvingModel(const std::string& folder) {
    const std::string path = folder + "/halving.onnx";
    // The nine numbers after the size are the 3 x 3 kernel. Just the fifth, its centre, is
    // non-zero, so each output pixel is 0.5 times the input pixel at the same place, with no blur
    // from its neighbours. The size has to be 512 x 512, the shape the tool demands of a model.
    const tooltest::Run r =
        RunProgram(LORVAN_MAKE_MODEL_PATH,
                   {"conv3x3", path, "512", "512", "0", "0", "0", "0", "0.5", "0", "0", "0", "0"});
    // EXPECT rather than ASSERT, because ASSERT returns without a value and does not compile in a
    // function that returns a string. On failure the path is still returned, and the caller goes
    // on with it.
    EXPECT_EQ(r.status, 0) << r.err;
    return path;
}

// The photo's decoded pixels, which the tool keeps outside the moon.
cv::Mat Decoded(const std::string& path) {
    // Uses the library's own decoder instead of cv::imread, so that an exact comparison is not
    // upset by two decoders rounding a JPEG differently.
    return lorvan_tool::DecodePhoto(path, lorvan_tool::ReadFileBytes(path)).image;
}

// The rectangle must lie within the picture, since taking a region beyond its edge throws. The
// region is a view on the caller's pixels; the conversion writes to a separate matrix, so the
// picture stays unchanged.
double MeanLuma(const cv::Mat& bgr, const cv::Rect& r) {
    cv::Mat grey;
    cv::cvtColor(bgr(r), grey, cv::COLOR_BGR2GRAY);
    return cv::mean(grey)[0];
}

// Largest absolute difference outside `hole`, and the mean one.
void DifferenceOutside(const cv::Mat& a, const cv::Mat& b, const cv::Rect& hole, double* maxDiff,
                       double* meanDiff) {
    // Both pictures need the same size and type, or absdiff throws; callers check the size first.
    cv::Mat diff;
    cv::absdiff(a, b, diff);
    // Blanks the hole in the difference, not in the pictures, so it adds nothing to the maximum or
    // to the sum behind the mean.
    diff(hole).setTo(cv::Scalar::all(0));
    // minMaxLoc with a location-free call still wants a single channel, so reshape views the three
    // colour channels as one plane three times as wide, without copying.
    cv::minMaxLoc(diff.reshape(1), nullptr, maxDiff);
    // The zeros in the hole dilute the mean, so it is scaled back to the pixels outside. For the
    // 208 x 208 hole in 640 x 480 the share is 43264 / 307200, about 0.14, and a plain mean of 1.0
    // becomes about 1.16. The hole must not fill the whole picture, as the divisor would then be
    // 0.
    const double holeShare = static_cast<double>(hole.area()) / (a.rows * a.cols);
    *meanDiff = cv::mean(diff.reshape(1))[0] / (1 - holeShare);
}

TEST(EnhanceTool, PhotosInAndOut) {
    struct Case {
        const char* in;
        const char* out;
        // Depends on the output format alone: the reference is the decoded input, so loss from a
        // JPEG input is already in it, and JPEG to PNG must still match exactly.
        bool lossless;  // output compared exactly outside the moon
    } cases[] = {
        {"photo.png", "out.png", true},
        {"photo.png", "out.tiff", true},
        {"photo.jpg", "out.jpg", false},
        {"photo.jpg", "out.png", true},
    };
    const std::string dir = FreshFolder("EnhanceTool.PhotosInAndOut");
    // The halving network makes the moon region differ clearly from the input; a result that
    // merely copied the input would pass the outside check but not the brightness check.
    const std::string model = HalvingModel(dir);
    const cv::Mat photo = NightPhoto(kWidth, kHeight, kMoonX, kMoonY, kMoonR);
    ASSERT_TRUE(cv::imwrite(dir + "/photo.png", photo));
    ASSERT_TRUE(cv::imwrite(dir + "/photo.jpg", photo, {cv::IMWRITE_JPEG_QUALITY, 95}));
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.in) + " -> " + c.out);
        const std::string in = dir + "/" + c.in, out = dir + "/" + c.out;
        const tooltest::Run r = Enhance({in, out, "--moon", kMoonArg, "--model", model});
        ASSERT_EQ(r.status, 0) << r.err;
        const cv::Mat result = cv::imread(out, cv::IMREAD_COLOR);
        // Stops here on a wrong size, before the comparison below would throw. An output that
        // cannot be read gives an empty matrix with 0 columns and is caught here too.
        ASSERT_EQ(result.cols, kWidth);
        ASSERT_EQ(result.rows, kHeight);
        const cv::Mat reference = Decoded(in);
        double maxDiff = 0, meanDiff = 0;
        DifferenceOutside(result, reference, kMoonRect, &maxDiff, &meanDiff);
        if (c.lossless) {
            EXPECT_EQ(maxDiff, 0);
        } else {
            // Encoding to JPEG again shifts pixels slightly everywhere, so the mean is bounded
            // instead of the maximum, which a few pixels at sharp edges could push up.
            EXPECT_LT(meanDiff, 2.0);
        }
        // The disc's middle went through the halving network.
        const cv::Rect middle(kMoonX - kMoonR / 2, kMoonY - kMoonR / 2, kMoonR, kMoonR);
        // Exact halving would give a ratio near 0.5, and an untouched moon gives 1. The limit of
        // 0.7 leaves room for resizing and blending while still telling the two apart.
        EXPECT_LT(MeanLuma(result, middle), 0.7 * MeanLuma(reference, middle));
        EXPECT_NE(r.out.find("library: RC_OK"), std::string::npos) << r.out;
    }
}

// Runs without --moon, so the moon must also be found in each of these pictures. The odd 641 x 481
// size matters because NV12 stores chroma at half resolution, yet the output must come back with
// its last column and row.
TEST(EnhanceTool, OddSizedGreyDeepAndTransparentPictures) {
    const std::string dir = FreshFolder("EnhanceTool.Unusual");
    const cv::Mat photo = NightPhoto(641, 481, kMoonX, kMoonY, kMoonR);
    cv::Mat grey, deep, alpha;
    cv::cvtColor(photo, grey, cv::COLOR_BGR2GRAY);
    // 257 stretches 8 bits over the full 16-bit range: 255 * 257 = 65535. A plain conversion would
    // leave a nearly black picture in which the moon is hard to find.
    photo.convertTo(deep, CV_16UC3, 257);
    // The conversion fills the added channel with 255, so this picture has four channels but is
    // fully opaque.
    cv::cvtColor(photo, alpha, cv::COLOR_BGR2BGRA);
    const std::vector<std::pair<std::string, cv::Mat>> pictures = {
        {"grey.png", grey}, {"deep.png", deep}, {"alpha.png", alpha}, {"odd.tif", photo}};
    for (const auto& [name, picture] : pictures) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(cv::imwrite(dir + "/" + name, picture));
        // The output name keeps the input's name and adds a second extension, so grey.png gives
        // out-grey.png.jpg. This keeps the four results apart in one folder.
        const tooltest::Run r = Enhance({dir + "/" + name, dir + "/out-" + name + ".jpg", "-q"});
        ASSERT_EQ(r.status, 0) << r.err;
        const cv::Mat out = cv::imread(dir + "/out-" + name + ".jpg");
        EXPECT_EQ(out.cols, 641);
        EXPECT_EQ(out.rows, 481);
    }
}

TEST(EnhanceTool, FindsTheMoonAndReportsTheLibrarysTimings) {
    const std::string dir = FreshFolder("EnhanceTool.FindsTheMoon");
    ASSERT_TRUE(
        cv::imwrite(dir + "/night.png", NightPhoto(kWidth, kHeight, kMoonX, kMoonY, kMoonR)));
    const tooltest::Run r =
        Enhance({dir + "/night.png", dir + "/out.jpg", "--compare", dir + "/compare.png"});
    ASSERT_EQ(r.status, 0) << r.err;
    // With no --moon given, this text shows that the rectangle came from the search.
    EXPECT_NE(r.out.find("(found"), std::string::npos) << r.out;
    for (const char* line : {"library: RC_OK", "CropAndResize", "AiLorvanFloat", "ResizeToDstYUV",
                             "Binarization_MASK", "total"}) {
        EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
    }
    // Before, mask and after side by side under a label row, each panel the
    // square region enlarged to at least 256 rows.
    const cv::Mat compare = cv::imread(dir + "/compare.png", cv::IMREAD_COLOR);
    ASSERT_FALSE(compare.empty());
    // Works the panel size back from the width: three panels with two gaps of 4 pixels. The
    // division drops any remainder, so the next check proves that the width fits exactly. A panel
    // of 256 gives a picture 776 wide and, with the 28-row label strip, 284 high.
    const int panel = (compare.cols - 2 * 4) / 3;
    EXPECT_EQ(compare.cols, 3 * panel + 2 * 4);
    EXPECT_EQ(compare.rows, panel + 28);
    EXPECT_GE(panel, 256);
    // The exact list, in name order, also shows that the run left no extra file beside its two
    // outputs.
    EXPECT_EQ(FolderEntries(dir),
              (std::vector<std::string>{"compare.png", "night.png", "out.jpg"}));
}

TEST(EnhanceTool, RawFrameIsExactOutsideTheRectangle) {
    const std::string dir = FreshFolder("EnhanceTool.RawFrame");
    const std::string model = HalvingModel(dir);
    // 64 bytes more than the width, so each row ends in padding that the tool has to carry over
    // unchanged.
    const int stride = 704;
    lorvan_tool::Nv12Frame frame =
        lorvan_tool::BgrToNv12(NightPhoto(kWidth, kHeight, kMoonX, kMoonY, kMoonR));
    // Re-lay the frame with a stride of 704 and noise in the padding.
    std::string bytes(lorvan_tool::Nv12Frame::SpanOf(stride, kHeight), '\0');
    // A repeatable pattern with values 0 to 250. Since 251 is prime and does not divide 704,
    // padding bytes directly above each other differ, so padding that was zeroed or taken from the
    // neighbouring row would show.
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(i * 7919 % 251);
    // NV12 holds 480 luma rows and then 240 rows of interleaved chroma, 720 in all, each with 640
    // bytes of picture. Copying row by row is needed because the source frame's stride may differ
    // from 704.
    for (int row = 0; row < kHeight * 3 / 2; ++row) {
        std::copy_n(frame.bytes.data() + static_cast<size_t>(row) * frame.stride, kWidth,
                    bytes.begin() + static_cast<std::ptrdiff_t>(row) * stride);
    }
    WriteBytes(dir + "/in.nv12", bytes);
    const tooltest::Run r = Enhance({dir + "/in.nv12", dir + "/out.nv12", "--raw", "640x480:704",
                                     "--moon", kMoonArg, "--model", model});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string out = ReadBytes(dir + "/out.nv12");
    ASSERT_EQ(out.size(), bytes.size());
    size_t changedInside = 0;
    for (int row = 0; row < kHeight * 3 / 2; ++row) {
        const bool chroma = row >= kHeight;
        // Maps a chroma row to the first of the two luma rows it covers: row 580 gives 2 * (580 -
        // 480) = 200. Byte x of a chroma row already lines up with luma column x, as a pair of
        // bytes covers two columns. The rectangle's even edges mean that no chroma sample
        // straddles its border.
        const int y = chroma ? 2 * (row - kHeight) : row;
        for (int x = 0; x < stride; ++x) {
            const size_t i = static_cast<size_t>(row) * stride + x;
            // The rectangle is half open, columns 296 to 503 and rows 96 to 303. Padding counts as
            // outside, whatever the rectangle's width.
            const bool inside = kMoonRect.contains(cv::Point(x, y)) && x < kWidth;
            if (inside) {
                changedInside += out[i] != bytes[i];
            } else {
                // ASSERT ends the test at the first wrong byte; with EXPECT a shifted frame could
                // print hundreds of thousands of failures.
                ASSERT_EQ(out[i], bytes[i]) << "row " << row << " byte " << x;
            }
        }
    }
    // At least 4900 bytes must have changed, under a third of the disc's roughly 15400 luma
    // pixels, so the test does not depend on how the edges are blended.
    EXPECT_GT(changedInside, static_cast<size_t>(kMoonR * kMoonR));
}

TEST(EnhanceTool, JpegKeepsItsExifTurnedUpright) {
    const std::string dir = FreshFolder("EnhanceTool.Exif");
    // Stored sideways: orientation 6 turns it a quarter clockwise when shown.
    cv::Mat upright = NightPhoto(kWidth, kHeight, kMoonX, kMoonY, kMoonR);
    cv::Mat stored;
    // The opposite turn to the one orientation 6 asks for, so the stored pixels are 480 x 640 and
    // showing them upright gives the original 640 x 480.
    cv::rotate(upright, stored, cv::ROTATE_90_COUNTERCLOCKWISE);
    const std::string in = dir + "/sideways.jpg";
    ASSERT_TRUE(cv::imwrite(in, stored, {cv::IMWRITE_JPEG_QUALITY, 95}));
    {
        // The inner block destroys this Exiv2 image, and with it any hold on the file, before the
        // tool opens it.
        auto image = Exiv2::ImageFactory::open(in);
        image->readMetadata();
        Exiv2::ExifData exif;
        // The cast picks Exif's unsigned short, the type the orientation tag has; a plain int
        // would be stored as a different type.
        exif["Exif.Image.Orientation"] = static_cast<uint16_t>(6);
        exif["Exif.Image.Model"] = "Lorvan test camera";
        exif["Exif.Photo.DateTimeOriginal"] = "2026:12:24 08:00:00";
        image->setExifData(exif);
        image->writeMetadata();
    }
    const std::string out = dir + "/out.jpg";
    const tooltest::Run r = Enhance({in, out, "--moon", kMoonArg});
    ASSERT_EQ(r.status, 0) << r.err;
    auto image = Exiv2::ImageFactory::open(out);
    image->readMetadata();
    // A reference into `image`, which has to stay alive while it is used. Indexing adds a missing
    // key instead of failing, so a lost tag shows up as a value that does not match.
    Exiv2::ExifData& exif = image->exifData();
    EXPECT_EQ(exif["Exif.Image.Model"].toString(), "Lorvan test camera");
    EXPECT_EQ(exif["Exif.Photo.DateTimeOriginal"].toString(), "2026:12:24 08:00:00");
    // The pixels are already turned in the output, so the tag must say 1; a 6 carried over would
    // make viewers turn the picture a second time.
    EXPECT_EQ(exif["Exif.Image.Orientation"].toLong(), 1);
    // Reads the pixels as stored. Without the ignore flag imread would apply the orientation
    // itself and could hide a wrongly turned file.
    const cv::Mat result = cv::imread(out, cv::IMREAD_COLOR | cv::IMREAD_IGNORE_ORIENTATION);
    EXPECT_EQ(result.cols, kWidth);
    EXPECT_EQ(result.rows, kHeight);
}

TEST(EnhanceTool, EveryErrorHasItsLineAndStatusAndLeavesNothing) {
    const std::string dir = FreshFolder("EnhanceTool.Errors");
    const cv::Mat photo = NightPhoto(kWidth, kHeight, kMoonX, kMoonY, kMoonR);
    ASSERT_TRUE(cv::imwrite(dir + "/good.png", photo));
    ASSERT_TRUE(cv::imwrite(dir + "/good.jpg", photo));
    // The disc's centre is far outside the frame and its radius is 10, so the picture holds sky
    // and no moon.
    ASSERT_TRUE(cv::imwrite(dir + "/dark.png", NightPhoto(kWidth, kHeight, -500, -500, 10)));
    const std::string jpeg = ReadBytes(dir + "/good.jpg");
    const std::string png = ReadBytes(dir + "/good.png");
    WriteBytes(dir + "/truncated.jpg", jpeg.substr(0, jpeg.size() / 2));
    WriteBytes(dir + "/truncated.png", png.substr(0, png.size() / 2));
    WriteBytes(dir + "/garbage.png", std::string(5000, 'x'));
    WriteBytes(dir + "/empty.jpg", "");
    // PNG bytes under a .bmp name: the contents are readable, so the expected refusal must come
    // from the extension.
    WriteBytes(dir + "/photo.bmp", png);
    // A 640 x 480 NV12 frame takes 640 * 480 * 3 / 2 = 460800 bytes, far more than these 1000.
    WriteBytes(dir + "/short.nv12", std::string(1000, 'y'));
    WriteBytes(dir + "/broken.onnx", "not a model");
    // A working model of the wrong size, to reach the shape check that a broken file would never
    // get to.
    ASSERT_EQ(
        RunProgram(LORVAN_MAKE_MODEL_PATH, {"identity", dir + "/square256.onnx", "256", "256"})
            .status,
        0);
    ASSERT_EQ(::mkdir((dir + "/model-folder").c_str(), 0755), 0);
    // An ordinary file used where a path needs a folder.
    WriteBytes(dir + "/afile", "x");
    // Forces the rectangle 512, 512, 512 x 512, which a 640 x 480 frame cannot hold.
    WriteBytes(dir + "/press.props", "vendor.lorvan.pressTest=1\n");
    // Taken after the last input is made and before the first run; a fixture added later than this
    // would look like a leftover in each case.
    const std::vector<std::string> before = FolderEntries(dir);
    const std::string out = dir + "/out.png";
    // Nor in the temporary folder: the run's scratch files.
    const std::string temporary = FreshFolder("EnhanceTool.ErrorsTemporary");
    // The child process inherits this, so its scratch files go to a folder the test can inspect.
    setenv("TMPDIR", temporary.c_str(), 1);
    struct Case {
        std::vector<std::string> args;
        // In this table 2 stands for a bad command line, 3 for an input that cannot be read, 4 for
        // no moon, 5 for an unusable rectangle, 6 for the model, 7 for a failure in the library
        // and 8 for the output.
        int status;
        std::string names;    // the file the message names
        std::string problem;  // and what it says
    };
    // The cases share one folder, and since none may write, their order does not matter. The
    // rectangle at 640,100 starts one column past the last, 639. A width of 7 rounds down to 0 and
    // a height of 15 to 8, both under 16. Paths with /./ check that files are compared by identity
    // and not by spelling.
    const std::vector<Case> cases = {
        {{dir + "/missing.png", out}, 3, dir + "/missing.png", "cannot open"},
        {{dir + "/truncated.jpg", out}, 3, dir + "/truncated.jpg", "truncated"},
        {{dir + "/truncated.png", out}, 3, dir + "/truncated.png", "truncated"},
        {{dir + "/garbage.png", out},
         3,
         dir + "/garbage.png",
         "not a " + lorvan_tool::ReadFormatNames() + " picture"},
        {{dir + "/empty.jpg", out}, 3, dir + "/empty.jpg", "empty file"},
        {{dir + "/photo.bmp", out}, 3, dir + "/photo.bmp", "unknown extension '.bmp'"},
        {{dir + "/good.png", dir + "/out.gif"}, 8, dir + "/out.gif", "unknown extension '.gif'"},
        {{dir + "/good.png", dir + "/out.dng"},
         8,
         dir + "/out.dng",
         "camera RAW is read, not written"},
        {{dir + "/short.nv12", dir + "/out.nv12", "--raw", "640x480"},
         3,
         dir + "/short.nv12",
         "1000 bytes, but"},
        {{dir + "/good.png", out, "--moon", "640,100,100,100"},
         5,
         dir + "/good.png",
         "moon rectangle 640,100 100x100 lies outside the 640x480 frame"},
        // The library's mask stage takes no plane under 15 x 15, so under
        // 16 once rounded down to multiples of 8.
        {{dir + "/good.png", out, "--moon", "100,100,7,100"},
         5,
         dir + "/good.png",
         "moon rectangle 100,100 7x100 is smaller than 16x16 once rounded down"},
        {{dir + "/good.png", out, "--moon", "100,100,100,15"},
         5,
         dir + "/good.png",
         "moon rectangle 100,100 100x15 is smaller than 16x16 once rounded down"},
        {{dir + "/good.png", dir + "/good.png"}, 2, dir + "/good.png", "OUT is IN itself"},
        {{dir + "/good.png", dir + "/./good.png", "-n"},
         2,
         dir + "/./good.png",
         "OUT is IN itself"},
        {{dir + "/good.png", out, "--compare", dir + "/./out.png"},
         2,
         dir + "/./out.png",
         "--compare names OUT itself"},
        {{dir + "/good.png", out, "--compare", dir + "/good.png"},
         2,
         dir + "/good.png",
         "--compare names IN itself"},
        {{dir + "/good.png", dir + "/good.jpg", "-n"},
         8,
         dir + "/good.jpg",
         "exists; nothing written (-n)"},
        {{dir + "/short.nv12", dir + "/out.jpg", "--raw", "640x480"},
         8,
         dir + "/out.jpg",
         "--raw writes a headerless NV12 frame, not a picture"},
        {{dir + "/good.png", out, "-f", "-n"}, 2, "-f and -n", "contradict"},
        {{"-o", dir + "/enhanced", "--name", "%f.%x", dir + "/good.png"}, 2, "--name", "%x"},
        {{"-o", dir + "/enhanced", "--name", "a/%f.png", dir + "/good.png"},
         2,
         "--name",
         "not a path"},
        {{dir + "/good.png", out, "--suffix", "_moon"}, 2, "--name and --suffix", "-o OUTDIR"},
        {{dir + "/good.png", out, "-r"}, 2, "-r", "-o OUTDIR"},
        {{"--detect", "-o", dir + "/enhanced", dir + "/good.png"}, 2, "--detect", "no -o"},
        {{"--detect", "--moon", "1,1,64,64", dir + "/good.png"}, 2, "--detect", "no --moon"},
        {{"--detect", "-", dir + "/good.png"}, 2, "--detect", "not standard input"},
        {{dir + "/dark.png", out}, 4, dir + "/dark.png", "no moon found"},
        {{dir + "/good.png", out, "--model", dir + "/missing.onnx"},
         6,
         dir + "/missing.onnx",
         "cannot read"},
        {{dir + "/good.png", out, "--model", dir + "/broken.onnx"},
         6,
         dir + "/broken.onnx",
         "could not run the model"},
        {{dir + "/good.png", out, "--model", dir + "/square256.onnx"},
         6,
         dir + "/square256.onnx",
         "model expects 1×1×512×512 floats, \"Placeholder\" in and \"output\" out (input "
         "Placeholder: declared shape 1x1x256x256, the tensor's 1x1x512x512)"},
        {{"-o", dir + "/enhanced", dir + "/good.png", "--model", dir + "/square256.onnx"},
         6,
         dir + "/square256.onnx",
         "model expects 1×1×512×512"},
        {{dir + "/good.png", out, "--model", dir + "/model-folder"},
         6,
         dir + "/model-folder",
         "a folder, not a model file"},
        {{dir + "/good.png", dir + "/no/such/folder/out.png"},
         8,
         dir + "/no/such/folder/out.png",
         "cannot write"},
        {{dir + "/good.png", dir + "/afile/out.png"}, 8, dir + "/afile/out.png", "not a folder"},
        {{"-o", dir + "/afile/enhanced", dir + "/good.png"},
         8,
         dir + "/afile/enhanced",
         "not a folder"},
        {{dir + "/good.png", out, "--compare", dir + "/no/compare.png"},
         8,
         dir + "/no/compare.png",
         "cannot write"},
        {{dir + "/good.png", out, "--props", dir + "/missing.props"},
         3,
         dir + "/missing.props",
         "cannot open"},
        {{dir + "/good.png", out, "--props", dir + "/press.props"},
         7,
         dir + "/good.png",
         "the library returned RC_Failed"},
        {{dir + "/good.png", out, "--quality", "0"}, 2, "--quality", "1 to 100"},
        {{dir + "/good.png", out, "--max-pixels", "0"}, 2, "--max-pixels", "above 0"},
        {{dir + "/good.png", out, "--max-pixels", "-5"}, 2, "--max-pixels", "above 0"},
        {{dir + "/good.png", out, "--max-pixels", "1e9"}, 2, "--max-pixels", "above 0"},
        {{dir + "/good.png", out, "--raw", "640x480:600"}, 2, "--raw", "stride at least the width"},
        {{dir + "/good.png", out, "--moon", "1,2,3"}, 2, "--moon", "L,T,W,H"},
        {{dir + "/good.png", out, "--bogus"}, 2, "--bogus", "unknown option"},
        {{dir + "/good.png"}, 2, "", "missing IN or OUT"},
        {{dir + "/good.png", out, "-j", "2"}, 2, "-j", "-o OUTDIR"},
    };
    for (const Case& c : cases) {
        std::string joined;
        for (const std::string& a : c.args)
            joined += " " + a;
        SCOPED_TRACE(joined);
        const tooltest::Run r = Enhance(c.args);
        EXPECT_EQ(r.status, c.status) << r.err;
        // One line, naming the file and the problem.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        // rfind with position 0 can match just at the start, so this tests for a prefix.
        EXPECT_EQ(r.err.rfind("lorvan-enhance: ", 0), 0u) << r.err;
        // An empty `names` is found at position 0, so the case with no file to name passes this
        // check.
        EXPECT_NE(r.err.find(c.names), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.problem), std::string::npos) << r.err;
        EXPECT_EQ(FolderEntries(dir), before) << "a file was left behind";
        EXPECT_EQ(FolderEntries(temporary), std::vector<std::string>{});
    }
    // The loop uses EXPECT alone, so a failed case does not return early and leave TMPDIR set for
    // later tests.
    unsetenv("TMPDIR");
}

TEST(EnhanceTool, ManyPhotosWithOneCorruptAndOneWithoutMoon) {
    const std::string dir = FreshFolder("EnhanceTool.Batch");
    const std::string outDir = dir + "/enhanced";
    const cv::Mat photo = NightPhoto(kWidth, kHeight, kMoonX, kMoonY, kMoonR);
    ASSERT_TRUE(cv::imwrite(dir + "/a.png", photo));
    ASSERT_TRUE(cv::imwrite(dir + "/b.jpg", NightPhoto(kWidth, kHeight, 200, 300, 60, 9)));
    ASSERT_TRUE(cv::imwrite(dir + "/c.png", NightPhoto(kWidth, kHeight, 300, 240, 90, 11)));
    ASSERT_TRUE(cv::imwrite(dir + "/dark.png", NightPhoto(kWidth, kHeight, -500, -500, 10)));
    // The first 3000 bytes keep a valid JPEG start, so the file is recognised and then found to be
    // cut short.
    WriteBytes(dir + "/corrupt.jpg", ReadBytes(dir + "/b.jpg").substr(0, 3000));

    tooltest::Run r = Enhance({"-o", outDir, "-j", "2", dir + "/a.png", dir + "/corrupt.jpg",
                               dir + "/b.jpg", dir + "/dark.png", dir + "/c.png"});
    // One failed photo gives the whole run status 9, yet the photos after it must still be
    // written.
    EXPECT_EQ(r.status, 9) << r.err;
    EXPECT_NE(r.out.find("done 3, skipped 1, failed 1"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(dir + "/dark.png: no moon found"), std::string::npos) << r.out;
    // A photo without a moon is a skip, reported on standard output; the single line on standard
    // error belongs to the corrupt file.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_NE(r.err.find(dir + "/corrupt.jpg: truncated"), std::string::npos) << r.err;
    EXPECT_EQ(FolderEntries(outDir), (std::vector<std::string>{"a.png", "b.jpg", "c.png"}));
    EXPECT_EQ(cv::imread(outDir + "/c.png").cols, kWidth);

    // A skip alone does not count as failure, so the status is 0, and -q silences even the skip
    // message. The first run's a.png is already in the folder and must not cause an error.
    r = Enhance({"-o", outDir, "-q", dir + "/a.png", dir + "/dark.png"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");

    // The folder itself stands for its pictures; a folder without any fails.
    const std::string again = dir + "/again";
    const std::string empty = FreshFolder("EnhanceTool.BatchEmptyFolder");
    // The folder gives the same five photos, and the empty folder counts as a second failure. The
    // three pictures in its `enhanced` subfolder must not be picked up, or more than 3 would be
    // done.
    r = Enhance({"-o", again, dir, empty});
    EXPECT_EQ(r.status, 9) << r.err;
    EXPECT_NE(r.out.find("done 3, skipped 1, failed 2"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find(dir + "/corrupt.jpg: truncated"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(empty + ": a folder without " + lorvan_tool::ReadFormatNames() + " files"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(FolderEntries(again), (std::vector<std::string>{"a.png", "b.jpg", "c.png"}));
}

TEST(EnhanceTool, ProgressBarOnlyOnATerminal) {
    const std::string dir = FreshFolder("EnhanceTool.Progress");
    ASSERT_TRUE(cv::imwrite(dir + "/a.png", NightPhoto(kWidth, kHeight, kMoonX, kMoonY, kMoonR)));
    ASSERT_TRUE(cv::imwrite(dir + "/b.png", NightPhoto(kWidth, kHeight, 200, 300, 60, 9)));
    // One worker finishes the photos one after the other, so the bar passes through 1/2. Both runs
    // below use this same list, to make the terminal the difference between them.
    const std::vector<std::string> args =
        tooltest::WithModel({"-o", dir + "/out", "-j", "1", dir + "/a.png", dir + "/b.png"});
    const tooltest::Run shown = tooltest::RunOnTerminal(LORVAN_ENHANCE_PATH, args);
    EXPECT_EQ(shown.status, 0) << shown.out;
    for (const char* bar : {"] 0/2", "] 1/2", "] 2/2  done 2  skipped 0  failed 0"}) {
        EXPECT_NE(shown.out.find(bar), std::string::npos) << bar << "\n" << shown.out;
    }
    EXPECT_NE(shown.out.find("done 2, skipped 0, failed 0"), std::string::npos) << shown.out;
    // Calls RunProgram directly because the list has already been through WithModel.
    const tooltest::Run piped = RunProgram(LORVAN_ENHANCE_PATH, args);
    EXPECT_EQ(piped.status, 0) << piped.err;
    EXPECT_EQ(piped.err, "");
}

TEST(EnhanceTool, HelpListsTheExitStatusesAndVersionIsOneLine) {
    const tooltest::Run help = Enhance({"--help"});
    EXPECT_EQ(help.status, 0);
    for (const char* text : {"usage: lorvan-enhance", "--moon L,T,W,H", "Exit status:", "  9  "}) {
        EXPECT_NE(help.out.find(text), std::string::npos) << text;
    }
    const tooltest::Run version = Enhance({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out.rfind("lorvan-enhance ", 0), 0u);
    EXPECT_EQ(std::count(version.out.begin(), version.out.end(), '\n'), 1);
    // The library's version and the model's, told apart by its bytes.
    const std::string model = FreshFolder("EnhanceTool.Version") + "/sum";
    // The single quotes let the paths contain spaces. The command has to be available on the
    // machine that runs the tests.
    ASSERT_EQ(
        std::system(("sha256sum '" + std::string(LORVAN_SHIPPED_MODEL_FILE) + "' > '" + model + "'")
                        .c_str()),
        0);
    const tooltest::Run shipped = Enhance({"--version", "--model", LORVAN_SHIPPED_MODEL_FILE});
    // The library file the run loaded, by its real path, and the version in its name.
    char library[PATH_MAX];
    // Resolves symbolic links, since the expected text has the library's real path. realpath needs
    // a buffer of PATH_MAX bytes when one is passed in.
    ASSERT_NE(realpath(LORVAN_LIBRARY_FILE, library), nullptr);
    // The version is written out here, so it has to change together with the library's.
    EXPECT_NE(shipped.out.find(", liblorvan 1.0.0 (" + std::string(library) + "), "),
              std::string::npos)
        << shipped.out;
    // The shipped network names the recipe that made it.
    EXPECT_NE(shipped.out.find(std::string(LORVAN_SHIPPED_MODEL_FILE) + " sha256 " +
                               ReadBytes(model).substr(0, 12) + " recipe "),
              std::string::npos)
        << shipped.out;
    // The newline in the text pins the recipe's step count to the end of its line.
    EXPECT_NE(shipped.out.find(" steps)\n"), std::string::npos) << shipped.out;
}

}  // namespace
