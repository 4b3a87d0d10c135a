// Stand-in for the platform's property service, built as a library whose
// SONAME is libc.so so that the library's own look-up finds it once a host
// has loaded it with RTLD_GLOBAL.
//
// Properties come from a file of name=value lines named by the environment
// variable LORVAN_PROPERTY_FILE, read on every call so that a test can change
// values between calls. Lines starting with '#' and lines without '=' are
// ignored; the last line naming a property wins.
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr size_t kValueMax = 91;  // platform limit, terminator not counted

void StripLineEnd(char* line) {
    size_t length = std::strlen(line);
    while (length > 0 && (line[length - 1] == '\n' || line[length - 1] == '\r')) {
        line[--length] = '\0';
    }
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int __system_property_get(const char* name,
                                                                            char* value) {
    if (value == nullptr) {
        return 0;
    }
    value[0] = '\0';
    const char* path = std::getenv("LORVAN_PROPERTY_FILE");
    if (name == nullptr || path == nullptr) {
        return 0;
    }
    FILE* file = std::fopen(path, "r");
    if (file == nullptr) {
        return 0;
    }
    const size_t nameLength = std::strlen(name);
    char line[1024];
    int length = 0;
    while (std::fgets(line, sizeof(line), file) != nullptr) {
        StripLineEnd(line);
        if (line[0] == '#' || std::strncmp(line, name, nameLength) != 0 ||
            line[nameLength] != '=') {
            continue;
        }
        const char* text = line + nameLength + 1;
        size_t textLength = std::strlen(text);
        if (textLength > kValueMax) {
            textLength = kValueMax;
        }
        std::memcpy(value, text, textLength);
        value[textLength] = '\0';
        length = static_cast<int>(textLength);
    }
    std::fclose(file);
    return length;
}
