// Client credentials whose private key is missing or is not the certificate's are refused with
// a clear error, and a connection asked to present such a chain sends nothing at all.
#include <gtest/gtest.h>

#include "lib/crypto/HashIds.h"
#include "lib/pubkey/PublicKey.h"
#include "lib/pubkey/RsaOps.h"
#include "lib/tls/TlsClientCredentials.h"
#include "lib/tls/tests/ClientChainFixture.h"
#include "lib/tls/tests/FakeTlsServer.h"

#include <thread>

namespace vorlane::tlstest {
namespace {

// The DER of a one-key PEM file of the chain fixtures.
bool keyDerOf(const char *keyFile, DataBuffer &der)
{
    const std::string pem = readFile(chainFixturePath(keyFile));
    const size_t body = pem.find("-----\n") + 6;
    return der.appendEncoded(pem.substr(body, pem.find("-----END") - body).c_str(), "base64");
}

// The chain of the RSA leaf holding the key of the given PEM file (or none).
CertChainRef *chainWithLeafKey(const char *keyFile)
{
    LogNull log;
    testsupport::HeldRef<Certificate> leaf(certFromText(readFile(chainFixturePath("leaf-rsa.pem")), nullptr, log));
    if (leaf.p == nullptr)
        return nullptr;
    if (keyFile != nullptr) {
        DataBuffer der;
        _voPublicKey key;
        if (!keyDerOf(keyFile, der) || !key.loadAnyDer(der, log) || !leaf.p->setPrivateKey(key, log))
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

// A server parses its key once for all handshakes: every caller gets the same key object,
// threads signing with it at once (sharing its blinding pair and Montgomery constants) get
// the same signatures as one alone, and key DER replaced in place is parsed again.
TEST(ClientCredentials, PrivateKeyIsParsedOnceAndSharedBetweenThreads)
{
    const std::string cert = readFile(chainFixturePath("leaf-rsa.pem"));
    TlsClientCredentials *creds = TlsClientCredentials::create();
    testsupport::RecordingLog log;
    ASSERT_TRUE(creds->loadPem(cert.c_str(), readFile(chainFixturePath("leaf-rsa.key")).c_str(), log));
    const std::shared_ptr<const _voPublicKey> key = creds->sharedPrivateKey(log);
    ASSERT_NE(key, nullptr);
    ASSERT_TRUE(key->isRsa() && key->isPrivate());
    EXPECT_EQ(creds->sharedPrivateKey(log), key);

    const unsigned char hash[32] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16,
                                    17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};
    auto sign = [&](const _voPublicKey &k, DataBuffer &sig) {
        LogNull quiet;
        return RsaOps::padAndSignHash(hash, sizeof hash, 1, _voHash::kSha256, -1, *k.getRsa(), 1, true, sig, quiet);
    };
    _voPublicKey alone;
    DataBuffer expected;
    ASSERT_TRUE(alone.loadAnyDer(creds->m_keyDer, log) && sign(alone, expected));
    // More signatures per thread than a blinding pair lasts, so pairs are drawn anew meanwhile.
    constexpr int kThreads = 4, kEach = 3 * 32;
    int mismatches[kThreads] = {};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            LogNull quiet;
            for (int i = 0; i < kEach; ++i) {
                const std::shared_ptr<const _voPublicKey> shared = creds->sharedPrivateKey(quiet);
                DataBuffer sig;
                if (shared != key || !sign(*shared, sig) || !sig.equalsDb(expected))
                    ++mismatches[t];
            }
        });
    for (std::thread &t : threads)
        t.join();
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(mismatches[t], 0) << "thread " << t;

    // The DER replaced in place.
    creds->m_keyDer.secureClear();
    ASSERT_TRUE(keyDerOf("leaf-ec.key", creds->m_keyDer));
    const std::shared_ptr<const _voPublicKey> replaced = creds->sharedPrivateKey(log);
    ASSERT_NE(replaced, nullptr);
    EXPECT_TRUE(replaced->isEcc());
    EXPECT_TRUE(key->isRsa()) << "a key already handed out stays as it was";

    creds->m_keyDer.secureClear();
    creds->m_keyDer.append("not a key", 9);
    LogNull quiet;
    EXPECT_EQ(creds->sharedPrivateKey(quiet), nullptr);
    creds->decRefCount();
}

} // namespace
} // namespace vorlane::tlstest
