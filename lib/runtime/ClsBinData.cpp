/*
 * Creates the byte-data object without throwing; null when allocation fails.
 */
#include "lib/runtime/ClsBinData.h"

#include <new>

namespace vorlane {

ClsBinData *ClsBinData::createNew() { return new (std::nothrow) ClsBinData(); }

} // namespace vorlane
