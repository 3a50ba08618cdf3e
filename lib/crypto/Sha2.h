// SHA-256, SHA-384 and SHA-512 (FIPS 180-4) with one context type for the three sizes, their
// one-shot forms, and the SHA-256 tree hash (1 MiB leaves combined pairwise to one root).
#pragma once

#include "lib/core/VorlaneObject.h"
#include "lib/crypto/DigestInput.h"

#include <cstddef>
#include <cstdint>

namespace vorlane {

class DataBuffer;
class LogBase;
class _voBufferSet;

class _voSha2 : public VorlaneObject {
public:
    // bitSize is 256, 384 or 512; any other value gives SHA-256.
    explicit _voSha2(int bitSize);
    ~_voSha2() override = default;

    // Heap contexts; null when memory runs out. Delete with VorlaneObject::deleteObject.
    static _voSha2 *createSha2(int bitSize);
    static _voSha2 *createSha256() { return createSha2(256); }
    static _voSha2 *createSha384() { return createSha2(384); }
    static _voSha2 *createSha512() { return createSha2(512); }

    int bitSize() const { return m_bitSize; }
    uint32_t digestLength() const { return static_cast<uint32_t>(m_bitSize / 8); }

    void reset();
    // Feeds bytes; a null pointer or zero length does nothing.
    void update(const void *data, uint32_t length);
    // Writes 32, 48 or 64 bytes, then starts over with the initial values of the size.
    void finalDigest(unsigned char *out);
    // The same as update then finalDigest; on a fresh SHA-384/512 context the padding blocks
    // are compressed in the same pass as the message's whole blocks.
    void digestOnce(const void *data, uint32_t length, unsigned char *out);

    // One-shot forms; false on a null output.
    static bool digestSha256Buffer(const DataBuffer &data, unsigned char *out);
    static bool digestSha384Buffer(const DataBuffer &data, unsigned char *out);
    static bool digestSha512Buffer(const DataBuffer &data, unsigned char *out);
    static bool digestSha256Bytes(const void *data, uint32_t length, unsigned char *out);
    static bool digestSha384Bytes(const void *data, uint32_t length, unsigned char *out);
    static bool digestSha512Bytes(const void *data, uint32_t length, unsigned char *out);
    static bool digestSha256BufferSet(const HashPiece *pieces, uint32_t count, unsigned char *out, LogBase &log);
    static bool digestSha384BufferSet(const HashPiece *pieces, uint32_t count, unsigned char *out, LogBase &log);
    static bool digestSha512BufferSet(const HashPiece *pieces, uint32_t count, unsigned char *out, LogBase &log);
    static bool digestSha256BufferSet(const _voBufferSet &set, unsigned char *out, LogBase &log);
    static bool digestSha384BufferSet(const _voBufferSet &set, unsigned char *out, LogBase &log);
    static bool digestSha512BufferSet(const _voBufferSet &set, unsigned char *out, LogBase &log);
    static bool digestSha256DataSource(_voDataSource &source, unsigned char *out, ProgressMonitor *progress,
                                       LogBase &log, DataBuffer *copy);
    static bool digestSha384DataSource(_voDataSource &source, unsigned char *out, ProgressMonitor *progress,
                                       LogBase &log, DataBuffer *copy);
    static bool digestSha512DataSource(_voDataSource &source, unsigned char *out, ProgressMonitor *progress,
                                       LogBase &log, DataBuffer *copy);

    // Tree hash: the plain SHA-256 up to 1 MiB, else the combined SHA-256 of 1 MiB leaves.
    static constexpr uint32_t kTreeLeafSize = 1048576;
    static bool treeHashBytes(const void *data, uint32_t length, unsigned char out[32]);
    // Combines a run of 32-byte leaf digests pairwise (an odd last one is carried up) to a root.
    static bool treeCombine(const void *leaves, uint32_t length, unsigned char out[32]);
    // Each chunk the source delivers (at most 1 MiB) is one leaf; an empty source fails.
    static bool treeHashDataSource(_voDataSource &source, unsigned char out[32], ProgressMonitor *progress,
                                   LogBase &log, DataBuffer *copy);

    // Whole-block compression, exposed so both code paths can be checked on one machine.
    static void compress256(uint32_t state[8], const unsigned char *blocks, size_t count);
    static void compress256Portable(uint32_t state[8], const unsigned char *blocks, size_t count);
    static void compress512(uint64_t state[8], const unsigned char *blocks, size_t count);
    static void compress512Portable(uint64_t state[8], const unsigned char *blocks, size_t count);
    // count blocks from blocks, then tailCount from tail, in one pass.
    static void compress512Run(uint64_t state[8], const unsigned char *blocks, size_t count, const unsigned char *tail,
                               size_t tailCount);

private:
    // Pads the last restLength (< 128) bytes of a 384/512 message with the bit count into one
    // or two blocks; returns how many.
    size_t padWide(unsigned char tail[256], const unsigned char *rest, uint32_t restLength) const;
    void writeWideDigest(unsigned char *out) const;

    int m_bitSize;
    uint32_t m_state256[8];
    uint32_t m_bits256Low;
    uint32_t m_bits256High;
    uint64_t m_state512[8];
    uint64_t m_bits512Low;
    uint64_t m_bits512High;
    uint32_t m_pending;
    unsigned char m_block[128];
};

} // namespace vorlane
