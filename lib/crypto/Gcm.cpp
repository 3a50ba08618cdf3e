// Galois/Counter Mode over any 16-byte block cipher. GHASH runs on the carry-less multiply
// instructions when the processor has them, and on 64 KB per-context tables otherwise.
#include <cstring>

#include "lib/crypto/VectorIntrinsics.h"

#include "lib/core/LogBase.h"
#include "lib/crypto/Aes.h"
#include "lib/crypto/Cipher.h"
#include "lib/crypto/HashBytes.h"
#include "lib/crypto/SymSettings.h"

namespace vorlane {

namespace {

// Reduction of the byte shifted out of an element multiplied by x^8.
constexpr uint16_t reductionEntry(unsigned t)
{
    uint16_t r = 0;
    for (int k = 0; k < 8; ++k)
        if (t & (1u << k))
            r ^= static_cast<uint16_t>(0xE100 >> (7 - k));
    return r;
}

struct ReductionTable {
    uint16_t v[256];
};

constexpr ReductionTable makeReduction()
{
    ReductionTable t{};
    for (unsigned i = 0; i < 256; ++i)
        t.v[i] = reductionEntry(i);
    return t;
}

constexpr ReductionTable kRed = makeReduction();

inline uint64_t load64be(const unsigned char *p)
{
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i)
        v = (v << 8) | p[i];
    return v;
}

inline void store64be(unsigned char *p, uint64_t v)
{
    for (int i = 7; i >= 0; --i) {
        p[i] = static_cast<unsigned char>(v);
        v >>= 8;
    }
}

// Bitwise multiplication in GF(2^128) with the GCM bit order.
void gcmGfMult(const unsigned char *a, const unsigned char *b, unsigned char *out)
{
    uint64_t zh = 0, zl = 0;
    uint64_t vh = load64be(b), vl = load64be(b + 8);
    for (int i = 0; i < 128; ++i) {
        if (a[i / 8] & (0x80 >> (i % 8))) {
            zh ^= vh;
            zl ^= vl;
        }
        const bool lsb = vl & 1;
        vl = (vl >> 1) | (vh << 63);
        vh >>= 1;
        if (lsb)
            vh ^= 0xE100000000000000ULL;
    }
    store64be(out, zh);
    store64be(out + 8, zl);
}

void buildTables(const unsigned char *h, _voGcmContextTables &tab)
{
    // Table 0: H times every byte value in position 0 (x^0 is the top bit of byte 0).
    unsigned char single[8][16];
    std::memcpy(single[0], h, 16); // the element 0x80 is 1
    for (int k = 1; k < 8; ++k) {
        // times x: shift right one bit with reduction
        const unsigned char *p = single[k - 1];
        unsigned char *q = single[k];
        const bool lsb = p[15] & 1;
        for (int i = 15; i > 0; --i)
            q[i] = static_cast<unsigned char>((p[i] >> 1) | (p[i - 1] << 7));
        q[0] = static_cast<unsigned char>(p[0] >> 1);
        if (lsb)
            q[0] ^= 0xE1;
    }
    for (int b = 0; b < 256; ++b) {
        unsigned char *e = tab.m_t[0][b];
        std::memset(e, 0, 16);
        for (int k = 0; k < 8; ++k)
            if (b & (0x80 >> k))
                for (int i = 0; i < 16; ++i)
                    e[i] ^= single[k][i];
    }
    for (int t = 1; t < 16; ++t) {
        for (int b = 0; b < 256; ++b) {
            const unsigned char *p = tab.m_t[t - 1][b];
            unsigned char *q = tab.m_t[t][b];
            const unsigned out = p[15];
            for (int i = 15; i > 0; --i)
                q[i] = p[i - 1];
            q[0] = 0;
            q[0] ^= static_cast<unsigned char>(kRed.v[out] >> 8);
            q[1] ^= static_cast<unsigned char>(kRed.v[out]);
        }
    }
}

// X = X * H through the tables (or bitwise without them).
void gcmMultH(_voGcmContext &g, unsigned char *x)
{
    if (g.m_tables == nullptr) {
        gcmGfMult(x, g.m_h, x);
        return;
    }
    uint64_t a = 0, b = 0;
    for (int i = 0; i < 16; ++i) {
        uint64_t e0, e1;
        std::memcpy(&e0, g.m_tables->m_t[i][x[i]], 8);
        std::memcpy(&e1, g.m_tables->m_t[i][x[i]] + 8, 8);
        a ^= e0;
        b ^= e1;
    }
    std::memcpy(x, &a, 8);
    std::memcpy(x + 8, &b, 8);
}

// ---- carry-less multiply -----------------------------------------------------------------

#define VO_CLMUL __attribute__((target("pclmul,ssse3,sse4.1")))

VO_CLMUL inline __m128i bswapBytes(__m128i v)
{
    return _mm_shuffle_epi8(v, _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15));
}

