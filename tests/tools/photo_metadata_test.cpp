// What travels with a photo through the enhancer: its orientation applied
// once, its colour profile, EXIF, XMP, IPTC, comment, density, text chunks
// and thumbnail where the output format carries them, and an existing
// output's link and permissions.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <zlib.h>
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
            // Flip code 1 reverses each row left to right, 0 reverses the order of the rows, and
            // -1 does both.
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
            // The stored picture is the inverse of what a viewer does: a clockwise turn of this
            // counterclockwise one gives the upright view back. An upright picture of 24 rows and
            // 40 columns is stored as 40 rows and 24 columns.
            cv::rotate(upright, stored, cv::ROTATE_90_COUNTERCLOCKWISE);
            break;
        case 7:
            // This mirrors about the other diagonal. With 24 rows and 40 columns, the upright
            // pixel at row y, column x moves to row x, column y in t, and the flip of both axes
            // puts it at row 39 - x, column 23 - y.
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

// Changes the orientation tag of an existing picture file and leaves its pixels alone. Reading the
// metadata first keeps the other tags, since writeMetadata writes back what the image object
// holds. The cast to uint16_t makes the value an EXIF SHORT, the type this tag has.
void SetOrientation(const std::string& path, int orientation) {
    auto image = Exiv2::ImageFactory::open(path);
    image->readMetadata();
    image->exifData()["Exif.Image.Orientation"] = static_cast<uint16_t>(orientation);
    image->writeMetadata();
}

// Stores one upright picture in each of the eight ways, tags the file to match, and expects
// DecodePhoto to hand back the upright picture. A decoder that ignores the tag, or applies it a
// second time after the image library has done so, fails on the size or on the pixels.
TEST(PhotoMetadata, EveryOrientationIsAppliedOnce) {
    const std::string dir = tooltest::FreshFolder("PhotoMetadata.Orientation");
    // Smooth ramps that differ in every direction, so JPEG keeps them close
    // and any wrong turn or mirror is far off.
    cv::Mat upright(24, 40, CV_8UC3);
    // The ramps stay within a byte, so no value is clipped: at x = 39, y = 23 they reach 234, 230
    // and (39 + 46) * 3 = 255.
    for (int y = 0; y < upright.rows; ++y) {
        for (int x = 0; x < upright.cols; ++x)
            upright.at<cv::Vec3b>(y, x) = cv::Vec3b(x * 6, y * 10, (x + 2 * y) * 3);
    }
    cv::Mat deep;
    // The factor 257 spreads 8 bits over the full 16: 255 * 257 = 65535. Whole numbers stay whole,
    // so the lossless comparison below can ask for a difference of 0.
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
                // The tag goes in after imwrite, which writes a new file over the last pass's one
                // and so drops the earlier tag.
                SetOrientation(path, orientation);
                const lorvan_tool::Photo photo = DecodePhoto(path, ReadFileBytes(path));
                EXPECT_EQ(photo.orientation, orientation);
                // The size has to match before the pixels are compared, because cv::norm throws on
                // pictures of different sizes. Orientations 5 to 8 swap the sides in the file, so
                // a missing turn already stops here.
                ASSERT_EQ(photo.image.size(), picture.size());
                // JPEG is lossy: the right orientation is much closer than any other.
                const double tolerance = std::string(ext) == ".jpg" ? 12 : 0;
                // The L1 norm is the sum of all absolute differences; divided by the pixels and by
                // 3 channels it is the mean error of one sample. TIFF and PNG must give exactly 0,
                // JPEG at most 12 of 255.
                EXPECT_LE(cv::norm(photo.image, picture, cv::NORM_L1) / picture.total() / 3,
                          tolerance);
            }
        }
    }
}

