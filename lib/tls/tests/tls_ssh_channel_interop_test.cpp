// TLS through a channel of an SSH tunnel: the connection object hands its channel to the TLS
// layer, which reads and writes through it. The channel here stands in for the SSH layer's:
// a TCP connection to openssl s_server behind the channel interface, so every TLS byte
// crosses that interface.
#include <gtest/gtest.h>

#include "lib/net/Socket2.h"
#include "lib/net/SshChannelLink.h"
#include "lib/tls/tests/TlsTestClient.h"

namespace vorlane::tlstest {
namespace {

// The channel wraps a plain TCP connection and counts bytes and closes. The test can then check
// that the TLS traffic and the close went through this interface.
struct TunnelChannel : SshChannelLink {
    VorlaneSocket sock;
    bool open = true;
    int closes = 0;
    uint64_t bytesIn = 0, bytesOut = 0;

    bool isTunnelConnected(LogBase &) override { return sock.isConnectedFlag(); }
    // Reports 100 while open and -1 once closeChannel has run.
    int32_t channelNum() override { return open ? 100 : -1; }
    bool sendData(const void *bytes, uint32_t n, uint32_t chunkSize, uint32_t idleTimeoutMs, SocketParams &params,
                  LogBase &log) override
    {
        // bytesOut grows by n even if the send fails. The call succeeds only when all n bytes went
        // out.
        uint32_t sent = 0;
        bytesOut += n;
        return sock.sendBytes(bytes, n, chunkSize, true, false, idleTimeoutMs, sent, log, params) && sent == n;
    }
    bool readData(DataBuffer &out, uint32_t idleTimeoutMs, bool &eof, bool &closed, bool &gone, bool &disconnected,
                  SocketParams &params, LogBase &log) override
    {
        // Flags are cleared first, so a call that succeeds with data reports none of them.
        eof = closed = gone = disconnected = false;
        // Reserves 4096 bytes at the end of out. receiveSome then sets n to the count actually
        // read, and addToSize makes only those bytes part of the buffer.
        unsigned char *space = out.getAppendSpace(4096);
        uint32_t n = 4096;
        if (space == nullptr || !sock.receiveSome(space, n, false, idleTimeoutMs, params, log))
            return false;
        // Zero bytes read means the peer closed, so this is signalled as eof and closed, not as an
        // error.
        if (n == 0)
            eof = closed = true;
        bytesIn += n;
        return out.addToSize(n);
    }
    bool waitForData(SocketParams &params, LogBase &log) override { return sock.waitForData(params, log); }
    bool closeChannel(SocketParams &, LogBase &log) override
    {
        ++closes;
        open = false;
        return sock.terminateConnection(false, 100, nullptr, log);
    }
    // Nothing to free, because the channel lives on the test's stack.
    void release() override {}
};

TEST(TlsOverSshChannel, UpgradeSendReceiveAndClose)
{
    installTlsLayer();
    trustTestCa();
    // -tls1_2 limits the server to TLS 1.2, which is checked below.
    TlsPeer server(TlsPeer::openssl("server-rsa", {"-www", "-tls1_2"}), &TlsPeer::opensslPort);
    ASSERT_TRUE(server.ready());
    TunnelChannel channel;
    _clsTls settings;
    SocketParams params(nullptr);
    testsupport::RecordingLog log;
    StringBuffer host;
    host.setString("localhost");
    // The TCP connection is made on the channel's own socket. Socket2 never connects by itself; it
    // only gets the channel.
    ASSERT_TRUE(channel.sock.connectSocket(host, server.port(), settings, params, log));
    Socket2 *s = Socket2::createNew(0);
    s->incRefCount();
    s->takeSshChannel(&channel);
    ASSERT_TRUE(s->upgradeToTls(host, settings, 15000, params, log)) << testing::PrintToString(log.errors);
    EXPECT_TRUE(s->isTls());
    EXPECT_TRUE(s->usesSshTunnel());
    s->logConnectionType(log);
    EXPECT_TRUE(log.hasEvent("D:ConnectionType=TLS inside SSH Tunnel"));
    EXPECT_STREQ(settings.negotiatedTlsVersion.getString(), "TLS 1.2");
    ASSERT_TRUE(s->sendAll("GET / HTTP/1.0\r\n\r\n", 18, 10000, log, params));
    std::string text;
    for (;;) {
        DataBuffer got;
        SocketParams p(nullptr);
        if (!s->receiveBytes(got, 65536, 10000, p, log))
            break;
        text.append(reinterpret_cast<const char *>(got.getData()), got.getSize());
    }
    EXPECT_NE(text.find("HTTP/1.0 200 ok"), std::string::npos);
    // Everything went through the channel, nothing around it.
    EXPECT_GT(channel.bytesIn, text.size());
    EXPECT_GT(channel.bytesOut, 18u);
    // Closing the connection must reach the channel's closeChannel.
    s->closeConnection(false, true, 1000, log, nullptr, false);
    EXPECT_GE(channel.closes, 1);
    // Gives back the reference taken after createNew.
    s->decRefCount();
}

} // namespace
} // namespace vorlane::tlstest
