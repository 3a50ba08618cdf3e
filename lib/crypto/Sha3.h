// SHA3-224, SHA3-256, SHA3-384 and SHA3-512 (FIPS 202): the Keccak-f[1600] sponge with the
// SHA-3 domain padding. The rate (in 64-bit words) and digest length are given per call.
#pragma once

#include "lib/core/VorlaneObject.h"
#include "lib/crypto/DigestInput.h"

#include <cstdint>

namespace vorlane {

// Forward declarations only; the members below take these types by pointer or reference.
class DataBuffer;
class LogBase;
class _voBufferSet;

class _voSha3 : public VorlaneObject {
public:
    // Rates in 64-bit words of the four sizes.
    static constexpr unsigned kRate224 = 18;
    // The rate is (1600 − 2 × digest bits) / 64 words; for example SHA3-256 gives (1600 − 512) /
    // 64 = 17 words, or 136 bytes per block, and SHA3-512 gives 9.
    static constexpr unsigned kRate256 = 17;
    static constexpr unsigned kRate384 = 13;
    static constexpr unsigned kRate512 = 9;

    _voSha3();
    ~_voSha3() override = default;

    // The object keeps no rate of its own, so the caller must pass the same rateWords to every
    // absorb and to finishDigest of one digest.
    void absorb(const void *data, uint32_t length, unsigned rateWords);
    // Pads with the SHA-3 suffix, permutes and writes digestLength bytes; no reset follows.
    void finishDigest(unsigned char *out, unsigned rateWords, uint32_t digestLength);
    // Permutes m_state in place with Keccak-f[1600].
    void keccakF1600();

    // One-shot forms; false only on a null output.
    static bool digestSha3_224Bytes(const void *data, uint32_t length, unsigned char *out);
    // Each size pairs its kRate constant with a digest length of 28, 32, 48 or 64 bytes.
    static bool digestSha3_256Bytes(const void *data, uint32_t length, unsigned char *out);
    static bool digestSha3_384Bytes(const void *data, uint32_t length, unsigned char *out);
    static bool digestSha3_512Bytes(const void *data, uint32_t length, unsigned char *out);

    // The general form behind the named piece-list and buffer-set forms, which differ only in rate
    // and digest length.
    static bool digestBufferSet(const HashPiece *pieces, uint32_t count, unsigned rateWords, uint32_t digestLength,
                                unsigned char *out);
    static bool digestBufferSet(const _voBufferSet &set, unsigned rateWords, uint32_t digestLength, unsigned char *out);
    static bool digestSha3_224BufferSet(const _voBufferSet &set, unsigned char *out);
    static bool digestSha3_256BufferSet(const _voBufferSet &set, unsigned char *out);
    static bool digestSha3_384BufferSet(const _voBufferSet &set, unsigned char *out);
    static bool digestSha3_512BufferSet(const _voBufferSet &set, unsigned char *out);
    static bool digestSha3_224BufferSet(const HashPiece *pieces, uint32_t count, unsigned char *out);
    static bool digestSha3_256BufferSet(const HashPiece *pieces, uint32_t count, unsigned char *out);
    static bool digestSha3_384BufferSet(const HashPiece *pieces, uint32_t count, unsigned char *out);
    static bool digestSha3_512BufferSet(const HashPiece *pieces, uint32_t count, unsigned char *out);

    // The streaming form; the named data-source forms below pass their own rate and length into
    // it.
    static bool digestDataSource(_voDataSource &source, unsigned rateWords, uint32_t digestLength, unsigned char *out,
                                 DigestProgress *progress, LogBase &log, DataBuffer *copy);
    static bool digestSha3_256DataSource(_voDataSource &source, unsigned char *out, DigestProgress *progress,
                                         LogBase &log, DataBuffer *copy);
    static bool digestSha3_384DataSource(_voDataSource &source, unsigned char *out, DigestProgress *progress,
                                         LogBase &log, DataBuffer *copy);
    static bool digestSha3_512DataSource(_voDataSource &source, unsigned char *out, DigestProgress *progress,
                                         LogBase &log, DataBuffer *copy);

private:
    // Twenty-five 64-bit lanes make up the 1600-bit Keccak state.
    uint64_t m_state[25];
    // 200 bytes is the whole state, so it can hold a full block at any rate; the largest rate is
    // 18 × 8 = 144 bytes.
    unsigned char m_pending[200];
    // A byte is enough, since the count stays below the 200-byte buffer size.
    uint8_t m_pendingCount;
};

} // namespace vorlane