// A colour profile: the header and one private tag of 1 KB of noise, so that
// it does not compress to less than PNG readers expect of a profile.
std::string ColourProfile() {
    // The 1168 bytes are a header of 128, a tag count of 4, one tag entry of 12 and the tag's 1024
    // bytes of data.
    std::string icc(1168, '\0');
    // The profile states its own size, most significant byte first: 1168 is 0x0490, so bytes 2 and
    // 3 become 0x04 and 0x90 and the first two stay zero.
    icc[2] = static_cast<char>(1168 >> 8);
    icc[3] = static_cast<char>(1168 & 0xFF);
    icc.replace(4, 4, "lorv");
    icc[8] = 4;
    icc.replace(12, 12, "mntrRGB XYZ ");
    icc.replace(36, 4, "acsp");
    const char d50[12] = {0, 0, '\xF6', '\xD6', 0, 1, 0, 0, 0, 0, '\xD3', '\x2D'};
    // The length is passed because the array starts with zero bytes, which would end a C string at
    // once.
    icc.replace(68, 12, d50, 12);
    // The tag count fills bytes 128 to 131, so setting the last one gives a count of 1.
    icc[131] = 1;
    icc.replace(132, 4, "lorv");
    // The tag entry ends with the offset and the size of its data, both big-endian. The offset is
    // 144, right after the entry; the size has 1024 >> 8 = 4 in its third byte, and 4 * 256 =
    // 1024.
    icc[139] = static_cast<char>(144);
    icc[142] = 1024 >> 8;
    // The fixed seed makes each call return the same bytes. The tests rely on this: they compare
    // the profile found in an output with a fresh call of this function.
    std::mt19937 random(5);
    for (size_t i = 144; i < icc.size(); ++i)
        icc[i] = static_cast<char>(random());
    return icc;
}

// The rating is written as an attribute, and the test for kept metadata searches the output's
// packet for that exact text, so the two must change together.
const char kXmp[] =
    "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>"
    "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
    "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
    "<rdf:Description rdf:about=\"\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" "
    "xmp:Rating=\"4\" xmp:CreatorTool=\"lorvan test\"/>"
    "</rdf:RDF></x:xmpmeta><?xpacket end=\"w\"?>";

// Adds the common set of items to a picture that already exists at path. It sets the orientation
// to 1, so a caller that wants another value has to write it afterwards, as WriteRichJpeg does.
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
    // With this flag set, the writer stores the packet text given above instead of building a new
    // packet from the parsed XMP properties.
    image->writeXmpFromPacket(true);
    const std::string icc = ColourProfile();
    Exiv2::DataBuf profile(reinterpret_cast<const Exiv2::byte*>(icc.data()),
                           static_cast<long>(icc.size()));
    // The false turns off the library's own check of the profile.
    image->setIccProfile(profile, false);
    image->writeMetadata();
}

TEST(PhotoMetadata, KeptWhereTheOutputFormatCarriesIt) {
    const std::string dir = tooltest::FreshFolder("PhotoMetadata.Kept");
    const cv::Mat photo = tooltest::NightPhoto(640, 480, 400, 200, 70);
    struct Case {
        const char* in;
        const char* out;
        // A false flag only skips the check. That an item is really absent from a format is tested
        // by the kNone rows of EveryItemComesThroughOrIsMadeRight.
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
            // The PNG input takes two steps: a JPEG with the full metadata is made first, then the
            // tool turns it into in.png. The later run on in.png therefore reads a file that the
            // tool wrote itself.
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
        // Success is not enough: a run that prints any warning about an item fails here too.
        EXPECT_EQ(r.err, "");

        const lorvan_tool::Photo result = DecodePhoto(out, ReadFileBytes(out));
        const lorvan_tool::PhotoMetadata& m = result.metadata;
        // The whole profile is compared byte for byte, so one that was cut short or built anew
        // does not pass.
        EXPECT_EQ(std::string(m.icc.begin(), m.icc.end()), ColourProfile());
        ASSERT_NE(m.exif, nullptr);
        EXPECT_EQ((*m.exif)["Exif.Image.Model"].toString(), "Lorvan test camera");
        EXPECT_EQ((*m.exif)["Exif.Photo.DateTimeOriginal"].toString(), "2026:12:24 23:10:00");
        EXPECT_EQ((*m.exif)["Exif.Image.Orientation"].toLong(), 1);
        if (c.xmp) {
            EXPECT_NE(m.xmp.find("xmp:Rating=\"4\""), std::string::npos) << m.xmp;
        }
        // Missing IPTC can show up as a null pointer or as an empty set, and both count as no
        // caption.
        const bool hasCaption = m.iptc != nullptr && !m.iptc->empty();
        // in.png came through the tool as a PNG, which carries no IPTC, so its caption is already
        // gone before this run, even where the output could hold one.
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
            // This has to be an ASSERT: find returns npos for a missing chunk, and the order check
            // below would then compare positions that mean nothing.
            ASSERT_NE(bytes.find("eXIf"), std::string::npos);
            EXPECT_LT(bytes.find("eXIf"), bytes.find("IDAT"));
        }
    }
}

