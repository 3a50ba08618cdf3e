/*
 * Implements the AES block cipher for _voCryptAes2 in two ways: a portable T-table path built from
 * tables computed at compile time, and a path on the x86 AES instructions, with a 256-bit vector
 * variant that takes sixteen blocks per group. setKey expands the key once into big-endian
 * round-key words for the table path and byte copies for the instruction path, and records whether
 * the instruction and wide paths are used; the block and bulk methods branch on those flags. Bulk
 * methods let the wide path take whole groups of sixteen first and finish the rest eight or one
 * block at a time. The chaining or counter bytes passed in are updated, so the next call continues
 * where this one stopped, and without the instructions each bulk method defers to the _voCrypt
 * base class.
 */
#include "lib/crypto/Aes.h"

#include <cstring>

#include "lib/crypto/VectorIntrinsics.h"

#include "lib/core/LogBase.h"
#include "lib/core/MemUtils.h"
#include "lib/crypto/HashBytes.h"
#include "lib/crypto/SymSettings.h"

namespace vorlane {

namespace {

// ---- constant tables, computed at compile time from the field arithmetic -------------

constexpr uint8_t xtime(uint8_t x) { return static_cast<uint8_t>((x << 1) ^ ((x & 0x80) ? 0x1B : 0)); }

// Multiplies two bytes in the AES field by shift-and-add: each set bit of b, lowest first, XORs in
// the current a, and a is doubled by xtime between bits. Example gmul(3, 3): bit 0 gives r = 3 and
// a becomes 6, bit 1 gives r = 3 ^ 6 = 5, so the result is 5. The loop ends after at most eight
// passes because b loses a bit each time.
constexpr uint8_t gmul(uint8_t a, uint8_t b)
{
    uint8_t r = 0;
    while (b) {
        if (b & 1)
            r ^= a;
        a = xtime(a);
        b >>= 1;
    }
    return r;
}

// Holds the forward S-box, its inverse, and four byte-rotated copies each of the forward and
// inverse round tables: 512 bytes plus two times 4 KB.
struct AesTables {
    uint8_t sbox[256];
    uint8_t inv[256];
    // te[0][x] packs the MixColumns column for s = sbox[x] as 2s, s, s, 3s from the top byte down,
    // and te[k] is that word rotated right by 8k bits, so one lookup per state byte does SubBytes
    // and MixColumns together.
    uint32_t te[4][256];
    // Same layout for the inverse direction: built from inv[x] with the coefficients 14, 9, 13,
    // 11.
    uint32_t td[4][256];
};

// Rotates a word right by one byte, e.g. 0xAABBCCDD becomes 0xDDAABBCC; this derives te[1..3] and
// td[1..3] from te[0] and td[0].
constexpr uint32_t rotr8(uint32_t x) { return (x >> 8) | (x << 24); }

// Every table is filled inside a constant expression, so kT is fixed when compiled and needs no
// run-time initialisation.
constexpr AesTables makeAesTables()
{
    AesTables t{};
    // S-box: multiplicative inverse followed by the affine transform.
    for (int x = 0; x < 256; ++x) {
        // The multiplicative inverse is found by trying each y until the product is 1; 0 has no
        // inverse and stays 0.
        uint8_t invx = 0;
        if (x != 0) {
            for (int y = 1; y < 256; ++y) {
                if (gmul(static_cast<uint8_t>(x), static_cast<uint8_t>(y)) == 1) {
                    invx = static_cast<uint8_t>(y);
                    break;
                }
            }
        }
        uint8_t s = invx;
        // The affine step: r becomes s XORed with its left rotations by 1, 2, 3 and 4 bits, then
        // the constant is XORed in.
        uint8_t r = s;
        for (int k = 1; k <= 4; ++k) {
            s = static_cast<uint8_t>((s << 1) | (s >> 7));
            r ^= s;
        }
        r ^= 0x63;
        t.sbox[x] = r;
        // The S-box is a bijection, so recording each output's input as it is produced fills the
        // whole inverse table in the same pass.
        t.inv[r] = static_cast<uint8_t>(x);
    }
    for (int x = 0; x < 256; ++x) {
        uint8_t s = t.sbox[x];
        uint32_t e = (uint32_t(gmul(s, 2)) << 24) | (uint32_t(s) << 16) | (uint32_t(s) << 8) | gmul(s, 3);
        uint8_t i = t.inv[x];
        uint32_t d = (uint32_t(gmul(i, 14)) << 24) | (uint32_t(gmul(i, 9)) << 16) | (uint32_t(gmul(i, 13)) << 8) |
                     gmul(i, 11);
        // Copy k is the k-th right byte rotation of the word built above.
        for (int k = 0; k < 4; ++k) {
            t.te[k][x] = e;
            t.td[k][x] = d;
            e = rotr8(e);
            d = rotr8(d);
        }
    }
    return t;
}

// Computed once at compile time; every lookup in this file reads it.
constexpr AesTables kT = makeAesTables();

// Applies the S-box to each of the four bytes of a word separately, as the key schedule needs.
inline uint32_t subWord(uint32_t w)
{
    return (uint32_t(kT.sbox[w >> 24]) << 24) | (uint32_t(kT.sbox[(w >> 16) & 255]) << 16) |
           (uint32_t(kT.sbox[(w >> 8) & 255]) << 8) | kT.sbox[w & 255];
}

// InvMixColumns of a round-key word.
inline uint32_t invMixWord(uint32_t w)
{
    // td[k] holds inverse S-box outputs times the InvMixColumns coefficients, so sending each byte
    // through the forward S-box first cancels the inverse S-box and leaves InvMixColumns alone on
    // the original bytes.
    return kT.td[0][kT.sbox[w >> 24]] ^ kT.td[1][kT.sbox[(w >> 16) & 255]] ^ kT.td[2][kT.sbox[(w >> 8) & 255]] ^
           kT.td[3][kT.sbox[w & 255]];
}

// ---- AES instructions --------------------------------------------------------------------

#define VO_AESNI __attribute__((target("aes,sse4.1")))

// One block: XOR with rk[0], rounds - 1 full rounds, then the last round without MixColumns; rk
// must hold rounds + 1 keys of 16 bytes.
VO_AESNI inline __m128i niEncrypt(const __m128i *rk, int rounds, __m128i b)
{
    b = _mm_xor_si128(b, rk[0]);
    for (int r = 1; r < rounds; ++r)
        b = _mm_aesenc_si128(b, rk[r]);
    return _mm_aesenclast_si128(b, rk[rounds]);
}

// Same shape for decryption; rk must be the schedule from niSetDecKeys, not the encryption keys.
VO_AESNI inline __m128i niDecrypt(const __m128i *rk, int rounds, __m128i b)
{
    b = _mm_xor_si128(b, rk[0]);
    for (int r = 1; r < rounds; ++r)
        b = _mm_aesdec_si128(b, rk[r]);
    return _mm_aesdeclast_si128(b, rk[rounds]);
}

// Eight blocks through the rounds side by side so the instruction latency overlaps.
#define VO_NI_ROUNDS8(OP, LAST, rk, rounds, b)                                                                \
    do {                                                                                                      \
        for (int i_ = 0; i_ < 8; ++i_)                                                                        \
            b[i_] = _mm_xor_si128(b[i_], rk[0]);                                                              \
        for (int r_ = 1; r_ < rounds; ++r_) {                                                                 \
            __m128i k_ = rk[r_];                                                                              \
            for (int i_ = 0; i_ < 8; ++i_)                                                                    \
                b[i_] = OP(b[i_], k_);                                                                        \
        }                                                                                                     \
        for (int i_ = 0; i_ < 8; ++i_)                                                                        \
            b[i_] = LAST(b[i_], rk[rounds]);                                                                  \
    } while (0)

// Builds the schedule the decryption instructions expect: encryption keys in reverse order, with
// InvMixColumns on all but the two ends. For 10 rounds: d[0] = e[10], d[1..9] = aesimc of e[9..1],
// d[10] = e[0].
VO_AESNI void niSetDecKeys(const unsigned char *enc, unsigned char *dec, int rounds)
{
    const __m128i *e = reinterpret_cast<const __m128i *>(enc);
    __m128i *d = reinterpret_cast<__m128i *>(dec);
    d[0] = e[rounds];
    for (int r = 1; r < rounds; ++r)
        d[r] = _mm_aesimc_si128(e[rounds - r]);
    d[rounds] = e[0];
}

// Runs of blocks in one direction, eight at a time so the rounds of the eight overlap.
template <bool Decrypt>
VO_AESNI void niBlocks(const unsigned char *keys, int rounds, const unsigned char *in, unsigned char *out,
                       uint32_t blocks)
{
    const __m128i *rk = reinterpret_cast<const __m128i *>(keys);
    // Groups of eight go through the interleaved rounds; a remainder under eight is done singly
    // below, so 13 blocks are one group plus five single blocks.
    while (blocks >= 8) {
        __m128i b[8];
        for (int i = 0; i < 8; ++i)
            b[i] = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + 16 * i));
        if constexpr (Decrypt)
            VO_NI_ROUNDS8(_mm_aesdec_si128, _mm_aesdeclast_si128, rk, rounds, b);
        else
            VO_NI_ROUNDS8(_mm_aesenc_si128, _mm_aesenclast_si128, rk, rounds, b);
        for (int i = 0; i < 8; ++i)
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 16 * i), b[i]);
        in += 128;
        out += 128;
        blocks -= 8;
    }
    for (; blocks; --blocks, in += 16, out += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out),
                         Decrypt ? niDecrypt(rk, rounds, v) : niEncrypt(rk, rounds, v));
    }
}

