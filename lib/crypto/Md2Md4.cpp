/*
 * Implements MD2 and MD4 as incremental contexts: reset sets the starting state, update takes
 * bytes over any number of calls, and finalDigest pads, adds the checksum or length and writes 16
 * bytes. MD2 buffers up to 16 bytes in m_pending and compresses each full block through its
 * 48-byte state and the kMd2S table. MD4 counts message bits in two words and passes bytes to
 * absorbBlocks, whose callback runs md4Compress on whole 64-byte blocks. Every one-shot and
 * streaming form runs reset, update, finalDigest in that order, with streamed chunks reaching
 * update through UpdateSink; ntHash runs MD4 over a password's UTF-16 little-endian bytes.
 */
#include "lib/crypto/Md2Md4.h"

#include "lib/core/DataBuffer.h"
#include "lib/crypto/HashBytes.h"

#include <cstring>
#include <string.h>
#include <vector>

namespace vorlane {

namespace {

// The substitution table of RFC 1319 (a permutation of 0..255 taken from the digits of pi).
constexpr unsigned char kMd2S[256] = {
    41, 46, 67, 201, 162, 216, 124, 1, 61, 54, 84, 161, 236, 240, 6, 19,
    98, 167, 5, 243, 192, 199, 115, 140, 152, 147, 43, 217, 188, 76, 130, 202,
    30, 155, 87, 60, 253, 212, 224, 22, 103, 66, 111, 24, 138, 23, 229, 18,
    190, 78, 196, 214, 218, 158, 222, 73, 160, 251, 245, 142, 187, 47, 238, 122,
    169, 104, 121, 145, 21, 178, 7, 63, 148, 194, 16, 137, 11, 34, 95, 33,
    128, 127, 93, 154, 90, 144, 50, 39, 53, 62, 204, 231, 191, 247, 151, 3,
    255, 25, 48, 179, 72, 165, 181, 209, 215, 94, 146, 42, 172, 86, 170, 198,
    79, 184, 56, 210, 150, 164, 125, 182, 118, 252, 107, 226, 156, 116, 4, 241,
    69, 157, 112, 89, 100, 113, 135, 32, 134, 91, 207, 101, 230, 45, 168, 2,
    27, 96, 37, 173, 174, 176, 185, 246, 28, 70, 97, 105, 52, 64, 126, 15,
    85, 71, 163, 35, 221, 81, 175, 58, 195, 92, 249, 206, 186, 197, 234, 38,
    44, 83, 13, 110, 133, 40, 132, 9, 211, 223, 205, 244, 65, 129, 77, 82,
    106, 220, 55, 200, 108, 193, 171, 250, 36, 225, 123, 8, 12, 189, 177, 74,
    120, 136, 149, 139, 227, 99, 232, 109, 233, 203, 213, 254, 59, 0, 29, 57,
    242, 239, 183, 14, 102, 88, 208, 228, 166, 119, 114, 248, 235, 117, 75, 10,
    49, 68, 80, 180, 143, 237, 31, 26, 219, 153, 141, 51, 159, 17, 131, 20,
};

// Adapter that lets streamDigestSource feed each chunk to a context's update; it holds a
// reference, so the context must outlive the sink.
template <typename Ctx>
class UpdateSink : public DigestSink {
public:
    explicit UpdateSink(Ctx &ctx) : m_ctx(ctx) {}
    void consume(const unsigned char *data, uint32_t length) override { m_ctx.update(data, length); }

private:
    Ctx &m_ctx;
};

// Takes y where a bit of x is set and z where it is clear: x=1, y=1, z=0 gives 0^(1&1)=1.
inline uint32_t md4F(uint32_t x, uint32_t y, uint32_t z) { return z ^ (x & (y ^ z)); }
// Majority of the three bits at each position.
inline uint32_t md4G(uint32_t x, uint32_t y, uint32_t z) { return (x & y) | (x & z) | (y & z); }
inline uint32_t md4H(uint32_t x, uint32_t y, uint32_t z) { return x ^ y ^ z; }

// Mixes one 64-byte block into state: the 16 words are read little-endian, run through three
// rounds of 16 steps, and the results are added to the incoming state words.
void md4Compress(uint32_t state[4], const unsigned char *p)
{
    uint32_t x[16];
    for (int i = 0; i < 16; ++i)
        x[i] = loadLe32(p + 4 * i);
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    static constexpr int kS1[4] = {3, 7, 11, 19};
    static constexpr int kS2[4] = {3, 5, 9, 13};
    static constexpr int kS3[4] = {3, 9, 11, 15};
    static constexpr int kOrder3[16] = {0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15};
    // Round one takes x[0..15] in order; each pass updates a, d, c, b in turn, so every step uses
    // the words just changed.
    for (int i = 0; i < 16; i += 4) {
        a = rotl32(a + md4F(b, c, d) + x[i], kS1[0]);
        d = rotl32(d + md4F(a, b, c) + x[i + 1], kS1[1]);
        c = rotl32(c + md4F(d, a, b) + x[i + 2], kS1[2]);
        b = rotl32(b + md4F(c, d, a) + x[i + 3], kS1[3]);
    }
    // Round two walks the words by column: pass i uses x[i], x[i+4], x[i+8], x[i+12].
    for (int i = 0; i < 4; ++i) {
        a = rotl32(a + md4G(b, c, d) + x[i] + 0x5A827999, kS2[0]);
        d = rotl32(d + md4G(a, b, c) + x[i + 4] + 0x5A827999, kS2[1]);
        c = rotl32(c + md4G(d, a, b) + x[i + 8] + 0x5A827999, kS2[2]);
        b = rotl32(b + md4G(c, d, a) + x[i + 12] + 0x5A827999, kS2[3]);
    }
    // Round three reads the words in kOrder3 order, the first pass using x[0], x[8], x[4], x[12].
    for (int i = 0; i < 16; i += 4) {
        a = rotl32(a + md4H(b, c, d) + x[kOrder3[i]] + 0x6ED9EBA1, kS3[0]);
        d = rotl32(d + md4H(a, b, c) + x[kOrder3[i + 1]] + 0x6ED9EBA1, kS3[1]);
        c = rotl32(c + md4H(d, a, b) + x[kOrder3[i + 2]] + 0x6ED9EBA1, kS3[2]);
        b = rotl32(b + md4H(c, d, a) + x[kOrder3[i + 3]] + 0x6ED9EBA1, kS3[3]);
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

} // namespace

// ---- MD2

void _voMd2::reset()
{
    // State and checksum both start at all zero bytes; nothing else sets their initial value.
    memset(m_checksum, 0, sizeof m_checksum);
    memset(m_state, 0, sizeof m_state);
    memset(m_pending, 0, sizeof m_pending);
    m_pendingCount = 0;
}

void _voMd2::compress(const unsigned char block[16])
{
    // Bytes 16..31 take the block and bytes 32..47 the block XOR state bytes 0..15, forming the
    // 48-byte buffer the passes scramble.
    for (int i = 0; i < 16; ++i) {
        m_state[16 + i] = block[i];
        m_state[32 + i] = static_cast<unsigned char>(block[i] ^ m_state[i]);
    }
    unsigned t = 0;
    // Eighteen passes over all 48 bytes; t carries the last byte into the next lookup and is
    // bumped by the pass number between passes, masked to 0..255 so it stays a valid table index.
    for (unsigned pass = 0; pass < 18; ++pass) {
        for (int k = 0; k < 48; ++k) {
            m_state[k] = static_cast<unsigned char>(m_state[k] ^ kMd2S[t]);
            t = m_state[k];
        }
        t = (t + pass) & 0xFF;
    }
    // The running checksum starts from its own last byte and each new byte feeds the next lookup;
    // block[i]^l is a byte, so the index stays below 256.
    unsigned char l = m_checksum[15];
    for (int i = 0; i < 16; ++i) {
        m_checksum[i] = static_cast<unsigned char>(m_checksum[i] ^ kMd2S[block[i] ^ l]);
        l = m_checksum[i];
    }
}

void _voMd2::update(const void *data, uint32_t length)
{
    if (data == nullptr)
        return;
    const auto *p = static_cast<const unsigned char *>(data);
    while (length > 0) {
        // Takes no more than the room left in m_pending: with 10 bytes pending and 20 offered, 6
        // are taken, the block is compressed, and the other 14 become the new pending bytes.
        const uint32_t take = length < 16 - m_pendingCount ? length : 16 - m_pendingCount;
        memcpy(m_pending + m_pendingCount, p, take);
        m_pendingCount += take;
        p += take;
        length -= take;
        if (m_pendingCount == 16) {
            compress(m_pending);
            m_pendingCount = 0;
        }
    }
}

void _voMd2::finalDigest(unsigned char *out)
{
    // pad bytes of value pad, from 1 to 16: 13 pending bytes get three bytes of 3, and an empty
    // buffer gets a whole block of 16s, so padding is never empty.
    const unsigned char pad = static_cast<unsigned char>(16 - m_pendingCount);
    memset(m_pending + m_pendingCount, pad, pad);
    compress(m_pending);
    unsigned char checksum[16];
    // The checksum is copied because compress rewrites m_checksum while reading the block; passing
    // m_checksum itself would change the block mid-use.
    memcpy(checksum, m_checksum, 16);
    // The checksum block only feeds the state; its own checksum update is of no further use.
    compress(checksum);
    // Only the pending count is cleared; state and checksum keep their final values until reset.
    m_pendingCount = 0;
    if (out != nullptr)
        memcpy(out, m_state, 16);
}

void _voMd2::digestBytes(const void *data, uint32_t length, unsigned char *out)
{
    reset();
    update(data, length);
    finalDigest(out);
}

void _voMd2::digestBufferSet(const HashPiece *pieces, uint32_t count, unsigned char *out)
{
    reset();
    forEachPiece(pieces, count, [this](const unsigned char *p, uint32_t n) { update(p, n); });
    finalDigest(out);
}

void _voMd2::digestBufferSet(const _voBufferSet &set, unsigned char *out)
{
    // A stack table of 256 pieces for piecesFromBufferSet, whose return value is the number of
    // pieces used.
    HashPiece pieces[256];
    digestBufferSet(pieces, piecesFromBufferSet(set, pieces), out);
}

bool _voMd2::digestDataSource(_voDataSource &source, DigestProgress *progress, LogBase &log, unsigned char *out,
                              DataBuffer *copy)
{
    reset();
    UpdateSink<_voMd2> sink(*this);
    const bool ok =
        streamDigestSource(source, progress, log, copy, kDigestChunkSize, "Digest MD2 aborted by application", sink);
    // finalDigest runs whether or not the stream completed, so out holds the digest of whatever
    // reached update.
    finalDigest(out);
    return ok;
}

// ---- MD4

void _voMd4::reset()
{
    m_state[0] = 0x67452301;
    m_state[1] = 0xefcdab89;
    m_state[2] = 0x98badcfe;
    m_state[3] = 0x10325476;
    m_bitsLow = m_bitsHigh = 0;
}

void _voMd4::update(const void *data, uint32_t length)
{
    if (data == nullptr || length == 0)
        return;
    const auto *p = static_cast<const unsigned char *>(data);
    // Buffered bytes equal the byte count modulo 64, read from the low bit counter; 64 divides
    // 2^29, so a wrap of m_bitsLow does not disturb it.
    uint32_t pending = (m_bitsLow >> 3) & 63;
    const uint32_t old = m_bitsLow;
    // length<<3 loses the top three bits of length, which length>>29 adds to m_bitsHigh, and a
    // wrap of the low word carries one. For length 0x20000000 the low word gains 0 and the high
    // word 1, a total of 2^32 bits.
    m_bitsLow += length << 3;
    if (m_bitsLow < old)
        ++m_bitsHigh;
    m_bitsHigh += length >> 29;
    absorbBlocks(m_block, 64, pending, p, length, [&](const unsigned char *b, uint32_t n) {
        for (uint32_t k = 0; k < n; ++k)
            md4Compress(m_state, b + 64 * k);
    });
}

void _voMd4::finalDigest(unsigned char *out)
{
    // The length is captured before padding, because update below also counts the padding bytes.
    unsigned char bits[8];
    storeLe32(bits, m_bitsLow);
    storeLe32(bits + 4, m_bitsHigh);
    const uint32_t pending = (m_bitsLow >> 3) & 63;
    // Padding brings the buffered count to 56 modulo 64, leaving room for the 8 length bytes: 20
    // pending take 36 pad bytes, 60 pending take 60 and end one block later.
    const uint32_t padLength = pending < 56 ? 56 - pending : 120 - pending;
    // One 0x80 byte, then zeros.
    static const unsigned char kPadding[64] = {0x80};
    update(kPadding, padLength);
    update(bits, 8);
    if (out != nullptr) {
        for (int i = 0; i < 4; ++i)
            storeLe32(out + 4 * i, m_state[i]);
    }
}

bool _voMd4::digestDataSource(_voDataSource &source, DigestProgress *progress, LogBase &log, unsigned char *out,
                              DataBuffer *copy)
{
    reset();
    UpdateSink<_voMd4> sink(*this);
    const bool ok = streamDigestSource(source, progress, log, copy, kDigestChunkSize, "MD4 aborted by application", sink);
    finalDigest(out);
    return ok;
}

void _voMd4::ntHash(const char16_t *password, uint32_t unitCount, DataBuffer &out)
{
    std::vector<unsigned char> bytes;
    // The size is computed in size_t so doubling a large unit count cannot wrap 32 bits.
    bytes.reserve(static_cast<size_t>(unitCount) * 2);
    // Each unit goes out low byte first, so 'A' (0x0041) becomes 41 00; a null password yields the
    // MD4 of an empty message.
    for (uint32_t i = 0; password != nullptr && i < unitCount; ++i) {
        bytes.push_back(static_cast<unsigned char>(password[i] & 0xFF));
        bytes.push_back(static_cast<unsigned char>(password[i] >> 8));
    }
    unsigned char digest[16];
    // The reset discards whatever the context held before the call.
    reset();
    update(bytes.data(), static_cast<uint32_t>(bytes.size()));
    finalDigest(digest);
    out.append(digest, 16);
    // The password bytes do not outlive the call.
    if (!bytes.empty())
        explicit_bzero(bytes.data(), bytes.size());
}

} // namespace vorlane
