// X25519 (RFC 7748) and Ed25519 (RFC 8032) against their published vectors and edge cases.
#include "lib/core/DataBuffer.h"
#include "lib/pubkey/Ed25519.h"
#include "lib/pubkey/Fe25519.h"
#include "lib/pubkey/Fe25519Mulx.h"
#include "lib/pubkey/X25519.h"
#include "testsupport/Hex.h"
#include "testsupport/RecordingLog.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vorlane {

namespace {

using testsupport::hexBytes;
using testsupport::RecordingLog;
using testsupport::toHex;

using ScalarMult = void (*)(unsigned char *, const unsigned char *, const unsigned char *);

// The dispatching entry (MULX/ADX words where the processor has them) and the 51-bit limbs.
class BothLadders : public ::testing::TestWithParam<ScalarMult> {
protected:
    // Runs the ladder under test on a hex scalar and a hex u-coordinate and returns the 32-byte
    // result as hex. The hexBytes temporaries live until the end of the full expression, so their
    // data pointers stay valid during the call.
    std::string x25519(const std::string &scalarHex, const std::string &uHex)
    {
        unsigned char out[32];
        GetParam()(out, hexBytes(scalarHex).data(), hexBytes(uHex).data());
        return toHex(out, 32);
    }
};

struct Ed25519Vector {
    const char *seed;
    const char *publicKey;
    const char *message;
    const char *signature;
};

// RFC 8032 section 7.1, tests 1 to 3.
const Ed25519Vector kEdVectors[] = {
    {"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
     "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
     "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b"},
    {"4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
     "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
     "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00"},
    {"c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
     "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
     "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc6594a7c15e9716ed28dc027beceea1ec40a"},
};

// The 64-byte secret key is the seed followed by the public key. The result is the signed message:
// 64 signature bytes followed by the message, and the call must report that total length.
std::vector<unsigned char> sign(const std::vector<unsigned char> &seed, const std::vector<unsigned char> &pub,
                                const std::vector<unsigned char> &message)
{
    std::vector<unsigned char> sk(seed);
    sk.insert(sk.end(), pub.begin(), pub.end());
    std::vector<unsigned char> out(message.size() + 64);
    uint64_t length = 0;
    EXPECT_EQ(ed25519Sign(out.data(), &length, message.data(), message.size(), sk.data()), 1);
    EXPECT_EQ(length, message.size() + 64);
    return out;
}

// An empty prefix with the pre-hash flag false selects plain Ed25519 over the raw message bytes.
bool verify(const std::vector<unsigned char> &sig, const std::vector<unsigned char> &message,
            const std::vector<unsigned char> &pub, RecordingLog &log)
{
    DataBuffer prefix;
    return ed25519Verify(sig.data(), message.data(), message.size(), pub.data(), prefix, false, log);
}

} // namespace

TEST_P(BothLadders, Rfc7748Vectors)
{
    // Section 5.2; the second u-coordinate has bit 255 set, which must be ignored.
    EXPECT_EQ(x25519("a546e36bf0527c9d3b16154b82465edd62144c0ac1fc5a18506a2244ba449ac4",
                     "e6dcad28f1175b21a1e7bb964e9fa36807245db1ba4e327d319666a86bdd3fcc"),
              "c3da55379de9c6908e94ea4df28d084f32eccf03491c71f754b4075577a28552");
    EXPECT_EQ(x25519("4b66e9d4d1b4673c5ad22691957d6af5c11b6421e0ea01d42ca4169e7918ba0d",
                     "e52e2b49691047769a1e3394e37da934822ab8a627a856c8c0caa7a29a469442"),
              "95cbde9476e8907d7aade45cb4b873f88b595a68799fa152e6f8f7647aac7957");

    // Section 5.2, the iterated function: k = X25519(k, u), u = old k.
    std::vector<unsigned char> k(32, 0), u(32, 0), next(32);
    // Both k and u start as the little-endian encoding of 9, with every other byte zero.
    k[0] = u[0] = 9;
    for (int i = 1; i <= 1000; ++i) {
        GetParam()(next.data(), k.data(), u.data());
        // u must take the old k before k is replaced. Swapping these two assignments would pass
        // the new k as both the scalar and the u-coordinate.
        u = k;
        k = next;
        // The value after the first iteration is checked as well as the value after 1000, so an
        // early mismatch is told apart from a late one.
        if (i == 1) {
            EXPECT_EQ(toHex(k), "422c8e7a6227d7bca1350b3e2bb7279f7897b87bb6854b783c60e80311ae3079");
        }
    }
    EXPECT_EQ(toHex(k), "684cf59ba83309552800ef566f2f4d3c1c3887c49360e3875f2eb94d99532c51");
}

