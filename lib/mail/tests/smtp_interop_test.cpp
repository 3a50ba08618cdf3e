// Sends to python3-aiosmtpd on loopback: each login method, with and without pipelining, and
// the messages must arrive exactly as they were given.
#include <gtest/gtest.h>

#include "lib/mail/MailManTasks.h"
#include "lib/mail/VoMailMan.h"
#include "lib/mail/tests/AiosmtpdServer.h"
#include "lib/mail/tests/MailTestUtil.h"
#include "lib/mime/ClsEmail.h"
#include "lib/mime/VoEmail.h"

#include <string>

using namespace vorlane;
using namespace vorlane::mailtest;

namespace {

// Lines that need dot-stuffing, an 8-bit body, a long body.
std::string trickyMime()
{
    // Builds a message that tests transparency and 8-bit passage. The body opens with a lone dot,
    // a double dot and a dot-led line; a line that is only a dot would end the DATA phase if it
    // were sent unstuffed. A UTF-8 word follows, then 20,000 numbered lines.
    std::string m = "From: Alice <alice@example.com>\r\n"
                    "To: bob@example.com, carol@example.com\r\n"
                    "Subject: tricky\r\n"
                    "MIME-Version: 1.0\r\n"
                    "Content-Type: text/plain; charset=utf-8\r\n"
                    "Content-Transfer-Encoding: 8bit\r\n"
                    "\r\n"
                    ".\r\n"
                    "..\r\n"
                    ".leading dot\r\n"
                    "gr\xC3\xBC\xC3\x9F" "e\r\n";
    // Every value of i divisible by 7 prefixes a dot (0, 7, 14, …, 19999 gives 2,858 dotted
    // lines), so dot-stuffing is exercised throughout a long body and not only at its start.
    for (int i = 0; i < 20000; ++i)
        m += (i % 7 == 0 ? "." : "") + std::string("line ") + std::to_string(i) + "\r\n";
    return m;
}

// Each parameter is one login method row from kMethods paired with whether the loopback server
// advertises PIPELINING.
class AiosmtpdSend : public ::testing::TestWithParam<std::tuple<Method, bool>> {};

TEST_P(AiosmtpdSend, ArrivesByteIdentical)
{
    // The structured binding unpacks the gtest parameter tuple; both names refer into GetParam()'s
    // value, which lives for the whole test.
    const auto &[method, pipelining] = GetParam();
    // The server is started with or without PIPELINING. The check after the first send confirms
    // the client recorded exactly what this server offered.
    AiosmtpdServer server(pipelining);
    ASSERT_TRUE(server.ready()) << "python3-aiosmtpd is needed (scripts/packages)";
    MailMan m(server.port());
    m.login("alice", method.password);
    // The token and the method name come from the same kMethods row as the password, so each row
    // selects one login path end to end.
    m->smtp().oauth2AccessToken.setFromUtf8(method.token);
    m->smtp().smtpAuthMethod.setFromUtf8(method.method);
    const std::string mime = trickyMime();
    ASSERT_TRUE(m.sendMime("alice@example.com", "bob@example.com, carol@example.com", mime)) << m.lastError();
    EXPECT_EQ(m->smtp().capPipelining, pipelining);
    // A second message on the same session.
    ASSERT_TRUE(m.sendMime("alice@example.com", "bob@example.com", kSimpleMime)) << m.lastError();
    m->CloseSmtpConnection(nullptr);
    // Compared as a plain boolean, a mismatch does not make gtest print both multi-megabyte
    // messages. Message 1 must equal the generated text byte for byte, dots and 8-bit bytes
    // included.
    EXPECT_TRUE(server.message(1) == mime);
    // The envelope is reported as the sender followed by each recipient, one per line. Both
    // comma-separated addresses in the To text must have become separate recipients.
    EXPECT_EQ(server.envelope(1), "alice@example.com\nbob@example.com\ncarol@example.com\n");
    EXPECT_EQ(server.message(2), kSimpleMime);
}

// Combine yields every method with both false and true, so each login method is tried plain and
// pipelined.
INSTANTIATE_TEST_SUITE_P(Methods, AiosmtpdSend, ::testing::Combine(::testing::ValuesIn(kMethods), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<std::tuple<Method, bool>> &i) {
                             // Test names become the method's name plus "_plain" or "_pipelined";
                             // gtest requires these names to be unique and
                             // alphanumeric-with-underscores.
                             return std::string(std::get<0>(i.param).name) +
                                    (std::get<1>(i.param) ? "_pipelined" : "_plain");
                         });

TEST(AiosmtpdLogin, WrongCredentialsAreAnAuthFailure)
{
    AiosmtpdServer server(false);
    ASSERT_TRUE(server.ready());
    for (const Method &method : kMethods) {
        MailMan m(server.port());
        // A method whose row has an empty password keeps it empty. Otherwise a wrong value is
        // given, so only the credential the method really uses is falsified; the same is done for
        // the token below.
        m.login("alice", *method.password != '\0' ? "wrong" : "");
        m->smtp().oauth2AccessToken.setFromUtf8(*method.token != '\0' ? "wrong-token" : "");
        m->smtp().smtpAuthMethod.setFromUtf8(method.method);
        EXPECT_FALSE(m.sendMime("alice@example.com", "bob@example.com", kSimpleMime)) << method.name;
        // A fresh MailMan per method means each failure reason comes from its own connection and
        // login attempt, not from state left by the previous method.
        EXPECT_EQ(m.failReason(), "AuthFailure") << method.name;
    }
    // An empty first message shows that no attempt got as far as DATA, so no wrong credential let
    // a message through.
    EXPECT_EQ(server.message(1), "");
}

// The road the plug-in takes: the public wrappers, one e-mail object, SendEmail, close.
TEST(AiosmtpdLogin, PublicWrapperSendsAnEmailObject)
{
    AiosmtpdServer server(true);
    ASSERT_TRUE(server.ready());
    VoMailMan man;
    man.put_Utf8(true);
    man.put_SmtpHost("127.0.0.1");
    man.put_SmtpPort(server.port());
    man.put_SmtpPort(0); // ignored
    man.put_SmtpUsername("alice");
    man.put_SmtpPassword("s3cret pw");
    VoEmail email;
    email.put_Utf8(true);
    email.put_Subject("Invoice 4711");
    email.put_From("Alice <alice@example.com>");
    email.AddTo("Bob", "bob@example.com");
    email.AddBcc("", "hidden@example.com");
    email.put_Body("Dear Bob,\r\n.\r\nthe invoice, gr\xC3\xBC\xC3\x9F" "e.\r\n");
    // The address marked Bcc must reach the envelope but not the headers. The checks below compare
    // the server's copy against the e-mail object after the send has run.
    ASSERT_TRUE(man.SendEmail(email)) << man.lastErrorText();
    EXPECT_TRUE(man.get_LastMethodSuccess());
    EXPECT_TRUE(man.CloseSmtpConnection());
    // What arrived is the e-mail object's own MIME (with the Message-ID the send gave it).
    XString sent;
    // The MIME text is read only after SendEmail, because the send gave the object its Message-ID;
    // reading it earlier would not match what the server received.
    email.getEmail()->getMimeText(sent);
    EXPECT_EQ(server.message(1), std::string(sent.getUtf8()));
    // The envelope holds the From address, the To address and the Bcc address in that order, while
    // the stored message text holds no trace of the Bcc address.
    EXPECT_EQ(server.envelope(1), "alice@example.com\nbob@example.com\nhidden@example.com\n");
    EXPECT_EQ(server.message(1).find("hidden@example.com"), std::string::npos);
}

} // namespace

