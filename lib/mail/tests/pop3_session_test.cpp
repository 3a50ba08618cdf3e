// The POP3 engine against a scripted server: what a real server rarely does (a refused STLS,
// UIDL refused, a whole listing for LIST n, the ">." terminator, an IMAP greeting, a drop in
// the middle of RETR), the XOAUTH2 logins in both forms, AUTH NTLM, and the secrets of every
// login kept out of the progress events, the log, the transcript and the session log.
#include <gtest/gtest.h>

#include "lib/core/LogBase.h"
#include "lib/core/ContentCoding.h"
#include "lib/mail/Pop3.h"
#include "lib/net/NtlmResponses.h"
#include "lib/mail/tests/MailTestUtil.h"
#include "lib/mail/tests/ScriptedSmtpServer.h"
#include "lib/net/ConnectionSettings.h"
#include "lib/net/SocketParams.h"
#include "lib/runtime/ProgressEvent.h"
#include "lib/runtime/ProgressMonitor.h"
#include "testsupport/RecordingLog.h"

#include <algorithm>
#include <string>
#include <vector>

using namespace vorlane;
using namespace vorlane::mailtest;

namespace {

// The replies of a small, well-behaved server; a test overrides the commands it cares about.
std::string normalReply(const std::string &line, const char *greeting = "+OK ready\r\n")
{
    // The pseudo-line "<greeting>" asks for the banner sent on connect. The default banner has no
    // angle-bracket timestamp.
    if (line == "<greeting>")
        return greeting;
    // The capability listing names only USER and UIDL and ends with the lone dot line.
    if (line == "CAPA")
        return "+OK\r\nUSER\r\nUIDL\r\n.\r\n";
    // `rfind(prefix, 0) == 0` is a prefix test, so every USER, PASS or APOP argument is accepted,
    // whatever the credentials.
    if (line.rfind("USER ", 0) == 0 || line.rfind("PASS ", 0) == 0 || line.rfind("APOP ", 0) == 0 ||
        line == "NOOP" || line == "RSET")
        return "+OK\r\n";
    if (line == "STAT")
        return "+OK 2 300\r\n";
    // The listing holds a third entry numbered 5000000 beyond the two its status line announces;
    // ListingsAndTheirQuirks expects that entry to stay out of the cached sizes.
    if (line == "LIST")
        return "+OK 2 messages\r\n1 100\r\n2 200\r\n5000000 7\r\n.\r\n";
    if (line == "UIDL")
        return "+OK\r\n1 aaa\r\n2 bbb\r\n.\r\n";
    if (line == "QUIT")
        return "+OK bye\r\n";
    if (line.rfind("DELE ", 0) == 0)
        return "+OK marked\r\n";
    // Every other command, STLS included, is refused, so a test that needs one answered overrides
    // it in its own responder.
    return "-ERR unknown\r\n";
}

// Each test points `pop` at a scripted loopback server with fixed credentials. The responder is
// called with the connection index (0 for the first) and the received line, and its reply is
// written back.
class Pop3Scripted : public ::testing::Test {
protected:
    // Must run before `login`, `lines` or `sawLineStarting`, since `server` is null until then;
    // the password goes through `setPassword` with the recording log.
    void start(ScriptedSmtpServer::Responder r)
    {
        server = std::make_unique<ScriptedSmtpServer>(std::move(r));
        pop.popHost.setString("127.0.0.1");
        pop.popPort = server->port();
        pop.popUsername.setString("alice");
        pop.setPassword("s3cret", log);
        // A short idle timeout keeps a read that gets no reply from stalling a test for long.
        pop.idleTimeoutMs = 2000;
    }
    // True only when the engine has connected, passed the greeting and authenticated.
    bool login() { return pop.ensureTransactionState(settings, params, log); }
    // A line is recorded before it is answered, so every answered command is here.
    std::vector<std::string> lines() { return server->allLines(); }
    // Searches the lines of every connection, so a prefix sent on a retry connection counts too.
    bool sawLineStarting(const std::string &prefix)
    {
        const auto all = lines();
        return std::any_of(all.begin(), all.end(), [&](const std::string &l) { return l.rfind(prefix, 0) == 0; });
    }