// CBC encryption cannot overlap blocks, because each block's input is XORed with the ciphertext
// before it, so blocks go strictly one after another. chain holds the starting chaining block on
// entry and the last ciphertext written on exit. Returns true in every case.
VO_AESNI bool niCbcEncrypt(const unsigned char *keys, int rounds, unsigned char *chain, const unsigned char *in,
                           unsigned char *out, uint32_t blocks)
{
    const __m128i *rk = reinterpret_cast<const __m128i *>(keys);
    __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(chain));
    for (; blocks; --blocks, in += 16, out += 16) {
        x = niEncrypt(rk, rounds, _mm_xor_si128(x, _mm_loadu_si128(reinterpret_cast<const __m128i *>(in))));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out), x);
    }
    _mm_storeu_si128(reinterpret_cast<__m128i *>(chain), x);
    return true;
}

// CBC decryption eight blocks at a time: the eight run through the rounds side by side, and
// the XOR with the previous ciphertext rides on the last round key.
VO_AESNI void niCbcDecrypt(const unsigned char *keys, int rounds, unsigned char *chain, const unsigned char *in,
                           unsigned char *out, uint32_t blocks)
{
    const __m128i *rk = reinterpret_cast<const __m128i *>(keys);
    // prev is the ciphertext block before the block being finished, starting from the chaining
    // block.
    __m128i prev = _mm_loadu_si128(reinterpret_cast<const __m128i *>(chain));
    while (blocks >= 8) {
        __m128i b[8];
        for (int i = 0; i < 8; ++i)
            b[i] = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i *>(in + 16 * i)), rk[0]);
        for (int r = 1; r < rounds; ++r) {
            const __m128i k = rk[r];
            for (int i = 0; i < 8; ++i)
                b[i] = _mm_aesdec_si128(b[i], k);
        }
        // The previous ciphertext blocks are read again rather than held: the registers go
        // to the blocks in flight.
        for (int i = 0; i < 8; ++i) {
            // The last round only XORs its key at the end, so folding the previous ciphertext into
            // that key yields the plaintext directly; block 0 of the group pairs with prev, each
            // other block with the input block before it.
            const __m128i before = i == 0 ? prev : _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + 16 * (i - 1)));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 16 * i),
                             _mm_aesdeclast_si128(b[i], _mm_xor_si128(rk[rounds], before)));
        }
        // Block 7 of this group, at offset 112, is the chaining value for the next group.
        prev = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + 112));
        in += 128;
        out += 128;
        blocks -= 8;
    }
    for (; blocks; --blocks, in += 16, out += 16) {
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out), _mm_xor_si128(niDecrypt(rk, rounds, c), prev));
        prev = c;
    }
    // chain ends as the last ciphertext block read, so a following call continues the same chain.
    _mm_storeu_si128(reinterpret_cast<__m128i *>(chain), prev);
}

