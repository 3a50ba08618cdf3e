// What the engine puts on the wire against a scripted server: the envelope with its
// delivery-status parameters and recipient forms, capabilities per connection, the
// transcript, session reuse, and the login methods and their choice.
#include <gtest/gtest.h>

#include "lib/core/ContentCoding.h"
#include "lib/core/LogBase.h"
#include "lib/mail/SmtpSend.h"
#include "lib/mail/tests/MailTestUtil.h"
#include "lib/mail/tests/ScriptedSmtpServer.h"
#include "lib/net/SocketParams.h"
#include "lib/runtime/ClsStringArray.h"
#include "lib/mime/ClsEmail.h"

#include <algorithm>
#include <string>
#include <vector>

using namespace vorlane;
using namespace vorlane::mailtest;

namespace {

using Strings = std::vector<std::string>;

// Keeps the received lines that begin with the prefix, in arrival order, so a test can compare
// just the MAIL, RCPT or AUTH commands.
Strings withPrefix(const Strings &lines, const std::string &prefix)
{
    Strings out;
    for (const auto &l : lines)
        if (startsWith(l, prefix))
            out.push_back(l);
    return out;
}

// Encodes through the library's own base64, so expectations match what the client puts on the wire
// for the same bytes.
std::string base64(const std::string &s)
{
    StringBuffer b;
    b.appendBase64(s.data(), static_cast<uint32_t>(s.size()));
    return b.getString();
}

// Runs the send and hands back every line the server received, after the session closed.
Strings sendAndCollect(ScriptedSmtpServer &server, MailMan &m, const std::string &to, bool expectSent = true)
{
    // Closing and waiting for the server to go idle before collecting ensures every line of the
    // session, including those after DATA, has been recorded.
    EXPECT_EQ(m.sendMime("a@example.com", to, kSimpleMime), expectSent) << m.lastError();
    m->CloseSmtpConnection(nullptr);
    server.waitIdle();
    return server.allLines();
}

struct DsnCase {
    const char *name;
    bool serverListsDsn;
    bool pipelining;
    Strings expectMail;
    Strings expectRcpt;
};

// The same DSN settings are checked against three servers. When DSN is listed, RET and ENVID go on
// MAIL and NOTIFY on each RCPT, with or without pipelining. When it is not listed, all of these
// parameters are left off.
const DsnCase kDsnCases[] = {
    {"listed", true, false, {"MAIL FROM:<a@example.com> RET=HDRS ENVID=env-1"},
     {"RCPT TO:<x@example.com> NOTIFY=SUCCESS,FAILURE", "RCPT TO:<y@example.com> NOTIFY=SUCCESS,FAILURE"}},
    {"listedPipelined", true, true, {"MAIL FROM:<a@example.com> RET=HDRS ENVID=env-1"},
     {"RCPT TO:<x@example.com> NOTIFY=SUCCESS,FAILURE", "RCPT TO:<y@example.com> NOTIFY=SUCCESS,FAILURE"}},
    {"notListed", false, false, {"MAIL FROM:<a@example.com>"}, {"RCPT TO:<x@example.com>", "RCPT TO:<y@example.com>"}},
};

class DsnParameters : public ::testing::TestWithParam<DsnCase> {};

TEST_P(DsnParameters, SeenByTheServer)
{
    const DsnCase &c = GetParam();
    Strings extensions;
    if (c.serverListsDsn)
        extensions.push_back("DSN");
    if (c.pipelining)
        extensions.push_back("PIPELINING");
    // The responder captures the extensions by reference; the server is destroyed at the end of
    // this test, before the vector goes out of scope.
    ScriptedSmtpServer server([&](int, const std::string &line) { return ScriptedSmtpServer::standardReply(line, extensions); });
    MailMan m(server.port());
    // The surrounding spaces must be trimmed, as the expected NOTIFY=SUCCESS,FAILURE shows.
    m->DsnNotify.setFromUtf8(" SUCCESS,FAILURE ");
    m->DsnEnvid.setFromUtf8("env-1");
    m->DsnRet.setFromUtf8("HDRS");
    const Strings lines = sendAndCollect(server, m, "x@example.com, y@example.com");
    EXPECT_EQ(withPrefix(lines, "MAIL"), c.expectMail);
    EXPECT_EQ(withPrefix(lines, "RCPT"), c.expectRcpt);
}

INSTANTIATE_TEST_SUITE_P(Table, DsnParameters, ::testing::ValuesIn(kDsnCases),
                         [](const ::testing::TestParamInfo<DsnCase> &i) { return std::string(i.param.name); });

// A second server that offers less must not be spoken to as if it offered what the first did.
TEST(SmtpSession, CapabilitiesAreThoseOfTheCurrentServer)
{
    ScriptedSmtpServer rich([](int, const std::string &line) {
        return ScriptedSmtpServer::standardReply(line, {"DSN", "PIPELINING"});
    });
    ScriptedSmtpServer plain([](int, const std::string &line) { return ScriptedSmtpServer::standardReply(line); });
    MailMan m(rich.port());
    m->DsnRet.setFromUtf8("FULL");
    EXPECT_TRUE(m.sendMime("a@example.com", "x@example.com", kSimpleMime));
    EXPECT_TRUE(m->smtp().dsnCapable);
    // Changing the port sends the next message to a different server. What was learned from the
    // first server's EHLO must not carry over.
    m->smtp().smtpPort = plain.port();
    EXPECT_TRUE(m.sendMime("a@example.com", "x@example.com", kSimpleMime));
    EXPECT_FALSE(m->smtp().dsnCapable);
    EXPECT_FALSE(m->smtp().capPipelining);
    m->CloseSmtpConnection(nullptr);
    plain.waitIdle();
    // With RET still set to FULL, the plain server must receive MAIL without any DSN parameter.
    EXPECT_EQ(withPrefix(plain.allLines(), "MAIL"), Strings{"MAIL FROM:<a@example.com>"});
}

TEST(SmtpSession, RecipientFormsOnTheWire)
{
    ScriptedSmtpServer server([](int, const std::string &line) { return ScriptedSmtpServer::standardReply(line); });
    MailMan m(server.port());
    // The connection is opened first because the job below is handed straight to the session's
    // sendSmtpEmail rather than through a send wrapper.
    ASSERT_TRUE(m->SmtpConnect(nullptr));
    SmtpSend job;
    job.reversePath.setString("a@example.com");
    // The recipients are doubled angle brackets, a trailing semicolon, and two addresses with a
    // non-ASCII domain.
    const char *entries[] = {"<<x@example.com>>", "y@example.com;", "z@b\xC3\xBC" "cher.example",
                             "w@mail.b\xC3\xBC" "cher.de"};
    for (const char *e : entries)
        job.recipients.appendString(e);
    job.mimeData.append(kSimpleMime.data(), static_cast<uint32_t>(kSimpleMime.size()));
    SocketParams params(nullptr);
    ASSERT_TRUE(m->smtp().sendSmtpEmail(job, params, m->getLog()));
    // Plain entries are cleaned in the job itself; international ones keep their form there.
    EXPECT_STREQ(job.recipients.sbAt(0)->getString(), "x@example.com");
    EXPECT_STREQ(job.recipients.sbAt(2)->getString(), "z@b\xC3\xBC" "cher.example");
    m->CloseSmtpConnection(nullptr);
    server.waitIdle();
    // Non-ASCII domains are sent in their xn-- ASCII form, including the case where only one label
    // of a subdomain is international.
    EXPECT_EQ(withPrefix(server.allLines(), "RCPT"),
              (Strings{"RCPT TO:<x@example.com>", "RCPT TO:<y@example.com>", "RCPT TO:<z@xn--bcher-kva.example>",
                       "RCPT TO:<w@mail.xn--bcher-kva.de>"}));
    ASSERT_EQ(server.messages().size(), 1u);
    EXPECT_EQ(server.messages()[0], kSimpleMime);
}

TEST(SmtpSession, VerifyRecipientsSendsNoData)
{
    ScriptedSmtpServer server([](int, const std::string &line) {
        // Any RCPT for an address beginning with "bad@" is refused; everything else is accepted.
        return startsWith(line, "RCPT TO:<bad@") ? std::string("550 unknown\r\n")
                                                 : ScriptedSmtpServer::standardReply(line);
    });
    MailMan m(server.port());
    ClsEmail *e = ClsEmail::createNew();
    XString n, a;
    a.setFromUtf8("good@example.com");
    e->AddTo(n, a);
    a.setFromUtf8("bad@example.com");
    e->AddCC(n, a);
    a.setFromUtf8("from@example.com");
    e->put_FromAddress(a);
    ClsStringArray *bad = ClsStringArray::createNew();
    // VerifyRecipients returns true although one address failed; the refused address is reported
    // in the array instead.
    EXPECT_TRUE(m->VerifyRecipients(e, bad, nullptr));
    ASSERT_EQ(bad->get_Count(), 1);
    EXPECT_STREQ(bad->getStringAt(0), "bad@example.com");
    bad->decRefCount();
    e->decRefCount();
    m->CloseSmtpConnection(nullptr);
    server.waitIdle();
    const Strings lines = server.allLines();
    // Recipients are checked with RCPT alone, and the transaction is ended with a single RSET, so
    // no DATA is sent and no message is stored.
    EXPECT_EQ(withPrefix(lines, "DATA").size(), 0u);
    EXPECT_EQ(withPrefix(lines, "RSET").size(), 1u);
    EXPECT_EQ(server.messages().size(), 0u);
}

TEST(SmtpSession, TranscriptMarksCommandsSecretsAndData)
{
    ScriptedSmtpServer server([](int, const std::string &line) {
        return ScriptedSmtpServer::standardReply(line, {"AUTH PLAIN"});
    });
    MailMan m(server.port());
    m.login("user", "pa55word");
    // Even with this option set, the checks below require the password and the encoded credentials
    // to be kept out of both the transcript and lastError.
    m->put_UncommonOptions("ShowPasswordInLastErrorText");
    ASSERT_TRUE(m.sendMime("a@example.com", "x@example.com", kSimpleMime));
    const std::string t = m.transcript();
    // In the transcript, client commands are shown with a <CRLF> marker, server replies appear as
    // received, credentials are replaced by {PasswordOrCredentials}, and message data by its byte
    // count.
    EXPECT_NE(t.find("EHLO client.test<CRLF>\n"), std::string::npos);
    EXPECT_NE(t.find("250-scripted\r\n250 AUTH PLAIN\r\n"), std::string::npos);
    EXPECT_NE(t.find("{PasswordOrCredentials}\n235 ok\r\n"), std::string::npos);
    EXPECT_NE(t.find("{" + std::to_string(kSimpleMime.size()) + " bytes}\n"), std::string::npos);
    EXPECT_NE(t.find(".<CRLF>\n250 ok\r\n"), std::string::npos);
    // The PLAIN message is the authorization name, NUL, the user, NUL, the password: 4 + 1 + 4 + 1
    // + 8 = 18 bytes. The explicit length keeps the embedded NULs.
    const std::string secret = base64(std::string("user\0user\0pa55word", 18));
    EXPECT_EQ(t.find(secret), std::string::npos);
    EXPECT_EQ(m.lastError().find("pa55word"), std::string::npos);
    EXPECT_EQ(m.lastError().find(secret), std::string::npos);
    m->CloseSmtpConnection(nullptr);
    server.waitIdle();
    // The masking applies only to what is logged; the server still receives the real PLAIN
    // credentials.
    EXPECT_EQ(withPrefix(server.allLines(), "AUTH"), Strings{"AUTH PLAIN " + secret});
}

TEST(SmtpSession, SessionIsReusedUntilTheCredentialsChange)
{
    ScriptedSmtpServer server([](int, const std::string &line) {
        return ScriptedSmtpServer::standardReply(line, {"AUTH LOGIN"});
    });
    MailMan m(server.port());
    // Two sends with the same credentials share one connection. Changing the password forces a new
    // one, which gives two connections for three messages.
    m.login("user", "one");
    EXPECT_TRUE(m.sendMime("a@example.com", "x@example.com", kSimpleMime));
    EXPECT_TRUE(m.sendMime("a@example.com", "x@example.com", kSimpleMime));
    m.login("user", "two");
    EXPECT_TRUE(m.sendMime("a@example.com", "x@example.com", kSimpleMime));
    EXPECT_NE(m.lastError().find("SMTP password changed."), std::string::npos);
    m->CloseSmtpConnection(nullptr);
    server.waitIdle();
    EXPECT_EQ(server.connections(), 2);
    EXPECT_EQ(server.messages().size(), 3u);
}

struct LoginCase {
    const char *name;
    Strings serverAuth; // the AUTH extension line, if any
    const char *method; // SmtpAuthMethod
    const char *user;
    const char *password;
    const char *token;
    const char *options;
    Strings expectAuth; // the AUTH command lines the server receives
};

// Rows cover the client's method choice. LOGIN is preferred over PLAIN, and a token selects
// XOAUTH2. A configured method overrides what is listed and is sent in upper case. NONE in any
// case disables login. No AUTH line, or no credentials, sends nothing unless login is forced. The
// user "default" tries NTLM before LOGIN.
const LoginCase kLogins[] = {
    {"loginBeforePlain", {"AUTH PLAIN LOGIN"}, "", "user", "pw", "", "", {"AUTH LOGIN"}},
    {"tokenWins", {"AUTH PLAIN LOGIN XOAUTH2"}, "", "user", "pw", "tok", "",
     {"AUTH XOAUTH2 " + base64("user=user\x01" "auth=Bearer tok\x01\x01")}},
    {"bearerNotDoubled", {"AUTH XOAUTH2"}, "", "user", "", "Bearer tok", "",
     {"AUTH XOAUTH2 " + base64("user=user\x01" "auth=Bearer tok\x01\x01")}},
    {"configuredMethodWins", {"AUTH LOGIN"}, "cram-md5", "user", "pw", "", "", {"AUTH CRAM-MD5"}},
    {"plainMessage", {"AUTH PLAIN"}, "", "n", "p", "", "", {"AUTH PLAIN " + base64(std::string("n\0n\0p", 5))}},
    {"noneSendsNothing", {"AUTH LOGIN"}, "NONE", "user", "pw", "", "", {}},
    {"noneOtherCase", {"AUTH LOGIN"}, "None", "user", "pw", "", "", {}},
    {"noAuthListed", {}, "", "user", "pw", "", "", {}},
    {"noAuthListedForced", {}, "", "user", "pw", "", "SmtpForceLoginMethod", {"AUTH LOGIN"}},
    {"noCredentials", {"AUTH LOGIN"}, "", "", "", "", "", {}},
    {"defaultUserIsNtlmThenLogin", {"AUTH LOGIN"}, "", "default", "default", "", "", {"AUTH NTLM", "AUTH LOGIN"}},
};

class Logins : public ::testing::TestWithParam<LoginCase> {};

TEST_P(Logins, MethodChosenAndSent)
{
    const LoginCase &c = GetParam();
    // AUTH LOGIN and AUTH NTLM get the same continuation and CRAM-MD5 a fixed challenge, so each
    // method can start. Only lines beginning with AUTH are compared, so the credential lines that
    // follow are not counted.
    ScriptedSmtpServer server([&](int, const std::string &line) {
        if (line == "AUTH LOGIN" || line == "AUTH NTLM")
            return std::string("334 VXNlcm5hbWU6\r\n");
        if (line == "AUTH CRAM-MD5")
            return std::string("334 PDE4OTYuNjk3MTcwOTUyQHBvc3RvZmZpY2UucmVzdG9uLm1jaS5uZXQ+\r\n");
        return ScriptedSmtpServer::standardReply(line, c.serverAuth);
    });
    MailMan m(server.port());
    m.login(c.user, c.password);
    m->smtp().oauth2AccessToken.setFromUtf8(c.token);
    m->smtp().smtpAuthMethod.setFromUtf8(c.method);
    m->put_UncommonOptions(c.options);
    const Strings lines = sendAndCollect(server, m, "x@example.com");
    EXPECT_EQ(withPrefix(lines, "AUTH"), c.expectAuth);
}

INSTANTIATE_TEST_SUITE_P(Table, Logins, ::testing::ValuesIn(kLogins),
                         [](const ::testing::TestParamInfo<LoginCase> &i) { return std::string(i.param.name); });

// The example exchange of the CRAM-MD5 definition.
TEST(SmtpLogin, CramMd5AnswersThePublishedExample)
{
    ScriptedSmtpServer server([](int, const std::string &line) {
        if (line == "AUTH CRAM-MD5")
            return std::string("334 PDE4OTYuNjk3MTcwOTUyQHBvc3RvZmZpY2UucmVzdG9uLm1jaS5uZXQ+\r\n");
        // Only this exact response line is accepted and any other line gets 535. Success therefore
        // means the computed response matched exactly.
        if (line == "dGltIGI5MTNhNjAyYzdlZGE3YTQ5NWI0ZTZlNzMzNGQzODkw")
            return std::string("235 ok\r\n");
        if (startsWith(line, "EHLO") || line == "<greeting>" || line == "QUIT")
            return ScriptedSmtpServer::standardReply(line, {"AUTH CRAM-MD5"});
        return std::string("535 no\r\n");
    });
    MailMan m(server.port());
    m.login("tim", "tanstaaftanstaaf");
    // SmtpAuthenticate connects and logs in without sending a message.
    EXPECT_TRUE(m->SmtpAuthenticate(nullptr)) << m.lastError();
    EXPECT_NE(m.transcript().find("{PasswordOrCredentials}"), std::string::npos);
}

TEST(SmtpLogin, RefusedPasswordIsAnAuthFailureWithoutThePassword)
{
    ScriptedSmtpServer server([](int, const std::string &line) {
        // The username is accepted and the password refused. The failure must be reported as
        // AuthFailure, with the password appearing in no form in the log or transcript.
        if (line == "AUTH LOGIN" || line == base64("user"))
            return std::string("334 ok\r\n");
        if (line == base64("s3cr3t-pw"))
            return std::string("535 5.7.8 bad credentials\r\n");
        return ScriptedSmtpServer::standardReply(line, {"AUTH LOGIN"});
    });
    MailMan m(server.port());
    m.login("user", "s3cr3t-pw");
    m->put_UncommonOptions("ShowPasswordInLastErrorText");
    EXPECT_FALSE(m.sendMime("a@example.com", "x@example.com", kSimpleMime));
    EXPECT_EQ(m.failReason(), "AuthFailure");
    const std::string log = m.lastError();
    EXPECT_NE(log.find("SMTP authentication failed after sending password."), std::string::npos);
    EXPECT_EQ(log.find("s3cr3t-pw"), std::string::npos);
    EXPECT_EQ(log.find(base64("s3cr3t-pw")), std::string::npos);
    EXPECT_EQ(m.transcript().find(base64("s3cr3t-pw")), std::string::npos);
}

// A refusal that asks for STARTTLS first leads to STARTTLS; when that cannot be had, the
// credentials are not sent in clear.
TEST(SmtpLogin, StartTlsAskedForByTheLoginReplyNeverFallsBackToClear)
{
    // The login attempt is refused with a demand for STARTTLS. STARTTLS gets 220, but the scripted
    // server then goes on in plain text, so the switch to TLS fails.
    ScriptedSmtpServer server([](int, const std::string &line) {
        if (line == "AUTH LOGIN")
            return std::string("530 5.7.0 Must issue a STARTTLS command first\r\n");
        if (line == "STARTTLS")
            return std::string("220 ready\r\n");
        return ScriptedSmtpServer::standardReply(line, {"AUTH LOGIN"});
    });
    MailMan m(server.port());
    // Automatic STARTTLS is off, so the upgrade is attempted only because of the login refusal.
    m->smtp().startTlsIfPossible = false;
    m.login("user", "pw");
    EXPECT_FALSE(m.sendMime("a@example.com", "x@example.com", kSimpleMime));
    EXPECT_EQ(m.failReason(), "StartTlsFailed");
    m->CloseSmtpConnection(nullptr);
    server.waitIdle();
    const Strings lines = server.allLines();
    EXPECT_EQ(withPrefix(lines, "STARTTLS").size(), 1u);
    // The encoded username never appears, so no credential was sent after the upgrade failed. No
    // MAIL shows the send stopped there.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), base64("user")), 0);
    EXPECT_EQ(withPrefix(lines, "MAIL").size(), 0u);
    // A failed upgrade leaves the startTls setting false.
    EXPECT_FALSE(m->smtp().startTls);
}

TEST(SmtpLogin, NtlmExchangeWithTheOwnNtlm)
{
    // Assembles a challenge message by hand, which the server returns as its answer to the
    // client's first NTLM message.
    DataBuffer type2;
    type2.append("NTLMSSP", 8);
    type2.appendUint32Le(2);
    type2.appendUint16Le(0);
    type2.appendUint16Le(0);
    type2.appendUint32Le(48);
    type2.appendUint32Le(0x00088207);
    type2.append("\x01\x23\x45\x67\x89\xab\xcd\xef", 8);
    type2.appendCharN(0, 8);
    type2.appendUint16Le(0);
    type2.appendUint16Le(0);
    type2.appendUint32Le(48);
    StringBuffer t2;
    t2.appendBase64(type2.getData(), type2.getSize());
    std::string type1, type3;
    ScriptedSmtpServer server([&](int, const std::string &line) {
        if (line == "AUTH NTLM")
            return std::string("334 \r\n");
        // Client messages are recognised by decoding them and matching the signature together with
        // the type byte that follows it.
        if (unbase64(line).rfind(std::string("NTLMSSP\0\x01", 9), 0) == 0) {
            type1 = line;
            return "334 " + std::string(t2.getString()) + "\r\n";
        }
        if (unbase64(line).rfind(std::string("NTLMSSP\0\x03", 9), 0) == 0) {
            type3 = unbase64(line);
            return std::string("235 ok\r\n");
        }
        return ScriptedSmtpServer::standardReply(line, {"AUTH NTLM"});
    });
    MailMan m(server.port());
    m.login("User", "Password");
    XString domain;
    domain.setFromUtf8("Domain");
    m->smtp().smtpLoginDomain.copyFromXs(domain);
    EXPECT_TRUE(m->SmtpAuthenticate(nullptr)) << m.lastError();
    EXPECT_FALSE(type1.empty());
    // The last client message must carry the user name in UTF-16LE, the encoding shown by the
    // interleaved NUL bytes.
    EXPECT_NE(type3.find(std::string("U\0s\0e\0r\0", 8)), std::string::npos);
}

TEST(SmtpSession, RawCommandNoopAndReset)
{
    ScriptedSmtpServer server([](int, const std::string &line) {
        if (line == "VRFY x")
            return std::string("252-cannot verify\r\n252 but will accept\r\n");
        return ScriptedSmtpServer::standardReply(line);
    });
    MailMan m(server.port());
    XString cmd, charset, reply;
    cmd.setFromUtf8("VRFY x\r\n");
    charset.setFromUtf8("utf-8");
    // A multi-line reply comes back whole, with both lines and their CRLFs.
    EXPECT_TRUE(m->SmtpSendRawCommand(cmd, charset, false, reply, nullptr));
    EXPECT_STREQ(reply.getUtf8(), "252-cannot verify\r\n252 but will accept\r\n");
    EXPECT_TRUE(m->SmtpNoop(nullptr));
    EXPECT_TRUE(m->SmtpReset(nullptr));
    EXPECT_TRUE(m->VerifySmtpConnection(nullptr));
    m->CloseSmtpConnection(nullptr);
    server.waitIdle();
    const Strings lines = server.allLines();
    EXPECT_EQ(withPrefix(lines, "VRFY").size(), 1u);
    EXPECT_EQ(withPrefix(lines, "NOOP").size(), 1u);
    // Each of NOOP and RSET was seen once, so VerifySmtpConnection added neither command.
    EXPECT_EQ(withPrefix(lines, "RSET").size(), 1u);
}

TEST(SmtpSession, HostSetterAndAutoFix)
{
    MailMan m(25);
    XString host;
    host.setFromUtf8("  HTTPS://Mail.Example.COM/x/ ");
    m->put_SmtpHost(host);
    // The setter trims spaces, lower-cases the name, and drops the scheme and the slashes, giving
    // the value expected here.
    EXPECT_STREQ(m->smtp().smtpHost.getString(), "mail.example.comx");

    struct Case {
        int port;
        bool ssl, startTls, autoFix;
        int expectPort;
        bool expectSsl, expectStartTls;
    } cases[] = {
        {110, true, false, true, 25, false, false},
        {465, false, true, true, 465, true, false},
        {25, true, false, false, 25, true, false},
        {2525, true, false, true, 2525, true, false},
    };
    for (const Case &c : cases) {
        // Nothing listens on these ports; only the settings after the attempt matter.
        MailMan n(c.port);
        n->smtp().smtpHost.setString("127.0.0.1");
        n->smtp().smtpSsl = c.ssl;
        n->smtp().startTls = c.startTls;
        n->AutoFix = c.autoFix;
        // Called only to trigger a connection attempt, which applies AutoFix before connecting;
        // the attempt itself fails.
        n->IsSmtpDsnCapable(nullptr);
        EXPECT_EQ(n->smtp().smtpPort, c.expectPort) << c.port;
        EXPECT_EQ(n->smtp().smtpSsl, c.expectSsl) << c.port;
        EXPECT_EQ(n->smtp().startTls, c.expectStartTls) << c.port;
    }
}

} // namespace

