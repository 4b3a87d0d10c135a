// The format table and every format's codec: names and signatures, round
// trips of pixels and metadata, standard input, and camera RAW input.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <exiv2/exiv2.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "grey_dng.h"
#include "image_io.h"
#include "photo_formats.h"
#include "tool_error.h"
#include "tool_runner.h"

namespace {

using lorvan_tool::DecodePhoto;
using lorvan_tool::EncodePhoto;
using lorvan_tool::ImageFormat;
using lorvan_tool::Photo;
using lorvan_tool::PhotoFormat;
using lorvan_tool::PhotoFormatTable;
using lorvan_tool::PhotoMetadata;

// Reads a whole file below the source folder. A file that can't be opened gives an empty string
// rather than an error, so a caller has to notice that by what it looks for or by the size.
std::string SourceFile(const std::string& relative) {
    std::ifstream in(std::string(LORVAN_SOURCE_DIR) + "/" + relative);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

TEST(PhotoFormats, EveryRowIsNamedAndFoundByItsNamesAndBytes) {
    // Shared by all rows, so an extension listed twice is caught whether the second one is in the
    // same row or in another.
    std::set<std::string> seen;
    const std::string help = tooltest::RunProgram(LORVAN_ENHANCE_PATH, {"--help"}).out;
    const std::string readme = SourceFile("README.md");
    const std::string manPage = SourceFile("docs/man/lorvan-enhance.1");
    for (const PhotoFormat& f : PhotoFormatTable()) {
        SCOPED_TRACE(f.name);
        // Fatal, because the other tests take extensions[0] to make their file names.
        ASSERT_FALSE(f.extensions.empty());
        ASSERT_NE(f.decode, nullptr);
        EXPECT_NE(lorvan_tool::ReadFormatNames().find(f.name), std::string::npos);
        for (const char* e : f.extensions) {
            const std::string ext = e;
            // insert() returns false in second when the extension is already in the set.
            EXPECT_TRUE(seen.insert(ext).second) << ext << " in two rows";
            EXPECT_EQ(lorvan_tool::FormatOf("a/photo" + ext), f.id) << ext;
            std::string upper = ext;
            // The cast to unsigned char matters: toupper() is undefined for a negative char.
            for (char& c : upper)
                c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            EXPECT_EQ(lorvan_tool::FormatOf("PHOTO" + upper), f.id) << upper;
            // The list for reading names every row's extensions. The one for writing, checked
            // next, must name them exactly when the row has an encoder, so a format that can only
            // be read may not show up there.
            EXPECT_NE(lorvan_tool::ExtensionList(false).find(ext), std::string::npos);
            EXPECT_EQ(lorvan_tool::ExtensionList(true).find(ext) != std::string::npos,
                      f.encode != nullptr);
            // What a person reads names every extension.
            EXPECT_NE(help.find(ext), std::string::npos) << "--help lacks " << ext;
            // The backticks are part of the search, so an extension that is the beginning of a
            // longer one isn't taken as found inside that one.
            EXPECT_NE(readme.find("`" + ext + "`"), std::string::npos) << "README lacks " << ext;
            std::string roff = ext;
            EXPECT_NE(manPage.find(roff), std::string::npos) << "man page lacks " << ext;
        }
    }
    EXPECT_EQ(lorvan_tool::FormatOf("photo.gif"), ImageFormat::kUnknown);
    EXPECT_EQ(lorvan_tool::FormatOf("photo"), ImageFormat::kUnknown);
    // A camera RAW input gets a TIFF extension, and capital letters in the input's name make no
    // difference. A format that can be written keeps its own extension.
    EXPECT_EQ(lorvan_tool::OutputExtensionFor("dir/shot.DNG"), ".tiff");
    EXPECT_EQ(lorvan_tool::OutputExtensionFor("dir/shot.webp"), ".webp");
}

// A colour profile whose header describes it.
std::vector<uint8_t> Profile() {
    // The first four bytes of an ICC profile hold its size, most significant byte first: 560 is
    // 0x0230, so bytes 2 and 3 become 2 and 48. The size in the header has to agree with the
    // vector's, so change 560 in all three places together.
    std::vector<uint8_t> icc(560, 0);
    icc[2] = 560 >> 8;
    icc[3] = 560 & 0xFF;
    std::memcpy(&icc[4], "lorv", 4);
    icc[8] = 4;
    // Three header fields in a row, four characters each: the device class, the colour space and
    // the connection space. The blanks pad them to that length.
    std::memcpy(&icc[12], "mntrRGB XYZ ", 12);
    // The signature that every ICC profile has at byte 36.
    std::memcpy(&icc[36], "acsp", 4);
    // Starts after the 128 byte header and the tag count, which stays zero. The pattern changes
    // from byte to byte (156 at 132, 163 at 133), so a block that is cut, shifted or put together
    // in the wrong order no longer compares equal.
    for (size_t i = 132; i < icc.size(); ++i)
        icc[i] = static_cast<uint8_t>(i * 7);
    return icc;
}

// One sample of each metadata block. The EXIF keys come from the image, photo and GPS groups,
// which are stored in separate directories, so a writer that loses one of them is noticed.
PhotoMetadata Metadata() {
    PhotoMetadata m;
    m.exif = std::make_shared<Exiv2::ExifData>();
    (*m.exif)["Exif.Image.Make"] = "Lorvan";
    (*m.exif)["Exif.Image.Model"] = "Night 7";
    (*m.exif)["Exif.Photo.DateTimeOriginal"] = "2026:12:24 23:59:58";
    (*m.exif)["Exif.GPSInfo.GPSLatitudeRef"] = "N";
    // The dc:format value is the marker that the round trip looks for. The packet isn't compared
    // as a whole, which leaves a codec free to wrap it differently.
    m.xmp =
        "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>"
        "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
        "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description "
        "rdf:about=\"\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
        "dc:format=\"moon-over-the-harbour\"/></rdf:RDF></x:xmpmeta><?xpacket end=\"w\"?>";
    m.icc = Profile();
    return m;
}

// The value of one EXIF key as text. A photo without an EXIF block and a block without the key
// both give "", so the caller's comparison fails instead of a null pointer or end() being read.
std::string Exif(const Photo& p, const char* key) {
    if (p.metadata.exif == nullptr)
        return "";
    const auto it = p.metadata.exif->findKey(Exiv2::ExifKey(key));
    return it == p.metadata.exif->end() ? "" : it->toString();
}

// The largest difference of any sample in any channel. OpenCV evaluates abs(a - b) as one absolute
// difference; if a - b were first stored in an unsigned Mat, 3 - 5 would saturate to 0 and be
// missed. minMaxLoc() takes several channels only while no positions are asked for. Both pictures
// must have the same size and type.
double LargestDifference(const cv::Mat& a, const cv::Mat& b) {
    double most = 0;
    cv::minMaxLoc(cv::abs(a - b), nullptr, &most);
    return most;
}

TEST(PhotoFormats, EveryWrittenFormatRoundTripsItsPixelsAndMetadata) {
    const cv::Mat colour = tooltest::NightPhoto(96, 64, 48, 32, 20, 3);
    cv::Mat withAlpha;
    cv::cvtColor(colour, withAlpha, cv::COLOR_BGR2BGRA);
    // cvtColor() sets alpha to 255 everywhere. One pixel in each row gets another value, 3 in row
    // 1 and 6 in row 2, so an alpha channel that is dropped and filled in again doesn't pass.
    for (int y = 0; y < withAlpha.rows; ++y)
        withAlpha.at<cv::Vec4b>(y, y % withAlpha.cols)[3] = static_cast<uint8_t>(y * 3);
    cv::Mat deep;
    // 257 spreads 8 bits over the whole 16-bit range: 255 * 257 = 65535. The products have two
    // equal bytes, so they would survive a detour through 8 bits.
    colour.convertTo(deep, CV_16U, 257);
    // 1 and 40000 are not multiples of 257, so this pixel shows whether all 16 bits were kept.
    deep.at<cv::Vec3w>(5, 5) = cv::Vec3w(1, 40000, 65535);
    for (const PhotoFormat& f : PhotoFormatTable()) {
        if (f.encode == nullptr)
            continue;
        SCOPED_TRACE(f.name);
        const bool lossy = f.id == ImageFormat::kJpeg;
        // The picture is held by reference, so the three Mats must outlive the cases. Each row
        // says by its own flags whether it is asked for alpha and for 16 bits; the plain 8-bit
        // picture goes through every encoder.
        struct Case {
            const cv::Mat& picture;
            bool wanted;
        } cases[] = {{colour, true}, {withAlpha, f.writesAlpha}, {deep, f.writtenDepths == 16}};
        for (const Case& c : cases) {
            if (!c.wanted)
                continue;
            SCOPED_TRACE(c.picture.channels());
            const PhotoMetadata m = Metadata();
            std::vector<std::string> dropped;
            const std::vector<uint8_t> bytes = EncodePhoto(c.picture, f.id, 100, &m, &dropped);
            // dropped.front() is only evaluated when the expectation fails, and then the list has
            // an entry.
            EXPECT_TRUE(dropped.empty()) << dropped.front();
            // Compares addresses: the signature must lead to this very row of the table.
            ASSERT_EQ(lorvan_tool::FormatByContent(bytes), &f);
            const Photo back = DecodePhoto(std::string("back") + f.extensions[0], bytes);
            // Size and type are settled first, because subtracting Mats that don't match throws.
            ASSERT_EQ(back.image.size(), c.picture.size());
            ASSERT_EQ(back.image.type(), c.picture.type());
            // At 100 PNG, TIFF and WebP give the pixels back, HEIF and AVIF
            // within a level (the colour conversion's rounding); JPEG stays close.
            const double most = LargestDifference(back.image, c.picture);
            if (lossy) {
                // The norm adds up all channels while total() counts pixels, so 6 allows an
                // average of 2 levels in each of three channels. A mean is used because single
                // samples in a JPEG can be further off.
                EXPECT_LE(cv::norm(back.image, c.picture, cv::NORM_L1) / c.picture.total(), 6);
            } else {
                EXPECT_LE(most, f.id == ImageFormat::kHeic || f.id == ImageFormat::kAvif ? 1 : 0);
            }
            // Only the blocks that the row claims to carry are looked for.
            if (f.carries & lorvan_tool::kExifBlock) {
                EXPECT_EQ(Exif(back, "Exif.Image.Make"), "Lorvan");
                EXPECT_EQ(Exif(back, "Exif.Photo.DateTimeOriginal"), "2026:12:24 23:59:58");
                EXPECT_EQ(Exif(back, "Exif.GPSInfo.GPSLatitudeRef"), "N");
            }
            if (f.carries & lorvan_tool::kXmpBlock) {
                EXPECT_NE(back.metadata.xmp.find("moon-over-the-harbour"), std::string::npos);
            }
            if (f.carries & lorvan_tool::kIccBlock) {
                // The profile must come back byte for byte, unlike the XMP packet.
                EXPECT_EQ(back.metadata.icc, m.icc);
            }
        }
    }
}

// The tool's own JPEG, PNG and TIFF writers against a second one: a second
// reader gets the same pixels from the lossless files, and a JPEG decodes to
// exactly what the other writer's does at the same quality.
TEST(PhotoFormats, OwnEncodersWriteWhatASecondCodecReads) {
    // Neither side is a multiple of 8, so the JPEG encoders have to fill up incomplete blocks at
    // the edges.
    const cv::Mat colour = tooltest::NightPhoto(97, 61, 48, 30, 20, 4);
    cv::Mat grey, withAlpha, deepColour, deepGrey, deepAlpha;
    cv::cvtColor(colour, grey, cv::COLOR_BGR2GRAY);
    cv::cvtColor(colour, withAlpha, cv::COLOR_BGR2BGRA);
    for (int y = 0; y < withAlpha.rows; ++y) {
        // With 97 columns and 61 rows the largest alpha is 96 * 2 + 60 = 252, so the ramp fits a
        // byte without wrapping.
        for (int x = 0; x < withAlpha.cols; ++x)
            withAlpha.at<cv::Vec4b>(y, x)[3] = static_cast<uint8_t>(x * 2 + y);
    }
    colour.convertTo(deepColour, CV_16U, 257);
    deepColour.at<cv::Vec3w>(3, 4) = cv::Vec3w(1, 40000, 65534);
    // 251 rather than 257 gives grey samples with two different bytes: 100 * 251 = 25100 is
    // 0x620C, where 100 * 257 would be 0x6464. Swapped bytes or a lost low byte therefore show up.
    grey.convertTo(deepGrey, CV_16U, 251);
    withAlpha.convertTo(deepAlpha, CV_16U, 257);
    // The order counts: the JPEG part below takes the first two, which are the 8-bit pictures
    // without alpha.
    const cv::Mat* pictures[] = {&grey, &colour, &withAlpha, &deepGrey, &deepColour, &deepAlpha};
    for (const ImageFormat id : {ImageFormat::kPng, ImageFormat::kTiff}) {
        for (const cv::Mat* picture : pictures) {
            SCOPED_TRACE(std::string(lorvan_tool::FormatRow(id)->name) + " type " +
                         std::to_string(picture->type()));
            const std::vector<uint8_t> bytes = EncodePhoto(*picture, id, 95, nullptr);
            // The name has no extension, so the format has to be found from the bytes.
            const Photo back = DecodePhoto("back", bytes);
            ASSERT_EQ(back.image.type(), picture->type());
            EXPECT_EQ(LargestDifference(back.image, *picture), 0);
            // The second reader takes 8-bit TIFF alpha through libtiff's RGBA
            // interface, which premultiplies it.
            if (id == ImageFormat::kTiff && picture->type() == CV_8UC4)
                continue;
            // Without IMREAD_UNCHANGED the picture would be turned into 8-bit BGR and lose its
            // depth and alpha.
            const cv::Mat second = cv::imdecode(bytes, cv::IMREAD_UNCHANGED);
            ASSERT_EQ(second.type(), picture->type());
            EXPECT_EQ(LargestDifference(second, *picture), 0);
        }
    }
    for (const cv::Mat* picture : {pictures[0], pictures[1]}) {
        for (const int quality : {50, 75, 90, 95, 100}) {
            SCOPED_TRACE("JPEG " + std::to_string(picture->channels()) + " channels at " +
                         std::to_string(quality));
            const std::vector<uint8_t> bytes =
                EncodePhoto(*picture, ImageFormat::kJpeg, quality, nullptr);
            std::vector<uint8_t> theirs;
            ASSERT_TRUE(
                cv::imencode(".jpg", *picture, theirs, {cv::IMWRITE_JPEG_QUALITY, quality}));
            // Both files go through the same decoder, so a difference can only come from what the
            // encoders wrote.
            const cv::Mat ours = DecodePhoto("ours.jpg", bytes).image;
            const cv::Mat reference = DecodePhoto("theirs.jpg", theirs).image;
            ASSERT_EQ(ours.type(), reference.type());
            EXPECT_EQ(LargestDifference(ours, reference), 0);
        }
    }
    // What no format holds is refused with the encoder's reason, not written.
    const cv::Mat floating(8, 8, CV_32FC3, cv::Scalar::all(0.5));
    for (const ImageFormat id : {ImageFormat::kJpeg, ImageFormat::kPng, ImageFormat::kTiff}) {
        try {
            // Calls the row's encoder directly, so it is the encoder itself that has to turn the
            // samples down.
            lorvan_tool::FormatRow(id)->encode(floating, 90, nullptr);
            ADD_FAILURE() << "float samples were encoded";
        } catch (const lorvan_tool::ToolError& e) {
            // A picture that can't be encoded counts as an output error; an unreadable file,
            // tested further down, has the input code.
            EXPECT_EQ(e.code(), lorvan_tool::kExitOutput);
        }
    }
}

TEST(PhotoFormats, LossyQualityFollowsTheOption) {
    const cv::Mat photo = tooltest::NightPhoto(160, 120, 80, 60, 40, 5);
    for (ImageFormat id : {ImageFormat::kWebp, ImageFormat::kHeic, ImageFormat::kAvif}) {
        SCOPED_TRACE(lorvan_tool::FormatRow(id)->name);
        const size_t small = EncodePhoto(photo, id, 30, nullptr).size();
        const size_t large = EncodePhoto(photo, id, 95, nullptr).size();
        EXPECT_LT(small, large);
    }
}

TEST(PhotoFormats, BrokenFilesOfTheNewFormatsAreRefusedByName) {
    const cv::Mat photo = tooltest::NightPhoto(64, 48, 32, 24, 10, 2);
    for (ImageFormat id : {ImageFormat::kWebp, ImageFormat::kHeic, ImageFormat::kAvif}) {
        const PhotoFormat* f = lorvan_tool::FormatRow(id);
        SCOPED_TRACE(f->name);
        const std::vector<uint8_t> whole = EncodePhoto(photo, id, 90, nullptr);
        // Half of the file leaves its beginning in place with much of the data gone; 40 bytes
        // leave little more than the start of a header. Both values need the type size_t for the
        // braced list to compile.
        for (const size_t keep : {whole.size() / 2, size_t{40}}) {
            const std::vector<uint8_t> cut(whole.begin(), whole.begin() + static_cast<long>(keep));
            const std::string name = std::string("cut") + f->extensions[0];
            try {
                DecodePhoto(name, cut);
                ADD_FAILURE() << "a file cut at " << keep << " bytes was read";
            } catch (const lorvan_tool::ToolError& e) {
                EXPECT_EQ(e.code(), lorvan_tool::kExitInput);
                // Position 0 means that the message starts with the file's name and a colon, not
                // just that it mentions the name.
                EXPECT_EQ(std::string(e.what()).find(name + ": "), 0u) << e.what();
            }
        }
        // A picture above the pixel limit is refused from its header.
        lorvan_tool::DecodeOptions small;
        // The picture has 64 * 48 = 3072 pixels. The file is complete, so the limit is the only
        // reason to refuse it.
        small.maxPixels = 1000;
        EXPECT_THROW(DecodePhoto("big", whole, small), lorvan_tool::ToolError);
    }
    // A TIFF header whose directory lies at the file's end: the RAW signature
    // test reads within the file, and the file is refused.
    const std::string shortTiff =
        SourceFile("tests/fuzz/regressions/photo/tiff-directory-past-a-short-file.tif");
    // SourceFile() gives an empty string for a missing file, and that would be refused as well.
    // The size makes sure that the intended file is tested: 8 bytes of TIFF header and 2 more.
    ASSERT_EQ(shortTiff.size(), 10u);
    EXPECT_THROW(DecodePhoto("short.tif", std::vector<uint8_t>(shortTiff.begin(), shortTiff.end())),
                 lorvan_tool::ToolError);
}

// ---- camera RAW ------------------------------------------------------------

TEST(PhotoFormats, DngIsDevelopedTo16BitsWithTheCamerasWhiteBalanceUpright) {
    const std::vector<uint8_t> dng = tooltest::GreyDng(64, 48);
    ASSERT_EQ(lorvan_tool::FormatByContent(dng)->id, ImageFormat::kCameraRaw);
    const Photo photo = DecodePhoto("grey.dng", dng);
    ASSERT_EQ(photo.image.type(), CV_16UC3);
    // Stored turned: the developed picture is upright, taller than wide.
    EXPECT_EQ(photo.image.cols, 48);
    EXPECT_EQ(photo.image.rows, 64);
    // Grey through the camera's balance, darker above (the stored left).
    const cv::Rect darkPart(8, 8, 32, 20), brightPart(8, 40, 32, 16);
    // The dark part covers rows 8 to 27 and the bright one rows 40 to 55. The rows between them
    // and the 8 pixel margin keep the blending at the boundary and the picture's edges out of the
    // means.
    for (const cv::Rect& part : {darkPart, brightPart}) {
        const cv::Scalar mean = cv::mean(photo.image(part));
        SCOPED_TRACE(std::to_string(mean[0]) + " " + std::to_string(mean[1]) + " " +
                     std::to_string(mean[2]));
        // Keeps the ratios below meaningful: an almost black picture could otherwise pass or
        // divide by zero.
        EXPECT_GT(mean[1], 2000);
        // Grey has equal channels, so the first and the third are each held to within 5 percent of
        // green.
        EXPECT_NEAR(mean[0] / mean[1], 1.0, 0.05);
        EXPECT_NEAR(mean[2] / mean[1], 1.0, 0.05);
    }
    // This also settles the direction of the turn. Turned the other way, the picture would have
    // the same size but the dark part at the bottom.
    EXPECT_LT(cv::mean(photo.image(darkPart))[1], cv::mean(photo.image(brightPart))[1] * 0.8);
    EXPECT_EQ(Exif(photo, "Exif.Image.Make"), "Lorvan");

    // Cut short, it is refused by name.
    const std::vector<uint8_t> cut(dng.begin(), dng.begin() + 3000);
    EXPECT_THROW(DecodePhoto("cut.dng", cut), lorvan_tool::ToolError);
}

TEST(PhotoFormats, TheToolTakesEveryFormatAndWritesRawAsTiff) {
    const std::string dir = tooltest::FreshFolder("PhotoFormats.Tool");
    const cv::Mat night = tooltest::NightPhoto(640, 480, 320, 240, 90, 4);
    for (ImageFormat id : {ImageFormat::kWebp, ImageFormat::kHeic, ImageFormat::kAvif}) {
        const PhotoFormat* f = lorvan_tool::FormatRow(id);
        SCOPED_TRACE(f->name);
        const std::string in = dir + "/night" + f->extensions[0];
        const std::vector<uint8_t> bytes = EncodePhoto(night, id, 92, nullptr);
        // Built from a pair of iterators, the string keeps zero bytes; it serves only as a
        // container here.
        tooltest::WriteBytes(in, std::string(bytes.begin(), bytes.end()));
        // Into its own format, and from standard input into the same.
        const std::string out = dir + "/out" + f->extensions[0];
        tooltest::Run r = tooltest::RunProgram(LORVAN_ENHANCE_PATH, tooltest::WithModel({in, out}));
        ASSERT_EQ(r.status, 0) << r.err;
        // A successful run must not print warnings either.
        EXPECT_EQ(r.err, "");
        const std::string written = tooltest::ReadBytes(out);
        EXPECT_EQ(
            lorvan_tool::FormatByContent(std::vector<uint8_t>(written.begin(), written.end())), f);
        const std::string piped = dir + "/piped" + f->extensions[0];
        // The redirections need a shell. The two dashes stand for standard input and output, so
        // the tool sees no file name and has to take the format from the data. The quotes protect
        // blanks in the paths, but a path with a single quote in it would break the command.
        r = tooltest::RunProgram("/bin/sh", {"-c", std::string("'") + LORVAN_ENHANCE_PATH +
                                                       "' --model '" + LORVAN_SHIPPED_MODEL_FILE +
                                                       "' - - <'" + in + "' >'" + piped + "'"});
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string viaPipe = tooltest::ReadBytes(piped);
        EXPECT_EQ(
            lorvan_tool::FormatByContent(std::vector<uint8_t>(viaPipe.begin(), viaPipe.end())), f);
    }
    // A DNG among many photos comes out as a 16-bit TIFF under its own name.
    const std::vector<uint8_t> dng = tooltest::GreyDng(64, 48);
    // The -o folder named in the next command isn't created by the test, so the tool has to make
    // it.
    tooltest::WriteBytes(dir + "/shot.dng", std::string(dng.begin(), dng.end()));
    const tooltest::Run r = tooltest::RunProgram(
        LORVAN_ENHANCE_PATH,
        tooltest::WithModel({"--moon", "8,8,16,16", "-o", dir + "/developed", dir + "/shot.dng"}));
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string tiff = tooltest::ReadBytes(dir + "/developed/shot.tiff");
    const Photo developed =
        DecodePhoto("shot.tiff", std::vector<uint8_t>(tiff.begin(), tiff.end()));
    EXPECT_EQ(developed.image.type(), CV_16UC3);
    // Stored as 64 by 48, the picture must be upright in the written file too, just as
    // DecodePhoto() returns it.
    EXPECT_EQ(developed.image.size(), cv::Size(48, 64));
}

}  // namespace

// Reads a file into the vector that DecodePhoto() takes.
std::vector<uint8_t> FileBytes(const std::string& path) {
    const std::string bytes = tooltest::ReadBytes(path);
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

// A JPEG's quality is read back from its tables, whichever encoder wrote it,
// and a JPEG OUT of it keeps that quality unless --quality says otherwise.
TEST(PhotoFormats, AJpegOutKeepsItsInputsQuality) {
    const std::string dir = tooltest::FreshFolder("PhotoFormats.Quality");
    const cv::Mat night = tooltest::NightPhoto(640, 480, 320, 240, 90, 6);
    cv::Mat grey;
    cv::cvtColor(night, grey, cv::COLOR_BGR2GRAY);
    for (const int quality : {50, 75, 90, 95}) {
        SCOPED_TRACE(quality);
        std::vector<uint8_t> theirs;
        ASSERT_TRUE(cv::imencode(".jpg", night, theirs, {cv::IMWRITE_JPEG_QUALITY, quality}));
        EXPECT_EQ(DecodePhoto("theirs.jpg", theirs).metadata.jpegQuality, quality);
        // The grey picture covers a JPEG without colour channels, and the tool's own encoder; the
        // colour one above comes from OpenCV.
        const std::vector<uint8_t> ours = EncodePhoto(grey, ImageFormat::kJpeg, quality, nullptr);
        EXPECT_EQ(DecodePhoto("ours.jpg", ours).metadata.jpegQuality, quality);
    }
    // 0 stands for no JPEG quality, which is what a photo from another format reports.
    EXPECT_EQ(DecodePhoto("in.png", EncodePhoto(night, ImageFormat::kPng, 0, nullptr))
                  .metadata.jpegQuality,
              0);

    std::vector<uint8_t> at75;
    ASSERT_TRUE(cv::imencode(".jpg", night, at75, {cv::IMWRITE_JPEG_QUALITY, 75}));
    tooltest::WriteBytes(dir + "/at75.jpg", std::string(at75.begin(), at75.end()));
    ASSERT_TRUE(cv::imwrite(dir + "/night.png", night));
    // Without options OUT takes the input's quality, an explicit --quality wins over it, and
    // --strip-metadata leaves it alone. The PNG has no quality to hand on, so the default applies.
    // The 75 cases prove something only as long as kDefaultQuality is a different number.
    struct Case {
        const char* in;
        std::vector<std::string> options;
        int quality;  // of OUT
    } cases[] = {
        {"at75.jpg", {}, 75},
        {"at75.jpg", {"--quality", "90"}, 90},
        {"at75.jpg", {"--strip-metadata"}, 75},
        {"night.png", {}, lorvan_tool::kDefaultQuality},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.in) + " " + std::to_string(c.options.size()));
        // Every case writes to the same path, so from the second one on the tool has to replace an
        // existing file. The status is checked before reading, or a failed run could be judged by
        // the previous result.
        const std::string out = dir + "/out.jpg";
        std::vector<std::string> args = {dir + "/" + c.in, out};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const tooltest::Run r =
            tooltest::RunProgram(LORVAN_ENHANCE_PATH, tooltest::WithModel(args));
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(DecodePhoto(out, FileBytes(out)).metadata.jpegQuality, c.quality);
    }
}