TEST(AiosmtpdTask, SendEmailRunsAsATask)
{
    AiosmtpdServer server(true);
    ASSERT_TRUE(server.ready()) << "python3-aiosmtpd is needed (scripts/packages)";
    MailMan m(server.port());
    m.login("alice", "s3cret pw");
    ClsEmail *e = ClsEmail::createNew();
    XString s;
    s.setFromUtf8("alice@example.com");
    e->put_From(s);
    s.setFromUtf8("bob@example.com");
    e->AddMultipleTo(s);
    s.setFromUtf8("From a task");
    e->put_Subject(s);
    ClsTask *task = ClsTask::createNewCls();
    // operator-> of the test's MailMan yields the underlying mail object, which becomes the object
    // the task function is invoked on.
    task->setCaller(m.operator->());
    task->setTaskFunction(g_mailManTaskFunctions[39 - 1]); // SendEmail
    // The e-mail is pushed as the task's argument. The test's own reference is released right
    // after, so from here the e-mail must stay alive through the task's hold on it until runTask
    // uses it.
    task->pushObjectArg(e);
    e->decRefCount();
    LogNull quiet;
    // runTask executes synchronously here. Its return value says the task ran, while
    // getStatusResult carries the boolean the SendEmail function itself returned.
    ASSERT_TRUE(task->runTask(quiet));
    EXPECT_TRUE(task->getStatusResult()) << m.lastError();
    task->decRefCount();
    m->CloseSmtpConnection(nullptr);
    // Only the Subject is checked in the body, because the generated MIME carries headers such as
    // Message-ID that the test cannot predict.
    EXPECT_NE(server.message(1).find("Subject: From a task"), std::string::npos);
    EXPECT_EQ(server.envelope(1), "alice@example.com\nbob@example.com\n");
}
