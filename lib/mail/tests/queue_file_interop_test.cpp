// The queue file round trip: written by the queue road of SendEmail, its encrypted fields
// opened by openssl with the pass phrase's key, then read back by SendMimeBytes and delivered
// to python3-aiosmtpd with the account it carries, leaving the reader's settings as they were.
#include <gtest/gtest.h>

#include "lib/core/LogBase.h"
#include "lib/crypto/Md5.h"
#include "lib/mail/tests/AiosmtpdServer.h"
#include "lib/mail/tests/MailTestUtil.h"
#include "lib/mail/tests/QueueTestUtil.h"
#include "lib/mime/ClsEmail.h"
#include "testsupport/Hex.h"
#include "testsupport/Process.h"

#include <string>

using namespace vorlane;
using namespace vorlane::mailtest;

namespace {

// openssl's own AES-128-CBC under MD5(pass phrase) with a zero IV; the service's second
// padding is then taken off here.
std::string opensslDecrypt(const std::string &base64, const std::string &phrase)
{
    unsigned char key[16];
    _voMd5 md5;
    StringBuffer p;
    p.append(phrase.c_str());
    md5.digestString(p, key);
    const auto r = testsupport::runCommand(
        "openssl enc -d -aes-128-cbc -a -A -K " +
            testsupport::toHex(std::string(reinterpret_cast<const char *>(key), 16)) +
            " -iv 00000000000000000000000000000000",
        base64);
    if (r.exit != 0 || r.out.empty())
        return "(openssl failed)";
    const unsigned char pad = static_cast<unsigned char>(r.out.back());
    return pad >= 1 && pad <= 16 && pad <= r.out.size() ? r.out.substr(0, r.out.size() - pad) : "(bad padding)";
}

ClsEmail *email(const char *to)
{
    ClsEmail *e = ClsEmail::createNew();
    XString s;
    s.setFromUtf8("Ann <ann@example.com>");
    e->put_From(s);
    s.setFromUtf8(to);
    e->AddMultipleTo(s);
    s.setFromUtf8("Queued invoice");
    e->put_Subject(s);
    s.setFromUtf8("Please find it attached.\r\n.a line with a dot\r\n");
    e->put_Body(s);
    return e;
}

class QueueRoundTrip : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(testsupport::haveCommand("openssl"));
        ASSERT_TRUE(server.ready()) << "python3-aiosmtpd is needed (scripts/packages)";
        ASSERT_TRUE(queue.setQueueDir(queue.path()));
    }
    // Writes one queue file through the queue road and returns its bytes.
    std::string writeQueued(ClsEmail *e, const char *phrase)
    {
        MailMan writer(server.port());
        writer.login("alice", "s3cret pw");
        writer->smtp().smtpAuthMethod.setFromUtf8("LOGIN");
        writer->put_UncommonOptions("SendQ");
        writer->QueuePassPhrase.setFromUtf8(phrase);
        EXPECT_TRUE(writer->SendEmail(e, nullptr)) << writer.lastError();
        return QueueFolder::read(writer->getLastQueueFile().getString());
    }

    AiosmtpdServer server{true};
    QueueFolder queue;
};

TEST_F(QueueRoundTrip, WrittenFileIsDeliveredWithItsOwnAccount)
{
    ClsEmail *e = email("bob@example.com, carol@example.com");
    const std::string file = writeQueued(e, "k7rtabm");
    e->decRefCount();
    ASSERT_FALSE(file.empty());
    // Nothing went to the server when the file was written.
    EXPECT_EQ(server.message(1), "");
    EXPECT_EQ(opensslDecrypt(queueField(file, "x-smtpPassword"), "k7rtabm"), "s3cret pw");
    EXPECT_EQ(opensslDecrypt(queueField(file, "x-smtpUsername"), "k7rtabm"), "alice");
    EXPECT_EQ(opensslDecrypt(queueField(file, "x-smtpPort"), "k7rtabm"), std::to_string(server.port()));

    // The reader has an account of its own that must survive the queued send.
    MailMan reader(1);
    reader.login("keep", "keep-pw");
    ASSERT_TRUE(reader.sendMime("", "", file)) << reader.lastError();
    const size_t mimeStart = file.find("\r\n", file.find("x-RELAYVAULT-Version: ")) + 2;
    EXPECT_EQ(server.message(1), file.substr(mimeStart));
    EXPECT_EQ(server.envelope(1), "ann@example.com\nbob@example.com\ncarol@example.com\n");
    EXPECT_STREQ(reader->smtp().smtpHost.getString(), "127.0.0.1");
    EXPECT_EQ(reader->smtp().smtpPort, 1);
    EXPECT_STREQ(reader->smtp().smtpUsername.getUtf8(), "keep");
    XString pw;
    LogNull quiet;
    reader->smtp().getSmtpPassword(pw, quiet);
    EXPECT_STREQ(pw.getUtf8(), "keep-pw");
    EXPECT_TRUE(reader->smtp().smtpAuthMethod.isEmpty());
    EXPECT_FALSE(reader->smtp().isConnected(quiet));
}

TEST_F(QueueRoundTrip, PassPhraseSettingAndBounceAddress)
{
    ClsEmail *e = email("dave@example.com");
    LogNull quiet;
    e->setHeaderFieldUtf8("VOX-Bounce-Address", "Bounces@Example.com", quiet);
    const std::string file = writeQueued(e, "site pass phrase");
    e->decRefCount();
    EXPECT_EQ(opensslDecrypt(queueField(file, "x-smtpPassword"), "site pass phrase"), "s3cret pw");
    EXPECT_NE(opensslDecrypt(queueField(file, "x-smtpPassword"), "k7rtabm"), "s3cret pw");

    // A reader with the default pass phrase cannot open the account: the login fails.
    MailMan wrongPhrase(1);
    EXPECT_FALSE(wrongPhrase.sendMime("", "", file));
    EXPECT_EQ(server.message(1), "");

    MailMan reader(1);
    reader->QueuePassPhrase.setFromUtf8("site pass phrase");
    ASSERT_TRUE(reader.sendMime("", "", file)) << reader.lastError();
    // The bounce address differs from the sender, so it is the envelope sender.
    EXPECT_EQ(server.envelope(1), "Bounces@Example.com\ndave@example.com\n");
}

} // namespace
