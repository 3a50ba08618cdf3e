// CMS creation without outside programs: our own reader opens what we write (signatures whose
// value checks out, enveloped data that decrypts), the signed attributes come in their fixed
// order whatever the switches, the ESS issuer is the certificate's own Name, and the tables of
// content ciphers and ICP-Brasil policies.
#include "lib/core/DataBuffer.h"
#include "lib/core/ExtPtrArray.h"
#include "lib/core/LogBase.h"
#include "lib/core/StringBuffer.h"
#include "lib/crypto/Cipher.h"
#include "lib/pki/CadesOptions.h"
#include "lib/pki/Certificate.h"
#include "lib/pki/CertificateHolder.h"
#include "lib/pki/CmsAlgorithmIdentifier.h"
#include "lib/pki/CmsDecrypt.h"
#include "lib/pki/CmsEnvelopedCreate.h"
#include "lib/pki/CmsLoad.h"
#include "lib/pki/CmsSignedAttributes.h"
#include "lib/pki/CmsSignedDataCreate.h"
#include "lib/pki/CmsVerify.h"
#include "lib/pki/Pkcs7.h"
#include "lib/pki/SystemCerts.h"
#include "lib/pki/VorlaneX509.h"
#include "lib/pubkey/Asn1.h"
#include "lib/pubkey/PublicKey.h"
#include "lib/runtime/DataSource.h"
#include "testsupport/RecordingLog.h"
#include "testsupport/SmimeTestPki.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace vorlane;
using namespace vorlane::testsupport;

namespace {

// The fixture folder comes from the build through VO_TEST_DATA_DIR.
const std::string kDir = std::string(VO_TEST_DATA_DIR) + "/chainkey/";
const std::string kContent = "Signed content\r\nline two\r\n";

// The leaf certificate of the fixture with its private key; one reference for the caller.
Certificate *loadLeaf(const char *kind)
{
    // Both PEM files are converted to DER before the certificate and key are built.
    DataBuffer der, keyDer;
    SmimeTestPki::pemToDer(kDir + "leaf-" + kind + ".pem", der);
    SmimeTestPki::pemToDer(kDir + "leaf-" + kind + ".key", keyDer);
    LogNull log;
    Certificate *c = certCreateFromDer(der.getData(), der.getSize(), nullptr, log);
    if (c == nullptr)
        return nullptr;
    // The caller receives this reference. It is given back here when the key cannot be attached,
    // so a null return owns nothing.
    c->incRefCount();
    _voPublicKey key;
    if (!key.loadAnyDer(keyDer, log) || !c->setPrivateKey(key, log)) {
        c->decRefCount();
        return nullptr;
    }
    return c;
}

// The attribute-type OIDs of the first SignerInfo's signed attributes, in order.
std::vector<std::string> signedAttributeOids(const DataBuffer &der)
{
    // Returns an empty list when the DER does not decode.
    std::vector<std::string> oids;
    LogNull log;
    uint32_t consumed = 0;
    AsnHold root(DecodeToAsn(der.getData(), der.getSize(), consumed, log));
    if (root.p == nullptr)
        return oids;
    // ContentInfo holds the type and then [0], whose first part is the SignedData. SignerInfos is
    // always the last field of SignedData, because the optional certificate and CRL fields come
    // before it.
    Asn1 *signedData = root.p->getPart(1)->getPart(0);
    Asn1 *signerInfos = signedData->getPart(signedData->numParts() - 1);
    Asn1 *signer = signerInfos->getPart(0);
    for (int32_t i = 0; i < signer->numParts(); ++i) {
        Asn1 *part = signer->getPart(i);
        // Only the implicitly tagged [0] part holds the signed attributes, and [1] (unsigned) is
        // skipped. Each attribute's first part is its type OID.
        if (part->tagClass() != Asn1::kContextSpecific || part->tagNumber() != 0)
            continue;
        for (int32_t k = 0; k < part->numParts(); ++k) {
            StringBuffer oid;
            part->getPart(k)->getPart(0)->getOidStr(oid);
            oids.push_back(oid.getString());
        }
    }
    return oids;
}

// The leaf is loaded once with its key, and its holder is the only signer. The fixture keeps its
// own reference and releases it after the test.
class CmsCreate : public ::testing::Test {
protected:
    void SetUp() override
    {
        signers.setOwnsObjects(true);
        leaf = loadLeaf("rsa");
        ASSERT_NE(leaf, nullptr);
        signers.appendObject(CertificateHolder::createFromCert(leaf));
    }
    void TearDown() override
    {
        // The leaf is null when loading failed in SetUp, so the check keeps a failed setup from
        // releasing nothing.
        if (leaf != nullptr)
            leaf->decRefCount();
    }
    bool sign(bool detached, DataBuffer &der, LogBase &log, int hashId = 7)
    {
        _voMemoryDataSource source(kContent.data(), kContent.size());
        DataBuffer none;
        // The content comes from memory, and the two flags after the hash id are passed as false
        // in every test.
        return createPkcs7Signature(source, none, detached, false, hashId, false, false, options, signers,
                                    *holder.getSystemCerts(), der, log);
    }

