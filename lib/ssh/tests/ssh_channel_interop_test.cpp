// "direct-tcpip" channels through Debian's sshd on 127.0.0.1 to a local echo server: data
// both ways byte for byte, well past the 2 MiB windows of both sides, and the refusals.
#include "lib/core/LogBase.h"
#include "lib/core/XString.h"
#include "lib/net/ConnectionSettings.h"
#include "lib/net/SocketParams.h"
#include "lib/pubkey/OpenSshKey.h"
#include "lib/pubkey/PublicKey.h"
#include "lib/ssh/SshChannel.h"
#include "lib/ssh/SshReadParams.h"
#include "lib/ssh/SshTransport.h"
#include "lib/ssh/tests/SshKeygenKey.h"
#include "lib/ssh/tests/SshdServer.h"
#include "testsupport/RecordingLog.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstring>
#include <functional>
#include <algorithm>
#include <random>
#include <thread>

using namespace vorlane;
using namespace vorlane::testsupport;

namespace {

// A listener on 127.0.0.1 at a port of the kernel's choice whose first connection a thread
// serves with serve(fd); the connection is closed after.
class OneConnectionServer {
public:
    explicit OneConnectionServer(std::function<void(int)> serve) : m_serve(std::move(serve))
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        ::bind(m_fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
        ::listen(m_fd, 4);
        ::getsockname(m_fd, reinterpret_cast<sockaddr *>(&a), &len);
        m_port = ntohs(a.sin_port);
        m_thread = std::thread([this] {
            const int c = ::accept(m_fd, nullptr, nullptr);
            if (c < 0)
                return;
            m_serve(c);
            ::close(c);
        });
    }
    ~OneConnectionServer()
    {
        ::shutdown(m_fd, SHUT_RDWR);
        ::close(m_fd);
        m_thread.join();
    }
    int port() const { return m_port; }

private:
    std::function<void(int)> m_serve;
    int m_fd = -1;
    int m_port = 0;
    std::thread m_thread;
};

// Echoes every byte back.
struct EchoServer : OneConnectionServer {
    EchoServer()
        : OneConnectionServer([](int c) {
              char buf[65536];
              for (ssize_t n; (n = ::recv(c, buf, sizeof buf, 0)) > 0;)
                  for (ssize_t at = 0, w = 0; at < n; at += w)
                      if ((w = ::send(c, buf + at, static_cast<size_t>(n - at), MSG_NOSIGNAL)) <= 0)
                          return;
          })
    {
    }
};

// Sends a fixed pattern of n bytes as fast as the connection takes them.
struct SourceServer : OneConnectionServer {
    explicit SourceServer(size_t n)
        : OneConnectionServer([n](int c) {
              std::vector<unsigned char> buf(65536);
              for (size_t done = 0; done < n;) {
                  const size_t k = std::min(buf.size(), n - done);
                  for (size_t i = 0; i < k; ++i)
                      buf[i] = byteAt(done + i);
                  const ssize_t w = ::send(c, buf.data(), k, MSG_NOSIGNAL);
                  if (w <= 0)
                      return;
                  done += static_cast<size_t>(w);
              }
          })
    {
    }
    static unsigned char byteAt(size_t i) { return static_cast<unsigned char>((i * 7) % 251); }
};

// A transport logged in as root with a key sshd has been given.
struct Tunnel {
    explicit Tunnel(const SshdServer &server)
    {
        t = SshTransport::create();
        t->setHostname("127.0.0.1");
        t->setPort(static_cast<uint32_t>(server.port()));
        t->setIdleTimeoutMs(15000);
        t->setAcceptedHostKeyFingerprint(
            runCommand("ssh-keygen -l -E sha256 -f '" + hostKeys().path("ed25519") + ".pub' | cut -d' ' -f2")
                .out.substr(0, 50)
                .c_str());
    }
    ~Tunnel() { t->decRefCount(); }
    // Connects and logs in as root with a key made for, and authorized on, this server only.
    bool logInAsRoot(const SshdServer &server, _clsTls &settings, SocketParams &params)
    {
        TempDir dir("chkeys");
        KeygenKey userKey(dir, "ed25519", "");
        if (!userKey.loaded || !writeFile(server.authorizedKeysPath(), userKey.publicLine()) ||
            !t->connectAndSetup(settings, params, log))
            return false;
        XString user;
        user.setFromUtf8("root");
        int32_t code = 0;
        return t->sshAuthenticatePk(user, nullptr, userKey.key, code, params, log);
    }
    SshTransport *t;
    RecordingLog log;
};

std::string errorsOf(const RecordingLog &log)
{
    std::string all;
    for (const std::string &e : log.errors)
        all += e + "\n";
    return all.size() > 3000 ? all.substr(all.size() - 3000) : all;
}

} // namespace

