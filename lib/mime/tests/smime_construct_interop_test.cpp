// S/MIME messages we build from an e-mail: multipart/signed and opaque signed messages pass
// `openssl smime -verify`, enveloped ones open with `openssl smime -decrypt` for each
// recipient, and python3's email package reads all of them without defects; the header
// rules of each form hold, and missing certificates fail with their reasons.
#include "lib/core/DataBuffer.h"
#include "lib/core/LogBase.h"
#include "lib/core/StringBuffer.h"
#include "lib/mime/ClsEmail.h"
#include "lib/mime/Email2.h"
#include "lib/pki/CadesOptions.h"
#include "lib/pki/Certificate.h"
#include "lib/pki/SystemCerts.h"
#include "lib/runtime/IoParams.h"
#include "testsupport/Process.h"
#include "testsupport/RecordingLog.h"
#include "testsupport/SmimeTestPki.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

using namespace vorlane;
using namespace vorlane::testsupport;

namespace {

// Parsed afresh in SetUp for every test; its From and To addresses are the ones certificates are
// looked up by, and its quoted-printable text and base64 attachment become the content that is
// signed or encrypted.
const char kMessage[] = "From: Rsa Signer <signer@example.com>\r\n"
                        "To: Bob <bob@example.com>, carol@example.com\r\n"
                        "Subject: Invoice 42\r\n"
                        "Date: Sun, 13 Dec 2026 10:00:00 +0000\r\n"
                        "Disposition-Notification-To: <signer@example.com>\r\n"
                        "MIME-Version: 1.0\r\n"
                        "Content-Type: multipart/mixed; boundary=\"XX-outer\"\r\n"
                        "\r\n"
                        "--XX-outer\r\n"
                        "Content-Type: text/plain; charset=utf-8\r\n"
                        "Content-Transfer-Encoding: quoted-printable\r\n"
                        "\r\n"
                        "Dear Bob,=0D=0Aplease find the invoice attached. Gr=C3=BC=C3=9Fe\r\n"
                        "--XX-outer\r\n"
                        "Content-Type: application/pdf; name=\"invoice.pdf\"\r\n"
                        "Content-Transfer-Encoding: base64\r\n"
                        "Content-Disposition: attachment; filename=\"invoice.pdf\"\r\n"
                        "\r\n"
                        "JVBERi0xLjQKJcOkw7zDtsOfCjEgMCBvYmoKPDwvVHlwZS9DYXRhbG9nPj4KZW5kb2JqCg==\r\n"
                        "--XX-outer--\r\n";

// Reads a message and reports what python3's email package sees, one fact a line.
const char kPythonReader[] = R"PY(
import sys, email
from email import policy
msg = email.message_from_bytes(sys.stdin.buffer.read(), policy=policy.default)
defects = []
for part in msg.walk():
    defects += [type(d).__name__ for d in part.defects]
print("type=" + msg.get_content_type())
print("defects=" + ",".join(defects))
for name in ("Subject", "To", "From", "Date", "Content-Transfer-Encoding", "Content-Disposition",
             "Disposition-Notification-To", "X-MS-Has-Attach", "MIME-Version"):
    print(name.lower() + "=" + str(msg.get(name, "")))
print("smime-type=" + str(msg.get_param("smime-type", "")))
print("micalg=" + str(msg.get_param("micalg", "")))
if msg.is_multipart():
    parts = msg.get_payload()
    print("parts=" + str(len(parts)))
    print("first-keys=" + ",".join(k.lower() for k in parts[0].keys()))
    print("second-type=" + parts[1].get_content_type())
    print("second-filename=" + str(parts[1].get_filename()))
else:
    print("filename=" + str(msg.get_filename()))
    print("payload-bytes=" + str(len(msg.get_payload(decode=True))))
)PY";

// Email2 objects here are released with plain delete, matching how the other tests free them.
struct EmailDeleter {
    void operator()(Email2 *e) const { delete e; }
};
using EmailPtr = std::unique_ptr<Email2, EmailDeleter>;

