// S/MIME layers made by `openssl smime` and `openssl cms` (detached and opaque signatures,
// encryption, and nests of them) unwrap to the entity python3's email package sees inside,
// with the layer counts, signer and decryption certificates and signing times the record
// reports; broken signatures and layers that cannot be opened are reported as such.
#include "lib/core/DataBuffer.h"
#include "lib/core/LogBase.h"
#include "lib/core/StringBuffer.h"
#include "lib/core/XString.h"
#include "lib/mime/Email2.h"
#include "lib/mime/EmailCommon.h"
#include "lib/mime/MimeMessage2.h"
#include "lib/pki/CadesOptions.h"
#include "lib/pki/Certificate.h"
#include "lib/pki/CertificateHolder.h"
#include "lib/pki/CertificateStore.h"
#include "lib/pki/SystemCerts.h"
#include "lib/mime/tests/UnwrapTestUtil.h"
#include "testsupport/Process.h"
#include "testsupport/RecordingLog.h"
#include "testsupport/TempFiles.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

using namespace vorlane;
using namespace vorlane::testsupport;

namespace {

// Shell script run under set -e in the temporary directory. It makes a self-signed test root,
// issues three email-protection certificates from it (signer, recipient, other) with serials 2 to
// 4, and writes the inner MIME entity and a binary file that the tests wrap. Any failing step
// gives a nonzero exit, and SetUpTestSuite then skips the whole suite. The doubled % is how printf
// writes a literal %.
const char kMakeKeys[] = R"SH(
set -e
cat > ext.cnf <<'END'
[mail]
basicConstraints=CA:FALSE
keyUsage=critical,digitalSignature,nonRepudiation,keyEncipherment
extendedKeyUsage=emailProtection
subjectKeyIdentifier=hash
authorityKeyIdentifier=keyid
END
openssl req -x509 -new -newkey rsa:2048 -nodes -keyout root.key -subj '/O=Smime Test/CN=Smime Root' -days 30 \
  -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign \
  -addext subjectKeyIdentifier=hash -out root.pem
issue() {
  openssl req -new -newkey rsa:2048 -nodes -keyout $1.key -subj "$2" -out $1.csr
  openssl x509 -req -in $1.csr -CA root.pem -CAkey root.key -extfile ext.cnf -extensions mail -set_serial $3 \
    -days 10 -out $1.pem
}
issue signer '/CN=Alice Signer/emailAddress=alice@example.test' 2
issue recipient '/CN=Bob Recipient/emailAddress=bob@example.test' 3
issue other '/CN=Carol Other/emailAddress=carol@example.test' 4
printf 'Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\nGr=C3=BC=C3=9Fe aus dem Inneren.\r\nZweite Zeile.\r\n' > inner.txt
printf '%%PDF-1.4\n%%\342\343\317\323\nnot really a pdf, but bytes all the same\n\000\001\002\n' > doc.pdf
)SH";

// All tests share one temporary directory of keys and messages through s_dir. When s_dir is null,
// setup failed and every test skips in SetUp.
class SmimeUnwrap : public ::testing::Test {
protected:
    // Keys are generated first. The store folders are asked for only after XDG_CONFIG_HOME and the
    // system store path have been pointed into the temporary directory.
    static void SetUpTestSuite()
    {
        s_dir = new TempDir("smime");
        // Skips the suite if openssl or python3 is missing, the script cannot be written, or the
        // script exits nonzero. The directory is freed and nulled so that SetUp reports the skip.
        if (!haveCommand("openssl") || !haveCommand("python3") ||
            !writeFile(s_dir->file("make.sh"), std::string(kMakeKeys)) || run("sh make.sh") != 0) {
            delete s_dir;
            s_dir = nullptr;
            return;
        }
        // Trusted: the test root only; the recipient's key is in the personal store.
        setenv("XDG_CONFIG_HOME", s_dir->file("config").c_str(), 1);
        // The script never creates no-system-store, so that path holds no certificates.
        CertificateStore::setSystemStorePath(s_dir->file("no-system-store").c_str());
        const std::string root = CertificateStore::folderOf("ROOT", false);
        const std::string my = CertificateStore::folderOf("MY", false);
        // ROOT receives root.pem. MY receives the recipient's certificate and unencrypted key,
        // concatenated into one PEM file.
        runCommand("mkdir -p '" + root + "' '" + my + "' && cp '" + s_dir->file("root.pem") + "' '" + root +
                   "/' && cat '" + s_dir->file("recipient.pem") + "' '" + s_dir->file("recipient.key") + "' > '" + my +
                   "/recipient.pem'");
    }
    static void TearDownTestSuite()
    {
        delete s_dir;
        s_dir = nullptr;
    }
    void SetUp() override
    {
        if (s_dir == nullptr)
            GTEST_SKIP() << "openssl or python3 missing";
    }

