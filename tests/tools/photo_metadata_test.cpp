// What travels with a photo through the enhancer: its orientation applied
// once, its colour profile, EXIF, XMP and IPTC where the output format
// carries them, and an existing output's link and permissions.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include <exiv2/exiv2.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "image_io.h"
#include "tool_error.h"
#include "tool_runner.h"

namespace {

using lorvan_tool::DecodePhoto;
using lorvan_tool::ReadFileBytes;

// The picture as a camera stores it for each EXIF orientation, by the tag's
// definition: where the stored rows and columns lie in the upright view.
cv::Mat StoredFor(const cv::Mat& upright, int orientation) {
    cv::Mat stored, t;
    switch (orientation) {
        case 2:  // rows mirrored
            cv::flip(upright, stored, 1);
            break;
        case 3:
            cv::rotate(upright, stored, cv::ROTATE_180);
            break;
        case 4:
            cv::flip(upright, stored, 0);
            break;
        case 5:  // stored rows are the upright columns
            cv::transpose(upright, stored);
            break;
        case 6:  // shown after a quarter turn clockwise
            cv::rotate(upright, stored, cv::ROTATE_90_COUNTERCLOCKWISE);
            break;
        case 7:
            cv::transpose(upright, t);
            cv::flip(t, stored, -1);
            break;
        case 8:
            cv::rotate(upright, stored, cv::ROTATE_90_CLOCKWISE);
            break;
        default:
            stored = upright.clone();
    }
    return stored;
}

void SetOrientation(const std::string& path, int orientation) {
    auto image = Exiv2::ImageFactory::open(path);
    image->readMetadata();
    image->exifData()["Exif.Image.Orientation"] = static_cast<uint16_t>(orientation);
    image->writeMetadata();
}

TEST(PhotoMetadata, EveryOrientationIsAppliedOnce) {
    const std::string dir = tooltest::FreshFolder("PhotoMetadata.Orientation");
    // Smooth ramps that differ in every direction, so JPEG keeps them close
    // and any wrong turn or mirror is far off.
    cv::Mat upright(24, 40, CV_8UC3);
    for (int y = 0; y < upright.rows; ++y) {
        for (int x = 0; x < upright.cols; ++x)
            upright.at<cv::Vec3b>(y, x) = cv::Vec3b(x * 6, y * 10, (x + 2 * y) * 3);
    }
    cv::Mat deep;
    upright.convertTo(deep, CV_16UC3, 257);
    for (const char* ext : {".tif", ".png", ".jpg"}) {
        for (const bool sixteen : {false, true}) {
            if (sixteen && std::string(ext) == ".jpg")
                continue;
            for (int orientation = 1; orientation <= 8; ++orientation) {
                SCOPED_TRACE(std::string(ext) + (sixteen ? " 16-bit" : " 8-bit") + " orientation " +
                             std::to_string(orientation));
                const std::string path = dir + "/stored" + ext;
                const cv::Mat& picture = sixteen ? deep : upright;
                ASSERT_TRUE(cv::imwrite(path, StoredFor(picture, orientation),
                                        {cv::IMWRITE_JPEG_QUALITY, 100}));
                SetOrientation(path, orientation);
                const lorvan_tool::Photo photo = DecodePhoto(path, ReadFileBytes(path));
                EXPECT_EQ(photo.orientation, orientation);
                ASSERT_EQ(photo.image.size(), picture.size());
                // JPEG is lossy: the right orientation is much closer than any other.
                const double tolerance = std::string(ext) == ".jpg" ? 12 : 0;
                EXPECT_LE(cv::norm(photo.image, picture, cv::NORM_L1) / picture.total() / 3,
                          tolerance);
            }
        }
    }
}

// A colour profile: the header and one private tag of 1 KB of noise, so that
// it does not compress to less than PNG readers expect of a profile.
std::string ColourProfile() {
    std::string icc(1168, '\0');
    icc[2] = static_cast<char>(1168 >> 8);
    icc[3] = static_cast<char>(1168 & 0xFF);
    icc.replace(4, 4, "lorv");
    icc[8] = 4;
    icc.replace(12, 12, "mntrRGB XYZ ");
    icc.replace(36, 4, "acsp");
    const char d50[12] = {0, 0, '\xF6', '\xD6', 0, 1, 0, 0, 0, 0, '\xD3', '\x2D'};
    icc.replace(68, 12, d50, 12);
    icc[131] = 1;
    icc.replace(132, 4, "lorv");
    icc[139] = static_cast<char>(144);
    icc[142] = 1024 >> 8;
    std::mt19937 random(5);
    for (size_t i = 144; i < icc.size(); ++i)
        icc[i] = static_cast<char>(random());
    return icc;
}

const char kXmp[] =
    "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>"
    "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
    "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
    "<rdf:Description rdf:about=\"\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" "
    "xmp:Rating=\"4\" xmp:CreatorTool=\"lorvan test\"/>"
    "</rdf:RDF></x:xmpmeta><?xpacket end=\"w\"?>";

void WriteMetadata(const std::string& path, bool iptc) {
    auto image = Exiv2::ImageFactory::open(path);
    image->readMetadata();
    Exiv2::ExifData& exif = image->exifData();
    exif["Exif.Image.Model"] = "Lorvan test camera";
    exif["Exif.Photo.DateTimeOriginal"] = "2026:12:24 23:10:00";
    exif["Exif.Image.Orientation"] = static_cast<uint16_t>(1);
    if (iptc)
        image->iptcData()["Iptc.Application2.Caption"] = "Moon over the lamps";
    image->setXmpPacket(kXmp);
    image->writeXmpFromPacket(true);
    const std::string icc = ColourProfile();
    Exiv2::DataBuf profile(reinterpret_cast<const Exiv2::byte*>(icc.data()),
                           static_cast<long>(icc.size()));
    image->setIccProfile(profile, false);
    image->writeMetadata();
}

TEST(PhotoMetadata, KeptWhereTheOutputFormatCarriesIt) {
    const std::string dir = tooltest::FreshFolder("PhotoMetadata.Kept");
    const cv::Mat photo = tooltest::NightPhoto(640, 480, 400, 200, 70);
    struct Case {
        const char* in;
        const char* out;
        bool iptc, xmp;  // the output carries them
    } cases[] = {
        {"in.jpg", "out.jpg", true, true},  {"in.jpg", "out.png", false, true},
        {"in.jpg", "out.tif", true, true},  {"in.png", "out.jpg", true, true},
        {"in.png", "out.png", false, true}, {"in.tif", "out.tiff", true, true},
        {"in.tif", "out.jpeg", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.in) + " -> " + c.out);
        const std::string in = dir + "/" + c.in, out = dir + "/" + c.out;
        if (std::string(c.in) == "in.png") {
            // The library's writer gives PNG a colour profile that PNG
            // readers refuse; the tool writes one they take.
            ASSERT_TRUE(cv::imwrite(dir + "/made.jpg", photo));
            WriteMetadata(dir + "/made.jpg", true);
            const tooltest::Run made = tooltest::RunProgram(
                LORVAN_ENHANCE_PATH,
                tooltest::WithModel({dir + "/made.jpg", in, "--moon", "8,8,64,64", "-q"}));
            ASSERT_EQ(made.status, 0) << made.err;
        } else {
            ASSERT_TRUE(cv::imwrite(in, photo));
            WriteMetadata(in, true);
        }
        const tooltest::Run r = tooltest::RunProgram(
            LORVAN_ENHANCE_PATH, tooltest::WithModel({in, out, "--moon", "296,96,208,208", "-q"}));
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");

        const lorvan_tool::Photo result = DecodePhoto(out, ReadFileBytes(out));
        const lorvan_tool::PhotoMetadata& m = result.metadata;
        EXPECT_EQ(std::string(m.icc.begin(), m.icc.end()), ColourProfile());
        ASSERT_NE(m.exif, nullptr);
        EXPECT_EQ((*m.exif)["Exif.Image.Model"].toString(), "Lorvan test camera");
        EXPECT_EQ((*m.exif)["Exif.Photo.DateTimeOriginal"].toString(), "2026:12:24 23:10:00");
        EXPECT_EQ((*m.exif)["Exif.Image.Orientation"].toLong(), 1);
        if (c.xmp) {
            EXPECT_NE(m.xmp.find("xmp:Rating=\"4\""), std::string::npos) << m.xmp;
        }
        const bool hasCaption = m.iptc != nullptr && !m.iptc->empty();
        if (c.iptc && std::string(c.in) != "in.png") {
            ASSERT_TRUE(hasCaption);
            EXPECT_EQ((*m.iptc)["Iptc.Application2.Caption"].toString(), "Moon over the lamps");
        }
        // The picture is the output's own: its size, not the input's layout tags.
        EXPECT_EQ(result.image.cols, 640);
        EXPECT_EQ(result.image.rows, 480);
        if (std::string(c.out) == "out.png") {
            // EXIF in its own chunk, before the picture data.
            const std::string bytes = tooltest::ReadBytes(out);
            ASSERT_NE(bytes.find("eXIf"), std::string::npos);
            EXPECT_LT(bytes.find("eXIf"), bytes.find("IDAT"));
        }
    }
}

