/*
 * Hands out the square maximum's row kernels as function pointers, instantiated from the shared
 * templates on SSE4 byte operations.
 */
#include <smmintrin.h>

#include "imaging/dil_max_rows.h"
#include "imaging/dil_max_vector.h"
#include "imaging/vector_ops_sse4.h"

namespace lorvan {
namespace {

// Unnamed-namespace type, so each template instantiated on it stays private to this object file.
struct Sse4 : Sse4Bytes {};

}  // namespace

DilMaxRows DilMaxRows_SSE4() {
    return DilMaxRows{dil_max_vector::ColumnMaxRow<Sse4>, dil_max_vector::ColumnMaxPairRow<Sse4>,
                      dil_max_vector::ColumnMaxQuadRow<Sse4>, dil_max_vector::WindowMaxRow<Sse4>};
}

}  // namespace lorvan
