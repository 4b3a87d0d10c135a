// Writes the photo fuzz target's seeds into the folder named on the command
// line: small pictures of every kind the tool reads (JPEG, PNG, TIFF, WebP,
// HEIF, AVIF, DNG), with the metadata it carries, and a few it must refuse.
//   build/tests/fuzz/lorvan_make_photo_seeds tests/fuzz/corpus/photo
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include <exiv2/exiv2.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "grey_dng.h"
#include "image_io.h"

namespace {

using lorvan_tool::ImageFormat;

// Set by main before anything is written; the helpers that write or reopen a seed build their
// paths from it.
std::string g_folder;

void Write(const std::string& name, const std::vector<uint8_t>& bytes) {
    lorvan_tool::WriteFileAtomically(g_folder + "/" + name, bytes);
}

// The picture is 20 wide and 12 high, not square, so a quarter turn shows in its size. Channels
// are converted first, while the data is still 8 bits, and the depth last.
cv::Mat Picture(int type) {
    cv::Mat bgr(12, 20, CV_8UC3);
    for (int y = 0; y < bgr.rows; ++y) {
        for (int x = 0; x < bgr.cols; ++x)
            bgr.at<cv::Vec3b>(y, x) = cv::Vec3b(x * 12, y * 20, 200 - x * y);
    }
    cv::Mat out = bgr;
    if (CV_MAT_CN(type) == 1)
        cv::cvtColor(bgr, out, cv::COLOR_BGR2GRAY);
    if (CV_MAT_CN(type) == 4)
        cv::cvtColor(bgr, out, cv::COLOR_BGR2BGRA);
    // 257 stretches the full range exactly: 255 * 257 = 65535, and 0 stays 0.
    if (CV_MAT_DEPTH(type) == CV_16U)
        out.convertTo(out, CV_16U, 257);
    return out;
}

// Each call builds new EXIF and IPTC objects. Copies of a PhotoMetadata share them through the
// pointers, so a caller that edits its EXIF needs its own call.
lorvan_tool::PhotoMetadata Metadata() {
    lorvan_tool::PhotoMetadata m;
    m.exif = std::make_shared<Exiv2::ExifData>();
    (*m.exif)["Exif.Image.Model"] = "Lorvan seed";
    (*m.exif)["Exif.Photo.DateTimeOriginal"] = "2026:12:24 23:00:00";
    (*m.exif)["Exif.Photo.PixelXDimension"] = static_cast<uint32_t>(20);
    (*m.exif)["Exif.GPSInfo.GPSLatitudeRef"] = "N";
    m.iptc = std::make_shared<Exiv2::IptcData>();
    (*m.iptc)["Iptc.Application2.Caption"] = "seed";
    m.xmp =
        "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?><x:xmpmeta "
        "xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
        "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description "
        "rdf:about=\"\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" "
        "xmp:Rating=\"3\"/></rdf:RDF></x:xmpmeta><?xpacket end=\"w\"?>";
    // A monitor RGB profile's header (D50, as PNG readers check) and noise.
    m.icc.assign(200, 0);
    // The profile's length is a big-endian 32-bit number in bytes 0 to 3, so this must equal the
    // 200 assigned above. A profile longer than 255 bytes would need the other length bytes as
    // well.
    m.icc[3] = 200;
    m.icc[8] = 4;
    // Three four-character fields, bytes 12 to 23. The trailing space belongs to the last one and
    // must stay.
    const std::string header = "mntrRGB XYZ ";
    std::copy(header.begin(), header.end(), m.icc.begin() + 12);
    const std::string acsp = "acsp";
    std::copy(acsp.begin(), acsp.end(), m.icc.begin() + 36);
    const uint8_t d50[12] = {0, 0, 0xF6, 0xD6, 0, 1, 0, 0, 0, 0, 0xD3, 0x2D};
    std::copy(d50, d50 + 12, m.icc.begin() + 68);
    // A fixed seed gives the same noise on every run, so regenerated seeds keep the same profile.
    std::mt19937 random(1);
    // Starts after the 128-byte header and the four-byte tag count, which stays zero; noise in the
    // count would announce tags that do not exist.
    for (size_t i = 132; i < m.icc.size(); ++i)
        m.icc[i] = static_cast<uint8_t>(random());
    return m;
}

// Written by the tool's own writer, then the orientation set as a camera does.
void WritePhoto(const std::string& name, int type, ImageFormat format, int orientation,
                int quality = 90) {
    lorvan_tool::PhotoMetadata metadata = Metadata();
    if (CV_MAT_CN(type) == 1)
        metadata.icc.clear();  // the profile is an RGB one
    Write(name, lorvan_tool::EncodePhoto(Picture(type), format, quality, &metadata));
    // The orientation goes in after encoding because the tool's own output reads back as upright.
    // Exiv2 opens the file by path, so it must already be written.
    if (orientation != 1) {
        auto image = Exiv2::ImageFactory::open(g_folder + "/" + name);
        // Reading first loads the blocks already in the file; writing without it would lose the
        // EXIF data the encoder stored.
        image->readMetadata();
        image->exifData()["Exif.Image.Orientation"] = static_cast<uint16_t>(orientation);
        image->writeMetadata();
    }
}

// The items beside the blocks: a JPEG's comment, density and a thumbnail
// stored on its side as the photo is, a PNG's text chunks and pHYs.
void WriteItems() {
    lorvan_tool::PhotoMetadata metadata = Metadata();
    metadata.comment = "seed comment";
    metadata.density.x = 300;
    metadata.density.y = 300;
    metadata.density.unit = 2;
    (*metadata.exif)["Exif.Image.Orientation"] = static_cast<uint16_t>(6);
    const std::vector<uint8_t> thumbnail =
        lorvan_tool::EncodePhoto(Picture(CV_8UC3), ImageFormat::kJpeg, 75, nullptr);
    // ExifThumb edits the EXIF data it is given, so this must come before the photo is encoded
    // with that metadata.
    Exiv2::ExifThumb(*metadata.exif)
        .setJpegThumbnail(thumbnail.data(), static_cast<long>(thumbnail.size()));
    std::vector<uint8_t> jpeg =
        lorvan_tool::EncodePhoto(Picture(CV_8UC3), ImageFormat::kJpeg, 80, &metadata);
    Write("jpeg_thumbnail_comment_orient6.jpg", jpeg);
    auto image = Exiv2::ImageFactory::open(g_folder + "/jpeg_thumbnail_comment_orient6.jpg");
    image->readMetadata();
    // Set again in the finished file, since the encoder writes upright photos whatever orientation
    // the metadata held.
    image->exifData()["Exif.Image.Orientation"] = static_cast<uint16_t>(6);
    image->writeMetadata();

    lorvan_tool::PhotoMetadata png = Metadata();
    // Builds a chunk as its four-letter type followed directly by its data, with no length or
    // checksum.
    auto text = [](const char* type, const std::string& data) {
        const std::string chunk = std::string(type, 4) + data;
        return std::vector<uint8_t>(chunk.begin(), chunk.end());
    };
    // The lengths are explicit because a string built from a bare literal stops at its first zero
    // byte: Title, the zero and Seed make 5 + 1 + 4 = 10.
    png.pngTexts = {text("tEXt", std::string("Title\0Seed", 10)),
                    text("iTXt", std::string("Author\0\0\0en\0Autor\0Zo\xC3\xAB", 21)),
                    text("tEXt", std::string("Comment\0seed", 12))};
    png.density.x = 118.11;
    png.density.y = 118.11;
    png.density.unit = 3;
    Write("png_texts_phys.png",
          lorvan_tool::EncodePhoto(Picture(CV_8UC3), ImageFormat::kPng, 90, &png));
}

// A BigTIFF by hand: 4 x 2 grey samples, orientation 3.
std::vector<uint8_t> BigTiff() {
    // The 16-byte header: little-endian, version 43, 8-byte offsets, and the first directory at
    // offset 16, directly behind it.
    std::vector<uint8_t> b = {'I', 'I', 43, 0, 8, 0, 0, 0, 16, 0, 0, 0, 0, 0, 0, 0};
    // Appends the low n bytes of v, lowest first, as the header's byte order demands: 274 (0x0112)
    // in two bytes becomes 0x12, 0x01.
    auto put = [&](uint64_t v, int n) {
        for (int i = 0; i < n; ++i)
            b.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    // Tag, field type and value, in ascending tag order as TIFF requires. The 0 for tag 273, the
    // strip offset, is a placeholder filled in while writing.
    const struct {
        uint16_t tag, type;
        uint64_t value;
    } entries[] = {{256, 3, 4},  {257, 3, 2}, {258, 3, 8}, {259, 3, 1}, {262, 3, 1},
                   {273, 16, 0}, {274, 3, 3}, {277, 3, 1}, {278, 3, 2}, {279, 16, 8}};
    const uint64_t count = sizeof(entries) / sizeof(entries[0]);
    // Header 16, entry count 8, ten entries of 20 bytes (2 + 2 + 8 + 8) and the next-directory
    // offset 8: the samples start at byte 232. A new entry moves this by itself, but a change to
    // the layout must be repeated here.
    const uint64_t dataAt = 16 + 8 + count * 20 + 8;
    put(count, 8);
    for (const auto& e : entries) {
        put(e.tag, 2);
        put(e.type, 2);
        put(1, 8);
        // Every value fits the entry's 8-byte field, so it is stored inline. Little-endian order
        // puts a short value in the field's first bytes, with zeros behind it.
        put(e.tag == 273 ? dataAt : e.value, 8);
    }
    put(0, 8);  // no next directory
    // Eight samples, 0 to 210, for the 4 x 2 picture; the count must match the 8 given for tag
    // 279.
    for (int i = 0; i < 8; ++i)
        b.push_back(static_cast<uint8_t>(i * 30));
    return b;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: lorvan_make_photo_seeds FOLDER\n");
        return 2;
    }
    g_folder = argv[1];
    // Comes before the first encode, as the photo fuzz target also does before its first decode.
    lorvan_tool::InitImageLibraries();
    WritePhoto("jpeg_colour_exif6.jpg", CV_8UC3, ImageFormat::kJpeg, 6);
    WritePhoto("jpeg_grey.jpg", CV_8UC1, ImageFormat::kJpeg, 1);
    WritePhoto("png_colour_metadata.png", CV_8UC3, ImageFormat::kPng, 1);
    WritePhoto("png_grey16.png", CV_16UC1, ImageFormat::kPng, 1);
    WritePhoto("png_bgra.png", CV_8UC4, ImageFormat::kPng, 1);
    WritePhoto("tiff_colour_orient8.tif", CV_8UC3, ImageFormat::kTiff, 8);
    WritePhoto("tiff_deep_orient5.tif", CV_16UC3, ImageFormat::kTiff, 5);
    WritePhoto("tiff_bgra16.tif", CV_16UC4, ImageFormat::kTiff, 1);
    // The formats whose encoders carry the metadata themselves; WebP lossless
    // at 100 and lossy below.
    WritePhoto("webp_colour_metadata.webp", CV_8UC3, ImageFormat::kWebp, 1);
    WritePhoto("webp_bgra_lossless.webp", CV_8UC4, ImageFormat::kWebp, 1, 100);
    WritePhoto("heif_colour_metadata.heic", CV_8UC3, ImageFormat::kHeic, 1);
    WritePhoto("avif_bgra_metadata.avif", CV_8UC4, ImageFormat::kAvif, 1);
    Write("dng_grey_orient6.dng", tooltest::GreyDng(32, 24));
    WriteItems();
    cv::Mat floating;
    // Scales 0..255 to 0..1 as 32-bit floats. This seed goes through OpenCV's encoder directly,
    // without the tool's writer or any metadata.
    Picture(CV_8UC3).convertTo(floating, CV_32FC3, 1 / 255.0);
    std::vector<uchar> tiff;
    cv::imencode(".tiff", floating, tiff);
    Write("tiff_float.tif", std::vector<uint8_t>(tiff.begin(), tiff.end()));
    Write("bigtiff_grey_orient3.tif", BigTiff());
    // Reuses a seed written above, so that one must be made first. Keeping the first half leaves a
    // valid start of file whose data then breaks off.
    std::vector<uint8_t> jpeg = lorvan_tool::ReadFileBytes(g_folder + "/jpeg_colour_exif6.jpg");
    jpeg.resize(jpeg.size() / 2);
    Write("jpeg_truncated.jpg", jpeg);
    return 0;
}
