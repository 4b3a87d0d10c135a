// The files a workstation build finds from its own place: the library's
// folder, the model installed beside it, and the property store installed
// with it. A device build uses the compiled-in paths alone.
#ifndef LORVAN_RUNTIME_LIBRARY_FILES_H
#define LORVAN_RUNTIME_LIBRARY_FILES_H

#include <cstddef>

namespace lorvan {

// Longest path these functions build, terminator included.
constexpr size_t kLibraryPathMax = 4096;

// The folder of the file that holds this code (the shared library, or the
// program or module it is linked into), symbolic links resolved; "" when it
// cannot be found.
const char* LibraryFolder();

// Writes "<library folder>/<relative>" to `out`; false (and `out` empty)
// when the folder is unknown or the path does not fit.
bool PathFromLibrary(const char* relative, char* out, size_t size);

// The model file to open. A workstation build takes, in this order: the
// environment variable LORVAN_MODEL_FILE when set and not empty; an absolute
// LORVAN_MODEL_PATH; the model installed beside the library. A device build
// takes LORVAN_MODEL_PATH. `buffer` holds kLibraryPathMax bytes; the result
// is either it or a string that lives as long as the process.
const char* ModelFilePath(char* buffer);

}  // namespace lorvan

#endif  // LORVAN_RUNTIME_LIBRARY_FILES_H
