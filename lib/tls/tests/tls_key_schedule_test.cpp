// Key schedule against published values: the TLS 1.2 PRF test vector and the TLS 1.3 key
// schedule of RFC 8448 section 3 (simple 1-RTT handshake).
#include <gtest/gtest.h>

#include "lib/core/DataBuffer.h"
#include "lib/core/LogBase.h"
#include "lib/crypto/HashIds.h"
#include "lib/tls/TlsKeySchedule.h"
#include "testsupport/Hex.h"

#include <string>

namespace vorlane {
namespace {

// A DataBuffer filled from a hex string, so fixed vectors can be passed wherever the key schedule
// takes a DataBuffer.
struct Hex : DataBuffer {
    explicit Hex(const std::string &hex)
    {
        const std::vector<unsigned char> v = testsupport::hexBytes(hex);
        append(v.data(), static_cast<uint32_t>(v.size()));
    }
};

std::string hexOf(const DataBuffer &b) { return testsupport::toHex(b.getData(), b.getSize()); }

TEST(TlsPrf, Tls12Sha256PublishedVector)
{
    LogNull log;
    Hex secret("9b63232436de25e783fae7d5b7c17e88");
    Hex seed("a0ba9f936cda311827a6f796ffd5198c");
    DataBuffer out;
    // 100 output bytes are requested, so the expected value is 200 hex digits.
    ASSERT_TRUE(TlsKeySchedule::prf(3, _voHash::kSha256, secret, "test label", seed, 100, out, log));
    EXPECT_EQ(hexOf(out), "e3f229ba727be17b8d122620557cd453c2aab21d07c3d495329b52d4e61edb5a6b301791e90d35c9c9a46b4e14ba"
                          "f9af0fa022f7077def17abfd3797c0564bab4fbc91666e9def9b97fce34f796789baa48082d122ee42c5a72e5a51"
                          "10fff70187347b66");
    EXPECT_TRUE(out.isSecure());
}

// A 100-byte seed is paired with two labels, and both calls are expected to be refused.
TEST(TlsPrf, TooLongLabelAndSeedWriteNothing)
{
    LogNull log;
    Hex secret("00112233");
    DataBuffer seed;
    seed.appendCharN(7, 100);
    DataBuffer out;
    EXPECT_FALSE(TlsKeySchedule::prf(3, _voHash::kSha256, secret, "label", seed, 48, out, log));
    EXPECT_FALSE(TlsKeySchedule::prf(1, _voHash::kSha256, secret, "a longer label", seed, 48, out, log));
    // Both refused calls wrote into the same out buffer, which must still be empty, so a refusal
    // leaves no partial output behind.
    EXPECT_EQ(out.getSize(), 0u);
}

// Every RFC 8448 test uses SHA-256, whose 32-byte output sets the secret lengths below.
struct Rfc8448 : ::testing::Test {
    LogNull log;
    const int h = _voHash::kSha256;
};

TEST_F(Rfc8448, HandshakeSecrets)
{
    DataBuffer early, derived, hs, chs, shs;
    // With no salt and no input key material, as in a handshake without a pre-shared key,
    // extraction gives the trace's early secret.
    ASSERT_TRUE(TlsKeySchedule::hkdfExtract(h, nullptr, 0, nullptr, 0, early, log));
    EXPECT_EQ(hexOf(early), "33ad0a1c607ec03b09e6cd9893680ce210adf300aa1f2660e1b22e10f170f92a");
    // nullptr with 0 means an empty transcript, so "derived" is taken over the hash of no
    // messages.
    ASSERT_TRUE(TlsKeySchedule::deriveSecret(h, early, "derived", nullptr, 0, derived, log));
    EXPECT_EQ(hexOf(derived), "6f2615a108c702c5678f54fc9dbab69716c076189c48250cebeac3576c3611ba");
    Hex shared("8bd4054fb55b9d63fdfbacf9f04b9f0d35e6d63f537563efd46272900f89492d");
    // The derived secret is the salt and the key-exchange shared secret is the key material, which
    // yields the handshake secret.
    ASSERT_TRUE(TlsKeySchedule::hkdfExtract(h, derived.getData(), derived.getSize(), shared.getData(),
                                            shared.getSize(), hs, log));
    EXPECT_EQ(hexOf(hs), "1dc826e93606aa6fdc0aadc12f741b01046aa6b99f691ed221a9f0ca043fbeac");
    // Hash(ClientHello | ServerHello) of the trace.
    Hex th("860c06edc07858ee8e78f0e7428c58edd6b43f2ca3e6e95f02ed063cf0e1cad8");
    // Both traffic secrets are expanded from the same transcript hash and differ only in their
    // label; 32 is the SHA-256 length.
    ASSERT_TRUE(TlsKeySchedule::hkdfExpandLabel(h, hs, "c hs traffic", th.getData(), th.getSize(), 32, chs, log));
    ASSERT_TRUE(TlsKeySchedule::hkdfExpandLabel(h, hs, "s hs traffic", th.getData(), th.getSize(), 32, shs, log));
    EXPECT_EQ(hexOf(chs), "b3eddb126e067f35a780b3abf45e2d8f3b1a950738f52e9600746a0e27a55a21");
    EXPECT_EQ(hexOf(shs), "b67b7d690cc16c4e75e54213cb2d37b4e9c912bcded9105d42befd59d391ad38");

    // A 16-byte key and a 12-byte IV are expanded from each handshake traffic secret, and the
    // server row comes first.
    struct KeyIv {
        const DataBuffer &secret;
        const char *key;
        const char *iv;
    } rows[] = {{shs, "3fce516009c21727d0f2e4e86ee403bc", "5d313eb2671276ee13000b30"},
                {chs, "dbfaa693d1762c5b666af5d950258d01", "5bd3c71b836e0b76bb73265f"}};
    for (const KeyIv &r : rows) {
        DataBuffer key, iv;
        ASSERT_TRUE(TlsKeySchedule::hkdfExpandLabel(h, r.secret, "key", nullptr, 0, 16, key, log));
        ASSERT_TRUE(TlsKeySchedule::hkdfExpandLabel(h, r.secret, "iv", nullptr, 0, 12, iv, log));
        EXPECT_EQ(hexOf(key), r.key);
        EXPECT_EQ(hexOf(iv), r.iv);
    }
    DataBuffer finishedKey;
    // The server's finished key is expanded from its handshake traffic secret with no context.
    ASSERT_TRUE(TlsKeySchedule::hkdfExpandLabel(h, shs, "finished", nullptr, 0, 32, finishedKey, log));
    EXPECT_EQ(hexOf(finishedKey), "008d3b66f816ea559f96b537e885c31fc068bf492c652f01f288a1d8cdc19fc8");
}

TEST_F(Rfc8448, MasterSecret)
{
    // This starts from the handshake secret printed in the trace, so the test does not depend on
    // HandshakeSecrets.
    Hex hs("1dc826e93606aa6fdc0aadc12f741b01046aa6b99f691ed221a9f0ca043fbeac");
    DataBuffer derived, master;
    ASSERT_TRUE(TlsKeySchedule::deriveSecret(h, hs, "derived", nullptr, 0, derived, log));
    EXPECT_EQ(hexOf(derived), "43de77e0c77713859a944db9db2590b53190a65b3ee2e4f12dd7a0bb7ce254b4");
    // Extracting with zero-length key material over the re-derived salt gives the trace's master
    // secret.
    ASSERT_TRUE(TlsKeySchedule::hkdfExtract(h, derived.getData(), derived.getSize(), nullptr, 0, master, log));
    EXPECT_EQ(hexOf(master), "18df06843d13a08bf2a449844c5f8a478001bc4d4c627984d5a41da8d0402919");
}

TEST(TlsSsl3, KeyBlockRunsFromAToSixteenP)
{
    DataBuffer secret, r1, r2, out;
    secret.appendCharN(1, 48);
    r1.appendCharN(2, 32);
    r2.appendCharN(3, 32);
    // Sixteen blocks produce 256 bytes, so each block adds 16 bytes.
    ASSERT_TRUE(TlsKeySchedule::ssl3Expand(secret, r1, r2, 16, out));
    EXPECT_EQ(out.getSize(), 256u);
    DataBuffer three;
    // Three blocks give 48 bytes, which must equal the first 48 bytes of the 16-block run.
    ASSERT_TRUE(TlsKeySchedule::ssl3Expand(secret, r1, r2, 3, three));
    // The master secret is the first three blocks of the same construction.
    EXPECT_EQ(0, memcmp(three.getData(), out.getData(), 48));
}

} // namespace
} // namespace vorlane
