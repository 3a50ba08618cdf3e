/*
 * Runs VorlaneSocket over real loopback connections. Each test starts a Listener that serves one
 * connection on a thread, connects through connectTo, and checks the result, the SocketParams
 * flags and exact log lines. Name lookups go through TableResolver, which installs table-driven
 * hooks for its lifetime, so no test uses the machine's resolver and g_lookups counts every lookup
 * that reached the table. Time-outs, heartbeat aborts, half-close, throttling measured on a
 * FakeClock and the single-receiver rule are covered, and each test joins its listener thread
 * before ending.
 */
#include "lib/core/DataBuffer.h"
#include "lib/core/LogBase.h"
#include "lib/net/WinsockServices.h"
#include "platform/posix/CodePage.h"
#include "lib/net/tests/SocketTestUtil.h"

#include <gtest/gtest.h>
#include <netdb.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>

using namespace vorlane;
using namespace vorlane::nettest;

namespace {

// Deterministic pseudo-random bytes taken from the top byte of a running state. Different seeds
// give different data, so a dropped, repeated or reordered chunk shows up as a mismatch.
std::string pattern(size_t n, unsigned seed)
{
    std::string s(n, '\0');
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < n; ++i) {
        x = x * 1103515245u + 12345u;
        s[i] = static_cast<char>(x >> 24);
    }
    return s;
}

// Name lookups answered from a table, so no test depends on the machine's resolver: names
// ending ".v6only" give ::1, ".both" give ::1 then 127.0.0.1; everything else fails.
std::atomic<int> g_lookups{0};
uint32_t tableLookup(const char *host, const char *service, const addrinfo *hints, addrinfo **out)
{
    // Numeric requests pass straight to getaddrinfo and are not counted, so literal addresses
    // leave g_lookups at zero.
    if ((hints->ai_flags & AI_NUMERICHOST) != 0)
        return getaddrinfo(host, service, hints, out) == 0 ? 0 : 11001;
    ++g_lookups;
    const std::string h(host);
    addrinfo numeric = *hints;
    numeric.ai_flags |= AI_NUMERICHOST;
    auto ends = [&](const std::string &suffix) {
        // Needs a name longer than the suffix, so a bare .both or .v6only fails.
        return h.size() > suffix.size() && h.compare(h.size() - suffix.size(), suffix.size(), suffix) == 0;
    };
    if (ends(".v6only"))
        return getaddrinfo("::1", service, &numeric, out) == 0 ? 0 : 11001;
    if (ends(".both")) {
        addrinfo *v6 = nullptr, *v4 = nullptr;
        if (getaddrinfo("::1", service, &numeric, &v6) != 0 || getaddrinfo("127.0.0.1", service, &numeric, &v4) != 0)
            return 11001;
        addrinfo *last = v6;
        while (last->ai_next != nullptr)
            last = last->ai_next;
        last->ai_next = v4;
        *out = v6;
        return 0;
    }
    return 11001;
}
// Counts and fails every direct IPv4 lookup by name.
bool tableHostByName(const char *, uint32_t &, std::string &)
{
    ++g_lookups;
    return false;
}

class TableResolver {
public:
    // Resets g_lookups and installs the table hooks for this object's lifetime. The destructor
    // puts the previous hooks back even when an ASSERT leaves the test early.
    TableResolver()
    {
        g_lookups = 0;
        NameLookupHooks h;
        h.addrInfo = tableLookup;
        h.hostByNameIpv4 = tableHostByName;
        m_before = setNameLookupHooks(h);
    }
    ~TableResolver() { setNameLookupHooks(m_before); }

private:
    NameLookupHooks m_before;
};

bool connectTo(VorlaneSocket &sock, const char *host, int port, _clsTls &settings, SocketParams &p, LogBase &log)
{
    return sock.connectSocket(HostText(host), port, settings, p, log);
}

} // namespace

