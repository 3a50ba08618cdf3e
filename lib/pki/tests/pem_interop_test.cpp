// The PEM object over texts made by openssl and ssh-keygen: lists, encrypted keys, markers,
// bundles and the order of the output.
#include "lib/core/StringBuffer.h"
#include "lib/core/XString.h"
#include "lib/pki/Certificate.h"
#include "lib/pki/ClsCert.h"
#include "lib/pki/ClsPem.h"
#include "lib/pubkey/PublicKey.h"
#include "testsupport/Process.h"
#include "testsupport/RecordingLog.h"
#include "testsupport/TempFiles.h"

#include <gtest/gtest.h>

#include <string>

namespace vorlane {

namespace {

using testsupport::RecordingLog;
using testsupport::runCommand;

// Drops every carriage return so output written with CRLF line ends can be compared with the LF
// files openssl writes.
std::string lfOnly(const std::string &s)
{
    std::string out;
    for (char c : s)
        if (c != '\r')
            out += c;
    return out;
}

class PemInterop : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Each test gets its own folder. It holds an RSA-2048 key and a self-signed certificate,
        // the same key in traditional form encrypted with AES-256 under "secret", a request, a
        // PKCS #7 bundle of the certificate, and the public key.
        ASSERT_TRUE(dir.ok());
        const std::string d = "'" + dir.path() + "'";
        ASSERT_EQ(runCommand("cd " + d + " && openssl req -x509 -newkey rsa:2048 -nodes -keyout key.pem -out cert.pem "
                             "-subj /CN=pem-test -days 2 >/dev/null 2>&1 && "
                             "openssl rsa -in key.pem -traditional -aes256 -passout pass:secret -out enc.pem 2>/dev/null && "
                             "openssl req -new -key key.pem -subj /CN=req -out req.pem 2>/dev/null && "
                             "openssl crl2pkcs7 -nocrl -certfile cert.pem -out bundle.pem 2>/dev/null && "
                             "openssl pkey -in key.pem -pubout -out pub.pem 2>/dev/null")
                      .exit,
                  0);
    }
    std::string file(const char *name) { return testsupport::readFile(dir.file(name)); }
    // Each object made here is released in TearDown, so a test that stops at a failed assertion
    // still releases it.
    ClsPem *newPem()
    {
        ClsPem *p = ClsPem::createNewCls();
        objects.push_back(p);
        return p;
    }
    void TearDown() override
    {
        for (ClsPem *p : objects)
            p->decRefCount();
    }

    testsupport::TempDir dir{"pem"};
    std::vector<ClsPem *> objects;
};

TEST_F(PemInterop, ListsEncryptedKeysAndBundles)
{
    // The text mixes a certificate, a free-text attribute block before the encrypted key, a
    // request, a trusted-certificate block with a four-character body, and the bundle. The load
    // must still succeed with the password.
    const std::string text = file("cert.pem") + "Key Attributes\n    X509v3 Key Usage: 80\n" + file("enc.pem") +
                             file("req.pem") + "-----BEGIN TRUSTED CERTIFICATE-----\nAAAA\n-----END TRUSTED CERTIFICATE-----\n" +
                             file("bundle.pem");
    ClsPem *pem = newPem();
    RecordingLog log;
    ASSERT_TRUE(pem->clsLoadPem(text.c_str(), "secret", log));
    // The bundle's certificate joins the one before it.
    EXPECT_EQ(pem->getNumCerts(), 2);
    ASSERT_EQ(pem->getNumPrivateKeys(), 1);
    EXPECT_TRUE(pem->privateKeyAt(0)->isPrivate());
    StringBuffer attrs;
    pem->privateKeyAt(0)->getKeyAttributesText(attrs, log);
    // The stored attribute lines come back with CRLF ends even though the input used LF.
    EXPECT_STREQ(attrs.getString(), "Key Attributes\r\n    X509v3 Key Usage: 80\r\n");

    RecordingLog wrongLog;
    ClsPem *wrong = newPem();
    // With the wrong password the key fails and the whole load reports failure. The certificate
    // read before the key still stays in the object.
    EXPECT_FALSE(wrong->clsLoadPem((file("cert.pem") + file("enc.pem")).c_str(), "wrong", wrongLog));
    EXPECT_TRUE(wrongLog.hasError("Failed to load private key..."));
    EXPECT_EQ(wrong->getNumCerts(), 1);
}

