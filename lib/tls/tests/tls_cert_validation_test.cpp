// Chain validation with the test PKI (a trusted test CA, certificates it signed, an expired
// one, a self-signed one) and host-name matching by RFC 6125.
#include <gtest/gtest.h>

#include "lib/pki/VorlaneX509.h"
#include "lib/tls/TlsCertValidation.h"
#include "lib/tls/tests/TlsTestClient.h"

namespace vorlane::tlstest {
namespace {

// A certificate from a PEM file of the test data (one reference, released by the holder).
struct Cert {
    explicit Cert(const std::string &name)
    {
        std::string pem = readFile(dataFile(name + ".pem"));
        const size_t b = pem.find("-----\n") + 6, e = pem.find("-----END");
        DataBuffer der;
        der.appendEncoded(pem.substr(b, e - b).c_str(), "base64");
        LogNull log;
        x = VorlaneX509::create();
        if (!x->loadX509Der(der, log)) {
            x->decRefCount();
            x = nullptr;
        }
    }
    ~Cert()
    {
        if (x != nullptr)
            x->decRefCount();
    }
    VorlaneX509 *x = nullptr;
};

class ChainValidation : public ::testing::Test {
protected:
    void SetUp() override { trustTestCa(); }
};

TEST_F(ChainValidation, Outcomes)
{
    struct Row {
        std::vector<std::string> chain;
        int32_t alert;
    } rows[] = {
        {{"server-rsa"}, 0},
        {{"server-ec256"}, 0},
        {{"server-ed25519"}, 0},
        // The peer may send the root too; it is not trusted for that, but it is in the store.
        {{"server-rsa", "ca"}, 0},
        {{"server-expired"}, 45},
        {{"selfsigned"}, 48},
        // A leaf signed by another leaf: the issuer's name does not even match.
        {{"server-rsa", "selfsigned"}, 0},
        // A client certificate is not for servers.
        {{"client"}, 43},
    };
    for (const Row &r : rows) {
        std::vector<std::unique_ptr<Cert>> held;
        std::vector<VorlaneX509 *> chain;
        for (const std::string &n : r.chain) {
            held.push_back(std::make_unique<Cert>(n));
            ASSERT_NE(held.back()->x, nullptr) << n;
            chain.push_back(held.back()->x);
        }
        LogNull log;
        EXPECT_EQ(TlsCertValidation::validateChain(chain, 1024, log), r.alert) << r.chain[0];
    }
}

TEST_F(ChainValidation, SelfSignedPeerIsTrustedOnlyFromTheStore)
{
    Cert self("selfsigned");
    std::vector<VorlaneX509 *> chain = {self.x};
    LogNull log;
    EXPECT_EQ(TlsCertValidation::validateChain(chain, 1024, log), 48);
    EXPECT_EQ(TlsCertValidation::validateChain({}, 1024, log), 42);
}

TEST(HostName, Rfc6125Matching)
{
    struct Row {
        const char *pattern;
        const char *host;
        bool match;
    } rows[] = {
        {"mail.example.com", "mail.example.com", true},
        {"MAIL.Example.COM", "mail.example.com.", true},
        {"*.example.com", "mail.example.com", true},
        {"*.example.com", "example.com", false},
        {"*.example.com", "a.b.example.com", false},
        {"*.com", "example.com", false},
        {"m*.example.com", "mail.example.com", false},
        {"*.*.example.com", "a.b.example.com", false},
        {"mail.example.com", "mail.example.co", false},
        {"", "mail.example.com", false},
    };
    for (const Row &r : rows)
        EXPECT_EQ(TlsCertValidation::dnsNameMatches(r.pattern, r.host), r.match) << r.pattern << " " << r.host;
}

TEST(HostName, SubjectAltNamesAndAddresses)
{
    Cert leaf("server-rsa"), wrong("server-wrongname");
    LogNull log;
    EXPECT_TRUE(TlsCertValidation::matchesHostname(*leaf.x, "localhost", log));
    EXPECT_TRUE(TlsCertValidation::matchesHostname(*leaf.x, "127.0.0.1", log));
    EXPECT_FALSE(TlsCertValidation::matchesHostname(*leaf.x, "127.0.0.2", log));
    EXPECT_FALSE(TlsCertValidation::matchesHostname(*leaf.x, "::1", log));
    EXPECT_FALSE(TlsCertValidation::matchesHostname(*leaf.x, "example.com", log));
    // The subject CN is not consulted when DNS names are present.
    EXPECT_FALSE(TlsCertValidation::matchesHostname(*wrong.x, "localhost", log));
    EXPECT_TRUE(TlsCertValidation::matchesHostname(*wrong.x, "other.example", log));
    EXPECT_FALSE(TlsCertValidation::matchesHostname(*leaf.x, "", log));
}

} // namespace
} // namespace vorlane::tlstest