    std::unique_ptr<ScriptedSmtpServer> server;
    Pop3 pop;
    _clsTls settings;
    // A null monitor, so no progress events are raised for calls made with `params`.
    SocketParams params{nullptr};
    // Collects errors, info and data entries so the tests can assert on the exact messages.
    testsupport::RecordingLog log;
};

// STLS is refused, so login fails, an error is logged, neither USER nor PASS reaches the server,
// and the connection is closed.
TEST_F(Pop3Scripted, RefusedStlsStopsBeforeAnyCredentials)
{
    start([](int, const std::string &line) {
        return line == "STLS" ? std::string("-ERR not now\r\n") : normalReply(line);
    });
    pop.pop3Stls = true;
    EXPECT_FALSE(login());
    EXPECT_TRUE(log.hasError("Failed to get STLS response"));
    EXPECT_FALSE(sawLineStarting("USER"));
    EXPECT_FALSE(sawLineStarting("PASS"));
    EXPECT_FALSE(pop.isConnected(log));
}

// Connection 0 answers PASS with a refusal that names SSL, which makes the engine reconnect and
// try STLS; the script refuses STLS as well.
TEST_F(Pop3Scripted, ServerDemandingTlsGetsOneRetryWithStls)
{
    start([](int conn, const std::string &line) {
        if (conn == 0 && line.rfind("PASS ", 0) == 0)
            return std::string("-ERR Plaintext authentication disallowed, requires SSL\r\n");
        if (line == "STLS")
            return std::string("-ERR TLS not available\r\n");
        return normalReply(line);
    });
    EXPECT_FALSE(login());
    EXPECT_TRUE(log.hasError("POP3 authentication requires SSL/TLS"));
    // Exactly two connections, the first attempt and one retry, so a second refusal does not start
    // another retry.
    ASSERT_EQ(server->connections(), 2);
    const auto second = server->lines(1);
    ASSERT_FALSE(second.empty());
    EXPECT_EQ(second.back(), "STLS");
    // The retry's STLS was refused: no password went out on it, and the setting is restored.
    EXPECT_FALSE(pop.pop3Stls);
}

// The greeting starts with "* OK" instead of "+OK", and the error names that case.
TEST_F(Pop3Scripted, ImapGreetingIsNamed)
{
    start([](int, const std::string &line) { return normalReply(line, "* OK IMAP4rev1 ready\r\n"); });
    EXPECT_FALSE(login());
    EXPECT_TRUE(log.hasError("This seems to be an IMAP server, and not a POP3 server..."));
}

// The first server's banner timestamp contains an '@', so APOP is used. The second server's banner
// has none, and the engine falls back to USER even with `useApop` set.
TEST_F(Pop3Scripted, ApopOnlyWhenTheTimestampHoldsAnAt)
{
    start([](int, const std::string &line) { return normalReply(line, "+OK ready <1896.697170952@dbc.mtview.ca.us>\r\n"); });
    pop.useApop = true;
    pop.setPassword("tanstaaf", log);
    pop.popUsername.setString("mrose");
    ASSERT_TRUE(login());
    // The example of RFC 1939.
    EXPECT_TRUE(sawLineStarting("APOP mrose c4c9334bac560ecc979e58001b3e22fb"));

    // A second Pop3 and server are built here because the fixture holds only one server.
    Pop3 other;
    ScriptedSmtpServer plain([](int, const std::string &line) { return normalReply(line, "+OK ready <1896.697>\r\n"); });
    other.popHost.setString("127.0.0.1");
    other.popPort = plain.port();
    other.popUsername.setString("alice");
    other.setPassword("pw", log);
    other.useApop = true;
    ASSERT_TRUE(other.ensureTransactionState(settings, params, log));
    const auto all = plain.allLines();
    EXPECT_NE(std::find(all.begin(), all.end(), "USER alice"), all.end());
}

TEST_F(Pop3Scripted, ListingsAndTheirQuirks)
{
    start([](int, const std::string &line) {
        if (line == "LIST 3")
            return std::string("+OK 3 messages (whole listing)\r\n1 10\r\n2 20\r\n3 30\r\n.\r\n");
        // The trailing spaces are trimmed, since the lookup of "xyz-2" succeeds.
        if (line == "UIDL 2")
            return std::string("+OK 2 xyz-2  \r\n");
        // A status line of 400 digits; `getStat` refuses it as too long instead of parsing it, so
        // `count` and `size` are not checked.
        if (line == "STAT" )
            return "+OK " + std::string(400, '9') + "\r\n";
        return normalReply(line);
    });
    ASSERT_TRUE(login());
    int32_t count = 0, size = 0;
    EXPECT_FALSE(pop.getStat(count, size, params, log));
    EXPECT_TRUE(log.hasError("STAT response too long"));
    ASSERT_TRUE(pop.listAll(params, log));
    EXPECT_EQ(pop.getCachedSize(2), 200);
    EXPECT_EQ(pop.messageSizes.size(), 3u); // the line for 5,000,000 is ignored
    // LIST 3 is answered with the whole multi-line listing. `listOne` still stores each line, so
    // message 1 gets a size of 10 and message 2's 200 becomes 20.
    ASSERT_TRUE(pop.listOne(3, params, log));
    EXPECT_EQ(pop.getCachedSize(1), 10);
    EXPECT_EQ(pop.getCachedSize(3), 30);
    ASSERT_TRUE(pop.uidlOne(2, params, log));
    EXPECT_EQ(pop.lookupUidl("xyz-2"), 2);
    // The expected 630 adds two sizes, 10 and 20 from the LIST 3 reply, each with 300 added.
    EXPECT_EQ(pop.estimateFetchSize(1, 3, 25), 10 + 300 + 20 + 300);
}

// After UIDL is refused once, a lookup by UIDL answers -1 from what is remembered, and sends
// nothing, as the unchanged line count shows.
TEST_F(Pop3Scripted, RefusedUidlIsRememberedUntilTheNextConnection)
{
    start([](int, const std::string &line) {
        return line == "UIDL" ? std::string("-ERR command not supported\r\n") : normalReply(line);
    });
    ASSERT_TRUE(login());
    bool unsupported = false;
    EXPECT_FALSE(pop.pop3_getAllUidls(unsupported, nullptr, params, log));
    EXPECT_TRUE(unsupported);
    const size_t before = lines().size();
    bool refreshed = true;
    EXPECT_EQ(pop.getMsgNumByUidl("aaa", refreshed, params, log), -1);
    EXPECT_EQ(lines().size(), before);
}

// RETR 1 glues the dot to the HTML, and the engine returns it split onto its own line. RETR 2's
// extra empty lines are cut to one CRLF before the terminator. RETR 3 sends part of a message and
// then `kClose`.
TEST_F(Pop3Scripted, RetrRepairsAndTrimsAndDropsSafely)
{
    start([](int, const std::string &line) {
        if (line == "RETR 1") // the terminator glued to a ">"
            return std::string("+OK\r\nSubject: a\r\n\r\n<p>hi</p>.\r\n");
        if (line == "RETR 2") // two empty lines before the terminator
            return std::string("+OK\r\nSubject: b\r\n\r\nbody\r\n\r\n\r\n.\r\n");
        if (line == "TOP 2 1")
            return std::string("+OK\r\nSubject: b\r\n\r\nbody\r\n.\r\n");
        if (line == "RETR 3") // the connection drops in the middle
            return std::string("+OK\r\nSubject: c\r\n\r\npart of the bo") + kClose;
        return normalReply(line);
    });
    // RETR 1 never sends a lone dot line, so that read can only end by going idle; 300 ms keeps
    // the wait short.
    pop.idleTimeoutMs = 300;
    ASSERT_TRUE(login());
    // `b` is reused, and the second comparison shows each call leaves only its own message in it.
    DataBuffer b;
    ASSERT_TRUE(pop.retrOrTop(1, false, 0, b, params, log));
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(b.getData()), b.getSize()),
              "Subject: a\r\n\r\n<p>hi</p>\r\n.\r\n");
    // The idle end of the first read leaves `timedOut` set, and it is cleared so the next call
    // does not see it.
    params.timedOut = false;
    ASSERT_TRUE(pop.retrOrTop(2, false, 0, b, params, log));
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(b.getData()), b.getSize()), "Subject: b\r\n\r\nbody\r\n.\r\n");
    ASSERT_TRUE(pop.retrOrTop(2, true, 0, b, params, log));
    ASSERT_TRUE(pop.markForDelete(1, params, log));
    // Message 1 is marked for deletion, so retrieving it is refused with a logged error.
    EXPECT_FALSE(pop.retrOrTop(1, false, 0, b, params, log));
    EXPECT_TRUE(log.hasError("Message already marked for delete."));
    EXPECT_FALSE(pop.retrOrTop(3, false, 0, b, params, log));
    // The session is gone: its deletions are forgotten and no QUIT was sent.
    pop.closePopConnection(nullptr, log);
    EXPECT_FALSE(pop.hasDeletions());
    EXPECT_FALSE(sawLineStarting("QUIT"));
    EXPECT_TRUE(sawLineStarting("TOP 2 1"));
}

