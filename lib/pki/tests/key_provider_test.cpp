// The key provider interface without a key behind it: hash names, the export password as a
// setting, and every operation on a certificate without a key, or on bad input, failing with
// its own message.
#include "lib/core/DataBuffer.h"
#include "lib/core/ExtPtrArray.h"
#include "lib/core/ExtPtrArraySb.h"
#include "lib/core/XString.h"
#include "lib/crypto/HashIds.h"
#include "lib/pki/Certificate.h"
#include "lib/pki/CertificateHolder.h"
#include "lib/pki/MsCertificate.h"
#include "lib/pki/MsCng.h"
#include "lib/pki/MsCryptoApi.h"
#include "testsupport/HeldRef.h"
#include "testsupport/RecordingLog.h"
#include "testsupport/TempFiles.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

using namespace vorlane;
using namespace vorlane::testsupport;

namespace {

TEST(KeyStorageInterface, HashNamesAndProviders)
{
    RecordingLog log;
    // The key storage library must load before the calls below.
    EXPECT_TRUE(loadNcrypt(log));

    // Each hash id is paired with the name it should map to. The last pair shows an id with no
    // name of its own coming back as "SHA1".
    const std::pair<int, const char *> names[] = {{_voHash::kSha1, "SHA1"},   {_voHash::kSha384, "SHA384"},
                                                  {_voHash::kSha512, "SHA512"}, {_voHash::kMd2, "MD2"},
                                                  {_voHash::kMd5, "MD5"},     {_voHash::kSha256, "SHA256"},
                                                  {_voHash::kMd4, "MD4"},     {_voHash::kSha3_256, "SHA1"}};
    for (const auto &n : names)
        EXPECT_STREQ(cngHashName(n.first), n.second);

    ExtPtrArraySb providers;
    providers.setOwnsObjects(true);
    EXPECT_TRUE(msCngListStorageProviders(providers, log));
    // Two storage providers are listed here.
    EXPECT_EQ(providers.getSize(), 2);
}

TEST(KeyStorageInterface, ExportPasswordIsASettingWithTheOldDefault)
{
    XString pw;
    // With nothing set, the default comes back. A set phrase replaces it, and null restores the
    // default.
    keyExportPassword(pw);
    EXPECT_TRUE(pw.equalsUtf8("Vr3Kadmq58x"));
    setKeyExportPassword("site phrase");
    keyExportPassword(pw);
    EXPECT_TRUE(pw.equalsUtf8("site phrase"));
    setKeyExportPassword(nullptr);
    keyExportPassword(pw);
    EXPECT_TRUE(pw.equalsUtf8("Vr3Kadmq58x"));
}

// Each test gets an empty temp home as XDG_CONFIG_HOME, so the personal stores are empty and the
// certificate from leaf.der has no key anywhere. TearDown releases the reference taken in SetUp
// and restores the variable.
class NoKey : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Empty personal stores.
        const char *previous = std::getenv("XDG_CONFIG_HOME");
        saved = previous != nullptr ? previous : "";
        hadHome = previous != nullptr;
        setenv("XDG_CONFIG_HOME", home.path().c_str(), 1);
        const std::string der = readFile(std::string(VO_TEST_DATA_DIR) + "/leaf.der");
        cert = certCreateFromDer(reinterpret_cast<const unsigned char *>(der.data()), static_cast<uint32_t>(der.size()),
                                 nullptr, log);
        ASSERT_TRUE(cert);
        cert->incRefCount();
    }
    void TearDown() override
    {
        if (cert != nullptr)
            cert->decRefCount();
        if (hadHome)
            setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
        else
            unsetenv("XDG_CONFIG_HOME");
    }

    TempDir home{"nokey"};
    std::string saved;
    bool hadHome = false;
    RecordingLog log;
    Certificate *cert = nullptr;
};

