// The fixed-width Montgomery fields against the big-integer library, on edge values (zero,
// one, p - 1, words of all ones) and fixed-seed random values, on both multiplications
// (portable and BMI2/ADX).
#include "lib/core/DataBuffer.h"
#include "lib/pubkey/Field256.h"
#include "lib/pubkey/MpInt.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vorlane {

namespace {

using field256::W4;

constexpr W4 kP256 = {{0xFFFFFFFFFFFFFFFFULL, 0x00000000FFFFFFFFULL, 0, 0xFFFFFFFF00000001ULL}};
constexpr W4 kP256Order = {
    {0xF3B9CAC2FC632551ULL, 0xBCE6FAADA7179E84ULL, 0xFFFFFFFFFFFFFFFFULL, 0xFFFFFFFF00000000ULL}};
constexpr W4 kK1 = {{0xFFFFFFFEFFFFFC2FULL, 0xFFFFFFFFFFFFFFFFULL, 0xFFFFFFFFFFFFFFFFULL, 0xFFFFFFFFFFFFFFFFULL}};

mp_int toMp(const W4 &w)
{
    unsigned char b[32];
    field256::toBytes(b, w);
    mp_int v;
    v.setFromBigEndianBytes(b, 32);
    return v;
}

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
    W4 mMinus1 = m, mMinus2 = m;
    mMinus1.v[0] -= 1;
    mMinus2.v[0] -= 2;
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
    F::half(halved, a);
    F::invert(inv, am);
    F::fromMont(inv, inv);
    F::invertVar(invVar, a);
    mp_int twice, wantInv;
    ASSERT_EQ(mp_addmod(toMp(halved).raw(), toMp(halved).raw(), m.raw(), twice.raw()), MP_OKAY);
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
    uint64_t state = 0x9E3779B97F4A7C15ULL;
    uint64_t next()
    {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    }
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
    for (int i = 0; i < 4 && ++mPlus1.v[i] == 0; ++i) {
    }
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

} // namespace

} // namespace vorlane
