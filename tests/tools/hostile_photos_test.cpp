// Hostile and unusual photos: every TIFF layout read to the right pixels,
// corrupt files and bombs refused with status 3 naming the file, broken
// metadata left out with a note, and nothing of the process's memory in an
// output. The small files are tests/fuzz/regressions/photo/, written by
// make_photo_regressions.py; the JPEG cases are made here from an encoder's
// output.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <jpeglib.h>

#include <exiv2/exiv2.hpp>
#include <opencv2/imgcodecs.hpp>

#include "image_io.h"
#include "tool_error.h"
#include "tool_runner.h"

namespace {

using lorvan_tool::DecodePhoto;
using lorvan_tool::Photo;
using lorvan_tool::ToolError;

std::string Regression(const std::string& name) {
    return std::string(LORVAN_SOURCE_DIR) + "/tests/fuzz/regressions/photo/" + name;
}

Photo Decode(const std::string& path, bool lenient = false) {
    lorvan_tool::DecodeOptions options;
    options.lenient = lenient;
    return DecodePhoto(path, lorvan_tool::ReadFileBytes(path), options);
}

// The tool's status and message on a file, with nothing written.
void ExpectRefused(const std::string& in, const std::string& says,
                   const std::vector<std::string>& more = {}) {
    // One folder per input: the cases of other tests run beside these.
    const std::string dir =
        tooltest::FreshFolder("HostilePhotos.Refused." + in.substr(in.find_last_of('/') + 1));
    std::vector<std::string> args = {in, dir + "/out.png", "--moon", "0,0,16,16"};
    args.insert(args.end(), more.begin(), more.end());
    const auto start = std::chrono::steady_clock::now();
    const tooltest::Run r = tooltest::RunProgram(LORVAN_ENHANCE_PATH, tooltest::WithModel(args));
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_EQ(r.err.find("lorvan-enhance: " + in + ": "), 0u) << r.err;
    EXPECT_NE(r.err.find(says), std::string::npos) << r.err;
    EXPECT_TRUE(tooltest::FolderEntries(dir).empty());
    // Bombs are refused from their header, not after the work.
    EXPECT_LT(seconds, 5.0);
}

TEST(HostilePhotos, EveryTiffLayoutIsReadToItsPixels) {
    struct Case {
        const char* file;
        int type;
        int x;
        std::vector<double> pixel;  // at (x, 2), B G R A order
    } cases[] = {
        // Stored plane after plane: R = 4000x + 500y, G = R + 20000, B = G + 20000.
        {"tiff-planar-16bit.tif", CV_16UC3, 3, {53000, 33000, 13000}},
        {"tiff-planar-8bit.tif", CV_8UC3, 3, {240, 170, 100}},
        // Straight alpha stays; premultiplied is divided out.
        {"tiff-unassociated-alpha.tif", CV_8UC4, 1, {50, 100, 200, 128}},
        {"tiff-associated-alpha.tif", CV_8UC4, 1, {100, 199, 255, 128}},
        // Grey of 4 and 2 bits widened to 8; a 4-bit palette of 16-bit colours.
        {"tiff-grey-4bit.tif", CV_8UC1, 3, {51}},
        {"tiff-grey-2bit.tif", CV_8UC1, 2, {170}},
        {"tiff-palette-4bit.tif", CV_8UC3, 1, {128, 0, 255}},
        {"tiff-palette-4bit.tif", CV_8UC3, 0, {128, 255, 0}},
        // 16-bit CMYK (C 0, M 30000, Y 65535, K 10000) as RGB.
        {"tiff-cmyk-16bit.tif", CV_16UC3, 0, {0, 30112, 55535}},
        // Subsampled YCbCr, neutral chroma: the luma of pixel 3's block.
        {"tiff-ycbcr-subsampled.tif", CV_8UC3, 3, {80, 80, 80}},
        // Tiles over a picture that ends inside them: R = x, G = y.
        {"tiff-tiles.tif", CV_8UC3, 19, {7, 2, 19}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const Photo photo = Decode(Regression(c.file));
        ASSERT_EQ(photo.image.type(), c.type);
        ASSERT_EQ(photo.image.size(),
                  std::string(c.file) == "tiff-tiles.tif" ? cv::Size(20, 12) : cv::Size(8, 6));
        cv::Mat pixel;
        photo.image(cv::Rect(c.x, 2, 1, 1)).convertTo(pixel, CV_64F);
        for (size_t k = 0; k < c.pixel.size(); ++k)
            EXPECT_NEAR(pixel.ptr<double>(0)[k], c.pixel[k], 1) << "channel " << k;
    }
}

TEST(HostilePhotos, CompressedTiffsAreReadAsTheirWriterMeantThem) {
    const cv::Mat picture = tooltest::NightPhoto(64, 48, 30, 20, 12);
    // LZW, deflate, PackBits.
    for (const int compression : {5, 8, 32773}) {
        SCOPED_TRACE(compression);
        std::vector<uint8_t> bytes;
        ASSERT_TRUE(
            cv::imencode(".tiff", picture, bytes, {cv::IMWRITE_TIFF_COMPRESSION, compression}));
        const Photo photo = DecodePhoto("in.tif", bytes);
        ASSERT_EQ(photo.image.type(), CV_8UC3);
        EXPECT_EQ(cv::norm(photo.image, picture, cv::NORM_INF), 0);
    }
}

// A JPEG of one CMYK colour, stored as given (the inverted convention of
// the files editors write: 255 is no ink).
std::vector<uint8_t> CmykJpeg(int width, int height, const uint8_t cmyk[4]) {
    jpeg_compress_struct c;
    jpeg_error_mgr errors;
    c.err = jpeg_std_error(&errors);
    jpeg_create_compress(&c);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &out, &size);
    c.image_width = static_cast<JDIMENSION>(width);
    c.image_height = static_cast<JDIMENSION>(height);
    c.input_components = 4;
    c.in_color_space = JCS_CMYK;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 100, TRUE);
    jpeg_start_compress(&c, TRUE);
    std::vector<uint8_t> row(static_cast<size_t>(width) * 4);
    for (size_t i = 0; i < row.size(); ++i)
        row[i] = cmyk[i % 4];
    while (c.next_scanline < c.image_height) {
        JSAMPROW rows = row.data();
        jpeg_write_scanlines(&c, &rows, 1);
    }
    jpeg_finish_compress(&c);
    std::vector<uint8_t> bytes(out, out + size);
    std::free(out);
    jpeg_destroy_compress(&c);
    return bytes;
}