// PNG stores its integers with the most significant byte first, whatever the machine's own order:
// 11811 is 0x2E23 and becomes the bytes 0, 0, 0x2E, 0x23.
std::string Big32(uint32_t v) {
    const char b[4] = {static_cast<char>(v >> 24), static_cast<char>(v >> 16),
                       static_cast<char>(v >> 8), static_cast<char>(v)};
    // The explicit length keeps the zero bytes, which small numbers start with.
    return std::string(b, 4);
}

// A whole PNG chunk: length, type, data, CRC.
std::string PngChunk(const std::string& type, const std::string& data) {
    // The CRC covers the type and the data but not the length, so those two are joined first.
    const std::string body = type + data;
    const uLong crc =
        crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()));
    return Big32(static_cast<uint32_t>(data.size())) + body + Big32(static_cast<uint32_t>(crc));
}

// Returns the text as a zlib stream, the form a zTXt chunk holds. The buffer starts at the
// worst-case size from compressBound; compress then sets size to the bytes it really wrote, and
// the resize cuts off the rest.
std::string Deflated(const std::string& text) {
    uLongf size = compressBound(static_cast<uLong>(text.size()));
    std::string out(size, '\0');
    compress(reinterpret_cast<Bytef*>(&out[0]), &size, reinterpret_cast<const Bytef*>(text.data()),
             static_cast<uLong>(text.size()));
    out.resize(size);
    return out;
}

// The file's chunks of these types, whole and in order; XMP's left out.
std::string PngChunksOf(const std::string& png, std::initializer_list<const char*> types) {
    std::string found;
    // The walk starts after the 8-byte signature. The shortest chunk has 12 bytes, 4 each for
    // length, type and CRC, so the loop ends when fewer are left.
    for (size_t at = 8; at + 12 <= png.size();) {
        // Each byte goes through uint8_t first, because a plain char of 0x80 or more may be
        // negative and would spread its sign over the higher bits.
        const uint32_t length = static_cast<uint32_t>(
            static_cast<uint8_t>(png[at]) << 24 | static_cast<uint8_t>(png[at + 1]) << 16 |
            static_cast<uint8_t>(png[at + 2]) << 8 | static_cast<uint8_t>(png[at + 3]));
        const std::string type = png.substr(at + 4, 4);
        // A text chunk's data starts with its keyword, so the XMP keyword's 17 characters are
        // looked for 8 bytes in, after length and type.
        const bool xmp = png.compare(at + 8, 17, "XML:com.adobe.xmp") == 0;
        for (const char* t : types) {
            if (type == t && !xmp)
                found += png.substr(at, 12 + length);
        }
        // The stored length counts only the data, so the other 12 bytes are added: a header chunk
        // of 13 bytes takes 25 and moves the walk from 8 to 33.
        at += 12 + length;
    }
    return found;
}

