// Our TLS server against openssl s_client and gnutls-cli on 127.0.0.1: TLS 1.0 to 1.2 with
// RSA, DHE and ECDHE key exchange, RSA, RSA-PSS and ECDSA certificates, the signature scheme
// and curve the client accepts, the extended master secret, the fallback signal, client
// certificates checked against the accepted CA, and renegotiation started by either side.
#include <gtest/gtest.h>

#include "lib/tls/tests/TlsTestServer.h"

#include <future>

namespace vorlane::tlstest {
namespace server_interop {

// Runs real client programs, openssl s_client and gnutls-cli, against TlsTestServer over loopback,
// then checks what the server negotiated and that data passes. sClient and gnutlsCli build the
// argument lists. Each Case row adds client options and names the certificate plus the version and
// suite strings the server's settings must report. ClientProcess starts the client before
// server.accept() runs the handshake; lines typed into the client reach the server through
// receiveUntil, and server.send output is awaited in the client's output. Further tests cover
// client certificates against an accepted CA, renegotiation from either side, the extended master
// secret, and refusals checked through server.reason and log text.
std::vector<std::string> sClient(int port, std::vector<std::string> extra)
{
    std::vector<std::string> a = {"openssl", "s_client", "-connect", "127.0.0.1:" + std::to_string(port),
                                  "-CAfile", dataFile("ca.pem"), "-verify_return_error", "-verify_ip",
                                  "127.0.0.1"};
    a.insert(a.end(), extra.begin(), extra.end());
    return a;
}

std::vector<std::string> gnutlsCli(int port, std::vector<std::string> extra)
{
    std::vector<std::string> a = {"gnutls-cli", "--port=" + std::to_string(port),
                                  "--x509cafile=" + dataFile("ca.pem")};
    a.insert(a.end(), extra.begin(), extra.end());
    // gnutls-cli takes the host as its last positional argument, after all options.
    a.push_back("127.0.0.1");
    return a;
}

// version and suite are the exact strings the server's settings must hold after the handshake.
struct Case {
    const char *label;
    const char *cert;
    bool gnutls;
    std::vector<std::string> clientArgs;
    const char *version;
    const char *suite;
};

void PrintTo(const Case &c, std::ostream *os) { *os << c.label; }

class ServerAgainstClient : public ::testing::TestWithParam<Case> {};

TEST_P(ServerAgainstClient, HandshakeAndDataBothWays)
{
    const Case &c = GetParam();
    TlsTestServer server(c.cert);
    // The client is started first and connects to the server's port; the accept below then runs
    // the handshake.
    ClientProcess client(c.gnutls ? gnutlsCli(server.port(), c.clientArgs) : sClient(server.port(), c.clientArgs));
    ASSERT_TRUE(client.started()) << client.output();
    ASSERT_TRUE(server.accept()) << testing::PrintToString(server.log.errors) << client.output();
    EXPECT_EQ(std::string(server.settings.negotiatedTlsVersion.getString()), c.version);
    EXPECT_EQ(std::string(server.settings.negotiatedCipherSuite.getString()), c.suite);
    // A line goes from client to server and then one back the other way, so protected records are
    // checked in both directions.
    client.type("hello from the client\n");
    EXPECT_EQ(server.receiveUntil("\n"), "hello from the client\n");
    ASSERT_TRUE(server.send("hello from the server\n"));
    EXPECT_TRUE(client.waitForOutput("hello from the server")) << client.output();
}

// Appended to an OpenSSL cipher string, this sets security level 0, which OpenSSL needs before it
// will offer TLS 1.0 or 1.1 with these suites.
const char *kLegacy = ":@SECLEVEL=0";

// Row notes: with no version flag s_client offers TLS 1.3 and still gets TLS 1.2.
// tls10_gcm_offered gets the CBC suite although a GCM suite is listed first. %NO_SESSION_HASH
// stops gnutls offering the extended master secret, and the handshake must still succeed. The
// RSA-PSS rows expect an ECDHE suite even where plain RSA is listed first.
INSTANTIATE_TEST_SUITE_P(
    Suites, ServerAgainstClient,
    ::testing::Values(
        // A client that offers TLS 1.3 gets TLS 1.2.
        Case{"offers_tls13", "server-rsa", false, {}, "TLS 1.2", "TLS_ECDHE_RSA_WITH_CHACHA20_POLY1305_SHA256"},
        Case{"tls12_ecdhe_rsa", "server-rsa", false, {"-tls1_2", "-cipher", "ECDHE-RSA-AES256-GCM-SHA384"},
             "TLS 1.2", "TLS_ECDHE_RSA_WITH_AES_256_GCM_SHA384"},
        Case{"tls12_ecdhe_p384_only", "server-rsa", false,
             {"-tls1_2", "-cipher", "ECDHE-RSA-AES128-GCM-SHA256", "-groups", "P-384"}, "TLS 1.2",
             "TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256"},
        Case{"tls12_dhe_rsa", "server-rsa", false, {"-tls1_2", "-cipher", "DHE-RSA-AES128-GCM-SHA256"}, "TLS 1.2",
             "TLS_DHE_RSA_WITH_AES_128_GCM_SHA256"},
        Case{"tls12_rsa_cbc_sha256", "server-rsa", false, {"-tls1_2", "-cipher", "AES128-SHA256"}, "TLS 1.2",
             "TLS_RSA_WITH_AES_128_CBC_SHA256"},
        Case{"tls12_rsa_gcm", "server-rsa", false, {"-tls1_2", "-cipher", "AES256-GCM-SHA384"}, "TLS 1.2",
             "TLS_RSA_WITH_AES_256_GCM_SHA384"},
        Case{"tls12_ecdhe_ecdsa", "server-ec256", false, {"-tls1_2"}, "TLS 1.2",
             "TLS_ECDHE_ECDSA_WITH_AES_128_GCM_SHA256"},
        Case{"tls11_ecdhe_rsa", "server-rsa", false,
             {"-tls1_1", "-cipher", std::string("ECDHE-RSA-AES128-SHA") + kLegacy}, "TLS 1.1",
             "TLS_ECDHE_RSA_WITH_AES_128_CBC_SHA"},
        Case{"tls10_dhe_rsa", "server-rsa", false, {"-tls1", "-cipher", std::string("DHE-RSA-AES256-SHA") + kLegacy},
             "TLS 1.0", "TLS_DHE_RSA_WITH_AES_256_CBC_SHA"},
        Case{"tls10_rsa", "server-rsa", false, {"-tls1", "-cipher", std::string("AES128-SHA") + kLegacy}, "TLS 1.0",
             "TLS_RSA_WITH_AES_128_CBC_SHA"},
        // A TLS 1.0 client that also offers GCM suites never gets one: they need TLS 1.2.
        Case{"tls10_gcm_offered", "server-rsa", false,
             {"-tls1", "-cipher", std::string("AES128-GCM-SHA256:AES256-SHA") + kLegacy}, "TLS 1.0",
             "TLS_RSA_WITH_AES_256_CBC_SHA"},
        Case{"gnutls_tls12", "server-rsa", true, {"--priority=NORMAL:-VERS-ALL:+VERS-TLS1.2"}, "TLS 1.2",
             "TLS_ECDHE_RSA_WITH_CHACHA20_POLY1305_SHA256"},
        Case{"gnutls_tls12_dhe", "server-rsa", true,
             {"--priority=NORMAL:-VERS-ALL:+VERS-TLS1.2:-KX-ALL:+DHE-RSA:-CHACHA20-POLY1305"}, "TLS 1.2",
             "TLS_DHE_RSA_WITH_AES_128_CBC_SHA"},
        Case{"gnutls_tls12_rsa", "server-rsa", true, {"--priority=NORMAL:-VERS-ALL:+VERS-TLS1.2:-KX-ALL:+RSA"},
             "TLS 1.2", "TLS_RSA_WITH_AES_128_CBC_SHA"},
        Case{"gnutls_tls11", "server-rsa", true, {"--priority=NORMAL:-VERS-ALL:+VERS-TLS1.1:%LATEST_RECORD_VERSION"},
             "TLS 1.1", "TLS_ECDHE_RSA_WITH_AES_128_CBC_SHA"},
        Case{"gnutls_ecdsa", "server-ec384", true, {"--priority=NORMAL:-VERS-ALL:+VERS-TLS1.2"}, "TLS 1.2",
             "TLS_ECDHE_ECDSA_WITH_AES_128_GCM_SHA256"},
        // The ServerKeyExchange signed with the scheme the client names.
        Case{"tls12_rsa_pss_rsae_signature", "server-rsa", false,
             {"-tls1_2", "-cipher", "ECDHE-RSA-AES128-GCM-SHA256", "-sigalgs", "rsa_pss_rsae_sha256"}, "TLS 1.2",
             "TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256"},
        Case{"tls12_dhe_rsa_sha384_signature", "server-rsa", false,
             {"-tls1_2", "-cipher", "DHE-RSA-AES128-GCM-SHA256", "-sigalgs", "RSA+SHA384"}, "TLS 1.2",
             "TLS_DHE_RSA_WITH_AES_128_GCM_SHA256"},
        Case{"tls12_ecdsa_sha512_signature", "server-ec256", false, {"-tls1_2", "-sigalgs", "ECDSA+SHA512"}, "TLS 1.2",
             "TLS_ECDHE_ECDSA_WITH_AES_128_GCM_SHA256"},
        // An RSA-PSS certificate: rsa_pss_pss_* signatures and ephemeral key exchange only.
        Case{"tls12_rsa_pss_certificate", "server-rsapss", false,
             {"-tls1_2", "-cipher", "AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256", "-sigalgs", "rsa_pss_pss_sha256"},
             "TLS 1.2", "TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256"},
        Case{"gnutls_rsa_pss_certificate", "server-rsapss", true, {"--priority=NORMAL:-VERS-ALL:+VERS-TLS1.2"},
             "TLS 1.2", "TLS_ECDHE_RSA_WITH_CHACHA20_POLY1305_SHA256"},
        // A fallback signal at the highest version we speak is harmless.
        Case{"tls12_fallback_signal", "server-rsa", false,
             {"-tls1_2", "-cipher", "ECDHE-RSA-AES128-GCM-SHA256", "-fallback_scsv"}, "TLS 1.2",
             "TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256"},
        Case{"gnutls_without_session_hash", "server-rsa", true,
             {"--priority=NORMAL:-VERS-ALL:+VERS-TLS1.2:%NO_SESSION_HASH"}, "TLS 1.2",
             "TLS_ECDHE_RSA_WITH_CHACHA20_POLY1305_SHA256"}),
    [](const ::testing::TestParamInfo<Case> &i) { return std::string(i.param.label); });

TEST(ServerClientCertificate, AcceptedOnlyFromTheAcceptedCaWithItsSignature)
{
    // accepted says whether server.accept() must succeed for this client invocation.
    struct Run {
        const char *label;
        bool gnutls;
        std::vector<std::string> args;
        bool accepted;
    };
    // The three key pairs are the client pair the server must accept, a foreign self-signed pair,
    // and a pair whose certificate carries a critical extension.
    const std::string cert = dataFile("client.pem"), key = dataFile("client.key");
    const std::string other = dataFile("selfsigned.pem"), otherKey = dataFile("selfsigned.key");
    const std::string critical = dataFile("client-critical.pem"), criticalKey = dataFile("client-critical.key");
    const std::vector<Run> runs = {
        {"openssl with cert", false, {"-tls1_2", "-cert", cert, "-key", key}, true},
        {"openssl tls1.1 with cert", false,
         {"-tls1_1", "-cipher", std::string("DEFAULT") + kLegacy, "-cert", cert, "-key", key}, true},
        {"gnutls with cert", true,
         {"--priority=NORMAL:-VERS-ALL:+VERS-TLS1.2", "--x509certfile=" + cert, "--x509keyfile=" + key}, true},
        {"openssl without cert", false, {"-tls1_2"}, false},
        // Same subject line as nothing we accept, and not signed by our CA.
        {"openssl with a foreign cert", false, {"-tls1_2", "-cert", other, "-key", otherKey}, false},
        // From our CA, but with a critical extension the server does not process.
        {"openssl with an unknown critical extension", false, {"-tls1_2", "-cert", critical, "-key", criticalKey},
         false},
    };
    // One CA certificate serves every run; each new server registers it, and the reference is
    // released after the loop.
    VorlaneX509 *ca = loadTestCert("ca");
    for (const Run &r : runs) {
        TlsTestServer server;
        // A fresh server per run, so one client's refusal cannot affect the next.
        server.channel.addAcceptableClientCa(ca);
        ClientProcess client(r.gnutls ? gnutlsCli(server.port(), r.args) : sClient(server.port(), r.args));
        ASSERT_TRUE(client.started()) << r.label;
        const bool ok = server.accept();
        EXPECT_EQ(ok, r.accepted) << r.label << testing::PrintToString(server.log.errors) << client.output();
        // On success, the first client certificate the engine holds must carry the expected
        // subject CN, and data must still flow afterwards.
        if (r.accepted && ok) {
            std::vector<VorlaneX509 *> certs = server.channel.engine().clientCerts();
            ASSERT_FALSE(certs.empty());
            XString cn;
            LogNull log;
            certs[0]->getSubjectCN(cn, log);
            EXPECT_STREQ(cn.getUtf8(), "Dispatchery Test Client");
            client.type("with certificate\n");
            EXPECT_EQ(server.receiveUntil("\n"), "with certificate\n");
        } else if (!r.accepted) {
            // Every refusal must end with the same reason value.
            EXPECT_EQ(server.reason, 121) << r.label;
        }
    }
    ca->decRefCount();
}

TEST(ServerRenegotiation, StartedByTheClientOrByTheServer)
{
    {
        // openssl s_client renegotiates when told "R"; the server answers it inside a receive.
        TlsTestServer server;
        // s_client treats an "R" line on its input as a request to renegotiate and prints
        // RENEGOTIATING.
        ClientProcess client(sClient(server.port(), {"-tls1_2"}));
        ASSERT_TRUE(client.started());
        ASSERT_TRUE(server.accept()) << testing::PrintToString(server.log.errors);
        client.type("before\n");
        EXPECT_EQ(server.receiveUntil("\n"), "before\n");
        client.type("R\n");
        ASSERT_TRUE(client.waitForOutput("RENEGOTIATING")) << client.output();
        client.type("after\n");
        // The renegotiation is handled inside this receive, so the line only arrives if the new
        // handshake succeeded.
        EXPECT_EQ(server.receiveUntil("\n"), "after\n") << testing::PrintToString(server.log.errors);
        ASSERT_TRUE(server.send("still here\n"));
        EXPECT_TRUE(client.waitForOutput("still here")) << client.output();
    }
    {
        // gnutls-cli asks for a new handshake right after the first one.
        TlsTestServer server;
        ClientProcess client(gnutlsCli(server.port(), {"--priority=NORMAL:-VERS-ALL:+VERS-TLS1.2", "--rehandshake"}));
        ASSERT_TRUE(client.started());
        ASSERT_TRUE(server.accept()) << testing::PrintToString(server.log.errors);
        // The new handshake runs inside the server's next receive.
        std::future<std::string> received = std::async(std::launch::async, [&] { return server.receiveUntil("\n"); });
        const bool rehandshake = client.waitForOutput("ReHandshake was completed");
        client.type("after gnutls\n");
        EXPECT_EQ(received.get(), "after gnutls\n");
        EXPECT_TRUE(rehandshake) << client.output() << testing::PrintToString(server.log.errors);
    }
    {
        // The server asks (HelloRequest) and runs the new handshake itself.
        TlsTestServer server;
        ClientProcess client(sClient(server.port(), {"-tls1_2"}));
        ASSERT_TRUE(client.started());
        ASSERT_TRUE(server.accept());
        SocketParams params(nullptr);
        // The server sends HelloRequest and drives the full handshake itself, with 15000 passed as
        // its limit; the typed line afterwards shows the connection still carries data.
        ASSERT_TRUE(server.channel.renegotiateAsServer(server.settings, 15000, params, server.log))
            << testing::PrintToString(server.log.errors) << client.output();
        client.type("after ours\n");
        EXPECT_EQ(server.receiveUntil("\n"), "after ours\n");
    }
}

// RFC 7627: offered, the extended master secret is used (both sides then derive the same keys
// from the session hash, so data flows).
TEST(ServerExtendedMasterSecret, UsedWhenTheClientOffersIt)
{
    TlsTestServer server;
    ClientProcess client(sClient(server.port(), {"-tls1_2"}));
    ASSERT_TRUE(client.started());
    ASSERT_TRUE(server.accept()) << testing::PrintToString(server.log.errors);
    client.type("with ems\n");
    EXPECT_EQ(server.receiveUntil("\n"), "with ems\n");
    // s_client's session summary reports whether the extended master secret was negotiated.
    EXPECT_TRUE(client.waitForOutput("Extended master secret: yes")) << client.output();
}

TEST(ServerRefusals, FallbackBelowOurHighestVersion)
{
    TlsTestServer server;
    // A TLS 1.1 client that sends the fallback signal to a server that speaks TLS 1.2.
    ClientProcess client(
        sClient(server.port(), {"-tls1_1", "-cipher", std::string("DEFAULT") + kLegacy, "-fallback_scsv"}));
    ASSERT_TRUE(client.started());
    EXPECT_FALSE(server.accept());
    EXPECT_TRUE(server.log.hasError("The client signals a fallback below the highest version this server supports."));
    // The client reports the inappropriate_fallback alert it received.
    EXPECT_TRUE(client.waitForOutput("inappropriate fallback")) << client.output();
}

// No suite fits what the certificate's key can sign for this client: handshake_failure.
TEST(ServerRefusals, CertificateTheClientCannotAccept)
{
    // Two runs: a P-384 certificate against a client that accepts only P-256, and an RSA-PSS
    // certificate against a client that offers no rsa_pss_pss scheme.
    struct Run {
        const char *cert;
        std::vector<std::string> args;
    } runs[] = {
        {"server-ec384", {"-tls1_2", "-groups", "P-256"}},
        {"server-rsapss", {"-tls1_2", "-sigalgs", "RSA+SHA256:rsa_pss_rsae_sha256"}},
    };
    for (const Run &r : runs) {
        TlsTestServer server(r.cert);
        ClientProcess client(sClient(server.port(), r.args));
        ASSERT_TRUE(client.started());
        EXPECT_FALSE(server.accept()) << r.cert;
        // Both refusals must give the same reason and a handshake_failure seen at the client.
        EXPECT_EQ(server.reason, 118) << r.cert;
        EXPECT_TRUE(client.waitForOutput("handshake failure")) << r.cert << client.output();
    }
}

TEST(ServerRefusals, NoVersionOrSuiteInCommon)
{
    {
        // A server held to TLS 1.2 refuses a TLS 1.0 client with protocol_version.
        TlsTestServer server;
        server.settings.sslProtocol = 33;
        ClientProcess client(sClient(server.port(), {"-tls1", "-cipher", std::string("DEFAULT") + kLegacy}));
        ASSERT_TRUE(client.started());
        EXPECT_FALSE(server.accept());
        // A version refusal gives 117; the suite refusal below gives 118, the same value as the
        // certificate refusals above.
        EXPECT_EQ(server.reason, 117);
        EXPECT_TRUE(server.log.hasError("Server requires higher TLS version than what client can accept."));
    }
    {
        // An ECDSA certificate cannot serve a client that offers only RSA key exchange.
        TlsTestServer server("server-ec256");
        // Only AES128-GCM-SHA256 is offered, a plain RSA key exchange suite that an ECDSA key
        // cannot serve.
        ClientProcess client(sClient(server.port(), {"-tls1_2", "-cipher", "AES128-GCM-SHA256"}));
        ASSERT_TRUE(client.started());
        EXPECT_FALSE(server.accept());
        EXPECT_EQ(server.reason, 118);
        EXPECT_TRUE(server.log.hasError("Unable to select suitable cipher suite."));
    }
}

} // namespace server_interop
} // namespace vorlane::tlstest
