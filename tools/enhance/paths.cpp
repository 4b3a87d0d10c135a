/*
 * Splits paths as plain text at the last slash or dot, and asks the system about the files and
 * processes they name. SameFile joins the two halves: it compares inodes first, then falls back on
 * the split parts. The functions share no state, and what the system answers holds only for the
 * moment of the call.
 */
#include "paths.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace lorvan_tool {
namespace {

bool SameInode(const std::string& a, const std::string& b) {
    struct stat sa, sb;
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

}  // namespace

bool LeftByEndedProcess(const std::string& name, const std::string& prefix) {
    if (name.compare(0, prefix.size(), prefix) != 0)
        return false;
    const char* digits = name.c_str() + prefix.size();
    char* end = nullptr;
    const long pid = std::strtol(digits, &end, 10);
    if (end == digits || *end != '-' || pid <= 0 || pid == static_cast<long>(::getpid()))
        return false;
    // Signal 0 is not delivered, it only asks whether the process exists. EPERM means it runs
    // under another user, so only ESRCH counts as ended.
    return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

std::string BaseName(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string FolderOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
}

std::string StemOf(const std::string& name) {
    const size_t dot = name.find_last_of('.');
    // A leading dot starts no extension: ".hidden" stays whole, while "a.tar.gz" gives "a.tar".
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

bool IsFolder(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool Exists(const std::string& path) {
    struct stat st;
    // lstat does not follow links, so a link whose target is gone still counts as existing.
    return ::lstat(path.c_str(), &st) == 0;
}

bool SameFile(const std::string& a, const std::string& b) {
    if (a == b || SameInode(a, b))
        return true;
    // A file not there yet: its folder and name decide.
    return BaseName(a) == BaseName(b) && SameInode(FolderOf(a), FolderOf(b));
}

bool MakeFolders(const std::string& path, std::string* error) {
    std::string partial;
    size_t at = 0;
    while (at != std::string::npos) {
        // For "a/b/c" the loop tries "a", "a/b" and "a/b/c", parents first.
        at = path.find('/', at + 1);
        partial = path.substr(0, at);
        if (partial.empty())
            continue;
        struct stat st;
        if (::stat(partial.c_str(), &st) == 0) {
            if (!S_ISDIR(st.st_mode)) {
                *error = path + ": cannot create the folder (" + partial + " is not a folder)";
                return false;
            }
            continue;
        }
        // EEXIST is let pass: another process may have made the folder since the stat above.
        if (::mkdir(partial.c_str(), 0777) != 0 && errno != EEXIST) {
            *error = path + ": cannot create the folder (" + std::strerror(errno) + ")";
            return false;
        }
    }
    return true;
}

}  // namespace lorvan_tool
