// The send forms besides SendMime: list sends and their batches, the one-call send, the copy
// of an e-mail that is sent, idle sessions, and aborts from the progress sink.
#include <gtest/gtest.h>

#include "lib/mail/tests/MailTestUtil.h"
#include "lib/mail/tests/ScriptedSmtpServer.h"
#include "lib/mime/ClsEmail.h"
#include "lib/net/NetClock.h"
#include "lib/runtime/ClsStringArray.h"
#include "lib/runtime/ProgressEvent.h"
#include "testsupport/TempFiles.h"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

using namespace vorlane;
using namespace vorlane::mailtest;

namespace {

using Strings = std::vector<std::string>;

// The number of RCPT commands between each MAIL and the DATA that follows it.
std::vector<int> rcptsPerMessage(const Strings &lines)
{
    // Counts RCPT lines per transaction. Each MAIL opens a new count, and RCPT lines seen before
    // any MAIL are ignored. For example, MAIL, RCPT, RCPT, DATA, MAIL, RCPT gives {2, 1}.
    std::vector<int> counts;
    for (const auto &l : lines) {
        if (startsWith(l, "MAIL"))
            counts.push_back(0);
        else if (startsWith(l, "RCPT") && !counts.empty())
            ++counts.back();
    }
    return counts;
}

std::string header(const std::string &message, const std::string &name)
{
    // The search includes the preceding CRLF, so a name at the very start of the message is not
    // found, and neither is a name that only ends another header (a search for "To" does not match
    // "Reply-To").
    const size_t at = message.find("\r\n" + name + ": ");
    if (at == std::string::npos)
        return "<none>";
    // Skips the two bytes of CRLF, the name and the two bytes of ": ". For "Subject" found at
    // offset at, the value starts at at + 11.
    const size_t start = at + name.size() + 4;
    return message.substr(start, message.find("\r\n", start) - start);
}

// Holds one reference to a newly created ClsEmail and releases it on destruction, so each test's
// e-mail is freed even when an ASSERT returns early.
struct Email {
    Email() : e(ClsEmail::createNew()) {}
    ~Email() { e->decRefCount(); }
    // Takes a pointer to any ClsEmail setter that accepts an XString, so one helper fills From,
    // Subject or Body from UTF-8 text.
    void set(void (ClsEmail::*setter)(XString &), const char *text)
    {
        XString x;
        x.setFromUtf8(text);
        (e->*setter)(x);
    }
    void header(const char *name, const char *value)
    {
        XString n, v;
        n.setFromUtf8(name);
        v.setFromUtf8(value);
        e->AddHeaderField(n, v);
    }
    std::string field(const char *name)
    {
        StringBuffer v;
        return e->getHeaderField(name, v) ? v.getString() : "<none>";
    }
    ClsEmail *e;
};

ScriptedSmtpServer::Responder accepting()
{
    // Every line gets the server's standard reply with no extra extensions advertised, so the
    // client sees a plain server that accepts everything.
    return [](int, const std::string &line) { return ScriptedSmtpServer::standardReply(line); };
}

TEST(SendForms, MimeToListSendsBatchesOfAHundred)
{
    ScriptedSmtpServer server(accepting());
    MailMan m(server.port());
    testsupport::TempFile list("list.txt");
    {
        std::ofstream out(list.path());
        // Each address is padded with spaces, so the list reader must trim them. The 250 unique
        // addresses plus one repeat must still yield 250 recipients.
        for (int i = 0; i < 250; ++i)
            out << " r" << i << "@example.com \n";
        out << "r7@example.com\n"; // a repeated address is sent once
    }
    XString from, path, mime;
    from.setFromUtf8("a@example.com");
    path.setFromUtf8(list.path().c_str());
    mime.setFromUtf8(kSimpleMime.c_str());
    EXPECT_TRUE(m->SendMimeToList(from, path, mime, nullptr)) << m.lastError();
    m->CloseSmtpConnection(nullptr);
    server.waitIdle();
    // 250 recipients in batches of at most 100 become three transactions of 100, 100 and 50 RCPTs.
    // The repeated r7 adds nothing.
    EXPECT_EQ(rcptsPerMessage(server.allLines()), (std::vector<int>{100, 100, 50}));
    ASSERT_EQ(server.messages().size(), 3u);
    for (const auto &message : server.messages())
        EXPECT_EQ(message, kSimpleMime);
}

TEST(SendForms, DistributionListIndividuallyOrAsBccBatches)
{
    for (const bool individual : {true, false}) {
        ScriptedSmtpServer server(accepting());
        MailMan m(server.port());
        // With SendIndividual set, each address gets its own message and transaction. Otherwise
        // one message goes out with the addresses only in the envelope. The counts 3 and 100 keep
        // the batch case within a single batch of 100.
        m->SendIndividual = individual;
        Email email;
        email.set(&ClsEmail::put_From, "a@example.com");
        email.set(&ClsEmail::put_Subject, "list");
        email.set(&ClsEmail::put_Body, "body");
        ClsStringArray *addresses = ClsStringArray::createNew();
        const int n = individual ? 3 : 100;
        for (int i = 0; i < n; ++i) {
            StringBuffer a;
            a.append("r");
            a.appendInt(i);
            a.append("@example.com");
            addresses->appendAnsiText(a, m->getLog());
        }
        EXPECT_TRUE(m->SendToDistributionList(email.e, addresses, nullptr)) << m.lastError();
        addresses->decRefCount();
        m->CloseSmtpConnection(nullptr);
        server.waitIdle();
        const Strings messages = server.messages();
        if (individual) {
            ASSERT_EQ(messages.size(), 3u);
            // In individual mode each message carries its own recipient in To, so the third
            // message names r2.
            EXPECT_EQ(header(messages[2], "To"), "r2@example.com");
            EXPECT_EQ(rcptsPerMessage(server.allLines()), (std::vector<int>{1, 1, 1}));
        } else {
            ASSERT_EQ(messages.size(), 1u);
            // In the batch form the recipients are not written into the headers, so the message
            // has no To field at all.
            EXPECT_EQ(header(messages[0], "To"), "<none>");
            EXPECT_EQ(rcptsPerMessage(server.allLines()), std::vector<int>{100});
        }
    }
}

TEST(SendForms, QuickSendUsesItsHostOnce)
{
    ScriptedSmtpServer server(accepting());
    MailMan m(server.port());
    m->smtp().smtpHost.setString("unused.example");
    XString from, to, subject, body, host;
    from.setFromUtf8("a@example.com");
    to.setFromUtf8("x@example.com, y@example.com");
    subject.setFromUtf8("quick");
    body.setFromUtf8("quick body");
    host.setFromUtf8("127.0.0.1");
    // QuickSend is given the loopback host as an argument, while the configured smtpHost is a name
    // that is never contacted.
    EXPECT_TRUE(m->QuickSend(from, to, subject, body, host, nullptr)) << m.lastError();
    // The host passed to QuickSend applies to that one call only; the configured host is left as
    // it was.
    EXPECT_STREQ(m->smtp().smtpHost.getString(), "unused.example");
    m->smtp().smtpHost.setString("127.0.0.1");
    m->CloseSmtpConnection(nullptr);
    server.waitIdle();
    ASSERT_EQ(server.messages().size(), 1u);
    EXPECT_EQ(header(server.messages()[0], "Subject"), "quick");
    // The comma-separated To text becomes two recipients in a single transaction.
    EXPECT_EQ(rcptsPerMessage(server.allLines()), std::vector<int>{2});
}

TEST(SendForms, TheSentCopyAndTheCallersEmail)
{
    ScriptedSmtpServer server(accepting());
    MailMan m(server.port());
    Email email;
    email.set(&ClsEmail::put_From, "Alice <alice@example.com>");
    email.set(&ClsEmail::put_Subject, "copy");
    email.set(&ClsEmail::put_Body, "body");
    XString name, address;
    address.setFromUtf8("x@example.com");
    email.e->AddTo(name, address);
    // These VOX- headers act as instructions to the sender: a Bcc address, a return-receipt
    // request and a bounce address. None of them may appear under their own names in the sent
    // message.
    email.header("VOX-Bcc", "hidden@example.com");
    email.header("VOX-ReturnReceipt", "YES");
    email.header("Return-Path", "<bounce@example.com>");
    email.header("VOX-Bounce-Address", "bounce@example.com");
    const std::string idBefore = email.field("Message-ID");
    EXPECT_TRUE(m->SendEmail(email.e, nullptr)) << m.lastError();
    const std::string idAfter = email.field("Message-ID");
    // A fresh Message-ID is written into the caller's own e-mail, even though the other changes go
    // only to the copy that is sent.
    EXPECT_NE(idAfter, idBefore);
    // The caller's e-mail keeps its private fields; only the copy was changed.
    EXPECT_EQ(email.field("VOX-ReturnReceipt"), "YES");
    EXPECT_EQ(email.field("Disposition-Notification-To"), "<none>");
    m->CloseSmtpConnection(nullptr);
    server.waitIdle();
    ASSERT_EQ(server.messages().size(), 1u);
    const std::string sent = server.messages()[0];
    // In the sent copy the VOX-Bcc value reappears as an ordinary Bcc header.
    EXPECT_EQ(header(sent, "Bcc"), "hidden@example.com");
    // The receipt request turns into Disposition-Notification-To, with the From address in angle
    // brackets.
    EXPECT_EQ(header(sent, "Disposition-Notification-To"), "<alice@example.com>");
    EXPECT_EQ(header(sent, "Message-ID"), idAfter);
    EXPECT_EQ(sent.find("VOX-"), std::string::npos);
    EXPECT_EQ(sent.find("Return-Path"), std::string::npos);
    // The envelope sender comes from Return-Path.
    EXPECT_EQ(server.allLines()[1], "MAIL FROM:<bounce@example.com>");
}

TEST(SendForms, LowerCaseReceiptRequestIsNotOne)
{
    ScriptedSmtpServer server(accepting());
    MailMan m(server.port());
    Email email;
    email.set(&ClsEmail::put_From, "alice@example.com");
    XString name, address;
    address.setFromUtf8("x@example.com");
    email.e->AddTo(name, address);
    // Only the exact value "YES" requests a receipt; the lower-case "yes" here must add no
    // Disposition-Notification-To.
    email.header("VOX-ReturnReceipt", "yes");
    EXPECT_TRUE(m->SendEmail(email.e, nullptr));
    m->CloseSmtpConnection(nullptr);
    server.waitIdle();
    ASSERT_EQ(server.messages().size(), 1u);
    EXPECT_EQ(header(server.messages()[0], "Disposition-Notification-To"), "<none>");
}

TEST(SendForms, MessageIdIsRenewedEvenWhenTheSendFails)
{
    // Port 1 has no listener, so the send fails at connect time. This test confirms the Message-ID
    // is replaced before the connection is tried.
    MailMan m(1); // nothing listens on port 1
    Email email;
    email.set(&ClsEmail::put_From, "alice@example.com");
    XString name, address;
    address.setFromUtf8("x@example.com");
    email.e->AddTo(name, address);
    const std::string before = email.field("Message-ID");
    EXPECT_FALSE(m->SendEmail(email.e, nullptr));
    // ConnectFailed rather than some earlier reason shows the send got as far as connecting, so
    // the Message-ID renewal happened before that point.
    EXPECT_EQ(m.failReason(), "ConnectFailed");
    EXPECT_NE(email.field("Message-ID"), before);
}

// The clock of the network layer, moved on by the test.
uint32_t g_clockOffset = 0;
// Returns steady-clock milliseconds truncated to 32 bits plus the offset the test adds. Unsigned
// arithmetic wraps, so differences between ticks stay correct across wraparound.
uint32_t testTick()
{
    using namespace std::chrono;
    return static_cast<uint32_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count()) +
           g_clockOffset;
}