class SmimeConstruct : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Tests are skipped rather than failed when either tool is unavailable.
        if (!haveCommand("openssl") || !haveCommand("python3"))
            GTEST_SKIP() << "openssl and python3 are needed";
        ASSERT_TRUE(pki().ok);
        SystemCerts &sc = *holder.getSystemCerts();
        // The test CAs go into the same store the signing and encryption calls search.
        pki().addCas(sc);
        LogNull log;
        for (const char *name : {"signer", "ecsigner", "bob", "carol"}) {
            // The flag is set only for the two names containing "signer", the identities that
            // sign.
            Certificate *c = pki().load(name, std::string(name).find("signer") != std::string::npos);
            ASSERT_NE(c, nullptr);
            addCertificate_2(sc, c, log);
            // The fixture drops its own reference right after handing the certificate to the
            // store.
            c->decRefCount();
        }
        email = ClsEmail::createNew();
        StringBuffer text(kMessage);
        ASSERT_TRUE(email->setFromMimeText(text, false, nullptr, false, log));
        // message is a separate copy, so tests may change it while email keeps the parsed
        // original; a later test clones email again after giving it explicit certificates.
        message.reset(Email2::clone_v3(*email->getEmailImpl(), false, log));
        ASSERT_TRUE(message);
    }
    void TearDown() override
    {
        // The copy is released before the reference on its source.
        message.reset();
        if (email != nullptr)
            email->decRefCount();
    }
    static SmimeTestPki &pki() { return SmimeTestPki::get(); }

    // The whole message as the mail manager renders it; written to a file of the PKI folder.
    std::string render(Email2 &e, const std::string &fileName)
    {
        _voIoParams io(nullptr);
        StringBuffer out;
        LogNull log;
        // Private header fields are stripped as for sending, and the file lets openssl and python
        // read exactly these bytes.
        EXPECT_TRUE(e.assembleMimeBody(&out, nullptr, false, kPrivateHeaderPrefixes, io, log, false));
        const std::string text(out.getString(), out.getSize());
        writeFile(pki().file(fileName), text);
        return text;
    }
    // The content fields and body that were signed or encrypted: the message itself, rendered
    // with its content fields only.
    std::string contentOf(Email2 &e)
    {
        _voIoParams io(nullptr);
        StringBuffer out;
        LogNull log;
        // The final true renders only the content fields and body, which is what openssl writes
        // out after verifying or decrypting, so the two compare byte for byte.
        e.assembleMimeBody(&out, nullptr, false, kPrivateHeaderPrefixes, io, log, true);
        return std::string(out.getString(), out.getSize());
    }
    std::string python(const std::string &fileName)
    {
        return runPython(kPythonReader, readFile(pki().file(fileName))).out;
    }
    static bool has(const std::string &text, const std::string &line)
    {
        // The leading newline lets the first line match, and the trailing one forces a whole-line
        // match, so "defects=" asserts the defect list is empty.
        return ("\n" + text).find("\n" + line + "\n") != std::string::npos;
    }

    SystemCertsHolder holder;
    // Default signing options, passed unchanged to every signing call.
    _clsCades options;
    ClsEmail *email = nullptr;
    EmailPtr message;
};

TEST_F(SmimeConstruct, MultipartSignedVerifiesAndKeepsTheHeaderRules)
{
    RecordingLog log;
    // The content is taken from a copy made before signing, so it shows the message as it stood
    // before createMultipartSigned.
    EmailPtr copy(Email2::clone_v3(*message, false, log));
    const std::string content = contentOf(*copy);
    EmailPtr signedMsg(message->createMultipartSigned(true, true, false, options, "smime.p7s",
                                                      *holder.getSystemCerts(), log));
    ASSERT_TRUE(signedMsg);
    // No signing certificate was given, so one is searched for by the From address.
    EXPECT_TRUE(log.hasInfo("Searching for certificate based on email address.."));
    const std::string rendered = render(*signedMsg, "mps.eml");
    // root.pem in the PKI folder anchors the chain; -out writes the signed content for comparison.
    ASSERT_EQ(pki().run("openssl smime -verify -CAfile root.pem -in mps.eml -out mps.txt"), 0);
    EXPECT_EQ(readFile(pki().file("mps.txt")), content);

    const std::string seen = python("mps.eml");
    EXPECT_TRUE(has(seen, "type=multipart/signed")) << seen;
    EXPECT_TRUE(has(seen, "defects=")) << seen;
    EXPECT_TRUE(has(seen, "subject=Invoice 42")) << rendered;
    EXPECT_TRUE(has(seen, "to=Bob <bob@example.com>, carol@example.com")) << seen;
    EXPECT_TRUE(has(seen, "from=Rsa Signer <signer@example.com>"));
    EXPECT_TRUE(has(seen, "date=Sun, 13 Dec 2026 10:00:00 +0000"));
    // The outer message carries no Content-Transfer-Encoding, Content-Disposition or
    // Disposition-Notification-To; each line is checked with an empty value.
    EXPECT_TRUE(has(seen, "content-transfer-encoding="));
    EXPECT_TRUE(has(seen, "content-disposition="));
    EXPECT_TRUE(has(seen, "disposition-notification-to="));
    EXPECT_TRUE(has(seen, "x-ms-has-attach=yes"));
    // No micalg on the message: signed with SHA-256 and announced so.
    EXPECT_TRUE(has(seen, "micalg=sha256")) << seen;
    EXPECT_TRUE(has(seen, "parts=2"));
    // The first part, the signed content, has only a Content-Type field at its top.
    EXPECT_TRUE(has(seen, "first-keys=content-type")) << seen;
    EXPECT_TRUE(has(seen, "second-type=application/pkcs7-signature"));
    EXPECT_TRUE(has(seen, "second-filename=smime.p7s"));
    // The message keeps the certificate it found.
    EXPECT_NE(message->getCommon()->m_signingCert, nullptr);
}

