// Named stores made with openssl in a settings folder (MY with a PKCS #12 file, ADDRESSBOOK with
// valid and expired certificates, CA) answer every finder; the system store is the Debian bundle.
#include "lib/core/DataBuffer.h"
#include "lib/core/LogBase.h"
#include "lib/pki/CertificateStore.h"
#include "lib/core/XString.h"
#include "lib/pki/MsCertificate.h"
#include "lib/pki/VorlaneX509.h"
#include "lib/pubkey/PublicKey.h"
#include "testsupport/RecordingLog.h"
#include "testsupport/Process.h"
#include "testsupport/TempFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <filesystem>
#include <string>

using namespace vorlane;
using namespace vorlane::testsupport;

namespace {

// An openssl ca configuration for the two backdated certificates: the database and serial files
// are created in the work folder, copied extensions keep the CSR's alternative-name e-mail, and
// the policy requires a common name and allows an e-mail address.
const char *const kCaConfig = "[ca]\ndefault_ca = d\n[d]\ndatabase = index.txt\nnew_certs_dir = .\nserial = serial\n"
                              "default_md = sha256\npolicy = p\ncopy_extensions = copy\nunique_subject = no\n"
                              "[p]\ncommonName = supplied\nemailAddress = optional\n";

// The certificate files are made once for the whole suite; the static members carry that state
// from SetUpTestSuite to every test and are undone in TearDownTestSuite.
class StoreFolders : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        home = new TempDir("storeinterop");
        const char *previous = std::getenv("XDG_CONFIG_HOME");
        // The old value is kept for restoration, with null standing for "was not set".
        savedConfigHome = previous != nullptr ? new std::string(previous) : nullptr;
        work = home->path() + "/work";
        std::filesystem::create_directories(work);
        // Set before any store folder is located in put, so every store folder lies under the
        // temporary directory.
        setenv("XDG_CONFIG_HOME", home->path().c_str(), 1);
        writeFile(work + "/ca.cnf", kCaConfig);
        // P-256 EC keys written without a passphrase.
        const std::string newKey = "-newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes";
        // Signs a CSR with the test CA for 30 days, copying the CSR's extensions such as the
        // alternative-name e-mail.
        const std::string sign = "openssl x509 -req -CA ca.pem -CAkey ca.key -days 30 -copy_extensions copy";
        // The && chain stops at the first failing command, and SetUp then fails every test with
        // one clear message. Bob's old and Carol's certificates get fixed dates in 2020-2021, so
        // they are already expired; Alice's PKCS #12 file has an empty password.
        ready =
            run("openssl req -x509 " + newKey + " -keyout ca.key -subj '/O=Store Tests/CN=Store Test CA' -days 30 "
                "-out ca.pem") == 0 &&
            run("openssl req -new " + newKey + " -keyout alice.key -subj '/O=Store Tests/CN=Alice, Example' "
                "-addext subjectAltName=email:alice@example.com -out alice.csr") == 0 &&
            run(sign + " -set_serial 0xA1B2 -in alice.csr -out alice.pem") == 0 &&
            run("openssl pkcs12 -export -passout pass: -inkey alice.key -in alice.pem -out alice.p12") == 0 &&
            run("openssl req -new " + newKey + " -keyout bob.key -subj '/CN=Bob/emailAddress=Bob@Example.com' "
                "-out bob.csr") == 0 &&
            run(sign + " -set_serial 0x31B2 -in bob.csr -out bob-new.pem") == 0 &&
            run("touch index.txt && echo 1000 > serial && openssl ca -batch -config ca.cnf -cert ca.pem -keyfile "
                "ca.key -in bob.csr -out bob-old.pem -startdate 20200101000000Z -enddate 20210101000000Z "
                "-notext") == 0 &&
            run("openssl req -new " + newKey + " -keyout carol.key -subj '/CN=Carol' "
                "-addext subjectAltName=email:carol@example.com -out carol.csr") == 0 &&
            run("openssl ca -batch -config ca.cnf -cert ca.pem -keyfile ca.key -in carol.csr -out carol-old.pem "
                "-startdate 20200101000000Z -enddate 20210101000000Z -notext") == 0 &&
            run("openssl req -new " + newKey + " -keyout dave.key -subj '/CN=Dave' -out dave.csr") == 0 &&
            run(sign + " -set_serial 0x0D0E -in dave.csr -out dave.pem && cat dave.pem dave.key > dave-both.pem") == 0;
        // Enumeration follows the file names: the expired certificate of Bob comes first.
        put("MY", "alice.p12", "alice.p12");
        // Dave's certificate and key are in one PEM file; the non-exportable test expects this key
        // to be refused.
        put("MY", "dave.noexport.pem", "dave-both.pem");
        put("ADDRESSBOOK", "a-bob-old.pem", "bob-old.pem");
        put("ADDRESSBOOK", "b-bob-new.pem", "bob-new.pem");
        put("ADDRESSBOOK", "carol-old.pem", "carol-old.pem");
        put("CA", "ca.pem", "ca.pem");
    }
    // Restores the configuration folder variable and deletes the temporary directory along with
    // every store.
    static void TearDownTestSuite()
    {
        if (savedConfigHome != nullptr)
            setenv("XDG_CONFIG_HOME", savedConfigHome->c_str(), 1);
        else
            unsetenv("XDG_CONFIG_HOME");
        delete savedConfigHome;
        savedConfigHome = nullptr;
        delete home;
        home = nullptr;
    }
    // The command is grouped in parentheses so each part of an && chain runs in the work folder
    // and all its output is discarded; only the exit status is returned.
    static int run(const std::string &command)
    {
        return runCommand("cd '" + work + "' && (" + command + ") >/dev/null 2>&1").exit;
    }
    // Returns standard output with stderr dropped; a pipeline in the command still runs in the
    // work folder.
    static std::string out(const std::string &command)
    {
        return runCommand("cd '" + work + "' && " + command + " 2>/dev/null").out;
    }
    static void put(const char *store, const char *name, const char *from)
    {
        // Creates the store folder if needed and overwrites any earlier copy of the file.
        const std::string folder = CertificateStore::folderOf(store, false);
        std::filesystem::create_directories(folder);
        std::filesystem::copy_file(work + "/" + from, folder + "/" + name,
                                   std::filesystem::copy_options::overwrite_existing);
    }
    static std::string pemDer(const char *file)
    {
        // base64 -w0 gives one unwrapped line, which derOf matches by removing its own line
        // breaks.
        return out(std::string("openssl x509 -in ") + file + " -outform DER | base64 -w0");
    }
    static std::string derOf(const StoredCert *c)
    {
        // A readable marker for a missed lookup, so an EXPECT_EQ on a null result fails with a
        // message instead of dereferencing null.
        if (c == nullptr)
            return "(none)";
        StringBuffer b64;
        b64.appendBase64(c->der.getData(), c->der.getSize());
        std::string text = b64.getString();
        std::erase_if(text, [](char c) { return c == '\n' || c == '\r'; });
        return text;
    }
    // The subject key identifier as openssl reports it, in bytes.
    static std::string skiBytes(const char *file)
    {
        // tail keeps the hex line, tr strips spaces, colons and the newline, and xxd -r -p turns
        // the hex into raw bytes.
        return out(std::string("openssl x509 -in ") + file +
                   " -noout -ext subjectKeyIdentifier | tail -1 | tr -d ' :\\n' | xxd -r -p");
    }

    void SetUp() override { ASSERT_TRUE(ready) << "openssl could not make the store files"; }
    std::shared_ptr<const CertificateStore> store(const char *name)
    {
        // EXPECT rather than ASSERT, so a failed open returns null and each test stops at its own
        // ASSERT_TRUE.
        auto s = CertificateStore::open(name, false, log);
        EXPECT_TRUE(s != nullptr) << name;
        return s;
    }

    static TempDir *home;
    static std::string *savedConfigHome;
    static std::string work;
    static bool ready;
    LogNull log;
};