VO_CLMUL inline void clmulWide(__m128i a, __m128i b, __m128i &lo, __m128i &hi)
{
    __m128i t0 = _mm_clmulepi64_si128(a, b, 0x00);
    __m128i t1 = _mm_clmulepi64_si128(a, b, 0x10);
    __m128i t2 = _mm_clmulepi64_si128(a, b, 0x01);
    __m128i t3 = _mm_clmulepi64_si128(a, b, 0x11);
    t1 = _mm_xor_si128(t1, t2);
    lo = _mm_xor_si128(t0, _mm_slli_si128(t1, 8));
    hi = _mm_xor_si128(t3, _mm_srli_si128(t1, 8));
}

// Reduces a 256-bit carry-less product of two byte-reversed elements (the bit order of
// GCM is reflected, hence the shift by one bit first). One body, compiled for each
// instruction-set variant so that it inlines without mixing encodings.
#define VO_CLMUL_REDUCE_BODY(lo, hi) \
    __m128i t7 = _mm_srli_epi32(lo, 31); \
    __m128i t8 = _mm_srli_epi32(hi, 31); \
    lo = _mm_slli_epi32(lo, 1); \
    hi = _mm_slli_epi32(hi, 1); \
    __m128i t9 = _mm_srli_si128(t7, 12); \
    t8 = _mm_slli_si128(t8, 4); \
    t7 = _mm_slli_si128(t7, 4); \
    lo = _mm_or_si128(lo, t7); \
    hi = _mm_or_si128(hi, t8); \
    hi = _mm_or_si128(hi, t9); \
\
    t7 = _mm_slli_epi32(lo, 31); \
    t8 = _mm_slli_epi32(lo, 30); \
    t9 = _mm_slli_epi32(lo, 25); \
    t7 = _mm_xor_si128(t7, t8); \
    t7 = _mm_xor_si128(t7, t9); \
    t8 = _mm_srli_si128(t7, 4); \
    t7 = _mm_slli_si128(t7, 12); \
    lo = _mm_xor_si128(lo, t7); \
    __m128i t2 = _mm_srli_epi32(lo, 1); \
    __m128i t4 = _mm_srli_epi32(lo, 2); \
    __m128i t5 = _mm_srli_epi32(lo, 7); \
    t2 = _mm_xor_si128(t2, t4); \
    t2 = _mm_xor_si128(t2, t5); \
    t2 = _mm_xor_si128(t2, t8); \
    lo = _mm_xor_si128(lo, t2); \
    return _mm_xor_si128(hi, lo);

VO_CLMUL inline __m128i clmulReduce(__m128i lo, __m128i hi)
{
    VO_CLMUL_REDUCE_BODY(lo, hi)
}

VO_CLMUL inline __m128i clmulMul(__m128i a, __m128i b)
{
    __m128i lo, hi;
    clmulWide(a, b, lo, hi);
    return clmulReduce(lo, hi);
}

// H^1 .. H^count (the 128-bit paths use eight, the 256-bit path sixteen).
VO_CLMUL void clmulPowers(const unsigned char *h, unsigned char pow[16][16], int count)
{
    __m128i hr = bswapBytes(_mm_loadu_si128(reinterpret_cast<const __m128i *>(h)));
    __m128i p = hr;
    _mm_storeu_si128(reinterpret_cast<__m128i *>(pow[0]), p);
    for (int i = 1; i < count; ++i) {
        p = clmulMul(p, hr);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(pow[i]), p);
    }
}

