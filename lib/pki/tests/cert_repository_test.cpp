// Certificates from every input form, the repository's maps and lookups, chain building and
// the chain and certificate objects, on a small fixture of certificates made once with openssl.
#include "lib/core/ContentCoding.h"
#include "lib/core/DataBuffer.h"
#include "lib/core/ExtPtrArray.h"
#include "lib/core/LogBase.h"
#include "lib/core/StringBuffer.h"
#include "lib/core/XString.h"
#include "lib/pki/CertChain.h"
#include "lib/pki/Certificate.h"
#include "lib/pki/CertificateHolder.h"
#include "lib/pki/ClsCert.h"
#include "lib/pki/SystemCerts.h"
#include "lib/pki/tests/PkiTestUtil.h"
#include "lib/text/ClsJson.h"
#include "lib/text/LogResultJson.h"
#include "testsupport/RecordingLog.h"
#include "testsupport/TempFiles.h"

#include <gtest/gtest.h>

#include <string>

using namespace vorlane;
using namespace vorlane::testsupport;

namespace {

using pkitest::repoFixture;

using pkitest::CertRef;

using pkitest::fromText;

std::string cn(Certificate *cert)
{
    XString value;
    LogNull log;
    cert->getSubjectPart("CN", value, log);
    return value.getUtf8();
}

// Returns the certificate's DER bytes as a string, left empty when the fixture does not parse, so
// a caller's emptiness check catches a bad fixture before any form is built from it.
std::string derOf(const std::string &pemName)
{
    LogNull log;
    CertRef cert(fromText(repoFixture(pemName), nullptr, log));
    DataBuffer der;
    if (cert.p != nullptr)
        cert->getDer(der);
    return std::string(reinterpret_cast<const char *>(der.getData()), der.getSize());
}

} // namespace

TEST(CertificateFactory, EveryInputFormGivesTheCertificate)
{
    const std::string pem = repoFixture("leaf.pem");
    const std::string der = derOf("leaf.pem");
    ASSERT_FALSE(der.empty());
    StringBuffer once, twice;
    // once is the base64 of the DER alone; twice is the base64 of the whole PEM text, so the PEM
    // built below wraps a second PEM inside its body.
    once.appendBase64(der.data(), static_cast<uint32_t>(der.size()));
    twice.appendBase64(pem.data(), static_cast<uint32_t>(pem.size()));
    // A little-endian UTF-16 byte-order mark, then each ASCII base64 character followed by a zero
    // byte.
    std::string utf16 = "\xFF\xFE";
    for (char c : std::string(once.getString()))
        utf16 += std::string(1, c) + std::string(1, '\0');
    const std::string doublePem = "-----BEGIN CERTIFICATE-----\n" + std::string(twice.getString()) +
                                  "\n-----END CERTIFICATE-----\n";
    // Each entry pairs a label, streamed into every failure message, with one input form of the
    // same leaf certificate.
    const struct {
        const char *name;
        std::string input;
    } forms[] = {{"pem", pem},
                 {"pem after text", "Subject: something\r\n" + pem},
                 {"der", der},
                 {"base64", once.getString()},
                 {"pem encoded twice", doublePem},
                 {"utf-16le base64", utf16}};
    for (const auto &f : forms) {
        LogNull log;
        CertRef cert(fromText(f.input, nullptr, log));
        ASSERT_NE(cert.p, nullptr) << f.name;
        EXPECT_EQ(cn(cert.p), "leaf.example.org") << f.name;
        EXPECT_FALSE(cert->hasPrivateKey(false, log)) << f.name;
    }
    LogNull log;
    // An empty text, a PEM body that is not base64, and a DER header whose content is cut short
    // must each give a null pointer, not a partial certificate.
    EXPECT_EQ(fromText("", nullptr, log), nullptr);
    EXPECT_EQ(fromText("-----BEGIN CERTIFICATE-----\n!!!!\n-----END CERTIFICATE-----\n", nullptr, log), nullptr);
    EXPECT_EQ(fromText(std::string("\x30\x03\x02\x01", 4), nullptr, log), nullptr) << "truncated DER";
}

