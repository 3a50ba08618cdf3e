// CMS signed and enveloped data that we write, checked by `openssl cms`: signatures verify
// (attached and detached, RSA, RSA-PSS and ECDSA signers, CAdES attributes, issuers whose names
// carry ST= and other attributes), enveloped data decrypts (PKCS #1 v1.5 and OAEP), and the
// attributes and certificates come out in the order and form we meant.
#include "lib/core/DataBuffer.h"
#include "lib/core/ExtPtrArray.h"
#include "lib/core/LogBase.h"
#include "lib/crypto/Cipher.h"
#include "lib/pki/CadesOptions.h"
#include "lib/pki/CertificateHolder.h"
#include "lib/pki/CmsEnvelopedCreate.h"
#include "lib/pki/CmsSignedDataCreate.h"
#include "lib/pki/SystemCerts.h"
#include "lib/runtime/DataSource.h"
#include "testsupport/Process.h"
#include "testsupport/RecordingLog.h"
#include "testsupport/SmimeTestPki.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace vorlane;
using namespace vorlane::testsupport;

namespace {

// CRLF line ends and non-ASCII bytes make any text-mode change visible. That is why each openssl
// call passes -binary.
const std::string kContent = "Hello, signed world.\r\nSecond line \xc3\xa9.\r\n";

// The tests are skipped when openssl is not on the PATH. The shared test PKI's CAs go into the
// holder's store so signing can add the chain. The signer list owns its holders.
class CmsCreateInterop : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!haveCommand("openssl"))
            GTEST_SKIP() << "openssl missing";
        ASSERT_TRUE(pki().ok);
        pki().addCas(*holder.getSystemCerts());
        signers.setOwnsObjects(true);
    }
    static SmimeTestPki &pki() { return SmimeTestPki::get(); }

    // Appends one signer holder for a named identity. The reference returned by load() is dropped
    // once the holder has been made from it.
    void addSigner(const std::string &name)
    {
        Certificate *c = pki().load(name);
        ASSERT_NE(c, nullptr) << name;
        signers.appendObject(CertificateHolder::createFromCert(c));
        c->decRefCount();
    }

    // Signs kContent; the DER, empty when signing failed.
    std::string sign(bool detached, int hashId, bool pss = false, bool chain = true, LogBase *log = nullptr)
    {
        LogNull quiet;
        // A quiet log is used unless the caller wants to inspect the messages.
        LogBase &l = log != nullptr ? *log : quiet;
        _voMemoryDataSource source(kContent.data(), kContent.size());
        DataBuffer none, der;
        // "none" is an empty buffer. The remaining flags are passed in the order the creator takes
        // them. On failure the empty string comes back, which is what the tests check with
        // empty().
        if (!createPkcs7Signature(source, none, detached, pss, hashId, chain, true, options, signers,
                                  *holder.getSystemCerts(), der, l))
            return {};
        return std::string(reinterpret_cast<const char *>(der.getData()), der.getSize());
    }

    // openssl's verdict on a signature, with the trusted root only.
    bool opensslVerifies(const std::string &der, bool detached, std::string *content = nullptr)
    {
        // The counter gives each call its own file name, so outputs of earlier cases in the same
        // test are never overwritten or reread.
        const std::string name = "sig" + std::to_string(++counter) + ".der";
        writeFile(pki().file(name), der);
        // The content file is written on every call but is only passed to openssl for detached
        // signatures.
        writeFile(pki().file("content.txt"), kContent);
        const std::string out = name + ".out";
        // Paths are relative to the PKI folder, and only root.pem is given as trusted. Exit code 0
        // is the verdict.
        const int rc = pki().run("openssl cms -verify -binary -inform DER -in " + name + " -CAfile root.pem " +
                                 (detached ? "-content content.txt " : "") + "-out " + out);
        if (content != nullptr)
            *content = readFile(pki().file(out));
        return rc == 0;
    }

    std::string opensslPrint(const std::string &der)
    {
        const std::string name = "print" + std::to_string(++counter) + ".der";
        writeFile(pki().file(name), der);
        // The cd makes the relative file name resolve, and stderr is dropped so only the printed
        // structure is searched.
        return runCommand("cd '" + pki().file("") + "' && openssl cms -cmsout -print -inform DER -in " + name +
                          " 2>/dev/null")
            .out;
    }

    SystemCertsHolder holder;
    ExtPtrArray signers;
    _clsCades options;
    int counter = 0;
};