TEST(HostilePhotos, CmykJpegsComeOutAsColour) {
    const uint8_t cyan[4] = {0, 255, 255, 255};  // full cyan ink, no other
    const Photo photo = DecodePhoto("cmyk.jpg", CmykJpeg(16, 8, cyan));
    ASSERT_EQ(photo.image.type(), CV_8UC3);
    const cv::Vec3b pixel = photo.image.at<cv::Vec3b>(4, 8);
    EXPECT_NEAR(pixel[0], 255, 3);  // blue
    EXPECT_NEAR(pixel[1], 255, 3);  // green
    EXPECT_NEAR(pixel[2], 0, 3);    // red
}

TEST(HostilePhotos, CorruptFilesAndBombsAreRefusedNamingTheFile) {
    struct Case {
        const char* file;
        const char* says;
    } cases[] = {
        {"tiff-unknown-compression.tif", "unsupported TIFF compression 60000"},
        {"tiff-short-strip.tif", "corrupt or truncated TIFF (TIFFReadDirectory: Bogus"},
        {"tiff-garbage-strip.tif", "corrupt or truncated TIFF (ZIPDecode: "},
        {"png-short-palette.png", "corrupt or truncated PNG"},
        {"png-claims-a-gigapixel.png",
         "32768x32768 pixels, more than the 200000000 the tool takes (--max-pixels)"},
        // Not "out of memory": the decoder's own size limit is the file's doing.
        {"heif-size-past-the-decoders-limits.heic",
         "unsupported HEIF (Memory allocation error: "
         "Security limit exceeded: Image size 8847380x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        ExpectRefused(Regression(c.file), c.says);
    }
    // The limit is the user's to set.
    ExpectRefused(Regression("tiff-planar-8bit.tif"), "8x6 pixels, more than the 47 the tool takes",
                  {"--max-pixels", "47"});
    // Looking for the moon alone keeps the same limits.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--detect", Regression("png-claims-a-gigapixel.png")},
          std::vector<std::string>{"--detect", "--max-pixels", "47",
                                   Regression("tiff-planar-8bit.tif")}}) {
        SCOPED_TRACE(args.back());
        const tooltest::Run r = tooltest::RunProgram(LORVAN_ENHANCE_PATH, args);
        EXPECT_EQ(r.status, 3) << r.err;
        EXPECT_NE(r.err.find("more than the"), std::string::npos) << r.err;
    }
}