TEST(CertificateFactory, PemWithKeysPicksTheCertificateWithItsKey)
{
    const std::string key = repoFixture("leaf.p8");
    {
        // One certificate and its unencrypted key: the key is attached.
        RecordingLog log;
        CertRef cert(fromText(repoFixture("leaf.pem") + key, nullptr, log));
        ASSERT_NE(cert.p, nullptr);
        EXPECT_TRUE(cert->hasPrivateKey(false, log));
        DataBuffer keyDer;
        // Starts true, so the check below proves the call actually wrote false.
        bool onToken = true;
        EXPECT_TRUE(cert->certGetPrivateKeyAsDER(keyDer, onToken, log));
        EXPECT_FALSE(onToken);
        EXPECT_GT(keyDer.getSize(), 1000u);
        // The exported key DER must sit in a buffer marked secure.
        EXPECT_TRUE(keyDer.isSecure());
    }
    {
        // Three certificates, the key belonging to the second: it is the primary; the
        // others land in the repository.
        SystemCertsHolder holder;
        LogNull log;
        // With the holder's SystemCerts passed in, the certificates that are not returned are
        // added to its repository, which the two lookups below confirm.
        CertRef cert(fromText(repoFixture("three.pem"), holder.getSystemCerts(), log));
        ASSERT_NE(cert.p, nullptr);
        EXPECT_EQ(cn(cert.p), "leaf.example.org");
        EXPECT_TRUE(cert->hasPrivateKey(false, log));
        CertRepository &repo = holder.getSystemCerts()->repository();
        EXPECT_NE(repo.findBySubjectDnValues("Repo Test, Repo Root", log), nullptr);
        EXPECT_NE(repo.findBySubjectDnValues("Repo Test, Repo Intermediate", log), nullptr);
    }
    {
        // An encrypted key is not read: the certificate comes without it.
        LogNull log;
        CertRef cert(fromText(repoFixture("leaf.pem") + repoFixture("leaf.enc.p8"), nullptr, log));
        ASSERT_NE(cert.p, nullptr);
        EXPECT_FALSE(cert->hasPrivateKey(false, log));
    }
    {
        // A certificate whose key kind is not supported is dropped from a multi-certificate text.
        RecordingLog log;
        CertRef cert(fromText(repoFixture("leaf.pem") + repoFixture("ed448.pem"), nullptr, log));
        ASSERT_NE(cert.p, nullptr);
        EXPECT_EQ(cn(cert.p), "leaf.example.org");
        EXPECT_TRUE(log.hasError("Unable to get the certificate public key information..."));
    }
    {
        // Several certificates and no key: the last one.
        LogNull log;
        CertRef cert(fromText(repoFixture("root.pem") + repoFixture("inter.pem"), nullptr, log));
        ASSERT_NE(cert.p, nullptr);
        EXPECT_EQ(cn(cert.p), "Repo Intermediate");
    }
}