// The positions of the pieces in the text, in order; npos when one is missing or out of order.
bool inOrder(const std::string &text, const std::vector<std::string> &pieces)
{
    // The search position moves past the end of each match, so every piece must appear after the
    // previous one. For example, "abcab" with {"ab","ab"} matches at 0 and then at 3 and returns
    // true. With {"b","a","c"} it finds "b" at 1 and "a" at 3, then finds no "c" after position 4
    // and returns false.
    size_t at = 0;
    for (const std::string &p : pieces) {
        const size_t found = text.find(p, at);
        if (found == std::string::npos)
            return false;
        at = found + p.size();
    }
    return true;
}

TEST_F(CmsCreateInterop, SignaturesVerifyWithOpenssl)
{
    // The cases combine the RSA signer (plain and PSS) and the EC signer with attached and
    // detached output and several hash ids.
    struct Case {
        const char *signer;
        bool detached;
        int hashId;
        bool pss;
    } cases[] = {
        {"signer", true, 7, false},   {"signer", false, 7, false},  {"signer", false, 1, false},
        {"signer", true, 2, false},   {"signer", false, 3, false},  {"signer", true, 7, true},
        {"signer", false, 3, true},   {"ecsigner", true, 7, false}, {"ecsigner", false, 2, false},
        {"ecsigner", false, 1, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.signer) + " hash " + std::to_string(c.hashId) + (c.detached ? " detached" : "") +
                     (c.pss ? " pss" : ""));
        // Each case starts with exactly one signer.
        signers.removeAllObjects();
        addSigner(c.signer);
        const std::string der = sign(c.detached, c.hashId, c.pss);
        ASSERT_FALSE(der.empty());
        std::string content;
        EXPECT_TRUE(opensslVerifies(der, c.detached, &content));
        // This holds for detached cases too, because openssl writes out the content it checked
        // against.
        EXPECT_EQ(content, kContent);
    }
}

TEST_F(CmsCreateInterop, TwoSignersAndTheChainTopDown)
{
    addSigner("signer");
    addSigner("ecsigner");
    // Both signers sign the same content in one SignedData, with the chain included by default.
    const std::string der = sign(false, 7);
    ASSERT_FALSE(der.empty());
    EXPECT_TRUE(opensslVerifies(der, false));
    const std::string printed = opensslPrint(der);
    // Root, intermediate, then the two signers, each once.
    EXPECT_TRUE(inOrder(printed, {"CN=Smime Test Root", "CN=Smime Test Issuing CA", "CN=Rsa Signer", "CN=Ec Signer"}))
        << printed;
    size_t subjects = 0;
    // Each search restarts one past the last hit, so every occurrence is counted. A count of one
    // means that subject was written only once.
    for (size_t at = printed.find("subject: C=DE"); at != std::string::npos; at = printed.find("subject: C=DE", at + 1))
        ++subjects;
    EXPECT_EQ(subjects, 1u);

    // Signer and immediate issuer only.
    options.m_signerAndIssuerOnly = 1;
    signers.removeAllObjects();
    addSigner("signer");
    const std::string shortChain = opensslPrint(sign(false, 7));
    EXPECT_EQ(shortChain.find("subject: C=US, ST=California"), std::string::npos) << shortChain;
    EXPECT_NE(shortChain.find("CN=Smime Test Issuing CA"), std::string::npos);
}

TEST_F(CmsCreateInterop, DefaultAttributesAndEssIssuerAsItStands)
{
    addSigner("signer");
    const std::string der = sign(true, 7);
    ASSERT_FALSE(der.empty());
    // openssl checks the ESS certificate identifiers against the signer, issuer name included.
    EXPECT_TRUE(opensslVerifies(der, true));
    // openssl prints the signed attributes, and they must come in this order.
    const std::string printed = opensslPrint(der);
    EXPECT_TRUE(inOrder(printed, {"contentType", "messageDigest", "signingTime", "id-smime-aa-signingCertificateV2"}))
        << printed;
    // The issuer inside the ESS attribute is the real one, ST= and emailAddress= included.
    EXPECT_NE(printed.find("ST=Bayern"), std::string::npos);
}

