// The client against gnutls-serv: a second, independent server implementation.
#include <gtest/gtest.h>

#include "lib/tls/tests/TlsTestClient.h"

#include <memory>

namespace vorlane::tlstest {
namespace gnutls_interop {

// One scenario: cert is the base name of the .pem/.key pair, priority is the gnutls priority
// string passed as --priority=, and version and suite are the exact strings the client must
// report.
struct Case {
    const char *label;
    const char *cert;
    const char *priority;
    const char *version;
    const char *suite;
};

// gtest prints a failing Case by its label through this.
void PrintTo(const Case &c, std::ostream *os) { *os << c.label; }

// gnutls-serv cannot pick its own port: take a free one and retry when another process got it first.
std::unique_ptr<TlsPeer> startGnutls(const Case &c)
{
    // Each of up to five attempts probes a free port and then launches the server on it. A peer
    // that is not ready is released at the end of the iteration, and a fresh port is tried.
    for (int attempt = 0; attempt < 5; ++attempt) {
        const int port = TlsPeer::probeFreePort();
        // The certificate and key paths are built by appending .pem and .key to the same base name
        // through dataFile.
        auto peer = std::make_unique<TlsPeer>(
            std::vector<std::string>{"gnutls-serv", "--http", "-p", std::to_string(port), "--x509certfile",
                                     dataFile(std::string(c.cert) + ".pem"), "--x509keyfile",
                                     dataFile(std::string(c.cert) + ".key"), std::string("--priority=") + c.priority},
            &TlsPeer::gnutlsPort);
        if (peer->ready())
            return peer;
    }
    // Five failed attempts give nullptr, which the test turns into a failed assertion instead of a
    // crash.
    return nullptr;
}

class GnutlsServer : public ::testing::TestWithParam<Case> {};

TEST_P(GnutlsServer, HandshakeAndRequest)
{
    const Case &c = GetParam();
    std::unique_ptr<TlsPeer> server = startGnutls(c);
    ASSERT_TRUE(server != nullptr);
    ClientRun run;
    // The HTTP/1.0 request is passed explicitly; gnutls-serv --http answers it with a 200 page.
    runClient(run, server->port(), {}, "GET / HTTP/1.0\r\n\r\n", "127.0.0.1");
    ASSERT_TRUE(run.connected) << testing::PrintToString(run.log.errors) << server->output();
    EXPECT_EQ(run.version, c.version);
    EXPECT_EQ(run.suite, c.suite);
    // The search is case-sensitive, and this server's status line reads "200 OK", unlike the "200
    // ok" that s_server sends.
    EXPECT_NE(run.response.find("HTTP/1.0 200 OK"), std::string::npos) << run.response;
}

// Every priority string starts from NORMAL and narrows it with -X-ALL:+Y pairs, so exactly one
// version, cipher, group, key exchange or MAC is left for the server to pick.
INSTANTIATE_TEST_SUITE_P(
    Suites, GnutlsServer,
    ::testing::Values(
        Case{"tls13", "server-rsa", "NORMAL", "TLS 1.3", "TLS_AES_128_GCM_SHA256"},
        Case{"tls13_chacha", "server-rsa", "NORMAL:-CIPHER-ALL:+CHACHA20-POLY1305", "TLS 1.3",
             "TLS_CHACHA20_POLY1305_SHA256"},
        Case{"tls13_secp384_retry", "server-ec384", "NORMAL:-GROUP-ALL:+GROUP-SECP384R1", "TLS 1.3",
             "TLS_AES_128_GCM_SHA256"},
        Case{"tls13_ed25519", "server-ed25519", "NORMAL", "TLS 1.3", "TLS_AES_128_GCM_SHA256"},
        Case{"tls12_ecdhe_rsa_gcm", "server-rsa", "NORMAL:-VERS-ALL:+VERS-TLS1.2:-CIPHER-ALL:+AES-256-GCM", "TLS 1.2",
             "TLS_ECDHE_RSA_WITH_AES_256_GCM_SHA384"},
        Case{"tls12_ecdhe_ecdsa_chacha", "server-ec256",
             "NORMAL:-VERS-ALL:+VERS-TLS1.2:-CIPHER-ALL:+CHACHA20-POLY1305", "TLS 1.2",
             "TLS_ECDHE_ECDSA_WITH_CHACHA20_POLY1305_SHA256"},
        Case{"tls12_cbc_etm", "server-rsa",
             "NORMAL:-VERS-ALL:+VERS-TLS1.2:-CIPHER-ALL:+AES-128-CBC:-MAC-ALL:+SHA1:-KX-ALL:+ECDHE-RSA", "TLS 1.2",
             "TLS_ECDHE_RSA_WITH_AES_128_CBC_SHA"},
        Case{"tls12_rsa_kx", "server-rsa", "NORMAL:-VERS-ALL:+VERS-TLS1.2:-KX-ALL:+RSA:-CIPHER-ALL:+AES-128-GCM",
             "TLS 1.2", "TLS_RSA_WITH_AES_128_GCM_SHA256"},
        Case{"tls11", "server-rsa", "NORMAL:-VERS-ALL:+VERS-TLS1.1:-CIPHER-ALL:+AES-128-CBC", "TLS 1.1",
             "TLS_ECDHE_RSA_WITH_AES_128_CBC_SHA"}),
    [](const ::testing::TestParamInfo<Case> &info) { return std::string(info.param.label); });

} // namespace gnutls_interop
} // namespace vorlane::tlstest