// The first banner gets the one-line form. The second banner gets AUTH XOAUTH2 alone, a "+ "
// prompt, then the base64 on its own line, as the "XOAUTH2 in two steps" case below also expects.
TEST_F(Pop3Scripted, Xoauth2InOneLineAndInTwoSteps)
{
    // user=alice^Aauth=Bearer tok^A^A
    const std::string b64 = "dXNlcj1hbGljZQFhdXRoPUJlYXJlciB0b2sBAQ==";
    for (const char *greeting : {"+OK ready\r\n", "+OK The Microsoft Exchange POP3 service is ready.\r\n"}) {
        ScriptedSmtpServer s([&](int, const std::string &line) {
            // Either form is accepted, so the test checks only that login succeeds and how the
            // transcript shows the credential.
            if (line == "AUTH XOAUTH2 " + b64 || line == b64)
                return std::string("+OK welcome\r\n");
            if (line == "AUTH XOAUTH2")
                return std::string("+ \r\n");
            return normalReply(line, greeting);
        });
        // A fresh engine for each banner, with no password, only an access token.
        Pop3 p;
        p.popHost.setString("127.0.0.1");
        p.popPort = s.port();
        p.popUsername.setString("alice");
        p.oauth2AccessToken.setFromUtf8("tok");
        ASSERT_TRUE(p.ensureTransactionState(settings, params, log)) << greeting;
        const std::string t = p.transcript.getString();
        EXPECT_NE(t.find("<base64 string in XOAUTH2 format>"), std::string::npos) << t;
        EXPECT_EQ(t.find(b64), std::string::npos) << t;
    }
}

} // namespace