TEST(TcpSocket, ConnectsOverIpv4AndIpv6)
{
    TableResolver resolver;
    struct {
        const char *host;
        bool ipv6;
        int32_t family;
        const char *address;
    } cases[] = {
        {"127.0.0.1", false, 2, "127.0.0.1"},
        {"localhost", false, 2, "127.0.0.1"},
        {"[::1]", true, 23, "::1"},
        {"::1", true, 23, "::1"},
        {" http://127.0.0.1/ ", false, 2, "127.0.0.1"},
    };
    // Bracketed and bare IPv6, localhost and a padded URL all connect; the expected family and
    // peer address come from the table.
    for (const auto &c : cases) {
        Listener l(c.ipv6);
        l.serveOne([](int fd) { writeAll(fd, "hi"); });
        VorlaneSocket sock;
        _clsTls settings;
        SocketParams p(nullptr);
        InfoLog log;
        ASSERT_TRUE(connectTo(sock, c.host, l.port(), settings, p, log)) << c.host;
        EXPECT_EQ(sock.getFamily(), c.family) << c.host;
        EXPECT_STREQ(sock.getIpAddress().getString(), c.address) << c.host;
        char buf[2];
        uint32_t n = 2;
        EXPECT_TRUE(sock.receiveBytes(buf, n, false, 5000, p, log));
        EXPECT_EQ(std::string(buf, 2), "hi");
        StringBuffer me;
        int32_t myPort = 0;
        EXPECT_TRUE(sock.getSockName(me, myPort, log));
        // On loopback, the local address equals the peer address, and the local port is nonzero.
        EXPECT_STREQ(me.getString(), c.address);
        EXPECT_GT(myPort, 0);
        l.join();
    }
    EXPECT_EQ(g_lookups.load(), 0) << "literal addresses and localhost need no name lookup";
}

TEST(TcpSocket, PicksIpv4FirstThenIpv6)
{
    TableResolver resolver;
    struct {
        const char *host;
        bool ipv6Listener;
        int32_t family;
        bool ipv6Info;
    } cases[] = {{"only.v6only", true, 23, true}, {"dual.both", false, 2, false}};
    for (const auto &c : cases) {
        Listener l(c.ipv6Listener);
        l.serveOne([](int) {});
        VorlaneSocket sock;
        _clsTls settings;
        SocketParams p(nullptr);
        InfoLog log;
        log.setVerbose(true);
        ASSERT_TRUE(connectTo(sock, c.host, l.port(), settings, p, log)) << c.host;
        EXPECT_EQ(sock.getFamily(), c.family) << c.host;
        EXPECT_EQ(log.hasInfo("No IPv4 address found, checking for IPv6..."), c.ipv6Info) << c.host;
        l.join();
    }
    VorlaneSocket sock;
    _clsTls settings;
    SocketParams p(nullptr);
    InfoLog log;
    // Not in the table: reason 2, with the name-resolution flag set.
    EXPECT_FALSE(connectTo(sock, "missing.test", 25, settings, p, log));
    EXPECT_EQ(p.connectFailReason, 2);
    EXPECT_TRUE(p.nameResolutionFailed);
    EXPECT_TRUE(log.hasError("Domain to IP address resolution failed."));
}

TEST(TcpSocket, EmailAddressWarnsAndEmptyHostFails)
{
    TableResolver resolver;
    Listener l;
    l.serveOne([](int) {});
    VorlaneSocket sock;
    _clsTls settings;
    SocketParams p(nullptr);
    InfoLog log;
    // "user@127.0.0.1" is not an address; the warning is logged and the connect goes on.
    EXPECT_FALSE(connectTo(sock, "user@127.0.0.1", l.port(), settings, p, log));
    EXPECT_TRUE(log.hasError("It seems you are passing in an email address where a domain or IP address is needed?  "
                             "That's strange..."));
    InfoLog log2;
    // The same socket object connects again after the failed attempt.
    EXPECT_TRUE(connectTo(sock, "127.0.0.1", l.port(), settings, p, log2));
    l.join();

    InfoLog log3;
    // Spaces and a slash reduce to an empty host: reason 1.
    EXPECT_FALSE(connectTo(sock, " / ", 80, settings, p, log3));
    EXPECT_EQ(p.connectFailReason, 1);
    EXPECT_TRUE(log3.hasError("Cannot connect, hostname is zero length"));
}

TEST(TcpSocket, RefusedIsReasonSeven)
{
    int port;
    {
        Listener gone;
        port = gone.port();
    }
    for (const char *host : {"127.0.0.1", "::1"}) {
        VorlaneSocket sock;
        _clsTls settings;
        SocketParams p(nullptr);
        InfoLog log;
        EXPECT_FALSE(connectTo(sock, host, port, settings, p, log)) << host;
        EXPECT_EQ(p.connectFailReason, 7) << host;
        EXPECT_TRUE(sock.isInvalid()) << "no socket stays open";
    }
}