// Gives an EXIF value as text, and an empty string both when the photo has no EXIF and when the
// tag is missing. It uses findKey because indexing ExifData adds a missing key.
std::string ExifText(const lorvan_tool::Photo& p, const char* key) {
    if (p.metadata.exif == nullptr)
        return "";
    const auto it = p.metadata.exif->findKey(Exiv2::ExifKey(key));
    return it == p.metadata.exif->end() ? "" : it->toString();
}

// A thumbnail of 40 x 30 with a bright corner, so a turn shows.
cv::Mat Thumbnail() {
    cv::Mat t(30, 40, CV_8UC3, cv::Scalar(30, 30, 30));
    // The corner is 12 wide and 8 high at the top left. After a quarter turn clockwise it is 8
    // wide and 12 high at the top right of a 30 x 40 picture.
    t(cv::Rect(0, 0, 12, 8)).setTo(cv::Scalar(240, 240, 240));
    return t;
}

// One item of a photo file, as text; empty when the file has none.
std::string ItemOf(const std::string& item, const std::string& path) {
    const std::string bytes = tooltest::ReadBytes(path);
    const lorvan_tool::Photo p =
        DecodePhoto(path, std::vector<uint8_t>(bytes.begin(), bytes.end()));
    const lorvan_tool::PhotoMetadata& m = p.metadata;
    if (item == "EXIF model")
        return ExifText(p, "Exif.Image.Model");
    if (item == "description")
        return ExifText(p, "Exif.Image.ImageDescription");
    if (item == "orientation")
        return ExifText(p, "Exif.Image.Orientation");
    if (item == "resolution") {
        // X, Y and unit are joined so that one comparison covers all three; 300 dpi reads "300/1
        // 300/1 2", where unit 2 means inches.
        const std::string x = ExifText(p, "Exif.Image.XResolution");
        return x.empty() ? ""
                         : x + " " + ExifText(p, "Exif.Image.YResolution") + " " +
                               ExifText(p, "Exif.Image.ResolutionUnit");
    }
    if (item == "XMP")
        return m.xmp;
    if (item == "colour profile")
        return std::string(m.icc.begin(), m.icc.end());
    if (item == "IPTC caption")
        return m.iptc == nullptr ? "" : (*m.iptc)["Iptc.Application2.Caption"].toString();
    if (item == "comment")
        return m.comment;
    // For an empty comment, or one of NULs alone, find_last_not_of returns npos; adding 1 wraps it
    // to 0 and the result is empty.
    if (item == "comment text")  // as another format holds it: no trailing NUL
        return m.comment.substr(0, m.comment.find_last_not_of('\0') + 1);
    if (item == "density") {
        if (!m.density.known())
            return "";
        // The density's unit indexes this table, so its order must follow the unit numbers: 1 is
        // an aspect ratio, 2 per inch, 3 per centimetre.
        static const char* const kUnits[] = {"", "aspect", "per inch", "per cm"};
        char text[64];
        // Two decimals absorb the rounding between units: 300 per inch divided by 2.54 is 118.11
        // per centimetre.
        std::snprintf(text, sizeof(text), "%.2fx%.2f %s", m.density.x, m.density.y,
                      kUnits[m.density.unit]);
        return text;
    }
    if (item == "text chunks")
        return PngChunksOf(bytes, {"tEXt", "zTXt", "iTXt"});
    if (item == "pHYs")
        return PngChunksOf(bytes, {"pHYs"});
    // Two items look at the thumbnail. This one returns the raw JPEG bytes, for a thumbnail that
    // must come through untouched; the next one decodes it and reports its size and whether it was
    // turned.
    if (item == "thumbnail bytes") {
        if (m.exif == nullptr)
            return "";
        const Exiv2::DataBuf data = Exiv2::ExifThumbC(*m.exif).copy();
        return std::string(reinterpret_cast<const char*>(data.pData_),
                           data.size_ > 0 ? static_cast<size_t>(data.size_) : 0);
    }
    if (item == "thumbnail") {
        if (m.exif == nullptr)
            return "";
        const Exiv2::DataBuf data = Exiv2::ExifThumbC(*m.exif).copy();
        if (data.size_ <= 0)
            return "";
        const cv::Mat thumb = cv::imdecode(
            std::vector<uint8_t>(data.pData_, data.pData_ + data.size_), cv::IMREAD_COLOR);
        // The expected picture is the plain thumbnail turned as orientation 6 asks, the value
        // in.jpg is stored with.
        const cv::Mat upright = lorvan_tool::ApplyOrientation(Thumbnail(), 6);
        // The sizes are compared first, so cv::norm never sees two pictures of different sizes.
        // The mean error may reach almost 8 because the thumbnail is a lossy JPEG.
        const bool isUpright = thumb.size() == upright.size() &&
                               cv::norm(thumb, upright, cv::NORM_L1) / thumb.total() / 3 < 8;
        return std::to_string(thumb.cols) + "x" + std::to_string(thumb.rows) +
               (isUpright ? " upright" : "");
    }
    // An unknown name must fail loudly: the empty string returned below would otherwise satisfy a
    // kNone row with a misspelt item.
    ADD_FAILURE() << "no item " << item;
    return "";
}

