// The constant-time exponentiation against the big-integer library's own, over many sizes and
// the edge values, and its refusals.
#include "lib/pubkey/MontgomeryExp.h"
#include "lib/pubkey/MpInt.h"

#include <gtest/gtest.h>

using vorlane::montExptmodSecret;
using BigInt = vorlane::mp_int;

namespace {

// A random odd value of exactly that many bits.
void randomOdd(BigInt &out, int bits)
{
    ASSERT_TRUE(BigInt::setRandomBytes(out, static_cast<uint32_t>((bits + 7) / 8)));
    BigInt top;
    ASSERT_EQ(mp_2expt(top.raw(), bits - 1), MP_OKAY);
    ASSERT_EQ(mp_mod_2d(out.raw(), bits - 1, out.raw()), MP_OKAY);
    ASSERT_EQ(mp_add(out.raw(), top.raw(), out.raw()), MP_OKAY);
    if (mp_iseven(out.raw())) {
        ASSERT_EQ(mp_add_d(out.raw(), 1, out.raw()), MP_OKAY);
    }
}

void randomBelow(BigInt &out, const BigInt &limit)
{
    ASSERT_TRUE(BigInt::setRandomBytes(out, static_cast<uint32_t>(mp_ubin_size(limit.raw()))));
    ASSERT_EQ(mp_mod(out.raw(), limit.raw(), out.raw()), MP_OKAY);
}

} // namespace

TEST(MontgomeryExp, AgreesWithTheLibraryOverSizesAndEdges)
{
    for (int bits : {3, 64, 65, 127, 512, 1000, 1024, 1536, 2048, 1088}) {
        SCOPED_TRACE(bits);
        BigInt m;
        randomOdd(m, bits);
        BigInt mMinus1, zero, one;
        ASSERT_EQ(mp_sub_d(m.raw(), 1, mMinus1.raw()), MP_OKAY);
        mp_set(one.raw(), 1);
        for (int round = 0; round < 4; ++round) {
            BigInt base, exponent;
            randomBelow(base, m);
            randomBelow(exponent, m);
            if (round == 1)
                base = zero;
            if (round == 2)
                exponent = mMinus1;
            if (round == 3) {
                base = mMinus1;
                exponent = zero;
            }
            BigInt ours, theirs;
            ASSERT_TRUE(montExptmodSecret(base, exponent, m, ours));
            ASSERT_EQ(mp_exptmod(base.raw(), exponent.raw(), m.raw(), theirs.raw()), MP_OKAY);
            EXPECT_EQ(mp_cmp(ours.raw(), theirs.raw()), MP_EQ) << "round " << round;
        }
        BigInt out;
        EXPECT_TRUE(montExptmodSecret(one, one, m, out));
    }
}

TEST(MontgomeryExp, Refusals)
{
    BigInt even, odd, base, exponent, out, tooBig;
    mp_set(even.raw(), 1000);
    mp_set(odd.raw(), 1001);
    mp_set(base.raw(), 5);
    mp_set(exponent.raw(), 7);
    mp_set(tooBig.raw(), 2000);
    EXPECT_FALSE(montExptmodSecret(base, exponent, even, out)) << "even modulus";
    EXPECT_FALSE(montExptmodSecret(tooBig, exponent, odd, out)) << "base not reduced";
    BigInt oneModulus;
    mp_set(oneModulus.raw(), 1);
    EXPECT_FALSE(montExptmodSecret(base, exponent, oneModulus, out));
    EXPECT_TRUE(montExptmodSecret(base, exponent, odd, out));
    EXPECT_EQ(mp_get_u32(out.raw()), 78125u % 1001u);
}