TEST(HostilePhotos, JpegsWhoseDataIsNotWholeAreRefusedUnlessLenient) {
    const std::string dir = tooltest::FreshFolder("HostilePhotos.Jpeg");
    const cv::Mat photo = tooltest::NightPhoto(64, 48, 30, 20, 12);
    std::vector<uint8_t> encoded;
    ASSERT_TRUE(cv::imencode(".jpg", photo, encoded, {cv::IMWRITE_JPEG_PROGRESSIVE, 1}));
    const std::string jpeg(encoded.begin(), encoded.end());
    const size_t firstScan = jpeg.find("\xFF\xDA");
    ASSERT_NE(firstScan, std::string::npos);
    const size_t scanData = firstScan + 2 +
                            (static_cast<uint8_t>(jpeg[firstScan + 2]) << 8 |
                             static_cast<uint8_t>(jpeg[firstScan + 3]));
    const size_t lastScan = jpeg.rfind("\xFF\xDA");
    const std::string eoi = "\xFF\xD9";
    // Cut inside the first scan with the end marker put back; no scan data
    // at all; a header claiming 16384 x 16384 over the same few bytes.
    tooltest::WriteBytes(dir + "/cut.jpg", jpeg.substr(0, scanData + 20) + eoi);
    tooltest::WriteBytes(dir + "/no-scan-data.jpg", jpeg.substr(0, scanData) + eoi);
    std::string claims = jpeg;
    const size_t frame = claims.find("\xFF\xC2");
    ASSERT_NE(frame, std::string::npos);
    claims.replace(frame + 5, 4, std::string("\x40\x00\x40\x00", 4));
    tooltest::WriteBytes(dir + "/claims.jpg", claims);
    // Thousands of scans: the last one again and again.
    const std::string scan = jpeg.substr(lastScan, jpeg.size() - 2 - lastScan);
    std::string scans = jpeg.substr(0, jpeg.size() - 2);
    for (int i = 0; i < 2000; ++i)
        scans += scan;
    tooltest::WriteBytes(dir + "/scans.jpg", scans + eoi);

    ExpectRefused(dir + "/cut.jpg", "corrupt or truncated JPEG (");
    ExpectRefused(dir + "/no-scan-data.jpg", "corrupt or truncated JPEG (");
    ExpectRefused(dir + "/claims.jpg", "16384x16384 pixels, more than");
    ExpectRefused(dir + "/scans.jpg", "more than 256 scans", {"--lenient"});

    // --lenient takes the cut file and says what it put up with.
    const tooltest::Run r = tooltest::RunProgram(
        LORVAN_ENHANCE_PATH, tooltest::WithModel({dir + "/cut.jpg", dir + "/out.png", "--moon",
                                                  "0,0,16,16", "--lenient"}));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("lorvan-enhance: warning: " + dir + "/cut.jpg: JPEG decoder: "),
              std::string::npos)
        << r.err;
    EXPECT_TRUE(tooltest::Exists(dir + "/out.png"));
}

TEST(HostilePhotos, ABrokenColourProfileIsLeftOutWithANote) {
    const std::string in = Regression("png-iccp-not-zlib.png");
    const Photo photo = Decode(in);
    EXPECT_TRUE(photo.metadata.icc.empty());
    ASSERT_EQ(photo.notes.size(), 1u);
    EXPECT_EQ(photo.notes[0], in + ": colour profile left out (its PNG chunk is not a whole "
                                   "compressed stream)");
    // Every output format: no profile, the same bytes on every run.
    for (const char* ext : {".png", ".jpg", ".tif"}) {
        SCOPED_TRACE(ext);
        const std::vector<uint8_t> first =
            lorvan_tool::EncodePhoto(photo.image, lorvan_tool::FormatOf(ext), 90, &photo.metadata);
        const std::vector<uint8_t> second =
            lorvan_tool::EncodePhoto(photo.image, lorvan_tool::FormatOf(ext), 90, &photo.metadata);
        EXPECT_EQ(first, second);
        EXPECT_TRUE(DecodePhoto("again", first).metadata.icc.empty());
    }
}