// A JPEG stored as `orientation` says with every item a camera or an
// editor writes; its JFIF density (72 dpi) disagrees with EXIF's (300 dpi).
void WriteRichJpeg(const std::string& path, const cv::Mat& stored, int orientation) {
    std::vector<uint8_t> jpeg;
    ASSERT_TRUE(cv::imencode(".jpg", stored, jpeg, {cv::IMWRITE_JPEG_QUALITY, 90}));
    // Checks the layout before bytes are patched at fixed places: 2 bytes of start marker, 2 of
    // segment marker and 2 of length put the JFIF name at byte 6.
    ASSERT_EQ(std::string(jpeg.begin() + 6, jpeg.begin() + 11), std::string("JFIF\0", 5));
    // The unit and the two densities follow the name and a 2-byte version, so they start at byte
    // 13. Unit 1 is per inch, and each density is a big-endian pair, 0 and 72.
    const uint8_t density[5] = {1, 0, 72, 0, 72};
    std::copy(density, density + 5, jpeg.begin() + 13);
    tooltest::WriteBytes(path, std::string(jpeg.begin(), jpeg.end()));
    // This comes before the changes below, since it sets the orientation to 1. The file is then
    // opened again, so that its items are read back and kept by the second write.
    WriteMetadata(path, true);
    auto image = Exiv2::ImageFactory::open(path);
    image->readMetadata();
    Exiv2::ExifData& exif = image->exifData();
    exif["Exif.Image.Orientation"] = static_cast<uint16_t>(orientation);
    exif["Exif.Image.XResolution"] = Exiv2::URational(300, 1);
    exif["Exif.Image.YResolution"] = Exiv2::URational(300, 1);
    exif["Exif.Image.ResolutionUnit"] = static_cast<uint16_t>(2);
    std::vector<uint8_t> thumb;
    ASSERT_TRUE(cv::imencode(".jpg", Thumbnail(), thumb, {cv::IMWRITE_JPEG_QUALITY, 90}));
    // The thumbnail goes in unturned, 40 x 30, whatever the orientation. For orientation 6 the
    // tool has to turn it along with the photo, which gives the 30x40 that the item table expects.
    Exiv2::ExifThumb(exif).setJpegThumbnail(thumb.data(), static_cast<long>(thumb.size()));
    image->setComment("Moon over the harbour, 23:10");
    image->writeMetadata();
}

