/*
 * Computes SHA-1 in two ways: one-shot calls try CngDigest first, and an incremental context
 * buffers partial 64-byte blocks and passes whole blocks to compressBlocks. compressBlocks uses
 * the SHA-extension rounds on x86-64 when HashCpu allows them and the unrolled portable rounds
 * otherwise, and both update the same five chaining words. A context must be reset before its
 * first update, and after finalDigest it needs another reset. The static helpers build a context
 * on the stack, and digestDataSource streams a source through a small sink that feeds update.
 */
#include "lib/crypto/Sha1.h"

#include "lib/core/DataBuffer.h"
#include "lib/crypto/CngDigest.h"
#include "lib/crypto/HashBytes.h"
#include "lib/crypto/HashCpu.h"

#include <cstring>

#if defined(__x86_64__)
#include "lib/crypto/VectorIntrinsics.h"
// Only x86-64 builds compile the SHA-extension path; on other builds compressBlocks always runs
// the portable rounds.
#define VO_HAVE_SHA_NI 1
#endif

namespace vorlane {

namespace {

// Computes message word i of the 80 in place over a 16-word ring. Slot i & 15 still holds word i -
// 16 and is overwritten with the rotated xor of words i - 3, i - 8 and i - 14. For i = 16 it reads
// slots 13, 8, 2 and 0 and writes slot 0.
#define SHA1_BLK(i) (w[(i) & 15] = rotl32(w[((i) + 13) & 15] ^ w[((i) + 8) & 15] ^ w[((i) + 2) & 15] ^ w[(i) & 15], 1))
// In one round, u takes the new value and x is rotated by 30 in place, so callers rotate the five
// names instead of moving values. R0 reads the loaded words directly for rounds 0-15, and R1 keeps
// the choose function but schedules its word. R2 to R4 switch function and constant every 20
// rounds.
#define SHA1_R0(v, x, y, z, u, i)                                                                                      \
    u += ((x & (y ^ z)) ^ z) + w[i] + 0x5A827999 + rotl32(v, 5);                                                      \
    x = rotl32(x, 30);
#define SHA1_R1(v, x, y, z, u, i)                                                                                      \
    u += ((x & (y ^ z)) ^ z) + SHA1_BLK(i) + 0x5A827999 + rotl32(v, 5);                                               \
    x = rotl32(x, 30);
#define SHA1_R2(v, x, y, z, u, i)                                                                                      \
    u += (x ^ y ^ z) + SHA1_BLK(i) + 0x6ED9EBA1 + rotl32(v, 5);                                                       \
    x = rotl32(x, 30);
// This expression is the majority function, bitwise equal to (x & y) | (x & z) | (y & z).
#define SHA1_R3(v, x, y, z, u, i)                                                                                      \
    u += (((x | y) & z) | (x & y)) + SHA1_BLK(i) + 0x8F1BBCDC + rotl32(v, 5);                                         \
    x = rotl32(x, 30);
#define SHA1_R4(v, x, y, z, u, i)                                                                                      \
    u += (x ^ y ^ z) + SHA1_BLK(i) + 0xCA62C1D6 + rotl32(v, 5);                                                       \
    x = rotl32(x, 30);

#if VO_HAVE_SHA_NI
// Keeps A to D in one register with A in the top lane and E in the top lane of another, the layout
// sha1rnds4 and sha1nexte work on. The state is converted back only after the last block.
__attribute__((target("sha,sse4.1,ssse3"))) void sha1BlocksShaNi(uint32_t state[5], const unsigned char *p,
                                                                   size_t blocks)
{
    // The byte shuffle turns each 16-byte slice of big-endian message words into the lane order
    // these instructions read.
    const __m128i kMask = _mm_set_epi64x(0x0001020304050607ULL, 0x08090a0b0c0d0e0fULL);
    __m128i abcd = _mm_loadu_si128(reinterpret_cast<const __m128i *>(state));
    __m128i e0 = _mm_set_epi32(static_cast<int>(state[4]), 0, 0, 0);
    abcd = _mm_shuffle_epi32(abcd, 0x1B);
    __m128i e1, m0, m1, m2, m3;
    while (blocks-- > 0) {
        const __m128i abcdSave = abcd;
        const __m128i eSave = e0;
        // rounds 0-3
        m0 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 0)), kMask);
        // The first four rounds add E directly. Each later group gets its E from sha1nexte, which
        // rotates the A of four rounds earlier and adds the message words.
        e0 = _mm_add_epi32(e0, m0);
        e1 = abcd;
        // The last operand picks the round function and constant: 0 for rounds 0-19, then 1, 2 and
        // 3 for each further 20 rounds.
        abcd = _mm_sha1rnds4_epu32(abcd, e0, 0);
        // rounds 4-7
        m1 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 16)), kMask);
        e1 = _mm_sha1nexte_epu32(e1, m1);
        e0 = abcd;
        abcd = _mm_sha1rnds4_epu32(abcd, e1, 0);
        // From here on, msg1, xor and msg2 build each next four schedule words from earlier ones,
        // each finished just before the group that consumes it.
        m0 = _mm_sha1msg1_epu32(m0, m1);
        // rounds 8-11
        m2 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 32)), kMask);
        e0 = _mm_sha1nexte_epu32(e0, m2);
        e1 = abcd;
        abcd = _mm_sha1rnds4_epu32(abcd, e0, 0);
        m1 = _mm_sha1msg1_epu32(m1, m2);
        m0 = _mm_xor_si128(m0, m2);
        // rounds 12-15
        m3 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 48)), kMask);
        e1 = _mm_sha1nexte_epu32(e1, m3);
        e0 = abcd;
        m0 = _mm_sha1msg2_epu32(m0, m3);
        abcd = _mm_sha1rnds4_epu32(abcd, e1, 0);
        m2 = _mm_sha1msg1_epu32(m2, m3);
        m1 = _mm_xor_si128(m1, m3);
        // rounds 16-19
        e0 = _mm_sha1nexte_epu32(e0, m0);
        e1 = abcd;
        m1 = _mm_sha1msg2_epu32(m1, m0);
        abcd = _mm_sha1rnds4_epu32(abcd, e0, 0);
        m3 = _mm_sha1msg1_epu32(m3, m0);
        m2 = _mm_xor_si128(m2, m0);
        // rounds 20-23
        e1 = _mm_sha1nexte_epu32(e1, m1);
        e0 = abcd;
        m2 = _mm_sha1msg2_epu32(m2, m1);
        abcd = _mm_sha1rnds4_epu32(abcd, e1, 1);
        m0 = _mm_sha1msg1_epu32(m0, m1);
        m3 = _mm_xor_si128(m3, m1);
        // rounds 24-27
        e0 = _mm_sha1nexte_epu32(e0, m2);
        e1 = abcd;
        m3 = _mm_sha1msg2_epu32(m3, m2);
        abcd = _mm_sha1rnds4_epu32(abcd, e0, 1);
        m1 = _mm_sha1msg1_epu32(m1, m2);
        m0 = _mm_xor_si128(m0, m2);
        // rounds 28-31
        e1 = _mm_sha1nexte_epu32(e1, m3);
        e0 = abcd;
        m0 = _mm_sha1msg2_epu32(m0, m3);
        abcd = _mm_sha1rnds4_epu32(abcd, e1, 1);
        m2 = _mm_sha1msg1_epu32(m2, m3);
        m1 = _mm_xor_si128(m1, m3);
        // rounds 32-35
        e0 = _mm_sha1nexte_epu32(e0, m0);
        e1 = abcd;
        m1 = _mm_sha1msg2_epu32(m1, m0);
        abcd = _mm_sha1rnds4_epu32(abcd, e0, 1);
        m3 = _mm_sha1msg1_epu32(m3, m0);
        m2 = _mm_xor_si128(m2, m0);
        // rounds 36-39
        e1 = _mm_sha1nexte_epu32(e1, m1);
        e0 = abcd;
        m2 = _mm_sha1msg2_epu32(m2, m1);
        abcd = _mm_sha1rnds4_epu32(abcd, e1, 1);
        m0 = _mm_sha1msg1_epu32(m0, m1);
        m3 = _mm_xor_si128(m3, m1);
        // rounds 40-43
        e0 = _mm_sha1nexte_epu32(e0, m2);
        e1 = abcd;
        m3 = _mm_sha1msg2_epu32(m3, m2);
        abcd = _mm_sha1rnds4_epu32(abcd, e0, 2);
        m1 = _mm_sha1msg1_epu32(m1, m2);
        m0 = _mm_xor_si128(m0, m2);
        // rounds 44-47
        e1 = _mm_sha1nexte_epu32(e1, m3);
        e0 = abcd;
        m0 = _mm_sha1msg2_epu32(m0, m3);
        abcd = _mm_sha1rnds4_epu32(abcd, e1, 2);
        m2 = _mm_sha1msg1_epu32(m2, m3);
        m1 = _mm_xor_si128(m1, m3);
        // rounds 48-51
        e0 = _mm_sha1nexte_epu32(e0, m0);
        e1 = abcd;
        m1 = _mm_sha1msg2_epu32(m1, m0);
        abcd = _mm_sha1rnds4_epu32(abcd, e0, 2);
        m3 = _mm_sha1msg1_epu32(m3, m0);
        m2 = _mm_xor_si128(m2, m0);
        // rounds 52-55
        e1 = _mm_sha1nexte_epu32(e1, m1);
        e0 = abcd;
        m2 = _mm_sha1msg2_epu32(m2, m1);
        abcd = _mm_sha1rnds4_epu32(abcd, e1, 2);
        m0 = _mm_sha1msg1_epu32(m0, m1);
        m3 = _mm_xor_si128(m3, m1);
        // rounds 56-59
        e0 = _mm_sha1nexte_epu32(e0, m2);
        e1 = abcd;
        m3 = _mm_sha1msg2_epu32(m3, m2);
        abcd = _mm_sha1rnds4_epu32(abcd, e0, 2);
        m1 = _mm_sha1msg1_epu32(m1, m2);
        m0 = _mm_xor_si128(m0, m2);
        // rounds 60-63
        e1 = _mm_sha1nexte_epu32(e1, m3);
        e0 = abcd;
        m0 = _mm_sha1msg2_epu32(m0, m3);
        abcd = _mm_sha1rnds4_epu32(abcd, e1, 3);
        m2 = _mm_sha1msg1_epu32(m2, m3);
        m1 = _mm_xor_si128(m1, m3);
        // rounds 64-67
        e0 = _mm_sha1nexte_epu32(e0, m0);
        e1 = abcd;
        m1 = _mm_sha1msg2_epu32(m1, m0);
        abcd = _mm_sha1rnds4_epu32(abcd, e0, 3);
        m3 = _mm_sha1msg1_epu32(m3, m0);
        m2 = _mm_xor_si128(m2, m0);
        // rounds 68-71
        e1 = _mm_sha1nexte_epu32(e1, m1);
        e0 = abcd;
        m2 = _mm_sha1msg2_epu32(m2, m1);
        abcd = _mm_sha1rnds4_epu32(abcd, e1, 3);
        m3 = _mm_xor_si128(m3, m1);
        // rounds 72-75
        e0 = _mm_sha1nexte_epu32(e0, m2);
        e1 = abcd;
        m3 = _mm_sha1msg2_epu32(m3, m2);
        abcd = _mm_sha1rnds4_epu32(abcd, e0, 3);
        // rounds 76-79
        e1 = _mm_sha1nexte_epu32(e1, m3);
        e0 = abcd;
        abcd = _mm_sha1rnds4_epu32(abcd, e1, 3);
        // Derives E after round 79 and adds the block's starting E, the same feed-forward that the
        // add below does for A to D.
        e0 = _mm_sha1nexte_epu32(e0, eSave);
        abcd = _mm_add_epi32(abcd, abcdSave);
        p += 64;
    }
    // Undoes the lane order set up at entry and writes E from the top lane of e0.
    abcd = _mm_shuffle_epi32(abcd, 0x1B);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(state), abcd);
    state[4] = static_cast<uint32_t>(_mm_extract_epi32(e0, 3));
}
#endif

