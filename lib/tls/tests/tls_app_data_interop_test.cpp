// Application data through the client channel against openssl s_server: how a large send is
// cut into records, the peer's close-notify, a renegotiation the server asks for in the
// middle of the data, and our own close-notify at shutdown.
#include <gtest/gtest.h>

#include "lib/tls/tests/TlsTestClient.h"

#include "testsupport/TempFiles.h"

#include <fstream>
#include <sstream>

namespace vorlane::tlstest {
namespace {

struct Connected {
    SChannelVorlane channel;
    _clsTls settings;
    testsupport::RecordingLog log;

    bool connect(int port) { return connectLocalhost(channel, settings, port, log); }
    // One receive: the data, whether a renegotiation ran, whether close-notify arrived.
    bool receive(std::string &data, bool &renegotiated, bool &closeNotify, bool returnAfterRenegotiation = false)
    {
        DataBuffer got;
        SocketParams params(nullptr);
        const bool ok = channel.scReceiveBytes(got, 15000, returnAfterRenegotiation, renegotiated, params, log,
                                               closeNotify);
        data.assign(reinterpret_cast<const char *>(got.getData()), got.getSize());
        return ok;
    }
    std::string receiveUntil(const std::string &needle)
    {
        std::string all, part;
        bool r = false, c = false;
        while (all.find(needle) == std::string::npos && receive(part, r, c) && !part.empty())
            all += part;
        return all;
    }
};

// The lengths of the application-data records s_server's trace shows it received.
std::vector<int> receivedAppDataLengths(const std::string &trace)
{
    std::vector<int> lengths;
    std::istringstream in(trace);
    std::string line;
    bool inReceived = false, appData = false;
    while (std::getline(in, line)) {
        if (line.find("Received Record") != std::string::npos) {
            inReceived = true;
            appData = false;
        } else if (line.find("Sent Record") != std::string::npos) {
            inReceived = false;
        } else if (inReceived && line.find("Content Type = ApplicationData (23)") != std::string::npos) {
            appData = true;
        } else if (inReceived && appData && line.find("Length = ") != std::string::npos) {
            lengths.push_back(std::atoi(line.c_str() + line.find("Length = ") + 9));
            appData = false;
        }
    }
    return lengths;
}

TEST(ApplicationData, LargeSendIsCutIntoFullRecords)
{
    TlsPeer server(TlsPeer::openssl("server-rsa", {"-tls1_2", "-cipher", "ECDHE-RSA-AES128-GCM-SHA256", "-trace"}),
                   &TlsPeer::opensslPort);
    ASSERT_TRUE(server.ready());
    Connected c;
    ASSERT_TRUE(c.connect(server.port())) << testing::PrintToString(c.log.errors);
    const std::string payload(40000, 'x');
    uint32_t sent = 0;
    SocketParams params(nullptr);
    ASSERT_TRUE(c.channel.sendBytes(payload.data(), 40000, 15000, sent, params, c.log));
    EXPECT_EQ(sent, 40000u);
    // Sending nothing is no error and sends nothing.
    ASSERT_TRUE(c.channel.sendBytes(payload.data(), 0, 15000, sent, params, c.log));
    EXPECT_EQ(sent, 0u);
    // A last short record: once s_server prints it, the ones before it are in its trace.
    ASSERT_TRUE(c.channel.sendBytes("END-OF-TEST\n", 12, 15000, sent, params, c.log));
    ASSERT_TRUE(server.waitForOutput("END-OF-TEST"));
    std::vector<int> lengths = receivedAppDataLengths(server.output());
    ASSERT_GE(lengths.size(), 3u);
    lengths.resize(3);
    // GCM adds an 8-byte explicit nonce and a 16-byte tag to each plaintext fragment.
    EXPECT_EQ(lengths, (std::vector<int>{16384 + 24, 16384 + 24, 7232 + 24}));
}

// Sends a line, then its close-notify (unwrap), and waits for ours.
const char *kCloseNotifyServer = R"PY(
import socket, ssl, sys
ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
ctx.load_cert_chain(sys.argv[1], sys.argv[2])
srv = socket.socket()
srv.bind(('127.0.0.1', 0))
srv.listen(1)
print('ACCEPT 127.0.0.1:%d' % srv.getsockname()[1], flush=True)
conn, _ = srv.accept()
tls = ctx.wrap_socket(conn, server_side=True)
tls.sendall(b'last words\n')
tls.unwrap()
print('UNWRAPPED', flush=True)
conn.close()
)PY";

TEST(ApplicationData, PeerCloseNotifyEndsTheStreamAfterItsData)
{
    testsupport::TempDir dir("closenotify");
    const std::string script = dir.path() + "/server.py";
    std::ofstream(script) << kCloseNotifyServer;
    TlsPeer server({"/usr/bin/python3", script, dataFile("server-rsa.pem"), dataFile("server-rsa.key")},
                   &TlsPeer::opensslPort);
    ASSERT_TRUE(server.ready()) << server.output();
    Connected c;
    ASSERT_TRUE(c.connect(server.port())) << testing::PrintToString(c.log.errors);
    std::string data, all;
    bool renegotiated = false, closeNotify = false;
    // The data first, then (in the same call or the next) the close-notify: true both times.
    while (!closeNotify) {
        ASSERT_TRUE(c.receive(data, renegotiated, closeNotify)) << testing::PrintToString(c.log.events);
        all += data;
    }
    EXPECT_EQ(all, "last words\n");
    EXPECT_FALSE(c.receive(data, renegotiated, closeNotify));
    EXPECT_TRUE(c.log.hasError("Already received close-notify."));
}

TEST(ApplicationData, ServerRenegotiationInTheMiddleOfTheData)
{
    TlsPeer server(TlsPeer::openssl("server-rsa", {"-tls1_2"}), &TlsPeer::opensslPort);
    ASSERT_TRUE(server.ready());
    Connected c;
    ASSERT_TRUE(c.connect(server.port()));
    ASSERT_TRUE(server.waitForOutput("CIPHER is"));
    server.type("r\n");
    std::string data;
    bool renegotiated = false, closeNotify = false;
    ASSERT_TRUE(c.receive(data, renegotiated, closeNotify, true))
        << testing::PrintToString(c.log.events) << server.output();
    EXPECT_TRUE(renegotiated);
    server.type("after renegotiation\n");
    EXPECT_EQ(data + c.receiveUntil("\n"), "after renegotiation\n");
    uint32_t sent = 0;
    SocketParams params(nullptr);
    ASSERT_TRUE(c.channel.sendBytes("from the client\n", 16, 15000, sent, params, c.log));
    EXPECT_TRUE(server.waitForOutput("from the client")) << server.output();

    // Our close-notify is answered with the server's own.
    c.channel.shutdownChannel(false, true, 5000, c.log, nullptr);
    EXPECT_TRUE(c.channel.engine().closeNotifyReceived()) << server.output();
}

} // namespace
} // namespace vorlane::tlstest