namespace {

// Reads `bytes` bytes at `at` as a little-endian unsigned value, from the highest byte down; for
// example "\x0c\x00" with `bytes` 2 gives 12.
uint32_t le(const std::string &m, size_t at, int bytes)
{
    uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i)
        v = v << 8 | static_cast<unsigned char>(m[at + static_cast<size_t>(i)]);
    return v;
}

// The security buffer of a Type 3 message at the given offset.
std::string securityBuffer(const std::string &m, size_t at)
{
    // A security buffer is a 2-byte length, a 2-byte maximum that is skipped, and a 4-byte offset
    // at +4. An empty string is returned when the buffer would run past the message.
    const uint32_t length = le(m, at, 2), offset = le(m, at + 4, 4);
    return offset + length <= m.size() ? m.substr(offset, length) : std::string();
}

// The server challenge, sent in the Type 2 message and used again to recompute the proof.
const unsigned char kChallenge[8] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef};
// NetBIOS domain "Domain" and computer "Server", then the end of the list.
const std::string kTargetInfo = std::string("\x02\x00\x0c\x00", 4) + std::string("D\0o\0m\0a\0i\0n\0", 12) +
                                std::string("\x01\x00\x0c\x00", 4) + std::string("S\0e\0r\0v\0e\0r\0", 12) +
                                std::string(4, '\0');

