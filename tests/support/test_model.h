// The network a test that runs whole frames needs, independent of whatever
// file lies at the library's configured model path (a workstation may have a
// real model installed at the device path, a plain build none at all): the
// library's opens of that path are sent to the chosen file.
#ifndef LORVAN_TESTS_TEST_MODEL_H
#define LORVAN_TESTS_TEST_MODEL_H

#include <string>

namespace testmodel {

enum class Network {
    kIdentity,  // output equals input: what the independent reference models
    kShipped,   // models/lorvan.bin of the source tree
};

std::string PathOf(Network network);

// From now on the library reads `network`'s file. False (and nothing
// changed) when that file is missing.
bool Use(Network network);

// From now on the library reads `path`, whatever it is (empty: the
// configured path).
void UseFile(const std::string& path);

// Back to the configured path.
void UseConfigured();

// Opens of the configured path so far, and the mode of the last one.
int ModelOpens();
std::string LastModelOpenMode();

}  // namespace testmodel

#endif  // LORVAN_TESTS_TEST_MODEL_H
