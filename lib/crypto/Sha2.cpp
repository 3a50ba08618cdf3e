/*
 * Computes SHA-256, SHA-384, SHA-512 and a SHA-256 hash tree. The one-shot helpers try CngDigest
 * first and fall back to a _voSha2 context. The context buffers partial blocks and sends whole
 * ones to compress256 or compress512, which choose at each call between SHA-extension, AVX-512,
 * AVX2, BMI2 and portable code; every path applies the same FIPS 180-4 rounds to the same state.
 * The AVX paths process SHA-512 blocks in pairs that share one vector-expanded schedule, and
 * digestOnce lets a fresh wide context send the caller's whole blocks and its padding through a
 * single such run. finalDigest and digestOnce reset the context afterwards.
 */
#include "lib/crypto/Sha2.h"

#include "lib/core/DataBuffer.h"
#include "lib/core/LogBase.h"
#include "lib/crypto/CngDigest.h"
#include "lib/crypto/HashBytes.h"
#include "lib/crypto/HashCpu.h"

#include <cstring>
#include <memory>
#include <new>
#include <vector>

#if defined(__x86_64__)
#include "lib/crypto/VectorIntrinsics.h"
// Gates every processor-specific path below (SHA extensions, BMI2, AVX2 and AVX-512); other builds
// always run the portable bodies.
#define VO_HAVE_SHA_NI 1
#endif

