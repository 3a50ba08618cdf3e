// The fault paths of a send against a scripted server: replies 421, 451 and 452 at each
// stage, a connection dropped in the middle of DATA, a reply that never comes, and what the
// result says afterwards (fail reason, retry, accepted and refused recipients).
#include <gtest/gtest.h>

#include "lib/mail/tests/MailTestUtil.h"
#include "lib/mail/tests/ScriptedSmtpServer.h"

#include <algorithm>
#include <string>
#include <vector>

using namespace vorlane;
using namespace vorlane::mailtest;

namespace {

using Strings = std::vector<std::string>;

// Counts the lines that start with a prefix, to count how many times a command was sent.
int countLines(const Strings &lines, const std::string &prefix)
{
    return static_cast<int>(std::count_if(lines.begin(), lines.end(),
                                          [&](const std::string &l) { return startsWith(l, prefix); }));
}

// One table row: where the server misbehaves, how often, and what the send must report. For
// example, mail421Retried faults only the first connection, so the retry on a fresh connection
// succeeds. mail421Twice faults both attempts and ends with FromFailure.
struct Fault {
    const char *name;
    const char *stage; // the command prefix that gets the fault ("<greeting>", "EHLO", "MAIL", ...)
    const char *reply; // the reply there; kAcceptThenDrop / kSilent for the special cases
    // Connections are numbered from 0, and each one below this count gets the fault. With 1, only
    // the first connection is faulty.
    int faultyConnections; // how many connections get the fault (the rest are served normally)
    bool pipelining;
    bool expectSent;
    const char *expectReason;
    // Counted by the server after the client has closed and the server is idle.
    int expectConnections;
    int expectMessages;
    Strings expectAccepted;
    Strings expectRejected;
    // When false, the server closes right after sending a 421. When true, the session stays open
    // and the client carries on with the other recipients.
    bool keepOpenAfter421 = false;
};

// Two recipients; the RCPT faults hit the first only.
const Fault kFaults[] = {
    {"greeting421", "<greeting>", "421 busy\r\n", 2, false, false, "Failed", 2, 0, {}, {}},
    {"greeting421Once", "<greeting>", "421 busy\r\n", 1, false, true, "Success", 2, 1, {"x@example.com", "y@example.com"}, {}},
    {"ehlo421", "EHLO", "421 going away\r\n", 1, false, false, "ConnectionLost", 1, 0, {}, {}},
    {"mail421Retried", "MAIL", "421 try later\r\n", 1, false, true, "Success", 2, 1, {"x@example.com", "y@example.com"}, {}},
    {"mail421Twice", "MAIL", "421 try later\r\n", 2, false, false, "FromFailure", 2, 0, {}, {}},
    {"mail451Retried", "MAIL", "451 local error\r\n", 1, false, true, "Success", 2, 1, {"x@example.com", "y@example.com"}, {}},
    {"mail451Pipelined", "MAIL", "451 local error\r\n", 1, true, false, "FromFailure", 1, 0, {"x@example.com", "y@example.com"}, {}},
    {"mail452NoRetry", "MAIL", "452 no room\r\n", 1, false, false, "FromFailure", 1, 0, {}, {}},
    {"rcpt421Retried", "RCPT TO:<x@", "421 closing\r\n", 1, false, true, "Success", 2, 1, {"x@example.com", "y@example.com"}, {}},
    // A 421 to one RCPT TO on a session that stays open: the others get the message, no retry.
    {"rcpt421KeptOpen", "RCPT TO:<x@", "421 closing\r\n", 1, false, true, "Success", 1, 1, {"y@example.com"}, {"x@example.com"}, true},
    {"rcpt421KeptOpenPipelined", "RCPT TO:<x@", "421 closing\r\n", 1, true, true, "Success", 1, 1, {"y@example.com"}, {"x@example.com"}, true},
    {"rcpt452", "RCPT TO:<x@", "452 too many\r\n", 1, false, true, "Success", 1, 1, {"y@example.com"}, {"x@example.com"}},
    {"rcpt452Pipelined", "RCPT TO:<x@", "452 too many\r\n", 1, true, true, "Success", 1, 1, {"y@example.com"}, {"x@example.com"}},
    {"rcptAll452", "RCPT", "452 too many\r\n", 1, false, false, "NoValidRecipients", 1, 0, {}, {"x@example.com", "y@example.com"}},
    {"data421Retried", "DATA", "421 closing\r\n", 1, false, true, "Success", 2, 1, {"x@example.com", "y@example.com"}, {}},
    {"data451", "DATA", "451 not now\r\n", 1, false, false, "DataFailure", 1, 0, {"x@example.com", "y@example.com"}, {}},
    {"eom451", "<eom>", "451 queue full\r\n", 1, false, false, "DataFailure", 1, 1, {"x@example.com", "y@example.com"}, {}},
    {"eom452Pipelined", "<eom>", "452 no storage\r\n", 1, true, false, "DataFailure", 1, 1, {"x@example.com", "y@example.com"}, {}},
    {"dropMidData", "DATA", kAcceptThenDrop.c_str(), 1, false, false, "ConnectionLost", 1, 0, {"x@example.com", "y@example.com"}, {}},
    {"slowMailReply", "MAIL", kSilent.c_str(), 1, false, false, "Timeout", 1, 0, {}, {}},
    {"slowEomReply", "<eom>", kSilent.c_str(), 1, false, false, "Timeout", 1, 1, {"x@example.com", "y@example.com"}, {}},
};

class SendFaults : public ::testing::TestWithParam<Fault> {};

// The rows show that a 421 retry reconnects once, while 451 on a pipelined MAIL and 452 do not
// retry. Pipelined RCPTs are still listed as accepted after a failed MAIL. At end of message, 451
// and 452 still leave the message counted by the server, but the send reports DataFailure.
TEST_P(SendFaults, ReasonRetryAndRecipients)
{
    const Fault &f = GetParam();
    // Called for each line the client sends, with the connection index. A faulty stage gets the
    // row's reply. Every other line gets the standard reply, which advertises PIPELINING only for
    // the pipelined rows.
    ScriptedSmtpServer server([&](int conn, const std::string &line) {
        if (conn < f.faultyConnections && startsWith(line, f.stage))
            return std::string(f.reply);
        return ScriptedSmtpServer::standardReply(line, f.pipelining ? Strings{"PIPELINING"} : Strings{});
    });
    server.closeAfter421 = !f.keepOpenAfter421;
    MailMan m(server.port());
    // Long enough for a loaded machine, short enough for the time-out rows.
    m->smtp().idleTimeoutMs = 1500;
    // A large message, so that a dropped connection is seen while the data goes out.
    std::string mime = kSimpleMime;
    // kAcceptThenDrop is compared by content, not by pointer. 4 << 20 adds 4 MiB of 'a', so the
    // drop happens while data is still going out.
    if (f.reply == kAcceptThenDrop)
        mime += std::string(4 << 20, 'a') + "\r\n";

    EXPECT_EQ(m.sendMime("a@example.com", "x@example.com, y@example.com", mime), f.expectSent);
    EXPECT_EQ(m.failReason(), f.expectReason);
    EXPECT_EQ(m.accepted(), f.expectAccepted);
    EXPECT_EQ(m.rejected(), f.expectRejected);
    const std::string log = m.lastError();
    // Closing and then waiting for the server to go idle makes the connection and message counts
    // final.
    m->CloseSmtpConnection(nullptr);
    ASSERT_TRUE(server.waitIdle());
    EXPECT_EQ(server.connections(), f.expectConnections);
    const Strings messages = server.messages();
    ASSERT_EQ(static_cast<int>(messages.size()), f.expectMessages);
    if (f.expectSent) {
        EXPECT_EQ(messages.back(), mime);
    }
    // A retry is announced in the log exactly when a second connection was made for it.
    const bool retried = log.find("Reconnecting to the SMTP server and retrying...") != std::string::npos;
    // A reconnect after a greeting 421 happens without this log line. The greeting421Once row
    // therefore has two connections but no announced retry.
    EXPECT_EQ(retried, f.expectConnections == 2 && startsWith(f.stage, "<greeting>") == false);
}

INSTANTIATE_TEST_SUITE_P(Table, SendFaults, ::testing::ValuesIn(kFaults),
                         [](const ::testing::TestParamInfo<Fault> &i) { return std::string(i.param.name); });

// EHLO gets no reply, so SmtpConnect alone fails with Timeout. The log must name the idle time-out
// value in force.
TEST(SendFaults, TimeoutIsLoggedWithTheTimeoutInForce)
{
    ScriptedSmtpServer server([](int, const std::string &line) {
        return startsWith(line, "EHLO") ? kSilent : ScriptedSmtpServer::standardReply(line);
    });
    MailMan m(server.port());
    m->smtp().idleTimeoutMs = 1234;
    EXPECT_FALSE(m->SmtpConnect(nullptr));
    EXPECT_EQ(m.failReason(), "Timeout");
    EXPECT_NE(m.lastError().find("idleTimeoutMs: 1234"), std::string::npos) << m.lastError();
}

// kClose ends the connection instead of answering EHLO, which is reported as ConnectionLost.
TEST(SendFaults, EhloWithoutAnyReplyFailsTheConnect)
{
    ScriptedSmtpServer server([](int, const std::string &line) {
        return startsWith(line, "EHLO") ? kClose : ScriptedSmtpServer::standardReply(line);
    });
    MailMan m(server.port());
    EXPECT_FALSE(m->SmtpConnect(nullptr));
    EXPECT_EQ(m.failReason(), "ConnectionLost");
}

// A 502 to EHLO is followed by HELO on the same, first connection.
TEST(SendFaults, EhloRefusedFallsBackToHelo)
{
    ScriptedSmtpServer server([](int, const std::string &line) {
        return startsWith(line, "EHLO") ? std::string("502 no\r\n") : ScriptedSmtpServer::standardReply(line);
    });
    MailMan m(server.port());
    EXPECT_TRUE(m.sendMime("a@example.com", "x@example.com", kSimpleMime));
    m->CloseSmtpConnection(nullptr);
    server.waitIdle();
    const Strings lines = server.lines(0);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], "EHLO client.test");
    EXPECT_EQ(lines[1], "HELO client.test");
}