    // Wraps the command in a subshell so that chained commands all run inside the directory. All
    // output is discarded and only the exit status comes back.
    static int run(const std::string &command)
    {
        return runCommand("cd '" + s_dir->path() + "' && (" + command + ") >/dev/null 2>&1").exit;
    }
    static std::string file(const std::string &name) { return readFile(s_dir->file(name)); }

    // Produces a message with openssl; the file's text.
    static std::string make(const std::string &command, const std::string &out)
    {
        // EXPECT, not ASSERT, so a failed openssl step is recorded while the test still reads
        // whatever the output file holds and goes on.
        EXPECT_EQ(run(command), 0) << command;
        return file(out);
    }
    // Without extra the signature is detached, giving a clear-signed message. Extra, such as
    // -nodetach for an opaque signature, goes after -out.
    static std::string sign(const std::string &in, const std::string &out, const std::string &extra = "")
    {
        return make("openssl smime -sign -in " + in + " -signer signer.pem -inkey signer.key -from alice@example.test "
                    "-to bob@example.test -subject Hello -out " + out + " " + extra,
                    out);
    }
    // Encrypts with AES-256 for recipient.pem only. The certificate must stay the last argument,
    // so extra options go before it.
    static std::string encrypt(const std::string &in, const std::string &out, const std::string &extra = "")
    {
        return make("openssl smime -encrypt -aes256 -in " + in + " -from alice@example.test -to bob@example.test "
                    "-subject Hello -out " + out + " " + extra + " recipient.pem",
                    out);
    }

    using Unwrapped = unwraptest::Unwrapped;
    static void unwrap(const std::string &mime, Unwrapped &u) { unwraptest::unwrap(mime, u); }

    // What python3's email package finds as the decoded text of the inner entity.
    static const std::string &pythonInnerText()
    {
        // A function-local static, so python runs once, on the first call from a test that has
        // passed SetUp. The text is the decoded quoted-printable payload as UTF-8, with its CRLF
        // line ends kept.
        static const std::string text = runPython("import email, sys\n"
                         "m = email.message_from_bytes(open(sys.argv[1], 'rb').read())\n"
                         "sys.stdout.write(m.get_payload(decode=True).decode('utf-8'))\n",
                         {}, "'" + s_dir->file("inner.txt") + "'")
                                            .out;
        return text;
    }

    static std::string withoutCr(std::string text)
    {
        // Removes every CR, so CRLF line ends become LF.
        std::erase(text, '\r');
        return text;
    }

    static std::string bodyText(const MimeMessage2 &part)
    {
        const DataBuffer &b = part.getBodyBytes();
        // Copies the body bytes, including any NUL, so comparisons are byte for byte.
        return std::string(reinterpret_cast<const char *>(b.getData()), b.getSize());
    }

    // Returns an empty string when the holder at index has no certificate. The caller's find then
    // fails its check instead of dereferencing null.
    static std::string certSubject(ExtPtrArray &holders, int32_t index)
    {
        LogNull log;
        Certificate *cert = certHolderArrayGetCert(holders, index, log);
        XString dn;
        if (cert != nullptr)
            cert->getSubjectDN(dn, log);
        return dn.getUtf8();
    }

    static TempDir *s_dir;
};

TempDir *SmimeUnwrap::s_dir = nullptr;