namespace vorlane {

namespace {

// Constants of FIPS 180-4: compile-time tables, so no thread can see them half built.
alignas(16) constexpr uint32_t kK256[64] = {
    0x428a2f98u, 0x71374491u, 0xb5c0fbcfu, 0xe9b5dba5u, 0x3956c25bu, 0x59f111f1u, 0x923f82a4u, 0xab1c5ed5u,
    0xd807aa98u, 0x12835b01u, 0x243185beu, 0x550c7dc3u, 0x72be5d74u, 0x80deb1feu, 0x9bdc06a7u, 0xc19bf174u,
    0xe49b69c1u, 0xefbe4786u, 0x0fc19dc6u, 0x240ca1ccu, 0x2de92c6fu, 0x4a7484aau, 0x5cb0a9dcu, 0x76f988dau,
    0x983e5152u, 0xa831c66du, 0xb00327c8u, 0xbf597fc7u, 0xc6e00bf3u, 0xd5a79147u, 0x06ca6351u, 0x14292967u,
    0x27b70a85u, 0x2e1b2138u, 0x4d2c6dfcu, 0x53380d13u, 0x650a7354u, 0x766a0abbu, 0x81c2c92eu, 0x92722c85u,
    0xa2bfe8a1u, 0xa81a664bu, 0xc24b8b70u, 0xc76c51a3u, 0xd192e819u, 0xd6990624u, 0xf40e3585u, 0x106aa070u,
    0x19a4c116u, 0x1e376c08u, 0x2748774cu, 0x34b0bcb5u, 0x391c0cb3u, 0x4ed8aa4au, 0x5b9cca4fu, 0x682e6ff3u,
    0x748f82eeu, 0x78a5636fu, 0x84c87814u, 0x8cc70208u, 0x90befffau, 0xa4506cebu, 0xbef9a3f7u, 0xc67178f2u,
};

constexpr uint64_t kK512[80] = {
    0x428a2f98d728ae22ULL, 0x7137449123ef65cdULL, 0xb5c0fbcfec4d3b2fULL, 0xe9b5dba58189dbbcULL,
    0x3956c25bf348b538ULL, 0x59f111f1b605d019ULL, 0x923f82a4af194f9bULL, 0xab1c5ed5da6d8118ULL,
    0xd807aa98a3030242ULL, 0x12835b0145706fbeULL, 0x243185be4ee4b28cULL, 0x550c7dc3d5ffb4e2ULL,
    0x72be5d74f27b896fULL, 0x80deb1fe3b1696b1ULL, 0x9bdc06a725c71235ULL, 0xc19bf174cf692694ULL,
    0xe49b69c19ef14ad2ULL, 0xefbe4786384f25e3ULL, 0x0fc19dc68b8cd5b5ULL, 0x240ca1cc77ac9c65ULL,
    0x2de92c6f592b0275ULL, 0x4a7484aa6ea6e483ULL, 0x5cb0a9dcbd41fbd4ULL, 0x76f988da831153b5ULL,
    0x983e5152ee66dfabULL, 0xa831c66d2db43210ULL, 0xb00327c898fb213fULL, 0xbf597fc7beef0ee4ULL,
    0xc6e00bf33da88fc2ULL, 0xd5a79147930aa725ULL, 0x06ca6351e003826fULL, 0x142929670a0e6e70ULL,
    0x27b70a8546d22ffcULL, 0x2e1b21385c26c926ULL, 0x4d2c6dfc5ac42aedULL, 0x53380d139d95b3dfULL,
    0x650a73548baf63deULL, 0x766a0abb3c77b2a8ULL, 0x81c2c92e47edaee6ULL, 0x92722c851482353bULL,
    0xa2bfe8a14cf10364ULL, 0xa81a664bbc423001ULL, 0xc24b8b70d0f89791ULL, 0xc76c51a30654be30ULL,
    0xd192e819d6ef5218ULL, 0xd69906245565a910ULL, 0xf40e35855771202aULL, 0x106aa07032bbd1b8ULL,
    0x19a4c116b8d2d0c8ULL, 0x1e376c085141ab53ULL, 0x2748774cdf8eeb99ULL, 0x34b0bcb5e19b48a8ULL,
    0x391c0cb3c5c95a63ULL, 0x4ed8aa4ae3418acbULL, 0x5b9cca4f7763e373ULL, 0x682e6ff3d6b2b8a3ULL,
    0x748f82ee5defb2fcULL, 0x78a5636f43172f60ULL, 0x84c87814a1f0ab72ULL, 0x8cc702081a6439ecULL,
    0x90befffa23631e28ULL, 0xa4506cebde82bde9ULL, 0xbef9a3f7b2c67915ULL, 0xc67178f2e372532bULL,
    0xca273eceea26619cULL, 0xd186b8c721c0c207ULL, 0xeada7dd6cde0eb1eULL, 0xf57d4f7fee6ed178ULL,
    0x06f067aa72176fbaULL, 0x0a637dc5a2c898a6ULL, 0x113f9804bef90daeULL, 0x1b710b35131c471bULL,
    0x28db77f523047d84ULL, 0x32caab7b40c72493ULL, 0x3c9ebe0a15c9bebcULL, 0x431d67c49c100d4cULL,
    0x4cc5d4becb3e42b6ULL, 0x597f299cfc657e2aULL, 0x5fcb6fab3ad6faecULL, 0x6c44198c4a475817ULL,
};

// For SHA-384, kInit384 replaces kInit512. Otherwise SHA-384 differs from SHA-512 only in
// truncating the output to six words.
constexpr uint32_t kInit256[8] = {
    0x6a09e667u, 0xbb67ae85u, 0x3c6ef372u, 0xa54ff53au, 0x510e527fu, 0x9b05688cu, 0x1f83d9abu, 0x5be0cd19u,
};

constexpr uint64_t kInit512[8] = {
    0x6a09e667f3bcc908ULL, 0xbb67ae8584caa73bULL, 0x3c6ef372fe94f82bULL, 0xa54ff53a5f1d36f1ULL,
    0x510e527fade682d1ULL, 0x9b05688c2b3e6c1fULL, 0x1f83d9abfb41bd6bULL, 0x5be0cd19137e2179ULL,
};

constexpr uint64_t kInit384[8] = {
    0xcbbb9d5dc1059ed8ULL, 0x629a292a367cd507ULL, 0x9159015a3070dd17ULL, 0x152fecd8f70e5939ULL,
    0x67332667ffc00b31ULL, 0x8eb44a8768581511ULL, 0xdb0c2e0d64f98fa7ULL, 0x47b5481dbefa4fa4ULL,
};

// The message schedule is expanded in full first, so that the rounds need only the eight
// working variables in registers; the rounds are unrolled with the variables renamed instead of
// moved.

#define S256_SIG0(x) (rotr32(x, 2) ^ rotr32(x, 13) ^ rotr32(x, 22))
// The big sigmas act on the working variables in the rounds. The small sigmas (S0, S1, each with a
// plain shift as its third term) act on the message schedule.
#define S256_SIG1(x) (rotr32(x, 6) ^ rotr32(x, 11) ^ rotr32(x, 25))
#define S256_S0(x) (rotr32(x, 7) ^ rotr32(x, 18) ^ ((x) >> 3))
#define S256_S1(x) (rotr32(x, 17) ^ rotr32(x, 19) ^ ((x) >> 10))
#define S512_SIG0(x) (rotr64(x, 28) ^ rotr64(x, 34) ^ rotr64(x, 39))
#define S512_SIG1(x) (rotr64(x, 14) ^ rotr64(x, 18) ^ rotr64(x, 41))
#define S512_S0(x) (rotr64(x, 1) ^ rotr64(x, 8) ^ ((x) >> 7))
#define S512_S1(x) (rotr64(x, 19) ^ rotr64(x, 61) ^ ((x) >> 6))

// The round is arranged for latency, not for the fewest operations. The new e is
// d + h + wk + Ch(e, f, g) + Sigma1(e) summed so that Sigma1, the deepest term, comes last;
// the new a reuses that sum minus d, and its Maj is (a & (b ^ c)) + (b & c) (the halves are
// disjoint), two steps deep in a. Ch adds its two disjoint halves the same way. The b ^ c of the
// next round is this round's a ^ b.
#define SHA_ROUND(SIG0, SIG1, a, b, c, d, e, f, g, h, wk)                                                              \
    sum = d + h + (wk);                                                                                                \
    sum += e & f;                                                                                                      \
    sum += ~e & g;                                                                                                     \
    sum += SIG1(e);                                                                                                    \
    h = (sum - d) + (b & c);                                                                                           \
    d = sum;                                                                                                           \
    h += a & bc;                                                                                                       \
    bc = a ^ b;                                                                                                        \
    h += SIG0(a);

// Each round writes the new e into d's variable and the new a into h's, so the next round passes
// the names shifted by one. After eight rounds the names are back in order, so an 8-round body is
// a loop step with no moves. bc must enter the first round as b ^ c.
#define SHA_8ROUNDS(SIG0, SIG1, WK, t)                                                                                 \
    SHA_ROUND(SIG0, SIG1, a, b, c, d, e, f, g, h, WK[(t) + 0])                                                         \
    SHA_ROUND(SIG0, SIG1, h, a, b, c, d, e, f, g, WK[(t) + 1])                                                         \
    SHA_ROUND(SIG0, SIG1, g, h, a, b, c, d, e, f, WK[(t) + 2])                                                         \
    SHA_ROUND(SIG0, SIG1, f, g, h, a, b, c, d, e, WK[(t) + 3])                                                         \
    SHA_ROUND(SIG0, SIG1, e, f, g, h, a, b, c, d, WK[(t) + 4])                                                         \
    SHA_ROUND(SIG0, SIG1, d, e, f, g, h, a, b, c, WK[(t) + 5])                                                         \
    SHA_ROUND(SIG0, SIG1, c, d, e, f, g, h, a, b, WK[(t) + 6])                                                         \
    SHA_ROUND(SIG0, SIG1, b, c, d, e, f, g, h, a, WK[(t) + 7])

// The function is always_inline so that each wrapper with its own target attribute gets a copy
// compiled for that instruction set. The plain calls from compress256 and the portable entry
// points get the copy compiled without target options.
__attribute__((always_inline)) inline void sha256BlocksBody(uint32_t state[8], const unsigned char *p, size_t count)
{
    while (count-- > 0) {
        uint32_t w[64];
        uint32_t wk[64];
        for (int i = 0; i < 16; ++i)
            w[i] = loadBe32(p + 4 * i);
        // Full expansion: word i mixes words i - 2, i - 7, i - 15 and i - 16. For example, w[16]
        // comes from w[14], w[9], w[1] and w[0].
        for (int i = 16; i < 64; ++i)
            w[i] = S256_S1(w[i - 2]) + w[i - 7] + S256_S0(w[i - 15]) + w[i - 16];
        // The constants are added ahead of the rounds so that each round takes one precomputed
        // term.
        for (int i = 0; i < 64; ++i)
            wk[i] = w[i] + kK256[i];
        uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
        uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
        // bc is seeded here, and the rounds keep it current.
        uint32_t sum, bc = b ^ c;
        for (int t = 0; t < 64; t += 8) {
            SHA_8ROUNDS(S256_SIG0, S256_SIG1, wk, t)
        }
        state[0] += a;
        state[1] += b;
        state[2] += c;
        state[3] += d;
        state[4] += e;
        state[5] += f;
        state[6] += g;
        state[7] += h;
        p += 64;
    }
}

// Uses the same scheme with 128-byte blocks, 64-bit words and 80 rounds. Since 80 is a multiple of
// 8, the round loop needs no remainder.
__attribute__((always_inline)) inline void sha512BlocksBody(uint64_t state[8], const unsigned char *p, size_t count)
{
    while (count-- > 0) {
        uint64_t w[80];
        uint64_t wk[80];
        for (int i = 0; i < 16; ++i)
            w[i] = loadBe64(p + 8 * i);
        for (int i = 16; i < 80; ++i)
            w[i] = S512_S1(w[i - 2]) + w[i - 7] + S512_S0(w[i - 15]) + w[i - 16];
        for (int i = 0; i < 80; ++i)
            wk[i] = w[i] + kK512[i];
        uint64_t a = state[0], b = state[1], c = state[2], d = state[3];
        uint64_t e = state[4], f = state[5], g = state[6], h = state[7];
        uint64_t sum, bc = b ^ c;
        for (int t = 0; t < 80; t += 8) {
            SHA_8ROUNDS(S512_SIG0, S512_SIG1, wk, t)
        }
        state[0] += a;
        state[1] += b;
        state[2] += c;
        state[3] += d;
        state[4] += e;
        state[5] += f;
        state[6] += g;
        state[7] += h;
        p += 128;
    }
}

#if VO_HAVE_SHA_NI
// The same bodies compiled with flag-free rotations.
__attribute__((target("bmi,bmi2"))) void sha256BlocksBmi2(uint32_t state[8], const unsigned char *p, size_t count)
{
    sha256BlocksBody(state, p, count);
}

__attribute__((target("bmi,bmi2"))) void sha512BlocksBmi2(uint64_t state[8], const unsigned char *p, size_t count)
{
    sha512BlocksBody(state, p, count);
}

// SHA-512 over pairs of blocks: the message schedules of both are expanded together in the
// two halves of the 256-bit registers, then each block's rounds run on the scalar unit. The
// scheduled words stay interleaved as the registers hold them: entry j of a pair schedule is
// words 2j and 2j+1 of the first block, then the same two words of the second.

// The schedule's small sigmas, written with the compiler's vector operators rather than shift
// intrinsics, so that where the caller allows AVX-512 each rotation becomes one instruction and
// the three-way xor one ternary-logic instruction.
using Wide4 = uint64_t __attribute__((vector_size(32)));

// Computes small sigma 0 on four words at once (rotate by 1 and 8, shift by 7), as S512_S0 does
// for one word; sigma1x4 mirrors S512_S1 the same way.
__attribute__((target("avx2,bmi,bmi2"), always_inline)) inline __m256i sigma0x4(__m256i v)
{
    const Wide4 x = reinterpret_cast<Wide4>(v);
    return reinterpret_cast<__m256i>(((x >> 1) | (x << 63)) ^ ((x >> 8) | (x << 56)) ^ (x >> 7));
}

__attribute__((target("avx2,bmi,bmi2"), always_inline)) inline __m256i sigma1x4(__m256i v)
{
    const Wide4 x = reinterpret_cast<Wide4>(v);
    return reinterpret_cast<__m256i>(((x >> 19) | (x << 45)) ^ ((x >> 61) | (x << 3)) ^ (x >> 6));
}

// One block's view of an interleaved pair schedule.
struct PairScheduleView {
    const uint64_t *words;
    // Word t lives at entry t / 2, position t & 1. For t = 5 this reads words[9] for the first
    // block, and words[11] through the view that starts two words on for the second block.
    uint64_t operator[](int t) const { return words[(t >> 1) * 4 + (t & 1)]; }
};

// The round constants laid out as a pair schedule holds its words (each two of them twice), so
// that adding them takes one instruction with the table in memory, nothing kept in registers.
constexpr auto kK512Pairs = [] {
    struct Table {
        alignas(32) uint64_t k[160];
    } t{};
    // Entry j gets the constants of words 2j and 2j + 1 twice. For example, k[4] to k[7] hold the
    // constants of rounds 2, 3, 2 and 3, matching both blocks' halves of the register. The 160
    // entries are the 80 constants doubled.
    for (int i = 0; i < 160; ++i)
        t.k[i] = kK512[(i / 4) * 2 + (i & 1)];
    return t;
}();

// Adds the round constants to a pair of words of both blocks and stores them as entry j.
__attribute__((target("avx2,bmi,bmi2"))) inline void storeScheduledPair(uint64_t *wk, int j, __m256i w)
{
    // Both loads and the store are aligned: the table is 32-byte aligned and each entry is 32
    // bytes, so wk must be 32-byte aligned, as sha512PairBlocks declares it.
    const __m256i k = _mm256_load_si256(reinterpret_cast<const __m256i *>(kK512Pairs.k + 4 * j));
    _mm256_store_si256(reinterpret_cast<__m256i *>(wk + 4 * j), _mm256_add_epi64(w, k));
}

// Loads two blocks into x: x[i] holds words 2i and 2i+1 of the first block (low half) and of
// the second (high half); the first 16 scheduled words go out at once.
__attribute__((target("avx2,bmi,bmi2"), always_inline)) inline void loadPair(__m256i x[8], const unsigned char *first,
                                                                              const unsigned char *second,
                                                                              uint64_t *wk)
{
    const __m256i kSwap = _mm256_set_epi64x(0x08090a0b0c0d0e0fLL, 0x0001020304050607LL, 0x08090a0b0c0d0e0fLL,
                                            0x0001020304050607LL);
    // Entry i takes bytes 16i to 16i + 15 of each block, the first block's in the low 128 bits and
    // the second's in the high. The shuffle byte-swaps each 64-bit word within its half.
    for (int i = 0; i < 8; ++i) {
        const __m256i both = _mm256_inserti128_si256(
            _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(first + 16 * i))),
            _mm_loadu_si128(reinterpret_cast<const __m128i *>(second + 16 * i)), 1);
        x[i] = _mm256_shuffle_epi8(both, kSwap);
        storeScheduledPair(wk, i, x[i]);
    }
}

