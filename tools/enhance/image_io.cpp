#include "image_io.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include <exiv2/exiv2.hpp>
#include <opencv2/core/utils/logger.hpp>
#include <opencv2/imgcodecs.hpp>

#include "tool_error.h"

namespace lorvan_tool {
namespace {

std::string Lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

std::string Reason(int error) { return std::strerror(error); }

mode_t FileMode() {
    static const mode_t mode = [] {
        const mode_t mask = umask(0);
        umask(mask);
        return static_cast<mode_t>(0666 & ~mask);
    }();
    return mode;
}

// Temporary files being written, for removal on an interrupt. Fixed slots:
// the signal handler may read them at any moment.
constexpr int kPendingSlots = 256;
constexpr size_t kPathMax = 4096;
char g_pendingPaths[kPendingSlots][kPathMax];
std::atomic<bool> g_pendingClaimed[kPendingSlots];
std::atomic<bool> g_pendingReady[kPendingSlots];

int RegisterPending(const std::string& path) {
    if (path.size() >= kPathMax)
        return -1;
    for (int i = 0; i < kPendingSlots; ++i) {
        bool expected = false;
        if (g_pendingClaimed[i].compare_exchange_strong(expected, true)) {
            std::memcpy(g_pendingPaths[i], path.c_str(), path.size() + 1);
            g_pendingReady[i].store(true);
            return i;
        }
    }
    return -1;
}

void Unregister(int slot) {
    if (slot < 0)
        return;
    g_pendingReady[slot].store(false);
    g_pendingClaimed[slot].store(false);
}

}  // namespace

std::string ExtensionOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    const size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return "";
    return Lower(path.substr(dot));
}

ImageFormat FormatOf(const std::string& path) {
    const std::string ext = ExtensionOf(path);
    if (ext == ".jpg" || ext == ".jpeg")
        return ImageFormat::kJpeg;
    if (ext == ".png")
        return ImageFormat::kPng;
    if (ext == ".tif" || ext == ".tiff")
        return ImageFormat::kTiff;
    return ImageFormat::kUnknown;
}

std::vector<uint8_t> ReadFileBytes(const std::string& path) {
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        throw ToolError(kExitInput, path + ": cannot open (" + Reason(errno) + ")");
    }
    std::vector<uint8_t> bytes;
    uint8_t chunk[1 << 16];
    size_t n = 0;
    while ((n = std::fread(chunk, 1, sizeof(chunk), file)) > 0) {
        bytes.insert(bytes.end(), chunk, chunk + n);
    }
    const bool failed = std::ferror(file) != 0;
    const int error = errno;
    std::fclose(file);
    if (failed) {
        throw ToolError(kExitInput, path + ": cannot read (" + Reason(error) + ")");
    }
    return bytes;
}

bool JpegIsComplete(const std::vector<uint8_t>& b) {
    const size_t n = b.size();
    if (n < 4 || b[0] != 0xFF || b[1] != 0xD8)
        return false;
    size_t i = 2;
    while (true) {
        if (i >= n || b[i] != 0xFF)
            return false;
        while (i < n && b[i] == 0xFF)
            ++i;  // fill bytes
        if (i >= n)
            return false;
        const uint8_t marker = b[i++];
        if (marker == 0xD9)
            return true;
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7))
            continue;
        if (i + 2 > n)
            return false;
        const size_t length = static_cast<size_t>(b[i]) << 8 | b[i + 1];
        if (length < 2 || i + length > n)
            return false;
        i += length;
        if (marker != 0xDA)
            continue;
        // Entropy-coded data ends at the first marker other than a restart.
        while (true) {
            if (i + 1 >= n)
                return false;
            if (b[i] == 0xFF) {
                const uint8_t next = b[i + 1];
                if (next != 0x00 && next != 0xFF && !(next >= 0xD0 && next <= 0xD7))
                    break;
            }
            ++i;
        }
    }
}

