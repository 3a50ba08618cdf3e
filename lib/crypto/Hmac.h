// HMAC (RFC 2104) under any hash id that has an algorithm; stateless.
#pragma once

#include "lib/crypto/DigestInput.h"

#include <cstdint>

namespace vorlane {

class DataBuffer;
class LogBase;
class _voBufferSet;

class Hmac {
public:
    virtual ~Hmac() = default;

    // Block size of the id's hash: 128 for SHA-384/512, the rate for the SHA-3 sizes, else 64.
    static uint32_t blockSize(int hashId);

    // Writes the MAC (hashLength(id) bytes) to out. False, nothing written, on a null output
    // or an id without an algorithm. Id 15 gives HMAC-SHA1 cut to 12 bytes.
    static bool doHmac(const void *message, uint32_t messageLength, const void *key, uint32_t keyLength, int hashId,
                       unsigned char *out, LogBase &log);
    // Appends the MAC to out; false, nothing appended, when no MAC was made or out cannot grow.
    static bool hmacAppend(const void *message, uint32_t messageLength, const void *key, uint32_t keyLength, int hashId,
                           DataBuffer &out, LogBase &log);
    // The MAC of pieces 1 to count-1 in order: piece 0 is taken for the inner pad while the call
    // runs (and left empty afterwards), so callers keep their message in pieces 1 onwards.
    // False when there is no piece 0.
    static bool hmacBufferSetAppend(HashPiece *pieces, uint32_t count, const void *key, uint32_t keyLength,
                                    int hashId, DataBuffer &out, LogBase &log);

    // The same over the library's gather list: its piece 0 is left empty afterwards.
    static bool hmacBufferSetAppend(_voBufferSet &set, const void *key, uint32_t keyLength, int hashId,
                                    DataBuffer &out, LogBase &log);

    // Fixed-hash forms; note the key comes first here.
    static bool hmacMd5(const void *key, uint32_t keyLength, const void *message, uint32_t messageLength,
                        unsigned char out[16], LogBase &log);
    static bool hmacSha1(const void *key, uint32_t keyLength, const void *message, uint32_t messageLength,
                         unsigned char out[20], LogBase &log);
    static bool hmacSha256(const void *key, uint32_t keyLength, const void *message, uint32_t messageLength,
                           unsigned char out[32], LogBase &log);
    static bool hmacSha384(const void *key, uint32_t keyLength, const void *message, uint32_t messageLength,
                           unsigned char out[48], LogBase &log);
};

} // namespace vorlane
