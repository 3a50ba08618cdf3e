// The certificate store folders under the settings folder: lookups that fall back to them,
// keys kept beside certificates in the personal store, trust only from the root stores, and
// repositories merged between objects.
#include "lib/core/DataBuffer.h"
#include "lib/core/ExtPtrArray.h"
#include "lib/core/LogBase.h"
#include "lib/core/XString.h"
#include "lib/pki/CertChainVerify.h"
#include "lib/pki/Certificate.h"
#include "lib/pki/CertificateStore.h"
#include "lib/pki/SystemCerts.h"
#include "lib/pki/tests/PkiTestUtil.h"
#include "testsupport/RecordingLog.h"
#include "testsupport/TempFiles.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

using namespace vorlane;
using namespace vorlane::testsupport;

namespace {

using pkitest::repoFixture;

// Each test gets a fresh temporary folder as XDG_CONFIG_HOME and an empty system store. The
// personal store "MY" is seeded with the leaf and its key in one file, and "CA" with the
// intermediate. The store folders are therefore created anew for every test.
class CertStores : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.ok());
        // This runs before put() resolves any folder, so every store folder lands under the
        // temporary directory and never under the user's own settings.
        setenv("XDG_CONFIG_HOME", m_dir.path().c_str(), 1);
        // An empty system store, so that only the folders of this test count.
        CertificateStore::setSystemStorePath(m_dir.file("no-system-store").c_str());
        // The certificate PEM and the PKCS #8 key are joined into one file, and that single file
        // is what lets lookups find the key beside the certificate.
        put("MY", "leafkey.pem", repoFixture("leaf.pem") + repoFixture("leaf.p8"));
        put("CA", "inter.pem", repoFixture("inter.pem"));
    }
    // Clearing the path after every test keeps later tests from reading a folder that no longer
    // exists.
    void TearDown() override { CertificateStore::setSystemStorePath(nullptr); }

    // Creates the store's folder if needed and writes one file into it. An ASSERT failure here
    // only leaves this helper, so the calling test keeps running.
    void put(const char *store, const char *name, const std::string &text)
    {
        const std::string folder = CertificateStore::folderOf(store, false);
        std::filesystem::create_directories(folder);
        ASSERT_TRUE(writeFile(folder + "/" + name, text));
    }

    TempDir m_dir{"certstores"};
};

} // namespace

TEST_F(CertStores, LookupsFallBackToTheFoldersAndKeepKeys)
{
    SystemCertsHolder holder;
    SystemCerts &sc = *holder.getSystemCerts();
    RecordingLog log;
    // The serial is lowercase here and uppercase for findPrivateKey below. Both must find the same
    // certificate.
    Certificate *leaf = findCertificate(sc, "0b0c", "Repo Intermediate", nullptr, log);
    ASSERT_NE(leaf, nullptr);
    EXPECT_TRUE(leaf->hasPrivateKey(false, log)) << "the key beside it in the personal store";
    // The e-mail lookup must return the very same object, not just an equal certificate, and mixed
    // case in the address must not matter.
    EXPECT_EQ(SystemCerts::findByEmailAddr(sc, "MIXED.case@example.org", true, log), leaf);

    DataBuffer keyDer, certDer;
    // It starts out true so the test proves findPrivateKey clears it for a key read from a file.
    bool onToken = true;
    ASSERT_TRUE(findPrivateKey(sc, "0B0C", "Repo Intermediate", nullptr, keyDer, &certDer, onToken, log));
    EXPECT_FALSE(onToken);
    EXPECT_TRUE(keyDer.isSecure());
    DataBuffer der;
    leaf->getDer(der);
    EXPECT_TRUE(certDer.equalsDb(der));
    EXPECT_TRUE(findFirstPrivateKeyInRepos(sc, keyDer, nullptr, onToken, log));
    // A serial one hex digit away from the real one must find no key.
    EXPECT_FALSE(findPrivateKey(sc, "0B0D", "Repo Intermediate", nullptr, keyDer, nullptr, onToken, log));

    // A certificate loaded without its key finds it in the personal store when asked.
    LogNull quiet;
    const std::string pem = repoFixture("leaf.pem");
    Certificate *bare = createFromBinary(reinterpret_cast<const unsigned char *>(pem.data()),
                                         static_cast<uint32_t>(pem.size()), nullptr, quiet);
    ASSERT_NE(bare, nullptr);
    // A reference is taken so the checks below run on a live object, and it is dropped at the end.
    bare->incRefCount();
    EXPECT_FALSE(bare->hasPrivateKey(false, log));
    // Only with the flag set does the lookup go on to the personal store.
    EXPECT_TRUE(bare->hasPrivateKey(true, log));
    bare->decRefCount();

    // Merged into another object's repository.
    SystemCertsHolder other;
    ASSERT_TRUE(other.mergeSysCerts(holder, log));
    EXPECT_NE(findCertB(other.getSystemCerts()->repository(), "0B0C", "Repo Intermediate", nullptr, log), nullptr);
    // Merging a holder into itself must still report success.
    EXPECT_TRUE(other.mergeSysCerts(other, log));
}

TEST_F(CertStores, TrustComesOnlyFromTheRootStores)
{
    LogNull log;
    // The false pass runs first and puts the root in "CA". The true pass removes it there and puts
    // it in "ROOT", so only its folder differs between the two passes.
    for (bool rootTrusted : {false, true}) {
        SCOPED_TRACE(rootTrusted ? "root in ROOT" : "root in CA");
        if (rootTrusted) {
            std::filesystem::remove(CertificateStore::folderOf("CA", false) + "/root.pem");
            put("ROOT", "root.pem", repoFixture("root.pem"));
        } else {
            put("CA", "root.pem", repoFixture("root.pem"));
        }
        // A new holder in each pass reads the folders as they stand after the files were moved.
        SystemCertsHolder holder;
        SystemCerts &sc = *holder.getSystemCerts();
        Certificate *leaf = findCertificate(sc, "0B0C", "Repo Intermediate", nullptr, log);
        ASSERT_NE(leaf, nullptr);
        ExtPtrArray chain;
        // The chain owns what verification appends, so those objects are freed with it.
        chain.setOwnsObjects(true);
        const ChainVerdict verdict = verifyCertChainForUse(sc, leaf, CertUse::Any, 0, &chain, log);
        EXPECT_EQ(verdict, rootTrusted ? ChainVerdict::Trusted : ChainVerdict::UntrustedRoot);
        // Three entries, the leaf, the intermediate and the root, are expected whether or not the
        // root is trusted.
        EXPECT_EQ(chain.getSize(), 3);
        // Key usage of the leaf allows signing and key transport, and names no purposes.
        EXPECT_EQ(verifyCertChainForUse(sc, leaf, CertUse::EmailSigning, 0, nullptr, log),
                  rootTrusted ? ChainVerdict::Trusted : ChainVerdict::UntrustedRoot);
    }
}