bool PngIsComplete(const std::vector<uint8_t>& b) {
    static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (b.size() < 8 || std::memcmp(b.data(), kSignature, 8) != 0)
        return false;
    size_t i = 8;
    // Chunks: length, type, data, checksum; the last one is IEND.
    while (i + 12 <= b.size()) {
        const size_t length = static_cast<size_t>(b[i]) << 24 |
                              static_cast<size_t>(b[i + 1]) << 16 |
                              static_cast<size_t>(b[i + 2]) << 8 | b[i + 3];
        if (length > b.size() - i - 12)
            return false;
        if (std::memcmp(&b[i + 4], "IEND", 4) == 0)
            return true;
        i += 12 + length;
    }
    return false;
}

cv::Mat ApplyOrientation(const cv::Mat& image, int orientation) {
    cv::Mat out;
    switch (orientation) {
        case 2:
            cv::flip(image, out, 1);
            break;
        case 3:
            cv::rotate(image, out, cv::ROTATE_180);
            break;
        case 4:
            cv::flip(image, out, 0);
            break;
        case 5:
            cv::transpose(image, out);
            break;
        case 6:
            cv::rotate(image, out, cv::ROTATE_90_CLOCKWISE);
            break;
        case 7: {
            cv::Mat t;
            cv::transpose(image, t);
            cv::flip(t, out, -1);
            break;
        }
        case 8:
            cv::rotate(image, out, cv::ROTATE_90_COUNTERCLOCKWISE);
            break;
        default:
            out = image;
            break;
    }
    return out;
}

Photo DecodePhoto(const std::string& path, const std::vector<uint8_t>& bytes) {
    if (bytes.empty())
        throw ToolError(kExitInput, path + ": empty file");
    const bool jpeg = bytes.size() >= 2 && bytes[0] == 0xFF && bytes[1] == 0xD8;
    if (jpeg && !JpegIsComplete(bytes)) {
        throw ToolError(kExitInput, path + ": truncated or corrupt JPEG (no end-of-image marker)");
    }
    static const uint8_t kPng[4] = {0x89, 'P', 'N', 'G'};
    if (bytes.size() >= 4 && std::memcmp(bytes.data(), kPng, 4) == 0 && !PngIsComplete(bytes)) {
        throw ToolError(kExitInput, path + ": truncated or corrupt PNG (no end chunk)");
    }
    cv::Mat raw;
    try {
        // OpenCV's decoder search registers the drivers of a geospatial
        // library on every call, under locks taken in an order that can
        // deadlock between threads; one decode at a time avoids it.
        static std::mutex decodeMutex;
        std::lock_guard<std::mutex> lock(decodeMutex);
        raw = cv::imdecode(bytes, cv::IMREAD_COLOR | cv::IMREAD_IGNORE_ORIENTATION);
    } catch (const cv::Exception&) {
        raw.release();
    }
    if (raw.empty()) {
        throw ToolError(kExitInput,
                        path + ": not a readable JPEG, PNG or TIFF picture (corrupt or truncated)");
    }
    Photo photo;
    try {
        auto image = Exiv2::ImageFactory::open(bytes.data(), static_cast<long>(bytes.size()));
        image->readMetadata();
        const Exiv2::ExifData& exif = image->exifData();
        if (!exif.empty()) {
            photo.exif = std::make_shared<Exiv2::ExifData>(exif);
            const auto it = exif.findKey(Exiv2::ExifKey("Exif.Image.Orientation"));
            if (it != exif.end() && it->count() > 0) {
                const long value = it->toLong();
                if (value >= 1 && value <= 8)
                    photo.orientation = static_cast<int>(value);
            }
        }
    } catch (const Exiv2::AnyError&) {
        photo.exif.reset();  // metadata is optional; the pixels decoded
    }
    photo.bgr = ApplyOrientation(raw, photo.orientation);
    return photo;
}