// Entry j (words 2j and 2j+1 of both blocks) from entry j - 1, the halves of entries j - 4 and
// j - 3 and of j - 8 and j - 7, and entry j - 8, kept in x[(j - 1) & 7], x[(j - 4) & 7] and so
// on; Slot is j & 7, so that the registers are named at compile time.
template <int Slot>
__attribute__((target("avx2,bmi,bmi2"), always_inline)) inline void schedulePair(__m256i x[8], int j, uint64_t *wk)
{
    // For words 2j and 2j+1, w2 is entry j - 1 as it stands. w7 joins the upper word of entry j -
    // 4 with the lower word of j - 3, giving words 2j - 7 and 2j - 6, and w15 does the same with
    // entries j - 8 and j - 7. x[Slot] still holds entry j - 8, the words minus 16, until it is
    // overwritten below.
    const __m256i w2 = x[(Slot - 1) & 7];
    const __m256i w7 = _mm256_alignr_epi8(x[(Slot - 3) & 7], x[(Slot - 4) & 7], 8);
    const __m256i w15 = _mm256_alignr_epi8(x[(Slot - 7) & 7], x[Slot], 8);
    const __m256i w = _mm256_add_epi64(_mm256_add_epi64(sigma1x4(w2), w7), _mm256_add_epi64(sigma0x4(w15), x[Slot]));
    x[Slot] = w;
    storeScheduledPair(wk, j, w);
}

// The working variables of one block's rounds.
struct WideRoundState {
    // bc travels with the variables because each call of sha512Rounds16 resumes where the previous
    // one stopped.
    uint64_t a, b, c, d, e, f, g, h, bc;
};