// X = (...((X ^ C1) H ^ C2) H ...) over whole blocks, eight at a time with one reduction.
VO_CLMUL void clmulGhash(unsigned char *x, const unsigned char pow[16][16], const unsigned char *data, uint32_t blocks)
{
    const __m128i *hp = reinterpret_cast<const __m128i *>(pow);
    __m128i acc = bswapBytes(_mm_loadu_si128(reinterpret_cast<const __m128i *>(x)));
    while (blocks >= 8) {
        __m128i lo = _mm_setzero_si128(), hi = _mm_setzero_si128();
        for (int i = 0; i < 8; ++i) {
            __m128i d = bswapBytes(_mm_loadu_si128(reinterpret_cast<const __m128i *>(data + 16 * i)));
            if (i == 0)
                d = _mm_xor_si128(d, acc);
            __m128i l, h;
            clmulWide(d, _mm_loadu_si128(hp + (7 - i)), l, h);
            lo = _mm_xor_si128(lo, l);
            hi = _mm_xor_si128(hi, h);
        }
        acc = clmulReduce(lo, hi);
        data += 128;
        blocks -= 8;
    }
    const __m128i h1 = _mm_loadu_si128(hp);
    for (; blocks; --blocks, data += 16) {
        __m128i d = bswapBytes(_mm_loadu_si128(reinterpret_cast<const __m128i *>(data)));
        acc = clmulMul(_mm_xor_si128(acc, d), h1);
    }
    _mm_storeu_si128(reinterpret_cast<__m128i *>(x), bswapBytes(acc));
}

// The three-operand AVX encodings spare the register copies that the destructive SSE forms
// of the carry-less multiply need.
#define VO_GCM_FUSED __attribute__((target("avx,aes,pclmul,ssse3,sse4.1")))

VO_GCM_FUSED inline __m128i clmulReduceFused(__m128i lo, __m128i hi)
{
    VO_CLMUL_REDUCE_BODY(lo, hi)
}

// Eight counter blocks (y's counter word plus 1 .. 8) with the first round key applied.
// While the counter's low byte does not wrap inside the group, that byte (the top byte of
// the last 32-bit lane) is stepped with a vector add.
VO_GCM_FUSED inline void counterBlocks8(__m128i base, uint32_t &c, __m128i rk0, __m128i *b)
{
    if ((c & 0xFF) <= 0xF7) {
        const __m128i now = _mm_insert_epi32(base, static_cast<int>(__builtin_bswap32(c)), 3);
        for (int i = 0; i < 8; ++i)
            b[i] = _mm_xor_si128(_mm_add_epi32(now, _mm_set_epi32((i + 1) << 24, 0, 0, 0)), rk0);
        c += 8;
        return;
    }
    for (int i = 0; i < 8; ++i)
        b[i] = _mm_xor_si128(_mm_insert_epi32(base, static_cast<int>(__builtin_bswap32(++c)), 3), rk0);
}

// Karatsuba products of eight blocks with H^8 .. H^1 (hk holds each power's two halves
// XORed), summed, with the accumulator folded into the first block, and one reduction.
struct Ghash8 {
    __m128i lo, hi, mid;
};

VO_GCM_FUSED inline void ghashStep(Ghash8 &s, const unsigned char *block, __m128i fold, __m128i h, __m128i hk,
                                   __m128i bswap)
{
    const __m128i d = _mm_xor_si128(_mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(block)), bswap),
                                    fold);
    s.lo = _mm_xor_si128(s.lo, _mm_clmulepi64_si128(d, h, 0x00));
    s.hi = _mm_xor_si128(s.hi, _mm_clmulepi64_si128(d, h, 0x11));
    s.mid = _mm_xor_si128(s.mid, _mm_clmulepi64_si128(_mm_xor_si128(d, _mm_shuffle_epi32(d, 0x4E)), hk, 0x00));
}

VO_GCM_FUSED inline __m128i ghashFinish(const Ghash8 &s)
{
    const __m128i mid = _mm_xor_si128(s.mid, _mm_xor_si128(s.lo, s.hi));
    return clmulReduceFused(_mm_xor_si128(s.lo, _mm_slli_si128(mid, 8)), _mm_xor_si128(s.hi, _mm_srli_si128(mid, 8)));
}

// The AES rounds from `first` to the last of eight counter blocks.
VO_GCM_FUSED inline void rounds8(__m128i *b, const __m128i *rk, int first, int rounds)
{
    for (int r = first; r < rounds; ++r) {
        const __m128i k = rk[r];
        for (int i = 0; i < 8; ++i)
            b[i] = _mm_aesenc_si128(b[i], k);
    }
    for (int i = 0; i < 8; ++i)
        b[i] = _mm_aesenclast_si128(b[i], rk[rounds]);
}

