/*
 * Computes HMAC under a hash id by building an inner and an outer pad on the stack, hashing the
 * inner pad followed by the message pieces, then hashing the outer pad followed by that inner
 * digest. preparePads shortens an over-long key and makes both pads. macOverPieces borrows piece 0
 * for the inner pad and writes the inner digest straight after the outer pad. finishMac hashes
 * that joined region and keeps the id's MAC length. Every public form goes through macOverPieces,
 * and the appending forms build the MAC in a stack array that appendMac wipes after use.
 */
#include "lib/crypto/Hmac.h"

#include "lib/core/ByteQueue.h"
#include "lib/core/DataBuffer.h"
#include "lib/crypto/HashIds.h"

#include <cstring>
#include <string.h>

namespace vorlane {

namespace {

constexpr uint32_t kMaxBlock = 144; // the SHA3-224 rate, the largest block of any id

// The pads and the shortened key live on the stack and are wiped before the call returns.
struct HmacPads {
    unsigned char inner[kMaxBlock];
    // The outer pad has room after it for the inner digest, so the outer pass hashes one
    // contiguous run of block plus digest length bytes; for SHA-512 that is 128 + 64 = 192 bytes.
    unsigned char outer[kMaxBlock + _voHash::kMaxDigestLength];
    ~HmacPads() { explicit_bzero(this, sizeof *this); }
};

// The id whose hash runs inside; the 96-bit SHA-1 MAC is the full HMAC-SHA1 cut short.
int innerHashId(int hashId) { return hashId == _voHash::kSha1_96 ? _voHash::kSha1 : hashId; }

bool preparePads(const void *key, uint32_t keyLength, int algId, uint32_t block, HmacPads &pads)
{
    unsigned char hashedKey[_voHash::kMaxDigestLength];
    const unsigned char *k = static_cast<const unsigned char *>(key);
    if (k == nullptr)
        keyLength = 0;
    // A key longer than the block is replaced by its digest; a 100-byte key under SHA-256 (block
    // 64) becomes 32 bytes, then zero-padded to 64. A key exactly one block long is used as it is.
    if (keyLength > block) {
        if (!_voHash::hashToBytes(k, keyLength, algId, hashedKey))
            return false;
        k = hashedKey;
        keyLength = _voHash::hashLength(algId);
    }
    // Zero-filling first pads a short key to the block length, and a null or empty key gives an
    // all-zero key before the XOR.
    memset(pads.inner, 0, block);
    if (keyLength != 0)
        memcpy(pads.inner, k, keyLength);
    for (uint32_t i = 0; i < block; ++i) {
        pads.outer[i] = static_cast<unsigned char>(pads.inner[i] ^ 0x5c);
        pads.inner[i] = static_cast<unsigned char>(pads.inner[i] ^ 0x36);
    }
    explicit_bzero(hashedKey, sizeof hashedKey);
    return true;
}

// Runs the outer pass over the inner digest and writes the id's MAC length to out.
bool finishMac(int hashId, int algId, uint32_t block, HmacPads &pads, unsigned char *out)
{
    unsigned char mac[_voHash::kMaxDigestLength];
    const uint32_t innerLength = _voHash::hashLength(algId);
    // For the 96-bit SHA-1 id, algId is SHA-1, so the full 20-byte inner digest is hashed and only
    // the copy below is cut to hashLength(hashId).
    if (!_voHash::hashToBytes(pads.outer, block + innerLength, algId, mac))
        return false;
    memcpy(out, mac, _voHash::hashLength(hashId));
    explicit_bzero(mac, sizeof mac);
    return true;
}

// Computes the MAC over the pieces, piece 0 being set to the inner pad.
bool macOverPieces(HashPiece *pieces, uint32_t count, const void *key, uint32_t keyLength, int hashId,
                   unsigned char *out, LogBase &log)
{
    // A count of zero is refused because piece 0 must exist to carry the inner pad.
    if (out == nullptr || pieces == nullptr || count == 0 || !_voHash::hasAlgorithm(hashId))
        return false;
    const int algId = innerHashId(hashId);
    const uint32_t block = Hmac::blockSize(algId);
    HmacPads pads;
    if (!preparePads(key, keyLength, algId, block, pads))
        return false;
    pieces[0].data = pads.inner;
    pieces[0].length = block;
    // The inner digest lands right after the outer pad, ready for the outer pass.
    const bool ok = _voHash::hashBufferSet(pieces, count, algId, pads.outer + block, log);
    // Piece 0 is emptied again so the caller never keeps a pointer into the pads, which are wiped
    // when this function returns.
    pieces[0].data = nullptr;
    pieces[0].length = 0;
    return ok && finishMac(hashId, algId, block, pads, out);
}

// Appends a MAC made on the stack (when one was made) and wipes the stack copy.
bool appendMac(bool made, unsigned char *mac, int hashId, DataBuffer &out)
{
    if (!made)
        return false;
    const bool ok = out.append(mac, _voHash::hashLength(hashId));
    // The whole kMaxDigestLength array is wiped whatever the id's length, since the caller's
    // buffer is always that size.
    explicit_bzero(mac, _voHash::kMaxDigestLength);
    return ok;
}

} // namespace

// Ids without a listed case, such as MD5, SHA-1 and SHA-256, use the 64-byte block.
uint32_t Hmac::blockSize(int hashId)
{
    switch (hashId) {
    case _voHash::kSha384:
    case _voHash::kSha512:
        return 128;
    case _voHash::kSha3_224:
        return 144;
    case _voHash::kSha3_256:
        return 136;
    case _voHash::kSha3_384:
        return 104;
    case _voHash::kSha3_512:
        return 72;
    default:
        return 64;
    }
}

bool Hmac::doHmac(const void *message, uint32_t messageLength, const void *key, uint32_t keyLength, int hashId,
                  unsigned char *out, LogBase &log)
{
    // Piece 0 is left for macOverPieces to fill with the inner pad; a null message becomes an
    // empty piece 1.
    HashPiece pieces[2];
    pieces[1].data = static_cast<const unsigned char *>(message);
    pieces[1].length = message != nullptr ? messageLength : 0;
    return macOverPieces(pieces, 2, key, keyLength, hashId, out, log);
}

bool Hmac::hmacAppend(const void *message, uint32_t messageLength, const void *key, uint32_t keyLength, int hashId,
                      DataBuffer &out, LogBase &log)
{
    unsigned char mac[_voHash::kMaxDigestLength];
    return appendMac(doHmac(message, messageLength, key, keyLength, hashId, mac, log), mac, hashId, out);
}

bool Hmac::hmacBufferSetAppend(HashPiece *pieces, uint32_t count, const void *key, uint32_t keyLength, int hashId,
                               DataBuffer &out, LogBase &log)
{
    unsigned char mac[_voHash::kMaxDigestLength];
    return appendMac(macOverPieces(pieces, count, key, keyLength, hashId, mac, log), mac, hashId, out);
}

bool Hmac::hmacBufferSetAppend(_voBufferSet &set, const void *key, uint32_t keyLength, int hashId, DataBuffer &out,
                               LogBase &log)
{
    // The set's first entry is emptied only when pieces were taken, mirroring the piece 0 the MAC
    // borrows; an empty set gives count 0 and fails in macOverPieces.
    HashPiece pieces[256];
    const uint32_t count = piecesFromBufferSet(set, pieces);
    if (count != 0) {
        set.m_data[0] = nullptr;
        set.m_lengths[0] = 0;
    }
    return hmacBufferSetAppend(pieces, count, key, keyLength, hashId, out, log);
}

// These fixed-hash forms take the key first and pass it on in doHmac's message-first order.
bool Hmac::hmacMd5(const void *key, uint32_t keyLength, const void *message, uint32_t messageLength,
                   unsigned char out[16], LogBase &log)
{
    return doHmac(message, messageLength, key, keyLength, _voHash::kMd5, out, log);
}

bool Hmac::hmacSha1(const void *key, uint32_t keyLength, const void *message, uint32_t messageLength,
                    unsigned char out[20], LogBase &log)
{
    return doHmac(message, messageLength, key, keyLength, _voHash::kSha1, out, log);
}

bool Hmac::hmacSha256(const void *key, uint32_t keyLength, const void *message, uint32_t messageLength,
                      unsigned char out[32], LogBase &log)
{
    return doHmac(message, messageLength, key, keyLength, _voHash::kSha256, out, log);
}

bool Hmac::hmacSha384(const void *key, uint32_t keyLength, const void *message, uint32_t messageLength,
                      unsigned char out[48], LogBase &log)
{
    return doHmac(message, messageLength, key, keyLength, _voHash::kSha384, out, log);
}

} // namespace vorlane
