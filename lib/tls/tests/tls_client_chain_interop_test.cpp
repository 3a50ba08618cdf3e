// A client certificate chain taken from the certificate repository, presented to openssl
// s_server, which insists on a client certificate and trusts only the chain's root: the leaf
// and its intermediate must both travel, and the leaf's key must sign the handshake.
#include <gtest/gtest.h>

#include "lib/pki/ClsPem.h"
#include "lib/pki/KeyStoreFiles.h"
#include "lib/tls/tests/ClientChainFixture.h"
#include "testsupport/Process.h"

namespace vorlane::tlstest {
namespace {

// A fresh root, intermediate and client leaves (RSA and P-256), made by the fixtures' script.
class ChainFiles {
public:
    ChainFiles() : m_dir(testsupport::uniqueTempPath("tlschain"))
    {
        m_made = testsupport::runCommand("mkdir -p '" + m_dir + "' && cd '" + m_dir + "' && sh '" + chainFixturePath("make-chain.sh") +
                                         "' >/dev/null 2>&1")
                     .exit == 0;
    }
    ~ChainFiles() { testsupport::runCommand("rm -rf '" + m_dir + "'"); }
    bool made() const { return m_made; }
    std::string path(const std::string &name) const { return m_dir + "/" + name; }
    std::string text(const std::string &name) const { return readFile(path(name)); }

private:
    std::string m_dir;
    bool m_made = false;
};

// The chain of the leaf in a PEM text with its key.
CertChainRef *chainFromPem(const ChainFiles &files, const std::string &leafPem, LogBase &log)
{
    testsupport::HeldRef<Certificate> leaf(certFromText(leafPem, nullptr, log));
    return clientChain(files.path(""), leaf.p, log);
}

// The chain of the certificate that has its key in a PKCS #12 file.
CertChainRef *chainFromPkcs12(const ChainFiles &files, const std::string &name, LogBase &log)
{
    const std::string bytes = files.text(name);
    DataBuffer der;
    der.append(bytes.data(), static_cast<uint32_t>(bytes.size()));
    testsupport::HeldRef<ClsPem> pem(ClsPem::createNewCls(), false);
    if (!loadPkcs12(der, "chain12", *pem.p, log))
        return nullptr;
    for (int i = 0; i < pem->getNumCerts(); ++i) {
        Certificate *cert = pem->certAt(i, log);
        if (cert != nullptr && cert->hasPrivateKey(false, log))
            return clientChain(files.path(""), cert, log);
    }
    return nullptr;
}

// openssl s_server over TLS 1.2 that insists on a client certificate leading to the chain's root.
std::vector<std::string> demandingServer(const ChainFiles &files)
{
    return TlsPeer::openssl("server-rsa", {"-www", "-tls1_2", "-Verify", "2", "-CAfile", files.path("root.pem")});
}

// One request with the chain as client certificate; the caller's reference to it is given up.
void connectWithChain(ClientRun &run, int port, CertChainRef *chain)
{
    runClient(run, port, [&](_clsTls &st) { st.setClientCertObject(chain); });
    chain->decRefCount();
}

struct Client {
    const char *leaf;
    const char *subject;
};

TEST(ClientCertificateChain, LeafAndIntermediateAreAcceptedByServer)
{
    ChainFiles files;
    ASSERT_TRUE(files.made());
    for (const Client &c : {Client{"leaf-rsa", "Chain Test RSA Client"}, Client{"leaf-ec", "Chain Test EC Client"}}) {
        for (const char *source : {"pem", "pkcs12"}) {
            SCOPED_TRACE(std::string(c.leaf) + " from " + source);
            testsupport::RecordingLog loadLog;
            CertChainRef *chain = std::string(source) == "pem"
                                      ? chainFromPem(files, files.text(std::string(c.leaf) + "-withkey.pem"), loadLog)
                                      : chainFromPkcs12(files, std::string(c.leaf) + ".p12", loadLog);
            ASSERT_NE(chain, nullptr) << testing::PrintToString(loadLog.errors);
            EXPECT_EQ(chain->numCerts(), 3);

            TlsPeer server(demandingServer(files), &TlsPeer::opensslPort);
            ASSERT_TRUE(server.ready());
            ClientRun run;
            connectWithChain(run, server.port(), chain);
            ASSERT_TRUE(run.connected) << testing::PrintToString(run.log.errors) << server.output();
            EXPECT_EQ(run.version, "TLS 1.2");
            // The server verified the leaf through the intermediate we sent up to its root.
            EXPECT_NE(run.response.find(c.subject), std::string::npos) << run.response;
            EXPECT_NE(server.output().find("depth=1 CN = Chain Test Intermediate"), std::string::npos)
                << server.output();
            EXPECT_NE(server.output().find(std::string("depth=0 CN = ") + c.subject), std::string::npos)
                << server.output();
        }
    }
}

TEST(ClientCertificateChain, LeafWithAnotherKeyIsRefusedBeforeTheHandshake)
{
    ChainFiles files;
    ASSERT_TRUE(files.made());
    testsupport::RecordingLog loadLog;
    // The RSA leaf carrying the EC leaf's key: both are valid, they just do not belong together.
    testsupport::HeldRef<Certificate> leaf(certFromText(files.text("leaf-rsa.pem"), nullptr, loadLog));
    testsupport::HeldRef<Certificate> other(certFromText(files.text("leaf-ec-withkey.pem"), nullptr, loadLog));
    ASSERT_TRUE(leaf.p != nullptr && other.p != nullptr);
    ASSERT_TRUE(leaf.p->setPrivateKey(other.p->privateKey(), loadLog));
    CertChainRef *chain = clientChain(files.path(""), leaf.p, loadLog);
    ASSERT_NE(chain, nullptr);

    TlsPeer server(demandingServer(files), &TlsPeer::opensslPort);
    ASSERT_TRUE(server.ready());
    ClientRun run;
    connectWithChain(run, server.port(), chain);
    EXPECT_FALSE(run.connected);
    EXPECT_EQ(run.reason, 112);
    EXPECT_TRUE(run.log.hasError("The client certificate's private key does not belong to the certificate."))
        << testing::PrintToString(run.log.errors);
    // The server never got as far as looking at a certificate.
    EXPECT_EQ(server.output().find("depth="), std::string::npos) << server.output();
}

} // namespace
} // namespace vorlane::tlstest
