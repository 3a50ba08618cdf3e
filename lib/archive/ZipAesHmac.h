// Incremental HMAC-SHA1 (RFC 2104) for WinZip AES entries, whose data arrives in pieces: the
// key is collected first (a key longer than the 64-byte block is hashed), then the data.
#pragma once

#include "lib/crypto/Sha1.h"

#include <cstdint>

namespace vorlane {

class ZipAesHmac_Context {
public:
    ZipAesHmac_Context() { reset(); }
    virtual ~ZipAesHmac_Context();

    void reset();
    // Adds key bytes; -1, changing nothing, once data has been added.
    int32_t addKey(const unsigned char *bytes, uint32_t n);
    // Closes the key on its first call, then hashes the data.
    void addData(const unsigned char *bytes, uint32_t n);
    // Finishes the MAC and writes its first n bytes (at most 20).
    void finish(unsigned char *out, uint32_t n);
    void copyFrom(const ZipAesHmac_Context &other);

private:
    void closeKey();

    unsigned char m_keyBlock[64];
    _voSha1 m_sha;
    int32_t m_keyLength = 0; // -1 once the key is closed; above 64 while a long key is hashed
};

} // namespace vorlane
