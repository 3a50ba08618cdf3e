// Client credentials whose private key is missing or is not the certificate's are refused with
// a clear error, and a connection asked to present such a chain sends nothing at all.
#include <gtest/gtest.h>

#include "lib/pubkey/PublicKey.h"
#include "lib/tls/TlsClientCredentials.h"
#include "lib/tls/tests/ClientChainFixture.h"
#include "lib/tls/tests/FakeTlsServer.h"

namespace vorlane::tlstest {
namespace {

// The chain of the RSA leaf holding the key of the given PEM file (or none).
CertChainRef *chainWithLeafKey(const char *keyFile)
{
    LogNull log;
    testsupport::HeldRef<Certificate> leaf(certFromText(readFile(chainFixturePath("leaf-rsa.pem")), nullptr, log));
    if (leaf.p == nullptr)
        return nullptr;
    if (keyFile != nullptr) {
        const std::string pem = readFile(chainFixturePath(keyFile));
        const size_t body = pem.find("-----\n") + 6;
        DataBuffer der;
        _voPublicKey key;
        if (!der.appendEncoded(pem.substr(body, pem.find("-----END") - body).c_str(), "base64") ||
            !key.loadAnyDer(der, log) || !leaf.p->setPrivateKey(key, log))
            return nullptr;
    }
    return clientChain(chainFixturePath(""), leaf.p, log);
}

struct BadChain {
    const char *label;
    const char *keyFile;
    const char *error;
};

TEST(ClientCredentials, ChainWithoutTheLeafsKeyIsRefusedBeforeAnythingIsSent)
{
    for (const BadChain &c : {BadChain{"key of another certificate", "stranger.key",
                                       "The client certificate's private key does not belong to the certificate."},
                              BadChain{"no key", nullptr, "The client certificate's private key is not available."}}) {
        SCOPED_TRACE(c.label);
        CertChainRef *chain = chainWithLeafKey(c.keyFile);
        ASSERT_NE(chain, nullptr);
        testsupport::RecordingLog credLog;
        EXPECT_EQ(TlsClientCredentials::createFromChain(*chain, credLog), nullptr);
        EXPECT_TRUE(credLog.hasError(c.error)) << testing::PrintToString(credLog.errors);

        FakeTlsServer server([](const Bytes &) { return Bytes(); });
        ASSERT_GT(server.port(), 0);
        ClientRun run;
        runClient(run, server.port(), [&](_clsTls &st) { st.setClientCertObject(chain); });
        chain->decRefCount();
        EXPECT_FALSE(run.connected);
        EXPECT_EQ(run.reason, 112);
        EXPECT_TRUE(run.log.hasError(c.error)) << testing::PrintToString(run.log.errors);
        EXPECT_TRUE(server.clientHello().empty()) << "no ClientHello may leave";
        EXPECT_TRUE(server.afterAnswer().empty());
    }
}

TEST(ClientCredentials, MatchingKeyIsAcceptedAndAForeignOneRefused)
{
    const std::string cert = readFile(chainFixturePath("leaf-rsa.pem")) + readFile(chainFixturePath("inter.pem"));
    struct Row {
        const char *keyFile;
        bool accepted;
    } rows[] = {{"leaf-rsa.key", true}, {"stranger.key", false}, {"leaf-ec.key", false}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.keyFile);
        TlsClientCredentials *creds = TlsClientCredentials::create();
        testsupport::RecordingLog log;
        EXPECT_EQ(creds->loadPem(cert.c_str(), readFile(chainFixturePath(row.keyFile)).c_str(), log), row.accepted);
        EXPECT_EQ(creds->m_certDer.size(), 2u);
        EXPECT_EQ(log.hasError("The client certificate's private key does not belong to the certificate."),
                  !row.accepted);
        creds->decRefCount();
    }
}

} // namespace
} // namespace vorlane::tlstest