// Sixteen rounds of one block from words t to t + 15 of a pair schedule: words points at entry
// t / 2 (two words on for the second block), so every word's place is a constant. With x given
// (a constant at every call, so each form is compiled without the test), eight steps of the
// same pair's schedule ride along, one every two rounds: entries t / 2 + 8 to t / 2 + 15, the
// words sixteen rounds ahead.
// The loops around this stay loops: fully unrolled, the rounds of a few blocks outgrow the
// processor's decoded-instruction cache and a short message pays for decoding them again.
__attribute__((target("avx2,bmi,bmi2"), always_inline)) inline void sha512Rounds16(WideRoundState &v,
                                                                                   const uint64_t *words, int t,
                                                                                   __m256i *x, uint64_t *schedule)
{
    const PairScheduleView wk{words};
    uint64_t a = v.a, b = v.b, c = v.c, d = v.d, e = v.e, f = v.f, g = v.g, h = v.h, bc = v.bc, sum;
    // Scheduling starts at entry t / 2 + 8. Since t is a multiple of 16, j + Slot has Slot as its
    // low three bits, which schedulePair relies on.
    const int j = t / 2 + 8;
// Two rounds, then the schedule step kept in slot Slot.
#define WIDE_2ROUNDS(Slot, a, b, c, d, e, f, g, h)                                                                     \
    SHA_ROUND(S512_SIG0, S512_SIG1, a, b, c, d, e, f, g, h, wk[2 * (Slot)])                                            \
    SHA_ROUND(S512_SIG0, S512_SIG1, h, a, b, c, d, e, f, g, wk[2 * (Slot) + 1])                                        \
    if (x != nullptr)                                                                                                  \
        schedulePair<Slot>(x, j + (Slot), schedule);
    // Every two rounds the names shift by two, so after eight pairs they are back to a to h and v
    // can be stored in order.
    WIDE_2ROUNDS(0, a, b, c, d, e, f, g, h)
    WIDE_2ROUNDS(1, g, h, a, b, c, d, e, f)
    WIDE_2ROUNDS(2, e, f, g, h, a, b, c, d)
    WIDE_2ROUNDS(3, c, d, e, f, g, h, a, b)
    WIDE_2ROUNDS(4, a, b, c, d, e, f, g, h)
    WIDE_2ROUNDS(5, g, h, a, b, c, d, e, f)
    WIDE_2ROUNDS(6, e, f, g, h, a, b, c, d)
    WIDE_2ROUNDS(7, c, d, e, f, g, h, a, b)
#undef WIDE_2ROUNDS
    v = WideRoundState{a, b, c, d, e, f, g, h, bc};
}

__attribute__((target("avx2,bmi,bmi2"), always_inline)) inline WideRoundState wideRoundStart(const uint64_t state[8])
{
    return WideRoundState{state[0], state[1], state[2], state[3],
                          state[4], state[5], state[6], state[7], state[1] ^ state[2]};
}

__attribute__((target("avx2,bmi,bmi2"), always_inline)) inline void wideRoundEnd(uint64_t state[8],
                                                                                 const WideRoundState &v)
{
    // The feed-forward, done once per block after its 80 rounds.
    state[0] += v.a;
    state[1] += v.b;
    state[2] += v.c;
    state[3] += v.d;
    state[4] += v.e;
    state[5] += v.f;
    state[6] += v.g;
    state[7] += v.h;
}

// The blocks of one compression call: count from p, then tailCount from tail (the padding
// blocks of a one-pass digest, so that they join the message's blocks in pairs).
struct BlockRun {
    const unsigned char *p;
    size_t count;
    const unsigned char *tail;
    size_t tailCount;
    size_t total() const { return count + tailCount; }
    // Gives block i of the run. With count 3 and tailCount 1, blocks 0 to 2 come from p and block
    // 3 from tail.
    const unsigned char *at(size_t i) const { return i < count ? p + 128 * i : tail + 128 * (i - count); }
};

// Each pair's schedule is expanded during the first block's rounds, sixteen words ahead of
// them, so nothing is scheduled before the first round and a single block costs no more than
// its own rounds; the second block's rounds then read the finished schedule. A lone last block
// is scheduled as a pair with itself.
__attribute__((target("avx2,bmi,bmi2"), always_inline)) inline void sha512PairBlocks(uint64_t state[8],
                                                                                     const BlockRun &run)
{
    // The 160 words hold the interleaved schedule of two 80-word blocks.
    alignas(32) uint64_t wk[160];
    __m256i x[8];
    const size_t n = run.total();
    for (size_t i = 0; i < n; i += 2) {
        // pair is false only for the last block of an odd total; the break below then skips the
        // second block's rounds.
        const bool pair = n - i >= 2;
        loadPair(x, run.at(i), run.at(pair ? i + 1 : i), wk);
        // The second block starts from state only after the first block's result has been added,
        // as the chaining requires.
        WideRoundState v = wideRoundStart(state);
#pragma GCC unroll 1
        for (int t = 0; t < 64; t += 16)
            sha512Rounds16(v, wk + 2 * t, t, x, wk);
        sha512Rounds16(v, wk + 2 * 64, 64, nullptr, nullptr);
        wideRoundEnd(state, v);
        if (!pair)
            break;
        v = wideRoundStart(state);
#pragma GCC unroll 1
        // The second block reads the finished schedule two words on within each entry.
        for (int t = 0; t < 80; t += 16)
            sha512Rounds16(v, wk + 2 + 2 * t, t, nullptr, nullptr);
        wideRoundEnd(state, v);
    }
}

__attribute__((target("avx2,bmi,bmi2"))) void sha512BlocksAvx2(uint64_t state[8], const BlockRun &run)
{
    sha512PairBlocks(state, run);
}

// The same code where AVX-512 (with the 256-bit forms) may be used: the schedule's rotations
// and xors take half the instructions, and sixteen more vector registers are free.
__attribute__((target("avx2,bmi,bmi2,avx512f,avx512vl"))) void sha512BlocksAvx512(uint64_t state[8],
                                                                                    const BlockRun &run)
{
    sha512PairBlocks(state, run);
}