TEST(SendForms, IdleSessionIsReusedForAMinute)
{
    ScriptedSmtpServer server(accepting());
    MailMan m(server.port());
    // setNetClockHooks returns the hooks it replaces; they are put back before the checks so later
    // tests run on the real clock.
    const NetClockHooks before = setNetClockHooks(NetClockHooks{testTick, nullptr});
    EXPECT_TRUE(m.sendMime("a@example.com", "x@example.com", kSimpleMime));
    // 59 seconds of idle time keeps the session, because it is under the one-minute limit. Adding
    // 61 seconds after the second send exceeds the limit, so the third send reconnects, giving two
    // connections for three messages.
    g_clockOffset += 59000;
    EXPECT_TRUE(m.sendMime("a@example.com", "x@example.com", kSimpleMime));
    g_clockOffset += 61000;
    EXPECT_TRUE(m.sendMime("a@example.com", "x@example.com", kSimpleMime));
    // lastError holds the log of the most recent call, so it is read right after the third send,
    // whose log carries the reconnect notice.
    const std::string log = m.lastError();
    setNetClockHooks(before);
    EXPECT_NE(log.find("Reconnecting because the connection has been idle for too long."), std::string::npos);
    m->CloseSmtpConnection(nullptr);
    server.waitIdle();
    EXPECT_EQ(server.connections(), 2);
    EXPECT_EQ(server.messages().size(), 3u);
}