TEST(PhotoMetadata, TiffsTheToolCannotTakeGetTheirOneLine) {
    const std::string dir = tooltest::FreshFolder("PhotoMetadata.Refused");
    cv::Mat floating;
    const cv::Mat photo = tooltest::NightPhoto(64, 48, 30, 20, 10);
    photo.convertTo(floating, CV_32FC3, 1 / 255.0);
    ASSERT_TRUE(cv::imwrite(dir + "/float.tif", floating));
    ASSERT_TRUE(cv::imwrite(dir + "/whole.tif", photo));
    const std::string whole = tooltest::ReadBytes(dir + "/whole.tif");
    tooltest::WriteBytes(dir + "/cut.tif", whole.substr(0, whole.size() / 2));
    struct Case {
        const char* name;
        const char* says;
    } cases[] = {
        {"float.tif",
         ": unsupported sample format (32-bit float samples, 3 channels); the tool takes 8- or "
         "16-bit samples\n"},
        {"cut.tif",
         ": corrupt or truncated TIFF (TIFFFetchDirectory: Can not read TIFF directory "
         "count)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const tooltest::Run r = tooltest::RunProgram(
            LORVAN_ENHANCE_PATH, tooltest::WithModel({dir + "/" + c.name, dir + "/out.png"}));
        EXPECT_EQ(r.status, 3);
        EXPECT_EQ(r.err, "lorvan-enhance: " + dir + "/" + c.name + c.says);
        EXPECT_FALSE(tooltest::Exists(dir + "/out.png"));
    }
}

