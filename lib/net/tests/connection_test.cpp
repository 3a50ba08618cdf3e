/*
 * Exercises Socket2 and LoggedSocket2 end to end. Plain TCP runs against a loopback Listener whose
 * serveOne thread plays the peer. TLS paths run through fakes installed with setTlsChannelFactory,
 * and SSH paths through an in-memory SshChannelLink handed over with takeSshChannel or
 * useSshChannel. The fakes keep their counters and scripts in static members because the factory
 * creates each instance itself; the installing helpers reset them and restore the previous factory
 * when they go out of scope. The tests check results, the captured InfoLog and, for LoggedSocket2,
 * the exact session log text, including the masking of credentials.
 */
#include "lib/core/ByteQueue.h"
#include "lib/core/LogBase.h"
#include "lib/net/LoggedSocket2.h"
#include "lib/net/Socket2.h"
#include "lib/net/SshChannelLink.h"
#include "lib/net/TlsChannelLink.h"
#include "lib/net/tests/SocketTestUtil.h"
#include "lib/runtime/IoParams.h"
#include "lib/runtime/Output.h"
#include "testsupport/TempFiles.h"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

using namespace vorlane;
using namespace vorlane::nettest;

namespace {

// Builds the string from the buffer's size rather than a terminator, so binary content and zero
// bytes compare exactly.
std::string text(const DataBuffer &db) { return std::string(reinterpret_cast<const char *>(db.getData()), db.getSize()); }

// A channel that stands where TLS will: it connects plain TCP, and fails its first connects
// with the reasons the test queues.
struct FakeTls : TlsChannelLink {
    // Reasons queued for the next connects, used front first. While any remain, a connect fails
    // with that reason without opening a socket. These members are static, like the counters
    // below, because the factory creates the instance and the test cannot reach it.
    static inline std::vector<int32_t> failures;
    static inline int connects = 0;
    static inline int tls13Disabled = 0;
    // The settings' protocol at each connect.
    static inline std::vector<int32_t> protocols;
    bool tls13 = true;
    VorlaneSocket sock;

    // Records the protocol the caller's settings carry at this attempt, so a test can see what a
    // retry was given.
    bool connectImplicitSsl(const StringBuffer &host, int32_t port, _clsTls &settings, uint32_t, SocketParams &params,
                            LogBase &log) override
    {
        ++connects;
        protocols.push_back(settings.sslProtocol);
        if (!failures.empty()) {
            params.connectFailReason = failures.front();
            failures.erase(failures.begin());
            return false;
        }
        return sock.connectSocket(host, port, settings, params, log);
    }
    // No handshake: the fake simply takes over the already connected TCP socket.
    bool convertToTls(const StringBuffer &, _clsTls &, VorlaneSocket &tcp, uint32_t, SocketParams &,
                      LogBase &log) override
    {
        return sock.takeOverConnection(tcp, log);
    }
    bool sendBytes(const void *b, uint32_t n, uint32_t t, uint32_t &sent, SocketParams &p, LogBase &log) override
    {
        return sock.sendBytes(b, n, 0, true, false, t, sent, log, p);
    }
    bool receiveBytes(DataBuffer &out, uint32_t t, SocketParams &p, LogBase &log) override
    {
        // Reserves 4096 bytes to receive into; receiveSome lowers n to what actually came, and
        // addToSize commits only those bytes.
        unsigned char *space = out.getAppendSpace(4096);
        uint32_t n = 4096;
        if (!sock.receiveSome(space, n, false, t, p, log))
            return false;
        return out.addToSize(n);
    }
    bool waitForData(SocketParams &p, LogBase &log) override { return sock.waitForData(p, log); }
    bool isConnected(LogBase &log) override { return sock.isConnected_recv_peek(log); }
    bool isRenegotiating() override { return false; }
    void shutdownChannel(bool, bool, uint32_t, LogBase &, ProgressMonitor *) override {}
    void terminateEndpoint(bool quick, uint32_t ms, LogBase &log) override
    {
        sock.terminateConnection(quick, ms, nullptr, log);
    }
    void resetEngine() override {}
    bool isTls13Enabled() override { return tls13; }
    void disableTls13() override
    {
        tls13 = false;
        ++tls13Disabled;
    }
    VorlaneSocket *getUnderlyingSocket() override { return &sock; }
    bool isEndpointClosed() override { return sock.isInvalid(); }
};

// Scopes the fake: the previous factory is kept and put back by the destructor, so later tests do
// not get FakeTls.
class FakeTlsInstalled {
public:
    FakeTlsInstalled()
    {
        FakeTls::failures.clear();
        FakeTls::connects = 0;
        FakeTls::tls13Disabled = 0;
        m_before = setTlsChannelFactory([]() -> TlsChannelLink * { return new FakeTls(); });
    }
    ~FakeTlsInstalled() { setTlsChannelFactory(m_before); }

private:
    TlsChannelFactory m_before;
};

// Socket2 comes from createNew and is reference counted; Held takes one reference for the test's
// scope and gives it back on destruction.
struct Held {
    Held() : s(Socket2::createNew(0)) { s->incRefCount(); }
    ~Held() { s->decRefCount(); }
    Socket2 *operator->() { return s; }
    Socket2 *s;
};

} // namespace