TEST_F(SmimeConstruct, OpaqueSignedVerifiesWithTheRequestedDigest)
{
    for (const char *micalg : {"sha1", "sha384"}) {
        SCOPED_TRACE(micalg);
        LogNull log;
        // Each round sets the digest on the same message and takes its content afterwards, so the
        // second round sees the second digest.
        message->setMicalg(micalg, log);
        const std::string content = contentOf(*message);
        EmailPtr signedMsg(message->createSignedData(true, false, false, options, "smime.p7m",
                                                     *holder.getSystemCerts(), log));
        ASSERT_TRUE(signedMsg);
        render(*signedMsg, "opaque.eml");
        ASSERT_EQ(pki().run("openssl smime -verify -CAfile root.pem -in opaque.eml -out opaque.txt"), 0);
        EXPECT_EQ(readFile(pki().file("opaque.txt")), content);
        // The printed PKCS #7 structure must name the requested digest, not only the micalg
        // parameter.
        const std::string printed =
            runCommand("cd '" + pki().file("") + "' && openssl smime -pk7out -in opaque.eml | openssl pkcs7 -print 2>/dev/null").out;
        EXPECT_NE(printed.find(micalg), std::string::npos);
        const std::string seen = python("opaque.eml");
        EXPECT_TRUE(has(seen, "type=application/pkcs7-mime")) << seen;
        EXPECT_TRUE(has(seen, "defects=")) << seen;
        EXPECT_TRUE(has(seen, "smime-type=signed-data"));
        EXPECT_TRUE(has(seen, std::string("micalg=") + micalg));
        EXPECT_TRUE(has(seen, "filename=smime.p7m"));
        EXPECT_TRUE(has(seen, "subject=Invoice 42"));
        EXPECT_TRUE(has(seen, "content-transfer-encoding=base64"));
    }
}

