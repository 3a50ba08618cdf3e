/*
 * Computes an HMAC-SHA1 incrementally, taking the key and then the data in any number of pieces.
 * m_keyLength drives the steps. From 0 to 64 it counts key bytes buffered in m_keyBlock. At 65 the
 * key outgrew the block and is being hashed. At -1 the key is closed and m_sha holds the inner
 * hash. The first addData or finish closes the key, after which addKey fails. reset starts a new
 * key.
 */
#include "lib/archive/ZipAesHmac.h"

#include <cstring>

namespace vorlane {

// Zeroes the block, which holds the key or its padded form, when the context is destroyed.
ZipAesHmac_Context::~ZipAesHmac_Context() { std::memset(m_keyBlock, 0, sizeof(m_keyBlock)); }

void ZipAesHmac_Context::reset()
{
    std::memset(m_keyBlock, 0, sizeof(m_keyBlock));
    m_sha.reset();
    m_keyLength = 0;
}

int32_t ZipAesHmac_Context::addKey(const unsigned char *bytes, uint32_t n)
{
    if (m_keyLength < 0)
        return -1;
    if (bytes == nullptr || n == 0)
        return 0;
    // The key stays buffered while it fits: 40 bytes held plus 30 new makes 70, so that call takes
    // the hashing path below.
    if (m_keyLength <= 64 && static_cast<uint32_t>(m_keyLength) + n <= 64) {
        std::memcpy(m_keyBlock + m_keyLength, bytes, n);
        m_keyLength += static_cast<int32_t>(n);
        return 0;
    }
    if (m_keyLength <= 64) {
        // First overflow: the key becomes the digest of all its bytes.
        m_sha.reset();
        m_sha.update(m_keyBlock, static_cast<uint32_t>(m_keyLength));
        // The value 65 marks the hashing state, so later key pieces skip the buffer and go
        // straight into m_sha.
        m_keyLength = 65;
    }
    m_sha.update(bytes, n);
    return 0;
}

void ZipAesHmac_Context::closeKey()
{
    if (m_keyLength < 0)
        return;
    if (m_keyLength > 64) {
        m_sha.finalDigest(m_keyBlock);
        // A hashed key is replaced by its 20-byte digest, which then stands as the key.
        m_keyLength = static_cast<int32_t>(_voSha1::kDigestLength);
    }
    // Zero-fills the block to 64 bytes before the inner pad is applied.
    std::memset(m_keyBlock + m_keyLength, 0, 64 - static_cast<uint32_t>(m_keyLength));
    for (unsigned char &b : m_keyBlock)
        b ^= 0x36;
    m_sha.reset();
    m_sha.update(m_keyBlock, 64);
    m_keyLength = -1;
}

void ZipAesHmac_Context::addData(const unsigned char *bytes, uint32_t n)
{
    closeKey();
    if (bytes != nullptr && n != 0)
        m_sha.update(bytes, n);
}

void ZipAesHmac_Context::finish(unsigned char *out, uint32_t n)
{
    closeKey();
    unsigned char inner[_voSha1::kDigestLength];
    m_sha.finalDigest(inner);
    // XOR with both pads turns the inner-padded block into the outer-padded one without keeping
    // the raw key.
    for (unsigned char &b : m_keyBlock)
        b ^= 0x36 ^ 0x5C; // inner pad to outer pad
    m_sha.reset();
    m_sha.update(m_keyBlock, 64);
    m_sha.update(inner, sizeof(inner));
    unsigned char mac[_voSha1::kDigestLength];
    m_sha.finalDigest(mac);
    if (out != nullptr)
        std::memcpy(out, mac, n < sizeof(mac) ? n : sizeof(mac));
    std::memset(inner, 0, sizeof(inner));
    std::memset(mac, 0, sizeof(mac));
}

void ZipAesHmac_Context::copyFrom(const ZipAesHmac_Context &other)
{
    std::memcpy(m_keyBlock, other.m_keyBlock, sizeof(m_keyBlock));
    m_sha.copyFrom(other.m_sha);
    m_keyLength = other.m_keyLength;
}

} // namespace vorlane