TEST(Socket2, PlainConnectRepliesAndPutBack)
{
    Listener l;
    std::string got;
    // The peer writes both replies at once, so the second line is normally already read when the
    // first is asked for and must be served from what the socket buffered.
    l.serveOne([&](int fd) {
        writeAll(fd, "220 ready\r\n250 ok\r\n");
        char b[64];
        const ssize_t n = ::recv(fd, b, sizeof b, 0);
        got.assign(b, n > 0 ? static_cast<size_t>(n) : 0);
    });
    Held s;
    _clsTls settings;
    SocketParams p(nullptr);
    InfoLog log;
    ASSERT_TRUE(s->socket2Connect(HostText("127.0.0.1"), l.port(), false, settings, 5000, p, log));
    EXPECT_STREQ(s->getConnectedHost().getString(), "127.0.0.1");
    EXPECT_EQ(s->getConnectedPort(), l.port());
    StringBuffer crlf, reply;
    crlf.setString("\r\n");
    ASSERT_TRUE(s->receiveUntilMatchSb(crlf, reply, 5000, p, log));
    EXPECT_STREQ(reply.getString(), "220 ready\r\n");
    reply.clear();
    ASSERT_TRUE(s->receiveUntilMatchSb(crlf, reply, 5000, p, log));
    EXPECT_STREQ(reply.getString(), "250 ok\r\n") << "the second reply came from the read-ahead buffer";
    EXPECT_TRUE(s->sendAll("QUIT\r\n", 6, 1500, log, p));
    s->logConnectionType(log);
    EXPECT_TRUE(log.hasData("ConnectionType=Unencrypted TCP/IP"));
    // A bare _voIoParams in place of socket parameters makes writeBytes refuse with an internal
    // error instead of sending.
    _voIoParams plain(nullptr);
    EXPECT_FALSE(s->writeBytes("x", 1, plain, log));
    EXPECT_TRUE(log.hasError("Internal error: Socket/IO params not valid."));
    s->closeConnection(false, false, 2000, log, nullptr, false);
    // Joining before reading got waits until the peer thread has stored what it received.
    l.join();
    EXPECT_EQ(got, "QUIT\r\n");
}

TEST(Socket2, RefusedConnectLogsTheReason)
{
    // The listener closes at the end of this block, so nothing listens on the port and the connect
    // is refused; reason 7 is expected together with the "Connection rejected" log line.
    int port;
    {
        Listener gone;
        port = gone.port();
    }
    Held s;
    _clsTls settings;
    SocketParams p(nullptr);
    InfoLog log;
    EXPECT_FALSE(s->socket2Connect(HostText("127.0.0.1"), port, false, settings, 5000, p, log));
    EXPECT_EQ(p.connectFailReason, 7);
    EXPECT_TRUE(log.hasData("ConnectFailReason=Connection rejected"));
    EXPECT_TRUE(log.hasError("- Nothing is listening at the remote host:port"));
}

