// Where an installed program or module finds its files: in the installed
// tree it runs from, by the paths between the installed folders, so that the
// tree can be moved as a whole. From the build tree, the build's own paths.
#ifndef LORVAN_TOOLS_INSTALL_PATHS_H
#define LORVAN_TOOLS_INSTALL_PATHS_H

#include <string>

namespace lorvan_tool {

// The folder of the executable or shared object this code is linked into,
// with symbolic links resolved.
std::string FolderOfThisBinary();

// Called once at start-up, before any thread: unless the binary runs from
// `buildFolder`, its folder in the build tree, the installed tree's prefix is
// `prefixFromBinary` taken from the binary's folder.
void FindInstalledTree(const std::string& buildFolder, const std::string& prefixFromBinary);

// `relative` under the installed tree's prefix; empty from the build tree.
std::string InstalledFile(const std::string& relative);

}  // namespace lorvan_tool

#endif  // LORVAN_TOOLS_INSTALL_PATHS_H