// Passes each chunk from streamDigestSource to update, so the digest covers the chunks in the
// order they arrive.
class Sha1Sink : public DigestSink {
public:
    explicit Sha1Sink(_voSha1 &ctx) : m_ctx(ctx) {}
    void consume(const unsigned char *data, uint32_t length) override { m_ctx.update(data, length); }

private:
    _voSha1 &m_ctx;
};

} // namespace

// Loads each block as sixteen big-endian words and runs the 80 rounds fully unrolled with the
// variable names rotating. The results are added into state, so blocks must be given in message
// order.
void _voSha1::compressBlocksPortable(uint32_t state[5], const unsigned char *p, size_t count)
{
    while (count-- > 0) {
        uint32_t w[16];
        for (int i = 0; i < 16; ++i)
            w[i] = loadBe32(p + 4 * i);
        uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
        SHA1_R0(a, b, c, d, e, 0) SHA1_R0(e, a, b, c, d, 1) SHA1_R0(d, e, a, b, c, 2) SHA1_R0(c, d, e, a, b, 3)
        SHA1_R0(b, c, d, e, a, 4) SHA1_R0(a, b, c, d, e, 5) SHA1_R0(e, a, b, c, d, 6) SHA1_R0(d, e, a, b, c, 7)
        SHA1_R0(c, d, e, a, b, 8) SHA1_R0(b, c, d, e, a, 9) SHA1_R0(a, b, c, d, e, 10) SHA1_R0(e, a, b, c, d, 11)
        SHA1_R0(d, e, a, b, c, 12) SHA1_R0(c, d, e, a, b, 13) SHA1_R0(b, c, d, e, a, 14) SHA1_R0(a, b, c, d, e, 15)
        SHA1_R1(e, a, b, c, d, 16) SHA1_R1(d, e, a, b, c, 17) SHA1_R1(c, d, e, a, b, 18) SHA1_R1(b, c, d, e, a, 19)
        SHA1_R2(a, b, c, d, e, 20) SHA1_R2(e, a, b, c, d, 21) SHA1_R2(d, e, a, b, c, 22) SHA1_R2(c, d, e, a, b, 23)
        SHA1_R2(b, c, d, e, a, 24) SHA1_R2(a, b, c, d, e, 25) SHA1_R2(e, a, b, c, d, 26) SHA1_R2(d, e, a, b, c, 27)
        SHA1_R2(c, d, e, a, b, 28) SHA1_R2(b, c, d, e, a, 29) SHA1_R2(a, b, c, d, e, 30) SHA1_R2(e, a, b, c, d, 31)
        SHA1_R2(d, e, a, b, c, 32) SHA1_R2(c, d, e, a, b, 33) SHA1_R2(b, c, d, e, a, 34) SHA1_R2(a, b, c, d, e, 35)
        SHA1_R2(e, a, b, c, d, 36) SHA1_R2(d, e, a, b, c, 37) SHA1_R2(c, d, e, a, b, 38) SHA1_R2(b, c, d, e, a, 39)
        SHA1_R3(a, b, c, d, e, 40) SHA1_R3(e, a, b, c, d, 41) SHA1_R3(d, e, a, b, c, 42) SHA1_R3(c, d, e, a, b, 43)
        SHA1_R3(b, c, d, e, a, 44) SHA1_R3(a, b, c, d, e, 45) SHA1_R3(e, a, b, c, d, 46) SHA1_R3(d, e, a, b, c, 47)
        SHA1_R3(c, d, e, a, b, 48) SHA1_R3(b, c, d, e, a, 49) SHA1_R3(a, b, c, d, e, 50) SHA1_R3(e, a, b, c, d, 51)
        SHA1_R3(d, e, a, b, c, 52) SHA1_R3(c, d, e, a, b, 53) SHA1_R3(b, c, d, e, a, 54) SHA1_R3(a, b, c, d, e, 55)
        SHA1_R3(e, a, b, c, d, 56) SHA1_R3(d, e, a, b, c, 57) SHA1_R3(c, d, e, a, b, 58) SHA1_R3(b, c, d, e, a, 59)
        SHA1_R4(a, b, c, d, e, 60) SHA1_R4(e, a, b, c, d, 61) SHA1_R4(d, e, a, b, c, 62) SHA1_R4(c, d, e, a, b, 63)
        SHA1_R4(b, c, d, e, a, 64) SHA1_R4(a, b, c, d, e, 65) SHA1_R4(e, a, b, c, d, 66) SHA1_R4(d, e, a, b, c, 67)
        SHA1_R4(c, d, e, a, b, 68) SHA1_R4(b, c, d, e, a, 69) SHA1_R4(a, b, c, d, e, 70) SHA1_R4(e, a, b, c, d, 71)
        SHA1_R4(d, e, a, b, c, 72) SHA1_R4(c, d, e, a, b, 73) SHA1_R4(b, c, d, e, a, 74) SHA1_R4(a, b, c, d, e, 75)
        SHA1_R4(e, a, b, c, d, 76) SHA1_R4(d, e, a, b, c, 77) SHA1_R4(c, d, e, a, b, 78) SHA1_R4(b, c, d, e, a, 79)
        state[0] += a;
        state[1] += b;
        state[2] += c;
        state[3] += d;
        state[4] += e;
        p += 64;
    }
}