TempDir *StoreFolders::home = nullptr;
std::string *StoreFolders::savedConfigHome = nullptr;
std::string StoreFolders::work;
bool StoreFolders::ready = false;

TEST_F(StoreFolders, PersonalStoreReadsThePkcs12FileWithItsKey)
{
    auto my = store("MY");
    ASSERT_TRUE(my);
    // The PKCS #12 file and Dave's combined PEM file.
    EXPECT_EQ(my->entries().size(), 2u);
    const StoredCert *alice = my->findBySubjectPart("CN", "Alice, Example");
    // Compared before the ASSERT: derOf turns a null result into "(none)" instead of crashing.
    EXPECT_EQ(derOf(alice), pemDer("alice.pem"));
    ASSERT_TRUE(alice);
    EXPECT_GT(alice->keyDer.getSize(), 0u);
}

TEST_F(StoreFolders, EmailPrefersTheCertificateValidNow)
{
    auto book = store("ADDRESSBOOK");
    ASSERT_TRUE(book);
    // Bob's expired certificate enumerates first, yet the one valid now is returned, with the
    // address matched regardless of case.
    EXPECT_EQ(derOf(book->findByEmail("bob@example.com")), pemDer("bob-new.pem"));
    EXPECT_EQ(derOf(book->findByEmail("BOB@EXAMPLE.COM")), pemDer("bob-new.pem"));
    EXPECT_EQ(derOf(book->findByEmail("carol@example.com")), pemDer("carol-old.pem")); // only an expired one
    EXPECT_EQ(book->findByEmail("nobody@example.com"), nullptr);
    EXPECT_EQ(derOf(store("MY")->findByEmail("alice@example.com")), pemDer("alice.pem")); // in the alt. name
}

