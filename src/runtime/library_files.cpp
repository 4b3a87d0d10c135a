#include "runtime/library_files.h"

#include <dlfcn.h>
#include <limits.h>
#include <link.h>
#include <stdlib.h>

#include <cstdio>
#include <cstring>

#include "lorvan_config.h"

namespace lorvan {
namespace {

#if LORVAN_HOST_LAYOUT
// Resolved on first use; concurrent first calls compute the same value.
struct FolderOfLibrary {
    char path[kLibraryPathMax];
    FolderOfLibrary() : path() {
        Dl_info info;
        link_map* map = nullptr;
        const char* file = "/proc/self/exe";
        // The main program's entry has an empty name; a shared object's is
        // the path it was loaded from.
        if (dladdr1(reinterpret_cast<void*>(&LibraryFolder), &info, reinterpret_cast<void**>(&map),
                    RTLD_DL_LINKMAP) != 0 &&
            map != nullptr && map->l_name != nullptr && map->l_name[0] != '\0') {
            file = map->l_name;
        }
        char resolved[PATH_MAX];
        if (realpath(file, resolved) == nullptr) {
            return;
        }
        char* slash = std::strrchr(resolved, '/');
        if (slash == nullptr) {
            return;
        }
        if (slash == resolved) {
            ++slash;  // the root folder keeps its '/'
        }
        *slash = '\0';
        if (std::strlen(resolved) < sizeof(path)) {
            std::memcpy(path, resolved, std::strlen(resolved) + 1);
        }
    }
};
#endif

}  // namespace

const char* LibraryFolder() {
#if LORVAN_HOST_LAYOUT
    static const FolderOfLibrary folder;
    return folder.path;
#else
    // A device build finds nothing from its own place.
    return "";
#endif
}

bool PathFromLibrary(const char* relative, char* out, size_t size) {
    if (size == 0) {
        return false;
    }
    out[0] = '\0';
    const char* folder = LibraryFolder();
    if (folder[0] == '\0') {
        return false;
    }
    const char* separator = folder[std::strlen(folder) - 1] == '/' ? "" : "/";
    const int length = std::snprintf(out, size, "%s%s%s", folder, separator, relative);
    if (length < 0 || static_cast<size_t>(length) >= size) {
        out[0] = '\0';
        return false;
    }
    return true;
}

const char* ModelFilePath(char* buffer) {
#if LORVAN_HOST_LAYOUT
    const char* named = getenv("LORVAN_MODEL_FILE");
    if (named != nullptr && named[0] != '\0') {
        return named;
    }
    if (LORVAN_MODEL_PATH[0] != '\0') {
        return LORVAN_MODEL_PATH;
    }
    PathFromLibrary(LORVAN_MODEL_FROM_LIBRARY, buffer, kLibraryPathMax);
    return buffer;
#else
    (void)buffer;
    return LORVAN_MODEL_PATH;
#endif
}

}  // namespace lorvan
