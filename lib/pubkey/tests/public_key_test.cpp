// The key container: which shapes load, type queries, copies and export dispatch.
#include "lib/core/DataBuffer.h"
#include "lib/core/StringBuffer.h"
#include "lib/pubkey/Asn1.h"
#include "lib/pubkey/PublicKey.h"
#include "lib/pubkey/RsaKey.h"
#include "lib/pubkey/tests/RsaTestKeys.h"
#include "testsupport/RecordingLog.h"

#include <gtest/gtest.h>

#include <string>

namespace vorlane {

namespace {

using testsupport::RecordingLog;

void sequenceOfIntegers(int count, int first, DataBuffer &der)
{
    RecordingLog log;
    Asn1 *seq = Asn1::newSequence();
    for (int i = 0; i < count; ++i)
        seq->appendPart(Asn1::newInteger(i == 0 ? first : 3 + i));
    seq->encodeToDer(der, false, log);
    seq->decRefCount();
}

void spkiWithOid(const char *oid, DataBuffer &der)
{
    RecordingLog log;
    Asn1 *seq = Asn1::newSequence();
    Asn1 *alg = Asn1::newSequence();
    alg->appendPart(Asn1::newOid(oid));
    seq->appendPart(alg);
    const unsigned char bits[] = {0x30, 0x06, 0x02, 0x01, 0x05, 0x02, 0x01, 0x03};
    seq->appendPart(Asn1::newBitString(bits, sizeof bits));
    seq->encodeToDer(der, false, log);
    seq->decRefCount();
}

TEST(PublicKey, ShapesAndOids)
{
    struct Case {
        const char *name;
        DataBuffer der;
        bool ok;
        const char *error;
    } cases[4] = {{"two INTEGERs: RSA public", {}, true, nullptr},
                  {"five INTEGERs from 0", {}, false, "Invalid ASN.1 for public/private key"},
                  {"SPKI with sha256WithRSAEncryption", {}, true, nullptr},
                  {"GOST", {}, false, "Vorlane does not support Gost34310WithGost34311"}};
    sequenceOfIntegers(2, 5, cases[0].der);
    sequenceOfIntegers(5, 0, cases[1].der);
    spkiWithOid("1.2.840.113549.1.1.11", cases[2].der);
    spkiWithOid("1.2.804.2.1.1.1.1.3.1.1", cases[3].der);
    for (const Case &c : cases) {
        _voPublicKey key;
        RecordingLog log;
        EXPECT_EQ(key.loadAnyDer(c.der, log), c.ok) << c.name;
        EXPECT_EQ(key.isRsa(), c.ok) << c.name;
        if (c.error != nullptr) {
            EXPECT_TRUE(log.hasError(c.error)) << c.name;
            EXPECT_EQ(key.getKeyTypeId(), 0);
            EXPECT_STREQ(key.getKeyTypeName(), "NONE");
        }
    }
}

TEST(PublicKey, QueriesCopiesAndExport)
{
    rsa_key rsa;
    ASSERT_TRUE(testkeys::loadOpensslText(testkeys::kKey1024, rsa));
    RecordingLog log;
    DataBuffer der;
    ASSERT_TRUE(rsa.toRsaPkcs8PrivateKeyDer(der, log));
    _voPublicKey key, copy;
    ASSERT_TRUE(key.loadAnyDer(der, log));
    EXPECT_TRUE(key.isPrivate());
    EXPECT_EQ(key.getKeyTypeId(), 1);
    EXPECT_EQ(key.getBitLength(), 1024u);
    ASSERT_TRUE(copy.copyFrom(key, log));
    DataBuffer own, pkcs8;
    ASSERT_TRUE(copy.toPrivKeyDer(false, pkcs8, log));
    EXPECT_TRUE(pkcs8.equalsDb(der));
    ASSERT_TRUE(copy.toPrivKeyDer(true, own, log));
    EXPECT_EQ(own.byteAt(0), 0x30);

    // A private key asked for its public PEM writes the private block.
    StringBuffer pem;
    ASSERT_TRUE(key.toPublicKeyPem(true, pem, log));
    EXPECT_EQ(std::string(pem.getString()).rfind("-----BEGIN RSA PRIVATE KEY-----\r\n", 0), 0u);

    StringBuffer parts, fp;
    ASSERT_TRUE(key.getPublicPartsBase64(parts));
    EXPECT_GT(parts.getSize(), 100u);
    ASSERT_TRUE(key.toSshFingerprint(fp, log));
    EXPECT_EQ(std::string(fp.getString()).rfind("ssh-rsa 1024 ", 0), 0u);

    key.clearKey();
    EXPECT_EQ(key.getKeyTypeId(), 0);
    EXPECT_EQ(key.getBitLength(), 0u);
    EXPECT_FALSE(key.toPrivateKeyPem(false, pem, log));
    EXPECT_TRUE(log.hasError("No public key."));
    _voPublicKey empty;
    EXPECT_FALSE(copy.copyFrom(empty, log));
    EXPECT_TRUE(log.hasError("Not a recognized key type..."));
}

} // namespace

} // namespace vorlane
