// A client certificate read with its private key keeps that key wherever it goes: into the
// repository, through its lookups, into a chain built from it, and through the copies of
// holders, repositories and certificate objects. Fixtures: a root, an intermediate and RSA and
// P-256 leaves, as PEM with keys and as PKCS #12 from `openssl pkcs12 -export`.
#include "lib/core/DataBuffer.h"
#include "lib/core/ExtPtrArray.h"
#include "lib/core/LogBase.h"
#include "lib/core/StringBuffer.h"
#include "lib/core/XString.h"
#include "lib/pki/CertChain.h"
#include "lib/pki/Certificate.h"
#include "lib/pki/CertificateHolder.h"
#include "lib/pki/ClsCert.h"
#include "lib/pki/ClsPem.h"
#include "lib/pki/KeyStoreFiles.h"
#include "lib/pki/SystemCerts.h"
#include "lib/pki/tests/PkiTestUtil.h"
#include "lib/pubkey/PublicKey.h"
#include "testsupport/HeldRef.h"
#include "testsupport/RecordingLog.h"
#include "testsupport/TempFiles.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

using namespace vorlane;
using namespace vorlane::testsupport;

namespace {

std::string chainKeyFixture(const std::string &name) { return readFile(std::string(VO_TEST_DATA_DIR) + "/chainkey/" + name); }

using pkitest::CertRef;

using pkitest::fromText;

std::string subjectCn(Certificate *cert)
{
    XString cn;
    LogNull log;
    if (cert != nullptr)
        cert->getSubjectPart("CN", cn, log);
    return cn.getUtf8();
}

// True when the DER is a private key whose public half is the certificate's.
bool isKeyOf(const DataBuffer &keyDer, Certificate *cert)
{
    LogNull log;
    _voPublicKey key;
    StringBuffer keyId, certId;
    return cert != nullptr && key.loadAnyDer(keyDer, log) && key.isPrivate() && key.getPublicPartsBase64(keyId) &&
           cert->getKeyModulus(certId, log) && keyId.getSize() > 0 && keyId.equals(certId.getString());
}

bool hasOwnKey(Certificate *cert)
{
    LogNull log;
    DataBuffer der;
    return cert != nullptr && cert->getPrivateKeyDer(der, log) && isKeyOf(der, cert);
}

std::string skiOf(Certificate *cert)
{
    StringBuffer ski;
    LogNull log;
    cert->getSubjectKeyIdentifier(ski, log);
    ski.trimWhitespace();
    return ski.getString();
}

void addIssuers(SystemCerts &sc, LogBase &log)
{
    for (const char *name : {"root.pem", "inter.pem"}) {
        CertRef cert(fromText(chainKeyFixture(name), nullptr, log));
        ASSERT_NE(cert.p, nullptr) << name;
        ASSERT_TRUE(addCertificate_2(sc, cert.p, log)) << name;
    }
}

// The chain of the certificate: leaf, intermediate, root, with the leaf's key at index 0.
void expectChainWithKey(SystemCerts &sc, Certificate *leaf, const char *leafCn)
{
    LogNull log;
    CertChain *chain = CertChain::createFor(sc, leaf, log);
    ASSERT_NE(chain, nullptr);
    CertChainRef ref(chain);
    chain->decRefCount();
    ASSERT_EQ(ref.numCerts(), 3);
    DataBuffer keyDer;
    EXPECT_TRUE(ref.getPrivateKeyDer(0, keyDer, log)) << "the leaf's key is lost in the chain";
    EXPECT_TRUE(isKeyOf(keyDer, leaf));
    EXPECT_FALSE(ref.getPrivateKeyDer(1, keyDer, log)) << "no key is known for the intermediate";
    DataBuffer der, leafDer;
    ASSERT_TRUE(ref.getCertBinary(0, der, log));
    leaf->getDer(leafDer);
    EXPECT_TRUE(der.equalsDb(leafDer));
    EXPECT_EQ(subjectCn(leaf), leafCn);
}

struct Leaf {
    const char *name;
    const char *cn;
    const char *serial;
};

const Leaf kLeaves[] = {{"leaf-rsa", "Chain Test RSA Client", "2301"}, {"leaf-ec", "Chain Test EC Client", "2302"}};

} // namespace