// Adds k to a 128-bit big-endian counter held in a byte-reversed register.
VO_AESNI inline __m128i bswap128(__m128i v)
{
    // Reverses all sixteen bytes, turning a register built from the big-endian (hi, lo) halves
    // into the counter's byte order in memory.
    return _mm_shuffle_epi8(v, _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15));
}

VO_AESNI void niCtrXor(const unsigned char *keys, int rounds, unsigned char *counter, const unsigned char *in,
                       unsigned char *out, uint32_t blocks)
{
    const __m128i *rk = reinterpret_cast<const __m128i *>(keys);
    // The counter as two 64-bit halves of a 128-bit big-endian number.
    uint64_t hi = 0, lo = 0;
    // Reads the 16 counter bytes as one big-endian number: bytes 0..7 into hi, bytes 8..15 into
    // lo.
    for (int i = 0; i < 8; ++i) {
        hi = (hi << 8) | counter[i];
        lo = (lo << 8) | counter[8 + i];
    }
// make builds the counter block for (hi, lo); step adds one and carries into hi when lo wraps,
// e.g. lo = 0xFFFFFFFFFFFFFFFF becomes 0 and hi grows by one.
#define make(h, l) bswap128(_mm_set_epi64x(static_cast<long long>(h), static_cast<long long>(l)))
#define step()                                                                                                  \
    do {                                                                                                        \
        if (++lo == 0)                                                                                          \
            ++hi;                                                                                               \
    } while (0)
    while (blocks >= 8) {
        __m128i b[8];
        for (int i = 0; i < 8; ++i) {
            // Each block takes the current value and then the counter advances, so the counter
            // given on entry is the first block's counter.
            b[i] = make(hi, lo);
            step();
        }
        VO_NI_ROUNDS8(_mm_aesenc_si128, _mm_aesenclast_si128, rk, rounds, b);
        for (int i = 0; i < 8; ++i)
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 16 * i),
                             _mm_xor_si128(b[i], _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + 16 * i))));
        in += 128;
        out += 128;
        blocks -= 8;
    }
    for (; blocks; --blocks, in += 16, out += 16) {
        __m128i k = niEncrypt(rk, rounds, make(hi, lo));
        step();
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out),
                         _mm_xor_si128(k, _mm_loadu_si128(reinterpret_cast<const __m128i *>(in))));
    }
    // Writes the advanced counter back big-endian, so the next call starts at the first value not
    // yet used.
    for (int i = 7; i >= 0; --i) {
        counter[i] = static_cast<unsigned char>(hi);
        counter[8 + i] = static_cast<unsigned char>(lo);
        hi >>= 8;
        lo >>= 8;
    }
#undef make
#undef step
}

VO_AESNI void niCtr32Xor(const unsigned char *keys, int rounds, unsigned char *y, const unsigned char *in,
                         unsigned char *out, uint32_t blocks)
{
    const __m128i *rk = reinterpret_cast<const __m128i *>(keys);
    // Only bytes 12..15 of y change; bytes 0..11 are copied into every counter block unchanged.
    uint32_t c = loadBe32(y + 12);
    __m128i base = _mm_loadu_si128(reinterpret_cast<const __m128i *>(y));
    // The counter word goes into bytes 12..15 in big-endian order.
#define make(v) _mm_insert_epi32(base, static_cast<int>(__builtin_bswap32(v)), 3)
    while (blocks >= 8) {
        __m128i b[8];
        for (int i = 0; i < 8; ++i)
            b[i] = make(++c);
        VO_NI_ROUNDS8(_mm_aesenc_si128, _mm_aesenclast_si128, rk, rounds, b);
        for (int i = 0; i < 8; ++i)
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 16 * i),
                             _mm_xor_si128(b[i], _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + 16 * i))));
        in += 128;
        out += 128;
        blocks -= 8;
    }
    for (; blocks; --blocks, in += 16, out += 16) {
        __m128i k = niEncrypt(rk, rounds, make(++c));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out),
                         _mm_xor_si128(k, _mm_loadu_si128(reinterpret_cast<const __m128i *>(in))));
    }
    storeBe32(y + 12, c);