TEST_F(SmimeUnwrap, EachKindOfLayerUnwrapsToTheInnerEntity)
{
    // Builds signed.eml and enc.eml as inputs for the nested cases. Their exit status is not
    // checked here; a failure shows up in those cases.
    run("openssl smime -sign -in inner.txt -signer signer.pem -inkey signer.key -out signed.eml && "
        "openssl smime -encrypt -aes256 -in inner.txt -out enc.eml recipient.pem");
    const struct {
        const char *name;
        std::string mime;
        // Expected counts of signed and encrypted layers; the record's layer, signer and
        // decryption certificate counts are derived from them.
        uint32_t signedLayers;
        uint32_t encryptedLayers;
    } cases[] = {
        {"clear-signed", sign("inner.txt", "clear.eml"), 1, 0},
        {"clear-signed, stored with Unix line ends", withoutCr(sign("inner.txt", "clear-lf.eml")), 1, 0},
        {"opaque-signed", sign("inner.txt", "opaque.eml", "-nodetach"), 1, 0},
        {"cms opaque, DER in base64",
         make("openssl cms -sign -nodetach -in inner.txt -signer signer.pem -inkey signer.key -out cms.eml", "cms.eml"),
         1, 0},
        {"encrypted", encrypt("inner.txt", "encrypted.eml"), 0, 1},
        {"encrypted with OAEP",
         make("openssl cms -encrypt -aes128 -in inner.txt -recip recipient.pem -keyopt rsa_padding_mode:oaep "
              "-out oaep.eml",
              "oaep.eml"),
         0, 1},
        {"signed then encrypted", encrypt("signed.eml", "signed-enc.eml"), 1, 1},
        {"encrypted then signed", sign("enc.eml", "enc-signed.eml"), 1, 1},
        {"encrypted then opaque-signed", sign("enc.eml", "enc-opaque.eml", "-nodetach"), 1, 1},
    };
    // Asserting python's view against the literal first ensures that every case compares against
    // known text.
    const std::string &expected = pythonInnerText();
    ASSERT_EQ(expected, "Grüße aus dem Inneren.\r\nZweite Zeile.\r\n");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Unwrapped u;
        unwrap(c.mime, u);
        EXPECT_TRUE(u.result);
        EXPECT_TRUE(u.part->isUnwrapped());
        EXPECT_TRUE(u.info.m_securityFound);
        EXPECT_EQ(u.info.m_numSigned, c.signedLayers);
        EXPECT_EQ(u.info.m_numEncrypted, c.encryptedLayers);
        EXPECT_TRUE(u.info.m_allSignaturesValid);
        EXPECT_TRUE(u.info.m_allDecrypted);
        // One layer entry per signed or encrypted layer; for example, signed then encrypted gives
        // 1 + 1 = 2.
        ASSERT_EQ(u.info.m_layers.size(), c.signedLayers + c.encryptedLayers);
        for (const UnwrapInfo::Layer &layer : u.info.m_layers)
            EXPECT_TRUE(layer.ok);
        EXPECT_STREQ(u.part->m_contentType.m_mediaType.getString(), "text/plain");
        EXPECT_EQ(bodyText(*u.part), expected);
        // One signer certificate and one signing-time text per signed layer. With a single signed
        // layer, index 0 is the only one.
        ASSERT_EQ(u.info.m_signerCerts.getSize(), static_cast<int32_t>(c.signedLayers));
        ASSERT_EQ(u.info.m_texts.getSize(), static_cast<int32_t>(c.signedLayers));
        if (c.signedLayers != 0) {
            EXPECT_NE(certSubject(u.info.m_signerCerts, 0).find("Alice Signer"), std::string::npos);
            StringBuffer when;
            u.info.m_texts.getStringAt(0, when);
            EXPECT_FALSE(when.isEmpty()); // openssl writes a signing time
        }
        ASSERT_EQ(u.info.m_decryptCerts.getSize(), static_cast<int32_t>(c.encryptedLayers));
        if (c.encryptedLayers != 0) {
            // The decryption certificate is the recipient's, the one placed in the MY store during
            // setup.
            EXPECT_NE(certSubject(u.info.m_decryptCerts, 0).find("Bob Recipient"), std::string::npos);
        }
    }
}