__attribute__((target("sha,sse4.1,ssse3"))) void sha256BlocksShaNi(uint32_t state[8], const unsigned char *p,
                                                                     size_t blocks)
{
    // The byte shuffle produces big-endian message words. The state is rearranged into the ABEF
    // and CDGH registers that sha256rnds2 works on.
    const __m128i kMask = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
    __m128i tmp = _mm_loadu_si128(reinterpret_cast<const __m128i *>(state));
    __m128i state1 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(state + 4));
    tmp = _mm_shuffle_epi32(tmp, 0xB1);                 // CDAB
    state1 = _mm_shuffle_epi32(state1, 0x1B);           // EFGH
    __m128i state0 = _mm_alignr_epi8(tmp, state1, 8);   // ABEF
    state1 = _mm_blend_epi16(state1, tmp, 0xF0);        // CDGH
    __m128i msg, m0, m1, m2, m3;
    while (blocks-- > 0) {
        // The starting state is saved for the feed-forward after round 63.
        const __m128i abefSave = state0;
        const __m128i cdghSave = state1;
        // rounds 0-3
        m0 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 0)), kMask);
        msg = _mm_add_epi32(m0, _mm_loadu_si128(reinterpret_cast<const __m128i *>(kK256 + 0)));
        // sha256rnds2 runs two rounds from the low two words of msg. The shuffle below moves the
        // upper two words down for the next two rounds.
        state1 = _mm_sha256rnds2_epu32(state1, state0, msg);
        msg = _mm_shuffle_epi32(msg, 0x0E);
        state0 = _mm_sha256rnds2_epu32(state0, state1, msg);
        // rounds 4-7
        m1 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 16)), kMask);
        msg = _mm_add_epi32(m1, _mm_loadu_si128(reinterpret_cast<const __m128i *>(kK256 + 4)));
        state1 = _mm_sha256rnds2_epu32(state1, state0, msg);
        msg = _mm_shuffle_epi32(msg, 0x0E);
        state0 = _mm_sha256rnds2_epu32(state0, state1, msg);
        // msg1 starts the next four schedule words from earlier groups. The alignr-add and msg2
        // finish them in the group before they are used.
        m0 = _mm_sha256msg1_epu32(m0, m1);
        // rounds 8-11
        m2 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 32)), kMask);
        msg = _mm_add_epi32(m2, _mm_loadu_si128(reinterpret_cast<const __m128i *>(kK256 + 8)));
        state1 = _mm_sha256rnds2_epu32(state1, state0, msg);
        msg = _mm_shuffle_epi32(msg, 0x0E);
        state0 = _mm_sha256rnds2_epu32(state0, state1, msg);
        m1 = _mm_sha256msg1_epu32(m1, m2);
        // rounds 12-15
        m3 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 48)), kMask);
        msg = _mm_add_epi32(m3, _mm_loadu_si128(reinterpret_cast<const __m128i *>(kK256 + 12)));
        state1 = _mm_sha256rnds2_epu32(state1, state0, msg);
        // alignr supplies the t - 7 terms, the one input that msg1 and msg2 leave out.
        tmp = _mm_alignr_epi8(m3, m2, 4);
        m0 = _mm_add_epi32(m0, tmp);
        m0 = _mm_sha256msg2_epu32(m0, m3);
        msg = _mm_shuffle_epi32(msg, 0x0E);
        state0 = _mm_sha256rnds2_epu32(state0, state1, msg);
        m2 = _mm_sha256msg1_epu32(m2, m3);
        // rounds 16-19
        msg = _mm_add_epi32(m0, _mm_loadu_si128(reinterpret_cast<const __m128i *>(kK256 + 16)));
        state1 = _mm_sha256rnds2_epu32(state1, state0, msg);
        tmp = _mm_alignr_epi8(m0, m3, 4);
        m1 = _mm_add_epi32(m1, tmp);
        m1 = _mm_sha256msg2_epu32(m1, m0);
        msg = _mm_shuffle_epi32(msg, 0x0E);
        state0 = _mm_sha256rnds2_epu32(state0, state1, msg);
        m3 = _mm_sha256msg1_epu32(m3, m0);
        // rounds 20-23
        msg = _mm_add_epi32(m1, _mm_loadu_si128(reinterpret_cast<const __m128i *>(kK256 + 20)));
        state1 = _mm_sha256rnds2_epu32(state1, state0, msg);
        tmp = _mm_alignr_epi8(m1, m0, 4);
        m2 = _mm_add_epi32(m2, tmp);
        m2 = _mm_sha256msg2_epu32(m2, m1);
        msg = _mm_shuffle_epi32(msg, 0x0E);
        state0 = _mm_sha256rnds2_epu32(state0, state1, msg);
        m0 = _mm_sha256msg1_epu32(m0, m1);
        // rounds 24-27
        msg = _mm_add_epi32(m2, _mm_loadu_si128(reinterpret_cast<const __m128i *>(kK256 + 24)));
        state1 = _mm_sha256rnds2_epu32(state1, state0, msg);
        tmp = _mm_alignr_epi8(m2, m1, 4);
        m3 = _mm_add_epi32(m3, tmp);
        m3 = _mm_sha256msg2_epu32(m3, m2);
        msg = _mm_shuffle_epi32(msg, 0x0E);
        state0 = _mm_sha256rnds2_epu32(state0, state1, msg);
        m1 = _mm_sha256msg1_epu32(m1, m2);
        // rounds 28-31
        msg = _mm_add_epi32(m3, _mm_loadu_si128(reinterpret_cast<const __m128i *>(kK256 + 28)));
        state1 = _mm_sha256rnds2_epu32(state1, state0, msg);
        tmp = _mm_alignr_epi8(m3, m2, 4);
        m0 = _mm_add_epi32(m0, tmp);
        m0 = _mm_sha256msg2_epu32(m0, m3);
        msg = _mm_shuffle_epi32(msg, 0x0E);
        state0 = _mm_sha256rnds2_epu32(state0, state1, msg);
        m2 = _mm_sha256msg1_epu32(m2, m3);
        // rounds 32-35
        msg = _mm_add_epi32(m0, _mm_loadu_si128(reinterpret_cast<const __m128i *>(kK256 + 32)));
        state1 = _mm_sha256rnds2_epu32(state1, state0, msg);
        tmp = _mm_alignr_epi8(m0, m3, 4);
        m1 = _mm_add_epi32(m1, tmp);
        m1 = _mm_sha256msg2_epu32(m1, m0);
        msg = _mm_shuffle_epi32(msg, 0x0E);
        state0 = _mm_sha256rnds2_epu32(state0, state1, msg);
        m3 = _mm_sha256msg1_epu32(m3, m0);
        // rounds 36-39
        msg = _mm_add_epi32(m1, _mm_loadu_si128(reinterpret_cast<const __m128i *>(kK256 + 36)));
        state1 = _mm_sha256rnds2_epu32(state1, state0, msg);
        tmp = _mm_alignr_epi8(m1, m0, 4);
        m2 = _mm_add_epi32(m2, tmp);
        m2 = _mm_sha256msg2_epu32(m2, m1);
        msg = _mm_shuffle_epi32(msg, 0x0E);
        state0 = _mm_sha256rnds2_epu32(state0, state1, msg);
        m0 = _mm_sha256msg1_epu32(m0, m1);
        // rounds 40-43
        msg = _mm_add_epi32(m2, _mm_loadu_si128(reinterpret_cast<const __m128i *>(kK256 + 40)));
        state1 = _mm_sha256rnds2_epu32(state1, state0, msg);
        tmp = _mm_alignr_epi8(m2, m1, 4);
        m3 = _mm_add_epi32(m3, tmp);
        m3 = _mm_sha256msg2_epu32(m3, m2);
        msg = _mm_shuffle_epi32(msg, 0x0E);
        state0 = _mm_sha256rnds2_epu32(state0, state1, msg);
        m1 = _mm_sha256msg1_epu32(m1, m2);
        // rounds 44-47
        msg = _mm_add_epi32(m3, _mm_loadu_si128(reinterpret_cast<const __m128i *>(kK256 + 44)));
        state1 = _mm_sha256rnds2_epu32(state1, state0, msg);
        tmp = _mm_alignr_epi8(m3, m2, 4);
        m0 = _mm_add_epi32(m0, tmp);
        m0 = _mm_sha256msg2_epu32(m0, m3);
        msg = _mm_shuffle_epi32(msg, 0x0E);
        state0 = _mm_sha256rnds2_epu32(state0, state1, msg);
        m2 = _mm_sha256msg1_epu32(m2, m3);
        // rounds 48-51
        msg = _mm_add_epi32(m0, _mm_loadu_si128(reinterpret_cast<const __m128i *>(kK256 + 48)));
        state1 = _mm_sha256rnds2_epu32(state1, state0, msg);
        tmp = _mm_alignr_epi8(m0, m3, 4);
        m1 = _mm_add_epi32(m1, tmp);
        m1 = _mm_sha256msg2_epu32(m1, m0);
        msg = _mm_shuffle_epi32(msg, 0x0E);
        state0 = _mm_sha256rnds2_epu32(state0, state1, msg);
        m3 = _mm_sha256msg1_epu32(m3, m0);
        // rounds 52-55
        msg = _mm_add_epi32(m1, _mm_loadu_si128(reinterpret_cast<const __m128i *>(kK256 + 52)));
        state1 = _mm_sha256rnds2_epu32(state1, state0, msg);
        tmp = _mm_alignr_epi8(m1, m0, 4);
        m2 = _mm_add_epi32(m2, tmp);
        m2 = _mm_sha256msg2_epu32(m2, m1);
        msg = _mm_shuffle_epi32(msg, 0x0E);
        state0 = _mm_sha256rnds2_epu32(state0, state1, msg);
        // rounds 56-59
        msg = _mm_add_epi32(m2, _mm_loadu_si128(reinterpret_cast<const __m128i *>(kK256 + 56)));
        state1 = _mm_sha256rnds2_epu32(state1, state0, msg);
        tmp = _mm_alignr_epi8(m2, m1, 4);
        m3 = _mm_add_epi32(m3, tmp);
        m3 = _mm_sha256msg2_epu32(m3, m2);
        msg = _mm_shuffle_epi32(msg, 0x0E);
        state0 = _mm_sha256rnds2_epu32(state0, state1, msg);
        // rounds 60-63
        msg = _mm_add_epi32(m3, _mm_loadu_si128(reinterpret_cast<const __m128i *>(kK256 + 60)));
        state1 = _mm_sha256rnds2_epu32(state1, state0, msg);
        msg = _mm_shuffle_epi32(msg, 0x0E);
        state0 = _mm_sha256rnds2_epu32(state0, state1, msg);
        // The feed-forward of the block's starting state.
        state0 = _mm_add_epi32(state0, abefSave);
        state1 = _mm_add_epi32(state1, cdghSave);
        p += 64;
    }
    tmp = _mm_shuffle_epi32(state0, 0x1B);              // FEBA
    state1 = _mm_shuffle_epi32(state1, 0xB1);           // DCHG
    state0 = _mm_blend_epi16(tmp, state1, 0xF0);        // DCBA
    state1 = _mm_alignr_epi8(state1, tmp, 8);           // HGFE
    _mm_storeu_si128(reinterpret_cast<__m128i *>(state), state0);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(state + 4), state1);
}
#endif

