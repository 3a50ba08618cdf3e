// What the proxy clients put on the wire and how they read answers, against small proxies
// written here that record the bytes and answer as the protocols allow.
#include "lib/core/DataBuffer.h"
#include "lib/net/Socket2.h"
#include "lib/net/tests/SocketTestUtil.h"

#include <gtest/gtest.h>

using namespace vorlane;
using namespace vorlane::nettest;

namespace {

// Reads until n bytes arrive or the peer closes or fails, returning only what came, so a short
// string signals an early end.
std::string recvExactly(int fd, size_t n)
{
    std::string s(n, '\0');
    size_t got = 0;
    while (got < n) {
        const ssize_t k = ::recv(fd, &s[got], n - got, 0);
        if (k <= 0)
            break;
        got += static_cast<size_t>(k);
    }
    s.resize(got);
    return s;
}

// Reads one byte at a time through the blank line ending the head, so nothing after the head is
// consumed; it returns early if the peer closes.
std::string recvHead(int fd)
{
    std::string s;
    char c;
    while (s.size() < 4 || s.compare(s.size() - 4, 4, "\r\n\r\n") != 0) {
        if (::recv(fd, &c, 1, 0) != 1)
            break;
        s += c;
    }
    return s;
}

// Sets only the HTTP proxy host and port; all other settings keep their defaults.
void proxySettings(_clsTls &settings, int port)
{
    XString x;
    x.setFromUtf8("127.0.0.1");
    settings.put_HttpProxyHostname(x);
    settings.put_HttpProxyPort(port);
}

} // namespace

TEST(ProxyWire, Socks4RequestCarriesTheResolvedAddress)
{
    for (const char *user : {"", "joe"}) {
        Listener proxy;
        std::string request;
        proxy.serveOne([&](int fd) {
            // A SOCKS4 request is 9 bytes plus the user name: version, command, 2-byte port,
            // 4-byte address, then the user and its terminating NUL.
            request = recvExactly(fd, 9 + std::strlen(user));
            // An 8-byte SOCKS4 reply granting the request, followed by "tunnel" as data from the
            // far side.
            writeAll(fd, std::string("\0\x5a\0\0\0\0\0\0", 8));
            writeAll(fd, "tunnel");
        });
        _clsTls settings;
        XString x;
        x.setFromUtf8("127.0.0.1");
        settings.put_SocksHostname(x);
        settings.put_SocksPort(proxy.port());
        x.setFromUtf8(user);
        settings.put_SocksUsername(x);
        VorlaneSocket sock;
        SocketParams p(nullptr);
        InfoLog log;
        StringBuffer resolved;
        ASSERT_TRUE(sock.socks4Connect(HostText("localhost"), 0x1234, 5000, settings, resolved, p, log)) << user;
        EXPECT_STREQ(resolved.getString(), "127.0.0.1");
        EXPECT_EQ(request, std::string("\x04\x01\x12\x34\x7f\0\0\x01", 8) + user + std::string(1, '\0'));
        char b[6];
        uint32_t n = 6;
        EXPECT_TRUE(sock.receiveBytes(b, n, false, 5000, p, log));
        EXPECT_EQ(std::string(b, 6), "tunnel") << "the 8-byte reply was read exactly";
        proxy.join();
    }
}

TEST(ProxyWire, Socks4DeniedAndMissingProxy)
{
    Listener proxy;
    proxy.serveOne([&](int fd) {
        recvExactly(fd, 9);
        // A SOCKS4 rejection code, which the client logs in decimal as 91.
        writeAll(fd, std::string("\0\x5b\0\0\0\0\0\0", 8));
    });
    _clsTls settings;
    XString x;
    x.setFromUtf8("127.0.0.1");
    settings.put_SocksHostname(x);
    settings.put_SocksPort(proxy.port());
    VorlaneSocket sock;
    SocketParams p(nullptr);
    InfoLog log;
    StringBuffer resolved;
    EXPECT_FALSE(sock.socks4Connect(HostText("127.0.0.1"), 80, 5000, settings, resolved, p, log));
    EXPECT_TRUE(log.hasError("SOCKS4 connect request denied."));
    EXPECT_TRUE(log.hasData("resultCode=91"));
    proxy.join();

    _clsTls none;
    InfoLog log2;
    // Settings without a SOCKS host fail before any connection is attempted.
    EXPECT_FALSE(sock.socks4Connect(HostText("127.0.0.1"), 80, 5000, none, resolved, p, log2));
    EXPECT_TRUE(log2.hasError("No SOCKS4 hostname and/or port"));
}

