/* The public headers alone, in the language standard the command line
 * names: the records, the result codes as constant expressions, the three
 * functions and the version. */
#include "lorvan_algo.h"
#include "lorvan_host.h"
#include "lorvan_version.h"

typedef int32_t (*LorvanInitFunction)(void**, const LorvanAlgoInitParam*, uint64_t);

int lorvan_header_check(int32_t result);

int lorvan_header_check(int32_t result) {
    LorvanInitFunction init = LorvanAlgoInit;
    switch (result) {
        case RC_OK:
            return init != 0 ? LORVAN_VERSION_MAJOR : 0;
        case RC_Failed:
        case RC_NullPointer:
        case RC_InvalidArgument:
            return LORVAN_VERSION_MINOR + LORVAN_VERSION_PATCH + 1;
        default:
            return sizeof(LORVAN_VERSION_STRING) > 1 ? 2 : 3;
    }
}