TEST(Socket2, TlsNeedsTheTlsLayer)
{
    Held s;
    _clsTls settings;
    SocketParams p(nullptr);
    InfoLog log;
    // Port 1 is never meant to answer; with no fake TLS installed, the failure checked is the TLS
    // message.
    EXPECT_FALSE(s->socket2Connect(HostText("127.0.0.1"), 1, true, settings, 5000, p, log));
    EXPECT_TRUE(log.hasError("TLS is not available."));
}

TEST(Socket2, ServerHelloFailureRetriesOnceWithoutTls13)
{
    FakeTlsInstalled fake;
    // With one queued failure, the retry without TLS 1.3 connects for real; with two, the retry
    // fails too. Either way exactly two connects happen, so there is no second retry.
    for (int failures : {1, 2}) {
        Listener l;
        l.serveOne([](int fd) { writeAll(fd, "hello"); });
        FakeTls::failures.assign(static_cast<size_t>(failures), 103);
        FakeTls::connects = 0;
        Held s;
        _clsTls settings;
        SocketParams p(nullptr);
        InfoLog log;
        const bool ok = s->socket2Connect(HostText("127.0.0.1"), l.port(), true, settings, 5000, p, log);
        EXPECT_EQ(ok, failures == 1);
        EXPECT_EQ(FakeTls::connects, 2) << "exactly one retry";
        EXPECT_TRUE(log.hasError("Failed to read the TLS server hello.  Retry without TLS 1.3"));
        if (ok) {
            EXPECT_TRUE(s->isTls());
            DataBuffer in;
            EXPECT_TRUE(s->receiveN(in, 5, 4096, 5000, p, log));
            EXPECT_EQ(text(in), "hello");
        } else {
            EXPECT_TRUE(log.hasData("ConnectFailReason=103"));
            // Connecting l's pending accept so its thread ends.
            VorlaneSocket poke;
            poke.connectSocket(HostText("127.0.0.1"), l.port(), settings, p, log);
        }
        l.join();
    }
}

TEST(LoggedSocket2, SessionLogMarkersAndMaskedCredentials)
{
    Listener l;
    std::string received;
    // A POP3-like peer: continuation answers inside the AUTH LOGIN exchange, +OK elsewhere.
    l.serveOne([&](int fd) {
        writeAll(fd, "+OK ready\r\n");
        std::string line;
        char c;
        while (::recv(fd, &c, 1, 0) == 1) {
            line += c;
            if (c != '\n')
                continue;
            received += line;
            // The continuation answer goes to AUTH LOGIN and to the line after it, so the client's
            // next two lines are sent inside the exchange, which is what makes the session log
            // mask them whole.
            const bool continuation = line == "AUTH LOGIN\r\n" || line == "Ym9i\r\n";
            writeAll(fd, continuation ? "+ \r\n" : "+OK\r\n");
            line.clear();
        }
    });
    LoggedSocket2 ls;
    ls.setKeepSessionLog(true);
    _clsTls settings;
    SocketParams p(nullptr);
    InfoLog log;
    ASSERT_TRUE(ls.connect(HostText("127.0.0.1"), l.port(), false, settings, 5000, p, log));
    StringBuffer crlf, line;
    crlf.setString("\r\n");
    ASSERT_TRUE(ls.readUntilMatchSb(crlf, line, 5000, p, log));
    const char *lines[] = {"USER bob\r\n", "PASS s3cret\r\n", "APOP bob c4c9334bac560ecc979e58001b3e22fb\r\n",
                           "AUTH PLAIN AGJvYgBzM2NyZXQ=\r\n", "AUTH LOGIN\r\n", "Ym9i\r\n", "czNjcmV0\r\n",
                           "STAT\r\n"};
    for (const char *c : lines) {
        ASSERT_TRUE(ls.sendAll(c, static_cast<uint32_t>(std::strlen(c)), 5000, log, p));
        ASSERT_TRUE(ls.readUntilMatchSb(crlf, line, 5000, p, log));
    }
    ls.closeSocket(false, false, 1000, log, nullptr, false);
    l.join();
    // The peer gets every credential in clear; masking applies only to the session log.
    EXPECT_EQ(received, "USER bob\r\nPASS s3cret\r\nAPOP bob c4c9334bac560ecc979e58001b3e22fb\r\n"
                        "AUTH PLAIN AGJvYgBzM2NyZXQ=\r\nAUTH LOGIN\r\nYm9i\r\nczNjcmV0\r\nSTAT\r\n");
    const std::string s = "\r\n---- Sending ----\r\n", r = "\r\n---- Received ----\r\n";
    // Traced per command: USER and STAT are logged as sent, PASS and AUTH PLAIN keep the command
    // and mask the argument, APOP keeps the user name and masks the rest, and the two lines inside
    // AUTH LOGIN become "****" alone.
    EXPECT_EQ(text(ls.getSessionLog()), r + "+OK ready\r\n" + s + "USER bob\r\n" + r + "+OK\r\n" + s +
                                            "PASS ****\r\n" + r + "+OK\r\n" + s + "APOP bob ****\r\n" + r +
                                            "+OK\r\n" + s + "AUTH PLAIN ****\r\n" + r +
                                            "+OK\r\n" + s + "AUTH LOGIN\r\n" + r + "+ \r\n" + s + "****\r\n" + r +
                                            "+ \r\n" + s + "****\r\n" + r + "+OK\r\n" + s + "STAT\r\n" + r +
                                            "+OK\r\n");
    // Closing drops the Socket2 that the LoggedSocket2 held.
    EXPECT_TRUE(ls.isSocketNull());

    // Asked for, the credentials stay in clear.
    DataBuffer clear;
    bool inAuth = false;
    // Called directly on the 27-byte header line with inAuth false, the value after Basic is still
    // replaced by "****".
    maskCredentials(reinterpret_cast<const unsigned char *>("Authorization: Basic dTpw\r\n"), 27, inAuth, clear);
    EXPECT_EQ(text(clear), "Authorization: Basic ****\r\n");
}