TEST_F(StoreFolders, SubjectParts)
{
    auto my = store("MY");
    auto ca = store("CA");
    ASSERT_TRUE(my && ca);
    EXPECT_EQ(derOf(my->findBySubjectPart("CN", "Alice, Example")), pemDer("alice.pem"));
    // Values must match in full; a prefix of the CN finds nothing.
    EXPECT_EQ(my->findBySubjectPart("CN", "Alice"), nullptr);
    EXPECT_EQ(derOf(ca->findBySubjectPart("O", "Store Tests")), pemDer("ca.pem"));
    EXPECT_EQ(derOf(ca->findBySubjectPart("CN", "Store Test CA")), pemDer("ca.pem"));
    EXPECT_EQ(ca->findBySubjectPart("CN", "Store Test"), nullptr);
}

TEST_F(StoreFolders, SerialAndIssuer)
{
    auto my = store("MY");
    auto book = store("ADDRESSBOOK");
    ASSERT_TRUE(my && book);
    // 0xA1B2 is written with a sign octet: 00A1B2.
    for (const char *serial : {"a1b2", "A1B2", "00a1b2"})
        EXPECT_EQ(derOf(my->findBySerialAndIssuer(serial, "Store Test CA")), pemDer("alice.pem")) << serial;
    EXPECT_EQ(my->findBySerialAndIssuer("a1b2", "Other CA"), nullptr);
    EXPECT_EQ(derOf(book->findBySerialAndIssuer("31B2", "Store Test CA")), pemDer("bob-new.pem"));
    EXPECT_EQ(book->findBySerialAndIssuer("0031B2", "Store Test CA"), nullptr); // no sign octet to drop
}

TEST_F(StoreFolders, KeyIdentifiersAndIssuer)
{
    auto ca = store("CA");
    auto my = store("MY");
    ASSERT_TRUE(ca && my);
    const std::string ski = skiBytes("ca.pem");
    ASSERT_FALSE(ski.empty());
    StringBuffer b64;
    b64.appendBase64(ski.data(), static_cast<uint32_t>(ski.size()));
    // Removes any whitespace appendBase64 may have placed around the text, so the identifier
    // string is pure base64.
    b64.trimWhitespace();
    // Both values of the flag still find the CA by its key identifier.
    EXPECT_EQ(derOf(ca->findBySubjectKeyId(b64.getString(), false)), pemDer("ca.pem"));
    EXPECT_EQ(derOf(ca->findBySubjectKeyId(b64.getString(), true)), pemDer("ca.pem"));

    DataBuffer keyId;
    keyId.append(ski.data(), static_cast<uint32_t>(ski.size()));
    EXPECT_EQ(derOf(ca->findByCnAndKeyId("Store Test CA", keyId, true)), pemDer("ca.pem"));
    EXPECT_EQ(ca->findByCnAndKeyId("Store Test CA", keyId, false), nullptr); // self-issued, not accepted

    const StoredCert *alice = my->findBySubjectPart("CN", "Alice, Example");
    ASSERT_TRUE(alice);
    LogNull quiet;
    // Alice's certificate finds its signer in the CA store.
    EXPECT_EQ(derOf(ca->findIssuer(*alice->x509(), quiet)), pemDer("ca.pem"));
}

bool hasLine(const std::vector<std::string> &lines, const std::string &text)
{
    // Matches a whole logged line exactly, not a substring.
    return std::find(lines.begin(), lines.end(), text) != lines.end();
}

TEST_F(StoreFolders, ContextExportsAStoreKeyThatOpensslReads)
{
    auto my = store("MY");
    ASSERT_TRUE(my);
    const StoredCert *alice = my->findBySubjectPart("CN", "Alice, Example");
    ASSERT_TRUE(alice);
    std::unique_ptr<MsCertificate> ms(MsCertificate::fromStored(*alice, log));
    ASSERT_TRUE(ms);
    EXPECT_TRUE(ms->msHasPrivateKey(true, log));
    DataBuffer key;
    // Starts true so the check below proves the export cleared it.
    bool nonExportable = true;
    ASSERT_TRUE(ms->msCertGetPrivateKeyAsDER(false, key, nonExportable, log));
    EXPECT_FALSE(nonExportable);
    writeFile(work + "/exported.der", key.getData(), key.getSize());
    // Comparing the public keys derived from both private keys shows the exported DER is Alice's
    // key.
    const std::string ours = out("openssl pkey -inform DER -in exported.der -pubout");
    EXPECT_FALSE(ours.empty());
    EXPECT_EQ(ours, out("openssl pkey -in alice.key -pubout"));

    // Once exported, the key is kept; a fresh context asked not to touch the key gives nothing.
    EXPECT_TRUE(ms->msCertGetPrivateKeyAsDER(true, key, nonExportable, log));
    std::unique_ptr<MsCertificate> fresh(MsCertificate::fromStored(*alice, log));
    ASSERT_TRUE(fresh);
    EXPECT_FALSE(fresh->msCertGetPrivateKeyAsDER(true, key, nonExportable, log));
    EXPECT_EQ(key.getSize(), 0u);
}