TEST(SendForms, BareAuthLineMeansNoLogin)
{
    ScriptedSmtpServer server([](int, const std::string &line) {
        // The server advertises AUTH with no mechanism named. Even with a user and password set,
        // the client must then send no AUTH command and still deliver.
        return ScriptedSmtpServer::standardReply(line, {"AUTH"});
    });
    MailMan m(server.port());
    m.login("user", "pw");
    EXPECT_TRUE(m.sendMime("a@example.com", "x@example.com", kSimpleMime));
    m->CloseSmtpConnection(nullptr);
    server.waitIdle();
    for (const auto &l : server.allLines())
        EXPECT_FALSE(startsWith(l, "AUTH")) << l;
}

class AbortingSink : public ProgressEvent {
public:
    // Both callbacks request an abort, so whichever one the engine consults first stops the send.
    void PercentDone(uint32_t, bool &abort) override { abort = true; }
    void AbortQuery(bool &abort) override { abort = true; }
};

TEST(SendForms, AbortFromTheProgressSinkStopsBeforeTheMessage)
{
    ScriptedSmtpServer server(accepting());
    MailMan m(server.port());
    AbortingSink sink;
    XString from, to;
    from.setFromUtf8("a@example.com");
    to.setFromUtf8("x@example.com");
    DataBuffer bytes;
    bytes.append(kSimpleMime.data(), static_cast<uint32_t>(kSimpleMime.size()));
    EXPECT_FALSE(m->SendMimeBytes(from, to, bytes, &sink));
    // Aborted, and no message reaching the server, show the abort is honoured before DATA for raw
    // bytes and, below, for an e-mail object.
    EXPECT_EQ(m.failReason(), "Aborted");
    Email email;
    email.set(&ClsEmail::put_From, "a@example.com");
    XString name, address;
    address.setFromUtf8("x@example.com");
    email.e->AddTo(name, address);
    EXPECT_FALSE(m->SendEmail(email.e, &sink));
    EXPECT_EQ(m.failReason(), "Aborted");
    m->CloseSmtpConnection(nullptr);
    server.waitIdle();
    EXPECT_EQ(server.messages().size(), 0u);
}

