// A client certificate whose private key stays in the personal store (a key marked not
// exportable) answers an openssl server that insists on one: the CertificateVerify is signed
// where the key is kept.
#include <gtest/gtest.h>

#include "lib/core/LogBase.h"
#include "lib/pki/CertChain.h"
#include "lib/pki/Certificate.h"
#include "lib/pki/CertificateStore.h"
#include "lib/pki/SystemCerts.h"
#include "lib/tls/tests/TlsTestClient.h"
#include "testsupport/Process.h"
#include "testsupport/TempFiles.h"

#include <cstdlib>
#include <filesystem>
#include <string>

using namespace vorlane;
using namespace vorlane::tlstest;

namespace {

TEST(ClientCertificate, KeyThatStaysInTheStoreSignsTheCertificateVerify)
{
    testsupport::TempDir home("tlsstorekey");
    // The personal store folder is resolved under XDG_CONFIG_HOME, so the variable points at a
    // temporary directory. Its old value, or its absence, is put back at the end.
    const char *previous = std::getenv("XDG_CONFIG_HOME");
    const std::string saved = previous != nullptr ? previous : "";
    setenv("XDG_CONFIG_HOME", home.path().c_str(), 1);
    const std::string my = CertificateStore::folderOf("MY", false);
    std::filesystem::create_directories(my);
    // Covers RSA at TLS 1.2 and 1.1, and an EC P-256 key at TLS 1.2. The subject is what the
    // server's status page must show.
    struct Row {
        const char *version;
        const char *cert;
        const char *subject;
    } rows[] = {{"-tls1_2", "client", "Dispatchery Test Client"},
                {"-tls1_1", "client", "Dispatchery Test Client"},
                {"-tls1_2", "client-ec256", "Dispatchery Test EC Client"}};
    for (const Row &row : rows) {
        SCOPED_TRACE(std::string(row.version) + " " + row.cert);
        const std::string pem = readFile(dataFile(std::string(row.cert) + ".pem"));
        // The store file holds the certificate followed by its key, and the check below confirms
        // that the key is not handed out.
        testsupport::writeFile(my + "/" + row.cert + ".noexport.pem",
                               pem + readFile(dataFile(std::string(row.cert) + ".key")));
        // -Verify 1 makes s_server require a client certificate, which it checks against the test
        // CA.
        std::vector<std::string> extra = {"-www", row.version, "-Verify", "1", "-CAfile", dataFile("ca.pem")};
        if (std::string(row.version) != "-tls1_2")
            extra.insert(extra.end(), {"-cipher", "DEFAULT:@SECLEVEL=0"});
        TlsPeer server(TlsPeer::openssl("server-rsa", extra), &TlsPeer::opensslPort);
        ASSERT_TRUE(server.ready());

        LogNull quiet;
        SystemCertsHolder holder;
        // Loaded from the certificate PEM alone, without the key.
        Certificate *cert = createFromPemCertificate(pem.data(), static_cast<uint32_t>(pem.size()), nullptr, quiet);
        ASSERT_TRUE(cert);
        cert->incRefCount();
        DataBuffer keyDer;
        bool onToken = false;
        // Export is refused, while onToken reports that a key is held for the certificate.
        EXPECT_FALSE(cert->certGetPrivateKeyAsDER(keyDer, onToken, quiet)); // not handed out
        EXPECT_TRUE(onToken);
        CertChain *built = CertChain::createFor(*holder.getSystemCerts(), cert, quiet);
        ASSERT_TRUE(built);
        auto *chain = new CertChainRef(built);
        chain->incRefCount();
        // The test's own references to the built chain and the certificate are dropped once the
        // wrapper holds a reference.
        built->decRefCount();
        cert->decRefCount();
        ClientRun run;
        // The callback sets the chain on the client's TLS settings before connecting.
        runClient(run, server.port(), [&](_clsTls &st) { st.setClientCertObject(chain); });
        chain->decRefCount();
        ASSERT_TRUE(run.connected) << testing::PrintToString(run.log.errors) << server.output();
        // s_server -www prints the client certificate it received, so finding the subject shows
        // that the CertificateVerify was accepted.
        EXPECT_NE(run.response.find(row.subject), std::string::npos) << run.response;
    }
    if (previous != nullptr)
        setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
    else
        unsetenv("XDG_CONFIG_HOME");
}

} // namespace