#undef make
}

// ---- 256-bit vector AES: two blocks per instruction ----------------------------------------

#define VO_WIDE __attribute__((target("vaes,vpclmulqdq,avx2,aes,sse4.1")))

// lo goes to the lower lane, which a store writes first, so lo's block comes first in memory.
VO_WIDE inline __m256i pair(__m128i lo, __m128i hi) { return _mm256_set_m128i(hi, lo); }

// Sixteen blocks (eight registers) through the rounds; b holds the whitened input.
VO_WIDE inline void wideRounds16(const __m128i *rk, int rounds, __m256i *b)
{
    // b must already be XORed with rk[0]; each round key is broadcast to both lanes so both blocks
    // of a register share it.
    for (int r = 1; r < rounds; ++r) {
        const __m256i k = _mm256_broadcastsi128_si256(rk[r]);
        for (int i = 0; i < 8; ++i)
            b[i] = _mm256_aesenc_epi128(b[i], k);
    }
    const __m256i k = _mm256_broadcastsi128_si256(rk[rounds]);
    for (int i = 0; i < 8; ++i)
        b[i] = _mm256_aesenclast_epi128(b[i], k);
}

// Follows niCtr32Xor's counter rule (word plus one before use) and writes the word back, so
// niCtr32Xor continues exactly after it. Only whole groups of sixteen are done; the return value
// is that count, a multiple of 16.
VO_WIDE uint32_t wideCtr32Xor(const unsigned char *keys, int rounds, unsigned char *y, const unsigned char *in,
                              unsigned char *out, uint32_t blocks)
{
    const __m128i *rk = reinterpret_cast<const __m128i *>(keys);
    uint32_t c = loadBe32(y + 12);
    const __m128i base = _mm_loadu_si128(reinterpret_cast<const __m128i *>(y));
    const __m256i k0 = _mm256_broadcastsi128_si256(rk[0]);
    uint32_t done = 0;
    // done never exceeds blocks, so the unsigned difference cannot wrap.
    while (blocks - done >= 16) {
        __m256i b[8];
        for (int i = 0; i < 8; ++i) {
            // Each register carries two consecutive counters, c + 1 in the low lane and c + 2 in
            // the high lane.
            const __m128i lo = _mm_insert_epi32(base, static_cast<int>(__builtin_bswap32(c + 1)), 3);
            const __m128i hi = _mm_insert_epi32(base, static_cast<int>(__builtin_bswap32(c + 2)), 3);
            c += 2;
            b[i] = _mm256_xor_si256(pair(lo, hi), k0);
        }
        wideRounds16(rk, rounds, b);
        for (int i = 0; i < 8; ++i) {
            const __m256i m = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(in + 32 * i));
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + 32 * i), _mm256_xor_si256(m, b[i]));
        }
        in += 256;
        out += 256;
        done += 16;
    }
    storeBe32(y + 12, c);
    return done;
}

// 128-bit counter form: as in niCtrXor the entry value is used for the first block, and the
// counter is written back after the groups so niCtrXor carries on from it.
VO_WIDE uint32_t wideCtrXor(const unsigned char *keys, int rounds, unsigned char *counter, const unsigned char *in,
                            unsigned char *out, uint32_t blocks)
{
    const __m128i *rk = reinterpret_cast<const __m128i *>(keys);
    uint64_t hi = 0, lo = 0;
    for (int i = 0; i < 8; ++i) {
        hi = (hi << 8) | counter[i];
        lo = (lo << 8) | counter[8 + i];
    }
    const __m128i swap = _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    const __m256i k0 = _mm256_broadcastsi128_si256(rk[0]);
    uint32_t done = 0;
    while (blocks - done >= 16) {
        __m256i b[8];
        __m128i blk[2];
        for (int i = 0; i < 8; ++i) {
            for (int j = 0; j < 2; ++j) {
                // The byte reversal turns the (hi, lo) register into the big-endian byte order of
                // the counter block.
                blk[j] = _mm_shuffle_epi8(_mm_set_epi64x(static_cast<long long>(hi), static_cast<long long>(lo)), swap);
                if (++lo == 0)
                    ++hi;
            }
            b[i] = _mm256_xor_si256(pair(blk[0], blk[1]), k0);
        }
        wideRounds16(rk, rounds, b);
        for (int i = 0; i < 8; ++i) {
            const __m256i m = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(in + 32 * i));
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + 32 * i), _mm256_xor_si256(m, b[i]));
        }
        in += 256;
        out += 256;
        done += 16;
    }
    for (int i = 7; i >= 0; --i) {
        counter[i] = static_cast<unsigned char>(hi);
        counter[8 + i] = static_cast<unsigned char>(lo);
        hi >>= 8;
        lo >>= 8;
    }
    return done;
}