TEST(TcpSocket, UnansweredConnectTimesOutWithReasonSix)
{
    UnansweredListener l;
    VorlaneSocket sock;
    _clsTls settings;
    // The connect is never answered, so this 300 ms limit decides the outcome: reason 6 and
    // timedOut.
    settings.connectTimeoutMs = 300;
    SocketParams p(nullptr);
    InfoLog log;
    EXPECT_FALSE(connectTo(sock, "127.0.0.1", l.port(), settings, p, log));
    EXPECT_EQ(p.connectFailReason, 6);
    EXPECT_TRUE(p.timedOut);
    EXPECT_TRUE(log.hasError("timeout waiting for connect to complete;"));
    EXPECT_TRUE(log.hasData("failedWaitToConnect=Socket operation timeout."));
    EXPECT_TRUE(sock.isInvalid());
}

TEST(TcpSocket, HeartbeatAbortsTheConnectWait)
{
    UnansweredListener l;
    VorlaneSocket sock;
    _clsTls settings;
    // This 20 s connect limit must not be reached. The sink asks to abort at its second heartbeat,
    // and the call has to return within 10 s with reason 4 and aborted set.
    settings.connectTimeoutMs = 20000;
    AbortingEvent sink(2);
    ProgressMonitor pm(&sink, 60, 100, 0);
    SocketParams p(&pm);
    InfoLog log;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(connectTo(sock, "127.0.0.1", l.port(), settings, p, log));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_EQ(p.connectFailReason, 4);
    EXPECT_TRUE(p.aborted);
    EXPECT_TRUE(log.hasError("socket write aborted by application.."));
    // The monitor's info events include the target as SocketConnect=host:port.
    bool sawConnect = false;
    for (const auto &i : sink.infos)
        sawConnect = sawConnect || i == "SocketConnect=127.0.0.1:" + std::to_string(l.port());
    EXPECT_TRUE(sawConnect);
}

TEST(TcpSocket, LargeTransfersBothWays)
{
    // 24 MiB each way, more than the default 4 MiB receive buffer holds.
    const std::string up = pattern(24u << 20, 1);
    const std::string down = pattern(24u << 20, 2);
    for (bool ipv6 : {false, true}) {
        std::string received;
        Listener l(ipv6);
        l.serveOne([&](int fd) {
            // The peer sends on its own thread while it receives, and the client reads on a reader
            // thread while sendBytes runs. If either side only wrote, both would stall once the
            // buffers filled.
            std::thread sender([&] { writeAll(fd, down); });
            received.resize(up.size());
            size_t got = 0;
            while (got < up.size()) {
                const ssize_t k = ::recv(fd, &received[got], up.size() - got, 0);
                if (k <= 0)
                    break;
                got += static_cast<size_t>(k);
            }
            received.resize(got);
            sender.join();
        });
        VorlaneSocket sock;
        _clsTls settings;
        SocketParams p(nullptr);
        InfoLog log;
        ASSERT_TRUE(connectTo(sock, ipv6 ? "::1" : "127.0.0.1", l.port(), settings, p, log));
        std::string back(down.size(), '\0');
        std::thread reader([&] {
            SocketParams rp(nullptr);
            InfoLog rlog;
            uint32_t n = static_cast<uint32_t>(back.size());
            EXPECT_TRUE(sock.receiveBytes(back.data(), n, false, 20000, rp, rlog));
            EXPECT_EQ(n, back.size());
        });
        uint32_t sent = 0;
        EXPECT_TRUE(sock.sendBytes(up.data(), static_cast<uint32_t>(up.size()), 0, true, false, 20000, sent, log, p));
        EXPECT_EQ(sent, up.size());
        reader.join();
        l.join();
        EXPECT_TRUE(received == up) << (ipv6 ? "::1" : "127.0.0.1");
        EXPECT_TRUE(back == down) << (ipv6 ? "::1" : "127.0.0.1");
    }
}