std::vector<uint8_t> EncodePhoto(const cv::Mat& bgr, ImageFormat format, int quality,
                                 const Exiv2::ExifData* exif) {
    std::vector<uchar> out;
    std::vector<int> params;
    const char* ext = ".png";
    if (format == ImageFormat::kJpeg) {
        ext = ".jpg";
        params = {cv::IMWRITE_JPEG_QUALITY, quality};
    } else if (format == ImageFormat::kTiff) {
        ext = ".tiff";
    }
    bool encoded = false;
    try {
        encoded = cv::imencode(ext, bgr, out, params);
    } catch (const cv::Exception&) {
        encoded = false;
    }
    if (!encoded)
        throw ToolError(kExitOutput, "the picture cannot be encoded");
    if (format != ImageFormat::kJpeg || exif == nullptr || exif->empty()) {
        return std::vector<uint8_t>(out.begin(), out.end());
    }
    Exiv2::ExifData upright = *exif;
    upright["Exif.Image.Orientation"] = static_cast<uint16_t>(1);
    if (upright.findKey(Exiv2::ExifKey("Exif.Photo.PixelXDimension")) != upright.end()) {
        upright["Exif.Photo.PixelXDimension"] = static_cast<uint32_t>(bgr.cols);
        upright["Exif.Photo.PixelYDimension"] = static_cast<uint32_t>(bgr.rows);
    }
    try {
        auto image = Exiv2::ImageFactory::open(out.data(), static_cast<long>(out.size()));
        image->readMetadata();
        image->setExifData(upright);
        image->writeMetadata();
        Exiv2::BasicIo& io = image->io();
        io.open();
        io.seek(0, Exiv2::BasicIo::beg);
        const Exiv2::DataBuf data = io.read(static_cast<long>(io.size()));
        io.close();
        return std::vector<uint8_t>(data.pData_, data.pData_ + data.size_);
    } catch (const Exiv2::AnyError& e) {
        throw ToolError(kExitOutput,
                        std::string("its EXIF metadata cannot be written (") + e.what() + ")");
    }
}

Nv12Frame ReadRawFrame(const std::string& path, int width, int height, int stride) {
    std::vector<uint8_t> bytes = ReadFileBytes(path);
    Nv12Frame frame;
    frame.width = width;
    frame.height = height;
    frame.stride = stride;
    const size_t span = Nv12Frame::SpanOf(stride, height);
    if (bytes.size() != span) {
        throw ToolError(kExitInput, path + ": " + std::to_string(bytes.size()) +
                                        " bytes, but an NV12 frame of " + std::to_string(width) +
                                        "x" + std::to_string(height) + " with stride " +
                                        std::to_string(stride) + " has " + std::to_string(span));
    }
    frame.bytes = std::move(bytes);
    return frame;
}

void WriteFileAtomically(const std::string& path, const uint8_t* data, size_t size) {
    const size_t slash = path.find_last_of('/');
    const std::string dir =
        slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    if (base.empty())
        throw ToolError(kExitOutput, path + ": not a file name");
    std::string temp = dir + "/." + base + ".tmp-XXXXXX";
    const int fd = mkstemp(&temp[0]);
    if (fd < 0) {
        throw ToolError(kExitOutput, path + ": cannot write (" + Reason(errno) + ")");
    }
    const int slot = RegisterPending(temp);
    auto fail = [&](int error) {
        ::close(fd);
        ::unlink(temp.c_str());
        Unregister(slot);
        throw ToolError(kExitOutput, path + ": cannot write (" + Reason(error) + ")");
    };
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, data + done, size - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            fail(errno);
        }
        done += static_cast<size_t>(n);
    }
    if (::fchmod(fd, FileMode()) != 0)
        fail(errno);
    if (::close(fd) != 0) {
        const int error = errno;
        ::unlink(temp.c_str());
        Unregister(slot);
        throw ToolError(kExitOutput, path + ": cannot write (" + Reason(error) + ")");
    }
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        const int error = errno;
        ::unlink(temp.c_str());
        Unregister(slot);
        throw ToolError(kExitOutput, path + ": cannot write (" + Reason(error) + ")");
    }
    Unregister(slot);
}

void RemovePendingTemporaries() {
    for (int i = 0; i < kPendingSlots; ++i) {
        if (g_pendingReady[i].load())
            ::unlink(g_pendingPaths[i]);
    }
}

void InitImageLibraries() {
    FileMode();
    Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
    Exiv2::XmpParser::initialize();
    cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
}

}  // namespace lorvan_tool
