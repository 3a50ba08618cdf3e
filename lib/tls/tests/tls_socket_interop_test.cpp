// The connection object with the TLS layer installed: implicit TLS to openssl s_server, and
// STARTTLS on an open connection to a python server that upgrades after a plain-text command.
#include <gtest/gtest.h>

#include "lib/net/Socket2.h"
#include "lib/tls/tests/TlsTestClient.h"
#include "testsupport/TempFiles.h"

#include <fstream>

namespace vorlane::tlstest {
namespace {

// A connection object with what a connect needs: settings, parameters, a log, the host.
struct Socket2Ref {
    // Takes its own reference at once, which the destructor gives back. It installs the TLS layer
    // and trusts the test CA before any connect is tried, so each test that builds one can connect
    // straight away.
    Socket2Ref() : s(Socket2::createNew(0))
    {
        s->incRefCount();
        installTlsLayer();
        trustTestCa();
        host.setString("localhost");
    }
    ~Socket2Ref() { s->decRefCount(); }
    Socket2 *s;
    _clsTls settings;
    SocketParams params{nullptr};
    testsupport::RecordingLog log;
    StringBuffer host;
};

// Reads until receiveBytes fails, which happens once the peer has closed or after 10 s with no
// data. It uses a fresh SocketParams for each read and returns whatever arrived, which is empty if
// the first read fails.
std::string readAll(Socket2 &sock, LogBase &log)
{
    std::string text;
    for (;;) {
        DataBuffer got;
        SocketParams p(nullptr);
        if (!sock.receiveBytes(got, 65536, 10000, p, log))
            break;
        text.append(reinterpret_cast<const char *>(got.getData()), got.getSize());
    }
    return text;
}

TEST(Socket2Tls, ImplicitTls)
{
    TlsPeer server(TlsPeer::openssl("server-rsa", {"-www"}), &TlsPeer::opensslPort);
    ASSERT_TRUE(server.ready());
    Socket2Ref c;
    // The true here, against the false in the STARTTLS test, has the connect itself run the TLS
    // handshake.
    ASSERT_TRUE(c.s->socket2Connect(c.host, server.port(), true, c.settings, 15000, c.params, c.log))
        << testing::PrintToString(c.log.errors);
    // The server is given no protocol option, so it negotiates its highest version.
    EXPECT_EQ(std::string(c.settings.negotiatedTlsVersion.getString()), "TLS 1.3");
    // 18 is the length of the request: "GET " (4) plus "/ " (2) plus "HTTP/1.0" (8) plus two CRLFs
    // (4).
    ASSERT_TRUE(c.s->sendAll("GET / HTTP/1.0\r\n\r\n", 18, 10000, c.log, c.params));
    EXPECT_NE(readAll(*c.s, c.log).find("HTTP/1.0 200 ok"), std::string::npos);
}

// The server picks a free port and prints it in an ACCEPT line, which the port reader is given. It
// sends a greeting, reads one line a byte at a time, and answers "220 go ahead" only to an exact
// "STARTTLS\r\n". It starts TLS whatever the reply was, echoes one line with its protocol version,
// and sends close_notify before closing.
const char *kStartTlsServer = R"PY(
import socket, ssl, sys, os
cert, key = sys.argv[1], sys.argv[2]
ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
ctx.load_cert_chain(cert, key)
srv = socket.socket()
srv.bind(('127.0.0.1', 0))
srv.listen(1)
print('ACCEPT 127.0.0.1:%d' % srv.getsockname()[1], flush=True)
conn, _ = srv.accept()
conn.sendall(b'220 ready\r\n')
line = b''
while not line.endswith(b'\n'):
    line += conn.recv(1)
conn.sendall(b'220 go ahead\r\n' if line == b'STARTTLS\r\n' else b'500 no\r\n')
tls = ctx.wrap_socket(conn, server_side=True)
data = b''
while not data.endswith(b'\n'):
    data += tls.recv(100)
tls.sendall(b'secure: ' + data + tls.version().encode() + b'\n')
tls.unwrap()
tls.close()
)PY";

TEST(Socket2Tls, StartTlsUpgradesAnOpenConnection)
{
    testsupport::TempDir dir("starttls");
    const std::string script = dir.path() + "/server.py";
    std::ofstream(script) << kStartTlsServer;
    TlsPeer server({"/usr/bin/python3", script, dataFile("server-rsa.pem"), dataFile("server-rsa.key")},
                   &TlsPeer::opensslPort);
    ASSERT_TRUE(server.ready()) << server.output();
    Socket2Ref c;
    Socket2 *sock = c.s;
    SocketParams &params = c.params;
    testsupport::RecordingLog &log = c.log;
    // false gives a plain connection, so the greeting and the STARTTLS exchange go over cleartext.
    ASSERT_TRUE(sock->socket2Connect(c.host, server.port(), false, c.settings, 15000, params, log));
    StringBuffer line, crlf;
    crlf.setString("\r\n");
    // Reads the "220 ready" greeting up to its CRLF.
    ASSERT_TRUE(sock->receiveUntilMatchSb(crlf, line, 10000, params, log));
    ASSERT_TRUE(sock->sendAll("STARTTLS\r\n", 10, 10000, log, params));
    // Clearing is needed, or the second reply would be appended after the greeting.
    line.clear();
    ASSERT_TRUE(sock->receiveUntilMatchSb(crlf, line, 10000, params, log));
    ASSERT_TRUE(std::string(line.getString()).find("220 go ahead") != std::string::npos) << line.getString();
    // The upgrade runs over the already open connection, after the server has said go ahead and
    // before it starts its side.
    ASSERT_TRUE(sock->upgradeToTls(c.host, c.settings, 15000, params, log)) << testing::PrintToString(log.errors);
    ASSERT_TRUE(sock->sendAll("hello\n", 6, 10000, log, params));
    // The whole reply arrives because readAll stops only after the server has closed.
    EXPECT_EQ(readAll(*sock, log), "secure: hello\nTLSv1.3\n");
}

} // namespace
} // namespace vorlane::tlstest