TEST(SendFaults, EhloAndHeloRefusedIsAGreetingError)
{
    ScriptedSmtpServer server([](int, const std::string &line) {
        return startsWith(line, "EHLO") || startsWith(line, "HELO") ? std::string("502 no\r\n")
                                                                    : ScriptedSmtpServer::standardReply(line);
    });
    MailMan m(server.port());
    EXPECT_FALSE(m->SmtpConnect(nullptr));
    EXPECT_EQ(m.failReason(), "GreetingError");
}

// 250 with no space or dash after the code is not a valid reply line. The client gives up on the
// session and disconnects.
TEST(SendFaults, UnrecognisedReplyLineDropsTheConnection)
{
    ScriptedSmtpServer server([](int, const std::string &line) {
        return startsWith(line, "MAIL") ? std::string("250Sender ok\r\n") : ScriptedSmtpServer::standardReply(line);
    });
    MailMan m(server.port());
    EXPECT_FALSE(m.sendMime("a@example.com", "x@example.com", kSimpleMime));
    EXPECT_NE(m.lastError().find("Unrecognized response from SMTP server"), std::string::npos);
    EXPECT_FALSE(m->smtp().isConnected(m->getLog()));
}

// With allOrNone, one 550 among three RCPTs aborts the transaction. It sends RSET once and never
// sends DATA. Only the refused address is listed as rejected.
TEST(SendFaults, AllOrNoneRefusesTheWholeSendWithoutPipelining)
{
    ScriptedSmtpServer server([](int, const std::string &line) {
        return startsWith(line, "RCPT TO:<y@") ? std::string("550 no such user\r\n")
                                                : ScriptedSmtpServer::standardReply(line);
    });
    MailMan m(server.port());
    m->smtp().allOrNone = true;
    EXPECT_FALSE(m.sendMime("a@example.com", "x@example.com, y@example.com, z@example.com", kSimpleMime));
    EXPECT_EQ(m.failReason(), "SomeBadRecipients");
    EXPECT_EQ(m.rejected(), Strings{"y@example.com"});
    m->CloseSmtpConnection(nullptr);
    server.waitIdle();
    EXPECT_EQ(countLines(server.lines(0), "RSET"), 1);
    EXPECT_EQ(countLines(server.lines(0), "DATA"), 0);
}