TEST(SendForms, RecipientTextsThatYieldNothing)
{
    MailMan m(1);
    // The MailMan points at port 1, so a connection attempt would have produced ConnectFailed.
    // NoRecipients shows the empty recipient text was caught before any connection was made.
    EXPECT_FALSE(m.sendMime("a@example.com", "", kSimpleMime));
    EXPECT_EQ(m.failReason(), "NoRecipients");
    EXPECT_NE(m.lastError().find("Aborting before any SMTP communications."), std::string::npos);
    // The failure log also includes the message being sent, as shown by the Subject line of
    // kSimpleMime appearing in it.
    EXPECT_NE(m.lastError().find("Subject: hi"), std::string::npos);
    // A text made only of separators yields no address, just like an empty one.
    EXPECT_FALSE(m.sendMime("a@example.com", ",;", kSimpleMime));
    EXPECT_EQ(m.failReason(), "NoRecipients");
}

} // namespace

namespace {

// Records every percentage reported and never aborts, so the sequence can be checked against the
// expected steps.
class RecordingSink : public ProgressEvent {
public:
    void PercentDone(uint32_t percent, bool &abort) override
    {
        percents.push_back(percent);
        abort = false;
    }
    std::vector<uint32_t> percents;
};

// 1,000 bytes to two recipients: a budget of 1,200, of which 200 go before the connection
// and 200 after it; commands and the login count for nothing; the end is 100.
TEST(SendForms, ProgressFollowsTheMessage)
{
    ScriptedSmtpServer server([](int, const std::string &line) {
        // AUTH PLAIN is advertised so a login really takes place. The expected percentages then
        // show that the login moves progress no further.
        return ScriptedSmtpServer::standardReply(line, {"AUTH PLAIN"});
    });
    MailMan m(server.port());
    m.login("user", "pw");
    RecordingSink sink;
    XString from, to;
    from.setFromUtf8("a@example.com");
    to.setFromUtf8("x@example.com, y@example.com");
    std::string mime = "Subject: p\r\n\r\n";
    // The header and blank line take 14 bytes, so 984 filler bytes plus CRLF make the message
    // exactly 1,000 bytes.
    mime += std::string(1000 - mime.size() - 2, 'p') + "\r\n";
    DataBuffer bytes;
    bytes.append(mime.data(), static_cast<uint32_t>(mime.size()));
    ASSERT_TRUE(m->SendMimeBytes(from, to, bytes, &sink)) << m.lastError();
    ASSERT_GE(sink.percents.size(), 3u);
    // 200 of the 1,200 budget reached before the connection gives 200 × 100 / 1,200 = 16.67,
    // reported as 16. The next 200 reach 400 / 1,200 = 33.
    EXPECT_EQ(sink.percents[0], 16u);
    EXPECT_EQ(sink.percents[1], 33u);
    EXPECT_EQ(sink.percents.back(), 100u);
    // Besides the fixed steps, every reported value must be no lower than the one before it.
    EXPECT_TRUE(std::is_sorted(sink.percents.begin(), sink.percents.end()));
}

} // namespace

