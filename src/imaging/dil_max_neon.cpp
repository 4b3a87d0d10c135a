/*
 * Fills the same four-entry row table with the shared templates instantiated on NEON byte
 * operations.
 */
#include <arm_neon.h>

#include "imaging/dil_max_rows.h"
#include "imaging/dil_max_vector.h"
#include "imaging/vector_ops_neon.h"

namespace lorvan {
namespace {

// A file-local type argument keeps these instantiations from being merged with another file's at
// link time.
struct Neon : NeonBytes {};

}  // namespace

DilMaxRows DilMaxRows_NEON() {
    return DilMaxRows{dil_max_vector::ColumnMaxRow<Neon>, dil_max_vector::ColumnMaxPairRow<Neon>,
                      dil_max_vector::ColumnMaxQuadRow<Neon>, dil_max_vector::WindowMaxRow<Neon>};
}

}  // namespace lorvan
