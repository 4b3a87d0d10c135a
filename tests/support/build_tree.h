// Files at the library's configured locations may be written by tests and
// benchmarks only when those locations lie inside the build tree: a default
// configure points them at the device's folders, which must stay untouched
// on a workstation.
#ifndef LORVAN_TESTS_BUILD_TREE_H
#define LORVAN_TESTS_BUILD_TREE_H

#include <string>

namespace buildtree {

// True when `path` names something strictly below the directory `root`.
inline bool Contains(const std::string& root, const std::string& path) {
    if (root.empty())
        return false;
    const std::string prefix = root.back() == '/' ? root : root + "/";
    return path.size() > prefix.size() && path.compare(0, prefix.size(), prefix) == 0 &&
           path.find("/../", prefix.size() - 1) == std::string::npos;
}

}  // namespace buildtree

#endif  // LORVAN_TESTS_BUILD_TREE_H
