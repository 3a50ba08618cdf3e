/*
 * Tests the per-operation result flags in SocketParams, the log texts for connect-failure reasons
 * and socket error codes, and the setters and proxy lookup of the settings class _clsTls. Each
 * test builds its own objects and an InfoLog whose data, error and info lines are checked by exact
 * text. The proxy test swaps in a scripted system proxy reader and restores the previous reader at
 * the end.
 */
#include "lib/net/ConnectionSettings.h"
#include "lib/net/SocketParams.h"
#include "lib/net/WinsockServices.h"
#include "lib/net/tests/NetTestUtil.h"
#include "lib/runtime/IoParams.h"

#include <gtest/gtest.h>

using namespace vorlane;
using vorlane::nettest::InfoLog;

TEST(SocketParams, FailureQueries)
{
    SocketParams p(nullptr);
    EXPECT_FALSE(p.hasAnyFailure());
    // A time-out alone counts as a failure but not as a non-timeout one; adding aborted ends the
    // timeout-only state.
    p.timedOut = true;
    EXPECT_TRUE(p.hasAnyFailure());
    EXPECT_FALSE(p.hasNonTimeoutFailure());
    EXPECT_TRUE(p.isTimeoutOnly());
    p.aborted = true;
    EXPECT_FALSE(p.isTimeoutOnly());
    EXPECT_TRUE(p.hasNonTimeoutFailure());
    p.connectFailReason = 7;
    p.socketErrorKind = 2;
    p.nameResolutionFailed = true;
    // clearResults resets the flags and the numeric reasons, so the object can be reused for
    // another operation.
    p.clearResults();
    EXPECT_FALSE(p.hasAnyFailure());
    EXPECT_EQ(p.connectFailReason, 0);
    EXPECT_EQ(p.socketErrorKind, 0);
}

TEST(SocketParams, LogFailureReasonsInOrderAndTimeoutSwitch)
{
    SocketParams p(nullptr);
    p.timedOut = true;
    // With logTimeouts off and only timedOut set, logFailureReasons writes no line at all.
    p.logTimeouts = false;
    InfoLog quiet;
    p.logFailureReasons("t", quiet);
    EXPECT_TRUE(quiet.data.empty());

    p.logTimeouts = true;
    p.aborted = p.connectionClosed = p.fatalError = p.sshChannelEof = p.sshChannelClosed = p.sendWouldBlock = true;
    InfoLog log;
    // Each set flag adds one data line under the tag t, in the fixed order below, with the timeout
    // line first.
    p.logFailureReasons("t", log);
    const std::vector<std::string> expected = {
        "t=Socket operation timeout.", "t=Socket operation aborted by application.", "t=Socket connection closed.",
        "t=Socket fatal error.",       "t=SSH channel EOF.",                         "t=SSH channel closed.",
        "t=Socket send would block on poll.",
    };
    EXPECT_EQ(log.data, expected);
}

TEST(SocketParams, PendingAbortOnTheLog)
{
    SocketParams p(nullptr);
    InfoLog log;
    EXPECT_FALSE(p.checkAbort(log));
    log.setPendingAbort(true);
    // checkAbort reports the log's pending abort without setting aborted; takePendingAbort returns
    // it and clears it from the log.
    EXPECT_TRUE(p.checkAbort(log));
    EXPECT_FALSE(p.aborted) << "checkAbort only reports";
    EXPECT_TRUE(p.takePendingAbort(log));
    EXPECT_FALSE(log.hasPendingAbort());
}