    Certificate *leaf = nullptr;
    ExtPtrArray signers;
    SystemCertsHolder holder;
    _clsCades options;
};

TEST_F(CmsCreate, OurReaderChecksOurSignatures)
{
    for (const char *kind : {"rsa", "ec"}) {
        for (const bool detached : {false, true}) {
            SCOPED_TRACE(std::string(kind) + (detached ? " detached" : " attached"));
            // The fixture's RSA signer is replaced by the leaf of the kind under test.
            signers.removeAllObjects();
            Certificate *c = loadLeaf(kind);
            ASSERT_NE(c, nullptr);
            signers.appendObject(CertificateHolder::createFromCert(c));
            c->decRefCount();
            DataBuffer der;
            LogNull log;
            ASSERT_TRUE(sign(detached, der, log));
            Pkcs7 p7;
            bool windows = false;
            ASSERT_TRUE(loadPkcs7Der(p7, der, nullptr, 2, windows, holder.getSystemCerts(), log));
            ASSERT_NE(p7.m_signedData, nullptr);
            _voMemoryDataSource content(kContent.data(), kContent.size());
            if (detached) {
                // The result is not checked. The verdict per signer is read from
                // m_signerSignatureValid below.
                verifyDetachedSignature(p7, content, options, *holder.getSystemCerts(), log);
            } else {
                DataBuffer out;
                // For attached data the content comes out of the SignedData and must equal what
                // was signed.
                unOpaqueSign(p7, options, *holder.getSystemCerts(), out, log);
                EXPECT_TRUE(out.equalsBytes(kContent.data(), static_cast<uint32_t>(kContent.size())));
            }
            // The fixture has no trusted root, so only the signature value is asked about.
            ASSERT_EQ(p7.m_signedData->m_signerSignatureValid.size(), 1u);
            EXPECT_EQ(p7.m_signedData->m_signerSignatureValid[0], 1);
        }
    }
}

TEST_F(CmsCreate, SignedAttributesInFixedOrderAlwaysWithTypeAndDigest)
{
    const std::string ct = "1.2.840.113549.1.9.3", md = "1.2.840.113549.1.9.4", st = "1.2.840.113549.1.9.5",
                      v2 = "1.2.840.113549.1.9.16.2.47", v1 = "1.2.840.113549.1.9.16.2.12";
    struct Case {
        const char *switches;
        const char *options;
        std::vector<std::string> expected;
    } cases[] = {
        {nullptr, "", {ct, md, st, v2}},
        // true enables the signing time; content type and message digest are there regardless.
        {R"({"signingTime": true})", "", {ct, md, st, v2}},
        {R"({"signingTime": 1, "timestampToken": {"enabled": 1}})", "", {ct, md, v2}},
        {R"({"signingCertificate": 1})", "NoSigningCertificateV2", {ct, md, v1}},
        {R"({})", "NoSigningCertificateV2", {ct, md}},
        {R"({"signingTime": 1})", "NoSigningTimeAuthAttr", {ct, md, v2}},
        {R"({})", "ForceAddSigningTimeAuthAttr", {ct, md, st, v2}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.switches != nullptr ? c.switches : "defaults") + " " + c.options);
        if (c.switches != nullptr)
            options.m_signedAttributeSwitches.setFromUtf8(c.switches);
        LogNull log;
        log.setOptions(c.options);
        DataBuffer der;
        ASSERT_TRUE(sign(true, der, log));
        EXPECT_EQ(signedAttributeOids(der), c.expected);
    }
}