TEST_F(SmimeUnwrap, OuterHeaderFieldsStayUnlessTheInnerEntityHasThem)
{
    Unwrapped u;
    // inner.txt has no Subject, so Subject can come only from the outer headers openssl wrote. The
    // transfer encoding checked below is the inner entity's quoted-printable.
    unwrap(encrypt("inner.txt", "fields.eml"), u);
    StringBuffer value;
    EXPECT_TRUE(u.part->getHeaderField("Subject", value, u.log));
    EXPECT_STREQ(value.getString(), "Hello");
    value.clear();
    EXPECT_TRUE(u.part->getHeaderField("Content-Transfer-Encoding", value, u.log));
    EXPECT_STREQ(value.getString(), "quoted-printable");
    EXPECT_FALSE(u.part->getHeaderField("Content-Disposition", value, u.log));
}

TEST_F(SmimeUnwrap, ASignatureBeforeItsContentIsFoundToo)
{
    // The two parts of a detached signature, swapped byte for byte.
    std::string mime = sign("inner.txt", "swap.eml");
    // Adds 10 to skip past boundary=" to the start of the boundary value.
    const size_t b = mime.find("boundary=\"") + 10;
    // The leading newline makes the delimiter match only at the start of a line.
    const std::string delimiter = "\n--" + mime.substr(b, mime.find('"', b) - b);
    const size_t p1 = mime.find(delimiter);
    const size_t p2 = mime.find(delimiter, p1 + 1);
    const size_t end = mime.find(delimiter + "--", p2 + 1);
    ASSERT_NE(end, std::string::npos);
    const std::string first = mime.substr(p1, p2 - p1);
    const std::string second = mime.substr(p2, end - p2);
    // Each slice begins at its own delimiter, so after the swap the structure is still well
    // formed. For example, pre --b A --b B --b-- becomes pre --b B --b A --b--.
    mime = mime.substr(0, p1) + second + first + mime.substr(end);
    Unwrapped u;
    unwrap(mime, u);
    EXPECT_EQ(u.info.m_numSigned, 1u);
    EXPECT_TRUE(u.info.m_allSignaturesValid);
    EXPECT_EQ(bodyText(*u.part), pythonInnerText());
}

TEST_F(SmimeUnwrap, BrokenLayersAreReportedNeverPassedOffAsSound)
{
    {
        SCOPED_TRACE("tampered detached content");
        std::string mime = sign("inner.txt", "tamper.eml");
        const size_t at = mime.find("Zweite");
        ASSERT_NE(at, std::string::npos);
        // Lower-casing the first letter of the signed content's second line changes the digest
        // without changing the structure.
        mime[at] = 'z';
        Unwrapped u;
        unwrap(mime, u);
        EXPECT_EQ(u.info.m_numSigned, 1u);
        EXPECT_FALSE(u.info.m_allSignaturesValid);
        ASSERT_EQ(u.info.m_layers.size(), 1u);
        EXPECT_FALSE(u.info.m_layers[0].ok);
        EXPECT_TRUE(u.log.hasError("Failed to verify detached digital signature"));
        // The content is kept for the reader, marked by the record.
        EXPECT_NE(bodyText(*u.part).find("zweite"), std::string::npos);
    }
    {
        SCOPED_TRACE("signer from an untrusted root");
        // This certificate is self-signed and does not chain to the trusted test root.
        run("openssl req -x509 -new -newkey rsa:2048 -nodes -keyout self.key -subj '/CN=Self Signed' -days 3 "
            "-out self.pem");
        Unwrapped u;
        unwrap(make("openssl smime -sign -nodetach -in inner.txt -signer self.pem -inkey self.key -out self.eml",
                    "self.eml"),
               u);
        EXPECT_EQ(u.info.m_numSigned, 1u);
        EXPECT_FALSE(u.info.m_allSignaturesValid);
        EXPECT_TRUE(u.log.hasError("Failed to verify signature (Unwrap Signed Data)"));
    }
    {
        SCOPED_TRACE("encrypted for someone else");
        // Encrypted only for other.pem, whose key is in no store; MY holds only the recipient's
        // key.
        const std::string mime =
            make("openssl smime -encrypt -aes256 -in inner.txt -out carol.eml other.pem", "carol.eml");
        Unwrapped u;
        unwrap(mime, u);
        EXPECT_EQ(u.info.m_numEncrypted, 1u);
        EXPECT_FALSE(u.info.m_allDecrypted);
        ASSERT_EQ(u.info.m_layers.size(), 1u);
        EXPECT_FALSE(u.info.m_layers[0].ok);
        EXPECT_TRUE(u.log.hasError("Failed to unenvelope message"));
        // Still encrypted: the part is what it was.
        EXPECT_STREQ(u.part->m_contentType.m_mediaType.getString(), "application/x-pkcs7-mime");
        EXPECT_EQ(u.info.m_decryptCerts.getSize(), 0);
    }
    {
        SCOPED_TRACE("signature part that is not CMS");
        std::string mime = sign("inner.txt", "garbage.eml");
        // Finds the base64 body that follows a blank line and starts with MII. Replacing its first
        // three characters makes the DER unparsable while the MIME structure stays intact.
        const size_t at = mime.find("\n\nMII");
        ASSERT_NE(at, std::string::npos);
        mime.replace(at + 2, 3, "AAA");
        Unwrapped u;
        unwrap(mime, u);
        EXPECT_FALSE(u.info.m_allSignaturesValid);
        EXPECT_TRUE(u.log.hasError("Failed to create PKCS7 from DER."));
        EXPECT_STREQ(u.part->m_contentType.m_mediaType.getString(), "multipart/signed");
    }
}