TEST_P(BothLadders, UCoordinatesAtTheEdgesOfTheField)
{
    // Non-canonical inputs (p and above, up to 2^255 - 1) are taken mod p; values whose words are
    // all ones or all zeros drive every carry and borrow of the field arithmetic.
    const char *scalar = "a546e36bf0527c9d3b16154b82465edd62144c0ac1fc5a18506a2244ba449ac4";
    // Each u must give the same result as its partner. p gives 0, p + 1 gives 1, and 2^255 - 1 = p
    // + 18 gives 18 (0x12); setting bit 255 on top changes nothing.
    const struct {
        const char *u, *same;
    } pairs[] = {
        {"edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f", // p
         "0000000000000000000000000000000000000000000000000000000000000000"},
        {"eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f", // p + 1
         "0100000000000000000000000000000000000000000000000000000000000000"},
        {"ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f", // 2^255 - 1
         "1200000000000000000000000000000000000000000000000000000000000000"},
        {"ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff", // bit 255 too
         "1200000000000000000000000000000000000000000000000000000000000000"},
        {"0900000000000000000000000000000000000000000000000000000000000080", // 9 with bit 255
         "0900000000000000000000000000000000000000000000000000000000000000"},
    };
    for (const auto &pair : pairs)
        EXPECT_EQ(x25519(scalar, pair.u), x25519(scalar, pair.same)) << pair.u;
}

// Every BothLadders test runs once with the dispatching function and once with the portable one,
// named so a failure shows which one broke.
INSTANTIATE_TEST_SUITE_P(X25519, BothLadders, ::testing::Values(&curve25519ScalarMult, &curve25519ScalarMultPortable),
                         [](const auto &info) { return info.index == 0 ? "Dispatched" : "Portable"; });

TEST(X25519, LaddersAgreeOnPseudoRandomInputs)
{
    // Words drawn to be often all ones, all zeros or just below a power of two, where a missed
    // carry in the four-word arithmetic would show.
    uint64_t x = 0x9E3779B97F4A7C15ULL;
    const auto next = [&x]() -> uint64_t {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        // The state mod 5 picks the word's shape. It is all ones, zero, a low run of ones (all
        // ones shifted right by the top six state bits, so 1 to 64 ones), or otherwise a
        // multiplied pseudo-random word.
        switch (x % 5) {
        case 0:
            return ~uint64_t(0);
        case 1:
            return uint64_t(0);
        case 2:
            return ~uint64_t(0) >> (x >> 58);
        default:
            return x * 0x2545F4914F6CDD1DULL;
        }
    };
    for (int round = 0; round < 200; ++round) {
        unsigned char scalar[32], u[32], ours[32], portable[32];
        // Each 64-bit word is written little-endian, so word w fills bytes 8w to 8w + 7 of both
        // the scalar and u.
        for (int w = 0; w < 4; ++w) {
            const uint64_t s = next(), v = next();
            for (int j = 0; j < 8; ++j) {
                scalar[8 * w + j] = static_cast<unsigned char>(s >> (8 * j));
                u[8 * w + j] = static_cast<unsigned char>(v >> (8 * j));
            }
        }
        curve25519ScalarMult(ours, scalar, u);
        curve25519ScalarMultPortable(portable, scalar, u);
        // ASSERT stops at the first disagreement and prints both inputs so the case can be rerun.
        ASSERT_EQ(toHex(ours, 32), toHex(portable, 32)) << "scalar " << toHex(scalar, 32) << " u " << toHex(u, 32);
    }
}

