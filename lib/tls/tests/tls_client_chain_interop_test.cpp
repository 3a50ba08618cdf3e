// A client certificate chain taken from the certificate repository, presented to openssl
// s_server, which insists on a client certificate and trusts only the chain's root: the leaf
// and its intermediate must both travel, and the leaf's key must sign the handshake.
#include <gtest/gtest.h>

#include "lib/pki/CertChain.h"
#include "lib/pki/Certificate.h"
#include "lib/pki/ClsCert.h"
#include "lib/pki/ClsPem.h"
#include "lib/pki/KeyStoreFiles.h"
#include "lib/pki/SystemCerts.h"
#include "lib/tls/TlsClientCredentials.h"
#include "lib/tls/tests/TlsTestClient.h"
#include "testsupport/Process.h"

namespace vorlane::tlstest {
namespace {

// A fresh root, intermediate and client leaves (RSA and P-256), made by the fixture script.
class ChainFiles {
public:
    ChainFiles() : m_dir(testsupport::uniqueTempPath("tlschain"))
    {
        m_made = testsupport::runCommand("mkdir -p '" + m_dir + "' && cd '" + m_dir + "' && sh '" VO_SOURCE_DIR
                                         "/lib/pki/tests/data/chainkey/make-chain.sh' >/dev/null 2>&1")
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

Certificate *certFromText(const std::string &text, SystemCerts *repository, LogBase &log)
{
    return createFromBinary(reinterpret_cast<const unsigned char *>(text.data()), static_cast<uint32_t>(text.size()),
                            repository, log);
}

// The chain of the leaf in a PEM text with its key, the issuers known to the repository.
CertChainRef *chainFromPem(const ChainFiles &files, const std::string &leafPem, LogBase &log)
{
    SystemCertsHolder holder;
    SystemCerts &sc = *holder.getSystemCerts();
    for (const char *issuer : {"root.pem", "inter.pem"}) {
        CertRef cert(certFromText(files.text(issuer), nullptr, log));
        if (cert.p == nullptr || !addCertificate_2(sc, cert.p, log))
            return nullptr;
    }
    CertRef leaf(certFromText(leafPem, &sc, log));
    if (leaf.p == nullptr || !addCertificate_2(sc, leaf.p, log))
        return nullptr;
    CertChain *chain = CertChain::createFor(sc, leaf.p, log);
    auto *ref = new CertChainRef(chain);
    if (chain != nullptr)
        chain->decRefCount();
    return ref;
}

// The chain of the certificate that has its key in a PKCS #12 file.
CertChainRef *chainFromPkcs12(const ChainFiles &files, const std::string &name, LogBase &log)
{
    const std::string bytes = files.text(name);
    DataBuffer der;
    der.append(bytes.data(), static_cast<uint32_t>(bytes.size()));
    ClsPem *pem = ClsPem::createNewCls();
    CertChainRef *ref = nullptr;
    if (loadPkcs12(der, "chain12", *pem, log)) {
        for (int i = 0; i < pem->getNumCerts() && ref == nullptr; ++i) {
            ClsCert *obj = pem->getCert(i, log);
            Certificate *cert = obj != nullptr ? obj->getCertificate() : nullptr;
            if (cert != nullptr && cert->hasPrivateKey(false, log)) {
                CertChain *chain = CertChain::createFor(*pem->getSystemCerts(), cert, log);
                ref = new CertChainRef(chain);
                if (chain != nullptr)
                    chain->decRefCount();
            }
            if (obj != nullptr)
                obj->decRefCount();
        }
    }
    pem->decRefCount();
    return ref;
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

            TlsPeer server(TlsPeer::openssl("server-rsa", {"-www", "-tls1_2", "-Verify", "2", "-CAfile",
                                                           files.path("root.pem")}),
                           &TlsPeer::opensslPort);
            ASSERT_TRUE(server.ready());
            ClientRun run;
            runClient(run, server.port(), [&](_clsTls &st) { st.setClientCertObject(chain); });
            chain->decRefCount();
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

} // namespace
} // namespace vorlane::tlstest
