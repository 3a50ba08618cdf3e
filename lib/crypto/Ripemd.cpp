/*
 * Computes the four RIPEMD widths on one 64-byte block engine. update buffers the input and
 * compresses whole blocks, and finalDigest pads with 0x80, zeros and the 64-bit bit count. Each
 * compression runs a left and a right line over the same sixteen little-endian words. The
 * four-round engine serves 4 and 8 words and the five-round one serves 5 and 10. The narrow widths
 * merge the two lines crosswise at the end, while the wide ones keep each line in its own half of
 * the state and trade one register between the lines after every round.
 */
#include "lib/crypto/Ripemd.h"

#include "lib/crypto/HashBytes.h"

#include <cstring>
#include <utility>

namespace vorlane {

namespace {

// Message word order and rotation amounts of the left and right lines, 16 per round.
constexpr uint8_t kRL[80] = {0, 1, 2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 7,  4,  13, 1,
                             10, 6, 15, 3,  12, 0,  9,  5,  2,  14, 11, 8,  3,  10, 14, 4,  9,  15, 8,  1,
                             2,  7, 0,  6,  13, 11, 5,  12, 1,  9,  11, 10, 0,  8,  12, 4,  13, 3,  7,  15,
                             14, 5, 6,  2,  4,  0,  5,  9,  7,  12, 2,  10, 14, 1,  3,  8,  11, 6,  15, 13};
constexpr uint8_t kRR[80] = {5,  14, 7,  0, 9, 2,  11, 4,  13, 6,  15, 8,  1,  10, 3,  12, 6,  11, 3,  7,
                             0,  13, 5,  10, 14, 15, 8,  12, 4, 9,  1,  2,  15, 5,  1,  3,  7,  14, 6,  9,
                             11, 8,  12, 2,  10, 0,  4,  13, 8,  6,  4,  1,  3,  11, 15, 0,  5,  12, 2,  13,
                             9,  7,  10, 14, 12, 15, 10, 4,  1,  5,  8,  7,  6,  2,  13, 14, 0,  3,  9,  11};
constexpr uint8_t kSL[80] = {11, 14, 15, 12, 5,  8,  7,  9,  11, 13, 14, 15, 6,  7,  9,  8,  7,  6,  8,  13,
                             11, 9,  7,  15, 7,  12, 15, 9,  11, 7,  13, 12, 11, 13, 6,  7,  14, 9,  13, 15,
                             14, 8,  13, 6,  5,  12, 7,  5,  11, 12, 14, 15, 14, 15, 9,  8,  9,  14, 5,  6,
                             8,  6,  5,  12, 9,  15, 5,  11, 6,  8,  13, 12, 5,  12, 13, 14, 11, 8,  5,  6};
constexpr uint8_t kSR[80] = {8,  9,  9,  11, 13, 15, 15, 5,  7,  7,  8,  11, 14, 14, 12, 6,  9,  13, 15, 7,
                             12, 8,  9,  11, 7,  7,  12, 7,  6,  15, 13, 11, 9,  7,  15, 11, 8,  6,  6,  14,
                             12, 13, 5,  14, 13, 13, 7,  5,  15, 5,  8,  11, 14, 14, 6,  14, 6,  9,  12, 9,
                             12, 5,  15, 8,  8,  5,  12, 9,  12, 5,  14, 6,  8,  13, 6,  5,  15, 13, 11, 11};

// Per-round additive constants: kKL for every left line, kKR160 for the five-round right line and
// kKR128 for the four-round right line.
constexpr uint32_t kKL[5] = {0x00000000, 0x5A827999, 0x6ED9EBA1, 0x8F1BBCDC, 0xA953FD4E};
constexpr uint32_t kKR160[5] = {0x50A28BE6, 0x5C4DD124, 0x6D703EF3, 0x7A6D76E9, 0x00000000};
constexpr uint32_t kKR128[4] = {0x50A28BE6, 0x5C4DD124, 0x6D703EF3, 0x00000000};

// The right line takes the functions in reverse order (3 - round or 4 - round), so the four-round
// engine never reaches the default case.
inline uint32_t fn(int which, uint32_t x, uint32_t y, uint32_t z)
{
    switch (which) {
    case 0:
        return x ^ y ^ z;
    case 1:
        return (x & y) | (~x & z);
    case 2:
        return (x | ~y) ^ z;
    case 3:
        return (x & z) | (y & ~z);
    default:
        return x ^ (y | ~z);
    }
}

// Four rounds (RIPEMD-128 and -256); with exchange set, one word crosses lines after each round.
void compress4(uint32_t *h, const unsigned char *block, bool wide)
{
    uint32_t x[16];
    for (int i = 0; i < 16; ++i)
        x[i] = loadLe32(block + 4 * i);
    uint32_t al = h[0], bl = h[1], cl = h[2], dl = h[3];
    // Narrow widths start both lines from the same chaining words; wide widths give the right line
    // the second half of the state.
    uint32_t ar = wide ? h[4] : h[0], br = wide ? h[5] : h[1], cr = wide ? h[6] : h[2], dr = wide ? h[7] : h[3];
#pragma GCC unroll 16
    for (int j = 0; j < 64; ++j) {
        // Sixteen steps make a round, so for example step 37 is round 2.
        const int round = j >> 4;
        uint32_t t = rotl32(al + fn(round, bl, cl, dl) + x[kRL[j]] + kKL[round], kSL[j]);
        al = dl;
        dl = cl;
        cl = bl;
        bl = t;
        t = rotl32(ar + fn(3 - round, br, cr, dr) + x[kRR[j]] + kKR128[round], kSR[j]);
        ar = dr;
        dr = cr;
        cr = br;
        br = t;
        // After steps 15, 31, 47 and 63 the wide form swaps a, b, c and then d between the lines.
        if (wide && (j & 15) == 15) {
            switch (round) {
            case 0:
                std::swap(al, ar);
                break;
            case 1:
                std::swap(bl, br);
                break;
            case 2:
                std::swap(cl, cr);
                break;
            default:
                std::swap(dl, dr);
                break;
            }
        }
    }
    if (wide) {
        h[0] += al;
        h[1] += bl;
        h[2] += cl;
        h[3] += dl;
        h[4] += ar;
        h[5] += br;
        h[6] += cr;
        h[7] += dr;
    } else {
        // The lines merge into rotated positions; t holds the new h[0] until the end, because old
        // h[0] is needed for the new h[3].
        const uint32_t t = h[1] + cl + dr;
        h[1] = h[2] + dl + ar;
        h[2] = h[3] + al + br;
        h[3] = h[0] + bl + cr;
        h[0] = t;
    }
}

// Five rounds (RIPEMD-160 and -320).
void compress5(uint32_t *h, const unsigned char *block, bool wide)
{
    uint32_t x[16];
    for (int i = 0; i < 16; ++i)
        x[i] = loadLe32(block + 4 * i);
    uint32_t al = h[0], bl = h[1], cl = h[2], dl = h[3], el = h[4];
    uint32_t ar = wide ? h[5] : h[0], br = wide ? h[6] : h[1], cr = wide ? h[7] : h[2], dr = wide ? h[8] : h[3],
             er = wide ? h[9] : h[4];
#pragma GCC unroll 16
    for (int j = 0; j < 80; ++j) {
        const int round = j >> 4;
        // Five-round steps also add e after the rotation and move c, rotated by 10, into d.
        uint32_t t = rotl32(al + fn(round, bl, cl, dl) + x[kRL[j]] + kKL[round], kSL[j]) + el;
        al = el;
        el = dl;
        dl = rotl32(cl, 10);
        cl = bl;
        bl = t;
        t = rotl32(ar + fn(4 - round, br, cr, dr) + x[kRR[j]] + kKR160[round], kSR[j]) + er;
        ar = er;
        er = dr;
        dr = rotl32(cr, 10);
        cr = br;
        br = t;
        // The wide five-round form swaps b, d, a, c and then e after rounds 0 to 4.
        if (wide && (j & 15) == 15) {
            switch (round) {
            case 0:
                std::swap(bl, br);
                break;
            case 1:
                std::swap(dl, dr);
                break;
            case 2:
                std::swap(al, ar);
                break;
            case 3:
                std::swap(cl, cr);
                break;
            default:
                std::swap(el, er);
                break;
            }
        }
    }
    if (wide) {
        h[0] += al;
        h[1] += bl;
        h[2] += cl;
        h[3] += dl;
        h[4] += el;
        h[5] += ar;
        h[6] += br;
        h[7] += cr;
        h[8] += dr;
        h[9] += er;
    } else {
        const uint32_t t = h[1] + cl + dr;
        h[1] = h[2] + dl + er;
        h[2] = h[3] + el + ar;
        h[3] = h[4] + al + br;
        h[4] = h[0] + bl + cr;
        h[0] = t;
    }
}

template <unsigned Words>
void compressBlock(uint32_t *h, const unsigned char *block)
{
    // Chosen at compile time: 4 and 8 take four rounds, 5 and 10 take five, and 8 and 10 take the
    // wide form.
    if constexpr (Words == 4 || Words == 8)
        compress4(h, block, Words == 8);
    else
        compress5(h, block, Words == 10);
}

template <unsigned Words>
const char *abortMessage()
{
    if constexpr (Words == 4)
        return "RIPEMD128 aborted by application";
    else if constexpr (Words == 5)
        return "RIPEMD160 aborted by application";
    else if constexpr (Words == 8)
        return "RIPEMD256 aborted by application";
    else
        return "RIPEMD320 aborted by application";
}

// Lets the shared streaming helper feed its chunks through the context's own update.
template <typename Ctx>
class RipemdSink : public DigestSink {
public:
    explicit RipemdSink(Ctx &ctx) : m_ctx(ctx) {}
    void consume(const unsigned char *data, uint32_t length) override { m_ctx.update(data, length); }

private:
    Ctx &m_ctx;
};

} // namespace

template <unsigned Words>
void RipemdContext<Words>::reset()
{
    static constexpr uint32_t kInit[10] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0,
                                           0x76543210, 0xFEDCBA98, 0x89ABCDEF, 0x01234567, 0x3C2D1E0F};
    if constexpr (Words == 8) {
        // RIPEMD-256 skips the fifth word of the shared list.
        memcpy(m_state, kInit, 16);
        memcpy(m_state + 4, kInit + 5, 16);
    } else {
        // The other widths take the first Words entries, which is all ten for RIPEMD-320.
        memcpy(m_state, kInit, Words * 4);
    }
    m_bitLength = 0;
    m_pending = 0;
}

