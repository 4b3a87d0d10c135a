// Raw image dump files and the source replacement file.
#ifndef LORVAN_RUNTIME_DUMP_FILE_H
#define LORVAN_RUNTIME_DUMP_FILE_H

#include <cstdint>

namespace lorvan {

constexpr int kTimeStringSize = 256;
constexpr int kFileNameSize = 1024;
constexpr int kTimeStringError = -990;

// Local time as YYYYMMDD_HHMMSS into `out` (at least 256 bytes). 0 or -990.
int GetTimeString(char* out);

// Reads `rows` rows of `width` bytes from `fileName` at `offset` into `buf`,
// row r at buf + r * stride. Problems are only logged.
void ReadBufFromFile(uint8_t* buf, int width, int rows, int stride, const char* fileName,
                     int offset, bool enable);

// Writes an NV12 image packed (rows of `width` bytes); chroma starts
// `chromaRowOffset` rows of `stride` after `buf`. mode 0 truncates, else appends.
void WriteIPEBufToFile(const uint8_t* buf, int width, int height, int stride, int chromaRowOffset,
                       const char* fileName, int mode, bool enable);

// Writes `rows` whole rows of `stride` bytes; width and height are only logged.
void WriteBufToFile(const uint8_t* buf, uint32_t width, uint32_t height, int stride, int rows,
                    const char* fileName, int mode, bool enable);

// Dumps under LORVAN_DUMP_DIR with a fresh time string; `pattern` takes the
// directory, the time string and the three numbers. A name that cannot be
// formed means no file.
void DumpNv12(const char* pattern, const uint8_t* image, int width, int height, int stride,
              int chromaRowOffset);
void DumpPlane(const char* pattern, const uint8_t* plane, int width, int height, int stride);

}  // namespace lorvan

#endif  // LORVAN_RUNTIME_DUMP_FILE_H