// The fixed header is 48 bytes: 8 for the signature with its NUL, 4 for the type, 8 for the empty
// target name buffer, 4 for the flags, 8 for the challenge, 8 reserved and 8 for the target info
// buffer. So both buffers point at offset 48, where the target info follows.
std::string type2Message()
{
    DataBuffer m;
    m.append("NTLMSSP", 8);
    m.appendUint32Le(2);
    m.appendUint16Le(0);
    m.appendUint16Le(0);
    m.appendUint32Le(48);
    m.appendUint32Le(0xE2898235);
    m.append(kChallenge, 8);
    m.appendCharN(0, 8);
    m.appendUint16Le(static_cast<uint16_t>(kTargetInfo.size()));
    m.appendUint16Le(static_cast<uint16_t>(kTargetInfo.size()));
    m.appendUint32Le(48);
    m.append(kTargetInfo.data(), static_cast<uint32_t>(kTargetInfo.size()));
    StringBuffer b64;
    // Encoded as base64 because the exchange runs over text lines after "+ ".
    b64.appendBase64(m.getData(), m.getSize());
    return b64.getString();
}

// What a server that knows the password expects as the NTLMv2 response, from the client's
// blob (its timestamp and challenge) and the server's own challenge and target information.
bool ntProofMatches(const std::string &type3, const char *password)
{
    // In Type 3, offset 20 holds the NT response buffer and 36 the user name buffer. A valid
    // NTLMv2 response is a 16-byte proof followed by a blob of at least 28 bytes.
    const std::string nt = securityBuffer(type3, 20);
    const std::string user16 = securityBuffer(type3, 36);
    if (nt.size() < 16 + 28)
        return false;
    std::string user;
    // Takes every other byte, the low byte of each UTF-16LE unit, which is enough for an ASCII
    // name.
    for (size_t i = 0; i < user16.size(); i += 2)
        user += user16[i];
    XString pw, name, domain;
    pw.setFromUtf8(password);
    name.setFromUtf8(user.c_str());
    DataBuffer ntHash, owf, lm, expected;
    ntlmNtHash(pw, ntHash);
    LogNull quiet;
    if (!ntlmNtowfV2(ntHash, name, domain, owf, quiet))
        return false;
    // The blob follows the proof; inside it the timestamp is at 8 and the client challenge at 16.
    const std::string blob = nt.substr(16);
    DataBuffer info;
    info.append(kTargetInfo.data(), static_cast<uint32_t>(kTargetInfo.size()));
    if (!ntlmV2Responses(owf, kChallenge, reinterpret_cast<const unsigned char *>(blob.data() + 16),
                         reinterpret_cast<const unsigned char *>(blob.data() + 8), info, lm, expected, quiet))
        return false;
    // The response is compared whole, so a wrong proof or an altered blob both fail.
    return std::string(reinterpret_cast<const char *>(expected.getData()), expected.getSize()) == nt;
}