TEST_F(PemInterop, BagAttributesCertificatesWithKeysAndKeyObjects)
{
    // What openssl writes for a PKCS #12 file: bag attributes before the key and each certificate.
    const std::string d = "'" + dir.path() + "'";
    // After export to PKCS #12 and reading back with -nodes, openssl writes unencrypted blocks,
    // each preceded by its bag attributes.
    ASSERT_EQ(runCommand("cd " + d + " && openssl pkcs12 -export -in cert.pem -inkey key.pem -name 'Mail Key' "
                         "-passout pass:x -out k.p12 2>/dev/null && "
                         "openssl pkcs12 -in k.p12 -passin pass:x -nodes -out bags.pem 2>/dev/null")
                  .exit,
              0);
    const std::string text = file("bags.pem");
    ASSERT_NE(text.find("Bag Attributes"), std::string::npos);
    ClsPem *pem = newPem();
    RecordingLog log;
    ASSERT_TRUE(pem->clsLoadPem(text.c_str(), "", log));
    ASSERT_EQ(pem->getNumCerts(), 1);
    ASSERT_EQ(pem->getNumPrivateKeys(), 1);
    EXPECT_STREQ(pem->privateKeyAt(0)->bagAttributes().m_friendlyName.getString(), "Mail Key");
    Certificate *inList = pem->certAt(0, log);
    ASSERT_NE(inList, nullptr);
    EXPECT_STREQ(inList->bagAttributes().m_friendlyName.getString(), "Mail Key");
    // The same localKeyID on both sides is what pairs the key with the certificate.
    EXPECT_TRUE(inList->bagAttributes().m_localKeyId.equalsDb(pem->privateKeyAt(0)->bagAttributes().m_localKeyId));

    ClsCert *cert = pem->getCert(0, log);
    ASSERT_NE(cert, nullptr);
    ASSERT_NE(cert->getCertificate(), nullptr);
    // The certificate from getCert reports its private key as attached. Index 1 lies past the end
    // and gives null.
    EXPECT_TRUE(cert->getCertificate()->hasPrivateKey(false, log));
    cert->decRefCount();
    EXPECT_EQ(pem->getCert(1, log), nullptr);

    ClsPrivateKey *key = pem->getClsPrivateKey(0, log);
    ASSERT_NE(key, nullptr);
    StringBuffer a, b;
    // The public parts from the key object and from the key held in the list are compared to show
    // both stand for the same key.
    key->key().getPublicPartsBase64(a);
    pem->privateKeyAt(0)->getPublicPartsBase64(b);
    EXPECT_TRUE(a.equalsSb(b));
    EXPECT_STREQ(key->key().bagAttributes().m_friendlyName.getString(), "Mail Key");
    _voPublicKey copy;
    EXPECT_TRUE(key->copyKeyTo(copy, log));
    EXPECT_TRUE(copy.isPrivate());
    key->decRefCount();
    EXPECT_EQ(pem->getClsPrivateKey(1, log), nullptr);

    // Written back with attributes, the blocks carry them again and openssl reads the result.
    StringBuffer out;
    ASSERT_TRUE(pem->toPem(true, false, false, false, "", "", out, log));
    const std::string written = out.getString();
    // The localKeyID line must be present, and the friendlyName and subject lines must appear in
    // that order with CRLF ends, directly before the certificate block.
    EXPECT_NE(written.find("Bag Attributes\r\n    localKeyID:"), std::string::npos);
    EXPECT_NE(written.find("friendlyName: Mail Key\r\nsubject=/CN=pem-test\r\n-----BEGIN CERTIFICATE-----"),
              std::string::npos)
        << written;
    ASSERT_TRUE(testsupport::writeFile(dir.file("back.pem"), written));
    // openssl must read both the certificate and the key back from the same written file.
    EXPECT_EQ(runCommand("openssl x509 -in '" + dir.file("back.pem") + "' -noout -subject").out, "subject=CN = pem-test\n");
    EXPECT_EQ(runCommand("openssl pkey -in '" + dir.file("back.pem") + "' -pubout").out,
              runCommand("openssl pkey -in '" + dir.file("key.pem") + "' -pubout").out);
}