// Whole blocks, sixteen at a time (encrypt or decrypt with the given round keys); returns
// the number of blocks done.
VO_WIDE uint32_t wideBlocks(bool decrypt, const unsigned char *keys, int rounds, const unsigned char *in,
                            unsigned char *out, uint32_t blocks)
{
    // decrypt only picks the instructions; the caller must pass the matching schedule, m_niDec for
    // decryption. A remainder under sixteen is left undone.
    const __m128i *rk = reinterpret_cast<const __m128i *>(keys);
    uint32_t done = 0;
    while (blocks - done >= 16) {
        __m256i b[8];
        const __m256i k0 = _mm256_broadcastsi128_si256(rk[0]);
        for (int i = 0; i < 8; ++i)
            b[i] = _mm256_xor_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(in + 32 * i)), k0);
        if (decrypt) {
            for (int r = 1; r < rounds; ++r) {
                const __m256i k = _mm256_broadcastsi128_si256(rk[r]);
                for (int i = 0; i < 8; ++i)
                    b[i] = _mm256_aesdec_epi128(b[i], k);
            }
            const __m256i k = _mm256_broadcastsi128_si256(rk[rounds]);
            for (int i = 0; i < 8; ++i)
                b[i] = _mm256_aesdeclast_epi128(b[i], k);
        } else {
            wideRounds16(rk, rounds, b);
        }
        for (int i = 0; i < 8; ++i)
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + 32 * i), b[i]);
        in += 256;
        out += 256;
        done += 16;
    }
    return done;
}

// CBC decryption sixteen blocks at a time, two per instruction; the chaining block moves
// to the last ciphertext block done. Returns the number of blocks done.
VO_WIDE uint32_t wideCbcDecrypt(const unsigned char *keys, int rounds, unsigned char *chain, const unsigned char *in,
                                unsigned char *out, uint32_t blocks)
{
    const __m128i *rk = reinterpret_cast<const __m128i *>(keys);
    uint32_t done = 0;
    __m128i prev = _mm_loadu_si128(reinterpret_cast<const __m128i *>(chain));
    while (blocks - done >= 16) {
        __m256i b[8], c[8];
        const __m256i k0 = _mm256_broadcastsi128_si256(rk[0]);
        for (int i = 0; i < 8; ++i) {
            c[i] = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(in + 32 * i));
            b[i] = _mm256_xor_si256(c[i], k0);
        }
        for (int r = 1; r < rounds; ++r) {
            const __m256i k = _mm256_broadcastsi128_si256(rk[r]);
            for (int i = 0; i < 8; ++i)
                b[i] = _mm256_aesdec_epi128(b[i], k);
        }
        const __m256i kl = _mm256_broadcastsi128_si256(rk[rounds]);
        for (int i = 0; i < 8; ++i) {
            // The ciphertext blocks before the pair's two blocks.
            const __m256i chainPair = i == 0 ? _mm256_set_m128i(_mm256_castsi256_si128(c[0]), prev)
                                             : _mm256_loadu_si256(reinterpret_cast<const __m256i *>(in + 32 * i - 16));
            // chainPair for register i holds input blocks 2i - 1 and 2i; for i = 0 the low lane is
            // prev and the high lane is block 0. XORed into the last key, it yields plaintext as
            // in niCbcDecrypt.
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + 32 * i),
                                _mm256_aesdeclast_epi128(b[i], _mm256_xor_si256(kl, chainPair)));
        }
        // The high lane of c[7] is block 15, the chaining value for the next group.
        prev = _mm256_extracti128_si256(c[7], 1);
        in += 256;
        out += 256;
        done += 16;
    }
    _mm_storeu_si128(reinterpret_cast<__m128i *>(chain), prev);
    return done;
}

// The portable T-table cipher for one block. Decryption walks its rows the other way, which
// is the same walk with byte columns 1 and 3 trading places; so both directions run this
// code, the inverse with those two columns (and their round-key words) swapped.
template <bool Inverse>
__attribute__((always_inline)) inline void tableBlock(const uint32_t *rk, int rounds, const unsigned char *in,
                                                      unsigned char *out)
{
    constexpr int C1 = Inverse ? 3 : 1;
    constexpr int C3 = Inverse ? 1 : 3;
    const auto &T = Inverse ? kT.td : kT.te;
    const uint8_t *S = Inverse ? kT.inv : kT.sbox;
    // State words are loaded big-endian and XORed with the first round key; in the inverse, words
    // 1 and 3 come from the swapped columns.
    uint32_t s0 = loadBe32(in) ^ rk[0], s1 = loadBe32(in + 4 * C1) ^ rk[C1], s2 = loadBe32(in + 8) ^ rk[2],
             s3 = loadBe32(in + 4 * C3) ^ rk[C3];
    const auto &T0 = T[0], &T1 = T[1], &T2 = T[2], &T3 = T[3];
    for (int r = 1; r < rounds; ++r) {
        // rk moves four words per round, so after the loop and the step below it points at the
        // final round's words, 4 * rounds words in.
        rk += 4;
        uint32_t t0 = T0[s0 >> 24] ^ T1[(s1 >> 16) & 255] ^ T2[(s2 >> 8) & 255] ^ T3[s3 & 255] ^ rk[0];
        uint32_t t1 = T0[s1 >> 24] ^ T1[(s2 >> 16) & 255] ^ T2[(s3 >> 8) & 255] ^ T3[s0 & 255] ^ rk[C1];
        uint32_t t2 = T0[s2 >> 24] ^ T1[(s3 >> 16) & 255] ^ T2[(s0 >> 8) & 255] ^ T3[s1 & 255] ^ rk[2];
        uint32_t t3 = T0[s3 >> 24] ^ T1[(s0 >> 16) & 255] ^ T2[(s1 >> 8) & 255] ^ T3[s2 & 255] ^ rk[C3];
        s0 = t0;
        s1 = t1;
        s2 = t2;
        s3 = t3;
    }
    rk += 4;
    // The last round has no MixColumns, so it uses plain S-box bytes (forward or inverse) instead
    // of the round tables.
    auto last = [&](uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t k) {
        return ((uint32_t(S[a >> 24]) << 24) | (uint32_t(S[(b >> 16) & 255]) << 16) |
                (uint32_t(S[(c >> 8) & 255]) << 8) | S[d & 255]) ^
               k;
    };
    storeBe32(out, last(s0, s1, s2, s3, rk[0]));
    storeBe32(out + 4 * C1, last(s1, s2, s3, s0, rk[C1]));
    storeBe32(out + 8, last(s2, s3, s0, s1, rk[2]));
    storeBe32(out + 4 * C3, last(s3, s0, s1, s2, rk[C3]));
}