TEST_F(Pop3Scripted, AuthNtlmAnswersTheChallengeWithTheOwnNtlm)
{
    std::string type3;
    start([&](int, const std::string &line) {
        if (line == "AUTH NTLM")
            return std::string("+ \r\n");
        const std::string raw = unbase64(line);
        // The 9-byte prefix is the signature with its NUL plus the first byte of the little-endian
        // type: 1 for Type 1, 3 for Type 3.
        if (raw.rfind(std::string("NTLMSSP\0\x01", 9), 0) == 0)
            return "+ " + type2Message() + "\r\n";
        if (raw.rfind(std::string("NTLMSSP\0\x03", 9), 0) == 0) {
            type3 = raw;
            return std::string(ntProofMatches(raw, "s3cret") ? "+OK welcome\r\n" : "-ERR bad proof\r\n");
        }
        return normalReply(line);
    });
    pop.popSpa = true;
    ASSERT_TRUE(login());
    EXPECT_TRUE(log.hasInfo("NTLM authentication succeeded."));
    // The user name travels in Type 3 as UTF-16LE.
    EXPECT_NE(type3.find(std::string("a\0l\0i\0c\0e\0", 10)), std::string::npos);
    EXPECT_FALSE(sawLineStarting("USER"));
    EXPECT_EQ(std::string(pop.transcript.getString()).find("s3cret"), std::string::npos);
    pop.closePopConnection(nullptr, log);

    // A wrong password gives a proof the server refuses.
    pop.setPassword("wrong", log);
    EXPECT_FALSE(login());
    EXPECT_TRUE(log.hasError("Failed to get NTLM Type3 response"));
}

// Keeps the commands the engine reports as sent.
class SentCommands : public ProgressEvent {
public:
    void InfoNotice(const char *name, const char *value) override
    {
        if (std::string(name) == "PopCmdSent")
            sent.emplace_back(value);
    }
    std::vector<std::string> sent;
};