// Passes each chunk from streamDigestSource to update on the heap context of digestSourceOfSize.
class Sha2Sink : public DigestSink {
public:
    explicit Sha2Sink(_voSha2 &ctx) : m_ctx(ctx) {}
    void consume(const unsigned char *data, uint32_t length) override { m_ctx.update(data, length); }

private:
    _voSha2 &m_ctx;
};

// Any size other than 384 or 512 selects SHA-256, as the constructor does.
int cngIdForBits(int bits)
{
    return bits == 384 ? CngDigest::kSha384 : bits == 512 ? CngDigest::kSha512 : CngDigest::kSha256;
}

// Shared by every one-shot byte and buffer form; bits picks both the CngDigest algorithm and the
// fallback context's size.
bool digestBytesOfSize(int bits, const void *data, uint32_t length, unsigned char *out)
{
    if (out == nullptr)
        return false;
    // The portable context is used only when CngDigest returns false.
    if (CngDigest::digestBytes(cngIdForBits(bits), data, length, out))
        return true;
    // A stack context: nothing to allocate, so the one-shot forms cannot fail here.
    _voSha2 ctx(bits);
    ctx.digestOnce(data, length, out);
    return true;
}

// Follows the same pattern over a list of pieces, hashed in order as if they were concatenated.
bool digestPiecesOfSize(int bits, const HashPiece *pieces, uint32_t count, unsigned char *out, LogBase &log)
{
    if (out == nullptr)
        return false;
    if (CngDigest::digestPieces(cngIdForBits(bits), pieces, count, out, log))
        return true;
    _voSha2 ctx(bits);
    forEachPiece(pieces, count, [&ctx](const unsigned char *p, uint32_t n) { ctx.update(p, n); });
    ctx.finalDigest(out);
    return true;
}

bool digestSourceOfSize(int bits, _voDataSource &source, unsigned char *out, ProgressMonitor *progress, LogBase &log,
                        DataBuffer *copy, const char *abortMessage)
{
    if (out == nullptr)
        return false;
    // This path allocates with nothrow, so unlike the stack-based forms it returns false when
    // memory runs out.
    std::unique_ptr<_voSha2> ctx(_voSha2::createSha2(bits));
    if (!ctx)
        return false;
    Sha2Sink sink(*ctx);
    // False from streaming (a read failure or the abortMessage case) leaves out unwritten; the
    // unique_ptr frees the context either way.
    if (!streamDigestSource(source, progress, log, copy, kDigestChunkSize, abortMessage, sink))
        return false;
    ctx->finalDigest(out);
    return true;
}

} // namespace

// The portable entry points run the body without target options, whatever the processor.
void _voSha2::compress256Portable(uint32_t state[8], const unsigned char *blocks, size_t count)
{
    sha256BlocksBody(state, blocks, count);
}

void _voSha2::compress512Portable(uint64_t state[8], const unsigned char *blocks, size_t count)
{
    sha512BlocksBody(state, blocks, count);
}

// Order of preference: SHA extensions, then the BMI2 copy of the portable body, then the copy
// without target options.
void _voSha2::compress256(uint32_t state[8], const unsigned char *blocks, size_t count)
{
#if VO_HAVE_SHA_NI
    if (HashCpu::useShaNi()) {
        sha256BlocksShaNi(state, blocks, count);
        return;
    }
    if (HashCpu::useBmi2()) {
        sha256BlocksBmi2(state, blocks, count);
        return;
    }
#endif
    sha256BlocksBody(state, blocks, count);
}

void _voSha2::compress512(uint64_t state[8], const unsigned char *blocks, size_t count)
{
    compress512Run(state, blocks, count, nullptr, 0);
}