TEST(TcpSocket, HalfCloseAndDrain)
{
    std::string got;
    Listener l;
    l.serveOne([&](int fd) {
        got = readAll(fd); // until our FIN
        writeAll(fd, pattern(100000, 3)); // the drain must read and drop this
    });
    VorlaneSocket sock;
    _clsTls settings;
    SocketParams p(nullptr);
    InfoLog log;
    log.setVerbose(true);
    ASSERT_TRUE(connectTo(sock, "127.0.0.1", l.port(), settings, p, log));
    uint32_t sent = 0;
    ASSERT_TRUE(sock.sendBytes("request", 7, 0, true, false, 5000, sent, log, p));
    // The first FIN succeeds; a second is logged as an error yet still returns true.
    EXPECT_TRUE(sock.sendFinOnly(log));
    EXPECT_TRUE(sock.isFinSent());
    EXPECT_TRUE(sock.sendFinOnly(log));
    EXPECT_TRUE(log.hasError("Already sent FIN."));
    uint32_t n = 100;
    char buf[100];
    EXPECT_TRUE(sock.receiveSome(buf, n, false, 5000, p, log)) << "the receive side stays open";
    // terminateConnection reads and drops the 100000 bytes the peer sends after our FIN until the
    // peer closes; the socket is invalid afterwards.
    EXPECT_TRUE(sock.terminateConnection(false, 5000, nullptr, log));
    // Either message is accepted, because the peer may finish its close before or during the
    // drain.
    EXPECT_TRUE(log.hasInfo("TCP connection cleanly closed by peer.") ||
                log.hasInfo("Cleanly terminated TCP connection."));
    EXPECT_TRUE(sock.isInvalid());
    l.join();
    EXPECT_EQ(got, "request");

    // A full termination sends the FIN itself and drains until the peer closes.
    Listener l2;
    l2.serveOne([&](int fd) {
        got = readAll(fd);
        writeAll(fd, "late reply");
    });
    VorlaneSocket sock2;
    InfoLog log2;
    log2.setVerbose(true);
    ASSERT_TRUE(connectTo(sock2, "127.0.0.1", l2.port(), settings, p, log2));
    ASSERT_TRUE(sock2.sendBytes("x", 1, 0, true, false, 5000, sent, log2, p));
    // With a limit of 0, the drain still runs until the peer closes, as both info lines below
    // show.
    EXPECT_TRUE(sock2.terminateConnection(false, 0, nullptr, log2));
    EXPECT_TRUE(log2.hasInfo("TCP connection cleanly closed by peer."));
    EXPECT_TRUE(log2.hasInfo("Cleanly terminated TCP connection."));
    l2.join();
    EXPECT_EQ(got, "x");
}

TEST(TcpSocket, AbortiveCloseResetsThePeer)
{
    std::atomic<int> peerErrno{0};
    Listener l;
    std::atomic<bool> closed{false};
    l.serveOne([&](int fd) {
        char b;
        // The peer reads only after the client has closed, so its pending recv reports how the
        // connection ended.
        while (!closed.load())
            std::this_thread::yield();
        if (::recv(fd, &b, 1, 0) < 0)
            peerErrno = errno;
    });
    VorlaneSocket sock;
    _clsTls settings;
    SocketParams p(nullptr);
    InfoLog log;
    // With this option and true passed to terminateConnection, the close resets the connection, so
    // the peer's recv fails with ECONNRESET.
    log.setOptions("AbortiveClose");
    ASSERT_TRUE(connectTo(sock, "127.0.0.1", l.port(), settings, p, log));
    EXPECT_TRUE(sock.terminateConnection(true, 0, nullptr, log));
    closed = true;
    l.join();
    EXPECT_EQ(peerErrno.load(), ECONNRESET);
}

TEST(TcpSocket, PeerCloseDuringReceive)
{
    Listener l;
    // The peer's handler returns at once, so the receive sees end of stream: connectionClosed is
    // set, the requested size is logged and the socket is invalidated.
    l.serveOne([](int) {});
    VorlaneSocket sock;
    _clsTls settings;
    SocketParams p(nullptr);
    InfoLog log;
    log.setVerbose(true);
    ASSERT_TRUE(connectTo(sock, "127.0.0.1", l.port(), settings, p, log));
    char buf[16];
    uint32_t n = sizeof buf;
    EXPECT_FALSE(sock.receiveSome(buf, n, false, 5000, p, log));
    EXPECT_TRUE(p.connectionClosed);
    EXPECT_TRUE(log.hasError("Connection closed by peer."));
    EXPECT_TRUE(log.hasData("maxToReceive=16"));
    EXPECT_TRUE(sock.isInvalid());
    l.join();
}