// STARTTLS or implicit TLS that was asked for and cannot be had never lets anything out in
// clear: no login, no envelope.
TEST(SendFaults, RequestedTlsThatFailsSendsNothingInClear)
{
    // The server answers 220 to STARTTLS but speaks no TLS, so the handshake fails. In the second
    // block, implicit TLS with AutoFix off fails at connect. Only the first block ever sends
    // STARTTLS.
    ScriptedSmtpServer server([](int, const std::string &line) {
        return line == "STARTTLS" ? std::string("220 go ahead\r\n") : ScriptedSmtpServer::standardReply(line);
    });
    {
        MailMan m(server.port());
        m.login("user", "secret");
        m->smtp().startTls = true;
        EXPECT_FALSE(m.sendMime("a@example.com", "x@example.com", kSimpleMime));
        EXPECT_EQ(m.failReason(), "StartTlsFailed");
    }
    {
        MailMan m(server.port());
        m.login("user", "secret");
        m->smtp().smtpSsl = true;
        m->AutoFix = false;
        EXPECT_FALSE(m.sendMime("a@example.com", "x@example.com", kSimpleMime));
        EXPECT_EQ(m.failReason(), "ConnectFailed");
    }
    server.waitIdle();
    const Strings all = server.allLines();
    EXPECT_EQ(countLines(all, "AUTH"), 0);
    EXPECT_EQ(countLines(all, "MAIL"), 0);
    EXPECT_EQ(countLines(all, "STARTTLS"), 1);
}

TEST(SendFaults, RefusedStartTlsThatWasAskedForEndsTheSession)
{
    // A 503 to a requested STARTTLS ends the session before any AUTH.
    ScriptedSmtpServer server([](int, const std::string &line) {
        return line == "STARTTLS" ? std::string("503 bad sequence\r\n") : ScriptedSmtpServer::standardReply(line);
    });
    MailMan m(server.port());
    m.login("user", "secret");
    m->smtp().startTls = true;
    EXPECT_FALSE(m.sendMime("a@example.com", "x@example.com", kSimpleMime));
    EXPECT_NE(m.lastError().find("has not enabled STARTTLS"), std::string::npos);
    EXPECT_FALSE(m->smtp().isConnected(m->getLog()));
    server.waitIdle();
    EXPECT_EQ(countLines(server.allLines(), "AUTH"), 0);
}

} // namespace
