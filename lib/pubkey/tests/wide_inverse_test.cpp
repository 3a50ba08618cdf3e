// Inversion modulo odd numbers of many widths against the big-integer library's own, with the
// edge values and the values that have no inverse.
#include "lib/pubkey/MpInt.h"
#include "lib/pubkey/WideInverse.h"
#include "lib/pubkey/tests/RandomNumbers.h"

#include <gtest/gtest.h>

#include <string>

using vorlane::wideInverse;
using BigInt = vorlane::mp_int;

namespace {

using vorlane::testnumbers::randomOdd;

// Checks a^-1 mod m against the library's inversion, or that neither finds one.
void expectInverse(const BigInt &a, const BigInt &m, const std::string &what)
{
    BigInt ours, theirs;
    const bool found = wideInverse(a, m, ours);
    const bool expected = mp_invmod(a.raw(), m.raw(), theirs.raw()) == MP_OKAY && !a.isZero();
    ASSERT_EQ(found, expected) << what;
    if (found) {
        EXPECT_EQ(mp_cmp(ours.raw(), theirs.raw()), MP_EQ) << what;
    }
}

TEST(WideInverse, MatchesTheLibraryOverWidthsAndEdges)
{
    // Widths around the 62-bit words and the key sizes in use.
    for (int bits : {2, 3, 61, 62, 63, 64, 123, 124, 125, 255, 256, 521, 1023, 1024, 1025, 2047, 2048, 3072, 4096}) {
        for (int round = 0; round < 4; ++round) {
            BigInt m, a;
            randomOdd(m, bits);
            ASSERT_TRUE(BigInt::setRandomBytes(a, static_cast<uint32_t>((bits + 7) / 8)));
            ASSERT_EQ(mp_mod(a.raw(), m.raw(), a.raw()), MP_OKAY);
            expectInverse(a, m, std::to_string(bits) + " bits, random");
        }
        BigInt m, one, last;
        randomOdd(m, bits);
        mp_set(one.raw(), 1);
        ASSERT_EQ(mp_sub_d(m.raw(), 1, last.raw()), MP_OKAY);
        expectInverse(one, m, std::to_string(bits) + " bits, one");
        expectInverse(last, m, std::to_string(bits) + " bits, m - 1");
    }
}

TEST(WideInverse, NoInverseAndBadArgumentsFail)
{
    // m = 3 * 5 * p: multiples of 3 or 5 have no inverse, nor has 0.
    BigInt p, m, a, out;
    randomOdd(p, 1000);
    ASSERT_EQ(mp_mul_d(p.raw(), 15, m.raw()), MP_OKAY);
    for (mp_digit k : {3u, 5u, 9u, 25u}) {
        mp_set(a.raw(), k);
        EXPECT_FALSE(wideInverse(a, m, out)) << k;
    }
    EXPECT_FALSE(wideInverse(p, m, out)); // shares p
    mp_zero(a.raw());
    EXPECT_FALSE(wideInverse(a, m, out));
    // An even modulus, 1, and a value not below m are refused.
    BigInt even, one;
    ASSERT_EQ(mp_add_d(m.raw(), 1, even.raw()), MP_OKAY);
    mp_set(a.raw(), 7);
    EXPECT_FALSE(wideInverse(a, even, out));
    mp_set(one.raw(), 1);
    mp_zero(a.raw());
    EXPECT_FALSE(wideInverse(a, one, out));
    EXPECT_FALSE(wideInverse(m, m, out));
}

} // namespace