TEST(TcpSocket, PollOnceAndIdleTimeouts)
{
    Listener l;
    std::atomic<bool> done{false};
    l.serveOne([&](int) {
        while (!done.load())
            std::this_thread::yield();
    });
    VorlaneSocket sock;
    _clsTls settings;
    SocketParams p(nullptr);
    InfoLog log;
    ASSERT_TRUE(connectTo(sock, "127.0.0.1", l.port(), settings, p, log));
    char buf[16];
    uint32_t n = sizeof buf;
    // A single poll with no data times out and sets timedOut.
    EXPECT_FALSE(sock.receiveSome(buf, n, false, kPollOnceTimeout, p, log));
    EXPECT_TRUE(p.timedOut);
    n = sizeof buf;
    // A 120 ms idle wait times out too, and the time-out is the only failure recorded.
    EXPECT_FALSE(sock.receiveSome(buf, n, false, 120, p, log));
    EXPECT_TRUE(p.isTimeoutOnly());
    EXPECT_FALSE(sock.isInvalid()) << "a time-out leaves the connection open";

    // The peer reads nothing: poll-only sends stop with would-block once the buffers fill.
    const std::string block = pattern(1 << 20, 4);
    uint32_t sent = 0;
    bool wouldBlock = false;
    // Poll-only sends of 1 MiB blocks, at most 200 of them, run until one reports sendWouldBlock.
    // The peer never reads, so the kernel buffers fill well before the limit.
    for (int i = 0; i < 200 && !wouldBlock; ++i) {
        if (!sock.sendBytes(block.data(), static_cast<uint32_t>(block.size()), 0, true, true, 0, sent, log, p))
            wouldBlock = p.sendWouldBlock;
    }
    EXPECT_TRUE(wouldBlock);
    // An ordinary send into the full buffers then ends with the 150 ms idle time-out.
    EXPECT_FALSE(sock.sendBytes(block.data(), 100000, 0, true, false, 150, sent, log, p));
    EXPECT_TRUE(p.timedOut);
    EXPECT_TRUE(log.hasError("Socket send idle timeout"));
    done = true;
    l.join();
}

TEST(TcpSocket, OneReceiverAtATime)
{
    Listener l;
    std::atomic<bool> go{false};
    l.serveOne([&](int fd) {
        while (!go.load())
            std::this_thread::yield();
        writeAll(fd, "data");
    });
    VorlaneSocket sock;
    _clsTls settings;
    SocketParams p(nullptr);
    InfoLog log;
    ASSERT_TRUE(connectTo(sock, "127.0.0.1", l.port(), settings, p, log));
    std::atomic<bool> firstOk{false};
    std::thread first([&] {
        // The probe below may hold the socket for a moment just as this receiver starts: it is
        // then refused the same way, and simply starts again.
        for (;;) {
            SocketParams fp(nullptr);
            InfoLog flog;
            char buf[4];
            uint32_t n = 4;
            firstOk = sock.receiveBytes(buf, n, false, 10000, fp, flog) && std::string(buf, 4) == "data";
            if (firstOk || !flog.hasError("Another thread is already receiving on this socket."))
                return;
        }
    });
    // Retry until the first receiver is inside its call, then try a second receive.
    bool refused = false;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!refused && std::chrono::steady_clock::now() < until) {
        SocketParams sp(nullptr);
        InfoLog slog;
        char b;
        uint32_t one = 1;
        // A one-byte, single-poll probe. While the first receiver is inside its call, the probe is
        // refused with the message below.
        sock.receiveSome(&b, one, true, kPollOnceTimeout, sp, slog);
        refused = slog.hasError("Another thread is already receiving on this socket.");
        if (!refused)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(refused);
    // Only now does the peer write, so the first receiver has been waiting throughout the probing.
    go = true;
    first.join();
    EXPECT_TRUE(firstOk.load()) << "the first receiver is unaffected";
    l.join();
}