void _voSha2::compress512Run(uint64_t state[8], const unsigned char *blocks, size_t count, const unsigned char *tail,
                             size_t tailCount)
{
#if VO_HAVE_SHA_NI
    // AVX-512 is tried first, then AVX2; both pair blocks across the message and tail boundary.
    // With no blocks at all these paths are bypassed.
    if (count + tailCount != 0 && HashCpu::useAvx512()) {
        sha512BlocksAvx512(state, BlockRun{blocks, count, tail, tailCount});
        return;
    }
    if (count + tailCount != 0 && HashCpu::useAvx2()) {
        sha512BlocksAvx2(state, BlockRun{blocks, count, tail, tailCount});
        return;
    }
    // Without the wide paths, the message and tail go through one after the other. A zero count
    // makes either call do nothing, so compress512 can pass a null tail.
    if (HashCpu::useBmi2()) {
        sha512BlocksBmi2(state, blocks, count);
        sha512BlocksBmi2(state, tail, tailCount);
        return;
    }
#endif
    sha512BlocksBody(state, blocks, count);
    sha512BlocksBody(state, tail, tailCount);
}

// An unsupported size becomes 256, so _voSha2(224) hashes as SHA-256. The constructor resets, so
// the context is ready at once.
_voSha2::_voSha2(int bitSize) : m_bitSize(bitSize == 384 || bitSize == 512 ? bitSize : 256) { reset(); }

// Returns null when allocation fails instead of throwing.
_voSha2 *_voSha2::createSha2(int bitSize) { return new (std::nothrow) _voSha2(bitSize); }

// Both state arrays are set whatever the size; only the one matching m_bitSize is used.
void _voSha2::reset()
{
    memcpy(m_state256, kInit256, sizeof m_state256);
    memcpy(m_state512, m_bitSize == 384 ? kInit384 : kInit512, sizeof m_state512);
    m_bits256Low = m_bits256High = 0;
    m_bits512Low = m_bits512High = 0;
    m_pending = 0;
}

// A null pointer or zero length leaves the context unchanged.
void _voSha2::update(const void *data, uint32_t length)
{
    if (data == nullptr || length == 0)
        return;
    const auto *p = static_cast<const unsigned char *>(data);
    // 384 and 512 share the 128-byte block and 64-bit words; only 256 uses 64-byte blocks.
    const bool wide = m_bitSize != 256;
    const uint32_t blockSize = wide ? 128 : 64;
    if (wide) {
        // Wide sizes count bits in the 64-bit low word only; m_bits512High is not raised here.
        m_bits512Low += static_cast<uint64_t>(length) << 3;
    } else {
        const uint32_t old = m_bits256Low;
        // SHA-256 keeps a 64-bit bit count in two 32-bit words. length << 3 loses length's top
        // three bits, which length >> 29 adds to the high word, and a wrap of the low word carries
        // one. For length 0x20000001 the low word gains 8 and the high word gains 1.
        m_bits256Low += length << 3;
        if (m_bits256Low < old)
            ++m_bits256High;
        m_bits256High += length >> 29;
    }
    // Whole blocks go straight to the compressor, and absorbBlocks returns the new count of bytes
    // waiting in m_block.
    m_pending = absorbBlocks(m_block, blockSize, m_pending, p, length, [&](const unsigned char *b, uint32_t n) {
        if (wide)
            compress512(m_state512, b, n);
        else
            compress256(m_state256, b, n);
    });
}

void _voSha2::finalDigest(unsigned char *out)
{
    if (out == nullptr)
        return;
    if (m_bitSize == 256) {
        // Same padding as SHA-1: the marker, an extra block when more than 56 bytes are pending,
        // and the length as high word then low word in the last 8 bytes.
        m_block[m_pending++] = 0x80;
        if (m_pending > 56) {
            memset(m_block + m_pending, 0, 64 - m_pending);
            compress256(m_state256, m_block, 1);
            m_pending = 0;
        }
        memset(m_block + m_pending, 0, 56 - m_pending);
        storeBe32(m_block + 56, m_bits256High);
        storeBe32(m_block + 60, m_bits256Low);
        compress256(m_state256, m_block, 1);
        for (int i = 0; i < 8; ++i)
            storeBe32(out + 4 * i, m_state256[i]);
    } else {
        // Two blocks of room, enough for the longest padding. The padding is built here rather
        // than in m_block so that both blocks reach compress512 in one call and can be paired.
        unsigned char tail[256];
        const size_t tailBlocks = padWide(tail, m_block, m_pending);
        // Passing both padding blocks in one call lets the pair paths hash them together.
        compress512(m_state512, tail, tailBlocks);
        writeWideDigest(out);
    }
    // Both sizes reset here, so the context is ready for the next message.
    reset();
}

// rest is m_block when called from finalDigest and the part of the caller's data after its whole
// blocks when called from digestOnce.
size_t _voSha2::padWide(unsigned char tail[256], const unsigned char *rest, uint32_t restLength) const
{
    memcpy(tail, rest, restLength);
    tail[restLength] = 0x80;
    // Padding takes at least 17 bytes (the marker plus a 16-byte length), so up to 111 pending
    // bytes fit in one block. With 111, no zero bytes remain and the length starts at byte 112.
    // With 112, a second block is used and 127 zero bytes follow the marker.
    const size_t blocks = restLength < 112 ? 1 : 2;
    memset(tail + restLength + 1, 0, 128 * blocks - 16 - restLength - 1);
    // The length field is 128 bits, high word first.
    storeBe64(tail + 128 * blocks - 16, m_bits512High);
    storeBe64(tail + 128 * blocks - 8, m_bits512Low);
    return blocks;
}

void _voSha2::writeWideDigest(unsigned char *out) const
{
    // SHA-384 outputs only the first six words, 48 bytes.
    const int words = m_bitSize == 384 ? 6 : 8;
    for (int i = 0; i < words; ++i)
        storeBe64(out + 8 * i, m_state512[i]);
}

// Freshness is judged by the bit count, which update raises for every byte, so a context holding
// only buffered bytes also takes the update-then-final path.
void _voSha2::digestOnce(const void *data, uint32_t length, unsigned char *out)
{
    // Only a fresh wide context takes the single pass; anything else is update then final.
    if (m_bitSize == 256 || data == nullptr || m_bits512Low != 0 || m_bits512High != 0) {
        update(data, length);
        finalDigest(out);
        return;
    }
    const auto *p = static_cast<const unsigned char *>(data);
    const uint32_t whole = length / 128;
    // Set directly because the context is fresh; the high word stays zero.
    m_bits512Low = static_cast<uint64_t>(length) << 3;
    unsigned char tail[256];
    // With 300 bytes, two whole blocks are read from the caller's buffer and the 44-byte rest is
    // padded into one tail block, so the run pairs blocks 0 and 1, then block 2 with the tail.
    // With length 0 there are no whole blocks and one padding block.
    const size_t tailBlocks = padWide(tail, p + 128 * static_cast<size_t>(whole), length % 128);
    compress512Run(m_state512, p, whole, tail, tailBlocks);
    writeWideDigest(out);
    // The context is reset afterwards, as finalDigest does.
    reset();
}