TEST(SendForms, AnHttpProxyCarriesMailInAConnectTunnel)
{
    // The scripted server plays the proxy and, once the tunnel stands, the SMTP server behind
    // it. A client that took the proxy for the mail server would wait for a greeting in vain.
    auto inProxyHead = std::make_shared<bool>(true);
    ScriptedSmtpServer server([inProxyHead](int, const std::string &line) -> std::string {
        if (!*inProxyHead)
            return ScriptedSmtpServer::standardReply(line);
        // While the proxy request head is arriving, each non-empty line (the CONNECT line and its
        // headers) gets no answer. The empty line that ends the head triggers the tunnel reply.
        if (!line.empty())
            return "";
        *inProxyHead = false;
        // The tunnel confirmation and the SMTP greeting are sent together, so the client must
        // treat what follows the HTTP head as the mail server's first reply.
        return "HTTP/1.1 200 Connection established\r\n\r\n220 behind the proxy ESMTP\r\n";
    });
    // The mail server is given as mail.test on port 25. These are never contacted directly; they
    // only appear in the CONNECT request the proxy receives.
    MailMan m(25);
    m->smtp().smtpHost.setString("mail.test");
    m->smtp().idleTimeoutMs = 3000;
    XString proxyHost;
    proxyHost.setFromUtf8("127.0.0.1");
    m->put_HttpProxyHostname(proxyHost);
    m->put_HttpProxyPort(server.port());
    EXPECT_TRUE(m.sendMime("a@example.com", "b@example.com", kSimpleMime)) << m.lastError();
    m->CloseSmtpConnection(nullptr);
    server.waitIdle();
    const std::vector<std::string> lines = server.allLines();
    ASSERT_FALSE(lines.empty());
    // rfind with position 0 is a starts-with test. The first line must be a CONNECT naming the
    // mail host and port, not an SMTP command.
    EXPECT_EQ(lines[0].rfind("CONNECT mail.test:25 ", 0), 0u) << lines[0];
    EXPECT_EQ(server.messages().size(), 1u);
}