// The wide path takes what it can of a run (whole groups); the rest is left for the
// single-width path: the pointers and count are moved past what was done.
template <typename WideRun>
inline void wideFirst(bool useWide, const unsigned char *&in, unsigned char *&out, uint32_t &blocks, WideRun run)
{
    // With the wide path off nothing is consumed. With it on and 45 blocks, run returns 32, the
    // pointers move 512 bytes and 13 blocks remain.
    if (!useWide)
        return;
    const uint32_t done = run(in, out, blocks);
    in += 16 * done;
    out += 16 * done;
    blocks -= done;
}

} // namespace

// ---- _voCryptAes2 ------------------------------------------------------------------------

_voCryptAes2::_voCryptAes2() : _voCrypt(kCryptAes, "aes", 16, 16)
{
    // Zeroed so an object that was never keyed holds defined values.
    std::memset(m_encKeys, 0, sizeof m_encKeys);
    std::memset(m_decKeys, 0, sizeof m_decKeys);
    std::memset(m_niEnc, 0, sizeof m_niEnc);
    std::memset(m_niDec, 0, sizeof m_niDec);
}

// Wipes all four schedules, both the word form and the instruction byte form.
_voCryptAes2::~_voCryptAes2()
{
    // Round keys are key material.
    secureWipe(m_encKeys, sizeof m_encKeys);
    secureWipe(m_decKeys, sizeof m_decKeys);
    secureWipe(m_niEnc, sizeof m_niEnc);
    secureWipe(m_niDec, sizeof m_niDec);
}

void _voCryptAes2::setKey(const unsigned char *key, uint32_t keyBytes)
{
    // 16, 24 or 32 key bytes give nk 4, 6 or 8 and 10, 12 or 14 rounds, so 44, 52 or 60 words. Any
    // other length is treated as nk 8, e.g. 20 bytes gives nk 5, which becomes 8, and 32 bytes are
    // then read from key.
    uint32_t nk = keyBytes / 4;
    if (nk != 4 && nk != 6 && nk != 8)
        nk = 8;
    m_rounds = static_cast<int32_t>(nk) + 6;
    const uint32_t total = 4 * (static_cast<uint32_t>(m_rounds) + 1);
    for (uint32_t i = 0; i < nk; ++i)
        m_encKeys[i] = loadBe32(key + 4 * i);
    // rcon starts at 1 and is doubled in the field at each use: 1, 2, 4, ..., 0x80, then 0x1B.
    uint32_t rcon = 1;
    for (uint32_t i = nk; i < total; ++i) {
        uint32_t t = m_encKeys[i - 1];
        // Each nk-th word is rotated left one byte, substituted and XORed with rcon in its top
        // byte; only 256-bit keys also substitute the word four past each such boundary.
        if (i % nk == 0) {
            t = subWord((t << 8) | (t >> 24)) ^ (rcon << 24);
            rcon = xtime(static_cast<uint8_t>(rcon));
        } else if (nk > 6 && i % nk == 4) {
            t = subWord(t);
        }
        m_encKeys[i] = m_encKeys[i - nk] ^ t;
    }
    // Equivalent inverse cipher: reversed round order, InvMixColumns on the middle rounds.
    const int nr = m_rounds;
    // Decryption round r uses encryption round nr - r; the inner rounds get InvMixColumns so the
    // inverse cipher can run the same table walk as encryption.
    for (int r = 0; r <= nr; ++r) {
        for (int c = 0; c < 4; ++c) {
            uint32_t w = m_encKeys[4 * (nr - r) + c];
            m_decKeys[4 * r + c] = (r == 0 || r == nr) ? w : invMixWord(w);
        }
    }
    // The same words stored as big-endian bytes, the byte layout the AES instructions load.
    for (uint32_t i = 0; i < total; ++i)
        storeBe32(m_niEnc + 4 * i, m_encKeys[i]);
    // Chosen on each setKey; m_niDec is built only when the instructions are used, while m_decKeys
    // is built either way for the table path.
    m_useNi = CipherHardware::useAesNi();
    m_useWide = m_useNi && CipherHardware::useWide();
    if (m_useNi)
        niSetDecKeys(m_niEnc, m_niDec, nr);
}