TEST(ProxyWire, ConnectRequestLinesAndChunkedAnswer)
{
    struct {
        int32_t port;
        const char *requestLine;
        const char *hostLine;
    } cases[] = {{80, "CONNECT target.test HTTP/1.1", "Host: target.test"},
                 {443, "CONNECT target.test:443 HTTP/1.1", "Host: target.test:443"}};
    for (const auto &c : cases) {
        Listener proxy;
        std::string head;
        proxy.serveOne([&](int fd) {
            head = recvHead(fd);
            // A chunked 200 answer carrying one 5-byte chunk and the last chunk, then "after" as
            // tunnel data that must stay unread.
            writeAll(fd, "HTTP/1.1 200 Connection established\r\nTransfer-Encoding: chunked\r\n\r\n"
                         "5\r\nhello\r\n0\r\n\r\nafter");
        });
        _clsTls settings;
        proxySettings(settings, proxy.port());
        VorlaneSocket sock;
        SocketParams p(nullptr);
        InfoLog log;
        ASSERT_TRUE(httpProxyConnect(false, sock, HostText("target.test"), c.port, 5000, settings, p, log));
        EXPECT_EQ(head, std::string(c.requestLine) +
                            "\r\nConnection: Keep-Alive\r\nProxy-Connection: Keep-Alive\r\n" + c.hostLine + "\r\n\r\n");
        EXPECT_TRUE(log.hasInfo("Reading chunked HTTP proxy response..."));
        char b[5];
        uint32_t n = 5;
        EXPECT_TRUE(sock.receiveBytes(b, n, false, 5000, p, log));
        EXPECT_EQ(std::string(b, 5), "after") << "the body was read to its end and no further";
        proxy.join();
    }
}

TEST(ProxyWire, Non200AnswerFails)
{
    Listener proxy;
    proxy.serveOne([&](int fd) {
        recvHead(fd);
        // A refusal whose 3-byte body is sized by Content-Length.
        writeAll(fd, "HTTP/1.1 403 Forbidden\r\nContent-Length: 3\r\n\r\nno!");
    });
    _clsTls settings;
    proxySettings(settings, proxy.port());
    VorlaneSocket sock;
    SocketParams p(nullptr);
    InfoLog log;
    EXPECT_FALSE(httpProxyConnect(false, sock, HostText("target.test"), 25, 5000, settings, p, log));
    EXPECT_TRUE(log.hasError("Non-success CONNECT response."));
    EXPECT_TRUE(log.hasData("firstResponseLine=HTTP/1.1 403 Forbidden"));
    proxy.join();

    _clsTls none;
    InfoLog log2;
    EXPECT_FALSE(httpProxyConnect(false, sock, HostText("target.test"), 25, 5000, none, p, log2));
    EXPECT_TRUE(log2.hasError("No HTTP proxy hostname and/or port"));
}

TEST(ProxyWire, MailSettingsTunnelAndHttpSettingsDoNot)
{
    // Mail settings use CONNECT even without TLS; HTTP-client settings connect to the proxy.
    for (bool httpClient : {false, true}) {
        Listener proxy;
        std::string head;
        proxy.serveOne([&](int fd) {
            head = recvHead(fd);
            // The proxy answers only a CONNECT head; a GET head gets no reply before the handler
            // returns.
            if (head.rfind("CONNECT ", 0) == 0)
                writeAll(fd, "HTTP/1.1 200 OK\r\n\r\n");
        });
        _clsTls settings;
        proxySettings(settings, proxy.port());
        settings.httpClientSettings = httpClient;
        Socket2 *s = Socket2::createNew(0);
        s->incRefCount();
        SocketParams p(nullptr);
        InfoLog log;
        ASSERT_TRUE(s->socket2Connect(HostText("mail.test"), 25, false, settings, 5000, p, log));
        // In HTTP-client mode the socket is connected directly to the proxy, so the client sends
        // its own 34-byte request for the proxy's recvHead to capture.
        if (httpClient)
            s->sendAll("GET http://mail.test/ HTTP/1.1\r\n\r\n", 34, 5000, log, p);
        // head is written on the proxy's thread, so it is read only after join.
        proxy.join();
        EXPECT_EQ(head.rfind(httpClient ? "GET " : "CONNECT mail.test:25 ", 0), 0u) << head;
        // viaProxy is set only when a CONNECT tunnel was made.
        EXPECT_EQ(p.viaProxy, !httpClient);
        s->decRefCount();
    }
}
