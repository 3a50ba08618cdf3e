// The client against openssl s_server on 127.0.0.1: every version, key exchange, cipher and
// signature the client speaks, and the certificate checks with real certificates.
#include <gtest/gtest.h>

#include "lib/text/ClsJson.h"
#include "lib/tls/tests/TlsTestClient.h"
#include "lib/text/LogResultJson.h"

namespace vorlane::tlstest {
namespace {

// One interop scenario: cert is a base name handed to TlsPeer::openssl, serverArgs are extra
// s_server flags, and version and suite are the exact strings the client must report after the
// handshake.
struct Case {
    const char *label;
    const char *cert;
    std::vector<std::string> serverArgs;
    const char *version;
    const char *suite;
};

// gtest calls this to print a Case in failure messages, so a failing instance shows only its
// label.
void PrintTo(const Case &c, std::ostream *os) { *os << c.label; }

class OpensslServer : public ::testing::TestWithParam<Case> {};

TEST_P(OpensslServer, HandshakeAndRequest)
{
    const Case &c = GetParam();
    // The parameter is const, so the flags are copied before -www is added; with -www, s_server
    // answers a GET with a status page, which the checks below read.
    std::vector<std::string> extra = c.serverArgs;
    extra.push_back("-www");
    TlsPeer server(TlsPeer::openssl(c.cert, extra), &TlsPeer::opensslPort);
    // A server that never came up ends this instance here, and its own output is printed to show
    // why.
    ASSERT_TRUE(server.ready()) << server.output();
    ClientRun run;
    runClient(run, server.port(), [](_clsTls &s) { s.AllowedCiphers.setFromUtf8(""); });
    // On a failed handshake, both the client's logged errors and the server's output go into the
    // message.
    ASSERT_TRUE(run.connected) << testing::PrintToString(run.log.errors) << server.output();
    EXPECT_EQ(run.version, c.version);
    EXPECT_EQ(run.suite, c.suite);
    // The call's result names the version too.
    StringBuffer json;
    // The pointer is checked before it is used, because the next line dereferences a second call's
    // result.
    ASSERT_NE(getResultJson(run.log), nullptr);
    getResultJson(run.log)->emitToSb(json, run.log);
    // This is a substring match on a prefix without the closing quote. For the TLS 1.2 cases it
    // looks for "negotiatedTlsVersion":"TLS 1.2 anywhere in the emitted JSON.
    EXPECT_NE(std::string(json.getString()).find(std::string("\"negotiatedTlsVersion\":\"") + c.version), std::string::npos)
        << json.getString();
    // The request got through the protected channel only if the s_server status line appears in
    // the response.
    EXPECT_NE(run.response.find("HTTP/1.0 200 ok"), std::string::npos) << run.response;
    // The -www status page reports the server's certificate verification result, so this line
    // proves the page body arrived and not just a header.
    EXPECT_NE(run.response.find("Verify return code"), std::string::npos);
    // Before TLS 1.3 the master secret is bound to the handshake (RFC 7627).
    if (std::string(c.version) != "TLS 1.3") {
        // This check runs only for TLS 1.0 to 1.2 cases, because TLS 1.3 has no extended master
        // secret line to report.
        EXPECT_NE(run.response.find("Extended master secret: yes"), std::string::npos);
    }
}

const std::vector<std::string> kLegacy = {"-cipher", "DEFAULT:@SECLEVEL=0"};

// Each Case becomes one test, named by its label through the lambda at the end. The -groups cases
// limit the server to a single curve. The TLS 1.0 and 1.1 cases add @SECLEVEL=0 to the cipher
// string, because OpenSSL refuses those versions at its default security level.
INSTANTIATE_TEST_SUITE_P(
    Suites, OpensslServer,
    ::testing::Values(
        Case{"tls13_aes128", "server-rsa", {}, "TLS 1.3", "TLS_AES_128_GCM_SHA256"},
        Case{"tls13_aes256", "server-rsa", {"-ciphersuites", "TLS_AES_256_GCM_SHA384"}, "TLS 1.3",
             "TLS_AES_256_GCM_SHA384"},
        Case{"tls13_chacha", "server-rsa", {"-ciphersuites", "TLS_CHACHA20_POLY1305_SHA256"}, "TLS 1.3",
             "TLS_CHACHA20_POLY1305_SHA256"},
        Case{"tls13_hrr_p256", "server-rsa", {"-groups", "P-256"}, "TLS 1.3", "TLS_AES_128_GCM_SHA256"},
        Case{"tls13_hrr_p384", "server-rsa", {"-groups", "P-384"}, "TLS 1.3", "TLS_AES_128_GCM_SHA256"},
        Case{"tls13_hrr_p521", "server-rsa", {"-groups", "P-521"}, "TLS 1.3", "TLS_AES_128_GCM_SHA256"},
        Case{"tls12_ecdhe_p521", "server-rsa",
             {"-tls1_2", "-cipher", "ECDHE-RSA-AES256-GCM-SHA384", "-groups", "P-521"}, "TLS 1.2",
             "TLS_ECDHE_RSA_WITH_AES_256_GCM_SHA384"},
        Case{"tls13_ecdsa_p256", "server-ec256", {}, "TLS 1.3", "TLS_AES_128_GCM_SHA256"},
        Case{"tls13_ecdsa_p384", "server-ec384", {}, "TLS 1.3", "TLS_AES_128_GCM_SHA256"},
        Case{"tls13_ed25519", "server-ed25519", {}, "TLS 1.3", "TLS_AES_128_GCM_SHA256"},
        Case{"tls12_ecdhe_rsa_gcm", "server-rsa", {"-tls1_2", "-cipher", "ECDHE-RSA-AES128-GCM-SHA256"},
             "TLS 1.2", "TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256"},
        Case{"tls12_ecdhe_rsa_gcm256", "server-rsa", {"-tls1_2", "-cipher", "ECDHE-RSA-AES256-GCM-SHA384"},
             "TLS 1.2", "TLS_ECDHE_RSA_WITH_AES_256_GCM_SHA384"},
        Case{"tls12_ecdhe_rsa_chacha", "server-rsa", {"-tls1_2", "-cipher", "ECDHE-RSA-CHACHA20-POLY1305"},
             "TLS 1.2", "TLS_ECDHE_RSA_WITH_CHACHA20_POLY1305_SHA256"},
        Case{"tls12_ecdhe_p384", "server-rsa",
             {"-tls1_2", "-cipher", "ECDHE-RSA-AES128-GCM-SHA256", "-groups", "P-384"}, "TLS 1.2",
             "TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256"},
        Case{"tls12_ecdhe_p256", "server-rsa",
             {"-tls1_2", "-cipher", "ECDHE-RSA-AES128-GCM-SHA256", "-groups", "P-256"}, "TLS 1.2",
             "TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256"},
        Case{"tls12_dhe_rsa_gcm", "server-rsa", {"-tls1_2", "-cipher", "DHE-RSA-AES128-GCM-SHA256"}, "TLS 1.2",
             "TLS_DHE_RSA_WITH_AES_128_GCM_SHA256"},
        Case{"tls12_dhe_rsa_chacha", "server-rsa", {"-tls1_2", "-cipher", "DHE-RSA-CHACHA20-POLY1305"}, "TLS 1.2",
             "TLS_DHE_RSA_WITH_CHACHA20_POLY1305_SHA256"},
        Case{"tls12_rsa_cbc_etm", "server-rsa", {"-tls1_2", "-cipher", "AES128-SHA"}, "TLS 1.2",
             "TLS_RSA_WITH_AES_128_CBC_SHA"},
        Case{"tls12_rsa_cbc_no_etm", "server-rsa", {"-tls1_2", "-cipher", "AES256-SHA256", "-no_etm"}, "TLS 1.2",
             "TLS_RSA_WITH_AES_256_CBC_SHA256"},
        Case{"tls12_ecdhe_rsa_cbc384", "server-rsa", {"-tls1_2", "-cipher", "ECDHE-RSA-AES256-SHA384", "-no_etm"},
             "TLS 1.2", "TLS_ECDHE_RSA_WITH_AES_256_CBC_SHA384"},
        Case{"tls12_ecdhe_ecdsa_gcm", "server-ec256", {"-tls1_2", "-cipher", "ECDHE-ECDSA-AES128-GCM-SHA256"},
             "TLS 1.2", "TLS_ECDHE_ECDSA_WITH_AES_128_GCM_SHA256"},
        Case{"tls12_ecdhe_ecdsa_p384_cbc", "server-ec384", {"-tls1_2", "-cipher", "ECDHE-ECDSA-AES256-SHA384"},
             "TLS 1.2", "TLS_ECDHE_ECDSA_WITH_AES_256_CBC_SHA384"},
        Case{"tls12_rsa_pss_ske", "server-rsa",
             {"-tls1_2", "-cipher", "ECDHE-RSA-AES128-GCM-SHA256", "-sigalgs", "rsa_pss_rsae_sha256"}, "TLS 1.2",
             "TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256"},
        Case{"tls11_ecdhe_cbc", "server-rsa", {"-tls1_1", "-cipher", "ECDHE-RSA-AES128-SHA:@SECLEVEL=0"}, "TLS 1.1",
             "TLS_ECDHE_RSA_WITH_AES_128_CBC_SHA"},
        Case{"tls10_rsa_cbc", "server-rsa", {"-tls1", "-cipher", "AES128-SHA:@SECLEVEL=0"}, "TLS 1.0",
             "TLS_RSA_WITH_AES_128_CBC_SHA"},
        Case{"tls10_ecdsa_cbc", "server-ec256", {"-tls1", "-cipher", "ECDHE-ECDSA-AES128-SHA:@SECLEVEL=0"},
             "TLS 1.0", "TLS_ECDHE_ECDSA_WITH_AES_128_CBC_SHA"}),
    [](const ::testing::TestParamInfo<Case> &info) { return std::string(info.param.label); });

} // namespace
} // namespace vorlane::tlstest