TEST_F(StoreFolders, KeyMarkedNotExportableIsReportedAsSuch)
{
    auto my = store("MY");
    ASSERT_TRUE(my);
    const StoredCert *dave = my->findBySubjectPart("CN", "Dave");
    ASSERT_TRUE(dave);
    std::unique_ptr<MsCertificate> ms(MsCertificate::fromStored(*dave, log));
    ASSERT_TRUE(ms);
    EXPECT_TRUE(ms->msHasPrivateKey(true, log));
    RecordingLog first;
    DataBuffer key;
    bool nonExportable = false;
    // The first refusal logs both the non-exportable error and the PKCS8 warning.
    EXPECT_FALSE(ms->msCertGetPrivateKeyAsDER(false, key, nonExportable, first));
    EXPECT_TRUE(nonExportable);
    EXPECT_EQ(key.getSize(), 0u);
    EXPECT_TRUE(hasLine(first.errors, "This private key is non-exportable."));
    EXPECT_TRUE(hasLine(first.errors, "(warning) Cannot export private key to PKCS8 via CNG."));
    RecordingLog second;
    nonExportable = false;
    EXPECT_FALSE(ms->msCertGetPrivateKeyAsDER(false, key, nonExportable, second));
    EXPECT_TRUE(nonExportable);
    EXPECT_TRUE(second.infos.empty()); // the refusal is remembered, not asked again

    // Nor does the certificate object's key lookup hand it out.
    _voPublicKey pub;
    // The key lookup by DER refuses Dave's key but finds Alice's.
    EXPECT_FALSE(storesFindPrivateKey(dave->der, pub, log));
    EXPECT_TRUE(storesFindPrivateKey(my->findBySubjectPart("CN", "Alice, Example")->der, pub, log));
}

TEST_F(StoreFolders, ContextFromDerFindsItsKeyInThePersonalStore)
{
    DataBuffer der;
    const std::string bytes = out("openssl x509 -in alice.pem -outform DER");
    der.append(bytes.data(), static_cast<uint32_t>(bytes.size()));
    // Built from DER alone, the context finds Alice's key through the personal store.
    std::unique_ptr<MsCertificate> alice(MsCertificate::msCert_createFromDer(der, log));
    ASSERT_TRUE(alice);
    EXPECT_TRUE(alice->msHasPrivateKey(true, log));
    XString dn;
    EXPECT_TRUE(alice->getSubjectDn(dn, log));
    EXPECT_NE(std::string(dn.getUtf8()).find("Alice"), std::string::npos);

    const std::string bob = out("openssl x509 -in bob-new.pem -outform DER");
    DataBuffer bobDer;
    bobDer.append(bob.data(), static_cast<uint32_t>(bob.size()));
    std::unique_ptr<MsCertificate> noKey(MsCertificate::msCert_createFromDer(bobDer, log));
    ASSERT_TRUE(noKey);
    // Bob has no entry in MY, so there is no key to find.
    EXPECT_FALSE(noKey->msHasPrivateKey(true, log));
    DataBuffer key;
    // Starts true: the export fails because there is no key, which is not reported as a
    // non-exportable one.
    bool nonExportable = true;
    EXPECT_FALSE(noKey->msCertGetPrivateKeyAsDER(false, key, nonExportable, log));
    EXPECT_FALSE(nonExportable);
}

TEST(SystemStore, ListsTheDebianBundle)
{
    // Called with null before opening ROOT; the count check below holds only if the store then
    // reads /etc/ssl/certs/ca-certificates.crt.
    CertificateStore::setSystemStorePath(nullptr);
    LogNull log;
    auto root = CertificateStore::open("ROOT", true, log);
    ASSERT_TRUE(root);
    // grep -c counts the certificate header lines in the bundle; stoul then reads that number and
    // ignores the trailing newline.
    const std::string count = runCommand("grep -c 'BEGIN CERTIFICATE' /etc/ssl/certs/ca-certificates.crt").out;
    EXPECT_EQ(root->entries().size(), static_cast<size_t>(std::stoul(count)));
    EXPECT_NE(root->findBySubjectPart("CN", "ISRG Root X1"), nullptr);
}

} // namespace