TEST_F(NoKey, SigningFailsWithItsReason)
{
    const unsigned char hash[32] = {1, 2, 3};
    DataBuffer sig;
    EXPECT_FALSE(cert->msPadAndSignHash(_voHash::kSha256, hash, 32, true, sig, log));
    // The legacy calls stop when no key provider info is found. The key storage call reports that
    // the certificate has no private key, and sig stays empty.
    EXPECT_TRUE(log.hasError("Unable to get the key provider info."));
    EXPECT_FALSE(cert->msPadAndSignHashV2(_voHash::kSha256, hash, 32, sig, log));
    EXPECT_FALSE(cert->msCalcSslCertVerify(hash, 32, _voHash::kSha256, sig, log));
    EXPECT_FALSE(cert->msCngSignWithCert(true, false, _voHash::kSha256, 2048, hash, 32, sig, log));
    EXPECT_TRUE(log.hasError("MS cert has no private key."));
    EXPECT_EQ(sig.getSize(), 0u);
    // Lengths outside what the interface takes are refused before anything else.
    RecordingLog quiet;
    // A 129-byte hash and a null hash pointer are both refused without logging any error.
    EXPECT_FALSE(cert->msPadAndSignHash(_voHash::kSha256, hash, 129, true, sig, quiet));
    EXPECT_FALSE(cert->msPadAndSignHashV2(_voHash::kSha256, nullptr, 32, sig, quiet));
    EXPECT_TRUE(quiet.errors.empty());

    MsCertificate *ms = cert->getMsCertificate(log);
    ASSERT_TRUE(ms);
    EXPECT_FALSE(ms->msHasPrivateKey(false, log));
    DataBuffer plain;
    XString pin;
    // With no key, decryption fails. A null MsCertificate gets its own message.
    EXPECT_FALSE(msCngDecryptWithMsCert(ms, hash, 32, nullptr, 0, 0, 1, pin, false, plain, log));
    EXPECT_FALSE(msCngDecryptWithMsCert(nullptr, hash, 32, nullptr, 0, 0, 1, pin, false, plain, log));
    EXPECT_TRUE(log.hasError("MsCertificate is null."));
}

TEST_F(NoKey, MessageFunctionsRefuseBadInput)
{
    ExtPtrArray recipients;
    recipients.setOwnsObjects(true);
    DataBuffer out;
    const unsigned char data[] = "content";
    struct Case {
        const unsigned char *data;
        uint32_t size;
        bool withRecipient;
        const char *error;
    } cases[] = {{nullptr, 0, true, "Nothing to encrypt, data size is zero"},
                 {data, 7, false, "Must encrypt with at least one certificate."}};
    for (const Case &c : cases) {
        RecordingLog one;
        // The recipient is added once, for the first case, which has no data. The second case
        // passes an empty list with real data.
        if (c.withRecipient && recipients.getSize() == 0)
            recipients.appendObject(CertificateHolder::createFromCert(cert));
        ExtPtrArray none;
        EXPECT_FALSE(msLegacyEncrypt(c.data, c.size, out, c.withRecipient ? recipients : none, one));
        EXPECT_TRUE(one.hasError(c.error)) << c.error;
    }

    ExtPtrArray certs;
    certs.setOwnsObjects(true);
    DataBuffer signature;
    RecordingLog v;
    // v collects errors across these calls, so each hasError only shows that the message appeared
    // at some point.
    EXPECT_FALSE(msLegacyVerifyDetachedSignature(signature, data, 7, certs, v));
    EXPECT_TRUE(v.hasError("signature is empty"));
    EXPECT_FALSE(msLegacyVerifyDetachedSignature(signature, nullptr, 0, certs, v));
    EXPECT_TRUE(v.hasError("signed data is null"));
    // Five bytes forming a DER SEQUENCE that wraps INTEGER 1 are not a signed message.
    // Verification fails and adds no certificates.
    signature.append("\x30\x03\x02\x01\x01", 5);
    EXPECT_FALSE(msLegacyVerifySignature(signature, out, certs, v));
    EXPECT_TRUE(v.hasError("CryptVerifyMessageSignature failed (1)"));
    EXPECT_EQ(certs.getSize(), 0);
}

} // namespace
