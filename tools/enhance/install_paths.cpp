/*
 * Finds the folder of the running binary and, unless that is the build folder, sets the prefix
 * under which installed files are looked up. InstalledFile reads the prefix without a lock, so
 * FindInstalledTree must have finished before other threads ask. An empty prefix stands for the
 * build tree and makes a lookup return an empty string.
 */
#include "install_paths.h"

#include <dlfcn.h>
#include <link.h>

#include <climits>
#include <cstdlib>

namespace lorvan_tool {
namespace {

// Written at start-up, read-only afterwards.
std::string g_installedPrefix;

std::string RealPath(const std::string& path) {
    char resolved[PATH_MAX];
    return realpath(path.c_str(), resolved) != nullptr ? std::string(resolved) : path;
}

}  // namespace

std::string FolderOfThisBinary() {
    Dl_info info;
    link_map* map = nullptr;
    std::string path = "/proc/self/exe";
    // The main program's entry has an empty name; a shared object's is the
    // path it was loaded from.
    if (dladdr1(reinterpret_cast<void*>(&FolderOfThisBinary), &info, reinterpret_cast<void**>(&map),
                RTLD_DL_LINKMAP) != 0 &&
        map != nullptr && map->l_name != nullptr && map->l_name[0] != '\0') {
        path = map->l_name;
    }
    const std::string real = RealPath(path);
    const size_t slash = real.find_last_of('/');
    if (slash == std::string::npos)
        return "";
    // A slash at index 0 is the root itself: "/tool" gives "/", where substr would give an empty
    // string, which FindInstalledTree takes as no folder.
    return slash == 0 ? "/" : real.substr(0, slash);
}

void FindInstalledTree(const std::string& buildFolder, const std::string& prefixFromBinary) {
    const std::string folder = FolderOfThisBinary();
    if (folder.empty() || folder == RealPath(buildFolder)) {
        g_installedPrefix.clear();
        return;
    }
    g_installedPrefix = folder + "/" + prefixFromBinary;
}

std::string InstalledFile(const std::string& relative) {
    return g_installedPrefix.empty() ? "" : g_installedPrefix + "/" + relative;
}

}  // namespace lorvan_tool
