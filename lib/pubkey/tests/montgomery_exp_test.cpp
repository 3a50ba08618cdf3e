// The constant-time exponentiation against the big-integer library's own, over many sizes and
// the edge values, and its refusals.
#include "lib/pubkey/MontgomeryExp.h"
#include "lib/pubkey/MontgomeryVector.h"
#include "lib/pubkey/MpInt.h"
#include "lib/pubkey/tests/RandomNumbers.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <utility>

using vorlane::montExptmodPortable;
using vorlane::montExptmodPublic;
using vorlane::montExptmodSecret;
using vorlane::montVectorAvailable;
using vorlane::MontgomeryModulus;
using BigInt = vorlane::mp_int;
using vorlane::testnumbers::randomBelow;
using vorlane::testnumbers::randomOdd;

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

// Every routine (the vector ones where the processor has them, the portable ones always), for
// secret and public exponents, against the library over widths around each limb and register
// boundary, up to 4096-bit moduli, with the edge bases 0, 1, m-1 and exponents 0, 1, 65537.
TEST(MontgomeryExp, EveryRoutineAgreesWithTheLibrary)
{
    if (!montVectorAvailable())
        std::printf("note: no 52-bit vector multiply-add here; only the portable routines run\n");
    for (int bits : {2, 52, 53, 104, 415, 416, 417, 1024, 1040, 2048, 2049, 3072, 4096, 4158}) {
        SCOPED_TRACE(bits);
        BigInt m;
        randomOdd(m, bits);
        BigInt mMinus1, zero, one, f4;
        ASSERT_EQ(mp_sub_d(m.raw(), 1, mMinus1.raw()), MP_OKAY);
        mp_set(one.raw(), 1);
        mp_set(f4.raw(), 65537);
        for (int round = 0; round < 6; ++round) {
            SCOPED_TRACE(round);
            BigInt base, exponent;
            randomBelow(base, m);
            randomBelow(exponent, m);
            if (round == 1)
                base = zero;
            if (round == 2) {
                base = one;
                exponent = mMinus1;
            }
            if (round == 3) {
                base = mMinus1;
                exponent = zero;
            }
            if (round == 4) {
                base = mMinus1;
                exponent = one;
            }
            BigInt theirs;
            ASSERT_EQ(mp_exptmod(base.raw(), exponent.raw(), m.raw(), theirs.raw()), MP_OKAY);
            MontgomeryModulus mm;
            ASSERT_TRUE(mm.set(m));
            ASSERT_EQ(mm.usesVector(), montVectorAvailable());
            for (bool secret : {true, false}) {
                BigInt portable, chosen;
                ASSERT_TRUE(montExptmodPortable(base, exponent, m, secret, portable));
                EXPECT_EQ(mp_cmp(portable.raw(), theirs.raw()), MP_EQ) << "portable, secret " << secret;
                ASSERT_TRUE(secret ? montExptmodSecret(base, exponent, mm, chosen)
                                   : montExptmodPublic(base, exponent, mm, chosen));
                EXPECT_EQ(mp_cmp(chosen.raw(), theirs.raw()), MP_EQ) << "vector " << mm.usesVector() << ", secret "
                                                                     << secret;
            }
            if (round == 5) {
                // The public exponent of nearly every RSA key, and one longer than the modulus.
                BigInt ours, big;
                ASSERT_EQ(mp_exptmod(base.raw(), f4.raw(), m.raw(), theirs.raw()), MP_OKAY);
                ASSERT_TRUE(montExptmodPublic(base, f4, m, ours));
                EXPECT_EQ(mp_cmp(ours.raw(), theirs.raw()), MP_EQ) << "65537";
                ASSERT_EQ(mp_mul(m.raw(), m.raw(), big.raw()), MP_OKAY);
                ASSERT_EQ(mp_add_d(big.raw(), 12345, big.raw()), MP_OKAY);
                ASSERT_EQ(mp_exptmod(base.raw(), big.raw(), m.raw(), theirs.raw()), MP_OKAY);
                ASSERT_TRUE(montExptmodPublic(base, big, m, ours));
                EXPECT_EQ(mp_cmp(ours.raw(), theirs.raw()), MP_EQ) << "exponent above the modulus";
            }
        }
    }
}