TEST(TcpSocket, LinesAndHeaderBlocks)
{
    Listener l;
    l.serveOne([](int fd) { writeAll(fd, "220 ready\r\nHTTP/1.1 200 OK\r\nA: b\r\n\r\nbody"); });
    VorlaneSocket sock;
    _clsTls settings;
    SocketParams p(nullptr);
    InfoLog log;
    ASSERT_TRUE(connectTo(sock, "127.0.0.1", l.port(), settings, p, log));
    DataBuffer line, header;
    // receiveLine returns one line including its CRLF. receiveUntilBlankLine returns the header
    // block through the blank line and leaves the body unread.
    EXPECT_TRUE(sock.receiveLine(line, 5000, log, p));
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(line.getData()), line.getSize()), "220 ready\r\n");
    EXPECT_TRUE(sock.receiveUntilBlankLine(header, 5000, log, p));
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(header.getData()), header.getSize()),
              "HTTP/1.1 200 OK\r\nA: b\r\n\r\n");
    char rest[4];
    uint32_t n = 4;
    EXPECT_TRUE(sock.receiveBytes(rest, n, false, 5000, p, log));
    EXPECT_EQ(std::string(rest, 4), "body") << "no byte after the blank line was consumed";
    l.join();
}

TEST(TcpSocket, BufferSizeRules)
{
    VorlaneSocket sock;
    LogNull log;
    // Cases run in order on one socket: 10000 is stored as 8192, 20000000 is held to 8388608, 100
    // leaves the previous 8388608 in place, and 4096 is kept.
    struct {
        int32_t size;
        int32_t stored;
    } cases[] = {{10000, 8192}, {20000000, 8388608}, {100, 8388608}, {4096, 4096}};
    for (const auto &c : cases) {
        sock.setSoRcvBuf(c.size, log);
        EXPECT_EQ(sock.getSoRcvBuf(), c.stored) << c.size;
    }
}

TEST(TcpSocket, SendThrottleHoldsTheRate)
{
    // The throttle's sleeps are summed on FakeClock and read back with slept().
    FakeClock clock;
    Listener l;
    l.serveOne([](int fd) { readAll(fd); });
    VorlaneSocket sock;
    _clsTls settings;
    SocketParams p(nullptr);
    InfoLog log;
    ASSERT_TRUE(connectTo(sock, "127.0.0.1", l.port(), settings, p, log));
    const int32_t limit = 100000;
    sock.setMaxSendBandwidth(limit);
    const std::string data = pattern(1500000, 5);
    clock.resetSlept();
    uint32_t sent = 0;
    ASSERT_TRUE(sock.sendBytes(data.data(), static_cast<uint32_t>(data.size()), 0, true, false, 20000, sent, log, p));
    // 1500000 bytes at a limit of 100000 should sum to about 15000 in slept(); the rate must fall
    // within 15 percent of the limit.
    const double rate = data.size() * 1000.0 / static_cast<double>(clock.slept());
    EXPECT_GT(rate, limit * 0.85);
    EXPECT_LT(rate, limit * 1.15);
    sock.terminateConnection(false, 2000, nullptr, log);
    l.join();
}

TEST(TcpSocket, ReceiveThrottleHoldsTheRate)
{
    FakeClock clock;
    const std::string data = pattern(1200000, 6);
    Listener l;
    l.serveOne([&](int fd) { writeAll(fd, data); });
    VorlaneSocket sock;
    _clsTls settings;
    SocketParams p(nullptr);
    InfoLog log;
    ASSERT_TRUE(connectTo(sock, "127.0.0.1", l.port(), settings, p, log));
    const int32_t limit = 80000;
    sock.setMaxRecvBandwidth(limit);
    clock.resetSlept();
    std::string got(data.size(), '\0');
    uint32_t n = static_cast<uint32_t>(got.size());
    ASSERT_TRUE(sock.receiveBytes(got.data(), n, false, 20000, p, log));
    EXPECT_TRUE(got == data);
    // 1200000 bytes at a limit of 80000 should likewise sum to about 15000 in slept().
    const double rate = data.size() * 1000.0 / static_cast<double>(clock.slept());
    EXPECT_GT(rate, limit * 0.85);
    EXPECT_LT(rate, limit * 1.15);
    l.join();
}

// A connection whose peer reads and writes nothing until the test ends, with a progress
// monitor that asks to abort at its third heartbeat.
struct SilentPeerConnection {
    Listener l;
    std::atomic<bool> done{false};
    VorlaneSocket sock;
    InfoLog log;
    AbortingEvent sink{3};
    ProgressMonitor pm{&sink, 50, 100, 0};
    // Operations pass p, whose monitor aborts. open() connects with its own p0 so that the
    // heartbeat does not abort the connect.
    SocketParams p{&pm};

