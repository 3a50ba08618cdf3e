// The queue file without a peer: the header-value transform, what counts as a queued file,
// and where the queue road writes (no network at all).
#include <gtest/gtest.h>

#include "lib/core/LogBase.h"
#include "lib/mail/tests/MailTestUtil.h"
#include "lib/mail/tests/QueueTestUtil.h"
#include "lib/mime/ClsEmail.h"
#include "testsupport/RecordingLog.h"

#include <regex>
#include <string>

using namespace vorlane;
using namespace vorlane::mailtest;

namespace {

// Returns the value encrypted in place under the given phrase. The default phrase is the one the
// tests below expect queue files to open with when the writer set no QueuePassPhrase. A failed
// call is recorded by EXPECT_TRUE and still returns whatever the buffer holds.
std::string encrypt(const std::string &value, const char *phrase = "k7rtabm")
{
    StringBuffer v;
    v.append(value.c_str());
    LogNull quiet;
    EXPECT_TRUE(ClsMailMan::encryptQueueHeaderValue(phrase, v, quiet));
    return v.getString();
}

// Decrypts in place and expects the call to report success even for a wrong phrase, garbage or a
// cut value. The cases below show such values come back empty instead.
std::string decrypt(const std::string &value, const char *phrase = "k7rtabm")
{
    StringBuffer v;
    v.append(value.c_str());
    LogNull quiet;
    EXPECT_TRUE(ClsMailMan::decryptQueueHeaderValue(phrase, v, quiet));
    return v.getString();
}

// Two To recipients, so the queue file's x-recipients field lists both. The caller owns the
// returned e-mail and must call decRefCount.
ClsEmail *simpleEmail()
{
    ClsEmail *e = ClsEmail::createNew();
    XString s;
    s.setFromUtf8("Ann <ann@example.com>");
    e->put_From(s);
    s.setFromUtf8("bob@example.com, carol@example.com");
    e->AddMultipleTo(s);
    s.setFromUtf8("Queued");
    e->put_Subject(s);
    s.setFromUtf8("Hello from the queue.");
    e->put_Body(s);
    return e;
}

} // namespace

TEST(QueueHeaderValue, DoublePaddedSizesAndRoundTrips)
{
    // The value's own padding and the cipher's: one block more than the value needs.
    const struct {
        size_t length;
        size_t base64;
    } cases[] = {{1, 44}, {5, 44}, {15, 44}, {16, 64}, {17, 64}, {31, 64}, {32, 88}};
    for (const auto &c : cases) {
        const std::string value(c.length, 'v');
        const std::string e = encrypt(value);
        EXPECT_EQ(e.size(), c.base64) << c.length;
        // The encrypted value must be one unbroken line so that it fits in a single header field.
        EXPECT_EQ(e.find_first_of("\r\n"), std::string::npos);
        EXPECT_EQ(decrypt(e), value) << c.length;
    }
    // Empty stays empty in both directions, with no padding blocks. This is how an absent password
    // can be written as an empty field.
    EXPECT_EQ(encrypt(""), "");
    EXPECT_EQ(decrypt(""), "");
    // Another pass phrase, garbage, a cut value: the field becomes empty.
    EXPECT_EQ(decrypt(encrypt("secret"), "other"), "");
    EXPECT_EQ(decrypt("not base64 at all!"), "");
    EXPECT_EQ(decrypt(encrypt("secret").substr(0, 20)), "");
    // A non-default phrase works as long as both sides use the same one.
    EXPECT_EQ(decrypt(encrypt("secret", "other"), "other"), "secret");
}

// In these cases a file counts as queued only when x-sendMime opens it and x-RELAYVAULT-Version is
// a field name inside the header block. CRLF and bare LF lines are both accepted. The same names
// in a body, in a field value, or after the blank line do not count.
TEST(QueueFile, OnlyTheQueueFormIsAQueuedFile)
{
    const struct {
        const char *name;
        std::string bytes;
        bool queued;
    } cases[] = {
        {"queue block", "x-sendMime: yes\r\nx-from: a@b\r\nx-RELAYVAULT-Version: 1.0\r\nFrom: a@b\r\n\r\nbody\r\n", true},
        {"lf lines", "x-sendMime: yes\nx-RELAYVAULT-Version: 1.0\nFrom: a@b\n\nbody\n", true},
        {"name in a body", "From: a@b\r\n\r\nx-sendMime: yes\r\nx-RELAYVAULT-Version: 1\r\n", false},
        {"name in a field", "Subject: x-RELAYVAULT-Version\r\nx-sendMime: yes\r\n\r\n", false},
        {"version after the block",
         "x-sendMime: yes\r\nFrom: a@b\r\n\r\nx-RELAYVAULT-Version: 1.0\r\nmore\r\n", false},
        {"empty", "", false},
    };
    // Takes raw bytes and a length. The empty case passes length 0.
    for (const auto &c : cases)
        EXPECT_EQ(ClsMailMan::isQueuedFile(reinterpret_cast<const unsigned char *>(c.bytes.data()),
                                           static_cast<uint32_t>(c.bytes.size())),
                  c.queued)
            << c.name;
}