// The same rounds with the GHASH of eight blocks of hashData between them (the two use
// different execution units); returns the new accumulator.
VO_GCM_FUSED inline __m128i roundsAndHash(__m128i *b, const __m128i *rk, int rounds, const unsigned char *hashData,
                                          __m128i acc, const __m128i *hp, const __m128i *hk, __m128i bswap)
{
    Ghash8 s{_mm_setzero_si128(), _mm_setzero_si128(), _mm_setzero_si128()};
    // AES has at least ten rounds, so the eight hash steps fit in the first eight.
    for (int r = 1; r <= 8; ++r) {
        const __m128i k = rk[r];
        for (int i = 0; i < 8; ++i)
            b[i] = _mm_aesenc_si128(b[i], k);
        ghashStep(s, hashData + 16 * (r - 1), r == 1 ? acc : _mm_setzero_si128(), hp[8 - r], hk[8 - r], bswap);
        // Keeps each hash step beside its round: gathered up front by the compiler, the
        // products would not fit the sixteen registers.
        __asm__("" : "+x"(s.lo), "+x"(s.hi), "+x"(s.mid));
    }
    rounds8(b, rk, 9, rounds);
    return ghashFinish(s);
}

VO_GCM_FUSED inline void xorStore8(const __m128i *b, const unsigned char *in, unsigned char *out)
{
    for (int i = 0; i < 8; ++i)
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 16 * i),
                         _mm_xor_si128(b[i], _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + 16 * i))));
}

// Counter mode and GHASH over groups of eight blocks in one pass, so the AES rounds of one
// group overlap the carry-less multiplies of the ciphertext of another (encryption hashes
// the previous group's output, decryption the current group's input), with the eight
// products summed before one reduction. Returns the number of blocks done (a multiple of
// eight); the rest is left to the caller.
VO_GCM_FUSED uint32_t fusedGcm(bool encrypt, const unsigned char *keys, int rounds, unsigned char *y, unsigned char *x,
                               const unsigned char pow[16][16], const unsigned char *in, unsigned char *out,
                               uint32_t blocks)
{
    const uint32_t groups = blocks / 8;
    if (groups == 0)
        return 0;
    const __m128i *rk = reinterpret_cast<const __m128i *>(keys);
    const __m128i bswap = _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    __m128i hp[8], hk[8];
    for (int i = 0; i < 8; ++i) {
        hp[i] = _mm_loadu_si128(reinterpret_cast<const __m128i *>(pow[i]));
        hk[i] = _mm_xor_si128(hp[i], _mm_shuffle_epi32(hp[i], 0x4E));
    }
    __m128i acc = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(x)), bswap);
    const __m128i base = _mm_loadu_si128(reinterpret_cast<const __m128i *>(y));
    uint32_t c = loadBe32(y + 12);
    __m128i b[8];
    for (uint32_t gi = 0; gi < groups; ++gi) {
        const size_t off = 128 * static_cast<size_t>(gi);
        const unsigned char *hashData = encrypt ? (gi > 0 ? out + off - 128 : nullptr) : in + off;
        counterBlocks8(base, c, rk[0], b);
        if (hashData != nullptr)
            acc = roundsAndHash(b, rk, rounds, hashData, acc, hp, hk, bswap);
        else
            rounds8(b, rk, 1, rounds);
        xorStore8(b, in + off, out + off);
    }
    if (encrypt) {
        // The last group's ciphertext is still to be hashed.
        Ghash8 s{_mm_setzero_si128(), _mm_setzero_si128(), _mm_setzero_si128()};
        const unsigned char *last = out + 128 * static_cast<size_t>(groups - 1);
        for (int i = 0; i < 8; ++i)
            ghashStep(s, last + 16 * i, i == 0 ? acc : _mm_setzero_si128(), hp[7 - i], hk[7 - i], bswap);
        acc = ghashFinish(s);
    }
    _mm_storeu_si128(reinterpret_cast<__m128i *>(x), _mm_shuffle_epi8(acc, bswap));
    storeBe32(y + 12, c);
    return groups * 8;
}