TEST(SshChannelSshd, DirectTcpipEchoesDataBothWaysPastTheWindows)
{
    SshdServer server(hostKeys(), {"ed25519"}, "AllowTcpForwarding yes\nPermitRootLogin yes");
    ASSERT_TRUE(server.running()) << server.log();
    EchoServer echo;
    Tunnel tunnel(server);
    SocketParams params(nullptr);
    _clsTls settings;
    ASSERT_TRUE(tunnel.logInAsRoot(server, settings, params)) << server.log();

    SshChannel *channel = SshChannel::create();
    channel->m_channelType.setString("direct-tcpip");
    channel->m_targetHost.setString("127.0.0.1");
    channel->m_targetPort = static_cast<uint32_t>(echo.port());
    int32_t msgType = 0, num = -1;
    uint32_t reason = 0;
    StringBuffer description;
    bool disconnected = false;
    SshReadParams rp;
    tunnel.t->initReadParams(rp);
    ASSERT_TRUE(tunnel.t->sshTransportOpenChannel(channel, msgType, num, reason, description, rp, params, tunnel.log,
                                                  disconnected));
    EXPECT_EQ(msgType, 91);

    // 50 MB in rounds of 1 MiB sent, then read back whole.
    std::mt19937 rng(47);
    std::vector<unsigned char> block(1 << 20);
    const size_t total = 50u * 1000 * 1000;
    for (size_t done = 0; done < total;) {
        const size_t n = std::min(block.size(), total - done);
        for (size_t i = 0; i < n; ++i)
            block[i] = static_cast<unsigned char>(rng());
        ASSERT_TRUE(tunnel.t->channelSendData2(num, block.data(), static_cast<int32_t>(n), 0x8000, rp, params,
                                               tunnel.log));
        DataBuffer back;
        while (back.getSize() < n) {
            SshReadParams r;
            tunnel.t->initReadParams(r);
            r.m_channelNum = num;
            r.m_pDataPickup = &back;
            ASSERT_TRUE(tunnel.t->readChannelData(num, r, params, tunnel.log))
                << "after " << done << " + " << back.getSize() << "\n" << errorsOf(tunnel.log);
            ASSERT_FALSE(r.m_receivedClose);
        }
        ASSERT_EQ(back.getSize(), n);
        ASSERT_EQ(std::memcmp(back.getData(), block.data(), n), 0) << "at " << done;
        done += n;
    }
    SshReadParams closing;
    tunnel.t->initReadParams(closing);
    EXPECT_TRUE(tunnel.t->closeChannel(num, disconnected, closing, params, tunnel.log));
}

TEST(SshChannelSshd, RefusedForwardingReportsTheReason)
{
    SshdServer server(hostKeys(), {"ed25519"}, "AllowTcpForwarding no\nPermitRootLogin yes");
    ASSERT_TRUE(server.running()) << server.log();
    Tunnel tunnel(server);
    SocketParams params(nullptr);
    _clsTls settings;
    ASSERT_TRUE(tunnel.logInAsRoot(server, settings, params)) << server.log();
    SshChannel *channel = SshChannel::create();
    channel->m_channelType.setString("direct-tcpip");
    channel->m_targetHost.setString("127.0.0.1");
    channel->m_targetPort = 9;
    int32_t msgType = 0, num = -1;
    uint32_t reason = 0;
    StringBuffer description;
    bool disconnected = false;
    SshReadParams rp;
    tunnel.t->initReadParams(rp);
    EXPECT_FALSE(tunnel.t->sshTransportOpenChannel(channel, msgType, num, reason, description, rp, params, tunnel.log,
                                                   disconnected));
    EXPECT_EQ(msgType, 92);
    EXPECT_EQ(num, -1);
    EXPECT_EQ(reason, 1u);
    EXPECT_TRUE(tunnel.log.hasData("reasonCodeMeaning=Server says it is administratively prohibited."));
}