#undef SHA1_BLK
#undef SHA1_R0
#undef SHA1_R1
#undef SHA1_R2
#undef SHA1_R3
#undef SHA1_R4

// Both paths update state identically; the SHA-extension path runs only when HashCpu::useShaNi
// returns true at this call.
void _voSha1::compressBlocks(uint32_t state[5], const unsigned char *blocks, size_t count)
{
#if VO_HAVE_SHA_NI
    if (HashCpu::useShaNi()) {
        sha1BlocksShaNi(state, blocks, count);
        return;
    }
#endif
    compressBlocksPortable(state, blocks, count);
}

_voSha1::_voSha1() : m_bitLength(0), m_state{0, 0, 0, 0, 0}, m_pending(0), m_block{} {}

// Loads the standard SHA-1 starting words. m_block is left as it is because only its first
// m_pending bytes are ever read.
void _voSha1::reset()
{
    m_bitLength = 0;
    m_state[0] = 0x67452301;
    m_state[1] = 0xEFCDAB89;
    m_state[2] = 0x98BADCFE;
    m_state[3] = 0x10325476;
    m_state[4] = 0xC3D2E1F0;
    m_pending = 0;
}

// absorbBlocks tops up m_block, passes whole 64-byte blocks to the callback and returns how many
// bytes stay buffered. Only compressed blocks add to m_bitLength; the buffered tail is counted in
// finalDigest. From a fresh state, 100 bytes compress one block, add 512 bits and leave 36 bytes
// pending.
void _voSha1::update(const void *data, uint32_t length)
{
    if (data == nullptr || length == 0)
        return;
    const auto *p = static_cast<const unsigned char *>(data);
    m_pending = absorbBlocks(m_block, 64, m_pending, p, length, [&](const unsigned char *b, uint32_t n) {
        compressBlocks(m_state, b, n);
        m_bitLength += static_cast<uint64_t>(n) * 512;
    });
}

