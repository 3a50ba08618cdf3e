// RSA key DER forms: which structures load, their refusals, attributes and "Key Attributes".
#include "lib/core/DataBuffer.h"
#include "lib/core/StringBuffer.h"
#include "lib/pubkey/Asn1.h"
#include "lib/pubkey/RsaKey.h"
#include "lib/pubkey/tests/RsaTestKeys.h"
#include "testsupport/RecordingLog.h"

#include <gtest/gtest.h>

#include <string>

namespace vorlane {

namespace {

using testsupport::RecordingLog;

// PrivateKeyInfo with the given algorithm OID around the PKCS #1 private key, with an
// optional key-usage attribute.
void pkcs8With(const rsa_key &key, const char *oid, bool withAttribute, DataBuffer &out)
{
    RecordingLog log;
    DataBuffer pkcs1;
    key.toRsaPkcs1PrivateKeyDer(pkcs1, log);
    Asn1 *seq = Asn1::newSequence();
    Asn1 *alg = Asn1::newSequence();
    alg->appendPart(Asn1::newOid(oid));
    alg->appendPart(Asn1::newNull());
    seq->appendPart(Asn1::newInteger(0));
    seq->appendPart(alg);
    seq->appendPart(Asn1::newOctets(pkcs1.getData(), pkcs1.getSize()));
    if (withAttribute) {
        Asn1 *attrs = Asn1::newContextSpecific(0);
        Asn1 *attr = Asn1::newSequence();
        Asn1 *set = Asn1::newSet();
        const unsigned char bits[] = {0x80};
        set->appendPart(Asn1::newBitString(bits, 1));
        attr->appendPart(Asn1::newOid("2.5.29.15"));
        attr->appendPart(set);
        attrs->appendPart(attr);
        seq->appendPart(attrs);
    }
    seq->encodeToDer(out, false, log);
    seq->decRefCount();
}

class RsaKeyDer : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(testkeys::loadOpensslText(testkeys::kKey1024, key)); }
    rsa_key key;
};

TEST_F(RsaKeyDer, AlgorithmOids)
{
    struct Case {
        const char *oid;
        bool ok;
    } cases[] = {{"1.2.840.113549.1.1.1", true},
                 {"1.2.840.113549.1.1.11", true},
                 {"1.2.840.113549.1.1.10", true},
                 {"1.2.840.10045.2.1", false}};
    for (const Case &c : cases) {
        rsa_key k;
        RecordingLog log;
        DataBuffer der;
        pkcs8With(key, c.oid, false, der);
        EXPECT_EQ(k.loadRsaDer(der, log), c.ok) << c.oid;
        if (c.ok) {
            EXPECT_EQ(mp_cmp(k.d.raw(), key.d.raw()), MP_EQ);
        } else {
            EXPECT_TRUE(log.hasError("The OID is not for RSA."));
            EXPECT_FALSE(log.hasDataTag("der")); // a private key never reaches the log
        }
    }
}

TEST_F(RsaKeyDer, ShortPrivateKeyAndPublicOnlyWriters)
{
    RecordingLog log;
    Asn1 *seq = Asn1::newSequence();
    for (int i = 0; i < 5; ++i)
        seq->appendPart(Asn1::newInteger(i + 1));
    DataBuffer der;
    seq->encodeToDer(der, false, log);
    seq->decRefCount();
    rsa_key k;
    EXPECT_FALSE(k.loadRsaDer(der, log));
    EXPECT_TRUE(log.hasError("Invalid ASN.1 for PKCS1 RSA key"));

    rsa_key pub;
    DataBuffer pubDer, out;
    ASSERT_TRUE(key.toRsaPkcs1PublicKeyDer(pubDer, log));
    ASSERT_TRUE(pub.loadRsaDer(pubDer, log));
    EXPECT_FALSE(pub.isPrivate());
    EXPECT_FALSE(pub.toRsaPkcs1PrivateKeyDer(out, log));
    EXPECT_FALSE(pub.toRsaPkcs8PrivateKeyDer(out, log));
    EXPECT_TRUE(log.hasError("Not a private key."));
}

TEST_F(RsaKeyDer, Pkcs8AttributesSurviveAndReadAsKeyAttributes)
{
    DataBuffer in;
    pkcs8With(key, "1.2.840.113549.1.1.1", true, in);
    rsa_key k;
    RecordingLog log;
    ASSERT_TRUE(k.loadRsaDer(in, log));
    DataBuffer out;
    ASSERT_TRUE(k.toRsaPkcs8PrivateKeyDer(out, log));
    EXPECT_TRUE(out.equalsDb(in));
    StringBuffer text;
    ASSERT_TRUE(k.getKeyAttributesText(text, log));
    EXPECT_STREQ(text.getString(), "Key Attributes\r\n    X509v3 Key Usage: 80\r\n");
}

TEST(KeyAttributes, TextForms)
{
    struct Case {
        const char *text;
        bool ok;
        const char *xmlPart; // expected inside the stored XML, or null for "unchanged/empty"
        const char *error;
    } cases[] = {
        {"Key Attributes\r\n    X509v3 Key Usage: 80\r\n-----BEGIN PRIVATE KEY-----", true,
         "<sequence><oid>2.5.29.15</oid><set><bits n=\"8\">80</bits></set></sequence>",
         "No subject=/ or issure=/ found."},
        {"Key Attributes\n    X509v3 Key Usage: 0080\n-----BEGIN", true, "<contextSpecific tag=\"0\" constructed=\"1\"></contextSpecific>",
         nullptr},
        {"Key Attributes\n    Friendly: x\n-----BEGIN", true, nullptr, "Unrecognized PEM key attribute"},
        {"Bag Attributes\n    X509v3 Key Usage: 80\n-----BEGIN", false, nullptr, nullptr},
        {"Key Attributes\n    X509v3 Key Usage: 80\n", false, nullptr, nullptr},
    };
    for (const Case &c : cases) {
        rsa_key k;
        RecordingLog log;
        EXPECT_EQ(k.setKeyAttributes(c.text, log), c.ok) << c.text;
        if (c.xmlPart != nullptr) {
            EXPECT_NE(std::string(k.keyAttributesXml().getString()).find(c.xmlPart), std::string::npos) << c.text;
        }
        if (c.error != nullptr) {
            EXPECT_TRUE(log.hasError(c.error)) << c.text;
        }
    }
}

} // namespace

} // namespace vorlane