// For each login method, the masked form must appear in the events, the log and the transcript.
// None of the case's secrets may appear there or in the raw session log.
TEST_F(Pop3Scripted, SecretsOfEveryLoginAreMaskedInEventsLogsAndTranscript)
{
    const std::string token = "ya29.tokenThatMustNotShow";
    StringBuffer xoauth2;
    // The literal is split after "\x01" so the hex escape does not swallow the following "a".
    const std::string raw = "user=alice\x01" "auth=Bearer " + token + "\x01\x01";
    xoauth2.appendBase64(raw.data(), static_cast<uint32_t>(raw.size()));
    const std::string b64 = xoauth2.getString();
    const std::string exchange = "+OK The Microsoft Exchange POP3 service is ready.\r\n";
    const struct {
        const char *method;
        const char *greeting;
        const char *user;
        const char *password;
        bool apop, ntlm, oauth2;
        // The text each record must show in place of the credential line.
        std::string mask;
        // Strings that must not appear in any record.
        std::vector<std::string> secrets;
    } cases[] = {
        {"USER/PASS", "+OK ready\r\n", "alice", "s3cret-pw", false, false, false, "PASS ****", {"s3cret-pw"}},
        // The digest of the example of RFC 1939.
        {"APOP", "+OK ready <1896.697170952@dbc.mtview.ca.us>\r\n", "mrose", "tanstaaf", true, false, false,
         "APOP mrose ****", {"tanstaaf", "c4c9334bac560ecc979e58001b3e22fb"}},
        {"XOAUTH2", "+OK ready\r\n", "alice", "", false, false, true,
         "AUTH XOAUTH2 <base64 string in XOAUTH2 format>", {token, b64}},
        {"XOAUTH2 in two steps", exchange.c_str(), "alice", "", false, false, true,
         "<base64 string in XOAUTH2 format>", {token, b64}},
        // The Type 3 line itself is added once the server has seen it.
        {"NTLM", "+OK ready\r\n", "alice", "s3cret-pw", false, true, false, "****", {"s3cret-pw"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.method);
        std::string type3;
        // One responder serves every method, and the case's settings decide which path the engine
        // takes.
        ScriptedSmtpServer s([&](int, const std::string &line) {
            if (line == "AUTH XOAUTH2 " + b64 || line == b64)
                return std::string("+OK welcome\r\n");
            if (line == "AUTH XOAUTH2" || line == "AUTH NTLM")
                return std::string("+ \r\n");
            const std::string ntlm = unbase64(line);
            if (ntlm.rfind(std::string("NTLMSSP\0\x01", 9), 0) == 0)
                return "+ " + type2Message() + "\r\n";
            if (ntlm.rfind(std::string("NTLMSSP\0\x03", 9), 0) == 0) {
                // The Type 3 line is kept as sent, in base64, so it can be added to the secrets
                // below.
                type3 = line;
                return std::string("+OK welcome\r\n");
            }
            return normalReply(line, c.greeting);
        });
        Pop3 p;
        p.popHost.setString("127.0.0.1");
        p.popPort = s.port();
        p.popUsername.setString(c.user);
        testsupport::RecordingLog caseLog;
        p.setPassword(c.password, caseLog);
        p.useApop = c.apop;
        p.popSpa = c.ntlm;
        if (c.oauth2)
            p.oauth2AccessToken.setFromUtf8(token.c_str());
        SentCommands events;
        ProgressMonitor monitor(&events, 0, 100, 0);
        // Progress events reach `events` only through a monitor passed in the socket parameters.
        SocketParams withEvents(&monitor);
        // Keeps the bytes written to the socket, so the masking of the session log can be checked.
        p.connection.setKeepSessionLog(true);
        ASSERT_TRUE(p.ensureTransactionState(settings, withEvents, caseLog));
        std::vector<std::string> secrets = c.secrets;
        if (c.ntlm) {
            ASSERT_FALSE(type3.empty());
            secrets.push_back(type3);
        }
        EXPECT_NE(std::find(events.sent.begin(), events.sent.end(), c.mask), events.sent.end());
        EXPECT_TRUE(caseLog.hasData("PopCmdSent=" + c.mask));
        const std::string transcript = p.transcript.getString();
        EXPECT_NE(transcript.find("> " + c.mask + "\r\n"), std::string::npos) << transcript;
        const DataBuffer &wire = p.connection.getSessionLog();
        const std::string sessionLog(reinterpret_cast<const char *>(wire.getData()), wire.getSize());
        // Every method leaves at least one masked "****" line in the session log.
        EXPECT_NE(sessionLog.find("****\r\n"), std::string::npos) << sessionLog;
        for (const std::string &secret : secrets) {
            for (const std::string &e : events.sent)
                EXPECT_EQ(e.find(secret), std::string::npos) << e;
            EXPECT_FALSE(caseLog.mentions(secret)) << secret;
            EXPECT_EQ(transcript.find(secret), std::string::npos) << secret;
            EXPECT_EQ(sessionLog.find(secret), std::string::npos) << secret;
        }
        if (c.apop) {
            EXPECT_NE(sessionLog.find("APOP mrose ****\r\n"), std::string::npos) << sessionLog;
        }
    }
}

// Two refusal points: AUTH NTLM itself is refused, or the Type 1 message is answered with "+OK"
// instead of a challenge.
TEST_F(Pop3Scripted, AuthNtlmRefusalsStopTheExchange)
{
    const struct {
        std::string authReply, type1Reply, error;
    } cases[] = {
        {"-ERR no NTLM\r\n", "", "Failed to get AUTH NTLM response"},
        {"+ \r\n", "+OK what\r\n", "Bad NTLM Type1 response"},
    };
    for (const auto &c : cases) {
        ScriptedSmtpServer s([&](int, const std::string &line) {
            if (line == "AUTH NTLM")
                return c.authReply;
            // Any line that decodes to an NTLMSSP message, which here can only be Type 1.
            if (unbase64(line).rfind("NTLMSSP", 0) == 0)
                return c.type1Reply;
            return normalReply(line);
        });
        Pop3 p;
        p.popHost.setString("127.0.0.1");
        p.popPort = s.port();
        p.popUsername.setString("alice");
        p.setPassword("s3cret", log);
        p.popSpa = true;
        // The fixture log collects both cases, so each check looks for its own error message.
        EXPECT_FALSE(p.ensureTransactionState(settings, params, log)) << c.error;
        EXPECT_TRUE(log.hasError(c.error)) << c.error;
    }
}

} // namespace