TEST(Certificate, AccessorsAndPem)
{
    RecordingLog log;
    CertRef cert(fromText(repoFixture("leaf.pem"), nullptr, log));
    ASSERT_NE(cert.p, nullptr);
    XString value;
    // The lookup fails and logs both an error and the part it was given.
    EXPECT_FALSE(cert->getSubjectPart("cn", value, log)) << "lower case is taken as an OID";
    EXPECT_TRUE(log.hasError("Unrecognized certificate subject part"));
    EXPECT_TRUE(log.hasData("part=cn"));
    // The dotted OID of the common name reaches the same value that "CN" does.
    EXPECT_TRUE(cert->getSubjectPart("2.5.4.3", value, log));
    EXPECT_STREQ(value.getUtf8(), "leaf.example.org");
    EXPECT_TRUE(cert->getIssuerPart("CN", value, log));
    EXPECT_STREQ(value.getUtf8(), "Repo Intermediate");
    cert->getSerialNumber(value);
    EXPECT_STREQ(value.getUtf8(), "0B0C");
    cert->getEmailAddress(value, log);
    EXPECT_STREQ(value.getUtf8(), "Mixed.Case@Example.org");
    EXPECT_EQ(cert->getIntendedKeyUsage(log), 0xA0u); // digitalSignature, keyEncipherment
    uint32_t bits = 0;
    EXPECT_EQ(cert->getCertKeyType(bits, log), 1);
    EXPECT_EQ(bits, 2048u);
    DataBuffer aki;
    StringBuffer akiText;
    EXPECT_TRUE(cert->getAuthorityKeyId(aki, &akiText, log));
    EXPECT_EQ(aki.getSize(), 20u);
    EXPECT_FALSE(cert->isSelfIssued(log));

    StringBuffer pem;
    // Text already in the buffer stays: getPem appends, starting with a CRLF.
    pem.append("preamble");
    ASSERT_TRUE(cert->getPem(pem));
    // rfind with position 0 serves as a starts-with check.
    EXPECT_EQ(std::string(pem.getString()).rfind("preamble\r\n-----BEGIN CERTIFICATE-----\r\n", 0), 0u);
    EXPECT_TRUE(pem.endsWith("\r\n-----END CERTIFICATE-----\r\n"));
    const std::string text = pem.getString();
    // "preamble\r\n" is 10 characters and the BEGIN line with its CRLF is 29, so searching from 40
    // skips both and finds the end of the first base64 line.
    const size_t firstLineEnd = text.find("\r\n", 40);
    // The first "-----\r\n" ends the BEGIN line, and adding 7 moves to the first base64 character,
    // so the difference is the length of that line.
    EXPECT_EQ(firstLineEnd - text.find("-----\r\n") - 7, 64u) << "64-character lines";
}

TEST(CertRepository, AddingAndFinding)
{
    SystemCertsHolder holder;
    SystemCerts &sc = *holder.getSystemCerts();
    CertRepository &repo = sc.repository();
    RecordingLog log;
    CertRef leaf(fromText(repoFixture("leaf.pem"), nullptr, log));
    // A second, separate object for the same certificate, this one carrying the key.
    CertRef leafWithKey(fromText(repoFixture("leaf.pem") + repoFixture("leaf.p8"), nullptr, log));
    CertRef twin(fromText(repoFixture("twin.pem"), nullptr, log));
    CertRef nocn(fromText(repoFixture("nocn.pem"), nullptr, log));
    ASSERT_TRUE(leaf.p && leafWithKey.p && twin.p && nocn.p);

    ASSERT_TRUE(addCertificate_2(sc, leaf.p, log));
    ASSERT_TRUE(addCertificate_2(sc, leafWithKey.p, log));
    EXPECT_EQ(repo.numKeys(), 2) << "a certificate added twice is listed twice";
    // Both list positions return the first stored object, not the copy that was added second.
    EXPECT_EQ(repo.certAt(0, log), leaf.p);
    EXPECT_EQ(repo.certAt(1, log), leaf.p) << "one map entry";
    EXPECT_TRUE(leaf->hasPrivateKey(false, log)) << "the second copy's key is attached to the stored one";

    // Same serial and issuer, another key: the stored certificate stays.
    EXPECT_FALSE(addCertificate_2(sc, twin.p, log));
    EXPECT_TRUE(log.hasError("Warning: Certificates found having the same issuer:serialNum but with a different "
                             "public keys!"));
    // The lower-case serial and the issuer's CN alone still find the stored leaf, not the twin.
    EXPECT_EQ(findCertB(repo, "0b0c", "Repo Intermediate", nullptr, log), leaf.p);
    EXPECT_EQ(repo.findBySubjectDnValues("twin.example.org", log), nullptr);

    // Serial lookups with and without the leading 00, in either case.
    EXPECT_EQ(findCertB(repo, "000B0C", "Repo Intermediate", nullptr, log), leaf.p);
    // Here the issuer is passed as a full DN in the other argument, with the CN argument null.
    EXPECT_EQ(findCertB(repo, "0b0c", nullptr, "O=Repo Test, CN=Repo Intermediate", log), leaf.p);
    EXPECT_EQ(findCertB(repo, "0b0d", "Repo Intermediate", nullptr, log), nullptr);

    // E-mail addresses in any case.
    for (const char *address : {"Mixed.Case@Example.org", "mixed.case@example.org", "MIXED.CASE@EXAMPLE.ORG"})
        EXPECT_EQ(SystemCerts::findByEmailAddr(sc, address, true, log), leaf.p) << address;

    // A self-signed certificate without a CN is keyed by serial and its subject DN.
    ASSERT_TRUE(addCertificate_2(sc, nocn.p, log));
    EXPECT_EQ(repo.findByHashKey("4D:No Common Name, Unit", log), nocn.p);
}