template <unsigned Words>
void RipemdContext<Words>::update(const void *data, uint32_t length)
{
    if (data == nullptr || length == 0)
        return;
    const auto *p = static_cast<const unsigned char *>(data);
    // absorbBlocks carries partial input in m_block across calls; the callback compresses each
    // whole block it gets, and the count it returns becomes the pending length.
    m_pending = absorbBlocks(m_block, 64, m_pending, p, length, [&](const unsigned char *b, uint32_t n) {
        for (uint32_t k = 0; k < n; ++k)
            compressBlock<Words>(m_state, b + 64 * k);
        // Only compressed bits are counted here; finalDigest adds the bytes still buffered.
        m_bitLength += static_cast<uint64_t>(n) * 512;
    });
}

template <unsigned Words>
void RipemdContext<Words>::finalDigest(unsigned char *out)
{
    m_bitLength += static_cast<uint64_t>(m_pending) * 8;
    m_block[m_pending++] = 0x80;
    // Past 56 bytes there is no room for the 8-byte length, so an extra block is compressed. For
    // example 60 pending bytes become 61 with the marker, three zeros fill that block, and the
    // length goes into a fresh one.
    if (m_pending > 56) {
        memset(m_block + m_pending, 0, 64 - m_pending);
        compressBlock<Words>(m_state, m_block);
        m_pending = 0;
    }
    memset(m_block + m_pending, 0, 56 - m_pending);
    storeLe64(m_block + 56, m_bitLength);
    compressBlock<Words>(m_state, m_block);
    // The state stays final, so another digest needs reset first.
    m_pending = 0;
    // A null out still completes the padding and skips only the write.
    if (out != nullptr) {
        for (unsigned i = 0; i < Words; ++i)
            storeLe32(out + 4 * i, m_state[i]);
    }
}

template <unsigned Words>
void RipemdContext<Words>::digestBytes(const void *data, uint32_t length, unsigned char *out)
{
    reset();
    update(data, length);
    finalDigest(out);
}

template <unsigned Words>
bool RipemdContext<Words>::digestDataSource(_voDataSource &source, DigestProgress *progress, LogBase &log,
                                            unsigned char *out, DataBuffer *copy)
{
    reset();
    RipemdSink<RipemdContext<Words>> sink(*this);
    // The digest of whatever was read is written even when ok is false.
    const bool ok = streamDigestSource(source, progress, log, copy, kDigestChunkSize, abortMessage<Words>(), sink);
    finalDigest(out);
    return ok;
}

// These definitions back the extern declarations for all four widths.
template class RipemdContext<4>;
template class RipemdContext<5>;
template class RipemdContext<8>;
template class RipemdContext<10>;

} // namespace vorlane
