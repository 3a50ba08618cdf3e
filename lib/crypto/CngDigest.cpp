/*
 * Both digest functions ignore their arguments and return false, so callers always compute digests
 * themselves.
 */
#include "lib/crypto/CngDigest.h"

namespace vorlane {

bool CngDigest::digestBytes(int, const void *, uint32_t, unsigned char *) { return false; }

bool CngDigest::digestPieces(int, const HashPiece *, uint32_t, unsigned char *, LogBase &) { return false; }

} // namespace vorlane