TEST(LoggedSocket2, ReadNToOutputAndReadAhead)
{
    Listener l;
    std::atomic<bool> more{false};
    // The peer holds back "12345" until more is set, so the buffer can be checked while only the
    // 25 bytes are available.
    l.serveOne([&](int fd) {
        writeAll(fd, std::string(25, 'a'));
        while (!more.load())
            std::this_thread::yield();
        writeAll(fd, "12345");
    });
    LoggedSocket2 ls;
    ls.setKeepSessionLog(true);
    _clsTls settings;
    SocketParams p(nullptr);
    InfoLog log;
    ASSERT_TRUE(ls.connect(HostText("127.0.0.1"), l.port(), false, settings, 5000, p, log));
    DataBuffer first;
    ASSERT_TRUE(ls.getSocket2()->receiveN(first, 25, 4096, 5000, p, log));
    // Putting the 25 received bytes back fills the read-ahead buffer; readNToDb(10) is then served
    // from it alone, leaving the 15 checked below.
    ls.getSocket2()->putBackReceived(first.getData(), first.getSize());
    DataBuffer out;
    ASSERT_TRUE(ls.readNToDb(10, out, 5000, p, log));
    EXPECT_EQ(text(out), std::string(10, 'a'));
    EXPECT_EQ(ls.getSocket2()->getReceiveBuffer()->getViewSize(), 15u) << "nothing received, 15 left";
    out.clear();
    more = true;
    // The 20 bytes are the 15 left in the read-ahead buffer plus the 5 the peer now sends.
    ASSERT_TRUE(ls.readNToDb(20, out, 5000, p, log));
    EXPECT_EQ(text(out), std::string(15, 'a') + "12345");
    // The peer has closed after its bytes: with acceptClose what came is enough, without it fails.
    l.join();
    DataBuffer got;
    OutputDataBuffer sink(got);
    // Nothing more can arrive, so the 10 bytes cannot be read; the failure also drops the socket
    // and records it in the session log.
    EXPECT_FALSE(ls.readNToOutput(10, &sink, false, false, 2000, p, log));
    EXPECT_TRUE(ls.isSocketNull()) << "the lost connection is dropped";
    EXPECT_NE(text(ls.getSessionLog()).find("---- Not Connected ----"), std::string::npos);
}