#define VO_GCM_WIDE __attribute__((target("vaes,vpclmulqdq,avx2,aes,pclmul,ssse3,sse4.1")))

VO_GCM_WIDE inline __m128i clmulReduceWide(__m128i lo, __m128i hi)
{
    VO_CLMUL_REDUCE_BODY(lo, hi)
}

VO_GCM_WIDE inline void clmulWide256(__m256i a, __m256i b, __m256i &lo, __m256i &hi)
{
    __m256i t0 = _mm256_clmulepi64_epi128(a, b, 0x00);
    __m256i t1 = _mm256_clmulepi64_epi128(a, b, 0x10);
    __m256i t2 = _mm256_clmulepi64_epi128(a, b, 0x01);
    __m256i t3 = _mm256_clmulepi64_epi128(a, b, 0x11);
    t1 = _mm256_xor_si256(t1, t2);
    lo = _mm256_xor_si256(lo, _mm256_xor_si256(t0, _mm256_bslli_epi128(t1, 8)));
    hi = _mm256_xor_si256(hi, _mm256_xor_si256(t3, _mm256_bsrli_epi128(t1, 8)));
}

// The same pass as fusedGcm with 256-bit registers: groups of sixteen blocks, two blocks
// per AES and carry-less multiply instruction.
VO_GCM_WIDE uint32_t fusedGcmWide(bool encrypt, const unsigned char *keys, int rounds, unsigned char *y,
                                  unsigned char *x, const unsigned char pow[16][16], const unsigned char *in,
                                  unsigned char *out, uint32_t blocks)
{
    if (blocks < 32)
        return 0;
    const __m128i *rk = reinterpret_cast<const __m128i *>(keys);
    const __m256i bswap = _mm256_broadcastsi128_si256(_mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15));
    // Register k multiplies blocks 2k and 2k+1 of a group by H^(16-2k) and H^(15-2k).
    __m256i hp[8];
    for (int k = 0; k < 8; ++k)
        hp[k] = _mm256_set_m128i(_mm_loadu_si128(reinterpret_cast<const __m128i *>(pow[14 - 2 * k])),
                                 _mm_loadu_si128(reinterpret_cast<const __m128i *>(pow[15 - 2 * k])));
    __m128i acc = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(x)),
                                   _mm256_castsi256_si128(bswap));
    const __m128i base = _mm_loadu_si128(reinterpret_cast<const __m128i *>(y));
    uint32_t c = loadBe32(y + 12);
    const uint32_t groups = blocks / 16;
    for (uint32_t gi = 0; gi <= groups; ++gi) {
        const bool haveAes = gi < groups;
        const unsigned char *hashPtr =
            encrypt ? (gi > 0 ? out + 256 * (gi - 1) : nullptr) : (haveAes ? in + 256 * gi : nullptr);
        if (!encrypt && !haveAes)
            break;
        __m256i b[8];
        if (haveAes) {
            const __m256i k0 = _mm256_broadcastsi128_si256(rk[0]);
            for (int i = 0; i < 8; ++i) {
                const __m128i lo = _mm_insert_epi32(base, static_cast<int>(__builtin_bswap32(c + 1)), 3);
                const __m128i hi = _mm_insert_epi32(base, static_cast<int>(__builtin_bswap32(c + 2)), 3);
                c += 2;
                b[i] = _mm256_xor_si256(_mm256_set_m128i(hi, lo), k0);
            }
        }
        __m256i lo = _mm256_setzero_si256(), hi = _mm256_setzero_si256();
        for (int r = 1; r <= 8 || (haveAes && r < rounds); ++r) {
            if (haveAes && r < rounds) {
                const __m256i k = _mm256_broadcastsi128_si256(rk[r]);
                for (int i = 0; i < 8; ++i)
                    b[i] = _mm256_aesenc_epi128(b[i], k);
            }
            if (hashPtr != nullptr && r <= 8) {
                const int i = r - 1;
                __m256i d = _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(hashPtr + 32 * i)),
                                                bswap);
                if (i == 0)
                    d = _mm256_xor_si256(d, _mm256_set_m128i(_mm_setzero_si128(), acc));
                clmulWide256(d, hp[i], lo, hi);
            }
        }
        if (hashPtr != nullptr) {
            const __m128i l = _mm_xor_si128(_mm256_castsi256_si128(lo), _mm256_extracti128_si256(lo, 1));
            const __m128i h = _mm_xor_si128(_mm256_castsi256_si128(hi), _mm256_extracti128_si256(hi, 1));
            acc = clmulReduceWide(l, h);
        }
        if (haveAes) {
            const __m256i kl = _mm256_broadcastsi128_si256(rk[rounds]);
            for (int i = 0; i < 8; ++i) {
                b[i] = _mm256_aesenclast_epi128(b[i], kl);
                const size_t off = 256 * static_cast<size_t>(gi) + 32 * static_cast<size_t>(i);
                _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + off),
                                    _mm256_xor_si256(b[i], _mm256_loadu_si256(reinterpret_cast<const __m256i *>(in + off))));
            }
        }
    }
    _mm_storeu_si128(reinterpret_cast<__m128i *>(x), _mm_shuffle_epi8(acc, _mm256_castsi256_si128(bswap)));
    storeBe32(y + 12, c);
    return groups * 16;
}