TEST(PhotoMetadata, AnExistingOutputKeepsItsLinkAndPermissions) {
    const std::string dir = tooltest::FreshFolder("PhotoMetadata.Existing");
    ASSERT_EQ(::mkdir((dir + "/elsewhere").c_str(), 0755), 0);
    struct Case {
        const char* name;
        const char* linkTo;  // null: a plain file
        const char* target;  // the file written, relative to dir
        mode_t mode;         // of the existing file; 0: none exists
    } cases[] = {
        {"private.png", nullptr, "private.png", 0600},
        {"shared.png", nullptr, "shared.png", 0664},
        {"relative.png", "elsewhere/real.png", "elsewhere/real.png", 0640},
        {"absolute.png", "@/elsewhere/abs.png", "elsewhere/abs.png", 0600},
        {"chain.png", "relative.png", "elsewhere/real.png", 0640},
        {"dangling.png", "elsewhere/new.png", "elsewhere/new.png", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir + "/" + c.name, target = dir + "/" + c.target;
        if (c.mode != 0 && !tooltest::Exists(target)) {
            tooltest::WriteBytes(target, "old");
            ASSERT_EQ(::chmod(target.c_str(), c.mode), 0);
        }
        if (c.linkTo != nullptr) {
            const std::string to =
                c.linkTo[0] == '@' ? dir + std::string(c.linkTo + 1) : std::string(c.linkTo);
            ASSERT_EQ(::symlink(to.c_str(), path.c_str()), 0);
        }
        const std::string content = c.name;
        lorvan_tool::WriteFileAtomically(path,
                                         std::vector<uint8_t>(content.begin(), content.end()));
        struct stat st;
        ASSERT_EQ(::lstat(path.c_str(), &st), 0);
        EXPECT_EQ(S_ISLNK(st.st_mode), c.linkTo != nullptr);
        EXPECT_EQ(tooltest::ReadBytes(target), content);
        ASSERT_EQ(::stat(target.c_str(), &st), 0);
        if (c.mode != 0) {
            EXPECT_EQ(st.st_mode & 07777, c.mode);
        }
    }
    // Nothing but the files and links themselves is left in either folder.
    EXPECT_EQ(tooltest::FolderEntries(dir),
              (std::vector<std::string>{"absolute.png", "chain.png", "dangling.png", "elsewhere",
                                        "private.png", "relative.png", "shared.png"}));
    EXPECT_EQ(tooltest::FolderEntries(dir + "/elsewhere"),
              (std::vector<std::string>{"abs.png", "new.png", "real.png"}));
}

}  // namespace
