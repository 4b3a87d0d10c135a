// File names and folders of the tools' inputs and outputs.
#ifndef LORVAN_TOOLS_PATHS_H
#define LORVAN_TOOLS_PATHS_H

#include <string>

namespace lorvan_tool {

std::string BaseName(const std::string& path);
// The folder part, "." when there is none.
std::string FolderOf(const std::string& path);
// The name without its last extension.
std::string StemOf(const std::string& name);

bool IsFolder(const std::string& path);
bool Exists(const std::string& path);

// True when both name one file: the same inode, or the same name in the same
// folder (for a file not there yet).
bool SameFile(const std::string& a, const std::string& b);

// Scratch names carry their maker's process id: PREFIX PID "-" ...; true
// when `name` is such a name and that process has ended, so that what it
// left is stale.
bool LeftByEndedProcess(const std::string& name, const std::string& prefix);

// Creates `path` and its missing parents; false with a one-line reason.
bool MakeFolders(const std::string& path, std::string* error);

}  // namespace lorvan_tool

#endif  // LORVAN_TOOLS_PATHS_H