#if VO_HAVE_FE25519_MULX
// Any value below 2^256 in 51-bit limbs: the low 255 bits, plus 19 for bit 255.
Fe25519 limbsOf(const Fe25519x4 &f)
{
    unsigned char bytes[32];
    for (int i = 0; i < 32; ++i)
        bytes[i] = static_cast<unsigned char>(f.v[i / 8] >> (8 * (i % 8)));
    Fe25519 h, nineteen;
    feFromBytes(h, bytes);
    feZero(nineteen);
    // Bit 255 is worth 2^255, which is 19 mod p, so it is added back as 19. For example, {0, 0, 0,
    // top} becomes 0 + 19.
    nineteen.v[0] = 19 * (f.v[3] >> 63);
    feAdd(h, h, nineteen);
    return h;
}

// Both overloads write the value out in its reduced 32-byte encoding as hex, so four-word and
// 51-bit-limb results can be compared as strings.
std::string canonical(const Fe25519x4 &f)
{
    unsigned char out[32];
    fe4ToBytes(out, f);
    return toHex(out, 32);
}

std::string canonical(const Fe25519 &f)
{
    unsigned char out[32];
    feToBytes(out, f);
    return toHex(out, 32);
}

TEST(Fe25519Mulx, FourWordArithmeticMatchesTheLimbsAtEveryCarryEdge)
{
    // Where the processor lacks the instructions the four-word code needs, the test is skipped
    // rather than failed.
    if (!fe25519MulxPresent())
        GTEST_SKIP() << "no BMI2/ADX on this processor";
    const uint64_t m = ~uint64_t(0), top = uint64_t(1) << 63;
    // The values cover small numbers, p and its neighbours, 2p, all-ones words, alternating words
    // and a mixed value. All are below 2^256, which the four-word form can hold without reduction.
    const Fe25519x4 values[] = {
        {{0, 0, 0, 0}},          {{1, 0, 0, 0}},          {{19, 0, 0, 0}},         {{38, 0, 0, 0}},
        {{m - 18, m, m, m >> 1}}, // p
        {{m - 17, m, m, m >> 1}}, // p + 1
        {{m - 36, m, m, m}},      // 2p - 1
        {{m - 37, m, m, m}},      // 2p
        {{m, m, m, m}},           {{0, 0, 0, top}},        {{m, m, m, top - 1}},    {{0, m, 0, m}},
        {{m, 0, m, 0}},           {{m - 37, 0, 0, 0}},     {{0x123456789abcdef0ULL, m, 1, top | 5}},
    };
    for (const auto &f : values) {
        const Fe25519 f51 = limbsOf(f);
        // Conversion is checked first, so any later mismatch points at the arithmetic rather than
        // at limbsOf.
        ASSERT_EQ(canonical(f), canonical(f51));
        Fe25519x4 h;
        Fe25519 h51;
        fe4Sq(h, f);
        feSq(h51, f51);
        EXPECT_EQ(canonical(h), canonical(h51)) << "square of " << canonical(f);
        // Runs of squarings kept in registers, against one squaring at a time.
        for (unsigned n : {2u, 5u, 50u}) {
            // fe4SqTimes with count n is compared with n single squarings: the first feSq starts
            // from f51 and the loop adds n - 1 more.
            fe4SqTimes(h, f, n);
            feSq(h51, f51);
            for (unsigned i = 1; i < n; ++i)
                feSq(h51, h51);
            EXPECT_EQ(canonical(h), canonical(h51)) << n << " squarings of " << canonical(f);
        }
        // Every ordered pair of values, including each value with itself, is checked for product,
        // difference, the fused sum and difference, and 121665 times f plus g.
        for (const auto &g : values) {
            const Fe25519 g51 = limbsOf(g);
            fe4Mul(h, f, g);
            feMul(h51, f51, g51);
            EXPECT_EQ(canonical(h), canonical(h51)) << "product of " << canonical(f) << " " << canonical(g);
            fe4Sub(h, f, g);
            feSub(h51, f51, g51);
            EXPECT_EQ(canonical(h), canonical(h51)) << "difference of " << canonical(f) << " " << canonical(g);
            Fe25519x4 sum, difference;
            fe4AddSub(sum, difference, f, g);
            feAdd(h51, f51, g51);
            EXPECT_EQ(canonical(sum), canonical(h51)) << "sum of " << canonical(f) << " " << canonical(g);
            feSub(h51, f51, g51);
            EXPECT_EQ(canonical(difference), canonical(h51))
                << "difference beside the sum of " << canonical(f) << " " << canonical(g);
            fe4MulSmallAdd(h, f, 121665, g);
            feMulSmall(h51, f51, 121665);
            feAdd(h51, h51, g51);
            EXPECT_EQ(canonical(h), canonical(h51)) << "121665 times " << canonical(f) << " plus " << canonical(g);
        }
    }
}
#endif

