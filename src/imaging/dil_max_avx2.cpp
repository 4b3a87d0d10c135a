/*
 * Builds the square maximum's row table by instantiating the shared row templates on AVX2 byte
 * operations.
 */
#include <immintrin.h>

#include "imaging/dil_max_rows.h"
#include "imaging/dil_max_vector.h"
#include "imaging/vector_ops_avx2.h"

namespace lorvan {
namespace {

// Being local to this file, it gives the kernels instantiated on it internal linkage.
struct Avx2 : Avx2Bytes {};

}  // namespace

DilMaxRows DilMaxRows_AVX2() {
    return DilMaxRows{dil_max_vector::ColumnMaxRow<Avx2>, dil_max_vector::ColumnMaxPairRow<Avx2>,
                      dil_max_vector::ColumnMaxQuadRow<Avx2>, dil_max_vector::WindowMaxRow<Avx2>};
}

}  // namespace lorvan