namespace {

// A server that offers neither 8BITMIME nor SMTPUTF8 and refuses what needs them: 8-bit
// addresses on the wire and 8-bit message data.
std::string strictAsciiReply(const std::string &line, bool &anyRecipient)
{
    // Each MAIL starts a new transaction, so the flag saying whether any recipient was accepted is
    // reset.
    if (line.rfind("MAIL", 0) == 0)
        anyRecipient = false;
    // The DATA check comes before the byte scan, so DATA is refused whenever no RCPT in this
    // transaction was accepted.
    if (line == "DATA" && !anyRecipient)
        return "503 5.5.1 no valid recipients\r\n";
    // Any byte of 0x80 or above refuses the line. This runs before an RCPT is counted, so a
    // refused 8-bit address never marks the transaction as having a recipient.
    for (unsigned char c : line)
        if (c >= 0x80)
            return "553 5.6.7 address needs SMTPUTF8\r\n";
    if (line.rfind("RCPT", 0) == 0)
        anyRecipient = true;
    return ScriptedSmtpServer::standardReply(line, {"PIPELINING"});
}

bool all7bit(const std::string &s)
{
    return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

TEST(SmtpSession, ServerWithout8BitMimeGetsSevenBitData)
{
    bool anyRecipient = false;
    ScriptedSmtpServer server([&](int, const std::string &line) { return strictAsciiReply(line, anyRecipient); });
    MailMan m(server.port());
    ClsEmail *e = ClsEmail::createNew();
    XString n, a, text;
    a.setFromUtf8("x@example.com");
    e->AddTo(n, a);
    a.setFromUtf8("from@example.com");
    e->put_FromAddress(a);
    text.setFromUtf8("Gr\xC3\xBC\xC3\x9F" "e aus K\xC3\xB6ln");
    e->put_Subject(text);
    e->put_Body(text);
    // The subject and body contain UTF-8, but the server does not advertise 8BITMIME. The message
    // must still be accepted and arrive entirely in 7-bit bytes.
    EXPECT_TRUE(m->SendEmail(e, nullptr)) << m.lastError();
    e->decRefCount();
    m->CloseSmtpConnection(nullptr);
    server.waitIdle();
    ASSERT_EQ(server.messages().size(), 1u);
    EXPECT_TRUE(all7bit(server.messages()[0]));
}

TEST(SmtpSession, ServerWithoutSmtpUtf8)
{
    bool anyRecipient = false;
    ScriptedSmtpServer server([&](int, const std::string &line) { return strictAsciiReply(line, anyRecipient); });
    MailMan m(server.port());
    // An international domain goes out in its ASCII form and is accepted; an international
    // local part cannot be written in ASCII and is refused.
    EXPECT_TRUE(m.sendMime("a@example.com", "x@b\xC3\xBC" "cher.example, j\xC3\xBCrgen@example.com", kSimpleMime));
    // The domain-only international address is accepted in ASCII form, while the one with a
    // non-ASCII local part is refused. The send still succeeds because one recipient remains.
    EXPECT_EQ(m.accepted(), Strings{"x@b\xC3\xBC" "cher.example"});
    EXPECT_EQ(m.rejected(), Strings{"j\xC3\xBCrgen@example.com"});
    EXPECT_FALSE(m.sendMime("a@example.com", "j\xC3\xBCrgen@example.com", kSimpleMime));
    // With pipelining, DATA is sent before the RCPT outcome is known, so the server's 503 for DATA
    // decides the failure reason.
    EXPECT_EQ(m.failReason(), "DataFailure"); // pipelined: the server's refusal of DATA decides
    m->SmtpPipelining = false;
    EXPECT_FALSE(m.sendMime("a@example.com", "j\xC3\xBCrgen@example.com", kSimpleMime));
    // Without pipelining, the client sees every recipient refused before DATA and reports
    // NoValidRecipients instead.
    EXPECT_EQ(m.failReason(), "NoValidRecipients");
    EXPECT_EQ(m.rejected(), Strings{"j\xC3\xBCrgen@example.com"});
}

} // namespace