TEST(X25519, Rfc7748KeyAgreement)
{
    const auto alice = hexBytes("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a");
    const auto bob = hexBytes("5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb");
    unsigned char alicePub[32], bobPub[32], copy[32], s1[32], s2[32];
    // The third argument receives a copy of the private key. The next check shows it equals the
    // input exactly as passed, with no bits changed.
    ASSERT_TRUE(x25519PublicFromPrivate(alice.data(), alicePub, copy));
    EXPECT_EQ(toHex(copy, 32), toHex(alice));
    ASSERT_TRUE(x25519PublicFromPrivate(bob.data(), bobPub, copy));
    EXPECT_EQ(toHex(alicePub, 32), "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
    EXPECT_EQ(toHex(bobPub, 32), "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f");
    ASSERT_TRUE(x25519SharedSecret(alice.data(), bobPub, s1));
    ASSERT_TRUE(x25519SharedSecret(bob.data(), alicePub, s2));
    EXPECT_EQ(toHex(s1, 32), "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742");
    EXPECT_EQ(toHex(s2, 32), toHex(s1, 32));

    // Keys that differ only in the clamped bits have the same public key.
    auto clampedTwin = alice;
    // Byte 0 has its low three bits toggled and byte 31 its top two bits. The public key must not
    // change.
    clampedTwin[0] ^= 7;
    clampedTwin[31] ^= 0xC0;
    unsigned char twinPub[32];
    ASSERT_TRUE(x25519PublicFromPrivate(clampedTwin.data(), twinPub, copy));
    EXPECT_EQ(toHex(twinPub, 32), toHex(alicePub, 32));

    // A null private key, public output or copy output each make the call return false.
    EXPECT_FALSE(x25519PublicFromPrivate(nullptr, twinPub, copy));
    EXPECT_FALSE(x25519PublicFromPrivate(alice.data(), nullptr, copy));
    EXPECT_FALSE(x25519PublicFromPrivate(alice.data(), twinPub, nullptr));
}

TEST(X25519, SmallOrderPeerKeysAreRefused)
{
    const auto priv = hexBytes("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a");
    // 0, 1, and a point of order 8; each makes the shared secret all zeros.
    const char *peers[] = {
        "0000000000000000000000000000000000000000000000000000000000000000",
        "0100000000000000000000000000000000000000000000000000000000000000",
        "e0eb7a7c3b41b8ae1656e3faf19fc46ada098deb9c32b1fd866205165f49b800",
        "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f", // p - 1
    };
    // Each of these peers makes the call return false, yet the output buffer is still filled with
    // zeros.
    for (const char *peer : peers) {
        unsigned char out[32];
        EXPECT_FALSE(x25519SharedSecret(priv.data(), hexBytes(peer).data(), out)) << peer;
        EXPECT_EQ(toHex(out, 32), std::string(64, '0')) << peer;
    }
}

TEST(Ed25519, Rfc8032Vectors)
{
    // For each vector the test checks key derivation, that the copy output returns the seed, the
    // signature bytes, that the message follows the signature, and that verification succeeds with
    // no error logged.
    for (const Ed25519Vector &v : kEdVectors) {
        const auto seed = hexBytes(v.seed);
        const auto message = hexBytes(v.message);
        unsigned char pub[32], copy[32];
        ASSERT_TRUE(ed25519PublicFromPrivate(seed.data(), pub, copy));
        EXPECT_EQ(toHex(pub, 32), v.publicKey);
        EXPECT_EQ(toHex(copy, 32), v.seed);

        const auto signedMessage = sign(seed, hexBytes(v.publicKey), message);
        EXPECT_EQ(toHex(signedMessage.data(), 64), v.signature);
        EXPECT_EQ(std::vector<unsigned char>(signedMessage.begin() + 64, signedMessage.end()), message);

        RecordingLog log;
        EXPECT_TRUE(verify(hexBytes(v.signature), message, hexBytes(v.publicKey), log)) << v.seed;
        EXPECT_TRUE(log.errors.empty());
    }
    unsigned char pub[32], copy[32];
    EXPECT_FALSE(ed25519PublicFromPrivate(nullptr, pub, copy));
}

TEST(Ed25519, RefusesAlteredSignaturesAndKeys)
{
    // Vector three is used because its message has two bytes, so changed[1] exists.
    const Ed25519Vector &v = kEdVectors[2];
    const auto pub = hexBytes(v.publicKey);
    const auto sig = hexBytes(v.signature);
    auto message = hexBytes(v.message);

    // A flipped message bit: false, no error entry.
    {
        RecordingLog log;
        auto changed = message;
        changed[1] ^= 0x01;
        EXPECT_FALSE(verify(sig, changed, pub, log));
        EXPECT_TRUE(log.errors.empty());
    }
    // S + L is below 2^253 but not reduced: refused as malformed.
    {
        const auto L = hexBytes("edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010");
        auto twin = sig;
        // L is added to S, which is signature bytes 32 to 63 read little-endian, one byte at a
        // time with carry. The assertion confirms the sum stays below 2^253, so the refusal must
        // come from the check that S is reduced.
        int carry = 0;
        for (int i = 0; i < 32; ++i) {
            const int sum = twin[32 + i] + L[i] + carry;
            twin[32 + i] = static_cast<unsigned char>(sum);
            carry = sum >> 8;
        }
        ASSERT_LT(twin[63], 0x20);
        RecordingLog log;
        EXPECT_FALSE(verify(twin, message, pub, log));
        EXPECT_TRUE(log.hasError("Invalid Ed25519 signature"));
    }
    // Top bits of S set.
    {
        auto bad = sig;
        // OR-ing 0x20 into the last byte sets bit 253 of S. It is refused with the same error as
        // the unreduced S above.
        bad[63] |= 0x20;
        RecordingLog log;
        EXPECT_FALSE(verify(bad, message, pub, log));
        EXPECT_TRUE(log.hasError("Invalid Ed25519 signature"));
    }
    // y = 2 gives no square root.
    {
        // This public key encodes y = 2 with the sign bit clear. Decoding it fails, and the logged
        // error names A.
        std::vector<unsigned char> notAPoint(32, 0);
        notAPoint[0] = 2;
        RecordingLog log;
        EXPECT_FALSE(verify(sig, message, notAPoint, log));
        EXPECT_TRUE(log.hasError("Failed to verify Ed25519 signature (A)"));
    }
    // A secret key whose second half is another key's public key signs for neither.
    {
        // The secret key passed to sign is vector three's seed joined to vector one's public key.
        // The resulting signature verifies under neither public key.
        const auto other = hexBytes(kEdVectors[0].publicKey);
        const auto signedMessage = sign(hexBytes(v.seed), other, message);
        const std::vector<unsigned char> s(signedMessage.begin(), signedMessage.begin() + 64);
        RecordingLog log;
        EXPECT_FALSE(verify(s, message, pub, log));
        EXPECT_FALSE(verify(s, message, other, log));
    }
}

TEST(Ed25519, PrefixAndPreHashChangeWhatIsSigned)
{
    const Ed25519Vector &v = kEdVectors[1];
    const auto message = hexBytes(v.message);
    RecordingLog log;
    DataBuffer prefix;
    // The plain vector fails with a non-empty prefix, and also with the pre-hash flag set and an
    // empty prefix. Both count as mismatches, not errors, so the log stays empty.
    prefix.appendStr("ctx");
    EXPECT_FALSE(ed25519Verify(hexBytes(v.signature).data(), message.data(), message.size(),
                               hexBytes(v.publicKey).data(), prefix, false, log));
    DataBuffer none;
    EXPECT_FALSE(ed25519Verify(hexBytes(v.signature).data(), message.data(), message.size(),
                               hexBytes(v.publicKey).data(), none, true, log));
    EXPECT_TRUE(log.errors.empty());
}

} // namespace vorlane