TEST_F(SmimeUnwrap, TheLayerLimitStopsADeepNestCleanly)
{
    // Five detached signatures around each other.
    std::string in = "inner.txt";
    // Each pass signs the previous output, so nest5.eml holds five detached signatures with
    // inner.txt at the centre.
    for (int i = 1; i <= 5; ++i) {
        const std::string out = "nest" + std::to_string(i) + ".eml";
        sign(in, out);
        in = out;
    }
    const std::string nest = file(in);
    {
        Unwrapped u;
        unwrap(nest, u);
        EXPECT_TRUE(u.result);
        EXPECT_EQ(u.info.m_numSigned, 5u);
        EXPECT_TRUE(u.info.m_allSignaturesValid);
        EXPECT_EQ(bodyText(*u.part), pythonInnerText());
    }
    {
        Unwrapped u;
        // With a limit of 3 on five layers, three are recorded. The part returned is the fourth
        // signed layer, still wrapped.
        u.info.m_maxLayers = 3;
        unwrap(nest, u);
        EXPECT_FALSE(u.result);
        EXPECT_TRUE(u.info.m_layerLimitReached);
        EXPECT_EQ(u.info.m_layers.size(), 3u);
        EXPECT_TRUE(u.log.hasError("Too many S/MIME layers; the deeper ones are left as they are."));
        // What lies below the limit is still a signed layer, not content.
        EXPECT_STREQ(u.part->m_contentType.m_mediaType.getString(), "multipart/signed");
    }
}

TEST_F(SmimeUnwrap, ASignedPdfAttachmentBecomesThePdf)
{
    // Opaque, binary-mode signing in DER. The base64 tool then wraps the DER into text for the
    // MIME body.
    run("openssl cms -sign -nodetach -binary -in doc.pdf -signer signer.pem -inkey signer.key -outform DER "
        "-out doc.pdf.p7m && base64 doc.pdf.p7m > doc.b64");
    const std::string pdf = file("doc.pdf");
    // Checks the attachment once without and once with the smime-type parameter. Both times the
    // .p7m name must give way to doc.pdf.
    for (const char *smimeType : {"", "; smime-type=signed-data"}) {
        SCOPED_TRACE(smimeType);
        const std::string mime = std::string("Content-Type: application/pkcs7-mime") + smimeType +
                                 "; name=\"doc.pdf.p7m\"\r\nContent-Transfer-Encoding: base64\r\n"
                                 "Content-Disposition: attachment; filename=\"doc.pdf.p7m\"\r\n\r\n" +
                                 file("doc.b64");
        Unwrapped u;
        unwrap(mime, u);
        EXPECT_EQ(u.info.m_numSigned, 1u);
        EXPECT_TRUE(u.info.m_allSignaturesValid);
        EXPECT_STREQ(u.part->m_contentType.m_mediaType.getString(), "application/pdf");
        EXPECT_STREQ(u.part->m_filename.getString(), "doc.pdf");
        EXPECT_EQ(bodyText(*u.part), pdf);
    }
}

