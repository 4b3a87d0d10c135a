// Where an installed program or module finds its files: beside itself, by the
// paths between the installed folders, so that the installed tree can be
// moved as a whole.
#ifndef LORVAN_TOOLS_INSTALL_PATHS_H
#define LORVAN_TOOLS_INSTALL_PATHS_H

#include <string>

namespace lorvan_tool {

// The folder of the executable or shared object this code is linked into,
// with symbolic links resolved.
std::string FolderOfThisBinary();

// `relative` taken from `binaryFolder`, or empty when the binary runs from
// `buildFolder`, its own build tree, which keeps the build's paths.
std::string InstalledFile(const std::string& binaryFolder, const std::string& buildFolder,
                          const std::string& relative);

}  // namespace lorvan_tool

#endif  // LORVAN_TOOLS_INSTALL_PATHS_H