bool _voCryptAes2::initCrypt(bool /*encrypt*/, _voSymSettings &settings, _voCryptContext *ctx, LogBase &log)
{
    LogContextExitor lc(log, "initCrypt_aes2");
    // The XTS tweak is encrypted once here by a separate cipher keyed from m_xtsKey2, using the
    // primary key's length capped at 32 bytes, and saved in ctx->m_xtsTweak. Without a context
    // only an error is logged and the main key is still set below.
    if (settings.m_cipherMode == kModeXts) {
        if (ctx == nullptr) {
            log.logError("No context for XTS mode!");
        } else {
            uint32_t n = settings.m_key.getSize();
            if (n > 32)
                n = 32;
            _voCryptAes2 tweakCipher;
            _voSymSettings ts;
            ts.m_cipherMode = kModeEcb;
            ts.m_paddingScheme = 3;
            ts.m_keyLength = static_cast<int32_t>(n * 8);
            ts.setKeyBytes(settings.m_xtsKey2, n);
            tweakCipher.initCrypt(true, ts, nullptr, log);
            unsigned char tweak[16];
            if (settings.m_xtsTweakFromUnitNumber) {
                // The data unit number goes little-endian into bytes 0..7 and bytes 8..15 are
                // zero; unit 0x0102 gives bytes 02 01 00 00 ....
                uint64_t u = settings.m_xtsDataUnitNumber;
                for (int i = 0; i < 8; ++i) {
                    tweak[i] = static_cast<unsigned char>(u);
                    u >>= 8;
                }
                std::memset(tweak + 8, 0, 8);
            } else {
                std::memcpy(tweak, settings.m_xtsTweak, 16);
            }
            tweakCipher.encryptBlock(tweak, ctx->m_xtsTweak);
        }
    }
    int32_t bits = settings.m_keyLength;
    // Rounds the length up to 128, 192 or 256 bits and writes it back: 100 gives 128, 129 gives
    // 192, 200 gives 256.
    bits = bits > 192 ? 256 : (bits > 128 ? 192 : 128);
    settings.m_keyLength = bits;
    // The key is copied into a zeroed 32-byte block, so a short key is zero-padded and bytes past
    // 32 are ignored; a 10-byte key at 128 bits uses those 10 bytes and six zeros.
    unsigned char keyBlock[32] = {0};
    uint32_t have = settings.m_key.getSize();
    if (have > 32)
        have = 32;
    if (have)
        std::memcpy(keyBlock, settings.m_key.getData(), have);
    setKey(keyBlock, static_cast<uint32_t>(bits / 8));
    // Wiped once setKey has expanded it, since it holds the raw key.
    secureWipe(keyBlock, 32);
    // The counter is set only for the two CTR modes and only when a context is given.
    if (ctx != nullptr && (settings.m_cipherMode == kModeCtr || settings.m_cipherMode == kModeCtrLe))
        ctx->m_ctr.setCounter(settings.m_iv.getData(), settings.m_iv.getSize());
    // The only return, so initialisation reports success in every case.
    return true;
}

void _voCryptAes2::encryptBlock(const unsigned char *in, unsigned char *out)
{
    // A count of 1 makes niBlocks skip its group loop and run one single block.
    if (m_useNi) {
        niBlocks<false>(m_niEnc, m_rounds, in, out, 1);
        return;
    }
    tableBlock<false>(m_encKeys, m_rounds, in, out);
}

void _voCryptAes2::decryptBlock(const unsigned char *in, unsigned char *out)
{
    if (m_useNi) {
        niBlocks<true>(m_niDec, m_rounds, in, out, 1);
        return;
    }
    // m_decKeys is in the equivalent-inverse form that tableBlock<true> expects.
    tableBlock<true>(m_decKeys, m_rounds, in, out);
}

void _voCryptAes2::encryptBlocks(const unsigned char *in, unsigned char *out, uint32_t blocks)
{
    if (m_useNi) {
        wideFirst(m_useWide, in, out, blocks, [&](const unsigned char *i, unsigned char *o, uint32_t b) {
            return wideBlocks(false, m_niEnc, m_rounds, i, o, b);
        });
        // Gets what wideFirst left: 45 blocks become 32 on the wide path, then one group of eight
        // and five single blocks here.
        niBlocks<false>(m_niEnc, m_rounds, in, out, blocks);
        return;
    }
    _voCrypt::encryptBlocks(in, out, blocks);
}

void _voCryptAes2::decryptBlocks(const unsigned char *in, unsigned char *out, uint32_t blocks)
{
    if (m_useNi) {
        wideFirst(m_useWide, in, out, blocks, [&](const unsigned char *i, unsigned char *o, uint32_t b) {
            return wideBlocks(true, m_niDec, m_rounds, i, o, b);
        });
        // Decryption uses m_niDec on both passes, the reversed schedule built in setKey.
        niBlocks<true>(m_niDec, m_rounds, in, out, blocks);
        return;
    }
    _voCrypt::decryptBlocks(in, out, blocks);
}

void _voCryptAes2::cbcDecryptBlocks(unsigned char *chain, const unsigned char *in, unsigned char *out,
                                    uint32_t blocks)
{
    if (m_useNi) {
        wideFirst(m_useWide, in, out, blocks, [&](const unsigned char *i, unsigned char *o, uint32_t b) {
            return wideCbcDecrypt(m_niDec, m_rounds, chain, i, o, b);
        });
        // wideCbcDecrypt has already moved chain to its last ciphertext block, so this pass
        // continues the same chain.
        niCbcDecrypt(m_niDec, m_rounds, chain, in, out, blocks);
        return;
    }
    _voCrypt::cbcDecryptBlocks(chain, in, out, blocks);
}