TEST_F(SmimeConstruct, EncryptedOpensForEveryRecipient)
{
    // PKCS #1 v1.5 key transport (the default) opens with openssl smime; OAEP needs its CMS
    // command, as the PKCS #7 one knows no OAEP.
    for (const bool oaep : {false, true}) {
        SCOPED_TRACE(oaep ? "oaep" : "v1.5");
        RecordingLog log;
        const std::string content = contentOf(*message);
        EmailPtr enveloped(message->createPkcs7Mime(2, oaep ? 256 : 128, 7, 1, !oaep, "smime.p7m",
                                                    *holder.getSystemCerts(), log));
        ASSERT_TRUE(enveloped);
        // Without explicit certificates, each To address is looked up and logged.
        EXPECT_TRUE(log.hasData("toAddr=bob@example.com"));
        EXPECT_TRUE(log.hasData("toAddr=carol@example.com"));
        render(*enveloped, "enc.eml");
        for (const char *who : {"bob", "carol"}) {
            SCOPED_TRACE(who);
            // The PKCS #1 v1.5 round decrypts with the smime command, the OAEP round with cms.
            ASSERT_EQ(pki().run(std::string("openssl ") + (oaep ? "cms" : "smime") + " -decrypt -in enc.eml -recip " +
                                who + ".pem -inkey " + who + ".key -out enc.txt"),
                      0);
            EXPECT_EQ(readFile(pki().file("enc.txt")), content);
        }
    }
    // Runs after the loop, so python reads the OAEP round's file, and the inner check reads the
    // last recipient's decrypted text.
    const std::string seen = python("enc.eml");
    EXPECT_TRUE(has(seen, "type=application/pkcs7-mime")) << seen;
    EXPECT_TRUE(has(seen, "defects="));
    EXPECT_TRUE(has(seen, "smime-type=enveloped-data"));
    EXPECT_TRUE(has(seen, "to=Bob <bob@example.com>, carol@example.com"));
    // An enveloped message announces no digest.
    EXPECT_TRUE(has(seen, "micalg="));
    // The decrypted entity is a MIME part python reads as the original content.
    const std::string inner = runPython(kPythonReader, readFile(pki().file("enc.txt"))).out;
    EXPECT_TRUE(has(inner, "type=multipart/mixed")) << inner;
    EXPECT_TRUE(has(inner, "defects=")) << inner;
}

TEST_F(SmimeConstruct, CertificatesThatAreMissingOrGiven)
{
    LogNull quiet;
    // One To address without a certificate fails the whole message.
    message->addRecipient(kRecipientTo, "Dave", "dave@example.com", quiet);
    RecordingLog log;
    EXPECT_FALSE(EmailPtr(message->createPkcs7Mime(2, 128, 7, 1, true, "smime.p7m", *holder.getSystemCerts(), log)));
    EXPECT_TRUE(log.hasData("NoCertificateFound=dave@example.com"));
    EXPECT_TRUE(log.hasError("Failed to find one or more certificates for encryption"));

    // Explicit certificates: no address is looked up.
    Certificate *bob = pki().load("bob", false);
    ASSERT_NE(bob, nullptr);
    // The certificate goes on email, not message, so only clones made from email afterwards carry
    // it.
    email->addEncryptCert(bob);
    bob->decRefCount();
    EmailPtr withCerts(Email2::clone_v3(*email->getEmailImpl(), false, quiet));
    // The same address without a certificate no longer fails, since explicit certificates replace
    // the lookup.
    withCerts->addRecipient(kRecipientTo, "Dave", "dave@example.com", quiet);
    RecordingLog log2;
    EmailPtr enveloped(withCerts->createPkcs7Mime(2, 128, 7, 1, true, "smime.p7m", *holder.getSystemCerts(), log2));
    ASSERT_TRUE(enveloped);
    EXPECT_TRUE(log2.hasInfo("Using explicit certificates for encryption."));
    // No address was looked up at all.
    EXPECT_FALSE(log2.hasDataTag("toAddr"));
    render(*enveloped, "explicit.eml");
    EXPECT_EQ(pki().run("openssl smime -decrypt -in explicit.eml -recip bob.pem -inkey bob.key -out explicit.txt"), 0);
    // Only the explicit certificate was used, so the other recipient's key cannot open it.
    EXPECT_NE(pki().run("openssl smime -decrypt -in explicit.eml -recip carol.pem -inkey carol.key -out x.txt"), 0);

    // No signing certificate for the From address.
    message->setFromAddressOnly("nobody@example.com", quiet);
    RecordingLog log3;
    EXPECT_FALSE(EmailPtr(message->createMultipartSigned(true, true, false, options, "smime.p7s",
                                                        *holder.getSystemCerts(), log3)));
    EXPECT_TRUE(log3.hasError("Failed to find certificate for detached digital signature"));
    EXPECT_TRUE(log3.hasData("email_address=nobody@example.com"));

    // No recipients at all.
    EmailPtr lonely(Email2::clone_v3(*message, false, quiet));
    lonely->clearRecipients(kRecipientTo, quiet);
    RecordingLog log4;
    EXPECT_FALSE(EmailPtr(lonely->createPkcs7Mime(2, 128, 7, 1, true, "smime.p7m", *holder.getSystemCerts(), log4)));
    EXPECT_TRUE(log4.hasError("No recipients for encryption."));
}

} // namespace