TEST(CertRepository, IssuersAndChains)
{
    SystemCertsHolder holder;
    SystemCerts &sc = *holder.getSystemCerts();
    LogNull log;
    CertRef root(fromText(repoFixture("root.pem"), nullptr, log));
    CertRef inter(fromText(repoFixture("inter.pem"), nullptr, log));
    CertRef leaf(fromText(repoFixture("leaf.pem"), nullptr, log));
    ASSERT_TRUE(root.p && inter.p && leaf.p);
    addCertificate_2(sc, root.p, log);
    addCertificate_2(sc, inter.p, log);
    // The leaf itself is not in the repository: the issuer map knows nothing of it, but its
    // authority key identifier finds the issuer.
    EXPECT_EQ(certReposFindIssuer(sc.repository(), leaf.p, log), nullptr);
    EXPECT_EQ(sysCertsFindIssuer(sc, leaf.p, true, log), inter.p);

    struct {
        bool includeRoot;
        Certificate *start;
        int expectedLength;
    } cases[] = {{true, leaf.p, 3}, {false, leaf.p, 2}, {false, root.p, 0}, {true, root.p, 1}};
    for (const auto &c : cases) {
        ExtPtrArray chain;
        // The array owns the entries buildCertChain puts in it, so they go away with the array at
        // the end of each iteration.
        chain.setOwnsObjects(true);
        bool reachedRoot = false;
        EXPECT_TRUE(buildCertChain(sc, c.start, c.includeRoot, false, chain, reachedRoot, log));
        EXPECT_TRUE(reachedRoot);
        ASSERT_EQ(chain.getSize(), c.expectedLength);
        if (c.expectedLength == 3) {
            EXPECT_EQ(certHolderArrayGetCert(chain, 0, log), leaf.p);
            EXPECT_EQ(certHolderArrayGetCert(chain, 2, log), root.p);
        }
    }

    // Without the root the chain stops at the intermediate.
    SystemCertsHolder partial;
    addCertificate_2(*partial.getSystemCerts(), inter.p, log);
    ExtPtrArray chain;
    chain.setOwnsObjects(true);
    // Starts true so that a false afterwards proves buildCertChain wrote it.
    bool reachedRoot = true;
    EXPECT_TRUE(buildCertChain(*partial.getSystemCerts(), leaf.p, true, false, chain, reachedRoot, log));
    EXPECT_FALSE(reachedRoot);
    EXPECT_EQ(chain.getSize(), 2);
}

TEST(CertRepository, IssuerLoopEndsTheChain)
{
    SystemCertsHolder holder;
    SystemCerts &sc = *holder.getSystemCerts();
    RecordingLog log;
    CertRef a(fromText(repoFixture("loopa.pem"), nullptr, log));
    CertRef b(fromText(repoFixture("loopb.pem"), nullptr, log));
    ASSERT_TRUE(a.p && b.p);
    addCertificate_2(sc, a.p, log);
    addCertificate_2(sc, b.p, log);
    ExtPtrArray chain;
    chain.setOwnsObjects(true);
    bool reachedRoot = true;
    // Two certificates that each lead to the other: the build returns false, does not report a
    // root, and logs the loop.
    EXPECT_FALSE(buildCertChain(sc, a.p, true, false, chain, reachedRoot, log));
    EXPECT_FALSE(reachedRoot);
    EXPECT_TRUE(log.hasError("Detected an infinite certificate issuer loop."));
}

