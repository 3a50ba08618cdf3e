// The client's checks of a real server's certificate, and its behaviour after the handshake
// (key updates, session tickets, renegotiation requests, record padding), against openssl.
#include <gtest/gtest.h>

#include "lib/tls/TlsClientCredentials.h"
#include "lib/tls/TlsSessionInfo.h"
#include "lib/tls/tests/TlsTestClient.h"
#include "testsupport/Process.h"

#include <thread>

namespace vorlane::tlstest {
namespace {

// One server that the client must refuse: `cert` names the certificate s_server presents, `host`
// is the name the client connects with and checks it against, and `error` is the exact message
// expected in the client's error log.
struct BadPeer {
    const char *label;
    const char *cert;
    const char *host;
    const char *error;
};

// gtest prints a parameter through this overload, so a failing case shows only its label instead
// of a dump of four pointers.
void PrintTo(const BadPeer &c, std::ostream *os) { *os << c.label; }

class CertificateCheck : public ::testing::TestWithParam<BadPeer> {};

TEST_P(CertificateCheck, RefusedWithAlertAndReason)
{
    const BadPeer &c = GetParam();
    // Each case runs under TLS 1.3 and TLS 1.2 with a fresh server per version, because the
    // certificate checks run on different handshake messages in the two versions.
    for (const char *version : {"-tls1_3", "-tls1_2"}) {
        TlsPeer server(TlsPeer::openssl(c.cert, {"-www", version}), &TlsPeer::opensslPort);
        ASSERT_TRUE(server.ready());
        ClientRun run;
        runClient(run, server.port(), {}, "GET / HTTP/1.0\r\n\r\n", c.host);
        EXPECT_FALSE(run.connected) << version;
        // Every case in this suite gives the same reason code, whether expiry, name or trust
        // failed, so the logged message on the next line is what tells the cases apart.
        EXPECT_EQ(run.reason, 106) << version;
        EXPECT_TRUE(run.log.hasError(c.error)) << version << testing::PrintToString(run.log.errors);
        // The server learns why: it reports the alert we sent.
        EXPECT_TRUE(server.waitForOutput("alert")) << server.output();
    }
}

// The name generator turns each label into the instance name, so labels must stay unique and use
// only letters, digits and underscores, as gtest requires.
INSTANTIATE_TEST_SUITE_P(
    BadServers, CertificateCheck,
    ::testing::Values(BadPeer{"expired", "server-expired", "localhost", "Server certificate verification failed."},
                      BadPeer{"wrong_name", "server-wrongname", "localhost",
                              "The server certificate does not match the host name."},
                      BadPeer{"self_signed", "selfsigned", "localhost", "Server certificate verification failed."},
                      BadPeer{"ip_not_in_san", "server-wrongname", "127.0.0.1",
                              "The server certificate does not match the host name."}),
    [](const ::testing::TestParamInfo<BadPeer> &info) { return std::string(info.param.label); });

TEST(CertificateCheck, IpAddressInSanAndVerificationOff)
{
    TlsPeer server(TlsPeer::openssl("server-rsa", {"-www"}), &TlsPeer::opensslPort);
    ASSERT_TRUE(server.ready());
    ClientRun byIp;
    // Dialling by address succeeds against server-rsa. Set against the "ip_not_in_san" case, which
    // refuses server-wrongname at the same address, this shows the address check passes when the
    // certificate lists the address.
    runClient(byIp, server.port(), {}, "GET / HTTP/1.0\r\n\r\n", "127.0.0.1");
    EXPECT_TRUE(byIp.connected) << testing::PrintToString(byIp.log.errors);

    TlsPeer self(TlsPeer::openssl("selfsigned", {"-www"}), &TlsPeer::opensslPort);
    ASSERT_TRUE(self.ready());
    ClientRun unchecked;
    // With verification switched off, the self-signed server that the "self_signed" case refuses
    // is accepted. No host argument is given here.
    runClient(unchecked, self.port(), [](_clsTls &s) { s.RequireSslCertVerify = false; });
    EXPECT_TRUE(unchecked.connected);
    // "200 ok" is the status line that s_server -www sends, so finding it proves application data
    // flowed, not just the handshake.
    EXPECT_NE(unchecked.response.find("200 ok"), std::string::npos);
}

TEST(CertificateCheck, PinnedKey)
{
    TlsPeer server(TlsPeer::openssl("server-rsa", {"-www"}), &TlsPeer::opensslPort);
    ASSERT_TRUE(server.ready());
    // The pin is the SHA-256 of the certificate's public key in DER form, written as hex. sed
    // drops the "name= " prefix that openssl dgst writes before the digest.
    const std::string pin = testsupport::runCommand("openssl x509 -in '" + dataFile("server-rsa.pem") +
                                                    "' -pubkey -noout | openssl pkey -pubin -outform DER | "
                                                    "openssl dgst -sha256 -hex | sed 's/.*= //'")
                                .out;
    // 65 is the 64 hex digits of a SHA-256 digest plus the newline the command output ends with.
    // The newline is kept in the pin passed below.
    ASSERT_EQ(pin.size(), 65u);
    ClientRun good, bad;
    // The pin set is written as "hash, encoding, value".
    runClient(good, server.port(), [&](_clsTls &s) { s.tlsPinSet.setFromUtf8(("sha256, hex, " + pin).c_str()); });
    EXPECT_TRUE(good.connected) << testing::PrintToString(good.log.errors);
    // Putting "00" in front leaves a value that no longer matches the key's hash. The refusal
    // carries its own reason code, distinct from the 106 of a failed certificate check.
    runClient(bad, server.port(), [&](_clsTls &s) { s.tlsPinSet.setFromUtf8(("sha256, hex, 00" + pin).c_str()); });
    EXPECT_FALSE(bad.connected);
    EXPECT_EQ(bad.reason, 126);
}

// Connects to an echoing s_server; the test types on the server's side.
struct EchoSession {
    // `settings` is handed to the connect call, and `log` collects the errors the tests print when
    // an assertion fails.
    SChannelVorlane channel;
    _clsTls settings;
    testsupport::RecordingLog log;
    bool connect(int port) { return connectLocalhost(channel, settings, port, log); }
    // Returns what a single receiveBytes call yields. On failure it returns "<failed>", so a
    // broken read shows up as a mismatched string in EXPECT_EQ rather than as a separate failure.
    std::string receive()
    {
        DataBuffer got;
        SocketParams params(nullptr);
        if (!channel.receiveBytes(got, 10000, params, log))
            return "<failed>";
        return std::string(reinterpret_cast<const char *>(got.getData()), got.getSize());
    }
    // The count of bytes sent is discarded; success is only the return value of sendBytes.
    bool send(const std::string &text)
    {
        uint32_t sent = 0;
        SocketParams params(nullptr);
        return channel.sendBytes(text.data(), static_cast<uint32_t>(text.size()), 10000, sent, params, log);
    }
};

TEST(AfterHandshake, KeyUpdateRequestedIsAnswered)
{
    TlsPeer server(TlsPeer::openssl("server-rsa", {"-tls1_3"}), &TlsPeer::opensslPort);
    ASSERT_TRUE(server.ready());
    EchoSession s;
    ASSERT_TRUE(s.connect(server.port())) << testing::PrintToString(s.log.errors);
    ASSERT_TRUE(server.waitForOutput("CIPHER is"));
    // s_server takes a line of its own as a command; a round trip keeps the next line apart.
    server.type("K\n");
    ASSERT_TRUE(s.send("ping\n"));
    ASSERT_TRUE(server.waitForOutput("ping"));
    server.type("after update\n");
    EXPECT_EQ(s.receive(), "after update\n");
    // Our answer switched our keys too: the server reads what we send under the new ones.
    ASSERT_TRUE(s.send("client speaks\n"));
    EXPECT_TRUE(server.waitForOutput("client speaks")) << server.output();
    // Lowercase "k" sends a KeyUpdate that requests no answer. The client only switches its read
    // keys, and the reply "second" must still decrypt.
    server.type("k\n");
    ASSERT_TRUE(s.send("pong\n"));
    ASSERT_TRUE(server.waitForOutput("pong"));
    server.type("second\n");
    EXPECT_EQ(s.receive(), "second\n");
}

TEST(AfterHandshake, RenegotiationRequestLeavesTheConnectionUsable)
{
    TlsPeer server(TlsPeer::openssl("server-rsa", {"-tls1_2"}), &TlsPeer::opensslPort);
    ASSERT_TRUE(server.ready());
    EchoSession s;
    ASSERT_TRUE(s.connect(server.port()));
    ASSERT_TRUE(server.waitForOutput("CIPHER is"));
    // In s_server, "r" asks for a renegotiation on this TLS 1.2 connection. The test only requires
    // that data still flows both ways afterwards, however the client handles the request.
    server.type("r\n");
    ASSERT_TRUE(s.send("ping\n"));
    ASSERT_TRUE(server.waitForOutput("ping"));
    server.type("still here\n");
    EXPECT_EQ(s.receive(), "still here\n");
    ASSERT_TRUE(s.send("and here\n"));
    EXPECT_TRUE(server.waitForOutput("and here"));
}

TEST(AfterHandshake, OneThreadSendsWhileAnotherReceives)
{
    // s_server -rev answers every line with the line reversed.
    for (const char *version : {"-tls1_3", "-tls1_2"}) {
        TlsPeer server(TlsPeer::openssl("server-rsa", {"-rev", version}), &TlsPeer::opensslPort);
        ASSERT_TRUE(server.ready());
        EchoSession s;
        ASSERT_TRUE(s.connect(server.port()));
        // The lines are numbered 100 to 299, so every line has the same width of three digits.
        constexpr int kLines = 200;
        std::string received;
        std::thread reader([&] {
            // The last line sent is "line-299" (100 + 199), and reversed it reads "992-enil".
            const std::string last = "992-enil\n";
            while (received.find(last) == std::string::npos) {
                const std::string got = s.receive();
                // Leaving the loop on a failed read lets the join below return; the comparison
                // then shows which lines went missing. The main thread reads `received` only after
                // that join.
                if (got == "<failed>")
                    break;
                received += got;
            }
        });
        std::string expected;
        for (int i = 0; i < kLines; ++i) {
            std::string line = "line-" + std::to_string(100 + i);
            ASSERT_TRUE(s.send(line + "\n"));
            // For example, "line-100" is expected back as "001-enil" followed by a newline.
            expected += std::string(line.rbegin(), line.rend()) + "\n";
        }
        reader.join();
        EXPECT_EQ(received, expected) << version;
    }
}

TEST(AfterHandshake, Tls13RecordPaddingIsRemoved)
{
    // With -record_padding 512, s_server pads each TLS 1.3 record to a multiple of 512 bytes. The
    // client must strip the zero padding and the inner content-type byte and hand back only the
    // seven typed bytes.
    TlsPeer server(TlsPeer::openssl("server-rsa", {"-tls1_3", "-record_padding", "512"}), &TlsPeer::opensslPort);
    ASSERT_TRUE(server.ready());
    EchoSession s;
    ASSERT_TRUE(s.connect(server.port()));
    ASSERT_TRUE(server.waitForOutput("CIPHER is"));
    server.type("padded\n");
    EXPECT_EQ(s.receive(), "padded\n");
}

TEST(ClientCertificate, SentWhenTheServerAsks)
{
    struct Row {
        const char *version;
        const char *cert;
        const char *subject;
    } rows[] = {{"-tls1_2", "client", "Dispatchery Test Client"},
                {"-tls1_1", "client", "Dispatchery Test Client"},
                {"-tls1_2", "client-ec256", "Dispatchery Test EC Client"},
                {"-tls1", "client-ec256", "Dispatchery Test EC Client"}};
    for (const Row &row : rows) {
        const char *version = row.version;
        // The capital "-Verify 1" makes s_server refuse a client without a certificate and check
        // any certificate it gets against ca.pem.
        std::vector<std::string> extra = {"-www", version, "-Verify", "1", "-CAfile", dataFile("ca.pem")};
        // For TLS 1.0 and 1.1, SECLEVEL=0 lets openssl offer the older suites those versions need.
        if (std::string(version) != "-tls1_2")
            extra.insert(extra.end(), {"-cipher", "DEFAULT:@SECLEVEL=0"});
        TlsPeer server(TlsPeer::openssl("server-rsa", extra), &TlsPeer::opensslPort);
        ASSERT_TRUE(server.ready());
        TlsClientCredentials *creds = TlsClientCredentials::create();
        testsupport::RecordingLog log;
        ASSERT_TRUE(creds->loadPem(readFile(dataFile(std::string(row.cert) + ".pem")).c_str(),
                                   readFile(dataFile(std::string(row.cert) + ".key")).c_str(), log));
        ClientRun run;
        runClient(run, server.port(), [&](_clsTls &st) { st.setClientCertObject(creds); });
        // Drops the test's reference to the credentials once the run has used them.
        creds->decRefCount();
        ASSERT_TRUE(run.connected) << version << testing::PrintToString(run.log.errors) << server.output();
        // The -www reply describes the session, including the subject of the client certificate
        // the server accepted.
        EXPECT_NE(run.response.find(row.subject), std::string::npos) << version << run.response;

        ClientRun without;
        runClient(without, server.port());
        // Either a failed handshake or a connection with no "200 ok" reply counts as the server
        // refusing a client that has no certificate.
        EXPECT_FALSE(without.connected && without.response.find("200 ok") != std::string::npos) << version;
    }
}

TEST(ClientCertificate, Tls13RequestAnsweredWithoutOne)
{
    // A server that asks but does not insist goes on with an empty certificate list.
    TlsPeer server(TlsPeer::openssl("server-rsa", {"-www", "-tls1_3", "-verify", "1"}), &TlsPeer::opensslPort);
    ASSERT_TRUE(server.ready());
    ClientRun run;
    runClient(run, server.port());
    ASSERT_TRUE(run.connected) << testing::PrintToString(run.log.errors);
    // s_server -www writes this phrase when the client's certificate list was empty.
    EXPECT_NE(run.response.find("no client certificate available"), std::string::npos) << run.response;
}

TEST(Resumption, Tls12SessionIsResumedWithItsIdentity)
{
    TlsPeer server(TlsPeer::openssl("server-rsa", {"-www", "-tls1_2"}), &TlsPeer::opensslPort);
    ASSERT_TRUE(server.ready());
    trustTestCa();
    TlsSessionInfo session;
    StringBuffer host;
    host.setString("localhost");
    {
        SChannelVorlane first;
        _clsTls settings;
        SocketParams params(nullptr);
        testsupport::RecordingLog log;
        ASSERT_TRUE(first.connectImplicitSsl(host, server.port(), settings, 15000, params, log));
        // A session that ends cleanly stays in the server's cache.
        uint32_t sent = 0;
        ASSERT_TRUE(first.sendBytes("GET / HTTP/1.0\r\n\r\n", 18, 10000, sent, params, log));
        DataBuffer got;
        // The -www server closes after its reply, so reading until receiveBytes fails drains the
        // whole response. Each chunk is discarded because only the session matters here.
        while (first.receiveBytes(got, 10000, params, log))
            got.clear();
        first.shutdownChannel(false, true, 1000, log, nullptr);
        ASSERT_TRUE(first.engine().getSessionInfo(session));
        session.m_serverCertVerified = first.serverCertVerified();
        EXPECT_TRUE(session.canResume());
    }
    SChannelVorlane second;
    _clsTls settings;
    SocketParams params(nullptr);
    params.resumeSession = true;
    params.sessionToResume = &session;
    testsupport::RecordingLog log;
    ASSERT_TRUE(second.connectImplicitSsl(host, server.port(), settings, 15000, params, log))
        << testing::PrintToString(log.errors);
    EXPECT_TRUE(second.engine().resumedSession()) << testing::PrintToString(log.errors);
    // The resumed connection keeps the checked identity of the session.
    EXPECT_TRUE(second.serverCertVerified());
    // The count of server certificates has to survive resumption too.
    EXPECT_EQ(second.engine().numServerCerts(), 1);
    uint32_t sent = 0;
    ASSERT_TRUE(second.sendBytes("GET / HTTP/1.0\r\n\r\n", 18, 10000, sent, params, log));
    std::string response;
    for (;;) {
        DataBuffer got;
        SocketParams p(nullptr);
        if (!second.receiveBytes(got, 10000, p, log))
            break;
        response.append(reinterpret_cast<const char *>(got.getData()), got.getSize());
    }
    // s_server -www confirms from its own side that the session was reused.
    EXPECT_NE(response.find("Reused, TLSv1.2"), std::string::npos) << response;

    second.shutdownChannel(true, true, 1000, log, nullptr);

    // A session is offered only to the host it was made with.
    SChannelVorlane other;
    SocketParams otherParams(nullptr);
    otherParams.resumeSession = true;
    otherParams.sessionToResume = &session;
    StringBuffer byAddress;
    byAddress.setString("127.0.0.1");
    testsupport::RecordingLog otherLog;
    ASSERT_TRUE(other.connectImplicitSsl(byAddress, server.port(), settings, 15000, otherParams, otherLog))
        << testing::PrintToString(otherLog.errors);
    EXPECT_FALSE(other.engine().resumedSession());
}

} // namespace
} // namespace vorlane::tlstest