TEST(SocketParams, AnswersTheStreamLayersStatusQuestions)
{
    SocketParams p(nullptr);
    // The same object, seen through its _voIoParams base: the stream-layer setters write the
    // SocketParams fields directly.
    _voIoParams &io = p;
    InfoLog log;
    EXPECT_FALSE(io.eofReceived());
    EXPECT_FALSE(io.hasAnyFailure());
    EXPECT_FALSE(io.isTimedOut());
    io.setTimedOut();
    EXPECT_TRUE(p.timedOut);
    EXPECT_TRUE(io.isTimedOut());
    EXPECT_TRUE(io.hasAnyFailure());
    io.setConnectionLost();
    EXPECT_TRUE(p.connectionClosed);
    p.sshChannelEof = true;
    EXPECT_TRUE(io.eofReceived());
    log.setPendingAbort(true);
    EXPECT_TRUE(io.checkAbort(log));
    EXPECT_TRUE(p.isSocketParams());
}

TEST(SocketParams, ConnectFailReasonTexts)
{
    // Known codes are logged by name, while unknown codes such as 50, and code 0, are logged as
    // their number. Codes 6 and 7 add 4 and 3 explanatory error lines.
    struct {
        int32_t code;
        const char *data;
        size_t errorLines;
    } cases[] = {
        {0, "ConnectFailReason=0", 0},
        {106, "ConnectFailReason=Server certificate validation failed", 0},
        {50, "ConnectFailReason=50", 0},
        {6, "ConnectFailReason=Timeout", 4},
        {7, "ConnectFailReason=Connection rejected", 3},
        {3, "ConnectFailReason=DNS timeout", 0},
    };
    for (const auto &c : cases) {
        InfoLog log;
        logConnectFailReason(c.code, log);
        EXPECT_TRUE(log.hasData(c.data)) << c.code;
        EXPECT_EQ(log.errors.size(), c.errorLines) << c.code;
    }
    InfoLog log;
    logConnectFailReason(7, log);
    EXPECT_TRUE(log.hasError("- Nothing is listening at the remote host:port"));
}

TEST(WinsockServices, SocketErrorTextsAndKinds)
{
    // Each Windows socket error code sets a kind from 1 to 4 and logs its name and text. An
    // unknown code such as 12345 gets kind 4 and its hex form, 0x3039.
    struct {
        uint32_t code;
        int32_t kind;
        const char *text;
    } cases[] = {
        {10054, 1, "SocketError=WSAECONNRESET An existing connection was forcibly closed by the remote host."},
        {10053, 2, "SocketError=WSAECONNABORTED An established connection was aborted by the software in your host "
                   "machine."},
        {10035, 3, "SocketError=WSAEWOULDBLOCK The socket would block."},
        {10060, 4, "SocketError=WSAETIMEDOUT A connection attempt failed because the connected party did not properly "
                   "respond after a period of time, or established connection failed because connected host has "
                   "failed to respond."},
        {10061, 4, "SocketError=WSAECONNREFUSED No connection could be made because the target machine actively "
                   "refused it."},
        {12345, 4, "SocketError=Error 0x3039"},
    };
    for (const auto &c : cases) {
        SocketParams p(nullptr);
        InfoLog log;
        logSocketError(c.code, &p, log);
        EXPECT_EQ(p.socketErrorKind, c.kind) << c.code;
        EXPECT_TRUE(log.hasData(c.text)) << c.code;
    }
    SocketParams p(nullptr);
    InfoLog log;
    // Code 0 sets kind 4 but logs no data line, only an info line, checked here with verbose
    // logging on.
    log.setVerbose(true);
    logSocketError(0, &p, log);
    EXPECT_EQ(p.socketErrorKind, 4);
    EXPECT_TRUE(log.data.empty());
    EXPECT_TRUE(log.hasInfo("No socket error. (errno=0)"));
}