TEST(CertChain, ResultInfoKeysAndLogging)
{
    SystemCertsHolder holder;
    SystemCerts &sc = *holder.getSystemCerts();
    LogNull log;
    CertRef root(fromText(repoFixture("root.pem"), nullptr, log));
    CertRef inter(fromText(repoFixture("inter.pem"), nullptr, log));
    CertRef leaf(fromText(repoFixture("leaf.pem") + repoFixture("leaf.p8"), nullptr, log));
    addCertificate_2(sc, root.p, log);
    addCertificate_2(sc, inter.p, log);
    CertChain *chain = CertChain::createFor(sc, leaf.p, log);
    ASSERT_NE(chain, nullptr);
    // The ref keeps the chain in use after the creation reference is dropped on the next line.
    CertChainRef ref(chain);
    chain->decRefCount();
    ASSERT_EQ(ref.numCerts(), 3);

    DataBuffer der, keyDer;
    EXPECT_TRUE(ref.getCertBinary(2, der, log));
    // Indexes run 0 to 2 for a three-certificate chain, so 3 fails.
    EXPECT_FALSE(ref.getCertBinary(3, der, log));
    // Only the leaf was loaded together with leaf.p8, so only index 0 yields a key.
    EXPECT_TRUE(ref.getPrivateKeyDer(0, keyDer, log));
    EXPECT_FALSE(ref.getPrivateKeyDer(1, keyDer, log)) << "the intermediate's key is not known";

    LogNull result;
    // The chain is written under "tls.params" into the result log, then read back as JSON: subject
    // and serial pairs in leaf-to-root order.
    ref.addChainInfo("tls.params", result);
    StringBuffer json;
    ASSERT_TRUE(getResultJson(result)->emitToSb(json, log));
    const std::string text = json.getString();
    EXPECT_NE(text.find("\"clientCertChain\":[{\"subject\":\"leaf.example.org\",\"serial\":\"0B0C\"},"
                        "{\"subject\":\"Repo Intermediate\",\"serial\":\"0080AA\"},{\"subject\":\"Repo Root\""),
              std::string::npos)
        << text;

    RecordingLog logged;
    // A ref built on null reports zero certificates, and the free logCertChain accepts it.
    CertChainRef empty(nullptr);
    EXPECT_EQ(empty.numCerts(), 0);
    logCertChain(&empty, logged);
    ref.logCertChain(logged);
    EXPECT_TRUE(logged.hasData("subjectDN=CN=leaf.example.org, E=Mixed.Case@Example.org"));
}

TEST(ClsCert, InjectAndSymmetricCipherNames)
{
    LogNull log;
    CertRef leaf(fromText(repoFixture("leaf.pem"), nullptr, log));
    ClsCert *obj = ClsCert::createFromCert(leaf.p, log);
    ASSERT_NE(obj, nullptr);
    RecordingLog rec;
    EXPECT_FALSE(obj->injectCert(nullptr, rec));
    EXPECT_TRUE(rec.hasError("certificate is null"));
    EXPECT_EQ(obj->getCertificate(), leaf.p) << "the previous certificate stays";
    XString serial;
    EXPECT_TRUE(obj->get_SerialNumber(serial));
    EXPECT_STREQ(serial.getUtf8(), "0B0C");
    StringBuffer encoded;
    EXPECT_TRUE(obj->getEncodedText(encoded));
    // The encoded text is bare base64 DER with no PEM header lines.
    EXPECT_TRUE(encoded.beginsWith("MII"));
    // Releases the object made by createFromCert.
    obj->decRefCount();

    const struct {
        const char *name;
        int algorithm, bits, block;
    } names[] = {{"  AES256 ", 2, 256, 16}, {"aes128", 2, 128, 16}, {"aes192", 2, 192, 16},
                 {"blowfish", 7, 192, 8},   {"", 7, 192, 8},        {"des3", 7, 192, 8}};
    for (const auto &n : names) {
        int algorithm = 0, bits = 0, block = 0;
        parseSymCipherName(n.name, algorithm, bits, block);
        EXPECT_EQ(algorithm, n.algorithm) << n.name;
        EXPECT_EQ(bits, n.bits) << n.name;
        EXPECT_EQ(block, n.block) << n.name;
    }
}
