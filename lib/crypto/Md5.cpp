/*
 * Implements MD5 as an incremental context: reset loads the four starting words, update adds to a
 * bit count kept in two words and passes the bytes with m_block and the pending count to
 * absorbBlocks, whose callback runs md5Blocks on whole 64-byte blocks, and finalDigest pads,
 * appends the length and writes 16 bytes little-endian. Calls go reset, any number of updates,
 * then finalDigest, with a reset before reuse. The one-shot helpers wrap that order,
 * digestDataSource streams chunks through Md5Sink, and appendLowerHex turns a digest into
 * lower-case text.
 */
#include "lib/crypto/Md5.h"

#include "lib/core/DataBuffer.h"
#include "lib/core/StringBuffer.h"
#include "lib/crypto/HashBytes.h"

#include <cstring>

namespace vorlane {

namespace {

#define MD5_F(x, y, z) ((z) ^ ((x) & ((y) ^ (z))))
#define MD5_G(x, y, z) ((y) ^ ((z) & ((x) ^ (y))))
#define MD5_H(x, y, z) ((x) ^ (y) ^ (z))
#define MD5_I(x, y, z) ((y) ^ ((x) | ~(z)))
// One step sets a = b + rotl(a + f(b,c,d) + x + t, s); it expands to two statements without
// braces, so it must not be the body of an unbraced if or loop.
#define MD5_STEP(f, a, b, c, d, x, t, s)                                                                   \
    a += f(b, c, d) + (x) + (t);                                                                          \
    a = rotl32(a, s) + (b);

// Runs blocks 64-byte blocks from p; the working words stay in locals across blocks and reach
// state only at the end, so zero blocks leave state unchanged.
void md5Blocks(uint32_t state[4], const unsigned char *p, size_t blocks)
{
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    while (blocks-- > 0) {
        uint32_t x[16];
        for (int i = 0; i < 16; ++i)
            x[i] = loadLe32(p + 4 * i);
        // Saved for the feed-forward below: each block's result is added to the words it started
        // from.
        const uint32_t sa = a, sb = b, sc = c, sd = d;

        // Four rounds of 16 steps; each round has its own function, word order and shift set, and
        // the roles of a, b, c, d rotate every step.
        MD5_STEP(MD5_F, a, b, c, d, x[0], 0xd76aa478, 7)
        MD5_STEP(MD5_F, d, a, b, c, x[1], 0xe8c7b756, 12)
        MD5_STEP(MD5_F, c, d, a, b, x[2], 0x242070db, 17)
        MD5_STEP(MD5_F, b, c, d, a, x[3], 0xc1bdceee, 22)
        MD5_STEP(MD5_F, a, b, c, d, x[4], 0xf57c0faf, 7)
        MD5_STEP(MD5_F, d, a, b, c, x[5], 0x4787c62a, 12)
        MD5_STEP(MD5_F, c, d, a, b, x[6], 0xa8304613, 17)
        MD5_STEP(MD5_F, b, c, d, a, x[7], 0xfd469501, 22)
        MD5_STEP(MD5_F, a, b, c, d, x[8], 0x698098d8, 7)
        MD5_STEP(MD5_F, d, a, b, c, x[9], 0x8b44f7af, 12)
        MD5_STEP(MD5_F, c, d, a, b, x[10], 0xffff5bb1, 17)
        MD5_STEP(MD5_F, b, c, d, a, x[11], 0x895cd7be, 22)
        MD5_STEP(MD5_F, a, b, c, d, x[12], 0x6b901122, 7)
        MD5_STEP(MD5_F, d, a, b, c, x[13], 0xfd987193, 12)
        MD5_STEP(MD5_F, c, d, a, b, x[14], 0xa679438e, 17)
        MD5_STEP(MD5_F, b, c, d, a, x[15], 0x49b40821, 22)

        MD5_STEP(MD5_G, a, b, c, d, x[1], 0xf61e2562, 5)
        MD5_STEP(MD5_G, d, a, b, c, x[6], 0xc040b340, 9)
        MD5_STEP(MD5_G, c, d, a, b, x[11], 0x265e5a51, 14)
        MD5_STEP(MD5_G, b, c, d, a, x[0], 0xe9b6c7aa, 20)
        MD5_STEP(MD5_G, a, b, c, d, x[5], 0xd62f105d, 5)
        MD5_STEP(MD5_G, d, a, b, c, x[10], 0x02441453, 9)
        MD5_STEP(MD5_G, c, d, a, b, x[15], 0xd8a1e681, 14)
        MD5_STEP(MD5_G, b, c, d, a, x[4], 0xe7d3fbc8, 20)
        MD5_STEP(MD5_G, a, b, c, d, x[9], 0x21e1cde6, 5)
        MD5_STEP(MD5_G, d, a, b, c, x[14], 0xc33707d6, 9)
        MD5_STEP(MD5_G, c, d, a, b, x[3], 0xf4d50d87, 14)
        MD5_STEP(MD5_G, b, c, d, a, x[8], 0x455a14ed, 20)
        MD5_STEP(MD5_G, a, b, c, d, x[13], 0xa9e3e905, 5)
        MD5_STEP(MD5_G, d, a, b, c, x[2], 0xfcefa3f8, 9)
        MD5_STEP(MD5_G, c, d, a, b, x[7], 0x676f02d9, 14)
        MD5_STEP(MD5_G, b, c, d, a, x[12], 0x8d2a4c8a, 20)

        MD5_STEP(MD5_H, a, b, c, d, x[5], 0xfffa3942, 4)
        MD5_STEP(MD5_H, d, a, b, c, x[8], 0x8771f681, 11)
        MD5_STEP(MD5_H, c, d, a, b, x[11], 0x6d9d6122, 16)
        MD5_STEP(MD5_H, b, c, d, a, x[14], 0xfde5380c, 23)
        MD5_STEP(MD5_H, a, b, c, d, x[1], 0xa4beea44, 4)
        MD5_STEP(MD5_H, d, a, b, c, x[4], 0x4bdecfa9, 11)
        MD5_STEP(MD5_H, c, d, a, b, x[7], 0xf6bb4b60, 16)
        MD5_STEP(MD5_H, b, c, d, a, x[10], 0xbebfbc70, 23)
        MD5_STEP(MD5_H, a, b, c, d, x[13], 0x289b7ec6, 4)
        MD5_STEP(MD5_H, d, a, b, c, x[0], 0xeaa127fa, 11)
        MD5_STEP(MD5_H, c, d, a, b, x[3], 0xd4ef3085, 16)
        MD5_STEP(MD5_H, b, c, d, a, x[6], 0x04881d05, 23)
        MD5_STEP(MD5_H, a, b, c, d, x[9], 0xd9d4d039, 4)
        MD5_STEP(MD5_H, d, a, b, c, x[12], 0xe6db99e5, 11)
        MD5_STEP(MD5_H, c, d, a, b, x[15], 0x1fa27cf8, 16)
        MD5_STEP(MD5_H, b, c, d, a, x[2], 0xc4ac5665, 23)

        MD5_STEP(MD5_I, a, b, c, d, x[0], 0xf4292244, 6)
        MD5_STEP(MD5_I, d, a, b, c, x[7], 0x432aff97, 10)
        MD5_STEP(MD5_I, c, d, a, b, x[14], 0xab9423a7, 15)
        MD5_STEP(MD5_I, b, c, d, a, x[5], 0xfc93a039, 21)
        MD5_STEP(MD5_I, a, b, c, d, x[12], 0x655b59c3, 6)
        MD5_STEP(MD5_I, d, a, b, c, x[3], 0x8f0ccc92, 10)
        MD5_STEP(MD5_I, c, d, a, b, x[10], 0xffeff47d, 15)
        MD5_STEP(MD5_I, b, c, d, a, x[1], 0x85845dd1, 21)
        MD5_STEP(MD5_I, a, b, c, d, x[8], 0x6fa87e4f, 6)
        MD5_STEP(MD5_I, d, a, b, c, x[15], 0xfe2ce6e0, 10)
        MD5_STEP(MD5_I, c, d, a, b, x[6], 0xa3014314, 15)
        MD5_STEP(MD5_I, b, c, d, a, x[13], 0x4e0811a1, 21)
        MD5_STEP(MD5_I, a, b, c, d, x[4], 0xf7537e82, 6)
        MD5_STEP(MD5_I, d, a, b, c, x[11], 0xbd3af235, 10)
        MD5_STEP(MD5_I, c, d, a, b, x[2], 0x2ad7d2bb, 15)
        MD5_STEP(MD5_I, b, c, d, a, x[9], 0xeb86d391, 21)

        a += sa;
        b += sb;
        c += sc;
        d += sd;
        p += 64;
    }
    state[0] = a;
    state[1] = b;
    state[2] = c;
    state[3] = d;
}

#undef MD5_F
#undef MD5_G
#undef MD5_H
#undef MD5_I
#undef MD5_STEP

// Forwards each streamed chunk to the context's update; it holds a reference, so the context must
// outlive it.
class Md5Sink : public DigestSink {
public:
    explicit Md5Sink(_voMd5 &ctx) : m_ctx(ctx) {}
    void consume(const unsigned char *data, uint32_t length) override { m_ctx.update(data, length); }

private:
    _voMd5 &m_ctx;
};

} // namespace

void _voMd5::reset()
{
    m_state[0] = 0x67452301;
    m_state[1] = 0xefcdab89;
    m_state[2] = 0x98badcfe;
    m_state[3] = 0x10325476;
    m_bitsLow = 0;
    m_bitsHigh = 0;
}

void _voMd5::update(const void *data, uint32_t length)
{
    if (data == nullptr || length == 0)
        return;
    const auto *p = static_cast<const unsigned char *>(data);
    // Buffered bytes are the total byte count modulo 64, taken from the low bit counter.
    uint32_t pending = (m_bitsLow >> 3) & 63;
    const uint32_t oldLow = m_bitsLow;
    // length<<3 drops the top three bits of length, which length>>29 adds to m_bitsHigh; a wrap of
    // the low word carries one. For length 0x20000000 the low word gains 0 and the high word 1, a
    // total of 2^32 bits.
    m_bitsLow += length << 3;
    if (m_bitsLow < oldLow)
        ++m_bitsHigh;
    m_bitsHigh += length >> 29;

    absorbBlocks(m_block, 64, pending, p, length, [&](const unsigned char *b, uint32_t n) { md5Blocks(m_state, b, n); });
}

void _voMd5::finalDigest(unsigned char *out)
{
    unsigned char tail[72];
    const uint32_t pending = (m_bitsLow >> 3) & 63;
    // Padding brings the buffered count to 56 modulo 64: 20 pending bytes take 36 pad bytes, 60
    // pending take 60 and end 56 bytes into the next block.
    const uint32_t padLength = pending < 56 ? 56 - pending : 120 - pending;
    // The length goes into tail before update counts the padding bytes.
    storeLe32(tail, m_bitsLow);
    storeLe32(tail + 4, m_bitsHigh);
    static const unsigned char kPadding[64] = {0x80};
    const uint32_t low = m_bitsLow, high = m_bitsHigh;
    update(kPadding, padLength);
    // update added the padding to the bit count; the counters are put back to the message length.
    m_bitsLow = low;
    m_bitsHigh = high;
    // Eight bytes of length complete the last block exactly.
    memcpy(m_block + 56, tail, 8);
    // The finished block is compressed directly rather than through update, so the counters are
    // not advanced again.
    md5Blocks(m_state, m_block, 1);
    for (int i = 0; i < 4; ++i)
        storeLe32(out + 4 * i, m_state[i]);
}

void _voMd5::digestBytes(const void *data, uint32_t length, unsigned char *out)
{
    reset();
    update(data, length);
    finalDigest(out);
}

void _voMd5::digestData(const DataBuffer &data, unsigned char *out)
{
    digestBytes(data.getData(), data.getSize(), out);
}

void _voMd5::digestString(const StringBuffer &text, unsigned char *out)
{
    digestBytes(text.getString(), text.getSize(), out);
}

void _voMd5::digestBufferSet(const HashPiece *pieces, uint32_t count, unsigned char *out)
{
    reset();
    // Pieces go one after another into a single context, so the digest equals that of their
    // concatenation.
    forEachPiece(pieces, count, [this](const unsigned char *p, uint32_t n) { update(p, n); });
    finalDigest(out);
}

void _voMd5::digestBufferSet(const _voBufferSet &set, unsigned char *out)
{
    // A stack table of 256 pieces for piecesFromBufferSet, whose return value is the number of
    // pieces used.
    HashPiece pieces[256];
    digestBufferSet(pieces, piecesFromBufferSet(set, pieces), out);
}

bool _voMd5::digestDataSource(_voDataSource &source, DigestProgress *progress, LogBase &log, unsigned char *out,
                              DataBuffer *copy)
{
    reset();
    Md5Sink sink(*this);
    // On failure nothing is written to out and the context stays mid-message; a null out skips
    // finalDigest yet still returns true.
    if (!streamDigestSource(source, progress, log, copy, kDigestChunkSize, "Digest MD5 aborted by application", sink))
        return false;
    if (out != nullptr)
        finalDigest(out);
    return true;
}

void _voMd5::digestOf(const void *data, uint32_t length, unsigned char out[16])
{
    // A local context, so no caller's context is disturbed.
    _voMd5 md5;
    md5.digestBytes(data, length, out);
}

bool appendLowerHex(const void *data, uint32_t length, StringBuffer &out)
{
    static const char kDigits[] = "0123456789abcdef";
    // A null or empty input appends nothing and succeeds.
    if (data == nullptr || length == 0)
        return true;
    const auto *p = static_cast<const unsigned char *>(data);
    // The third zero terminates pair, so each append adds exactly two characters: byte 0xA7 gives
    // 'a' from the high nibble and '7' from the low one.
    char pair[3] = {0, 0, 0};
    for (uint32_t i = 0; i < length; ++i) {
        pair[0] = kDigits[p[i] >> 4];
        pair[1] = kDigits[p[i] & 15];
        // A failed append stops at once; pairs already appended stay in out.
        if (!out.append(pair))
            return false;
    }
    return true;
}

} // namespace vorlane