TEST_F(CmsCreateInterop, CadesAttributesStillVerify)
{
    addSigner("signer");
    // Every attribute named is switched on. contentHint and policyId take objects that carry their
    // own values instead of 1.
    options.m_signedAttributeSwitches.setFromUtf8(
        R"({"contentType":1,"messageDigest":1,"signingTime":1,"signingCertificate":1,"cmsAlgorithmProtection":1,)"
        R"("sMIMECapabilities":1,"microsoftRecipientInfo":1,"encrypKeyPref":1,)"
        R"("contentHint":{"text":"Invoice","oid":"1.2.840.113549.1.7.1"},)"
        R"("policyId":{"id":"1.2.3.4.5.6","hash":"aGVsbG8gd29ybGQgaGVsbG8gd29ybGQgaGVsbG8gd28=","hashAlg":"sha256",)"
        R"("uri":"https://policy.example.com/p.der"}})");
    // Each of the four combinations of content mode and signer must still pass openssl's
    // verification with all these attributes signed.
    for (const bool detached : {true, false}) {
        for (const char *name : {"signer", "ecsigner"}) {
            SCOPED_TRACE(std::string(name) + (detached ? " detached" : " attached"));
            signers.removeAllObjects();
            addSigner(name);
            const std::string der = sign(detached, 7);
            ASSERT_FALSE(der.empty());
            EXPECT_TRUE(opensslVerifies(der, detached));
            const std::string printed = opensslPrint(der);
            // The closing parenthesis keeps a shorter OID from matching the front of a longer one,
            // so each piece pins one exact attribute type.
            EXPECT_TRUE(inOrder(printed, {"(1.2.840.113549.1.9.3)", "(1.2.840.113549.1.9.4)", "(1.2.840.113549.1.9.5)",
                                          "(1.2.840.113549.1.9.16.2.12)", "(1.2.840.113549.1.9.16.2.47)",
                                          "(1.2.840.113549.1.9.52)", "(1.2.840.113549.1.9.16.2.15)",
                                          "(1.2.840.113549.1.9.16.2.4)", "(1.2.840.113549.1.9.15)",
                                          "(1.3.6.1.4.1.311.16.4)", "(1.2.840.113549.1.9.16.2.11)"}))
                << printed;
        }
    }
}

TEST_F(CmsCreateInterop, SignerFailuresWriteNothing)
{
    // An Ed25519 signer has no CMS signature algorithm here.
    addSigner("ed");
    RecordingLog log;
    // An empty result means no DER was written at all. Any partial output does not count.
    EXPECT_TRUE(sign(false, 7, false, true, &log).empty());
    EXPECT_TRUE(log.hasError("Failed to get signerInfo AlgorithmIdentifier."));
    EXPECT_TRUE(log.hasError("Failed to create one or more SignerInfos..."));

    // A certificate without its private key.
    signers.removeAllObjects();
    // The second argument is false, so this certificate comes without its key.
    Certificate *bare = pki().load("bob", false);
    ASSERT_NE(bare, nullptr);
    signers.appendObject(CertificateHolder::createFromCert(bare));
    bare->decRefCount();
    RecordingLog log2;
    EXPECT_TRUE(sign(true, 7, false, true, &log2).empty());
    EXPECT_TRUE(log2.hasError("Certificate does not have the associated private key."));

    // A requested time stamp that cannot be had fails the signer; switched on with 1 it
    // only suppresses the signing time.
    signers.removeAllObjects();
    addSigner("signer");
    // Asking for a token from a service that cannot answer must fail the whole signature, not just
    // leave the attribute out.
    options.m_signedAttributeSwitches.setFromUtf8(R"({"timestampToken":{"enabled":true,"tsaUrl":"http://127.0.0.1:9/"}})");
    RecordingLog log3;
    EXPECT_TRUE(sign(true, 7, false, true, &log3).empty());
    EXPECT_TRUE(log3.hasError("Some or all of the unauthenticated attributes could not be created."));
    // With enabled set to 1 instead of true, no service is contacted. Signing succeeds and
    // signingTime is left out even though it is switched on.
    options.m_signedAttributeSwitches.setFromUtf8(R"({"signingTime":1,"timestampToken":{"enabled":1}})");
    const std::string der = sign(true, 7);
    ASSERT_FALSE(der.empty());
    EXPECT_TRUE(opensslVerifies(der, true));
    const std::string printed = opensslPrint(der);
    EXPECT_EQ(printed.find("signingTime"), std::string::npos);
    EXPECT_TRUE(inOrder(printed, {"contentType", "messageDigest", "id-smime-aa-signingCertificateV2"}));
}

TEST_F(CmsCreateInterop, EnvelopedDataDecryptsWithOpenssl)
{
    ExtPtrArray recipients;
    recipients.setOwnsObjects(true);
    // Both recipients get their own key transport, so each must decrypt the same DER on its own.
    for (const char *name : {"bob", "carol"}) {
        Certificate *c = pki().load(name, false);
        ASSERT_NE(c, nullptr);
        recipients.appendObject(CertificateHolder::createFromCert(c));
        c->decRefCount();
    }
    // Each case gives the content cipher, the key bits, v1.5 or OAEP, the OAEP and MGF hash ids,
    // and the cipher name openssl prints.
    struct Case {
        int cipher;
        int bits;
        bool v15;
        int oaepHash;
        int mgfHash;
        const char *oid;
    } cases[] = {
        {kCryptAes, 128, true, 7, 1, "aes-128-cbc"},   {kCryptAes, 256, false, 7, 1, "aes-256-cbc"},
        {kCryptAes, 192, false, 1, 1, "aes-192-cbc"},  {kCryptAes, 256, false, 7, 7, "aes-256-cbc"},
        {kCryptDes, 168, true, 7, 1, "des-ede3-cbc"},  {kCryptAes, 128, false, 3, 3, "aes-128-cbc"},
    };
    // A second, 70000-byte content cycles through the letters in steps of 7 (index 0 is 'a', 1 is
    // 'h', 4 is 'c'). It runs alongside the short text.
    std::string big(70000, 'x');
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>('a' + (i * 7) % 26);
    for (const Case &c : cases) {
        for (const std::string *content : std::vector<const std::string *>{&kContent, &big}) {
            SCOPED_TRACE(std::string(c.oid) + (c.v15 ? " v1.5" : " oaep") + " size " + std::to_string(content->size()));
            _voMemoryDataSource source(content->data(), content->size());
            DataBuffer der;
            LogNull log;
            ASSERT_TRUE(createPkcs7Enveloped(source, content->size(), true, c.cipher, c.bits, recipients, c.oaepHash,
                                             c.mgfHash, c.v15, nullptr, der, log));
            const std::string name = "env" + std::to_string(++counter) + ".der";
            writeFile(pki().file(name), der.getData(), der.getSize());
            for (const char *who : {"bob", "carol"}) {
                // Each recipient decrypts with its own certificate and key file, and the output
                // must match the input byte for byte.
                ASSERT_EQ(pki().run(std::string("openssl cms -decrypt -binary -inform DER -in ") + name + " -recip " +
                                    who + ".pem -inkey " + who + ".key -out " + name + ".txt"),
                          0)
                    << who;
                EXPECT_EQ(readFile(pki().file(name + ".txt")), *content);
            }
            const std::string printed = opensslPrint(std::string(reinterpret_cast<const char *>(der.getData()), der.getSize()));
            // The printed structure must name the requested content cipher.
            EXPECT_NE(printed.find(c.oid), std::string::npos) << printed;
            // The printed structure must also name the key-transport algorithm that matches the
            // v1.5 flag.
            EXPECT_NE(printed.find(c.v15 ? "rsaEncryption" : "rsaesOaep"), std::string::npos);
        }
    }
}

TEST_F(CmsCreateInterop, EnvelopingRefusesNonRsaRecipients)
{
    ExtPtrArray recipients;
    recipients.setOwnsObjects(true);
    // eve's certificate carries an ECDSA key, so enveloping for the mixed pair must fail.
    for (const char *name : {"bob", "eve"}) {
        Certificate *c = pki().load(name, false);
        ASSERT_NE(c, nullptr);
        recipients.appendObject(CertificateHolder::createFromCert(c));
        c->decRefCount();
    }
    _voMemoryDataSource source(kContent.data(), kContent.size());
    DataBuffer der;
    // Four bytes are put in first so the test can see that a failed call leaves the output buffer
    // untouched.
    der.append("keep", 4);
    RecordingLog log;
    EXPECT_FALSE(createPkcs7Enveloped(source, kContent.size(), false, kCryptAes, 128, recipients, 7, 1, false, nullptr,
                                      der, log));
    EXPECT_TRUE(log.hasData("certKeyType=ECDSA"));
    // The log must give both the key type found and the reason for refusing it.
    EXPECT_TRUE(log.hasError("This certificate is not RSA-based.  Only RSA certificates can be used for encryption."));
    EXPECT_EQ(der.getSize(), 4u);
}

} // namespace