// A PNG with text chunks of all three kinds, a Comment and 300 dpi in pHYs.
void WriteRichPng(const std::string& path, const cv::Mat& picture) {
    std::vector<uint8_t> png;
    ASSERT_TRUE(cv::imencode(".png", picture, png));
    // The lengths are spelled out because the strings contain NULs: "Title", a NUL and "Harbour
    // moon" make 5 + 1 + 12 = 18. In the zTXt chunk the first NUL ends the keyword and the second
    // is the compression method. pHYs counts pixels per metre, marked by unit 1: 300 / 0.0254 is
    // 11811.
    const std::string chunks =
        PngChunk("tEXt", std::string("Title\0Harbour moon", 18)) +
        PngChunk("zTXt", std::string("Description\0\0", 13) +
                             Deflated("The moon rising over the harbour")) +
        PngChunk("iTXt", std::string("Author\0\0\0en\0Autor\0Zo\xC3\xAB", 21)) +
        PngChunk("tEXt", std::string("Copyright\0CC BY 4.0", 19)) +
        PngChunk("tEXt", std::string("Comment\0Shot at 1/250 s", 23)) +
        PngChunk("pHYs", Big32(11811) + Big32(11811) + std::string(1, '\1'));
    std::string bytes(png.begin(), png.end());
    // Byte 33 is the end of the 8-byte signature and the 25-byte header chunk. The header must
    // stay first, and pHYs has to come before the picture data.
    bytes.insert(33, chunks);  // after the header chunk
    tooltest::WriteBytes(path, bytes);
}

void WriteRichTiff(const std::string& path, const cv::Mat& picture) {
    // The metadata writer leaves a TIFF's resolution tags to the encoder.
    ASSERT_TRUE(cv::imwrite(
        path, picture,
        {cv::IMWRITE_TIFF_RESUNIT, 2, cv::IMWRITE_TIFF_XDPI, 240, cv::IMWRITE_TIFF_YDPI, 240}));
    auto image = Exiv2::ImageFactory::open(path);
    image->readMetadata();
    Exiv2::ExifData& exif = image->exifData();
    exif["Exif.Image.Model"] = "Lorvan test camera";
    exif["Exif.Image.ImageDescription"] = "Harbour moon";
    image->writeMetadata();
}