void _voCryptAes2::ctrKeyStreamXor(unsigned char *counter, const unsigned char *in, unsigned char *out,
                                   uint32_t blocks)
{
    if (m_useNi) {
        wideFirst(m_useWide, in, out, blocks, [&](const unsigned char *i, unsigned char *o, uint32_t b) {
            return wideCtrXor(m_niEnc, m_rounds, counter, i, o, b);
        });
        // wideCtrXor wrote the advanced counter back, and niCtrXor reloads it from there.
        niCtrXor(m_niEnc, m_rounds, counter, in, out, blocks);
        return;
    }
    _voCrypt::ctrKeyStreamXor(counter, in, out, blocks);
}

void _voCryptAes2::gcmCtr32Xor(unsigned char *y, const unsigned char *in, unsigned char *out, uint32_t blocks)
{
    if (m_useNi) {
        wideFirst(m_useWide, in, out, blocks, [&](const unsigned char *i, unsigned char *o, uint32_t b) {
            return wideCtr32Xor(m_niEnc, m_rounds, y, i, o, b);
        });
        // The counter word stored by wideCtr32Xor is the one niCtr32Xor continues from.
        niCtr32Xor(m_niEnc, m_rounds, y, in, out, blocks);
        return;
    }
    _voCrypt::gcmCtr32Xor(y, in, out, blocks);
}

bool _voCryptAes2::cbcEncrypt(_voCryptContext *ctx, const unsigned char *data, uint32_t n, DataBuffer &out,
                              LogBase &log)
{
    // An empty input succeeds before any other check, even with null data or no context, and out
    // is left unchanged.
    if (n == 0)
        return true;
    if (data == nullptr) {
        log.logError("NULL passed to CBC encryptor");
        return false;
    }
    if (n % 16 != 0) {
        log.logError("AES CBC input not a multiple of the cipher block size.");
        return false;
    }
    if (ctx == nullptr) {
        log.logError("No context for cipher mode");
        return false;
    }
    // Output is appended after whatever out already holds; old is where the new ciphertext starts.
    uint32_t old = out.getSize();
    if (!reserveForAppend(out, n)) {
        log.logError("Unable to allocate CBC encrypt output buffer.");
        return false;
    }
    unsigned char *dst = out.getData() + old;
    if (m_useNi) {
        niCbcEncrypt(m_niEnc, m_rounds, ctx->m_chain, data, dst, n / 16);
    } else {
        // x holds the running chain: each plaintext block is XORed into the previous ciphertext
        // and encrypted in place.
        unsigned char x[16];
        std::memcpy(x, ctx->m_chain, 16);
        for (uint32_t off = 0; off < n; off += 16) {
            for (int i = 0; i < 16; ++i)
                x[i] ^= data[off + i];
            encryptBlock(x, x);
            std::memcpy(dst + off, x, 16);
        }
        // Saves the last ciphertext block as the chain for the next call.
        std::memcpy(ctx->m_chain, x, 16);
    }
    // The size grows only after every block has been written.
    out.setDataSize(old + n);
    return true;
}

bool _voCryptAes2::encryptWithKey(int32_t keyBits, const char *passphrase, const DataBuffer &key,
                                  const unsigned char *data, uint32_t n, DataBuffer &out, LogBase &log)
{
    // out is cleared first, so an empty input returns true with out empty and a failed call leaves
    // nothing behind.
    out.clear();
    if (n == 0)
        return true;
    if (data == nullptr)
        return false;
    // CBC with padding scheme 0 at keyBits; a passphrase, when given, is used instead of key.
    _voSymSettings s;
    s.setKeyLength(keyBits, kCryptAes);
    s.m_cipherMode = kModeCbc;
    s.m_paddingScheme = 0;
    if (passphrase != nullptr)
        s.setKeyFromPassphrase(passphrase);
    else
        s.setKeyBytes(key.getData(), key.getSize());
    // A fresh cipher per call, so no key or chaining state carries over between calls.
    _voCryptAes2 aes;
    DataBuffer in;
    if (!in.append(data, n))
        return false;
    in.setSecure(true);
    return aes.encryptAll(s, in, out, log);
}

bool _voCryptAes2::decryptWithKey(int32_t keyBits, const char *passphrase, const DataBuffer &key,
                                  const unsigned char *data, uint32_t n, DataBuffer &out, LogBase &log)
{
    out.clear();
    if (n == 0)
        return true;
    if (data == nullptr)
        return false;
    _voSymSettings s;
    s.setKeyLength(keyBits, kCryptAes);
    s.m_cipherMode = kModeCbc;
    s.m_paddingScheme = 0;
    if (passphrase != nullptr)
        s.setKeyFromPassphrase(passphrase);
    else
        s.setKeyBytes(key.getData(), key.getSize());
    _voCryptAes2 aes;
    DataBuffer in;
    // The caller's bytes are wrapped with borrowData instead of the append used when encrypting;
    // the const_cast is needed because borrowData takes a non-const pointer.
    in.borrowData(const_cast<unsigned char *>(data), n);
    return aes.decryptAll(s, in, out, log);
}

} // namespace vorlane