void ghashBlocks(_voGcmContext &g, const unsigned char *data, uint32_t blocks)
{
    if (g.m_useClmul) {
        clmulGhash(g.m_x, g.m_hPow, data, blocks);
        return;
    }
    for (uint32_t b = 0; b < blocks; ++b, data += 16) {
        for (int i = 0; i < 16; ++i)
            g.m_x[i] ^= data[i];
        gcmMultH(g, g.m_x);
    }
}

void multiplyX(_voGcmContext &g)
{
    if (g.m_useClmul) {
        static const unsigned char zero[16] = {0};
        clmulGhash(g.m_x, g.m_hPow, zero, 1);
        return;
    }
    gcmMultH(g, g.m_x);
}

void stepCounter(unsigned char *y)
{
    for (int i = 15; i >= 12; --i)
        if (++y[i] != 0)
            break;
}

// Hashes a run of bytes of any length: its whole blocks, then the tail padded with zeros.
void ghashPadded(_voGcmContext &g, const unsigned char *data, uint32_t n)
{
    const uint32_t whole = n / 16;
    if (whole)
        ghashBlocks(g, data, whole);
    if (n % 16) {
        unsigned char last[16] = {0};
        std::memcpy(last, data + 16 * whole, n % 16);
        ghashBlocks(g, last, 1);
    }
}

// GCM needs a 16-byte block cipher and a context to keep its state in.
bool gcmUsable(const _voCrypt &c, const _voCryptContext *ctx, LogBase &log)
{
    if (c.getBlockSize() != 16) {
        log.logError("Incompatible encryption algorithm");
        return false;
    }
    if (ctx == nullptr) {
        log.logError("No context for cipher mode");
        return false;
    }
    return true;
}

} // namespace

bool _voCrypt::gcmInit(_voCryptContext &ctx, LogBase &)
{
    _voGcmContext &g = ctx.m_gcm;
    static const unsigned char zero[16] = {0};
    encryptBlock(zero, g.m_h);
    g.clearState();
    g.m_useClmul = CipherHardware::useClmul();
    g.m_useWide = CipherHardware::useWide();
    if (g.m_useClmul)
        clmulPowers(g.m_h, g.m_hPow, g.m_useWide ? 16 : 8);
    else if (g.m_tables != nullptr) {
        buildTables(g.m_h, *g.m_tables);
        g.m_tablesBuilt = true;
    }
    return true;
}

bool _voCrypt::gcmAddIv(_voCryptContext &ctx, const unsigned char *iv, uint32_t ivLen, LogBase &log)
{
    _voGcmContext &g = ctx.m_gcm;
    if (g.m_state != 0) {
        log.logError("Not in IV mode.");
        return false;
    }
    if (g.m_pendingCount > 15) {
        log.logError("buflen error.");
        return false;
    }
    if (ivLen == 12) {
        std::memcpy(g.m_y, iv, 12);
        g.m_y[12] = g.m_y[13] = g.m_y[14] = 0;
        g.m_y[15] = 1;
    } else {
        g.m_ivFlag = 1;
        std::memset(g.m_x, 0, 16);
        ghashPadded(g, iv, ivLen);
        unsigned char lenBlock[16] = {0};
        store64be(lenBlock + 8, static_cast<uint64_t>(ivLen) * 8);
        ghashBlocks(g, lenBlock, 1);
        std::memcpy(g.m_y, g.m_x, 16);
        std::memset(g.m_x, 0, 16);
    }
    std::memcpy(g.m_y0, g.m_y, 16);
    return true;
}

