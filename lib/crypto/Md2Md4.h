// MD2 (RFC 1319) and MD4 (RFC 1320) digest contexts.
#pragma once

#include "lib/crypto/DigestInput.h"

#include <cstdint>

namespace vorlane {

class DataBuffer;
class LogBase;
class _voBufferSet;

class _voMd2 {
public:
    static constexpr uint32_t kDigestLength = 16;

    _voMd2() { reset(); }
    virtual ~_voMd2() = default;

    void reset();
    void update(const void *data, uint32_t length);
    // Pads, adds the checksum block and writes 16 bytes; reset before reuse.
    void finalDigest(unsigned char *out);

    void digestBytes(const void *data, uint32_t length, unsigned char *out);
    void digestBufferSet(const HashPiece *pieces, uint32_t count, unsigned char *out);
    void digestBufferSet(const _voBufferSet &set, unsigned char *out);
    // Writes the digest of what was read into out even when it fails (abort or failed read).
    bool digestDataSource(_voDataSource &source, DigestProgress *progress, LogBase &log, unsigned char *out,
                          DataBuffer *copy);

private:
    void compress(const unsigned char block[16]);

    unsigned char m_checksum[16];
    unsigned char m_state[48];
    unsigned char m_pending[16];
    uint32_t m_pendingCount;
};

class _voMd4 {
public:
    static constexpr uint32_t kDigestLength = 16;

    _voMd4() { reset(); }
    virtual ~_voMd4() = default;

    void reset();
    void update(const void *data, uint32_t length);
    void finalDigest(unsigned char *out);

    // Writes the digest of what was read into out even when it fails (abort or failed read).
    bool digestDataSource(_voDataSource &source, DigestProgress *progress, LogBase &log, unsigned char *out,
                          DataBuffer *copy);

    // The NT password hash: MD4 of the password as UTF-16 little-endian without terminator,
    // appended to out.
    void ntHash(const char16_t *password, uint32_t unitCount, DataBuffer &out);

private:
    uint32_t m_state[4];
    uint32_t m_bitsLow;
    uint32_t m_bitsHigh;
    unsigned char m_block[64];
};

} // namespace vorlane