TEST(LoggedSocket2, AcceptCloseTakesAPartialAnswer)
{
    Listener l;
    l.serveOne([](int fd) { writeAll(fd, "12345"); });
    LoggedSocket2 ls;
    _clsTls settings;
    SocketParams p(nullptr);
    InfoLog log;
    ASSERT_TRUE(ls.connect(HostText("127.0.0.1"), l.port(), false, settings, 5000, p, log));
    // Joining first means all five bytes are sent before the read; with acceptClose true, the
    // request for ten returns the five that arrived.
    l.join();
    DataBuffer got;
    OutputDataBuffer sink(got);
    EXPECT_TRUE(ls.readNToOutput(10, &sink, false, true, 2000, p, log));
    EXPECT_EQ(text(got), "12345");
}

TEST(LoggedSocket2, ProtocolFallbackOnTlsFailures)
{
    FakeTlsInstalled fake;
    // The retry runs with the fallback version for that one connection; the caller's
    // setting is what it was afterwards, whatever the reason.
    struct {
        int32_t reason;
        int32_t retryProtocol;
    } cases[] = {{128, 32}, {100, 33}};
    for (const auto &c : cases) {
        // Two queued failures make both attempts fail, so each case shows exactly one retry and
        // its protocol: reason 128 retries with 32, reason 100 with 33, and the settings read 331
        // again afterwards. Port 1 is never reached because the fake fails before connecting.
        FakeTls::failures.assign(2, c.reason);
        FakeTls::connects = 0;
        FakeTls::protocols.clear();
        LoggedSocket2 ls;
        _clsTls settings;
        settings.sslProtocol = 331;
        SocketParams p(nullptr);
        InfoLog log;
        EXPECT_FALSE(ls.connect(HostText("127.0.0.1"), 1, true, settings, 5000, p, log));
        EXPECT_EQ(FakeTls::connects, 2) << c.reason;
        EXPECT_EQ(FakeTls::protocols, (std::vector<int32_t>{331, c.retryProtocol})) << c.reason;
        EXPECT_EQ(settings.sslProtocol, 331) << c.reason;
        EXPECT_TRUE(ls.isSocketNull());
    }
}