bool _voCrypt::gcmAddAad(_voCryptContext &ctx, const unsigned char *aad, uint32_t aadLen, LogBase &log)
{
    _voGcmContext &g = ctx.m_gcm;
    if (g.m_pendingCount > 16) {
        log.logError("Internal error.");
        return false;
    }
    g.m_state = 1;
    g.m_pendingCount = 0;
    g.m_ivAadBits = static_cast<uint64_t>(aadLen) * 8;
    ghashPadded(g, aad, aadLen);
    return true;
}

bool _voCrypt::gcmSetupCommon(bool encrypt, _voCryptContext *ctx, _voSymSettings &settings, LogBase &log)
{
    if (!gcmUsable(*this, ctx, log))
        return false;
    if (encrypt)
        settings.m_tag.clear();
    if (!gcmInit(*ctx, log))
        return false;
    uint32_t ivLen = settings.m_ivLength;
    if (settings.m_iv.getSize() == 0 || ivLen == 0) {
        // A fixed IV would repeat the nonce under one key with every message, which gives
        // away the key stream and the hash key; only decryption accepts the missing IV.
        if (encrypt) {
            log.logError("GCM encryption needs an IV.");
            return false;
        }
        // No IV: twelve zero bytes (the drivers may already have padded the buffer).
        settings.m_iv.clear();
        settings.m_iv.appendCharN(0, 16);
        ivLen = 12;
        settings.m_ivLength = 12;
    }
    if (ivLen > settings.m_iv.getSize()) {
        // Only the first 16 bytes of a longer IV are kept; refusing beats hashing a wrong IV.
        log.logError("GCM IV longer than 16 bytes is not supported.");
        return false;
    }
    if (!gcmAddIv(*ctx, settings.m_iv.getData(), ivLen, log))
        return false;
    return gcmAddAad(*ctx, settings.m_aad.getData(), settings.m_aad.getSize(), log);
}

bool _voCrypt::gcm_encrypt_setup(_voCryptContext *ctx, _voSymSettings &settings, LogBase &log)
{
    return gcmSetupCommon(true, ctx, settings, log);
}

bool _voCrypt::gcm_decrypt_setup(_voCryptContext *ctx, _voSymSettings &settings, LogBase &log)
{
    return gcmSetupCommon(false, ctx, settings, log);
}

