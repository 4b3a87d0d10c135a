// SHA-256 of a file, to tell model files apart by their bytes.
#ifndef LORVAN_TOOLS_SHA256_H
#define LORVAN_TOOLS_SHA256_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace lorvan_tool {

class Sha256 {
public:
    Sha256();
    void Add(const uint8_t* data, size_t size);
    // The digest as 64 lower-case hex digits; ends the hash.
    std::string Hex();

private:
    void Block(const uint8_t* block);

    uint32_t state_[8];
    uint8_t pending_[64];
    size_t pendingSize_ = 0;
    uint64_t total_ = 0;
};

// The hex digest of a file's bytes; false with the reason in `error` when it
// cannot be read.
bool FileSha256(const std::string& path, std::string* hex, std::string* error);

}  // namespace lorvan_tool

#endif  // LORVAN_TOOLS_SHA256_H
