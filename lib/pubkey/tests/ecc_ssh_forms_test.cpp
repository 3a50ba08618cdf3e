// Raw and SSH forms of elliptic-curve keys.
#include "lib/core/DataBuffer.h"
#include "lib/core/StringBuffer.h"
#include "lib/pubkey/EccKey.h"
#include "testsupport/DataBufferText.h"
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

// A 32-octet private scalar. kPoint below is the 65-octet uncompressed point that
// RawPrivateAndPublicKeys expects this scalar to give on secp256r1.
const char kD[] = "c9afa9d845ba75166b5c215767b1d6934e50c3db36e89b127b8a622b120f6721";
const char kPoint[] = "0460fed4ba255a9d31c961eb74c6356d68c049b8923b61fa6ce669622e60f29fb6"
                      "7903fe1008b8bc99a41ae9e95628bc64f2f1b20c2d7e9f5177a3c294d4462299";

using vorlane::testsupport::hexOf;

// Writes an SSH string: a 4-octet big-endian length followed by the bytes.
void appendSshString(DataBuffer &out, const std::vector<unsigned char> &bytes)
{
    out.appendUint32Be(static_cast<uint32_t>(bytes.size()));
    out.append(bytes.data(), static_cast<uint32_t>(bytes.size()));
}

std::vector<unsigned char> textBytes(const std::string &s) { return std::vector<unsigned char>(s.begin(), s.end()); }

} // namespace

TEST(EccKeyForms, RawPrivateAndPublicKeys)
{
    RecordingLog log;
    const auto d = hexBytes(kD);
    _voEccKey key;
    // The boolean picks the curve for a 32-octet scalar. false gives secp256r1 here and true gives
    // secp256k1 for the same octets.
    ASSERT_TRUE(key.loadEccPrivateRaw(d.data(), 32, false, log));
    EXPECT_STREQ(key.m_curve.m_name.getString(), "secp256r1");
    EXPECT_EQ(key.m_isPrivate, 1u);
    DataBuffer point;
    ASSERT_TRUE(key.exportPublicPoint(point, log));
    EXPECT_EQ(hexOf(point), kPoint);
    ASSERT_TRUE(key.loadEccPrivateRaw(d.data(), 32, true, log));
    EXPECT_STREQ(key.m_curve.m_name.getString(), "secp256k1");

    RecordingLog bad;
    std::vector<unsigned char> d33(33, 1);
    // A 33-octet scalar is refused by size before any curve is chosen.
    EXPECT_FALSE(key.loadEccPrivateRaw(d33.data(), 33, false, bad));
    EXPECT_TRUE(bad.hasError("Invalid ECC key size."));

    const auto pub = hexBytes(kPoint);
    _voEccKey pk;
    ASSERT_TRUE(pk._loadEccPublicRaw(pub.data(), 65, log));
    EXPECT_STREQ(pk.m_curve.m_name.getString(), "secp256r1");
    EXPECT_EQ(pk.m_isPrivate, 0u);
    auto compressed = pub;
    // Changing the first octet to 0x02 while keeping 65 octets must be refused as not raw, and 64
    // octets is refused by size.
    compressed[0] = 0x02;
    EXPECT_FALSE(pk._loadEccPublicRaw(compressed.data(), 65, bad));
    EXPECT_TRUE(bad.hasError("Not a raw ECC public key."));
    EXPECT_FALSE(pk._loadEccPublicRaw(pub.data(), 64, bad));
    EXPECT_TRUE(bad.hasError("Invalid ECC public key size."));
}

TEST(EccKeyForms, SshBlobsAndFingerprints)
{
    RecordingLog log;
    const auto point = hexBytes(kPoint);
    _voEccKey key;
    // The curve name comes from the caller and the point is the raw 65 octets.
    ASSERT_TRUE(key.loadSshPubKey("nistp256", point.data(), 65, log));
    DataBuffer blob;
    // The blob must equal three SSH strings: the key type, the curve name and the point.
    ASSERT_TRUE(key.toSshKeyBlob(blob, log));
    DataBuffer expected;
    appendSshString(expected, textBytes("ecdsa-sha2-nistp256"));
    appendSshString(expected, textBytes("nistp256"));
    appendSshString(expected, point);
    EXPECT_EQ(hexOf(blob), hexOf(expected));
    StringBuffer fp;
    ASSERT_TRUE(key.toSshFingerprint(fp, log));
    const std::string line = fp.getString();
    // The prefix is 24 characters, the key type and then the curve's bit size. The test pins 47
    // characters after it.
    EXPECT_EQ(line.substr(0, 24), "ecdsa-sha2-nistp256 256 ");
    EXPECT_EQ(line.size(), 24u + 47u);

    _voEccKey k1;
    ASSERT_TRUE(k1.loadEccPrivateRaw(hexBytes(kD).data(), 32, true, log));
    ASSERT_TRUE(k1.toSshFingerprint(fp, log));
    // A secp256k1 key gets its own type name in the fingerprint.
    EXPECT_EQ(std::string(fp.getString()).substr(0, 24), "ecdsa-sha2-nistk256 256 ");
}

TEST(EccKeyForms, PuttyAndOpensshPrivateParts)
{
    RecordingLog log;
    const auto point = hexBytes(kPoint);
    const auto d = hexBytes(kD);
    // PuTTY: one mpint (d has its top bit set, so a 0x00 octet goes in front).
    DataBuffer putty;
    // The mpint starts with 00 so the scalar's top bit does not read as a sign bit. That makes it
    // 33 octets.
    std::vector<unsigned char> mpint{0};
    mpint.insert(mpint.end(), d.begin(), d.end());
    appendSshString(putty, mpint);
    _voEccKey key;
    ASSERT_TRUE(key.loadPrivateFromPuttySsh("nistp256", point.data(), 65, putty, log));
    EXPECT_EQ(key.m_isPrivate, 1u);

    // OpenSSH: key type, curve, point, scalar.
    DataBuffer openssh;
    appendSshString(openssh, textBytes("ecdsa-sha2-nistp256"));
    appendSshString(openssh, textBytes("nistp256"));
    appendSshString(openssh, point);
    appendSshString(openssh, mpint);
    _voEccKey fromOpenssh;
    // The same loader takes the four-string OpenSSH layout and must recover the same scalar as the
    // one-string form.
    ASSERT_TRUE(fromOpenssh.loadPrivateFromPuttySsh("nistp256", point.data(), 65, openssh, log));
    EXPECT_EQ(mp_cmp(fromOpenssh.m_k.raw(), key.m_k.raw()), MP_EQ);

    // Cut short after the point: no scalar.
    DataBuffer truncated;
    // The final string is 4 + 33 = 37 octets. Dropping 10 leaves 27, so its length prefix claims
    // 33 octets when only 23 remain.
    truncated.append(openssh.getData(), openssh.getSize() - 10);
    RecordingLog bad;
    EXPECT_FALSE(fromOpenssh.loadPrivateFromPuttySsh("nistp256", point.data(), 65, truncated, bad));
    EXPECT_TRUE(bad.hasError("no private key within ecdsa private key blob"));
}

} // namespace vorlane