bool _voCrypt::gcm_process(bool encrypt, _voCryptContext *ctx, _voSymSettings &, const unsigned char *data,
                           uint32_t n, DataBuffer &out, LogBase &log)
{
    if (ctx == nullptr) {
        log.logError("No context for cipher mode");
        return false;
    }
    if (data == nullptr && n != 0) {
        log.logError("NULL input.");
        return false;
    }
    const uint32_t old = out.getSize();
    if (!reserveForAppend(out, n)) {
        log.logError("Unable to allocate GCM output buffer.");
        return false;
    }
    _voGcmContext &g = ctx->m_gcm;
    if (g.m_pendingCount > 16)
        return false;
    if (g.m_state == 1) {
        g.m_state = 2;
        g.m_pendingCount = 0;
    }
    if (g.m_state != 2)
        return false;
    // The 32-bit block counter bounds a message to 2^39 - 256 bits; past that the key stream
    // would repeat.
    const uint64_t bitsSoFar = g.m_textBits + 8ULL * static_cast<uint64_t>(g.m_pendingCount);
    if (bitsSoFar + 8ULL * n > (1ULL << 39) - 256) {
        log.logError("GCM message too long.");
        return false;
    }
    unsigned char *dst = out.getData() + old;
    uint32_t i = 0;
    // Bytes of a key-stream block left from the previous call.
    while (i < n && g.m_pendingCount != 0) {
        const unsigned char c = encrypt ? static_cast<unsigned char>(data[i] ^ g.m_pending[g.m_pendingCount]) : data[i];
        dst[i] = data[i] ^ g.m_pending[g.m_pendingCount];
        g.m_x[g.m_pendingCount] ^= c;
        ++i;
        if (++g.m_pendingCount == 16) {
            multiplyX(g);
            g.m_textBits += 128;
            g.m_pendingCount = 0;
        }
    }
    // AES on the AES instructions with carry-less GHASH: the fused pass.
    if (g.m_useClmul && m_algorithmId == kCryptAes && n - i >= 256) {
        auto *aes = static_cast<_voCryptAes2 *>(this);
        if (aes->usesAesNi() && g.m_useWide && aes->usesWide()) {
            const uint32_t done = fusedGcmWide(encrypt, aes->niEncKeys(), aes->getRounds(), g.m_y, g.m_x, g.m_hPow,
                                               data + i, dst + i, (n - i) / 16);
            g.m_textBits += 128ULL * done;
            i += 16 * done;
        }
        if (aes->usesAesNi() && CipherHardware::avxPresent()) {
            const uint32_t done = fusedGcm(encrypt, aes->niEncKeys(), aes->getRounds(), g.m_y, g.m_x, g.m_hPow,
                                           data + i, dst + i, (n - i) / 16);
            g.m_textBits += 128ULL * done;
            i += 16 * done;
        }
    }
    // Whole blocks in runs that stay in the first-level cache.
    while (n - i >= 16) {
        uint32_t blocks = (n - i) / 16;
        if (blocks > 64)
            blocks = 64;
        if (encrypt) {
            gcmCtr32Xor(g.m_y, data + i, dst + i, blocks);
            ghashBlocks(g, dst + i, blocks);
        } else {
            ghashBlocks(g, data + i, blocks);
            gcmCtr32Xor(g.m_y, data + i, dst + i, blocks);
        }
        g.m_textBits += 128ULL * blocks;
        i += 16 * blocks;
    }
    if (i < n) {
        stepCounter(g.m_y);
        encryptBlock(g.m_y, g.m_pending);
        for (; i < n; ++i) {
            dst[i] = data[i] ^ g.m_pending[g.m_pendingCount];
            g.m_x[g.m_pendingCount] ^= encrypt ? dst[i] : data[i];
            ++g.m_pendingCount;
        }
    }
    out.setDataSize(old + n);
    return true;
}

bool _voCrypt::gcmDone(bool encrypt, _voCryptContext *ctx, _voSymSettings &settings, LogBase &log)
{
    if (!gcmUsable(*this, ctx, log))
        return false;
    _voGcmContext &g = ctx->m_gcm;
    if (g.m_pendingCount > 16) {
        log.logError("invalid GCM buflen");
        return false;
    }
    if (g.m_state != 2) {
        log.logError("invalid GCM mode");
        return false;
    }
    if (g.m_pendingCount > 0) {
        g.m_textBits += 8ULL * static_cast<uint64_t>(g.m_pendingCount);
        multiplyX(g);
        g.m_pendingCount = 0;
    }
    unsigned char lenBlock[16];
    store64be(lenBlock, g.m_ivAadBits);
    store64be(lenBlock + 8, g.m_textBits);
    ghashBlocks(g, lenBlock, 1);
    unsigned char tag[16];
    encryptBlock(g.m_y0, tag);
    for (int k = 0; k < 16; ++k)
        tag[k] ^= g.m_x[k];
    // The message is finished; a further finalize needs a new setup.
    g.m_state = 3;

    const uint32_t have = settings.m_tag.getSize();
    uint32_t t = 16;
    if (have >= 1 && have <= 16)
        t = have < 12 ? 12 : have;
    if (encrypt) {
        settings.m_tag.clear();
        return settings.m_tag.append(tag, t);
    }
    // Every tag is verified: there is no value that skips the check, and no tag at all
    // (or one shorter than 12 bytes) never matches.
    if (have == t && constantTimeEquals(tag, settings.m_tag.getData(), t))
        return true;
    // Neither tag is logged: the computed one is a valid tag for this ciphertext.
    log.logError("GCM decrypt authentication tag not equal to the expected value.");
    return false;
}

bool _voCrypt::gcm_encrypt_finalize(_voCryptContext *ctx, _voSymSettings &settings, LogBase &log)
{
    return gcmDone(true, ctx, settings, log);
}

bool _voCrypt::gcm_decrypt_finalize(_voCryptContext *ctx, _voSymSettings &settings, LogBase &log)
{
    return gcmDone(false, ctx, settings, log);
}

} // namespace vorlane