TEST_F(CmsCreate, EssIssuerIsTheCertificatesOwnName)
{
    LogNull log;
    AsnHold issuerSerial(buildEssIssuerSerial(*leaf, log));
    ASSERT_NE(issuerSerial.p, nullptr);
    // SEQUENCE { GeneralNames { [4] { Name } }, INTEGER }
    Asn1 *directoryName = issuerSerial.p->getPart(0)->getPart(0);
    ASSERT_EQ(directoryName->tagClass(), Asn1::kContextSpecific);
    ASSERT_EQ(directoryName->tagNumber(), 4u);
    DataBuffer written, own;
    // Both encodings must be the same bytes, so the Name is written as the certificate holds it
    // and is not rebuilt.
    ASSERT_TRUE(directoryName->getPart(0)->encodeToDer(written, false, log));
    ASSERT_TRUE(leaf->getX509()->getNameDer(false, own, log));
    EXPECT_TRUE(written.equalsDb(own));
    DataBuffer serial;
    issuerSerial.p->getPart(1)->getIntegerBytes(serial);
    EXPECT_GT(serial.getSize(), 0u);

    // The v1 attribute carries the same well-formed GeneralNames.
    AsnHold v1(buildSigningCertificateV1(options, *leaf, log));
    ASSERT_NE(v1.p, nullptr);
    // Attribute, its value SET, SigningCertificate and its certs list lead to the first ESSCertID.
    // Its second part is the IssuerSerial, whose GeneralNames must again start with a [4]
    // directoryName.
    Asn1 *essCertId = v1.p->getPart(1)->getPart(0)->getPart(0)->getPart(0);
    EXPECT_EQ(essCertId->getPart(1)->getPart(0)->getPart(0)->tagNumber(), 4u);
}

TEST_F(CmsCreate, TimeStampThatCannotBeHadFailsTheSigner)
{
    // A token is requested with no service given, so getting it can only fail.
    options.m_signedAttributeSwitches.setFromUtf8(R"({"timestampToken": {"enabled": true}})");
    RecordingLog log;
    DataBuffer der;
    der.append("old", 3);
    EXPECT_FALSE(sign(true, der, log));
    // The failure is reported at each level, from the unsigned attribute up to the SignerInfos.
    EXPECT_TRUE(log.hasError("failed to create one or more unauthenticated attributes."));
    EXPECT_TRUE(log.hasError("Some or all of the unauthenticated attributes could not be created."));
    EXPECT_TRUE(log.hasError("Failed to create one or more SignerInfos..."));
}

TEST_F(CmsCreate, EnvelopedDataOpensWithOurReader)
{
    LogNull quiet;
    // The leaf and its key go into the store so the reader can find a private key for the
    // recipient.
    addCertificate_2(*holder.getSystemCerts(), leaf, quiet);
    for (const int cipher : {kCryptAes, kCryptDes, kCryptRc2, kCryptArc4}) {
        for (const bool v15 : {true, false}) {
            SCOPED_TRACE(std::to_string(cipher) + (v15 ? " v1.5" : " oaep"));
            _voMemoryDataSource source(kContent.data(), kContent.size());
            DataBuffer der;
            LogNull log;
            // The fixture's signer list doubles as the recipient list, with the RSA leaf as the
            // only recipient. The same 128 bits are requested for every cipher.
            ASSERT_TRUE(createPkcs7Enveloped(source, kContent.size(), false, cipher, 128, signers, 7, 1, v15, nullptr,
                                             der, log));
            Pkcs7 p7;
            bool windows = false;
            ASSERT_TRUE(loadPkcs7Der(p7, der, nullptr, 3, windows, holder.getSystemCerts(), log));
            DataBuffer content, certDer;
            bool notExportable = false;
            ASSERT_TRUE(unEnvelopeEncrypted(p7, *holder.getSystemCerts(), content, certDer, notExportable, log));
            EXPECT_TRUE(content.equalsBytes(kContent.data(), static_cast<uint32_t>(kContent.size())));
        }
    }
}

