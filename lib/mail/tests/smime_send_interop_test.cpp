// The mail manager sends signed, encrypted, and signed-and-encrypted e-mails to
// python3-aiosmtpd on loopback; what arrives verifies and decrypts with openssl, and an e-mail
// whose recipient has no certificate is not sent at all.
#include <gtest/gtest.h>

#include "lib/core/LogBase.h"
#include "lib/core/StringBuffer.h"
#include "lib/mail/tests/AiosmtpdServer.h"
#include "lib/mail/tests/MailTestUtil.h"
#include "lib/mime/ClsEmail.h"
#include "lib/pki/Certificate.h"
#include "lib/pki/SystemCerts.h"
#include "testsupport/Process.h"
#include "testsupport/SmimeTestPki.h"

#include <string>

using namespace vorlane;
using namespace vorlane::mailtest;
using namespace vorlane::testsupport;

namespace {

// The From address becomes the envelope sender. To and Cc give the two recipients whose
// certificates SetUp loads. The quoted-printable body carries non-ASCII text, which must survive
// signing and encryption.
const char kMessage[] = "From: Rsa Signer <signer@example.com>\r\n"
                        "To: Bob <bob@example.com>\r\n"
                        "Cc: carol@example.com\r\n"
                        "Subject: Invoice 42\r\n"
                        "MIME-Version: 1.0\r\n"
                        "Content-Type: text/plain; charset=utf-8\r\n"
                        "Content-Transfer-Encoding: quoted-printable\r\n"
                        "\r\n"
                        "Dear Bob,=0D=0Athe invoice. Gr=C3=BC=C3=9Fe\r\n";

class SmimeSend : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A missing openssl skips the test. A broken PKI or a missing aiosmtpd fails it.
        if (!haveCommand("openssl"))
            GTEST_SKIP() << "openssl missing";
        ASSERT_TRUE(pki().ok);
        ASSERT_TRUE(server.ready()) << "python3-aiosmtpd is needed (scripts/packages)";
        man = std::make_unique<MailMan>(server.port());
        man->login("alice", "s3cret pw");
        // The CAs and the bob and carol certificates go into the mail manager's SystemCerts. The
        // test without a certificate shows that a recipient absent from this store cannot be
        // encrypted for.
        SystemCerts &sc = *(*man)->getSystemCerts();
        pki().addCas(sc);
        LogNull log;
        for (const char *name : {"bob", "carol"}) {
            Certificate *c = pki().load(name, false);
            ASSERT_NE(c, nullptr);
            addCertificate_2(sc, c, log);
            // The test releases its own reference once the certificate has been added.
            c->decRefCount();
        }
        email = ClsEmail::createNew();
        StringBuffer text(kMessage);
        ASSERT_TRUE(email->setFromMimeText(text, false, nullptr, false, log));
        // The signer's certificate and key travel with the e-mail.
        Certificate *signer = pki().load("signer");
        ASSERT_NE(signer, nullptr);
        // The signer is loaded with the default second argument, unlike bob and carol.
        email->setSigningCert(signer);
        signer->decRefCount();
    }
    void TearDown() override
    {
        if (email != nullptr)
            email->decRefCount();
    }
    static SmimeTestPki &pki() { return SmimeTestPki::get(); }

    // Recipients come from the e-mail's To and Cc headers, not from arguments.
    bool send() { return (*man)->SendEmail(email, nullptr); }
    // The n-th received message, written into the PKI folder as name.
    std::string received(int n, const std::string &name)
    {
        const std::string bytes = server.message(n);
        writeFile(pki().file(name), bytes);
        return bytes;
    }

    AiosmtpdServer server{false};
    std::unique_ptr<MailMan> man;
    ClsEmail *email = nullptr;
};

