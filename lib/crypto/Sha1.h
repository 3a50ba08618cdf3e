// SHA-1 (FIPS 180-4) as an incremental context with one-shot forms.
#pragma once

#include "lib/crypto/DigestInput.h"

#include <cstddef>
#include <cstdint>

namespace vorlane {

class DataBuffer;
class LogBase;
class _voBufferSet;

class _voSha1 {
public:
    static constexpr uint32_t kDigestLength = 20;

    // Zeroed; reset before the first update.
    _voSha1();
    virtual ~_voSha1() = default;

    void reset();
    // Feeds bytes; a null pointer does nothing.
    void update(const void *data, uint32_t length);
    // Pads and writes the 20-byte digest; a null output does nothing. Reset before reuse.
    void finalDigest(unsigned char *out);
    // Continues from the same point as other.
    void copyFrom(const _voSha1 &other);

    // One-shot forms; a null output writes nothing.
    static void digestBytes(const void *data, uint32_t length, unsigned char *out);
    static void digestBufferSet(const HashPiece *pieces, uint32_t count, unsigned char *out, LogBase &log);
    static void digestBufferSet(const _voBufferSet &set, unsigned char *out, LogBase &log);
    // Appends the 20-byte digest of input to output; false when output cannot grow.
    static bool digestAppend(const DataBuffer &input, DataBuffer &output);
    static bool digestDataSource(_voDataSource &source, DigestProgress *progress, LogBase &log, unsigned char *out,
                                 DataBuffer *copy);

    // Compresses whole 64-byte blocks into the five chaining words (SHA extensions when allowed).
    static void compressBlocks(uint32_t state[5], const unsigned char *blocks, size_t count);
    static void compressBlocksPortable(uint32_t state[5], const unsigned char *blocks, size_t count);

private:
    uint64_t m_bitLength;
    uint32_t m_state[5];
    uint32_t m_pending;
    unsigned char m_block[64];
};

} // namespace vorlane