// The values that make the most carries: moduli of all-ones limbs and bases just below them.
TEST(MontgomeryExp, CarryHeavyOperands)
{
    for (int bits : {1024, 1040, 2048, 2080}) {
        SCOPED_TRACE(bits);
        BigInt m, base, exponent, theirs, ours;
        ASSERT_EQ(mp_2expt(m.raw(), bits), MP_OKAY);
        ASSERT_EQ(mp_sub_d(m.raw(), 1, m.raw()), MP_OKAY); // 2^bits - 1, odd
        ASSERT_EQ(mp_sub_d(m.raw(), 2, base.raw()), MP_OKAY);
        ASSERT_EQ(mp_sub_d(m.raw(), 3, exponent.raw()), MP_OKAY);
        ASSERT_EQ(mp_exptmod(base.raw(), exponent.raw(), m.raw(), theirs.raw()), MP_OKAY);
        ASSERT_TRUE(montExptmodSecret(base, exponent, m, ours));
        EXPECT_EQ(mp_cmp(ours.raw(), theirs.raw()), MP_EQ);
        ASSERT_TRUE(montExptmodPublic(base, exponent, m, ours));
        EXPECT_EQ(mp_cmp(ours.raw(), theirs.raw()), MP_EQ);
    }
}

// Moduli past 7200 bits (the halves of 16,384-bit keys, 8,192- and 16,384-bit moduli) overflow
// a 128-bit column sum; with carry-heavy operands and random ones, for secret and public
// exponents, through the routine this processor picks and the portable one.
TEST(MontgomeryExp, WideModuliAgreeWithTheLibrary)
{
    for (int bits : {7200, 7201, 8192, 16384}) {
        SCOPED_TRACE(bits);
        BigInt heavy, random;
        ASSERT_EQ(mp_2expt(heavy.raw(), bits), MP_OKAY);
        ASSERT_EQ(mp_sub_d(heavy.raw(), 1, heavy.raw()), MP_OKAY); // 2^bits - 1, odd
        randomOdd(random, bits);
        for (const BigInt *m : {&heavy, &random}) {
            BigInt base, exponent, f4, theirs, ours;
            ASSERT_EQ(mp_sub_d(m->raw(), 2, base.raw()), MP_OKAY);
            if (m == &random)
                randomBelow(base, *m);
            mp_set(f4.raw(), 65537);
            ASSERT_EQ(mp_exptmod(base.raw(), f4.raw(), m->raw(), theirs.raw()), MP_OKAY);
            ASSERT_TRUE(montExptmodPublic(base, f4, *m, ours));
            EXPECT_EQ(mp_cmp(ours.raw(), theirs.raw()), MP_EQ) << "public";
            ASSERT_TRUE(montExptmodPortable(base, f4, *m, false, ours));
            EXPECT_EQ(mp_cmp(ours.raw(), theirs.raw()), MP_EQ) << "public, portable";
            BigInt factor;
            ASSERT_EQ(mp_sub_d(m->raw(), 3, factor.raw()), MP_OKAY);
            MontgomeryModulus mm;
            ASSERT_TRUE(mm.set(*m));
            ASSERT_EQ(mp_mulmod(base.raw(), factor.raw(), m->raw(), theirs.raw()), MP_OKAY);
            ASSERT_TRUE(montMulmod(base, factor, mm, ours));
            EXPECT_EQ(mp_cmp(ours.raw(), theirs.raw()), MP_EQ) << "mulmod";
            if (bits > 8192)
                continue; // a secret exponent this wide is no RSA half; the public pass covers the width
            ASSERT_EQ(mp_sub_d(m->raw(), 3, exponent.raw()), MP_OKAY);
            if (m == &random)
                randomBelow(exponent, *m);
            ASSERT_EQ(mp_exptmod(base.raw(), exponent.raw(), m->raw(), theirs.raw()), MP_OKAY);
            ASSERT_TRUE(montExptmodSecret(base, exponent, mm, ours));
            EXPECT_EQ(mp_cmp(ours.raw(), theirs.raw()), MP_EQ) << "secret";
            ASSERT_TRUE(montExptmodPortable(base, exponent, *m, true, ours));
            EXPECT_EQ(mp_cmp(ours.raw(), theirs.raw()), MP_EQ) << "secret, portable";
        }
    }
}