TEST_F(PemInterop, EveryPrivateKeyKindBothWays)
{
    // Each kind pairs a command that writes k.pem with a cipher name for writing the key back. The
    // setup also writes kpub.pem, the public half that the round trip must reproduce.
    struct Kind {
        const char *name;
        const char *make; // writes k.pem, an encrypted or own-form private key
        const char *encryption;
    } kinds[] = {
        {"EC own form", "openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-384 | openssl ec -out k.pem", ""},
        {"EC encrypted PKCS8", "openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -aes-128-cbc -pass pass:secret -out k.pem", "aes256"},
        {"DSA legacy encrypted", "openssl genpkey -genparam -algorithm DSA -pkeyopt dsa_paramgen_bits:1024 -out p.pem && "
                                 "openssl genpkey -paramfile p.pem | openssl dsa -aes128 -passout pass:secret -out k.pem", "des3"},
        {"Ed25519 encrypted PKCS8", "openssl genpkey -algorithm ED25519 -aes-256-cbc -pass pass:secret -out k.pem", "aes128"},
    };
    const std::string d = "cd '" + dir.path() + "' && ";
    for (const Kind &k : kinds) {
        ASSERT_EQ(runCommand(d + "(" + k.make + ") 2>/dev/null && openssl pkey -passin pass:secret -in k.pem -pubout -out kpub.pem").exit, 0) << k.name;
        ClsPem *pem = newPem();
        RecordingLog log;
        ASSERT_TRUE(pem->clsLoadPem(file("k.pem").c_str(), "secret", log)) << k.name;
        ASSERT_EQ(pem->getNumPrivateKeys(), 1) << k.name;
        StringBuffer out;
        // openssl checks the written key: it must decrypt with the same password and give the same
        // public key as the original.
        ASSERT_TRUE(pem->toPem(false, false, false, false, k.encryption, "secret", out, log)) << k.name;
        ASSERT_TRUE(testsupport::writeFile(dir.file("ours.pem"), out.getString()));
        const auto back = runCommand(d + "openssl pkey -passin pass:secret -in ours.pem -pubout 2>&1");
        EXPECT_EQ(back.exit, 0) << k.name << back.out;
        EXPECT_EQ(back.out, file("kpub.pem")) << k.name;
    }
}

TEST_F(PemInterop, MarkersBareBase64AndOutputOrder)
{
    std::string fourDash = file("pub.pem");
    // Swaps the five-dash armour lines for four-dash ones, where 26 and 24 are the lengths of the
    // old markers. The loader must still recognise the key.
    fourDash.replace(fourDash.find("-----BEGIN PUBLIC KEY-----"), 26, "---- BEGIN PUBLIC KEY ----");
    fourDash.replace(fourDash.find("-----END PUBLIC KEY-----"), 24, "---- END PUBLIC KEY ----");
    ClsPem *pem = newPem();
    RecordingLog log;
    ASSERT_TRUE(pem->clsLoadPem((file("cert.pem") + file("key.pem") + fourDash).c_str(), "", log));
    EXPECT_EQ(pem->getNumPublicKeys(), 1);
    StringBuffer out;
    ASSERT_TRUE(pem->toPem(false, false, false, false, "", "", out, log));
    // The output order is public keys, then private keys, then certificates, regardless of the
    // input order. lfOnly removes the CRs so the text can equal the files openssl wrote.
    EXPECT_EQ(lfOnly(out.getString()), file("pub.pem") + file("key.pem") + file("cert.pem"));

    // Bare base64 of a public key, without armour.
    std::string bare = file("pub.pem");
    // Keeps the text after the BEGIN line and before the END line, which is the bare base64 of the
    // public key.
    bare = bare.substr(bare.find('\n') + 1);
    bare = bare.substr(0, bare.find("-----END"));
    ClsPem *plain = newPem();
    ASSERT_TRUE(plain->clsLoadPem(bare.c_str(), "", log));
    EXPECT_EQ(plain->getNumPublicKeys(), 1);
}

TEST_F(PemInterop, OpenSshKeyWithPassPhrase)
{
    if (!testsupport::haveCommand("ssh-keygen"))
        GTEST_SKIP() << "ssh-keygen (openssh-client) is not installed";
    // -N sets the pass phrase pp, and -a 2 asks for only two key-derivation rounds.
    ASSERT_EQ(runCommand("ssh-keygen -q -t rsa -b 2048 -N 'pp' -a 2 -f '" + dir.file("id") + "' >/dev/null 2>&1").exit, 0);
    ClsPem *pem = newPem();
    RecordingLog log;
    ASSERT_TRUE(pem->clsLoadPem(file("id").c_str(), "pp", log));
    ASSERT_EQ(pem->getNumPrivateKeys(), 1);
    // A 2048-bit length shows the key came out of the pass-phrase-protected OpenSSH form intact.
    EXPECT_EQ(pem->privateKeyAt(0)->getBitLength(), 2048u);
}

} // namespace

} // namespace vorlane