TEST(ConnectionSettings, SetterRules)
{
    _clsTls s;
    // An unsupported version 6 reads back as 0; 5 is accepted.
    s.put_SocksVersion(6);
    EXPECT_EQ(s.get_SocksVersion(), 0);
    s.put_SocksVersion(5);
    EXPECT_EQ(s.get_SocksVersion(), 5);

    XString host;
    // The scheme and trailing slash are cut and the name is lower-cased.
    host.setFromUtf8("HTTPS://Proxy/");
    s.put_HttpProxyHostname(host);
    EXPECT_STREQ(s.httpProxyHostname.getUtf8(), "proxy");
    // A port in the text stays part of the stored hostname; httpProxyPort keeps its value of 80.
    host.setFromUtf8("http://MyProxy.Example:3128/");
    s.put_HttpProxyHostname(host);
    EXPECT_STREQ(s.httpProxyHostname.getUtf8(), "myproxy.example:3128");
    EXPECT_EQ(s.httpProxyPort, 80);

    s.httpProxyPort = 0;
    EXPECT_FALSE(s.hasHttpProxy());
    s.httpProxyPort = 8080;
    s.httpProxyHostname.clear();
    EXPECT_FALSE(s.hasHttpProxy());

    XString method;
    // NTLM needs the proxy authentication handshake; basic does not.
    method.setFromUtf8("NTLM");
    s.put_HttpProxyAuthMethod(method);
    EXPECT_TRUE(s.needsProxyAuthHandshake());
    method.setFromUtf8("basic");
    s.put_HttpProxyAuthMethod(method);
    EXPECT_FALSE(s.needsProxyAuthHandshake());

    XString pw;
    pw.setFromUtf8("secret");
    s.put_SocksPassword(pw);
    EXPECT_TRUE(s.socksPassword.isSecure());

    InfoLog log;
    // 1024 bits is the minimum accepted; 512 fails and logs both sizes.
    EXPECT_TRUE(s.checkRsaKeySize(1024, log));
    EXPECT_FALSE(s.checkRsaKeySize(512, log));
    EXPECT_TRUE(log.hasError("RSA key size is too small."));
    EXPECT_TRUE(log.hasData("minAcceptableRsaSize=1024"));
    EXPECT_TRUE(log.hasData("tooSmallKeySize=512"));
    // Defaults of a fresh settings object: 256 KiB send and 4 MiB receive buffers, and a 30 s
    // connect timeout.
    EXPECT_EQ(s.soSndBuf, 262144);
    EXPECT_EQ(s.soRcvBuf, 4194304);
    EXPECT_EQ(s.connectTimeoutMs, 30000);
}

namespace {
// State of the scripted proxy reader: g_proxyReads counts calls, and the other two are what the
// next call returns.
int g_proxyReads = 0;
const char *g_proxyEntry = "";
bool g_proxyEnabled = true;
bool fakeProxyReader(const char *, StringBuffer &entry, bool &enabled, LogBase &)
{
    ++g_proxyReads;
    entry.setString(g_proxyEntry);
    enabled = g_proxyEnabled;
    return true;
}
} // namespace

TEST(ConnectionSettings, AutomaticProxyLookup)
{
    SystemProxyReader before = setSystemProxyReader(fakeProxyReader);
    // A host:port entry is split. A non-numeric or missing port leaves 80, and a disabled proxy
    // gives an empty host and port 80.
    struct {
        const char *entry;
        bool enabled;
        const char *host;
        int32_t port;
    } cases[] = {
        {"10.0.0.5:3128", true, "10.0.0.5", 3128},
        {"10.0.0.5:abc", true, "10.0.0.5", 80},
        {"proxyhost", true, "proxyhost", 80},
        {"10.0.0.5:3128", false, "", 80},
    };
    for (const auto &c : cases) {
        _clsTls s;
        s.autoProxyLookup = true;
        g_proxyEntry = c.entry;
        g_proxyEnabled = c.enabled;
        g_proxyReads = 0;
        StringBuffer host;
        int32_t port = 0;
        InfoLog log;
        s.getHttpProxy(false, host, port, log);
        EXPECT_STREQ(host.getString(), c.host) << c.entry;
        EXPECT_EQ(port, c.port) << c.entry;
        if (c.enabled) {
            s.getHttpProxy(true, host, port, log);
            EXPECT_EQ(g_proxyReads, 1) << "the found proxy stays in the settings";
        }
    }
    setSystemProxyReader(before);
}