TEST(HostilePhotos, AnXmpPacketAFormatCannotKeepIsNamed) {
    const std::string in = Regression("png-xmp-without-properties.png");
    const Photo photo = Decode(in);
    ASSERT_FALSE(photo.metadata.xmp.empty());
    // Kept byte for byte, or named among what was left out: never lost unsaid.
    const struct {
        const char* ext;
        bool kept;
    } kCases[] = {{".png", true}, {".jpg", true}, {".tif", true}, {".webp", true}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.ext);
        std::vector<std::string> dropped;
        const std::vector<uint8_t> bytes = lorvan_tool::EncodePhoto(
            photo.image, lorvan_tool::FormatOf(c.ext), 90, &photo.metadata, &dropped);
        const Photo again = DecodePhoto("again", bytes);
        if (c.kept) {
            EXPECT_TRUE(dropped.empty());
            EXPECT_EQ(again.metadata.xmp, photo.metadata.xmp);
        } else {
            ASSERT_EQ(dropped.size(), 1u);
            EXPECT_EQ(dropped[0], "XMP (the metadata writer did not keep it as it was)");
        }
    }
}

TEST(HostilePhotos, MetadataTheWriterRefusesIsLeftOutAndThePhotoWritten) {
    const std::string dir = tooltest::FreshFolder("HostilePhotos.Xmp");
    const cv::Mat picture = tooltest::NightPhoto(64, 48, 30, 20, 12);
    std::vector<uint8_t> encoded;
    ASSERT_TRUE(cv::imencode(".jpg", picture, encoded));
    Photo photo = DecodePhoto("in.jpg", encoded);
    photo.metadata.xmp = "<?xpacket begin=\"\"?><x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF";
    std::vector<std::string> dropped;
    const std::vector<uint8_t> bytes = lorvan_tool::EncodePhoto(
        photo.image, lorvan_tool::ImageFormat::kJpeg, 90, &photo.metadata, &dropped);
    const Photo again = DecodePhoto("out.jpg", bytes);
    EXPECT_EQ(again.image.size(), picture.size());
    ASSERT_EQ(dropped.size(), 1u);
    EXPECT_EQ(dropped[0].compare(0, 5, "XMP ("), 0) << dropped[0];
    EXPECT_TRUE(again.metadata.xmp.empty());
    // The tool: every output written, one warning naming what was dropped.
    const std::string jpeg(encoded.begin(), encoded.end());
    const std::string xmp = std::string("http://ns.adobe.com/xap/1.0/") + '\0' + photo.metadata.xmp;
    const std::string segment = std::string("\xFF\xE1") + static_cast<char>((xmp.size() + 2) >> 8) +
                                static_cast<char>((xmp.size() + 2) & 0xFF) + xmp;
    tooltest::WriteBytes(dir + "/broken-xmp.jpg", jpeg.substr(0, 2) + segment + jpeg.substr(2));
    for (const char* name : {"out.jpg", "out.png", "out.tif"}) {
        SCOPED_TRACE(name);
        const std::string out = dir + "/" + name;
        const tooltest::Run r = tooltest::RunProgram(
            LORVAN_ENHANCE_PATH,
            tooltest::WithModel({dir + "/broken-xmp.jpg", out, "--moon", "0,0,16,16"}));
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "lorvan-enhance: warning: " + out +
                             ": metadata left out: XMP (the metadata writer refused it)\n");
        EXPECT_TRUE(tooltest::Exists(out));
    }
    // --strip-metadata: none of it, where the input had a profile and EXIF.
    std::vector<uint8_t> icc(132, 0);
    icc[3] = 132;
    std::memcpy(&icc[36], "acsp", 4);
    photo.metadata = lorvan_tool::PhotoMetadata();
    photo.metadata.icc = icc;
    photo.metadata.exif = std::make_shared<Exiv2::ExifData>();
    (*photo.metadata.exif)["Exif.Image.Model"] = "Lorvan test camera";
    const std::string in = dir + "/in.jpg";
    const std::vector<uint8_t> withMetadata =
        lorvan_tool::EncodePhoto(photo.image, lorvan_tool::ImageFormat::kJpeg, 90, &photo.metadata);
    tooltest::WriteBytes(in, std::string(withMetadata.begin(), withMetadata.end()));
    for (const bool strip : {false, true}) {
        SCOPED_TRACE(strip ? "stripped" : "kept");
        std::vector<std::string> args = {in, dir + "/out.jpg", "--moon", "0,0,16,16", "-q"};
        if (strip)
            args.push_back("--strip-metadata");
        const tooltest::Run r =
            tooltest::RunProgram(LORVAN_ENHANCE_PATH, tooltest::WithModel(args));
        ASSERT_EQ(r.status, 0) << r.err;
        const Photo out = Decode(dir + "/out.jpg");
        EXPECT_EQ(out.metadata.icc.empty(), strip);
        EXPECT_EQ(out.metadata.exif == nullptr, strip);
    }
}

