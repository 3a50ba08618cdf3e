// MD5 (RFC 1321) as an incremental context with one-shot forms, and the lower-case hex text of
// a digest.
#pragma once

#include "lib/crypto/DigestInput.h"

#include <cstdint>

namespace vorlane {

class DataBuffer;
class LogBase;
class StringBuffer;
class _voBufferSet;

class _voMd5 {
public:
    static constexpr uint32_t kDigestLength = 16;

    _voMd5() { reset(); }
    virtual ~_voMd5() = default;

    void reset();
    // Feeds bytes; a null pointer or a zero length does nothing.
    void update(const void *data, uint32_t length);
    // Pads, writes the 16-byte digest and leaves the context finished (reset before reuse).
    void finalDigest(unsigned char *out);

    // reset, update, finalDigest.
    void digestBytes(const void *data, uint32_t length, unsigned char *out);
    void digestData(const DataBuffer &data, unsigned char *out);
    // The string's bytes without the terminator.
    void digestString(const StringBuffer &text, unsigned char *out);
    // Every piece in order, as one message.
    void digestBufferSet(const HashPiece *pieces, uint32_t count, unsigned char *out);
    void digestBufferSet(const _voBufferSet &set, unsigned char *out);
    // Streams the source; true when the whole source was hashed (out written only then).
    bool digestDataSource(_voDataSource &source, DigestProgress *progress, LogBase &log, unsigned char *out,
                          DataBuffer *copy);

    // The MD5 of a byte run in one call, on a context of its own.
    static void digestOf(const void *data, uint32_t length, unsigned char out[16]);

private:
    uint32_t m_state[4];
    uint32_t m_bitsLow;
    uint32_t m_bitsHigh;
    unsigned char m_block[64];
};

// Appends two lower-case hex digits per byte, high nibble first.
bool appendLowerHex(const void *data, uint32_t length, StringBuffer &out);

} // namespace vorlane