TEST(ClientCertKey, PemWithKeyKeepsItThroughRepositoryChainAndCopies)
{
    for (const Leaf &leafInfo : kLeaves) {
        const std::string name = leafInfo.name;
        // The certificate and its key alone; then the whole chain in one text, leaf in the middle.
        const std::string texts[] = {chainKeyFixture(name + "-withkey.pem"),
                                     chainKeyFixture("inter.pem") + chainKeyFixture(name + ".key") + chainKeyFixture(name + ".pem") +
                                         chainKeyFixture("root.pem")};
        for (const std::string &text : texts) {
            SCOPED_TRACE(name + (text.size() > chainKeyFixture(name + "-withkey.pem").size() ? " in a bundle" : " alone"));
            RecordingLog log;
            SystemCertsHolder holder;
            SystemCerts &sc = *holder.getSystemCerts();
            addIssuers(sc, log);
            CertRef leaf(fromText(text, &sc, log));
            ASSERT_NE(leaf.p, nullptr) << testing::PrintToString(log.errors);
            EXPECT_EQ(subjectCn(leaf.p), leafInfo.cn);
            ASSERT_TRUE(hasOwnKey(leaf.p));
            ASSERT_TRUE(addCertificate_2(sc, leaf.p, log));

            // Found in the repository by every key, with its key.
            EXPECT_TRUE(hasOwnKey(findCertificate(sc, leafInfo.serial, "Chain Test Intermediate", nullptr, log)));
            EXPECT_TRUE(hasOwnKey(SystemCerts::findBySubjectKeyId(sc, skiOf(leaf.p).c_str(), log)));
            DataBuffer keyDer;
            bool onToken = true;
            EXPECT_TRUE(findFirstPrivateKeyInRepos(sc, keyDer, nullptr, onToken, log));
            EXPECT_TRUE(isKeyOf(keyDer, leaf.p));
            EXPECT_FALSE(onToken);

            expectChainWithKey(sc, leaf.p, leafInfo.cn);

            // Copies: holders, another repository, a certificate object with its own repository.
            ExtPtrArray holders, copies;
            holders.setOwnsObjects(true);
            copies.setOwnsObjects(true);
            ASSERT_TRUE(CertificateHolder::appendCertToArray(leaf.p, holders));
            CertificateHolder::copyHolderArray(holders, copies);
            EXPECT_TRUE(hasOwnKey(certHolderArrayGetCert(copies, 0, log)));
            SystemCertsHolder other;
            ASSERT_TRUE(other.mergeSysCerts(holder, log));
            Certificate *merged = findCertificate(*other.getSystemCerts(), leafInfo.serial, "Chain Test Intermediate",
                                                  nullptr, log);
            EXPECT_TRUE(hasOwnKey(merged));
            expectChainWithKey(*other.getSystemCerts(), merged, leafInfo.cn);
            ClsCert *obj = ClsCert::createFromCert(leaf.p, log);
            ASSERT_NE(obj, nullptr);
            EXPECT_TRUE(hasOwnKey(obj->getCertificate()));
            obj->decRefCount();
        }
    }
}

TEST(ClientCertKey, HolderOfPemTextKeepsTheKey)
{
    // A holder keeps its source text until first use; a key in that text stays with the
    // certificate, also in a clone made before the first use.
    for (const Leaf &leafInfo : kLeaves) {
        SCOPED_TRACE(leafInfo.name);
        const std::string text = chainKeyFixture(std::string(leafInfo.name) + "-withkey.pem");
        std::unique_ptr<CertificateHolder> holder(
            CertificateHolder::createFromPemItem(text.data(), static_cast<uint32_t>(text.size()), nullptr));
        ASSERT_NE(holder, nullptr);
        std::unique_ptr<CertificateHolder> clone(holder->clone());
        LogNull log;
        EXPECT_TRUE(hasOwnKey(holder->getCert(log)));
        EXPECT_TRUE(hasOwnKey(clone->getCert(log)));
        // Text without a key still gives the certificate alone.
        const std::string plain = chainKeyFixture(std::string(leafInfo.name) + ".pem");
        std::unique_ptr<CertificateHolder> keyless(
            CertificateHolder::createFromPemItem(plain.data(), static_cast<uint32_t>(plain.size()), nullptr));
        Certificate *cert = keyless->getCert(log);
        ASSERT_NE(cert, nullptr);
        EXPECT_EQ(subjectCn(cert), leafInfo.cn);
        EXPECT_FALSE(cert->hasPrivateKey(false, log));
    }
}