    bool open()
    {
        l.serveOne([this](int) {
            while (!done.load())
                std::this_thread::yield();
        });
        _clsTls settings;
        SocketParams p0(nullptr);
        return connectTo(sock, "127.0.0.1", l.port(), settings, p0, log);
    }
    // Lets the peer's handler return, then joins it, so the listener thread ends with the test.
    ~SilentPeerConnection()
    {
        done = true;
        l.join();
    }
};

TEST(TcpSocket, HeartbeatAbortsAReceiveWait)
{
    SilentPeerConnection c;
    ASSERT_TRUE(c.open());
    char b[8];
    uint32_t n = sizeof b;
    // Timeout 0 with a silent peer: only the heartbeat abort can end the wait, and the connection
    // stays usable.
    EXPECT_FALSE(c.sock.receiveSome(b, n, false, 0, c.p, c.log));
    EXPECT_TRUE(c.p.aborted);
    EXPECT_TRUE(c.log.hasError("socket operation aborted by application"));
    EXPECT_TRUE(c.log.hasError("Socket recv aborted by application"));
    EXPECT_FALSE(c.sock.isInvalid()) << "an abort leaves the connection open";
}

// A large send goes to the kernel in long runs; against a peer that reads nothing, the
// abort check still ends it while it waits for room, and what went out is counted.
TEST(TcpSocket, AbortEndsALargeSendToAPeerThatDoesNotRead)
{
    SilentPeerConnection c;
    ASSERT_TRUE(c.open());
    const std::string data = pattern(16u << 20, 7);
    uint32_t sent = 0;
    // 16 MiB cannot all fit in the buffers of a peer that reads nothing, so the abort comes
    // mid-send and sent counts what the kernel took.
    EXPECT_FALSE(c.sock.sendBytes(data.data(), static_cast<uint32_t>(data.size()), 0, false, false, 0, sent, c.log, c.p));
    EXPECT_TRUE(c.p.aborted);
    EXPECT_TRUE(c.log.hasError("Socket send aborted by application"));
    EXPECT_GT(sent, 0u);
    EXPECT_LT(sent, data.size());
}

TEST(TcpSocket, NonAsciiNamesAreRetriedAsUtf8)
{
    // Static so the capture-less hook can reach it.
    static std::vector<std::string> asked;
    asked.clear();
    NameLookupHooks h;
    h.addrInfo = [](const char *host, const char *, const addrinfo *, addrinfo **) -> uint32_t {
        asked.emplace_back(host);
        return 11001;
    };
    NameLookupHooks before = setNameLookupHooks(h);
    // Code page 1252 is the ANSI code page for this scope, so the first attempt converts the name
    // to it.
    platform::ScopedAnsiCodePage cp1252(1252);
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *list = nullptr;
    InfoLog log;
    EXPECT_FALSE(getAddressInfo("b\xc3\xbc" "cher.test", 25, &hints, log, &list));
    setNameLookupHooks(before);
    // Exactly two tries, both failing, after which the host-not-found error is logged.
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[0], "b\xfc" "cher.test") << "first in the ANSI code page";
    EXPECT_EQ(asked[1], "b\xc3\xbc" "cher.test") << "then as UTF-8";
    EXPECT_TRUE(log.hasError("Failed to get host address info. (3)"));
    EXPECT_TRUE(log.hasData("SocketError=WSAHOST_NOT_FOUND No such host is known."));
}

TEST(TcpSocket, DualStackSocketsKeepAlive)
{
    Listener l(true);
    l.serveOne([](int) {});
    VorlaneSocket sock;
    _clsTls settings;
    SocketParams p(nullptr);
    InfoLog log;
    ASSERT_TRUE(connectTo(sock, "::1", l.port(), settings, p, log));
    sock.logSocketOptions(log);
    // Keep-alive is on by default for this IPv6 connection and can be switched off.
    EXPECT_TRUE(log.hasData("SO_KEEPALIVE=1"));
    EXPECT_TRUE(sock.setKeepAlive(false));
    InfoLog off;
    sock.logSocketOptions(off);
    EXPECT_TRUE(off.hasData("SO_KEEPALIVE=0"));
    l.join();
    VorlaneSocket none;
    EXPECT_FALSE(none.setKeepAlive(true)) << "no socket";
}