TEST(SshChannelSshd, AReaderThatFallsBehindHoldsBackTheSenderNotMemory)
{
    SshdServer server(hostKeys(), {"ed25519"}, "AllowTcpForwarding yes\nPermitRootLogin yes");
    ASSERT_TRUE(server.running()) << server.log();
    // Made before the tunnel, so the tunnel's end (which ends their connections) comes first.
    const size_t total = 16u << 20;
    SourceServer source(total);
    EchoServer echo;
    Tunnel tunnel(server);
    SocketParams params(nullptr);
    _clsTls settings;
    ASSERT_TRUE(tunnel.logInAsRoot(server, settings, params)) << server.log();
    auto open = [&](int port) {
        SshChannel *channel = SshChannel::create();
        channel->m_channelType.setString("direct-tcpip");
        channel->m_targetHost.setString("127.0.0.1");
        channel->m_targetPort = static_cast<uint32_t>(port);
        int32_t msgType = 0, num = -1;
        uint32_t reason = 0;
        StringBuffer description;
        bool disconnected = false;
        SshReadParams rp;
        tunnel.t->initReadParams(rp);
        EXPECT_TRUE(tunnel.t->sshTransportOpenChannel(channel, msgType, num, reason, description, rp, params,
                                                      tunnel.log, disconnected));
        return num;
    };
    // One channel pours 16 MB at us; nobody reads it while another channel is busy.
    const int32_t flood = open(source.port());
    const int32_t busy = open(echo.port());
    ASSERT_NE(flood, -1);
    ASSERT_NE(busy, -1);
    auto held = [&] {
        SshChannel *c = tunnel.t->channelPool().chkoutChannel(flood);
        const uint32_t n = c != nullptr ? c->m_received.getSize() : 0;
        if (c != nullptr)
            tunnel.t->channelPool().returnChannel(c);
        return n;
    };
    std::vector<unsigned char> block(65536, 0x5a);
    uint32_t mostHeld = 0;
    for (int round = 0; round < 100; ++round) {
        SshReadParams rp;
        tunnel.t->initReadParams(rp);
        ASSERT_TRUE(tunnel.t->channelSendData2(busy, block.data(), static_cast<int32_t>(block.size()), 0x8000, rp,
                                               params, tunnel.log));
        DataBuffer back;
        while (back.getSize() < block.size()) {
            SshReadParams r;
            tunnel.t->initReadParams(r);
            r.m_channelNum = busy;
            r.m_pDataPickup = &back;
            ASSERT_TRUE(tunnel.t->readChannelData(busy, r, params, tunnel.log)) << errorsOf(tunnel.log);
        }
        mostHeld = std::max(mostHeld, held());
    }
    // The flood stopped at the window it was granted, not at the end of its data.
    EXPECT_GT(mostHeld, 0u);
    EXPECT_LE(mostHeld, SshChannel::kDefaultWindow);

    // Read late, it all arrives, in order.
    DataBuffer all;
    for (;;) {
        SshReadParams r;
        tunnel.t->initReadParams(r);
        r.m_channelNum = flood;
        r.m_pDataPickup = &all;
        const bool ok = tunnel.t->readChannelData(flood, r, params, tunnel.log);
        if (!ok || r.m_receivedClose || r.m_receivedEof || all.getSize() >= total)
            break;
    }
    ASSERT_EQ(all.getSize(), total);
    const unsigned char *p = all.getData();
    size_t bad = total;
    for (size_t i = 0; i < total && bad == total; ++i)
        if (p[i] != SourceServer::byteAt(i))
            bad = i;
    EXPECT_EQ(bad, total) << "first differing byte";
    bool disconnected = false;
    SshReadParams closing;
    tunnel.t->initReadParams(closing);
    EXPECT_TRUE(tunnel.t->closeChannel(busy, disconnected, closing, params, tunnel.log));
}