// The one-shot byte, buffer and piece forms return false only when out is null.
bool _voSha2::digestSha256Buffer(const DataBuffer &data, unsigned char *out)
{
    return digestBytesOfSize(256, data.getData(), data.getSize(), out);
}
bool _voSha2::digestSha384Buffer(const DataBuffer &data, unsigned char *out)
{
    return digestBytesOfSize(384, data.getData(), data.getSize(), out);
}
bool _voSha2::digestSha512Buffer(const DataBuffer &data, unsigned char *out)
{
    return digestBytesOfSize(512, data.getData(), data.getSize(), out);
}
bool _voSha2::digestSha256Bytes(const void *data, uint32_t length, unsigned char *out)
{
    return digestBytesOfSize(256, data, length, out);
}
bool _voSha2::digestSha384Bytes(const void *data, uint32_t length, unsigned char *out)
{
    return digestBytesOfSize(384, data, length, out);
}
bool _voSha2::digestSha512Bytes(const void *data, uint32_t length, unsigned char *out)
{
    return digestBytesOfSize(512, data, length, out);
}
bool _voSha2::digestSha256BufferSet(const HashPiece *pieces, uint32_t count, unsigned char *out, LogBase &log)
{
    return digestPiecesOfSize(256, pieces, count, out, log);
}
bool _voSha2::digestSha384BufferSet(const HashPiece *pieces, uint32_t count, unsigned char *out, LogBase &log)
{
    return digestPiecesOfSize(384, pieces, count, out, log);
}
bool _voSha2::digestSha512BufferSet(const HashPiece *pieces, uint32_t count, unsigned char *out, LogBase &log)
{
    return digestPiecesOfSize(512, pieces, count, out, log);
}
// piecesFromBufferSet fills this fixed array of 256 and returns the piece count.
bool _voSha2::digestSha256BufferSet(const _voBufferSet &set, unsigned char *out, LogBase &log)
{
    HashPiece pieces[256];
    return digestPiecesOfSize(256, pieces, piecesFromBufferSet(set, pieces), out, log);
}
bool _voSha2::digestSha384BufferSet(const _voBufferSet &set, unsigned char *out, LogBase &log)
{
    HashPiece pieces[256];
    return digestPiecesOfSize(384, pieces, piecesFromBufferSet(set, pieces), out, log);
}
bool _voSha2::digestSha512BufferSet(const _voBufferSet &set, unsigned char *out, LogBase &log)
{
    HashPiece pieces[256];
    return digestPiecesOfSize(512, pieces, piecesFromBufferSet(set, pieces), out, log);
}
// The data-source forms also return false when the context cannot be allocated or streaming stops.
bool _voSha2::digestSha256DataSource(_voDataSource &source, unsigned char *out, ProgressMonitor *progress, LogBase &log,
                                     DataBuffer *copy)
{
    return digestSourceOfSize(256, source, out, progress, log, copy, "SHA-256 aborted by application");
}
bool _voSha2::digestSha384DataSource(_voDataSource &source, unsigned char *out, ProgressMonitor *progress, LogBase &log,
                                     DataBuffer *copy)
{
    return digestSourceOfSize(384, source, out, progress, log, copy, "SHA-384 aborted by application");
}
bool _voSha2::digestSha512DataSource(_voDataSource &source, unsigned char *out, ProgressMonitor *progress, LogBase &log,
                                     DataBuffer *copy)
{
    return digestSourceOfSize(512, source, out, progress, log, copy, "SHA-512 aborted by application");
}

// Hashes the leaves pairwise, level by level, in a working copy, so the caller's buffer is not
// modified; out receives the root.
bool _voSha2::treeCombine(const void *leaves, uint32_t length, unsigned char out[32])
{
    // leaves must be a whole number of 32-byte digests; empty or partial input gives false.
    if (out == nullptr || leaves == nullptr || length == 0 || length % 32 != 0)
        return false;
    std::vector<unsigned char> level(static_cast<const unsigned char *>(leaves),
                                     static_cast<const unsigned char *>(leaves) + length);
    // Each level hashes adjacent pairs as 64 bytes and promotes an odd last digest unchanged, so
    // five leaves go 5, 3, 2, 1. A single leaf is returned as it is.
    while (level.size() > 32) {
        const size_t count = level.size() / 32;
        size_t next = 0;
        for (size_t i = 0; i + 1 < count; i += 2) {
            // Written over the level in place: pair i/2 lands before the pairs still to be read.
            unsigned char digest[32];
            digestSha256Bytes(level.data() + 32 * i, 64, digest);
            memcpy(level.data() + 32 * next++, digest, 32);
        }
        if (count % 2 != 0)
            memmove(level.data() + 32 * next++, level.data() + 32 * (count - 1), 32);
        level.resize(32 * next);
    }
    memcpy(out, level.data(), 32);
    return true;
}

bool _voSha2::treeHashBytes(const void *data, uint32_t length, unsigned char out[32])
{
    if (out == nullptr)
        return false;
    if (data == nullptr)
        length = 0;
    // Data no longer than one leaf is hashed as plain SHA-256, so there the tree hash equals the
    // ordinary digest; a null pointer counts as empty input.
    if (length <= kTreeLeafSize)
        return digestSha256Bytes(data, length, out);
    const auto *p = static_cast<const unsigned char *>(data);
    std::vector<unsigned char> leaves;
    // Reserves one digest per leaf plus one spare for a partial last leaf.
    leaves.reserve((length / kTreeLeafSize + 1) * 32);
    for (uint32_t offset = 0; offset < length; offset += kTreeLeafSize) {
        // The last leaf takes whatever is left: a length of kTreeLeafSize + 1 gives one full leaf
        // and one 1-byte leaf.
        const uint32_t n = length - offset < kTreeLeafSize ? length - offset : kTreeLeafSize;
        unsigned char digest[32];
        digestSha256Bytes(p + offset, n, digest);
        leaves.insert(leaves.end(), digest, digest + 32);
    }
    return treeCombine(leaves.data(), static_cast<uint32_t>(leaves.size()), out);
}

bool _voSha2::treeHashDataSource(_voDataSource &source, unsigned char out[32], ProgressMonitor *progress, LogBase &log,
                                 DataBuffer *copy)
{
    if (out == nullptr)
        return false;
    // Every chunk that streamDigestSource passes to consume becomes one leaf, hashed at once so
    // that only the 32-byte digests are kept; the chunk size asked for is kTreeLeafSize.
    class LeafSink : public DigestSink {
    public:
        void consume(const unsigned char *data, uint32_t length) override
        {
            unsigned char digest[32];
            digestSha256Bytes(data, length, digest);
            leaves.insert(leaves.end(), digest, digest + 32);
        }
        std::vector<unsigned char> leaves;
    } sink;
    if (!streamDigestSource(source, progress, log, copy, kTreeLeafSize, "SHA256 tree hash aborted by application",
                            sink))
        return false;
    // If consume was never called, leaves is empty and treeCombine returns false.
    return treeCombine(sink.leaves.data(), static_cast<uint32_t>(sink.leaves.size()), out);
}

} // namespace vorlane
