/*
 * Twofish block cipher. The fixed permutations q0 and q1 are computed at compile time from their
 * 4-bit tables. initCrypt expands the key into 40 subkey words and four 256-entry tables, each
 * combining one byte's S-box chain with its MDS column. After that, encryptBlock and decryptBlock
 * need only table lookups, XORs, additions and rotations. initCrypt must therefore succeed before
 * either block function is used. The destructor zeroes both arrays through volatile pointers.
 */
#include "lib/crypto/Twofish.h"

#include <cstring>

#include "lib/core/LogBase.h"
#include "lib/crypto/HashBytes.h"
#include "lib/crypto/SymSettings.h"

namespace vorlane {

namespace {

// Wraps the two tables in a struct so that a constexpr function can return them by value.
struct QTables {
    uint8_t q[2][256];
};

// The fixed permutations q0 and q1, built from their published 4-bit tables.
constexpr QTables makeQ()
{
    constexpr uint8_t t[2][4][16] = {
        {{0x8, 0x1, 0x7, 0xD, 0x6, 0xF, 0x3, 0x2, 0x0, 0xB, 0x5, 0x9, 0xE, 0xC, 0xA, 0x4},
         {0xE, 0xC, 0xB, 0x8, 0x1, 0x2, 0x3, 0x5, 0xF, 0x4, 0xA, 0x6, 0x7, 0x0, 0x9, 0xD},
         {0xB, 0xA, 0x5, 0xE, 0x6, 0xD, 0x9, 0x0, 0xC, 0x8, 0xF, 0x3, 0x2, 0x4, 0x7, 0x1},
         {0xD, 0x7, 0xF, 0x4, 0x1, 0x2, 0x6, 0xE, 0x9, 0xB, 0x3, 0x0, 0x8, 0x5, 0xC, 0xA}},
        {{0x2, 0x8, 0xB, 0xD, 0xF, 0x7, 0x6, 0xE, 0x3, 0x1, 0x9, 0x4, 0x0, 0xA, 0xC, 0x5},
         {0x1, 0xE, 0x2, 0xB, 0x4, 0xC, 0x3, 0x7, 0x6, 0xD, 0xA, 0x5, 0xF, 0x9, 0x0, 0x8},
         {0x4, 0xC, 0x7, 0x5, 0x1, 0x6, 0x9, 0xA, 0x0, 0xE, 0xD, 0x8, 0x2, 0xB, 0x3, 0xF},
         {0xB, 0x9, 0x5, 0x1, 0xC, 0x3, 0xD, 0xE, 0x6, 0x4, 0x7, 0xF, 0x2, 0x0, 0x8, 0xA}}};
    QTables r{};
    for (int w = 0; w < 2; ++w) {
        for (int x = 0; x < 256; ++x) {
            // Splits the byte into a high nibble a0 and a low nibble b0.
            uint8_t a0 = static_cast<uint8_t>(x >> 4), b0 = static_cast<uint8_t>(x & 15);
            uint8_t a1 = a0 ^ b0;
            // (b0 >> 1) | ((b0 & 1) << 3) rotates the 4-bit value right by one, and 8 × a0 keeps
            // only a0's low bit, in bit 3, after the mask.
            uint8_t b1 = static_cast<uint8_t>((a0 ^ ((b0 >> 1) | ((b0 & 1) << 3)) ^ (8 * a0)) & 15);
            uint8_t a2 = t[w][0][a1], b2 = t[w][1][b1];
            uint8_t a3 = a2 ^ b2;
            uint8_t b3 = static_cast<uint8_t>((a2 ^ ((b2 >> 1) | ((b2 & 1) << 3)) ^ (8 * a2)) & 15);
            uint8_t a4 = t[w][2][a3], b4 = t[w][3][b3];
            // The final nibble b4 becomes the high half of the output and a4 the low half.
            r.q[w][x] = static_cast<uint8_t>((b4 << 4) | a4);
        }
    }
    return r;
}

// Both 256-byte tables are evaluated at compile time.
constexpr QTables kQ = makeQ();

// Multiplies in GF(2^8), reducing by poly, which includes the x^8 term so that the XOR clears bit
// 8. For example, gfMul(0x80, 2, 0x169) shifts 0x80 to 0x100, reduces it to 0x69 and returns 0x69.
constexpr uint8_t gfMul(uint8_t a, uint8_t b, uint16_t poly)
{
    uint16_t r = 0, x = a;
    while (b) {
        if (b & 1)
            r ^= x;
        x <<= 1;
        if (x & 0x100)
            x ^= poly;
        b >>= 1;
    }
    return static_cast<uint8_t>(r);
}

// The MDS matrix, used with polynomial 0x169.
constexpr uint8_t kMds[4][4] = {
    {0x01, 0xEF, 0x5B, 0x5B}, {0x5B, 0xEF, 0xEF, 0x01}, {0xEF, 0x5B, 0x01, 0xEF}, {0xEF, 0x01, 0xEF, 0x5B}};
// The RS matrix that turns key bytes into S-box key words, used with polynomial 0x14D.
constexpr uint8_t kRs[4][8] = {{0x01, 0xA4, 0x55, 0x87, 0x5A, 0x58, 0xDB, 0x9E},
                               {0xA4, 0x56, 0x82, 0xF3, 0x1E, 0xC6, 0x68, 0xE5},
                               {0x02, 0xA1, 0xFC, 0xC1, 0x47, 0xAE, 0x3D, 0x19},
                               {0xA4, 0x55, 0x87, 0x5A, 0x58, 0xDB, 0x9E, 0x03}};

// MDS column j times byte y, as a little-endian word.
uint32_t mdsColumn(int j, uint8_t y)
{
    // Row i's product lands in byte i, so the result is the column vector as a little-endian word.
    uint32_t w = 0;
    for (int i = 0; i < 4; ++i)
        w |= uint32_t(gfMul(kMds[i][j], y, 0x169)) << (8 * i);
    return w;
}

// Both rotations require n to be between 1 and 31; the code calls them only with 1, 8 and 9.
inline uint32_t rol(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }
inline uint32_t ror(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

// The S-box chain of h for byte position j (before the MDS multiply).
uint8_t hByte(int j, uint8_t y, const uint32_t *l, int k)
{
    // lb(idx) picks byte j of key word l[idx].
    auto lb = [&](int idx) { return static_cast<uint8_t>(l[idx] >> (8 * j)); };
    static constexpr int q4[4] = {1, 0, 0, 1};
    static constexpr int q3[4] = {1, 1, 0, 0};
    static constexpr int q2[4] = {0, 1, 0, 1};
    static constexpr int q1[4] = {0, 0, 1, 1};
    static constexpr int q0[4] = {1, 0, 1, 0};
    // k is 2, 3 or 4 for 128-, 192- and 256-bit keys; the larger keys add one or two leading q
    // stages with key words 3 and 2.
    if (k == 4)
        y = kQ.q[q4[j]][y] ^ lb(3);
    if (k >= 3)
        y = kQ.q[q3[j]][y] ^ lb(2);
    y = kQ.q[q2[j]][y] ^ lb(1);
    y = kQ.q[q1[j]][y] ^ lb(0);
    return kQ.q[q0[j]][y];
}

uint32_t hFunc(uint32_t x, const uint32_t *l, int k)
{
    uint32_t r = 0;
    for (int j = 0; j < 4; ++j)
        r ^= mdsColumn(j, hByte(j, static_cast<uint8_t>(x >> (8 * j)), l, k));
    return r;
}

} // namespace

_voCryptTwofish::_voCryptTwofish() : _voCrypt(kCryptTwofish, "twofish", 16, 16)
{
    std::memset(m_k, 0, sizeof m_k);
    std::memset(m_sbox, 0, sizeof m_sbox);
}

_voCryptTwofish::~_voCryptTwofish()
{
    // Writing through volatile keeps the compiler from dropping these stores as dead before the
    // object goes away.
    volatile uint32_t *p = m_k;
    for (int i = 0; i < 40; ++i)
        p[i] = 0;
    p = &m_sbox[0][0];
    for (int i = 0; i < 1024; ++i)
        p[i] = 0;
}

bool _voCryptTwofish::initCrypt(bool, _voSymSettings &settings, _voCryptContext *ctx, LogBase &log)
{
    LogContextExitor lc(log, "initCrypt_twofish");
    int32_t bits = settings.m_keyLength;
    // The same rounding as setKeyLength, giving n = 16, 24 or 32 bytes.
    bits = bits <= 128 ? 128 : (bits <= 192 ? 192 : 256);
    const uint32_t n = static_cast<uint32_t>(bits) / 8;
    // A longer key is accepted, and only its first n bytes are used.
    if (settings.m_key.getSize() < n) {
        log.logError("Not enough key material for twofish.");
        return false;
    }
    const unsigned char *key = settings.m_key.getData();
    // k counts the 64-bit key blocks: 2, 3 or 4.
    const int k = static_cast<int>(n / 8);
    uint32_t me[4], mo[4], s[4];
    // Each 8-byte block gives an even word me[i] and an odd word mo[i], and its RS product forms
    // an S-box word.
    for (int i = 0; i < k; ++i) {
        me[i] = loadLe32(key + 8 * i);
        mo[i] = loadLe32(key + 8 * i + 4);
        uint32_t w = 0;
        for (int r = 0; r < 4; ++r) {
            uint8_t v = 0;
            for (int c = 0; c < 8; ++c)
                v ^= gfMul(kRs[r][c], key[8 * i + c], 0x14D);
            w |= uint32_t(v) << (8 * r);
        }
        s[k - 1 - i] = w; // the S-box key words go in reverse order
    }
    const uint32_t rho = 0x01010101;
    for (int i = 0; i < 20; ++i) {
        // i × rho repeats byte i in all four positions; for i = 1, the two inputs are 0x02020202
        // and 0x03030303.
        uint32_t a = hFunc(2 * i * rho, me, k);
        uint32_t b = rol(hFunc((2 * i + 1) * rho, mo, k), 8);
        m_k[2 * i] = a + b;
        // Words 0–7 become the input and output whitening keys, and words 8–39 the round keys.
        m_k[2 * i + 1] = rol(a + 2 * b, 9);
    }
    for (int j = 0; j < 4; ++j)
        for (int x = 0; x < 256; ++x)
            m_sbox[j][x] = mdsColumn(j, hByte(j, static_cast<uint8_t>(x), s, k));
    // CTR modes load the IV as the initial counter; this needs a context, so it is skipped when
    // ctx is null.
    if (ctx != nullptr && (settings.m_cipherMode == kModeCtr || settings.m_cipherMode == kModeCtrLe))
        ctx->m_ctr.setCounter(settings.m_iv.getData(), settings.m_iv.getSize());
    return true;
}

// g looks up each byte of x in its own combined table and XORs the four results; TF_G1 first
// rotates its input left by 8.
#define TF_G0(x) (m_sbox[0][(x) & 255] ^ m_sbox[1][((x) >> 8) & 255] ^ m_sbox[2][((x) >> 16) & 255] ^ m_sbox[3][(x) >> 24])
#define TF_G1(x) TF_G0(rol((x), 8))

void _voCryptTwofish::encryptBlock(const unsigned char *in, unsigned char *out)
{
    uint32_t r0 = loadLe32(in) ^ m_k[0], r1 = loadLe32(in + 4) ^ m_k[1], r2 = loadLe32(in + 8) ^ m_k[2],
             r3 = loadLe32(in + 12) ^ m_k[3];
    // Each pass runs two rounds: r = 0 uses subkeys 8–11, and r = 14 uses subkeys 36–39.
    for (int r = 0; r < 16; r += 2) {
        uint32_t t0 = TF_G0(r0), t1 = TF_G1(r1);
        r2 = ror(r2 ^ (t0 + t1 + m_k[2 * r + 8]), 1);
        r3 = rol(r3, 1) ^ (t0 + 2 * t1 + m_k[2 * r + 9]);
        t0 = TF_G0(r2);
        t1 = TF_G1(r3);
        r0 = ror(r0 ^ (t0 + t1 + m_k[2 * r + 10]), 1);
        r1 = rol(r1, 1) ^ (t0 + 2 * t1 + m_k[2 * r + 11]);
    }
    // The two halves swap on output, with r2 and r3 first, and take output whitening words 4–7.
    storeLe32(out, r2 ^ m_k[4]);
    storeLe32(out + 4, r3 ^ m_k[5]);
    storeLe32(out + 8, r0 ^ m_k[6]);
    storeLe32(out + 12, r1 ^ m_k[7]);
}

void _voCryptTwofish::decryptBlock(const unsigned char *in, unsigned char *out)
{
    // Undoes the output swap and whitening by loading the halves into r2, r3, r0, r1.
    uint32_t r2 = loadLe32(in) ^ m_k[4], r3 = loadLe32(in + 4) ^ m_k[5], r0 = loadLe32(in + 8) ^ m_k[6],
             r1 = loadLe32(in + 12) ^ m_k[7];
    // Runs the round pairs backwards, so each rotation and subkey of encryptBlock is undone in
    // reverse order.
    for (int r = 14; r >= 0; r -= 2) {
        uint32_t t0 = TF_G0(r2), t1 = TF_G1(r3);
        r0 = rol(r0, 1) ^ (t0 + t1 + m_k[2 * r + 10]);
        r1 = ror(r1 ^ (t0 + 2 * t1 + m_k[2 * r + 11]), 1);
        t0 = TF_G0(r0);
        t1 = TF_G1(r1);
        r2 = rol(r2, 1) ^ (t0 + t1 + m_k[2 * r + 8]);
        r3 = ror(r3 ^ (t0 + 2 * t1 + m_k[2 * r + 9]), 1);
    }
    storeLe32(out, r0 ^ m_k[0]);
    storeLe32(out + 4, r1 ^ m_k[1]);
    storeLe32(out + 8, r2 ^ m_k[2]);
    storeLe32(out + 12, r3 ^ m_k[3]);
}

} // namespace vorlane