// For each format, what comes through as it was, what is made anew and why,
// and what the format has no place for.
TEST(PhotoMetadata, EveryItemComesThroughOrIsMadeRight) {
    const std::string dir = tooltest::FreshFolder("PhotoMetadata.Items");
    const cv::Mat upright = tooltest::NightPhoto(480, 640, 240, 200, 70);
    // Orientation 6 makes this 480 x 640 again. The rows below check metadata and the thumbnail,
    // not the photo's own pixels.
    WriteRichJpeg(dir + "/in.jpg", upright.t(), 6);  // stored on its side
    WriteRichJpeg(dir + "/in.up.jpg", upright, 1);
    WriteRichPng(dir + "/in.png", upright);
    WriteRichTiff(dir + "/in.tif", upright);
    // kSame: the output holds the item and it equals the input's. kMade: the output holds exactly
    // the text in made. kNone: the output does not hold it.
    enum How { kSame, kMade, kNone };
    struct Row {
        // Input and output are given by the end of their names: "up.jpg" as input is the file
        // in.up.jpg.
        const char* in;
        const char* out;
        const char* item;
        How how;
        const char* made;  // kMade: what OUT holds
        const char* why;
    } rows[] = {
        {"jpg", "jpg.jpg", "EXIF model", kSame, "", ""},
        {"jpg", "jpg.jpg", "XMP", kSame, "", "the packet as it was, byte for byte"},
        {"jpg", "jpg.jpg", "colour profile", kSame, "", ""},
        {"jpg", "jpg.jpg", "IPTC caption", kSame, "", ""},
        {"jpg", "jpg.jpg", "comment", kSame, "", ""},
        {"jpg", "jpg.jpg", "resolution", kSame, "", ""},
        {"jpg", "jpg.jpg", "density", kMade, "300.00x300.00 per inch",
         "JFIF follows EXIF's 300 dpi"},
        {"jpg", "jpg.jpg", "orientation", kMade, "1", "the pixels are turned upright"},
        {"jpg", "jpg.jpg", "thumbnail", kMade, "30x40 upright", "turned with the photo"},
        {"up.jpg", "up.jpg", "thumbnail bytes", kSame, "", "an upright photo's, as it was"},
        {"jpg", "jpg.png", "comment text", kSame, "", "a Comment text"},
        {"jpg", "jpg.png", "density", kMade, "118.11x118.11 per cm", "EXIF's 300 dpi in pHYs"},
        {"jpg", "jpg.png", "IPTC caption", kNone, "", "PNG has no IPTC chunk"},
        {"jpg", "jpg.png", "thumbnail", kNone, "", "a PNG's EXIF holds no thumbnail"},
        {"jpg", "jpg.tif", "resolution", kSame, "", ""},
        {"jpg", "jpg.tif", "XMP", kSame, "", "the packet in its own tag, as it was"},
        {"jpg", "jpg.tif", "IPTC caption", kSame, "", ""},
        {"jpg", "jpg.tif", "thumbnail", kNone, "", "a TIFF's EXIF holds no thumbnail"},
        {"jpg", "jpg.webp", "EXIF model", kSame, "", ""},
        {"jpg", "jpg.webp", "XMP", kSame, "", ""},
        {"jpg", "jpg.webp", "IPTC caption", kNone, "", "WebP has no IPTC chunk"},
        {"jpg", "jpg.webp", "comment", kNone, "", "WebP has no comment chunk"},
        {"jpg", "jpg.heic", "IPTC caption", kNone, "", "HEIF has no IPTC item"},
        {"png", "png.png", "text chunks", kSame, "", "every tEXt, zTXt and iTXt, in order"},
        {"png", "png.png", "pHYs", kSame, "", ""},
        {"png", "png.jpg", "comment text", kSame, "", "the Comment text as a comment segment"},
        {"png", "png.jpg", "density", kMade, "300.00x300.00 per inch", "pHYs's 11811 per metre"},
        {"tif", "tif.tif", "resolution", kSame, "", ""},
        {"tif", "tif.tif", "EXIF model", kSame, "", ""},
        {"tif", "tif.tif", "description", kSame, "", ""},
        {"tif", "tif.jpg", "density", kMade, "240.00x240.00 per inch", "EXIF's resolution"},
    };
    // The tool runs once for each output name, and later rows look at the same file. Rows that
    // share an output must therefore name the same input, or the second input would never be used.
    std::map<std::string, tooltest::Run> runs;
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.in) + " -> " + r.out + ": " + r.item + " (" + r.why + ")");
        const std::string in = dir + "/in." + r.in, out = dir + "/" + r.out;
        if (runs.count(r.out) == 0) {
            runs[r.out] = tooltest::RunProgram(
                LORVAN_ENHANCE_PATH,
                tooltest::WithModel({in, out, "--moon", "96,96,256,256", "-q"}));
        }
        ASSERT_EQ(runs[r.out].status, 0) << runs[r.out].err;
        EXPECT_EQ(runs[r.out].err, "");
        const std::string held = ItemOf(r.item, out);
        switch (r.how) {
            case kSame:
                // Without this check an item missing from both files would pass, as two empty
                // strings are equal.
                EXPECT_FALSE(held.empty());
                EXPECT_EQ(held, ItemOf(r.item, in));
                break;
            case kMade:
                EXPECT_EQ(held, r.made);
                break;
            case kNone:
                EXPECT_EQ(held, "");
                break;
        }
    }
}