TEST(ClientCertKey, KeyStoreCertificatesCarryTheirKeysIntoTheRepository)
{
    // What a PKCS #12 file or a PEM text holds reaches the object's repository already paired,
    // so the repository's key lookups and chains find the key without a detour.
    for (const Leaf &leafInfo : kLeaves) {
        const std::string name = leafInfo.name;
        for (const char *form : {"pkcs12", "pem"}) {
            SCOPED_TRACE(name + " " + form);
            RecordingLog log;
            HeldRef<ClsPem> pem(ClsPem::createNewCls(), false);
            if (std::string(form) == "pkcs12") {
                const std::string bytes = chainKeyFixture(name + ".p12");
                DataBuffer der;
                der.append(bytes.data(), static_cast<uint32_t>(bytes.size()));
                ASSERT_TRUE(loadPkcs12(der, "chain12", *pem.p, log)) << testing::PrintToString(log.errors);
            } else {
                const std::string text = chainKeyFixture(name + ".key") + chainKeyFixture("root.pem") + chainKeyFixture("inter.pem") +
                                         chainKeyFixture(name + ".pem");
                ASSERT_TRUE(pem.p->clsLoadPem(text.c_str(), "", log)) << testing::PrintToString(log.errors);
            }
            ASSERT_EQ(pem.p->getNumCerts(), 3);
            SystemCerts &sc = *pem.p->getSystemCerts();
            DataBuffer keyDer, certDer;
            bool onToken = true;
            ASSERT_TRUE(findFirstPrivateKeyInRepos(sc, keyDer, &certDer, onToken, log));
            Certificate *leaf = findCertificate(sc, leafInfo.serial, "Chain Test Intermediate", nullptr, log);
            ASSERT_NE(leaf, nullptr);
            DataBuffer leafDer;
            leaf->getDer(leafDer);
            EXPECT_TRUE(certDer.equalsDb(leafDer)) << "the key found is the leaf's";
            EXPECT_TRUE(isKeyOf(keyDer, leaf));
            for (int i = 0; i < pem.p->getNumCerts(); ++i) {
                Certificate *cert = pem.p->certAt(i, log);
                EXPECT_EQ(cert->hasPrivateKey(false, log), subjectCn(cert) == leafInfo.cn) << subjectCn(cert);
            }
            expectChainWithKey(sc, leaf, leafInfo.cn);
        }
    }
}

TEST(ClientCertKey, SecondCopyOfACertificateDoesNotHideItsKey)
{
    // Whichever order the keyless and the keyed copy arrive in, every lookup answers with the key.
    for (bool keyedFirst : {true, false}) {
        SCOPED_TRACE(keyedFirst ? "keyed copy first" : "keyless copy first");
        RecordingLog log;
        SystemCertsHolder holder;
        SystemCerts &sc = *holder.getSystemCerts();
        CertRef keyed(fromText(chainKeyFixture("leaf-rsa-withkey.pem"), nullptr, log));
        CertRef keyless(fromText(chainKeyFixture("leaf-rsa.pem"), nullptr, log));
        ASSERT_TRUE(hasOwnKey(keyed.p));
        ASSERT_FALSE(keyless.p->hasPrivateKey(false, log));
        ASSERT_TRUE(addCertificate_2(sc, keyedFirst ? keyed.p : keyless.p, log));
        ASSERT_TRUE(addCertificate_2(sc, keyedFirst ? keyless.p : keyed.p, log));
        const std::string ski = skiOf(keyed.p);
        EXPECT_TRUE(hasOwnKey(SystemCerts::findBySubjectKeyId(sc, ski.c_str(), log)));
        EXPECT_TRUE(hasOwnKey(findCertificate(sc, "2301", "Chain Test Intermediate", nullptr, log)));
        DataBuffer keyDer;
        bool onToken = false;
        EXPECT_TRUE(findPrivateKeyBySubjectKeyId(sc, ski.c_str(), keyDer, nullptr, onToken, log));
        EXPECT_TRUE(isKeyOf(keyDer, keyed.p));
    }
}