TEST(HostilePhotos, OnlyTheNamedFormatsAreRead) {
    const std::string dir = tooltest::FreshFolder("HostilePhotos.Formats");
    const cv::Mat picture = tooltest::NightPhoto(32, 24, 16, 12, 6);
    for (const char* other : {".bmp", ".ppm", ".hdr", ".jp2", ".pfm"}) {
        SCOPED_TRACE(other);
        std::vector<uint8_t> bytes;
        try {
            if (!cv::imencode(other, picture, bytes))
                continue;
        } catch (const cv::Exception&) {
            continue;  // not built into this OpenCV
        }
        // Named as a picture the tool takes, it is still not one.
        const std::string in = dir + "/disguised.png";
        tooltest::WriteBytes(in, std::string(bytes.begin(), bytes.end()));
        ExpectRefused(in, "not a " + lorvan_tool::ReadFormatNames() + " picture");
    }
    // A device or a pipe is not read without end.
    const std::string device = dir + "/zero.png";
    ASSERT_EQ(::symlink("/dev/zero", device.c_str()), 0);
    ExpectRefused(device, "not a regular file");
    const std::string pipe = dir + "/pipe.jpg";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    ExpectRefused(pipe, "not a regular file");
}

}  // namespace

namespace {

// The id of a process that has ended.
pid_t EndedProcess() {
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    int status = 0;
    ::waitpid(child, &status, 0);
    return child;
}

TEST(HostilePhotos, WhatAKilledRunLeftGoesWithTheNextRun) {
    const std::string dir = tooltest::FreshFolder("HostilePhotos.Stale");
    const std::string scratch = dir + "/tmp", out = dir + "/out";
    ASSERT_EQ(::mkdir(scratch.c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(out.c_str(), 0700), 0);
    const std::string ended = std::to_string(EndedProcess());
    const std::string alive = std::to_string(::getpid());
    // A killed run's scratch folder and partial output; a running one's.
    const std::string staleFolder = scratch + "/lorvan-enhance-" + ended + "-a1b2c3";
    const std::string liveFolder = scratch + "/lorvan-enhance-" + alive + "-d4e5f6";
    ASSERT_EQ(::mkdir(staleFolder.c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(liveFolder.c_str(), 0700), 0);
    tooltest::WriteBytes(staleFolder + "/stdin.jpg", "partial");
    const std::string stalePart = out + "/.moon.png.tmp-" + ended + "-g7h8i9";
    const std::string livePart = out + "/.moon.png.tmp-" + alive + "-j1k2l3";
    tooltest::WriteBytes(stalePart, "partial");
    tooltest::WriteBytes(livePart, "partial");
    ASSERT_TRUE(cv::imwrite(dir + "/in.png", tooltest::NightPhoto(64, 48, 30, 20, 12)));
    ASSERT_EQ(::setenv("TMPDIR", scratch.c_str(), 1), 0);
    const tooltest::Run r = tooltest::RunProgram(
        LORVAN_ENHANCE_PATH,
        tooltest::WithModel({dir + "/in.png", out + "/moon.png", "--moon", "0,0,32,32", "-q"}));
    ::unsetenv("TMPDIR");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(tooltest::Exists(staleFolder));
    EXPECT_FALSE(tooltest::Exists(stalePart));
    EXPECT_TRUE(tooltest::Exists(liveFolder));
    EXPECT_TRUE(tooltest::Exists(livePart));
}

}  // namespace
