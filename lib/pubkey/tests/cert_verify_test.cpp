// The TLS 1.3 CertificateVerify check with RSA keys, and the DigestInfo unpacking.
#include "lib/core/DataBuffer.h"
#include "lib/crypto/HashIds.h"
#include "lib/pubkey/PublicKey.h"
#include "lib/pubkey/RsaKey.h"
#include "lib/pubkey/RsaOps.h"
#include "lib/pubkey/tests/RsaTestKeys.h"
#include "testsupport/Hex.h"
#include "testsupport/RecordingLog.h"

#include <gtest/gtest.h>

#include <string>

namespace vorlane {

namespace {

using testsupport::RecordingLog;

// Replaces the buffer's contents with the bytes of the hex text and returns that same buffer, so a
// call can sit inside an argument list. Clearing first keeps a reused buffer from keeping bytes
// from an earlier call.
DataBuffer &bytes(DataBuffer &db, const std::string &hex)
{
    const auto b = testsupport::hexBytes(hex);
    db.clear();
    db.append(b.data(), static_cast<uint32_t>(b.size()));
    return db;
}

TEST(CertVerify, UnpackDigestInfo)
{
    const std::string good = "3012300d0609608648016503040201050004010a";
    struct Case {
        std::string hex;
        bool ok;
        const char *error;
    } cases[] = {{good, true, nullptr}, {good + "00", false, "ASN.1 has additional data."}, {"3011300d060960864801650304020105000400", false, nullptr}};
    for (const Case &c : cases) {
        DataBuffer der, digest;
        RecordingLog log;
        EXPECT_EQ(unpackCertVerifyAsn(bytes(der, c.hex), digest, log), c.ok) << c.hex;
        if (c.error != nullptr) {
            EXPECT_TRUE(log.hasError(c.error));
        } else if (!c.ok) {
            EXPECT_TRUE(log.errors.empty());
        }
    }
}

TEST(CertVerify, Tls13RsaSignatures)
{
    rsa_key rsa;
    ASSERT_TRUE(testkeys::loadOpensslText(testkeys::kKey1024, rsa));
    RecordingLog log;
    DataBuffer spki;
    ASSERT_TRUE(rsa.toRsaPkcs8PublicKeyDer(spki, log));
    _voPublicKey key;
    ASSERT_TRUE(key.loadAnyDer(spki, log));
    DataBuffer content, other;
    // The signed content is 64 bytes of 0x20, the 33-character context string, one zero separator
    // byte, then 32 bytes of 0x5A. This is the layout TLS 1.3 signs for CertificateVerify.
    content.appendCharN(0x20, 64);
    content.append("TLS 1.3, server CertificateVerify", 33);
    content.appendByte(0);
    content.appendCharN(0x5A, 32);
    other.appendDb(content);
    // Offset 70 lies inside the context string (64 + 6), so the second buffer differs from the
    // signed content by exactly one bit.
    other.getData()[70] ^= 1;
    // The same kind value is used as the scheme passed to verifyTls13Signature and as the padding
    // selector passed to the signer. Kind 1 is v1.5 and kind 3 is PSS, as the comment inside the
    // loop distinguishes them.
    for (int kind : {1, 3}) {
        DataBuffer hash, sig;
        // Only the 32-byte SHA-256 digest goes to the signer, while verifyTls13Signature is given
        // the full content rather than a digest.
        _voHash::hashToBuffer(content.getData(), content.getSize(), _voHash::kSha256, hash);
        ASSERT_TRUE(RsaOps::padAndSignHash(hash.getData(), 32, kind == 1 ? 1 : 3, _voHash::kSha256, -1, rsa, 1, true,
                                           sig, log));
        bool verified = false;
        EXPECT_TRUE(key.verifyTls13Signature(kind, _voHash::kSha256, content, sig, verified, log)) << kind;
        EXPECT_TRUE(verified) << kind;
        // Other content: v1.5 completes with the flag clear; PSS fails outright.
        EXPECT_EQ(key.verifyTls13Signature(kind, _voHash::kSha256, other, sig, verified, log), kind == 1);
        EXPECT_FALSE(verified);
    }
    // A default-constructed key holds no key. Verification must return false, clear the flag that
    // was preset to true, and log the quoted error.
    _voPublicKey empty;
    bool verified = true;
    EXPECT_FALSE(empty.verifyTls13Signature(1, _voHash::kSha256, content, content, verified, log));
    EXPECT_FALSE(verified);
    EXPECT_TRUE(log.hasError("Need to support non-RSA/EC keys..."));
}

} // namespace

} // namespace vorlane