// The queue fields sit in the body, so sendMime treats the text as ordinary MIME. With no To
// header and no recipients given, it fails before any connection. The account's host and port stay
// as they were.
TEST(QueueFile, MimeThatMerelyLooksQueuedChangesNothing)
{
    // Port 1 on loopback: nothing listens, and nothing may try.
    MailMan m(1);
    m.login("keep", "keep-pw");
    const std::string lookalike = "From: eve@example.com\r\nSubject: x\r\n\r\nx-sendMime: yes\r\n"
                                  "x-smtpHost: evil.example\r\nx-RELAYVAULT-Version: 1\r\nfiller filler filler\r\n";
    EXPECT_FALSE(m.sendMime("", "", lookalike));
    EXPECT_EQ(m.failReason(), "NoRecipients");
    EXPECT_STREQ(m->smtp().smtpHost.getString(), "127.0.0.1");
    EXPECT_EQ(m->smtp().smtpPort, 1);
}

TEST(QueueFile, SendQWritesANamedFileIntoTheRegistryFolder)
{
    QueueFolder q;
    // A trailing slash on the folder is accepted.
    ASSERT_TRUE(q.setQueueDir(q.path() + "/"));
    MailMan m(1);
    m.login("alice", "s3cret pw");
    // With SendQ, SendEmail writes a file instead of talking SMTP. It succeeds even though nothing
    // listens on port 1.
    m->put_UncommonOptions("SendQ");
    ClsEmail *e = simpleEmail();
    LogNull quiet;
    e->setHeaderFieldUtf8("VOX-Bounce-Address", "bounces@example.com", quiet);
    ASSERT_TRUE(m->SendEmail(e, nullptr)) << m.lastError();
    e->decRefCount();
    const auto files = q.files();
    ASSERT_EQ(files.size(), 1u);
    // The name is e_, 8 digits, 6 digits, 9 lowercase hex, 8 uppercase hex, then .eml.
    EXPECT_TRUE(std::regex_match(files[0], std::regex("e_[0-9]{8}_[0-9]{6}_[0-9a-f]{6}[0-9a-f]{3}[0-9A-F]{8}\\.eml")))
        << files[0];
    const std::string last = m->getLastQueueFile().getString();
    // getLastQueueFile is a full path that ends in the name found in the folder.
    EXPECT_EQ(last.substr(last.size() - files[0].size()), files[0]);
    const std::string file = QueueFolder::read(q.path() + "/" + files[0]);
    // rfind with position 0 is a prefix test. From is reduced to the bare address, the bounce
    // address keeps its case, and recipients are joined by commas without spaces.
    EXPECT_EQ(file.rfind("x-sendMime: yes\r\nx-from: ann@example.com\r\nx-bounceAddr: bounces@example.com\r\n"
                         "x-recipients: bob@example.com,carol@example.com\r\n",
                         0),
              0u)
        << file;
    EXPECT_EQ(decrypt(queueField(file, "x-smtpPassword")), "s3cret pw");
    EXPECT_EQ(decrypt(queueField(file, "x-smtpHost")), "127.0.0.1");
    EXPECT_EQ(decrypt(queueField(file, "x-smtpPort")), "1");
    // Host, port and password are encrypted, but x-ssl is plain text.
    EXPECT_EQ(queueField(file, "x-ssl"), "no");
    // The version field ends the block; the MIME follows at once.
    const size_t version = file.find("x-RELAYVAULT-Version: ");
    ASSERT_NE(version, std::string::npos);
    EXPECT_EQ(file.compare(file.find("\r\n", version) + 2, 5, "MIME-"), 0) << file;
    EXPECT_NE(file.find("Subject: Queued\r\n"), std::string::npos);

    // Without a password the field is empty, not an encrypted empty text.
    XString none;
    // Clearing the password and sending again writes a second file to the same folder.
    m->put_SmtpPassword(none);
    e = simpleEmail();
    ASSERT_TRUE(m->SendEmail(e, nullptr));
    e->decRefCount();
    const std::string second = QueueFolder::read(m->getLastQueueFile().getString());
    EXPECT_NE(second.find("x-smtpPassword: \r\n"), std::string::npos) << second.substr(0, 600);
}

// When the value is not an existing folder, it is used as the file's own path.
TEST(QueueFile, AFolderValueThatIsNoFolderIsTheFilePath)
{
    QueueFolder q;
    const std::string target = q.path() + "/named.eml";
    ASSERT_TRUE(q.setQueueDir(target));
    MailMan m(1);
    m->put_UncommonOptions("SendQ");
    ClsEmail *e = simpleEmail();
    ASSERT_TRUE(m->SendEmail(e, nullptr)) << m.lastError();
    EXPECT_NE(QueueFolder::read(target).find("x-sendMime: yes"), std::string::npos);

    // No queue folder at all: nothing is written.
    ASSERT_TRUE(q.setQueueDir(""));
    EXPECT_FALSE(m->SendEmail(e, nullptr));
    XString text;
    m->get_LastErrorText(text);
    EXPECT_NE(std::string(text.getUtf8()).find("Vorlane relayvault may not be installed"), std::string::npos);
    // An e-mail without recipients is refused before anything is written.
    ASSERT_TRUE(q.setQueueDir(q.path()));
    // An e-mail with no recipients is refused. Only named.eml is left in the folder, because the
    // later sends wrote nothing.
    ClsEmail *empty = ClsEmail::createNew();
    EXPECT_FALSE(m->SendEmail(empty, nullptr));
    empty->decRefCount();
    e->decRefCount();
    EXPECT_EQ(q.files().size(), 1u);
}
