/*
 * Implements single and triple DES with 8-byte blocks for the cipher framework. The permutation
 * and substitution tables are folded at compile time into lookup tables, so each permutation costs
 * eight byte lookups and each round function eight table reads. initCrypt expands the key into 16
 * round keys per stage and stores an encryption schedule and a decryption schedule, which holds
 * the same round keys in reverse order. run pushes a block through one or three 16-round passes
 * between the initial and final permutations. Key copies are wiped after use and on destruction.
 */
#include "lib/crypto/Des.h"

#include <cstring>

#include "lib/core/LogBase.h"
#include "lib/core/MemUtils.h"
#include "lib/crypto/SymSettings.h"

namespace vorlane {

namespace {

// Each box has four rows of 16 entries, indexed row * 16 + column in makeDesTables.
constexpr uint8_t kSbox[8][64] = {
    {14, 4, 13, 1, 2, 15, 11, 8, 3, 10, 6, 12, 5, 9, 0, 7, 0, 15, 7, 4, 14, 2, 13, 1, 10, 6, 12, 11, 9, 5, 3, 8,
     4, 1, 14, 8, 13, 6, 2, 11, 15, 12, 9, 7, 3, 10, 5, 0, 15, 12, 8, 2, 4, 9, 1, 7, 5, 11, 3, 14, 10, 0, 6, 13},
    {15, 1, 8, 14, 6, 11, 3, 4, 9, 7, 2, 13, 12, 0, 5, 10, 3, 13, 4, 7, 15, 2, 8, 14, 12, 0, 1, 10, 6, 9, 11, 5,
     0, 14, 7, 11, 10, 4, 13, 1, 5, 8, 12, 6, 9, 3, 2, 15, 13, 8, 10, 1, 3, 15, 4, 2, 11, 6, 7, 12, 0, 5, 14, 9},
    {10, 0, 9, 14, 6, 3, 15, 5, 1, 13, 12, 7, 11, 4, 2, 8, 13, 7, 0, 9, 3, 4, 6, 10, 2, 8, 5, 14, 12, 11, 15, 1,
     13, 6, 4, 9, 8, 15, 3, 0, 11, 1, 2, 12, 5, 10, 14, 7, 1, 10, 13, 0, 6, 9, 8, 7, 4, 15, 14, 3, 11, 5, 2, 12},
    {7, 13, 14, 3, 0, 6, 9, 10, 1, 2, 8, 5, 11, 12, 4, 15, 13, 8, 11, 5, 6, 15, 0, 3, 4, 7, 2, 12, 1, 10, 14, 9,
     10, 6, 9, 0, 12, 11, 7, 13, 15, 1, 3, 14, 5, 2, 8, 4, 3, 15, 0, 6, 10, 1, 13, 8, 9, 4, 5, 11, 12, 7, 2, 14},
    {2, 12, 4, 1, 7, 10, 11, 6, 8, 5, 3, 15, 13, 0, 14, 9, 14, 11, 2, 12, 4, 7, 13, 1, 5, 0, 15, 10, 3, 9, 8, 6,
     4, 2, 1, 11, 10, 13, 7, 8, 15, 9, 12, 5, 6, 3, 0, 14, 11, 8, 12, 7, 1, 14, 2, 13, 6, 15, 0, 9, 10, 4, 5, 3},
    {12, 1, 10, 15, 9, 2, 6, 8, 0, 13, 3, 4, 14, 7, 5, 11, 10, 15, 4, 2, 7, 12, 9, 5, 6, 1, 13, 14, 0, 11, 3, 8,
     9, 14, 15, 5, 2, 8, 12, 3, 7, 0, 4, 10, 1, 13, 11, 6, 4, 3, 2, 12, 9, 5, 15, 10, 11, 14, 1, 7, 6, 0, 8, 13},
    {4, 11, 2, 14, 15, 0, 8, 13, 3, 12, 9, 7, 5, 10, 6, 1, 13, 0, 11, 7, 4, 9, 1, 10, 14, 3, 5, 12, 2, 15, 8, 6,
     1, 4, 11, 13, 12, 3, 7, 14, 10, 15, 6, 8, 0, 5, 9, 2, 6, 11, 13, 8, 1, 4, 10, 7, 9, 5, 0, 15, 14, 2, 3, 12},
    {13, 2, 8, 4, 6, 15, 11, 1, 10, 9, 3, 14, 5, 0, 12, 7, 1, 15, 13, 8, 10, 3, 7, 4, 12, 5, 6, 11, 0, 14, 9, 2,
     7, 11, 4, 1, 9, 12, 14, 2, 0, 6, 10, 13, 15, 3, 5, 8, 2, 1, 14, 7, 4, 10, 8, 13, 15, 12, 9, 0, 3, 5, 6, 11}};

// These tables name source bit positions 1-based from the most significant bit, as bit64 expects.
constexpr uint8_t kIp[64] = {58, 50, 42, 34, 26, 18, 10, 2, 60, 52, 44, 36, 28, 20, 12, 4,
                             62, 54, 46, 38, 30, 22, 14, 6, 64, 56, 48, 40, 32, 24, 16, 8,
                             57, 49, 41, 33, 25, 17, 9,  1, 59, 51, 43, 35, 27, 19, 11, 3,
                             61, 53, 45, 37, 29, 21, 13, 5, 63, 55, 47, 39, 31, 23, 15, 7};
constexpr uint8_t kP[32] = {16, 7, 20, 21, 29, 12, 28, 17, 1, 15, 23, 26, 5, 18, 31, 10,
                            2, 8, 24, 14, 32, 27, 3, 9, 19, 13, 30, 6, 22, 11, 4, 25};
constexpr uint8_t kPc1[56] = {57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18, 10, 2,  59, 51, 43,
                              35, 27, 19, 11, 3,  60, 52, 44, 36, 63, 55, 47, 39, 31, 23, 15, 7,  62, 54,
                              46, 38, 30, 22, 14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4};
constexpr uint8_t kPc2[48] = {14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10, 23, 19, 12, 4,
                              26, 8,  16, 7,  27, 20, 13, 2,  41, 52, 31, 37, 47, 55, 30, 40,
                              51, 45, 33, 48, 44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32};
// Left-rotation counts for the 16 rounds. They sum to 28, which brings C and D back to where they
// started.
constexpr uint8_t kShifts[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};

struct DesTables {
    uint32_t sp[8][64];   // S-box output passed through P, by 6-bit input
    uint64_t ip[8][256];  // initial permutation by input byte
    uint64_t fp[8][256];  // final permutation by input byte
};

// Bit n (1 = most significant) of a 64-bit value.
constexpr uint64_t bit64(int n) { return 1ULL << (64 - n); }

constexpr DesTables makeDesTables()
{
    DesTables t{};
    for (int s = 0; s < 8; ++s) {
        for (int x = 0; x < 64; ++x) {
            // The outer bits (1 and 6) of the 6-bit input pick the row and the middle four pick
            // the column: x = 0b100011 gives row 3, column 1.
            const int row = ((x >> 4) & 2) | (x & 1);
            const int col = (x >> 1) & 15;
            const uint32_t v = kSbox[s][row * 16 + col];
            // The four output bits sit at positions 4s+1..4s+4 (1 = most significant) before P.
            const uint32_t pre = v << (28 - 4 * s);
            uint32_t post = 0;
            // Entry i of kP names the pre-P bit that becomes output bit i+1, so each stored value
            // already has P applied.
            for (int i = 0; i < 32; ++i)
                if (pre & (1u << (32 - kP[i])))
                    post |= 1u << (31 - i);
            t.sp[s][x] = post;
        }
    }
    uint8_t fpTable[64] = {};
    // The final permutation is built as the inverse of IP: if IP moves source bit j to position
    // i+1, FP moves bit i+1 back to j.
    for (int i = 0; i < 64; ++i)
        fpTable[kIp[i] - 1] = static_cast<uint8_t>(i + 1);
    // Each permutation is split by input byte. An entry holds the output bits that one byte value
    // contributes at one byte position, and desPermute ORs the eight entries.
    for (int byte = 0; byte < 8; ++byte) {
        for (int v = 0; v < 256; ++v) {
            const uint64_t in = uint64_t(v) << (56 - 8 * byte);
            uint64_t a = 0, b = 0;
            for (int i = 0; i < 64; ++i) {
                if (in & bit64(kIp[i]))
                    a |= bit64(i + 1);
                if (in & bit64(fpTable[i]))
                    b |= bit64(i + 1);
            }
            t.ip[byte][v] = a;
            t.fp[byte][v] = b;
        }
    }
    return t;
}

constexpr DesTables kDes = makeDesTables();

uint64_t desPermute(const uint64_t (&tab)[8][256], uint64_t x)
{
    uint64_t r = 0;
    for (int b = 0; b < 8; ++b)
        r |= tab[b][(x >> (56 - 8 * b)) & 255];
    return r;
}

// The 16 round keys of one 8-byte key; each as two words of four 6-bit groups:
// word 0 holds groups 1,3,5,7 and word 1 groups 2,4,6,8 (one group per byte).
void keySchedule(const unsigned char *key, uint32_t *out)
{
    // The key is read big-endian. kPc1 never selects every eighth bit (the low bit of each key
    // byte), so those bits do not affect the schedule.
    uint64_t k = 0;
    for (int i = 0; i < 8; ++i)
        k = (k << 8) | key[i];
    uint32_t c = 0, d = 0;
    for (int i = 0; i < 28; ++i) {
        if (k & bit64(kPc1[i]))
            c |= 1u << (27 - i);
        if (k & bit64(kPc1[28 + i]))
            d |= 1u << (27 - i);
    }
    for (int r = 0; r < 16; ++r) {
        for (int s = 0; s < kShifts[r]; ++s) {
            // Each 28-bit half rotates left by one and is masked back to 28 bits.
            c = ((c << 1) | (c >> 27)) & 0x0FFFFFFF;
            d = ((d << 1) | (d >> 27)) & 0x0FFFFFFF;
        }
        const uint64_t cd = (uint64_t(c) << 28) | d; // 56 bits, bit 1 at position 55
        uint8_t groups[8] = {};
        for (int i = 0; i < 48; ++i)
            if (cd & (1ULL << (56 - kPc2[i])))
                groups[i / 6] |= static_cast<uint8_t>(1u << (5 - i % 6));
        out[2 * r] = (uint32_t(groups[0]) << 24) | (uint32_t(groups[2]) << 16) | (uint32_t(groups[4]) << 8) | groups[6];
        out[2 * r + 1] =
            (uint32_t(groups[1]) << 24) | (uint32_t(groups[3]) << 16) | (uint32_t(groups[5]) << 8) | groups[7];
    }
}

inline uint32_t feistel(uint32_t r, const uint32_t *k)
{
    // Group i (1-based) of E(R) is bits 4i-4 .. 4i+1 of R taken circularly (1 = most significant).
    uint32_t f = 0;
    for (int i = 0; i < 8; ++i) {
        // start bit (0-based from the top) of group i+1 in R is 4i-1 (mod 32)
        const int start = (4 * i + 31) % 32;
        // Rotating R left by start and keeping the top six bits yields the group. For i = 0, start
        // is 31, so the group is R's last bit followed by its first five.
        const uint32_t g = ((r << start) | (start ? (r >> (32 - start)) : 0)) >> 26;
        // Even groups read word 0 and odd groups word 1, and i >> 1 picks the byte, so each group
        // meets its own 6-bit key group as keySchedule laid it out.
        const uint32_t kg = (k[i & 1] >> (24 - 8 * (i >> 1))) & 63;
        f |= kDes.sp[i][g ^ kg];
    }
    return f;
}

void desRounds(uint32_t &l, uint32_t &r, const uint32_t *k)
{
    for (int round = 0; round < 16; ++round) {
        const uint32_t t = l ^ feistel(r, k + 2 * round);
        l = r;
        r = t;
    }
    // The halves are swapped back after the 16th round, so encryption and decryption differ only
    // in round-key order and triple passes can chain directly.
    const uint32_t t = l;
    l = r;
    r = t;
}

} // namespace

_voCryptDes::_voCryptDes(int32_t id) : _voCrypt(id, "des", 8, 8)
{
    std::memset(m_enc, 0, sizeof m_enc);
    std::memset(m_dec, 0, sizeof m_dec);
}

_voCryptDes::~_voCryptDes()
{
    secureWipe(m_enc, sizeof m_enc);
    secureWipe(m_dec, sizeof m_dec);
}

// Decryption runs the same rounds with the round-key pairs reversed: round r uses encryption round
// 15 - r.
static void reverseRounds(const uint32_t *in, uint32_t *out)
{
    for (int r = 0; r < 16; ++r) {
        out[2 * r] = in[2 * (15 - r)];
        out[2 * r + 1] = in[2 * (15 - r) + 1];
    }
}

bool _voCryptDes::initCrypt(bool, _voSymSettings &settings, _voCryptContext *ctx, LogBase &log)
{
    LogContextExitor lc(log, "initCrypt_des");
    const int32_t bits = settings.m_keyLength;
    // The key is copied into a zero-filled 24-byte buffer: a shorter key leaves the rest zero, and
    // bytes past 24 are ignored.
    unsigned char key[24] = {0};
    uint32_t have = settings.m_key.getSize();
    if (have > 24)
        have = 24;
    if (have)
        std::memcpy(key, settings.m_key.getData(), have);
    uint32_t k1[32], k2[32], k3[32];
    // 112 bits or more selects triple DES. Below 168 bits the third key repeats the first: with
    // 128 bits, K3 comes from key bytes 0-7.
    if (bits >= 112) {
        keySchedule(key, k1);
        keySchedule(key + 8, k2);
        keySchedule(bits >= 168 ? key + 16 : key, k3);
        // encryption: E(K1) D(K2) E(K3); decryption: D(K3) E(K2) D(K1)
        std::memcpy(m_enc, k1, sizeof k1);
        // The middle stage decrypts under K2 by reversing its rounds, so one run routine serves
        // every stage and both directions.
        reverseRounds(k2, m_enc + 32);
        std::memcpy(m_enc + 64, k3, sizeof k3);
        reverseRounds(k3, m_dec);
        std::memcpy(m_dec + 32, k2, sizeof k2);
        reverseRounds(k1, m_dec + 64);
        m_triple = true;
    } else {
        keySchedule(key, m_enc);
        reverseRounds(m_enc, m_dec);
        m_triple = false;
    }
    // Writing through a volatile pointer keeps the stack copy of the key from surviving the clear.
    volatile unsigned char *w = key;
    for (int i = 0; i < 24; ++i)
        w[i] = 0;
    // For the counter modes, the IV seeds the context's counter here.
    if (ctx != nullptr && (settings.m_cipherMode == kModeCtr || settings.m_cipherMode == kModeCtrLe))
        ctx->m_ctr.setCounter(settings.m_iv.getData(), settings.m_iv.getSize());
    return true;
}

void _voCryptDes::run(const uint32_t *keys, const unsigned char *in, unsigned char *out) const
{
    uint64_t x = 0;
    for (int i = 0; i < 8; ++i)
        x = (x << 8) | in[i];
    // After IP, the top 32 bits form L and the low 32 bits form R.
    x = desPermute(kDes.ip, x);
    uint32_t l = static_cast<uint32_t>(x >> 32), r = static_cast<uint32_t>(x);
    desRounds(l, r, keys);
    // Triple DES chains the three schedules stored back to back, 32 words each, while the
    // permutations run once around all 48 rounds.
    if (m_triple) {
        desRounds(l, r, keys + 32);
        desRounds(l, r, keys + 64);
    }
    // The output is written big-endian, mirroring how the input was read.
    x = desPermute(kDes.fp, (uint64_t(l) << 32) | r);
    for (int i = 7; i >= 0; --i) {
        out[i] = static_cast<unsigned char>(x);
        x >>= 8;
    }
}

void _voCryptDes::encryptBlock(const unsigned char *in, unsigned char *out) { run(m_enc, in, out); }
void _voCryptDes::decryptBlock(const unsigned char *in, unsigned char *out) { run(m_dec, in, out); }

} // namespace vorlane