namespace vorlane::tlstest {
namespace {

// The server writes its secrets in the key-log format; none of them may appear in our log,
// verbose as it is.
TEST(Secrets, NeverReachTheLog)
{
    for (const char *version : {"-tls1_3", "-tls1_2"}) {
        const std::string keylog = testsupport::uniqueTempPath("keylog.txt");
        TlsPeer server(TlsPeer::openssl("server-rsa", {"-www", version, "-keylogfile", keylog}), &TlsPeer::opensslPort);
        ASSERT_TRUE(server.ready());
        ClientRun run;
        run.log.setVerbose(true);
        runClient(run, server.port());
        ASSERT_TRUE(run.connected);
        std::string secrets = readFile(keylog);
        ::unlink(keylog.c_str());
        std::vector<std::string> values;
        for (const std::string &line : testsupport::splitLines(secrets)) {
            // Each key-log line ends with a space and the secret in hex. Requiring more than 32
            // characters after the last space keeps only long hex values and drops short or
            // malformed lines.
            const size_t sp = line.rfind(' ');
            if (sp != std::string::npos && line.size() - sp > 32)
                values.push_back(line.substr(sp + 1));
        }
        ASSERT_FALSE(values.empty()) << version;
        std::string all;
        for (const std::string &e : run.log.events)
            all += e + "\n";
        // The log is folded to lowercase so that a secret written there in capital hex digits
        // still matches the lowercase hex of the key log.
        for (char &c : all)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // This guards that verbose logging actually produced text; an empty log would make the
        // search below pass trivially.
        EXPECT_GT(all.size(), 100u);
        for (const std::string &v : values)
            EXPECT_EQ(all.find(v), std::string::npos) << version;
    }
}

} // namespace
} // namespace vorlane::tlstest