// The two halves of an RSA private operation side by side: same widths (run together where the
// vector routines are there) and different ones (one after the other), against the library.
TEST(MontgomeryExp, PairsAgreeWithTheLibrary)
{
    // Also limb counts that end in the lower half of a register (9, 12, 20, 28 and 36 limbs).
    for (auto [bits1, bits2] : {std::pair{1024, 1024}, {2048, 2048}, {1024, 1000}, {2048, 1024}, {512, 520},
                                {450, 460}, {600, 600}, {1440, 1440}, {1850, 1850}}) {
        SCOPED_TRACE(std::to_string(bits1) + "/" + std::to_string(bits2));
        BigInt m1, m2, b1, b2, e1, e2, out1, out2, want1, want2;
        randomOdd(m1, bits1);
        randomOdd(m2, bits2);
        randomBelow(b1, m1);
        randomBelow(e1, m1);
        ASSERT_EQ(mp_sub_d(m2.raw(), 1, b2.raw()), MP_OKAY); // m-1
        randomBelow(e2, m2);
        MontgomeryModulus mm1, mm2;
        ASSERT_TRUE(mm1.set(m1));
        ASSERT_TRUE(mm2.set(m2));
        ASSERT_TRUE(vorlane::montExptmodSecretPair(b1, e1, mm1, b2, e2, mm2, out1, out2));
        ASSERT_EQ(mp_exptmod(b1.raw(), e1.raw(), m1.raw(), want1.raw()), MP_OKAY);
        ASSERT_EQ(mp_exptmod(b2.raw(), e2.raw(), m2.raw(), want2.raw()), MP_OKAY);
        EXPECT_EQ(mp_cmp(out1.raw(), want1.raw()), MP_EQ);
        EXPECT_EQ(mp_cmp(out2.raw(), want2.raw()), MP_EQ);
        // A base not below its modulus is refused.
        EXPECT_FALSE(vorlane::montExptmodSecretPair(b1, e1, mm1, m2, e2, mm2, out1, out2));
    }
}

// Pairs of all-ones moduli (every limb full, carries at every step), at limb counts that fill
// whole registers and ones that end in half of one.
TEST(MontgomeryExp, CarryHeavyPairs)
{
    for (int bits : {1024, 1040, 1440, 2048}) {
        SCOPED_TRACE(bits);
        BigInt m, base, exponent, theirs, out1, out2;
        ASSERT_EQ(mp_2expt(m.raw(), bits), MP_OKAY);
        ASSERT_EQ(mp_sub_d(m.raw(), 1, m.raw()), MP_OKAY);
        ASSERT_EQ(mp_sub_d(m.raw(), 2, base.raw()), MP_OKAY);
        ASSERT_EQ(mp_sub_d(m.raw(), 3, exponent.raw()), MP_OKAY);
        ASSERT_EQ(mp_exptmod(base.raw(), exponent.raw(), m.raw(), theirs.raw()), MP_OKAY);
        MontgomeryModulus mm1, mm2;
        ASSERT_TRUE(mm1.set(m));
        ASSERT_TRUE(mm2.set(m));
        ASSERT_TRUE(vorlane::montExptmodSecretPair(base, exponent, mm1, base, exponent, mm2, out1, out2));
        EXPECT_EQ(mp_cmp(out1.raw(), theirs.raw()), MP_EQ);
        EXPECT_EQ(mp_cmp(out2.raw(), theirs.raw()), MP_EQ);
    }
}

// Modular multiplication without division, vector and portable, against the library.
TEST(MontgomeryExp, MulmodAgreesWithTheLibrary)
{
    for (int bits : {61, 1024, 2048, 4096}) {
        SCOPED_TRACE(bits);
        BigInt m, mMinus1, zero;
        randomOdd(m, bits);
        ASSERT_EQ(mp_sub_d(m.raw(), 1, mMinus1.raw()), MP_OKAY);
        for (bool portableOnly : {false, true}) {
            MontgomeryModulus mm;
            ASSERT_TRUE(mm.set(m, portableOnly));
            for (int round = 0; round < 3; ++round) {
                BigInt a, b, ours, theirs;
                randomBelow(a, m);
                randomBelow(b, m);
                if (round == 1)
                    a = b = mMinus1;
                if (round == 2)
                    a = zero;
                ASSERT_TRUE(vorlane::montMulmod(a, b, mm, ours));
                ASSERT_EQ(mp_mulmod(a.raw(), b.raw(), m.raw(), theirs.raw()), MP_OKAY);
                EXPECT_EQ(mp_cmp(ours.raw(), theirs.raw()), MP_EQ) << "portable " << portableOnly << " round " << round;
            }
            BigInt out;
            EXPECT_FALSE(vorlane::montMulmod(m, mMinus1, mm, out)) << "an operand not below the modulus";
        }
    }
}