// The requested size may be changed. AES raises 40 to 128 bits, and DES gives single DES at 40 but
// 3DES with 192 key bits at 128. ARC4 carries no IV.
TEST(CmsContentCipher, TableOfAlgorithms)
{
    struct Case {
        int cipher;
        int requested;
        const char *oid;
        int32_t keyBits;
        uint32_t ivBytes;
    } cases[] = {
        {kCryptAes, 40, "2.16.840.1.101.3.4.1.2", 128, 16},   {kCryptAes, 192, "2.16.840.1.101.3.4.1.22", 192, 16},
        {kCryptAes, 256, "2.16.840.1.101.3.4.1.42", 256, 16}, {kCryptDes, 40, "1.3.14.3.2.7", 40, 8},
        {kCryptDes, 128, "1.2.840.113549.3.7", 192, 8},       {kCryptRc2, 40, "1.2.840.113549.3.2", 40, 8},
        {kCryptArc4, 128, "1.2.840.113549.3.4", 128, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.oid);
        AlgorithmIdentifier alg;
        // This is preset to nonzero to show that choosing a content cipher clears it.
        alg.m_pbeIterations = 5;
        ASSERT_TRUE(alg.setContentCipher(c.cipher, c.requested));
        EXPECT_TRUE(alg.m_oid.equals(c.oid));
        EXPECT_EQ(alg.m_keyLengthBits, c.keyBits);
        EXPECT_EQ(alg.m_iv.getSize(), c.ivBytes);
        EXPECT_EQ(alg.m_pbeIterations, 0u);
    }
    AlgorithmIdentifier other;
    // A cipher missing from the table is refused.
    EXPECT_FALSE(other.setContentCipher(kCryptTwofish, 128));
    // Two draws never give the same IV.
    AlgorithmIdentifier a, b;
    a.setContentCipher(kCryptAes, 128);
    b.setContentCipher(kCryptAes, 128);
    EXPECT_FALSE(a.m_iv.equalsDb(b.m_iv));
}

TEST(CmsIcpBrasil, PolicyLookup)
{
    StringBuffer oid, hashAlg, uri, hash;
    // A policy named by its short name fills in the OID, hash algorithm, URI and hash.
    ASSERT_TRUE(lookupIcpBrasilPolicy("pa_ad_rb_v2_0", oid, hashAlg, uri, hash));
    EXPECT_STREQ(oid.getString(), "2.16.76.1.7.1.1.2");
    EXPECT_STREQ(hashAlg.getString(), "sha256");
    EXPECT_STREQ(hash.getString(), "UxHmzlVmXIf2CF7xHIL6P7E0HK3nmB7Z9R0+Vt5faq0=");
    EXPECT_TRUE(uri.endsWith("/PA_AD_RB_v2_0.der"));
    EXPECT_TRUE(uri.beginsWith("http://"));

    StringBuffer oid2("2.16.76.1.7.1.4.1"), alg2, uri2, hash2;
    // With an empty name, the lookup goes by the OID already in the first buffer.
    ASSERT_TRUE(lookupIcpBrasilPolicy("", oid2, alg2, uri2, hash2));
    EXPECT_STREQ(alg2.getString(), "sha1");

    StringBuffer oid3("2.16.76.1.7.1.99"), alg3, uri3, hash3;
    // An unknown OID gives false and leaves the OID as it was and the hash empty.
    EXPECT_FALSE(lookupIcpBrasilPolicy("", oid3, alg3, uri3, hash3));
    EXPECT_STREQ(oid3.getString(), "2.16.76.1.7.1.99");
    EXPECT_TRUE(hash3.isEmpty());
}

} // namespace