namespace vorlane::tlstest {
namespace {

// Relays to a TLS server and packs the server's first flight (ServerHello up to
// ServerHelloDone) into one record, as some servers send it.
const char *kPackingProxy = R"PY(
import socket, struct, sys, threading
upstream_port = int(sys.argv[1])
srv = socket.socket()
srv.bind(('127.0.0.1', 0))
srv.listen(1)
print('ACCEPT 127.0.0.1:%d' % srv.getsockname()[1], flush=True)
client, _ = srv.accept()
server = socket.create_connection(('127.0.0.1', upstream_port))
def pump(a, b):
    try:
        while True:
            d = a.recv(65536)
            if not d:
                break
            b.sendall(d)
    except OSError:
        pass
    for s in (a, b):
        try:
            s.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
threading.Thread(target=pump, args=(client, server), daemon=True).start()
def read_exact(s, n):
    d = b''
    while len(d) < n:
        c = s.recv(n - len(d))
        if not c:
            raise EOFError
        d += c
    return d
def flight_done(hs):
    pos, last = 0, None
    while pos + 4 <= len(hs):
        n = int.from_bytes(hs[pos + 1:pos + 4], 'big')
        if pos + 4 + n > len(hs):
            return False
        last = hs[pos]
        pos += 4 + n
    return last == 14
pending, version = b'', b''
packed = False
try:
    while not packed:
        hdr = read_exact(server, 5)
        body = read_exact(server, int.from_bytes(hdr[3:5], 'big'))
        if hdr[0] != 22:
            client.sendall(hdr + body)
            continue
        version = hdr[1:3]
        pending += body
        if flight_done(pending):
            client.sendall(bytes([22]) + version + struct.pack('>H', len(pending)) + pending)
            print('PACKED %d' % len(pending), flush=True)
            packed = True
    pump(server, client)
except EOFError:
    pass
)PY";

TEST(HandshakeIntake, ServerFlightInOneRecord)
{
    for (const char *cipher : {"ECDHE-RSA-AES128-GCM-SHA256", "DHE-RSA-AES128-GCM-SHA256"}) {
        TlsPeer server(TlsPeer::openssl("server-rsa", {"-www", "-tls1_2", "-cipher", cipher}), &TlsPeer::opensslPort);
        ASSERT_TRUE(server.ready());
        testsupport::TempDir dir("packing");
        const std::string script = dir.path() + "/proxy.py";
        std::ofstream(script) << kPackingProxy;
        TlsPeer proxy({"/usr/bin/python3", script, std::to_string(server.port())}, &TlsPeer::opensslPort);
        ASSERT_TRUE(proxy.ready()) << proxy.output();
        ClientRun run;
        runClient(run, proxy.port());
        EXPECT_TRUE(run.connected) << cipher << testing::PrintToString(run.log.errors);
        EXPECT_NE(run.response.find("HTTP/1.0 200 ok"), std::string::npos) << cipher;
        EXPECT_TRUE(proxy.waitForOutput("PACKED")) << cipher << proxy.output();
    }
}

} // namespace
} // namespace vorlane::tlstest