TEST_F(SmimeUnwrap, MislabelledAndMixedLayers)
{
    {
        SCOPED_TRACE("enveloped data labelled signed-data");
        std::string mime = encrypt("inner.txt", "label.eml");
        const size_t at = mime.find("smime-type=enveloped-data");
        ASSERT_NE(at, std::string::npos);
        // Replaces 25 characters, the length of smime-type=enveloped-data, so the label claims
        // signed data. The count checks below show the layer is judged by its content.
        mime.replace(at, 25, "smime-type=signed-data");
        Unwrapped u;
        unwrap(mime, u);
        EXPECT_EQ(u.info.m_numSigned, 0u);
        EXPECT_EQ(u.info.m_numEncrypted, 1u);
        EXPECT_EQ(bodyText(*u.part), pythonInnerText());
    }
    const std::string opaque = sign("inner.txt", "in-mixed.eml", "-nodetach");
    // The opaque-signed message, with its own headers, becomes the second part of a
    // multipart/mixed.
    const std::string mixed = "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n--b1\r\n"
                              "Content-Type: text/plain\r\n\r\nSee the attachment.\r\n--b1\r\n" +
                              opaque + "\r\n--b1--\r\n";
    {
        SCOPED_TRACE("inside multipart/mixed, left by default");
        Unwrapped u;
        unwrap(mixed, u);
        // By default the unwrapper does not descend into multipart/mixed, so no security is seen.
        EXPECT_FALSE(u.info.m_securityFound);
        EXPECT_EQ(u.info.m_numSigned, 0u);
    }
    {
        SCOPED_TRACE("inside multipart/mixed, when asked");
        Unwrapped u;
        u.info.m_stopAtMultipartMixed = false;
        unwrap(mixed, u);
        EXPECT_EQ(u.info.m_numSigned, 1u);
        // The mixed part keeps both of its parts; only the second is replaced by the inner entity.
        ASSERT_EQ(u.part->numParts(), 2);
        EXPECT_EQ(bodyText(*u.part->getPart(1)), pythonInnerText());
    }
    {
        SCOPED_TRACE("not decrypted when asked not to");
        Unwrapped u;
        // A skipped encrypted layer is not counted and is left as application/x-pkcs7-mime.
        u.info.m_skipDecryption = true;
        unwrap(encrypt("inner.txt", "skip.eml"), u);
        EXPECT_EQ(u.info.m_numEncrypted, 0u);
        EXPECT_STREQ(u.part->m_contentType.m_mediaType.getString(), "application/x-pkcs7-mime");
    }
}

TEST_F(SmimeUnwrap, TheEmailLoaderReportsWhatItFound)
{
    // ASSERT, because every check below depends on signed.eml existing.
    ASSERT_EQ(run("openssl smime -sign -in inner.txt -signer signer.pem -inkey signer.key -out signed.eml"), 0);
    const std::string signedThenEncrypted = encrypt("signed.eml", "load.eml");
    // The object is reference counted and released by decRefCount at the end. The Email2 it
    // returns is deleted separately.
    _voEmailCommon *common = _voEmailCommon::createNewObject();
    ASSERT_NE(common, nullptr);
    StringBuffer text(signedThenEncrypted.c_str());
    RecordingLog log;
    SystemCertsHolder certs;
    Email2 *root = common->createFromMimeText(text, false, true, certs.getSystemCerts(), log, false);
    ASSERT_NE(root, nullptr);
    // These loader flags and counts mirror the fields of UnwrapInfo checked in the tests above.
    EXPECT_TRUE(common->m_receivedSecure);
    EXPECT_TRUE(common->m_signaturesValid);
    EXPECT_TRUE(common->m_decrypted);
    EXPECT_EQ(common->m_numSigned, 1u);
    EXPECT_EQ(common->m_numEncrypted, 1u);
    EXPECT_EQ(common->m_signerCerts.getSize(), 1);
    EXPECT_EQ(common->m_decryptCerts.getSize(), 1);
    EXPECT_TRUE(log.hasInfo("A signed and encrypted email was received"));
    EXPECT_TRUE(log.hasInfo("All signatures are valid"));
    const DataBuffer &body = root->getBody();
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(body.getData()), body.getSize()), pythonInnerText());
    delete root;
    common->decRefCount();
}

} // namespace