TEST(LoggedSocket2, SendFileSkipsTheSessionLog)
{
    testsupport::TempFile file("payload.bin");
    std::string content(70000, '\0');
    // Each byte is i*7 cut to a char, so the content varies and a wrong offset or length would
    // show in the comparison.
    for (size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<char>(i * 7);
    ASSERT_TRUE(testsupport::writeFile(file.path(), content));
    Listener l;
    std::string received;
    l.serveOne([&](int fd) { received = readAll(fd); });
    LoggedSocket2 ls;
    ls.setKeepSessionLog(true);
    _clsTls settings;
    SocketParams p(nullptr);
    InfoLog log;
    ASSERT_TRUE(ls.connect(HostText("127.0.0.1"), l.port(), false, settings, 5000, p, log));
    // Sends 50000 bytes starting at offset 100; none of it appears in the session log, whose size
    // stays 0 even though keeping it is on.
    EXPECT_TRUE(ls.sendFile(file.path().c_str(), 100, 50000, settings, log, p));
    ls.closeSocket(false, false, 1000, log, nullptr, false);
    l.join();
    EXPECT_TRUE(received == content.substr(100, 50000));
    EXPECT_EQ(ls.getSessionLog().getSize(), 0u);
    InfoLog log2;
    // After closeSocket there is no connection to send on; a fresh log keeps the check to this
    // call's message.
    EXPECT_FALSE(ls.sendFile(file.path().c_str(), 0, 0, settings, log2, p));
    EXPECT_TRUE(log2.hasError("no socket connection."));
}

namespace {

// One channel of a tunnel, kept in memory: what is sent is recorded, what the test queues is
// read; the test sets the channel's fate.
struct FakeSshChannel : SshChannelLink {
    // sent collects everything sendData is given; incoming is handed over whole by the next
    // readData and then emptied.
    std::string sent;
    std::string incoming;
    bool tunnelUp = true;
    int32_t number = 100;
    // These three flags are reported by every readData, together with whatever data it hands over.
    bool eofAfterData = false;
    bool closeAfterData = false;
    bool disconnect = false;
    int closes = 0;
    // Points at the test's flag, which release sets, so a test can see whether the socket let go
    // of the channel.
    bool *released;
    explicit FakeSshChannel(bool *releasedFlag) : released(releasedFlag) {}

    bool isTunnelConnected(LogBase &) override { return tunnelUp; }
    int32_t channelNum() override { return number; }
    bool sendData(const void *b, uint32_t n, uint32_t, uint32_t, SocketParams &, LogBase &) override
    {
        sent.append(static_cast<const char *>(b), n);
        return true;
    }
    bool readData(DataBuffer &out, uint32_t, bool &eof, bool &closed, bool &gone, bool &disconnected,
                  SocketParams &, LogBase &) override
    {
        out.append(incoming.data(), static_cast<uint32_t>(incoming.size()));
        incoming.clear();
        eof = eofAfterData;
        closed = closeAfterData;
        gone = false;
        disconnected = disconnect;
        // Fails only when disconnect is set; EOF and close still count as a successful read of the
        // queued bytes.
        return !disconnect;
    }
    bool waitForData(SocketParams &, LogBase &) override { return !incoming.empty(); }
    // Sets the number to -1, which getSshChannelNum then reports for the closed channel.
    bool closeChannel(SocketParams &, LogBase &) override
    {
        ++closes;
        number = -1;
        return true;
    }
    void release() override { *released = true; }
};

} // namespace

TEST(Socket2, BytesTravelOverAnSshChannel)
{
    bool released = false;
    FakeSshChannel channel(&released);
    Held s;
    s->takeSshChannel(&channel);
    EXPECT_TRUE(s->usesSshTunnel());
    // Kind 3 is what the socket reports while it runs over the SSH channel.
    EXPECT_EQ(s->getConnectionKind(), 3);
    EXPECT_EQ(s->getSshChannelNum(), 100);
    SocketParams p(nullptr);
    InfoLog log;
    EXPECT_TRUE(s->sendAll("EHLO x\r\n", 8, 5000, log, p));
    EXPECT_EQ(channel.sent, "EHLO x\r\n");
    channel.incoming = "250 ok\r\n";
    StringBuffer crlf, reply;
    crlf.setString("\r\n");
    EXPECT_TRUE(s->receiveUntilMatchSb(crlf, reply, 5000, p, log));
    EXPECT_STREQ(reply.getString(), "250 ok\r\n");
    s->logConnectionType(log);
    EXPECT_TRUE(log.hasData("ConnectionType=TCP inside SSH Tunnel"));
    EXPECT_TRUE(s->isConnected(true, log));

    // Closing the connection closes only the channel; the tunnel stays.
    s->closeConnection(false, false, 1000, log, nullptr, false);
    EXPECT_EQ(channel.closes, 1);
    EXPECT_FALSE(released);
    // isConnected(true) asks about the channel and is now false; isConnected(false) still follows
    // tunnelUp, as the flip below shows.
    EXPECT_FALSE(s->isConnected(true, log));
    EXPECT_TRUE(s->isConnected(false, log)) << "the tunnel itself is still up";
    DataBuffer in;
    EXPECT_FALSE(s->receiveBytes(in, 4096, 1000, p, log));
    EXPECT_TRUE(log.hasError("No SSH channel for reading."));
    channel.tunnelUp = false;
    EXPECT_FALSE(s->isConnected(false, log));
    EXPECT_TRUE(log.hasInfo("SSH tunnel is not connected."));
}

TEST(Socket2, SshChannelEndings)
{
    bool released = false;
    FakeSshChannel channel(&released);
    Held s;
    s->takeSshChannel(&channel);
    SocketParams p(nullptr);
    InfoLog log;
    channel.incoming = "bye";
    channel.eofAfterData = true;
    DataBuffer in;
    // The read returns the queued bytes and reports the EOF through p.sshChannelEof.
    EXPECT_TRUE(s->receiveBytes(in, 4096, 1000, p, log));
    EXPECT_TRUE(p.sshChannelEof);
    EXPECT_TRUE(log.hasInfo("Received EOF on SSH channel."));
    // An EOF with nothing more reads as a connection the peer closed.
    EXPECT_FALSE(s->receiveBytes(in, 4096, 1000, p, log));
    EXPECT_TRUE(p.connectionClosed);
    channel.incoming = "end";
    channel.closeAfterData = true;
    // When Close arrives with data, the bytes are still returned; then the channel is closed once
    // and its number becomes -1.
    EXPECT_TRUE(s->receiveBytes(in, 4096, 1000, p, log));
    EXPECT_TRUE(log.hasInfo("Received Close on SSH channel."));
    // The server ended the channel, not the tunnel: the next connection still goes through it.
    EXPECT_EQ(channel.closes, 1);
    EXPECT_FALSE(released);
    EXPECT_TRUE(s->usesSshTunnel());
    EXPECT_EQ(s->getSshChannelNum(), -1);
    EXPECT_FALSE(s->receiveBytes(in, 4096, 1000, p, log));
    EXPECT_TRUE(log.hasError("No SSH channel for reading."));

    bool released2 = false;
    // A second channel that reports a disconnect; the failed read releases it, and the kind falls
    // back to 1.
    FakeSshChannel lost(&released2);
    lost.disconnect = true;
    s->takeSshChannel(&lost);
    EXPECT_FALSE(s->receiveBytes(in, 4096, 1000, p, log));
    EXPECT_TRUE(log.hasError("Disconnected from SSH server."));
    EXPECT_TRUE(released2);
    EXPECT_EQ(s->getConnectionKind(), 1);
}

TEST(LoggedSocket2, RunsOverAnSshChannel)
{
    bool released = false;
    FakeSshChannel channel(&released);
    LoggedSocket2 ls;
    ls.setKeepSessionLog(true);
    // A null channel is refused.
    EXPECT_FALSE(ls.useSshChannel(nullptr));
    ASSERT_TRUE(ls.useSshChannel(&channel));
    SocketParams p(nullptr);
    InfoLog log;
    EXPECT_TRUE(ls.sendAll("STAT\r\n", 6, 5000, log, p));
    channel.incoming = "+OK 1 5\r\n";
    StringBuffer crlf, reply;
    crlf.setString("\r\n");
    EXPECT_TRUE(ls.readUntilMatchSb(crlf, reply, 5000, p, log));
    EXPECT_STREQ(reply.getString(), "+OK 1 5\r\n");
    EXPECT_EQ(channel.sent, "STAT\r\n");
    EXPECT_EQ(text(ls.getSessionLog()), "\r\n---- Sending ----\r\nSTAT\r\n\r\n---- Received ----\r\n+OK 1 5\r\n");
    // Releasing the Socket2 releases the channel it held.
    ls.releaseSocket2();
    EXPECT_TRUE(released) << "the connection gave up its hold on the channel";
}

namespace {

// A TLS channel that only records the time-outs it is given and sends as scripted: each
// send moves at most `perSend` bytes and then reports a time-out.
struct ScriptedTls : FakeTls {
    // Every send's time-out is appended here; a perSend of 0xFFFFFFFF lets each send move
    // everything.
    static inline std::vector<uint32_t> timeouts;
    static inline uint32_t perSend = 0xFFFFFFFF;
    static inline bool renegotiating = false;
    static inline std::string sentBytes;
    bool convertToTls(const StringBuffer &, _clsTls &, VorlaneSocket &, uint32_t, SocketParams &, LogBase &) override
    {
        return true;
    }
    bool sendBytes(const void *b, uint32_t n, uint32_t t, uint32_t &sent, SocketParams &p, LogBase &) override
    {
        timeouts.push_back(t);
        // Sends the smaller of n and perSend; a short send sets timedOut and fails.
        sent = n < perSend ? n : perSend;
        sentBytes.append(static_cast<const char *>(b), sent);
        if (sent < n) {
            p.timedOut = true;
            return false;
        }
        return true;
    }
    bool isRenegotiating() override { return renegotiating; }
};

struct ScriptedTlsConnection {
    ScriptedTlsConnection()
    {
        ScriptedTls::timeouts.clear();
        ScriptedTls::perSend = 0xFFFFFFFF;
        ScriptedTls::renegotiating = false;
        ScriptedTls::sentBytes.clear();
        // The factory is installed before the upgrade so that upgradeToTls gets a ScriptedTls. Its
        // convertToTls returns true without a TCP connection, so s becomes TLS with no network
        // involved.
        before = setTlsChannelFactory([]() -> TlsChannelLink * { return new ScriptedTls(); });
        _clsTls settings;
        SocketParams p(nullptr);
        LogNull log;
        EXPECT_TRUE(s->upgradeToTls(HostText("h"), settings, 1000, p, log));
        EXPECT_TRUE(s->isTls());
    }
    ~ScriptedTlsConnection() { setTlsChannelFactory(before); }
    Held s;
    TlsChannelFactory before;
};

} // namespace

TEST(Socket2, SendTimeoutRules)
{
    ScriptedTlsConnection c;
    SocketParams p(nullptr);
    InfoLog log;
    for (uint32_t t : {1500u, 0u, 3000u, 5000u})
        EXPECT_TRUE(c.s->sendAll("abc", 3, t, log, p));
    // Worked through: 1500 is raised to 3000, 0 passes as 0, and 3000 and 5000 are unchanged.
    EXPECT_EQ(ScriptedTls::timeouts, (std::vector<uint32_t>{3000, 0, 3000, 5000})) << "1 to 2999 ms become 3000";

    // A sink write that times out part-way is finished once more only for idle times below 1500 ms.
    ScriptedTls::perSend = 4;
    // With perSend 4, the 8-byte write first moves "1234" and times out. At idle 1499 one more
    // send moves "5678" and two time-outs are recorded; at 1500 there is no second send and the
    // write fails.
    for (uint32_t idle : {1499u, 1500u}) {
        ScriptedTls::timeouts.clear();
        ScriptedTls::sentBytes.clear();
        c.s->setIdleTimeoutMs(idle);
        const bool ok = c.s->writeBytes("12345678", 8, p, log);
        EXPECT_EQ(ok, idle == 1499) << idle;
        EXPECT_EQ(ScriptedTls::sentBytes, idle == 1499 ? "12345678" : "1234") << idle;
        EXPECT_EQ(ScriptedTls::timeouts.size(), idle == 1499 ? 2u : 1u) << idle;
    }
    InfoLog partial;
    // perSend is still 4, so half of the 8 bytes are sent and 4 are reported unsent.
    EXPECT_FALSE(c.s->sendBytesReportPartial("12345678", 8, 0, 1000, partial, p));
    EXPECT_TRUE(partial.hasError("Timeout after partial send."));
    EXPECT_TRUE(partial.hasData("numBytesUnsent=4"));
}

TEST(Socket2, SendsWaitForAnotherThreadsRenegotiation)
{
    // The FakeClock is created before the connection so that the renegotiation wait is counted by
    // clock.slept(); the expected 100 ms equals the time-out given to sendBytes.
    FakeClock clock;
    ScriptedTlsConnection c;
    ScriptedTls::renegotiating = true;
    SocketParams p(nullptr);
    InfoLog log;
    uint32_t sent = 0;
    EXPECT_FALSE(c.s->sendBytes("x", 1, 0, false, 100, sent, log, p));
    EXPECT_TRUE(log.hasError("Timeout waiting for another thread to finish renegotiation."));
    EXPECT_EQ(clock.slept(), 100u) << "steps of at most 10 ms up to the budget";
    // No send reached the channel, so the wait ended the call before any bytes went out.
    EXPECT_TRUE(ScriptedTls::timeouts.empty());

    AbortingEvent sink(1);
    ProgressMonitor pm(&sink, 1, 100, 0);
    // The same wait, now with a progress monitor over an AbortingEvent, is expected to end with
    // the abort message instead of the time-out.
    SocketParams aborting(&pm);
    InfoLog log2;
    EXPECT_FALSE(c.s->sendBytes("x", 1, 0, false, 100, sent, log2, aborting));
    EXPECT_TRUE(log2.hasError("Application aborted while waiting for another thread to finish renegotiation."));
}
