// The fixed-width Montgomery fields against the big-integer library, on edge values (zero,
// one, p - 1, words of all ones) and fixed-seed random values, on both multiplications
// (portable and BMI2/ADX).
#include "lib/core/DataBuffer.h"
#include "lib/pubkey/DivstepInverse.h"
#include "lib/pubkey/Field256.h"
#include "lib/pubkey/MaskedTableScan.h"
#include "lib/pubkey/MpInt.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace vorlane {

namespace {

using field256::W4;

// The moduli are four 64-bit words, least significant first. They are Field template arguments,
// and their labels at each call name the curve.
constexpr W4 kP256 = {{0xFFFFFFFFFFFFFFFFULL, 0x00000000FFFFFFFFULL, 0, 0xFFFFFFFF00000001ULL}};
constexpr W4 kP256Order = {
    {0xF3B9CAC2FC632551ULL, 0xBCE6FAADA7179E84ULL, 0xFFFFFFFFFFFFFFFFULL, 0xFFFFFFFF00000000ULL}};
constexpr W4 kK1 = {{0xFFFFFFFEFFFFFC2FULL, 0xFFFFFFFFFFFFFFFFULL, 0xFFFFFFFFFFFFFFFFULL, 0xFFFFFFFFFFFFFFFFULL}};
constexpr W4 kK1Order = {
    {0xBFD25E8CD0364141ULL, 0xBAAEDCE6AF48A03BULL, 0xFFFFFFFFFFFFFFFEULL, 0xFFFFFFFFFFFFFFFFULL}};

// toBytes writes the value big-endian in 32 bytes, which are read back as an mp_int.
mp_int toMp(const W4 &w)
{
    unsigned char b[32];
    field256::toBytes(b, w);
    mp_int v;
    v.setFromBigEndianBytes(b, 32);
    return v;
}

// Two lowercase hex digits per byte, for comparing and printing values.
std::string hexOf(const mp_int &v)
{
    DataBuffer db;
    mp_int::toBigEndianBytes(v, db);
    std::string s;
    static const char *digits = "0123456789abcdef";
    for (uint32_t i = 0; i < db.getSize(); ++i) {
        s += digits[db.getData()[i] >> 4];
        s += digits[db.getData()[i] & 15];
    }
    return s;
}

// Values below m that reach the carry edges.
std::vector<W4> edgeValues(const W4 &m)
{
    // m - 1 and m - 2 touch only the low word. Every modulus here has a low word of at least 2, so
    // there is no borrow.
    W4 mMinus1 = m, mMinus2 = m;
    mMinus1.v[0] -= 1;
    mMinus2.v[0] -= 2;
    // Values that end runs of carries: all-ones words, the top bit, and a single bit in an upper
    // word.
    std::vector<W4> values = {{{0, 0, 0, 0}},
                              {{1, 0, 0, 0}},
                              {{2, 0, 0, 0}},
                              mMinus1,
                              mMinus2,
                              {{~0ULL, 0, 0, 0}},
                              {{~0ULL, ~0ULL, 0, 0}},
                              {{~0ULL, ~0ULL, ~0ULL, 0}},
                              {{0, 0, 0, 1ULL << 63}},
                              {{0, 0, 1, 0}},
                              {{0x0123456789ABCDEFULL, 0xFEDCBA9876543210ULL, 0x0F1E2D3C4B5A6978ULL, 0x7A6B5C4D3E2F1001ULL}}};
    // Stay below m (the last words of m are all ones or close to it).
    for (W4 &v : values)
        if (!field256::lessBit(v, m))
            v.v[3] >>= 1;
    return values;
}

// The two-operand operations on a and b (below M) against the big-integer library.
template <W4 M, bool Mulx>
void checkPair(const W4 &a, const W4 &b)
{
    using F = field256::Field<M, Mulx>;
    // mul and sqr work in Montgomery form and are converted back. add and sub take plain values
    // because those operations work the same on both forms.
    const mp_int m = toMp(M);
    W4 am, bm, prod, sq, sum, diff;
    F::toMont(am, a);
    F::toMont(bm, b);
    F::mul(prod, am, bm);
    F::fromMont(prod, prod);
    F::sqr(sq, am);
    F::fromMont(sq, sq);
    F::add(sum, a, b);
    F::sub(diff, a, b);
    mp_int want, wantSq, wantSum, wantDiff;
    ASSERT_EQ(mp_mulmod(toMp(a).raw(), toMp(b).raw(), m.raw(), want.raw()), MP_OKAY);
    ASSERT_EQ(mp_mulmod(toMp(a).raw(), toMp(a).raw(), m.raw(), wantSq.raw()), MP_OKAY);
    ASSERT_EQ(mp_addmod(toMp(a).raw(), toMp(b).raw(), m.raw(), wantSum.raw()), MP_OKAY);
    ASSERT_EQ(mp_submod(toMp(a).raw(), toMp(b).raw(), m.raw(), wantDiff.raw()), MP_OKAY);
    EXPECT_EQ(hexOf(toMp(prod)), hexOf(want)) << hexOf(toMp(a)) << " * " << hexOf(toMp(b));
    EXPECT_EQ(hexOf(toMp(sq)), hexOf(wantSq)) << hexOf(toMp(a));
    EXPECT_EQ(hexOf(toMp(sum)), hexOf(wantSum));
    EXPECT_EQ(hexOf(toMp(diff)), hexOf(wantDiff));
}

// Halving and both inversions of a (below M); 0 has no inverse and stays 0.
template <W4 M, bool Mulx>
void checkOne(const W4 &a)
{
    using F = field256::Field<M, Mulx>;
    const mp_int m = toMp(M);
    const std::string at = hexOf(toMp(a));
    W4 am, halved, inv, invVar;
    F::toMont(am, a);
    // half takes a plain value. It is checked by doubling the result mod m and by checking that it
    // stays below M.
    F::half(halved, a);
    // invert works in Montgomery form, and invertVar on the plain value.
    F::invert(inv, am);
    F::fromMont(inv, inv);
    F::invertVar(invVar, a);
    mp_int twice, wantInv;
    ASSERT_EQ(mp_addmod(toMp(halved).raw(), toMp(halved).raw(), m.raw(), twice.raw()), MP_OKAY);
    // For 0, wantInv stays zero, so both inversions must return zero.
    if (!field256::isZeroBit(a)) {
        ASSERT_EQ(mp_invmod(toMp(a).raw(), m.raw(), wantInv.raw()), MP_OKAY);
    }
    EXPECT_TRUE(field256::lessBit(halved, M)) << at;
    EXPECT_EQ(hexOf(twice), at) << "half of " << at;
    EXPECT_EQ(hexOf(toMp(inv)), hexOf(wantInv)) << at;
    EXPECT_EQ(hexOf(toMp(invVar)), hexOf(wantInv)) << at;
}

template <W4 M, bool Mulx>
void checkField(const char *name)
{
    SCOPED_TRACE(std::string(name) + (Mulx ? " mulx" : " portable"));
    for (const W4 &a : edgeValues(M)) {
        for (const W4 &b : edgeValues(M))
            checkPair<M, Mulx>(a, b);
        checkOne<M, Mulx>(a);
    }
}

// A fixed-seed generator of values below m.
struct Values {
    // A fixed-seed xorshift, so every run tests the same values.
    uint64_t state = 0x9E3779B97F4A7C15ULL;
    uint64_t next()
    {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    }
    // Halving the top word until the value is below m. This always ends because m's top word is
    // nonzero.
    W4 below(const W4 &m)
    {
        W4 v = {{next(), next(), next(), next()}};
        while (!field256::lessBit(v, m))
            v.v[3] >>= 1;
        return v;
    }
};

template <W4 M, bool Mulx>
void checkRandom(const char *name)
{
    using F = field256::Field<M, Mulx>;
    SCOPED_TRACE(std::string(name) + (Mulx ? " mulx" : " portable"));
    Values gen;
    for (int i = 0; i < 200; ++i) {
        const W4 a = gen.below(M), b = gen.below(M);
        checkPair<M, Mulx>(a, b);
        checkOne<M, Mulx>(a);
    }
    // The variable-time inversion reduces its input first: M itself and M + 1 (below 2^256).
    W4 mPlus1 = M, r;
    // Adds 1 to M with carry across the words. No modulus is all ones, so M + 1 still fits in 256
    // bits.
    for (int i = 0; i < 4 && ++mPlus1.v[i] == 0; ++i) {
    }
    // M reduces to 0, giving inverse 0. M + 1 reduces to 1, whose inverse prints as 01.
    F::invertVar(r, M);
    EXPECT_TRUE(field256::isZeroBit(r));
    F::invertVar(r, mPlus1);
    EXPECT_EQ(hexOf(toMp(r)), "01");
}

TEST(Field256, MatchesBigIntegersOnRandomValues)
{
    checkRandom<kP256, false>("P-256 p");
    checkRandom<kP256Order, false>("P-256 n");
    checkRandom<kK1, false>("secp256k1 p");
    // The skip comes after the portable checks, so their results still count on processors without
    // MULX.
    if (!field256::hasMulxAdx())
        GTEST_SKIP() << "no BMI2/ADX on this processor";
    checkRandom<kP256, true>("P-256 p");
    checkRandom<kP256Order, true>("P-256 n");
    checkRandom<kK1, true>("secp256k1 p");
}

TEST(Field256, MatchesBigIntegersOnEdgeValues)
{
    checkField<kP256, false>("P-256 p");
    checkField<kP256Order, false>("P-256 n");
    checkField<kK1, false>("secp256k1 p");
    if (!field256::hasMulxAdx())
        GTEST_SKIP() << "no BMI2/ADX on this processor";
    checkField<kP256, true>("P-256 p");
    checkField<kP256Order, true>("P-256 n");
    checkField<kK1, true>("secp256k1 p");
}

// The divstep inversion against the big-integer library: edge values, powers of two (long
// runs of even g), and random values from a fixed seed.
template <W4 M>
void checkDivstepInverse(const char *name)
{
    SCOPED_TRACE(name);
    const mp_int m = toMp(M);
    std::vector<W4> values = edgeValues(M);
    // Powers of two from 2^0 to 2^255 in steps of 17 bits, each below every modulus. They drive
    // long runs of even values through the divsteps.
    for (int bit = 0; bit < 256; bit += 17)
        values.push_back(W4{{bit < 64 ? 1ULL << bit : 0, bit >= 64 && bit < 128 ? 1ULL << (bit - 64) : 0,
                             bit >= 128 && bit < 192 ? 1ULL << (bit - 128) : 0, bit >= 192 ? 1ULL << (bit - 192) : 0}});
    // A fixed seed makes failures repeatable.
    std::mt19937_64 rng(20261213);
    for (int i = 0; i < 2000; ++i) {
        W4 v = {{rng(), rng(), rng(), rng()}};
        // Every fourth value has its top word shifted down so the inputs vary in length.
        if (i % 4 == 1)
            v.v[3] >>= rng() % 64; // shorter values
        // Each modulus's top word is at least 2^63, so one halving brings the value below it.
        if (!field256::lessBit(v, M))
            v.v[3] >>= 1;
        values.push_back(v);
    }
    for (const W4 &a : values) {
        W4 inv;
        field256::DivstepInverse<M>::invert(inv, a);
        mp_int want; // 0 for 0
        if (!field256::isZeroBit(a)) {
            ASSERT_EQ(mp_invmod(toMp(a).raw(), m.raw(), want.raw()), MP_OKAY);
        }
        ASSERT_EQ(hexOf(toMp(inv)), hexOf(want)) << hexOf(toMp(a));
    }
}

TEST(Field256, DivstepInverseMatchesBigIntegers)
{
    checkDivstepInverse<kP256>("P-256 p");
    checkDivstepInverse<kP256Order>("P-256 n");
    checkDivstepInverse<kK1>("secp256k1 p");
    checkDivstepInverse<kK1Order>("secp256k1 n");
}

// The masked table scan, portable and AVX2: every index picks its entry, 0 and indexes past
// the table give zeros.
TEST(Field256, MaskedScanPicksTheEntry)
{
    // 64 entries of 8 words each.
    constexpr int kCount = 64;
    std::vector<field256::u64> table(kCount * 8);
    std::mt19937_64 rng(7);
    for (auto &w : table)
        w = rng();
    const bool avx2 = field256::hasAvx2();
    for (bool wide : {false, true}) {
        if (wide && !avx2)
            continue;
        SCOPED_TRACE(wide ? "avx2" : "portable");
        // Indexes are 1-based. Index 0 and the index one past the table must both give all zeros.
        for (field256::u64 index = 0; index <= kCount + 1; ++index) {
            field256::u64 out[8];
            // wide selects the AVX2 scan.
            field256::maskedScan<8>(out, table.data(), kCount, index, wide);
            for (int w = 0; w < 8; ++w)
                EXPECT_EQ(out[w], index >= 1 && index <= kCount ? table[(index - 1) * 8 + w] : 0) << index;
        }
    }
    // The skip comes after the portable pass, so that pass is still reported.
    if (!avx2)
        GTEST_SKIP() << "no AVX2 on this processor";
}

} // namespace

} // namespace vorlane