void _voSha1::finalDigest(unsigned char *out)
{
    if (out == nullptr)
        return;
    // Continuing the example, the total is 512 + 36 * 8 = 800 bits. It is taken before the padding
    // changes m_pending.
    const uint64_t totalBits = m_bitLength + static_cast<uint64_t>(m_pending) * 8;
    m_block[m_pending++] = 0x80;
    // With more than 56 bytes after the 0x80 marker, the 8-byte length no longer fits, so this
    // block is zero-filled and compressed and the length goes in an extra block. From 60 pending
    // bytes the marker makes 61 and two blocks are compressed; from 55 it makes 56 and one block
    // suffices.
    if (m_pending > 56) {
        memset(m_block + m_pending, 0, 64 - m_pending);
        compressBlocks(m_state, m_block, 1);
        m_pending = 0;
    }
    memset(m_block + m_pending, 0, 56 - m_pending);
    // The big-endian bit count goes in the last eight bytes.
    storeBe64(m_block + 56, totalBits);
    compressBlocks(m_state, m_block, 1);
    // m_state still holds the final chaining value and m_bitLength is unchanged, so a further
    // update or finalDigest without reset does not start a new message.
    m_pending = 0;
    for (int i = 0; i < 5; ++i)
        storeBe32(out + 4 * i, m_state[i]);
}