TEST(PhotoMetadata, TiffsTheToolCannotTakeGetTheirOneLine) {
    const std::string dir = tooltest::FreshFolder("PhotoMetadata.Refused");
    cv::Mat floating;
    const cv::Mat photo = tooltest::NightPhoto(64, 48, 30, 20, 10);
    // Scales 0 to 255 down to 0 to 1, the usual range of float samples.
    photo.convertTo(floating, CV_32FC3, 1 / 255.0);
    ASSERT_TRUE(cv::imwrite(dir + "/float.tif", floating));
    ASSERT_TRUE(cv::imwrite(dir + "/whole.tif", photo));
    const std::string whole = tooltest::ReadBytes(dir + "/whole.tif");
    // The first half still starts with a valid TIFF header, but the directory that the header
    // points to lies behind the pixels and is cut off, which is what the expected message reports.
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
        // The whole error output is compared, so an extra line, such as a warning printed by the
        // TIFF library itself, fails the test.
        EXPECT_EQ(r.err, "lorvan-enhance: " + dir + "/" + c.name + c.says);
        // A refused input must not leave an output file behind, not even an empty one.
        EXPECT_FALSE(tooltest::Exists(dir + "/out.png"));
    }
}

TEST(PhotoMetadata, AnExistingOutputKeepsItsLinkAndPermissions) {
    const std::string dir = tooltest::FreshFolder("PhotoMetadata.Existing");
    ASSERT_EQ(::mkdir((dir + "/elsewhere").c_str(), 0755), 0);
    struct Case {
        const char* name;
        // A leading @ stands for the test folder, which gives a link with a full path. Other links
        // are relative and are resolved from the folder the link is in.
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
        // The order of the rows matters: chain.png points to the link made by the relative.png
        // row, and its target real.png already exists with mode 0640, so it is not made again.
        if (c.mode != 0 && !tooltest::Exists(target)) {
            tooltest::WriteBytes(target, "old");
            // The mode is set with chmod because the umask does not apply to it; a mode given at
            // creation could lose bits, such as 0664 becoming 0644 under a umask of 022.
            ASSERT_EQ(::chmod(target.c_str(), c.mode), 0);
        }
        if (c.linkTo != nullptr) {
            const std::string to =
                c.linkTo[0] == '@' ? dir + std::string(c.linkTo + 1) : std::string(c.linkTo);
            ASSERT_EQ(::symlink(to.c_str(), path.c_str()), 0);
        }
        // Each row writes its own name, so a target shared by two rows shows which write reached
        // it: real.png holds "relative.png" first and "chain.png" after.
        const std::string content = c.name;
        lorvan_tool::WriteFileAtomically(path,
                                         std::vector<uint8_t>(content.begin(), content.end()));
        struct stat st;
        // lstat looks at the path itself, without following it. A write that renamed a new file
        // over the link would leave a plain file here.
        ASSERT_EQ(::lstat(path.c_str(), &st), 0);
        EXPECT_EQ(S_ISLNK(st.st_mode), c.linkTo != nullptr);
        EXPECT_EQ(tooltest::ReadBytes(target), content);
        ASSERT_EQ(::stat(target.c_str(), &st), 0);
        // The dangling link has no earlier file whose permissions could be kept, so only its link
        // and the new file's content are checked.
        if (c.mode != 0) {
            // The mask drops the file type bits from st_mode and leaves the permission bits to
            // compare.
            EXPECT_EQ(st.st_mode & 07777, c.mode);
        }
    }
    // Nothing but the files and links themselves is left in either folder.
    EXPECT_EQ(tooltest::FolderEntries(dir),
              (std::vector<std::string>{"absolute.png", "chain.png", "dangling.png", "elsewhere",
                                        "private.png", "relative.png", "shared.png"}));
    // Three files for four links: relative.png and chain.png share real.png, and new.png was
    // created through the dangling link. A temporary file left beside a link's target would show
    // up here.
    EXPECT_EQ(tooltest::FolderEntries(dir + "/elsewhere"),
              (std::vector<std::string>{"abs.png", "new.png", "real.png"}));
}

}  // namespace
