// The operating system's digest service. This system always hashes with the library's own
// code: every call here answers "not available" and the caller falls back. Kept as the one
// place where that is decided, so the one-shot SHA-1 and SHA-2 forms keep their shape.
#pragma once

#include "lib/crypto/DigestInput.h"

#include <cstdint>

namespace vorlane {

class LogBase;

namespace CngDigest {

// Hash ids the service would accept.
constexpr int kSha1 = 1;
constexpr int kSha384 = 2;
constexpr int kSha512 = 3;
constexpr int kSha256 = 7;

// Both write the id's digest to out and return true on success; false means "compute it
// yourself".
bool digestBytes(int hashId, const void *data, uint32_t length, unsigned char *out);
bool digestPieces(int hashId, const HashPiece *pieces, uint32_t count, unsigned char *out, LogBase &log);

} // namespace CngDigest

} // namespace vorlane