// Copies every field, the buffered partial block included, so both contexts give the same digest
// for the same further input.
void _voSha1::copyFrom(const _voSha1 &other)
{
    m_bitLength = other.m_bitLength;
    memcpy(m_state, other.m_state, sizeof m_state);
    m_pending = other.m_pending;
    memcpy(m_block, other.m_block, sizeof m_block);
}

void _voSha1::digestBytes(const void *data, uint32_t length, unsigned char *out)
{
    if (out == nullptr)
        return;
    // The digest is computed here only when CngDigest returns false.
    if (CngDigest::digestBytes(CngDigest::kSha1, data, length, out))
        return;
    _voSha1 ctx;
    ctx.reset();
    ctx.update(data, length);
    ctx.finalDigest(out);
}

void _voSha1::digestBufferSet(const HashPiece *pieces, uint32_t count, unsigned char *out, LogBase &log)
{
    if (out == nullptr)
        return;
    if (CngDigest::digestPieces(CngDigest::kSha1, pieces, count, out, log))
        return;
    _voSha1 ctx;
    ctx.reset();
    forEachPiece(pieces, count, [&ctx](const unsigned char *p, uint32_t n) { ctx.update(p, n); });
    ctx.finalDigest(out);
}

void _voSha1::digestBufferSet(const _voBufferSet &set, unsigned char *out, LogBase &log)
{
    // piecesFromBufferSet fills this fixed array of 256, and its result is used as the piece
    // count.
    HashPiece pieces[256];
    digestBufferSet(pieces, piecesFromBufferSet(set, pieces), out, log);
}

bool _voSha1::digestAppend(const DataBuffer &input, DataBuffer &output)
{
    // Hashed before the output grows: input and output may be the same buffer.
    unsigned char digest[kDigestLength];
    _voSha1 ctx;
    ctx.reset();
    ctx.update(input.getData(), input.getSize());
    ctx.finalDigest(digest);
    return output.append(digest, kDigestLength);
}

bool _voSha1::digestDataSource(_voDataSource &source, ProgressMonitor *progress, LogBase &log, unsigned char *out,
                               DataBuffer *copy)
{
    _voSha1 ctx;
    ctx.reset();
    Sha1Sink sink(ctx);
    // Chunks of kDigestChunkSize go through the sink. When streaming fails or is aborted (reported
    // with the given message), nothing is written to out.
    if (!streamDigestSource(source, progress, log, copy, kDigestChunkSize, "Digest SHA1 aborted by application", sink))
        return false;
    ctx.finalDigest(out);
    return true;
}

} // namespace vorlane
