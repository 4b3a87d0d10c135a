/*
 * Writes raw image bytes to files and reads raw rows back into a buffer. DumpNv12 and DumpPlane
 * form a time-stamped name and pass it to one of the two writers, which share OpenDumpFile for the
 * checks, the first log line and the open. Each writer then owns the returned handle, writes row
 * by row and closes it. The dump functions return no status, so callers cannot tell whether a file
 * was produced.
 */
#include "runtime/dump_file.h"

#include <cstddef>
#include <cstdio>
#include <ctime>

#include "lorvan_config.h"
#include "runtime/log.h"
#include "runtime/secure_functions.h"

namespace lorvan {
namespace {

// Any non-zero mode appends, so successive images can be stacked in one file; both modes are
// binary.
const char* OpenMode(int mode) { return mode == 0 ? "wb" : "ab+"; }

// Widens before multiplying, because an int product could overflow: row 50000 at stride 50000
// starts at byte 2500000000.
const uint8_t* RowAt(const uint8_t* buf, int row, int stride) {
    return buf + static_cast<ptrdiff_t>(row) * static_cast<ptrdiff_t>(stride);
}

// Geometry that keeps every row read inside the image the caller described:
// rows of `width` bytes that do not run into the next row.
bool PlaneGeometryValid(int width, int height, int stride) {
    return width >= 0 && height >= 0 && stride >= width;
}

// The writers' common start: the enable flag, the name, the first line, the
// buffer and geometry checks and the open. Null when nothing is to be written.
FILE* OpenDumpFile(const char* function, const uint8_t* buf, int width, int height, int stride,
                   bool geometryValid, const char* fileName, int mode, bool enable) {
    // Tested first, so a disabled dump logs nothing and its other arguments do not matter.
    if (!enable) {
        return nullptr;
    }
    // The name has to be checked before the next log line prints it with %s.
    if (fileName == nullptr) {
        LOGA_FN(kLogError, function, "Input params is invalid.");
        return nullptr;
    }
    LOGA_FN(kLogInfo, function, "fileName:%s width:%d height:%d stride:%d", fileName, width, height,
            stride);
    if (buf == nullptr) {
        LOGA_FN(kLogInfo, function, "buf = %p", static_cast<const void*>(buf));
        return nullptr;
    }
    // Bad geometry must be caught before the open, since mode 0 would already have emptied an
    // existing file.
    if (!geometryValid) {
        LOGA_FN(kLogError, function, "Input params is invalid.");
        return nullptr;
    }
    FILE* file = std::fopen(fileName, OpenMode(mode));
    if (file == nullptr) {
        LOGA_FN(kLogError, function, "%s open error!", fileName);
    }
    return file;
}

}  // namespace

// `out` must really hold kTimeStringSize bytes, because that constant is the limit given to
// sprintf_s.
int GetTimeString(char* out) {
    const time_t now = time(nullptr);
    struct tm local {};
    // localtime_r fills the caller's own struct, so threads do not share a static result as they
    // would with localtime.
    if (localtime_r(&now, &local) == nullptr) {
        LOGA(kLogError, "localtime_r error.");
        return kTimeStringError;
    }
    // tm_year counts from 1900 and tm_mon from 0: 124 and 0 print as 202401.
    if (sprintf_s(out, kTimeStringSize, "%d%02d%02d_%02d%02d%02d", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                  local.tm_sec) == -1) {
        LOGA(kLogError, "sprintf_s error.");
        return kTimeStringError;
    }
    return 0;
}

void ReadBufFromFile(uint8_t* buf, int width, int rows, int stride, const char* fileName,
                     int offset, bool enable) {
    if (!enable) {
        return;
    }
    // A width above the stride would spill each row into the next one and
    // the last row past the buffer.
    if (buf == nullptr || width < 1 || rows < 1 || stride < 1 || width > stride ||
        fileName == nullptr) {
        LOGA(kLogError, "Input params is invalid.");
        return;
    }
    LOGA(kLogInfo, "fileName:%s width:%d height:%d stride:%d", fileName, width, rows, stride);
    FILE* file = std::fopen(fileName, "rb");
    if (file == nullptr) {
        LOGA(kLogError, "%s open error!", fileName);
        return;
    }
    // The offset is applied once. Rows then follow each other without gaps in the file, while in
    // `buf` they start `stride` bytes apart.
    std::fseek(file, offset, SEEK_SET);
    // Short reads leave the rest of the row as it was.
    for (int r = 0; r < rows; ++r) {
        const size_t ignored = std::fread(buf + static_cast<ptrdiff_t>(r) * stride,
                                          static_cast<size_t>(width), 1, file);
        (void)ignored;
    }
    LOGA(kLogInfo, "fread from [%s] over", fileName);
    std::fclose(file);
}

// The padding between rows is left out. A 4 x 4 image with stride 8 and chromaRowOffset 4 takes
// luma from bytes 0, 8, 16 and 24 and chroma from 32 and 40, 24 bytes in all.
void WriteIPEBufToFile(const uint8_t* buf, int width, int height, int stride, int chromaRowOffset,
                       const char* fileName, int mode, bool enable) {
    const bool geometryValid = PlaneGeometryValid(width, height, stride) && chromaRowOffset >= 0;
    // `__func__` is taken here so that the shared helper logs under the writer's name.
    FILE* file =
        OpenDumpFile(__func__, buf, width, height, stride, geometryValid, fileName, mode, enable);
    if (file == nullptr) {
        return;
    }
    const size_t rowBytes = static_cast<size_t>(width);
    for (int r = 0; r < height; ++r) {
        std::fwrite(RowAt(buf, r, stride), rowBytes, 1, file);
    }
    if (height >= 2) {
        // Chroma has half the luma rows, rounded down: height 5 writes 2.
        for (int r = 0; r < height / 2; ++r) {
            std::fwrite(RowAt(buf, chromaRowOffset + r, stride), rowBytes, 1, file);
        }
    }
    std::fflush(file);
    std::fclose(file);
    LOGA(kLogInfo, "fwrite to [%s] over", fileName);
}

// Row padding is written too, so whoever reads the file must step by `stride`. That is why the
// check covers `stride` and `rows` but not `width`.
void WriteBufToFile(const uint8_t* buf, uint32_t width, uint32_t height, int stride, int rows,
                    const char* fileName, int mode, bool enable) {
    FILE* file = OpenDumpFile(__func__, buf, static_cast<int>(width), static_cast<int>(height),
                              stride, stride >= 0 && rows >= 0, fileName, mode, enable);
    if (file == nullptr) {
        return;
    }
    for (int r = 0; r < rows; ++r) {
        std::fwrite(RowAt(buf, r, stride), static_cast<size_t>(stride), 1, file);
    }
    std::fflush(file);
    std::fclose(file);
    LOGA(kLogInfo, "fwrite to [%s] over", fileName);
}

namespace {

// Builds the dump file name; false when the name cannot be formed.
bool DumpFileName(const char* pattern, int width, int height, int stride, char* fileName) {
    char timeString[kTimeStringSize];
    // `timeString` is uninitialised until this call succeeds, so a failure must not reach the
    // formatting.
    if (GetTimeString(timeString) != 0) {
        return false;
    }
    return sprintf_s(fileName, kFileNameSize, pattern, LORVAN_DUMP_DIR, timeString, width, height,
                     stride) != -1;
}

}  // namespace

void DumpNv12(const char* pattern, const uint8_t* image, int width, int height, int stride,
              int chromaRowOffset) {
    char fileName[kFileNameSize];
    if (DumpFileName(pattern, width, height, stride, fileName)) {
        // Names differ by the second at best; a repeat with the same pattern and geometry within
        // one second replaces the earlier file under mode 0.
        WriteIPEBufToFile(image, width, height, stride, chromaRowOffset, fileName, 0, true);
    }
}

void DumpPlane(const char* pattern, const uint8_t* plane, int width, int height, int stride) {
    char fileName[kFileNameSize];
    if (DumpFileName(pattern, width, height, stride, fileName)) {
        // Passing `height` as the row count makes the file height * stride bytes: 100 rows at
        // stride 128 give 12800.
        WriteBufToFile(plane, static_cast<uint32_t>(width), static_cast<uint32_t>(height), stride,
                       height, fileName, 0, true);
    }
}

}  // namespace lorvan
