// Client credentials whose private key is missing or is not the certificate's are refused with
// a clear error, and a connection asked to present such a chain sends nothing at all.
#include <gtest/gtest.h>

#include "lib/core/ExtPtrArray.h"
#include "lib/pki/CertChain.h"
#include "lib/pki/Certificate.h"
#include "lib/pki/SystemCerts.h"
#include "lib/pubkey/PublicKey.h"
#include "lib/tls/TlsClientCredentials.h"
#include "lib/tls/tests/TlsTestClient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace vorlane::tlstest {
namespace {

std::string chainFixture(const std::string &name)
{
    return readFile(std::string(VO_SOURCE_DIR) + "/lib/pki/tests/data/chainkey/" + name);
}

// Accepts one connection on 127.0.0.1 and counts what the client sends until it closes.
class CountingListener {
public:
    CountingListener()
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || ::listen(m_fd, 1) != 0 ||
            ::getsockname(m_fd, reinterpret_cast<sockaddr *>(&a), &len) != 0)
            return;
        m_port = ntohs(a.sin_port);
        m_thread = std::thread([this] { serve(); });
    }
    ~CountingListener()
    {
        if (m_thread.joinable())
            m_thread.join();
        if (m_fd >= 0)
            ::close(m_fd);
    }
    int port() const { return m_port; }
    // Waits for the client to have gone; the number of bytes it sent.
    size_t received()
    {
        if (m_thread.joinable())
            m_thread.join();
        return m_received;
    }

private:
    void serve()
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        pollfd p{m_fd, POLLIN, 0};
        if (::poll(&p, 1, 10000) <= 0)
            return;
        const int conn = ::accept(m_fd, nullptr, nullptr);
        if (conn < 0)
            return;
        char buf[4096];
        while (std::chrono::steady_clock::now() < until) {
            pollfd c{conn, POLLIN, 0};
            if (::poll(&c, 1, 100) <= 0)
                continue;
            const ssize_t n = ::read(conn, buf, sizeof buf);
            if (n <= 0)
                break;
            m_received += static_cast<size_t>(n);
        }
        ::close(conn);
    }

    int m_fd = -1;
    int m_port = 0;
    size_t m_received = 0;
    std::thread m_thread;
};

struct CertRef {
    explicit CertRef(Certificate *c) : p(c)
    {
        if (p != nullptr)
            p->incRefCount();
    }
    ~CertRef()
    {
        if (p != nullptr)
            p->decRefCount();
    }
    CertRef(const CertRef &) = delete;
    CertRef &operator=(const CertRef &) = delete;
    Certificate *p;
};

Certificate *certFromText(const std::string &text, LogBase &log)
{
    return createFromBinary(reinterpret_cast<const unsigned char *>(text.data()), static_cast<uint32_t>(text.size()),
                            nullptr, log);
}

// The chain root, intermediate, leaf, where the leaf holds the key of the given PEM file (or none).
CertChainRef *chainWithLeafKey(const char *keyFile)
{
    LogNull log;
    SystemCertsHolder holder;
    SystemCerts &sc = *holder.getSystemCerts();
    for (const char *issuer : {"root.pem", "inter.pem"}) {
        CertRef cert(certFromText(chainFixture(issuer), log));
        if (cert.p == nullptr || !addCertificate_2(sc, cert.p, log))
            return nullptr;
    }
    CertRef leaf(certFromText(chainFixture("leaf-rsa.pem"), log));
    if (leaf.p == nullptr)
        return nullptr;
    if (keyFile != nullptr) {
        _voPublicKey key;
        const std::string pem = chainFixture(keyFile);
        const std::string body = pem.substr(pem.find("-----\n") + 6, pem.find("-----END") - pem.find("-----\n") - 6);
        DataBuffer der;
        if (!der.appendEncoded(body.c_str(), "base64") || !key.loadAnyDer(der, log) ||
            !leaf.p->setPrivateKey(key, log))
            return nullptr;
    }
    CertChain *chain = CertChain::createFor(sc, leaf.p, log);
    auto *ref = new CertChainRef(chain);
    if (chain != nullptr)
        chain->decRefCount();
    return ref->numCerts() == 3 ? ref : (ref->decRefCount(), nullptr);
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

        CountingListener listener;
        ASSERT_GT(listener.port(), 0);
        ClientRun run;
        runClient(run, listener.port(), [&](_clsTls &st) { st.setClientCertObject(chain); });
        chain->decRefCount();
        EXPECT_FALSE(run.connected);
        EXPECT_EQ(run.reason, 112);
        EXPECT_TRUE(run.log.hasError(c.error)) << testing::PrintToString(run.log.errors);
        EXPECT_EQ(listener.received(), 0u) << "no ClientHello may leave";
    }
}

TEST(ClientCredentials, MatchingKeyIsAcceptedAndAForeignOneRefused)
{
    const std::string cert = chainFixture("leaf-rsa.pem") + chainFixture("inter.pem");
    struct Row {
        const char *keyFile;
        bool accepted;
    } rows[] = {{"leaf-rsa.key", true}, {"stranger.key", false}, {"leaf-ec.key", false}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.keyFile);
        TlsClientCredentials *creds = TlsClientCredentials::create();
        testsupport::RecordingLog log;
        EXPECT_EQ(creds->loadPem(cert.c_str(), chainFixture(row.keyFile).c_str(), log), row.accepted);
        EXPECT_EQ(creds->m_certDer.size(), 2u);
        EXPECT_EQ(log.hasError("The client certificate's private key does not belong to the certificate."),
                  !row.accepted);
        creds->decRefCount();
    }
}

} // namespace
} // namespace vorlane::tlstest