TEST_F(SmimeSend, SignedOpaqueAndMultipartArriveVerifiable)
{
    // OpaqueSigning is still at its default here, and the expectations show that default gives
    // application/pkcs7-mime with sha256.
    email->setSendSigned(true);
    ASSERT_TRUE(send()) << man->lastError();
    const std::string opaque = received(1, "sent1.eml");
    EXPECT_NE(opaque.find("application/pkcs7-mime"), std::string::npos);
    EXPECT_NE(opaque.find("micalg=sha256"), std::string::npos) << opaque.substr(0, 600);
    // -CAfile root.pem checks the chain, and -out writes the signed content so the body text can
    // be found.
    EXPECT_EQ(pki().run("openssl smime -verify -CAfile root.pem -in sent1.eml -out sent1.txt"), 0);
    EXPECT_NE(readFile(pki().file("sent1.txt")).find("Dear Bob,"), std::string::npos);

    // Multipart/signed with the SHA-1 setting.
    (*man)->OpaqueSigning = false;
    ClsEmail::SmimeSettings settings = email->getSmimeSettings();
    // The expectations below tie value 1 to micalg=sha1.
    settings.signingHashAlg = 1;
    email->setSmimeSettings(settings);
    ASSERT_TRUE(send()) << man->lastError();
    const std::string detached = received(2, "sent2.eml");
    EXPECT_NE(detached.find("multipart/signed"), std::string::npos);
    EXPECT_NE(detached.find("micalg=sha1"), std::string::npos);
    EXPECT_NE(detached.find("smime.p7s"), std::string::npos);
    EXPECT_EQ(pki().run("openssl smime -verify -CAfile root.pem -in sent2.eml -out sent2.txt"), 0);
    // The envelope lists the sender first, then To, then Cc.
    EXPECT_EQ(server.envelope(2), "signer@example.com\nbob@example.com\ncarol@example.com\n");
}

TEST_F(SmimeSend, EncryptedAndSignedThenEncryptedOpenForTheRecipients)
{
    email->setSendEncrypted(true);
    ASSERT_TRUE(send()) << man->lastError();
    // Encryption only, made once for both recipients. Each opens it with its own certificate and
    // key.
    received(1, "enc1.eml");
    for (const char *who : {"bob", "carol"})
        EXPECT_EQ(pki().run(std::string("openssl smime -decrypt -in enc1.eml -recip ") + who + ".pem -inkey " + who +
                            ".key -out enc1.txt"),
                  0)
            << who;
    EXPECT_NE(readFile(pki().file("enc1.txt")).find("Dear Bob,"), std::string::npos);

    // Message 1 is enc1, so the opaque pass receives message 2 and the multipart pass message 3.
    for (const bool opaque : {true, false}) {
        SCOPED_TRACE(opaque ? "opaque" : "multipart");
        (*man)->OpaqueSigning = opaque;
        email->setSendSigned(true);
        ASSERT_TRUE(send()) << man->lastError();
        // lastError holds the session log even after a successful send.
        const std::string log = man->lastError();
        EXPECT_NE(log.find("Creating signed and encrypted email"), std::string::npos);
        EXPECT_NE(log.find("Email successfully signed."), std::string::npos);
        const int n = opaque ? 2 : 3;
        const std::string name = "se" + std::to_string(n);
        received(n, name + ".eml");
        ASSERT_EQ(pki().run("openssl smime -decrypt -in " + name + ".eml -recip carol.pem -inkey carol.key -out " +
                            name + ".inner"),
                  0);
        // The decrypted entity is the signed message, which verifies in turn.
        EXPECT_EQ(pki().run("openssl smime -verify -CAfile root.pem -in " + name + ".inner -out " + name + ".txt"), 0);
        EXPECT_NE(readFile(pki().file(name + ".txt")).find("Dear Bob,"), std::string::npos);
    }
}

// Dave has no certificate in the store, so rendering fails before any connection. The server gets
// no message and the transcript stays empty.
TEST_F(SmimeSend, RecipientWithoutCertificateSendsNothing)
{
    LogNull log;
    XString name, address;
    name.setFromUtf8("Dave");
    address.setFromUtf8("dave@example.com");
    email->AddTo(name, address);
    email->setSendEncrypted(true);
    EXPECT_FALSE(send());
    EXPECT_EQ(man->failReason(), "RenderFailed");
    EXPECT_NE(man->lastError().find("Failed to find one or more certificates for encryption"), std::string::npos);
    EXPECT_EQ(server.message(1), "");
    EXPECT_EQ(man->transcript(), "");
}

} // namespace
