// Certificate contexts signing and decrypting with keys that stay where they are kept: a
// personal-store key marked not exportable and an exportable one (openssl keys and
// certificates in a settings folder), and RSA and EC keys on a SoftHSM2 token made with
// pkcs11-tool. openssl verifies every signature and makes the enveloped and signed messages.
#include "lib/core/DataBuffer.h"
#include "lib/core/ExtPtrArray.h"
#include "lib/core/LogBase.h"
#include "lib/core/StringBuffer.h"
#include "lib/core/XString.h"
#include "lib/crypto/HashIds.h"
#include "lib/pki/Certificate.h"
#include "lib/pki/CertificateHolder.h"
#include "lib/pki/CadesOptions.h"
#include "lib/pki/CertificateStore.h"
#include "lib/pki/CmsDecrypt.h"
#include "lib/pki/CmsSignedDataCreate.h"
#include "lib/pki/CmsLoad.h"
#include "lib/pki/MsCertificate.h"
#include "lib/pki/MsCng.h"
#include "lib/pki/MsCryptoApi.h"
#include "lib/pki/Pkcs11Session.h"
#include "lib/pki/Pkcs7.h"
#include "lib/pki/SystemCerts.h"
#include "lib/pki/VorlaneX509.h"
#include "lib/pki/tests/PkiTestUtil.h"
#include "lib/runtime/DataSource.h"
#include "testsupport/DataBufferText.h"
#include "testsupport/EcdsaDer.h"
#include "testsupport/HeldRef.h"
#include "testsupport/Process.h"
#include "testsupport/RecordingLog.h"
#include "testsupport/TempFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>

using namespace vorlane;
using namespace vorlane::testsupport;

namespace {

using pkitest::kModule;
// Both PINs are given to softhsm2-util when the token is initialized. The user PIN is used for
// every login, and several tests check that it never reaches the log.
const char *const kProviderUserPin = "582046";
const char *const kProviderSoPin = "119933";
// verifies writes this text to the file "msg", so openssl hashes exactly the bytes the test hashed
// with Digest.
const char kMessage[] = "Invoice 2026-0311, signed where the key is kept";

using vorlane::testsupport::BufferOf;

std::string textOf(const DataBuffer &db) { return std::string(reinterpret_cast<const char *>(db.getData()), db.getSize()); }

// A DataBuffer holding the digest of text under hashId. hashLength decides how many of the 64
// scratch bytes are kept, for example 32 for SHA-256 and 20 for SHA-1.
struct Digest : DataBuffer {
    Digest(int hashId, const std::string &text)
    {
        unsigned char d[64];
        _voHash::hashToBytes(text.data(), static_cast<uint32_t>(text.size()), hashId, d);
        append(d, _voHash::hashLength(hashId));
    }
};

// Every test shares one temp home, one work folder and one token. Suite setup builds them once,
// and SetUp stops each test if that failed.
class KeyProviders : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // XDG_CONFIG_HOME is pointed at the temp home so the certificate store folders resolve
        // inside it. SOFTHSM2_CONF names a config whose token directory lies under work. Both must
        // be set before any store or token call.
        home = new TempDir("keyproviders");
        work = new std::string(home->path() + "/work");
        std::filesystem::create_directories(*work);
        const char *previous = std::getenv("XDG_CONFIG_HOME");
        savedConfigHome = previous != nullptr ? new std::string(previous) : nullptr;
        setenv("XDG_CONFIG_HOME", home->path().c_str(), 1);
        runCommand("mkdir -p '" + *work + "/tokens'");
        writeFile(*work + "/softhsm2.conf", "directories.tokendir = " + *work + "/tokens\nobjectstore.backend = file\n");
        setenv("SOFTHSM2_CONF", (*work + "/softhsm2.conf").c_str(), 1);

        const std::string sign = "openssl x509 -req -CA ca.pem -CAkey ca.key -days 30";
        const std::string tool = std::string("pkcs11-tool --module ") + kModule + " --login --pin " + kProviderUserPin;
        // The && chain stops at the first failing command and leaves ready false. File keys get
        // certificates from the test CA. The token key pairs are generated on the token, their
        // public keys are read out and converted to PEM, and certificates are issued for them by
        // forcing those keys onto an existing CSR with a new subject.
        ready =
            run("openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -subj '/CN=Key Provider Test CA' -days 30 "
                "-out ca.pem") == 0 &&
            run("openssl req -new -newkey rsa:2048 -nodes -keyout filersa.key -subj '/CN=Store RSA' -out filersa.csr") ==
                0 &&
            run(sign + " -set_serial 0x51 -in filersa.csr -out filersa.pem") == 0 &&
            run("cat filersa.pem filersa.key > filersa-both.pem && openssl pkey -in filersa.key -pubout -out "
                "filersa.pub") == 0 &&
            run("openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout fileec.key "
                "-subj '/CN=Store EC' -out fileec.csr") == 0 &&
            run(sign + " -set_serial 0x52 -in fileec.csr -out fileec.pem") == 0 &&
            run("cat fileec.pem fileec.key > fileec-both.pem && openssl pkey -in fileec.key -pubout -out fileec.pub") ==
                0 &&
            run("softhsm2-util --init-token --free --label keytest --pin " + std::string(kProviderUserPin) + " --so-pin " +
                kProviderSoPin) == 0 &&
            run(tool + " --keypairgen --key-type rsa:2048 --label rsakey --id 01") == 0 &&
            run(tool + " --keypairgen --key-type EC:prime256v1 --label eckey --id 02") == 0 &&
            run(tool + " --read-object --type pubkey --id 01 -o tokrsa.der") == 0 &&
            run(tool + " --read-object --type pubkey --id 02 -o tokec.der") == 0 &&
            run("openssl pkey -pubin -inform DER -in tokrsa.der -out tokrsa.pub") == 0 &&
            run("openssl pkey -pubin -inform DER -in tokec.der -out tokec.pub") == 0 &&
            run(sign + " -set_serial 0x61 -in filersa.csr -force_pubkey tokrsa.pub -subj '/CN=Token RSA' "
                       "-out tokrsa.pem") == 0 &&
            run(sign + " -set_serial 0x62 -in filersa.csr -force_pubkey tokec.pub -subj '/CN=Token EC' "
                       "-out tokec.pem") == 0;
        // Installs certificate-plus-key files into the personal store and the CA into ROOT. The
        // tests below expect the RSA key, installed under its ".noexport" name, to be usable but
        // not exportable.
        put("MY", "filersa.noexport.pem", "filersa-both.pem");
        put("MY", "fileec.pem", "fileec-both.pem");
        put("ROOT", "ca.pem", "ca.pem");
    }
    static void TearDownTestSuite()
    {
        // Puts XDG_CONFIG_HOME back to its saved value, or removes it if there was none, and then
        // frees the suite objects.
        if (savedConfigHome != nullptr)
            setenv("XDG_CONFIG_HOME", savedConfigHome->c_str(), 1);
        else
            unsetenv("XDG_CONFIG_HOME");
        unsetenv("SOFTHSM2_CONF");
        delete savedConfigHome;
        savedConfigHome = nullptr;
        delete work;
        work = nullptr;
        delete home;
        home = nullptr;
    }
    static int run(const std::string &command)
    {
        // Runs in work with all output discarded, so only the exit status is returned. The
        // parentheses make the redirection cover a whole chain of commands.
        return runCommand("cd '" + *work + "' && (" + command + ") >/dev/null 2>&1").exit;
    }
    static std::string out(const std::string &command)
    {
        // Returns only stdout, because stderr is dropped; a failing command shows up as empty or
        // partial output.
        return runCommand("cd '" + *work + "' && " + command + " 2>/dev/null").out;
    }
    static std::string file(const std::string &name) { return *work + "/" + name; }
    static void put(const char *store, const char *name, const char *from)
    {
        // Copies a work file into the folder the named store maps to. overwrite_existing lets a
        // rerun in the same home succeed.
        const std::string folder = CertificateStore::folderOf(store, false);
        std::filesystem::create_directories(folder);
        std::filesystem::copy_file(file(from), folder + "/" + name, std::filesystem::copy_options::overwrite_existing);
    }
    // A certificate object from a PEM file, with the reference the test holds.
    static Certificate *load(const char *name)
    {
        LogNull quiet;
        const std::string pem = readFile(file(name));
        Certificate *cert = createFromPemCertificate(pem.data(), static_cast<uint32_t>(pem.size()), nullptr, quiet);
        if (cert != nullptr)
            cert->incRefCount();
        return cert;
    }
    // openssl verifies the signature over kMessage with the public key file.
    static bool verifies(const DataBuffer &sig, const char *pub, const std::string &options)
    {
        // Both files are rewritten on every call, so no check can read a signature left over from
        // an earlier one. options picks the digest and padding for openssl dgst.
        writeFile(file("msg"), std::string(kMessage));
        writeFile(file("sig"), sig.getData(), sig.getSize());
        return run("openssl dgst " + options + " -verify " + pub + " -signature sig msg") == 0;
    }
    // A session on the token with the user logged in.
    static std::shared_ptr<Pkcs11Session> tokenSession(LogBase &log)
    {
        // Returns null if the token labelled keytest cannot be opened or the user login fails, so
        // callers assert on the result.
        auto session = std::make_shared<Pkcs11Session>();
        session->SharedLibPath.setFromUtf8(kModule);
        if (!session->openSession("keytest", log) || !session->pkcs11Login(-1, kProviderUserPin, false, log))
            return nullptr;
        return session;
    }

    // Every test relies on the files and the token made in suite setup.
    void SetUp() override { ASSERT_TRUE(ready) << "openssl or the SoftHSM2 token could not be set up"; }

    static TempDir *home;
    static std::string *work;
    static std::string *savedConfigHome;
    static bool ready;
    RecordingLog log;
};

TempDir *KeyProviders::home = nullptr;
std::string *KeyProviders::work = nullptr;
std::string *KeyProviders::savedConfigHome = nullptr;
bool KeyProviders::ready = false;

TEST_F(KeyProviders, StoreKeyThatIsNotExportableSignsThroughTheLegacyInterface)
{
    HeldRef<Certificate> cert(load("filersa.pem"), false);
    ASSERT_TRUE(cert.p);
    // The key is not handed out, but it is there to be used.
    DataBuffer der;
    bool onToken = false;
    EXPECT_FALSE(cert->certGetPrivateKeyAsDER(der, onToken, log));
    EXPECT_TRUE(onToken);
    EXPECT_TRUE(cert->hasPrivateKey(true, log));

    struct Case {
        int hashId;
        const char *digest;
        int variant; // 0 msPadAndSignHash, 1 msPadAndSignHashV2, 2 msCalcSslCertVerify
    };
    // Each case pairs a hash with openssl's digest flag and one of three signing calls. Every
    // result is checked by openssl as a PKCS#1 v1.5 signature.
    const Case cases[] = {{_voHash::kSha256, "-sha256", 0}, {_voHash::kSha1, "-sha1", 0},
                          {_voHash::kSha384, "-sha384", 1}, {_voHash::kSha512, "-sha512", 2}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.digest);
        const Digest hash(c.hashId, kMessage);
        DataBuffer sig;
        const bool ok = c.variant == 0   ? cert->msPadAndSignHash(c.hashId, hash.getData(), hash.getSize(), true, sig, log)
                        : c.variant == 1 ? cert->msPadAndSignHashV2(c.hashId, hash.getData(), hash.getSize(), sig, log)
                                         : cert->msCalcSslCertVerify(hash.getData(), hash.getSize(), c.hashId, sig, log);
        ASSERT_TRUE(ok);
        // A 2048-bit RSA key gives 2048 / 8 = 256 signature bytes.
        EXPECT_EQ(sig.getSize(), 256u);
        EXPECT_TRUE(verifies(sig, "filersa.pub", c.digest));
    }

    // The TLS 1.0 pair of MD5 and SHA-1 is signed raw, without a DigestInfo.
    Digest pair(_voHash::kMd5, kMessage);
    // 16 MD5 bytes followed by 20 SHA-1 bytes form a 36-byte input that is signed raw, so openssl
    // checks it with pkeyutl and no digest.
    pair.appendDb(Digest(_voHash::kSha1, kMessage));
    DataBuffer sig;
    ASSERT_TRUE(cert->msCalcSslCertVerify(pair.getData(), pair.getSize(), _voHash::kSha1, sig, log));
    writeFile(file("pair"), pair.getData(), pair.getSize());
    writeFile(file("pair.sig"), sig.getData(), sig.getSize());
    EXPECT_EQ(run("openssl pkeyutl -verify -pubin -inkey filersa.pub -in pair -sigfile pair.sig"), 0);

    // A hash whose length is not the algorithm's is refused before anything is signed.
    RecordingLog bad;
    // Twenty bytes are passed as a SHA-256 hash, which needs 32. The failure comes when the hash
    // value is set; a length of zero fails as well.
    EXPECT_FALSE(cert->msPadAndSignHash(_voHash::kSha256, pair.getData(), 20, true, sig, bad));
    EXPECT_TRUE(bad.hasError("Failed to CryptSetHashParam"));
    EXPECT_FALSE(cert->msPadAndSignHash(_voHash::kSha256, pair.getData(), 0, true, sig, bad));
}

TEST_F(KeyProviders, StoreKeysSignThroughTheKeyStorageInterface)
{
    HeldRef<Certificate> rsa(load("filersa.pem"), false);
    HeldRef<Certificate> ec(load("fileec.pem"), false);
    ASSERT_TRUE(rsa.p && ec.p);
    const Digest hash(_voHash::kSha256, kMessage);
    DataBuffer sig;
    // The first flag chooses RSA over EC, the second chooses PSS, and 2048 is the key size in
    // bits; the EC call below passes false, false and 0.
    ASSERT_TRUE(rsa->msCngSignWithCert(true, false, _voHash::kSha256, 2048, hash.getData(), hash.getSize(), sig, log));
    EXPECT_TRUE(verifies(sig, "filersa.pub", "-sha256"));
    // PSS with the salt length the key storage interface chooses, also after the legacy
    // interface used the key.
    ASSERT_TRUE(rsa->msPadAndSignHashV2(_voHash::kSha256, hash.getData(), hash.getSize(), sig, log));
    ASSERT_TRUE(rsa->msCngSignWithCert(true, true, _voHash::kSha256, 2048, hash.getData(), hash.getSize(), sig, log));
    EXPECT_TRUE(verifies(sig, "filersa.pub", "-sha256 -sigopt rsa_padding_mode:pss -sigopt rsa_pss_saltlen:auto"));
    EXPECT_TRUE(log.hasInfo("Using RSA PSS padding."));
    // ECDSA comes back as r || s.
    ASSERT_TRUE(ec->msCngSignWithCert(false, false, _voHash::kSha256, 0, hash.getData(), hash.getSize(), sig, log));
    // For P-256 the signature is a 32-byte r followed by a 32-byte s. ecdsaRawToDer wraps them as
    // the DER SEQUENCE that openssl dgst expects.
    EXPECT_EQ(sig.getSize(), 64u);
    BufferOf der(ecdsaRawToDer(sig.getData(), sig.getSize()));
    EXPECT_TRUE(verifies(der, "fileec.pub", "-sha256"));
    // The legacy interface has no EC keys.
    RecordingLog legacy;
    // The legacy signing call fails for this EC key.
    EXPECT_FALSE(ec->msPadAndSignHash(_voHash::kSha256, hash.getData(), hash.getSize(), true, sig, legacy));
}

TEST_F(KeyProviders, ExportedKeyIsEncryptedPkcs8UnderTheExportPasswordSetting)
{
    HeldRef<Certificate> ec(load("fileec.pem"), false);
    ASSERT_TRUE(ec.p);
    MsCertificate *ms = ec->getMsCertificate(log);
    ASSERT_TRUE(ms);
    StringBuffer container, csp;
    // The container name and the provider name are what cng_exportPrivateKey uses to find the key.
    ASSERT_TRUE(ms->getKeyContainerName(container, log));
    ASSERT_TRUE(ms->getCspName(csp, log));
    XString keyName, provider, password;
    keyName.setFromSbUtf8(container);
    provider.setFromSbUtf8(csp);
    // With no setting stored, the default password comes back; the same text is passed to openssl
    // as the pass phrase.
    keyExportPassword(password);
    EXPECT_TRUE(password.equalsUtf8("Vr3Kadmq58x"));
    DataBuffer blob;
    // nonExportable starts as true, so the expectation after the export shows the call cleared it.
    bool nonExportable = true;
    int failPoint = -1;
    uint32_t status = 1;
    ASSERT_TRUE(cng_exportPrivateKey(keyName, provider, false, false, password, blob, nonExportable, failPoint, status,
                                     log));
    EXPECT_FALSE(nonExportable);
    writeFile(file("blob.der"), blob.getData(), blob.getSize());
    const std::string fromBlob = out("openssl pkcs8 -inform DER -in blob.der -passin pass:Vr3Kadmq58x | "
                                     "openssl pkey -pubout");
    EXPECT_FALSE(fromBlob.empty());
    // The public key taken from the decrypted PKCS#8 must match the file key's public key, which
    // proves the blob holds that key.
    EXPECT_EQ(fromBlob, readFile(file("fileec.pub")));
    // The export password must never be written to the log.
    EXPECT_FALSE(log.mentions("Vr3Kadmq58x"));

    // Another password guards the blob once the setting names one; the export still works.
    setKeyExportPassword("n3w export phrase");
    // A fresh object built from the same DER must still reach the key after the setting changes.
    std::unique_ptr<MsCertificate> fresh(MsCertificate::msCert_createFromDer(ms->der(), log));
    DataBuffer key;
    EXPECT_TRUE(fresh->msCertGetPrivateKeyAsDER(false, key, nonExportable, log));
    keyExportPassword(password);
    ASSERT_TRUE(cng_exportPrivateKey(keyName, provider, false, false, password, blob, nonExportable, failPoint, status,
                                     log));
    writeFile(file("blob2.der"), blob.getData(), blob.getSize());
    // The old password no longer opens the new blob, and the new one does.
    EXPECT_NE(run("openssl pkcs8 -inform DER -in blob2.der -passin pass:Vr3Kadmq58x"), 0);
    EXPECT_EQ(run("openssl pkcs8 -inform DER -in blob2.der -passin 'pass:n3w export phrase'"), 0);
    // Null puts the default back for the tests that follow.
    setKeyExportPassword(nullptr);

    // A key of another store, or none: the fail points tell where it stopped.
    XString unknown;
    // An unknown container name makes the export fail, and failPoint 2 reports where it stopped.
    unknown.setFromUtf8("0000");
    EXPECT_FALSE(cng_exportPrivateKey(unknown, provider, false, false, password, blob, nonExportable, failPoint, status,
                                      log));
    EXPECT_EQ(failPoint, 2);
}

TEST_F(KeyProviders, TokenKeysSignAndOpensslVerifies)
{
    auto session = tokenSession(log);
    ASSERT_TRUE(session);
    HeldRef<Certificate> rsa(load("tokrsa.pem"), false);
    HeldRef<Certificate> ec(load("tokec.pem"), false);
    ASSERT_TRUE(rsa.p && ec.p);
    // Finds the token key by its label and ties it to the certificate through the logged-in
    // session.
    ASSERT_TRUE(rsa->linkPkcs11Key(session, "rsakey", log));
    ASSERT_TRUE(ec->linkPkcs11Key(session, "eckey", log));
    rsa->setSmartCardPin(kProviderUserPin);
    DataBuffer der;
    bool onToken = false;
    // As with the store key, a token key is never handed out as DER, and onToken reports where it
    // is.
    EXPECT_FALSE(rsa->certGetPrivateKeyAsDER(der, onToken, log));
    EXPECT_TRUE(onToken);
    EXPECT_TRUE(rsa->hasPrivateKey(false, log));

    const Digest hash(_voHash::kSha256, kMessage);
    DataBuffer sig;
    ASSERT_TRUE(rsa->msCngSignWithCert(true, false, _voHash::kSha256, 2048, hash.getData(), hash.getSize(), sig, log));
    EXPECT_TRUE(verifies(sig, "tokrsa.pub", "-sha256"));
    ASSERT_TRUE(rsa->msCngSignWithCert(true, true, _voHash::kSha256, 2048, hash.getData(), hash.getSize(), sig, log));
    // On the token the PSS salt is fixed at 32 bytes, the SHA-256 length. The store key is checked
    // with salt length auto instead.
    EXPECT_TRUE(verifies(sig, "tokrsa.pub", "-sha256 -sigopt rsa_padding_mode:pss -sigopt rsa_pss_saltlen:32"));
    ASSERT_TRUE(rsa->msPadAndSignHash(_voHash::kSha256, hash.getData(), hash.getSize(), true, sig, log));
    EXPECT_TRUE(verifies(sig, "tokrsa.pub", "-sha256"));
    ASSERT_TRUE(ec->msCngSignWithCert(false, false, _voHash::kSha256, 0, hash.getData(), hash.getSize(), sig, log));
    BufferOf ecDer(ecdsaRawToDer(sig.getData(), sig.getSize()));
    EXPECT_TRUE(verifies(ecDer, "tokec.pub", "-sha256"));
    EXPECT_FALSE(log.mentions(kProviderUserPin));

    // The token's key is never exported.
    MsCertificate *ms = rsa->getMsCertificate(log);
    ASSERT_TRUE(ms);
    bool nonExportable = false;
    // The store-side object also refuses the export, and it flags the key as not exportable.
    EXPECT_FALSE(ms->msCertGetPrivateKeyAsDER(false, der, nonExportable, log));
    EXPECT_TRUE(nonExportable);
}

TEST_F(KeyProviders, TokenKeyDecryptsEnvelopedDataFromOpenssl)
{
    auto session = tokenSession(log);
    ASSERT_TRUE(session);
    HeldRef<Certificate> rsa(load("tokrsa.pem"), false);
    ASSERT_TRUE(rsa.p);
    ASSERT_TRUE(rsa->linkPkcs11Key(session, "rsakey", log));
    writeFile(file("content.txt"), std::string(kMessage));
    // Two envelopes: RSA PKCS#1 v1.5 key transport with AES-256, and RSA-OAEP with AES-128.
    for (const char *args : {"-aes256 -recip tokrsa.pem", "-aes128 -recip tokrsa.pem -keyopt rsa_padding_mode:oaep"}) {
        SCOPED_TRACE(args);
        ASSERT_EQ(run(std::string("openssl cms -encrypt -binary -in content.txt -outform DER -out tok.p7m ") + args), 0);
        SystemCertsHolder holder;
        SystemCerts &sc = *holder.getSystemCerts();
        // The certificate goes into a fresh SystemCerts so the recipient lookup can find it.
        ASSERT_TRUE(addCertificate_2(sc, rsa.p, log));
        Pkcs7 p7;
        bool windows = false;
        ASSERT_TRUE(loadPkcs7Der(p7, BufferOf(readFile(file("tok.p7m"))), nullptr, 3, windows, nullptr, log));
        DataBuffer plain, certDer;
        bool notExportable = false;
        // Ordinary un-enveloping fails because it needs the key bytes, and it sets notExportable.
        // decryptNonExportable then decrypts through the key where it is kept and returns the
        // certificate it used, holding a reference the caller must release.
        EXPECT_FALSE(unEnvelopeEncrypted(p7, sc, plain, certDer, notExportable, log));
        EXPECT_TRUE(notExportable);
        Certificate *used = nullptr;
        ASSERT_TRUE(decryptNonExportable(p7, sc, plain, &used, log));
        EXPECT_EQ(textOf(plain), kMessage);
        EXPECT_EQ(used, rsa.p);
        if (used != nullptr)
            used->decRefCount();
    }
}

TEST_F(KeyProviders, StoreKeyThatIsNotExportableDecryptsThroughTheMessageInterface)
{
    writeFile(file("content.txt"), std::string(kMessage));
    ASSERT_EQ(run("openssl cms -encrypt -binary -aes256 -in content.txt -outform DER -out store.p7m -recip filersa.pem"),
              0);
    DataBuffer plain;
    CertificateHolder *recipient = nullptr;
    // The recipient key is found in the personal store. The returned holder belongs to the caller
    // and is deleted below.
    ASSERT_TRUE(msDecrypt(BufferOf(readFile(file("store.p7m"))), plain, &recipient, log));
    EXPECT_EQ(textOf(plain), kMessage);
    ASSERT_TRUE(recipient);
    XString cn;
    EXPECT_TRUE(recipient->getCert(log)->getSubjectPart("CN", cn, log));
    EXPECT_TRUE(cn.equalsUtf8("Store RSA"));
    delete recipient;

    RecordingLog bad;
    // Input that is not DER fails with the stage-2 error, and plain, which held the earlier
    // plaintext, comes back empty.
    EXPECT_FALSE(msDecrypt(BufferOf("not a message"), plain, nullptr, bad));
    EXPECT_TRUE(bad.hasError("cryptoAPI decrypt failed (2)"));
    EXPECT_EQ(plain.getSize(), 0u);
}

TEST_F(KeyProviders, WrongPinFailsOnceAndStaysOutOfTheLog)
{
    unsigned long handle = 0;
    int keyType = 0;
    {
        // Only a logged-in user sees the key object; a fresh module state then forgets the login.
        LogNull quiet;
        auto first = tokenSession(quiet);
        ASSERT_TRUE(first);
        // The handle and key type are read while a user is logged in. This session ends with the
        // block, so the next one starts logged out.
        ASSERT_TRUE(first->findPrivateKey("rsakey", handle, keyType, quiet));
    }
    auto session = std::make_shared<Pkcs11Session>();
    session->SharedLibPath.setFromUtf8(kModule);
    ASSERT_TRUE(session->openSession("keytest", log));
    ASSERT_FALSE(session->userLoggedIn());
    HeldRef<Certificate> rsa(load("tokrsa.pem"), false);
    ASSERT_TRUE(rsa.p);
    // Attaches the key by handle without any login, so signing has to log in with the PIN set
    // next.
    rsa->setPkcs11Session(session, handle, keyType, 2048);
    const char *wrong = "000000";
    rsa->setSmartCardPin(wrong);
    const Digest hash(_voHash::kSha256, kMessage);
    DataBuffer sig;
    EXPECT_FALSE(rsa->msCngSignWithCert(true, true, _voHash::kSha256, 2048, hash.getData(), hash.getSize(), sig, log));
    EXPECT_FALSE(rsa->msPadAndSignHash(_voHash::kSha256, hash.getData(), hash.getSize(), true, sig, log));
    EXPECT_EQ(sig.getSize(), 0u);
    // One attempt, one clear error, whatever retries the signing paths make.
    EXPECT_EQ(std::count(log.errors.begin(), log.errors.end(), "C_Login failed."), 1);
    EXPECT_TRUE(log.hasError("Failed to set the smartcard PIN. (1)"));
    EXPECT_TRUE(log.hasInfo("Incorrect Smartcard PIN"));
    EXPECT_FALSE(log.mentions(wrong));
    EXPECT_FALSE(session->userLoggedIn());

    // A corrected PIN is presented and works.
    rsa->setSmartCardPin(kProviderUserPin);
    // Linking needs a logged-in user. If it fails, an explicit login with the corrected PIN is
    // tried, and the next line links again so the key ends up attached either way.
    ASSERT_TRUE(rsa->linkPkcs11Key(session, "rsakey", log) || session->pkcs11Login(-1, kProviderUserPin, true, log));
    ASSERT_TRUE(rsa->linkPkcs11Key(session, "rsakey", log));
    EXPECT_TRUE(rsa->msCngSignWithCert(true, false, _voHash::kSha256, 2048, hash.getData(), hash.getSize(), sig, log));
    EXPECT_TRUE(verifies(sig, "tokrsa.pub", "-sha256"));
    EXPECT_FALSE(log.mentions(kProviderUserPin));
}

TEST_F(KeyProviders, LegacyVerificationForwardsToTheCmsCode)
{
    writeFile(file("content.txt"), std::string(kMessage));
    // The opaque message carries the content because of -nodetach. The detached one below carries
    // only the signature.
    ASSERT_EQ(run("openssl cms -sign -binary -nodetach -in content.txt -signer filersa.pem -inkey filersa.key "
                  "-outform DER -out opaque.p7m"),
              0);
    ASSERT_EQ(run("openssl cms -sign -binary -in content.txt -signer filersa.pem -inkey filersa.key -outform DER "
                  "-out detached.p7s"),
              0);
    ExtPtrArray certs;
    certs.setOwnsObjects(true);
    DataBuffer content;
    // The content embedded in the message is returned, and the signer certificate is added to
    // certs, which owns its objects.
    ASSERT_TRUE(msLegacyVerifySignature(BufferOf(readFile(file("opaque.p7m"))), content, certs, log));
    EXPECT_EQ(textOf(content), kMessage);
    EXPECT_EQ(certs.getSize(), 1);
    EXPECT_TRUE(log.hasInfo("Opaque signature verified."));

    const BufferOf detached(readFile(file("detached.p7s")));
    const std::string data = kMessage;
    EXPECT_TRUE(msLegacyVerifyDetachedSignature(detached, reinterpret_cast<const unsigned char *>(data.data()),
                                                static_cast<uint32_t>(data.size()), certs, log));
    // certs is not cleared between calls, so the second verification brings the count from 1 to 2.
    EXPECT_EQ(certs.getSize(), 2);
    // Appending one byte changes the digest, so verification must fail.
    const std::string altered = std::string(kMessage) + ".";
    RecordingLog bad;
    EXPECT_FALSE(msLegacyVerifyDetachedSignature(detached, reinterpret_cast<const unsigned char *>(altered.data()),
                                                 static_cast<uint32_t>(altered.size()), certs, bad));
    EXPECT_TRUE(bad.hasError("Failed to verify signature;"));
    // An empty message is refused before anything is parsed.
    EXPECT_FALSE(msLegacyVerifySignature(DataBuffer(), content, certs, bad));
    EXPECT_TRUE(bad.hasError("input message is empty."));
}

// Validity bounds are instants: a certificate's last second is the same whatever the time zone.
TEST_F(KeyProviders, ValidityBoundsAreComparedInUtc)
{
    const std::string end = out("openssl x509 -in fileec.pem -noout -enddate | cut -d= -f2");
    struct tm t = {};
    // openssl prints notAfter in GMT, and timegm converts it without the local zone, giving
    // seconds since the epoch in UTC.
    ASSERT_NE(strptime(end.c_str(), "%b %d %H:%M:%S %Y GMT", &t), nullptr);
    const int64_t notAfter = static_cast<int64_t>(timegm(&t));
    HeldRef<Certificate> ec(load("fileec.pem"), false);
    ASSERT_TRUE(ec.p);
    const char *saved = std::getenv("TZ");
    const std::string savedTz = saved != nullptr ? saved : "";
    // These zones are far apart, at +14 hours and -8 or -7 hours from UTC. In each one the same
    // instant must still be the last valid second.
    for (const char *tz : {"UTC", "Pacific/Kiritimati", "America/Los_Angeles"}) {
        SCOPED_TRACE(tz);
        setenv("TZ", tz, 1);
        tzset();
        LogNull quiet;
        // The bound is inclusive: notAfter itself is valid, and one second later is not.
        EXPECT_TRUE(ec->getX509()->isValidAt(notAfter, quiet));
        EXPECT_FALSE(ec->getX509()->isValidAt(notAfter + 1, quiet));
    }
    // Restores TZ and calls tzset so later tests run in the original zone.
    if (saved != nullptr)
        setenv("TZ", savedTz.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

} // namespace

// CMS signing falls back to the key provider when a signer's key stays where it is kept: a
// store key marked not exportable and token keys, RSA and EC; openssl checks the result.
TEST_F(KeyProviders, CmsSignersWithKeptKeysSignThroughTheProvider)
{
    auto session = tokenSession(log);
    ASSERT_TRUE(session);
    HeldRef<Certificate> store(load("filersa.pem"), false);
    HeldRef<Certificate> tokRsa(load("tokrsa.pem"), false);
    HeldRef<Certificate> tokEc(load("tokec.pem"), false);
    ASSERT_TRUE(store.p && tokRsa.p && tokEc.p);
    ASSERT_TRUE(tokRsa->linkPkcs11Key(session, "rsakey", log));
    ASSERT_TRUE(tokEc->linkPkcs11Key(session, "eckey", log));
    writeFile(file("content.txt"), std::string(kMessage));
    struct Case {
        Certificate *cert;
        bool pss;
    };
    // The store key signs twice, once with PKCS#1 v1.5 and once with PSS. The token RSA and EC
    // keys each sign once with PKCS#1 v1.5.
    const Case cases[] = {{store.p, false}, {store.p, true}, {tokRsa.p, false}, {tokEc.p, false}};
    int n = 0;
    for (const Case &c : cases) {
        // n labels the trace and is incremented when the output file name is built, so each case
        // writes its own file.
        SCOPED_TRACE(n);
        ExtPtrArray signers;
        signers.setOwnsObjects(true);
        signers.appendObject(CertificateHolder::createFromCert(c.cert));
        SystemCertsHolder holder;
        _clsCades options;
        _voMemoryDataSource source(kMessage, std::strlen(kMessage));
        DataBuffer none, der;
        ASSERT_TRUE(createPkcs7Signature(source, none, true, c.pss, _voHash::kSha256, false, false, options, signers,
                                         *holder.getSystemCerts(), der, log));
        const std::string name = "kept" + std::to_string(n++) + ".p7s";
        writeFile(file(name), der.getData(), der.getSize());
        // openssl checks the detached signature against content.txt, which holds the same bytes as
        // source, and chains it to ca.pem. -purpose any skips key-usage checks on the test
        // certificates.
        EXPECT_EQ(run("openssl cms -verify -binary -inform DER -in " + name +
                      " -content content.txt -CAfile ca.pem -purpose any -out /dev/null"),
                  0);
    }
    EXPECT_FALSE(log.mentions(kProviderUserPin));
}

// The legacy encryption call hands its work to the library's enveloped-data writer.
TEST_F(KeyProviders, LegacyEncryptionProducesEnvelopedDataOpensslDecrypts)
{
    HeldRef<Certificate> rsa(load("filersa.pem"), false);
    ASSERT_TRUE(rsa.p);
    ExtPtrArray recipients;
    recipients.setOwnsObjects(true);
    // The store RSA certificate is the only recipient, and encrypting needs only its public key.
    recipients.appendObject(CertificateHolder::createFromCert(rsa.p));
    DataBuffer der;
    ASSERT_TRUE(msLegacyEncrypt(reinterpret_cast<const unsigned char *>(kMessage),
                                static_cast<uint32_t>(std::strlen(kMessage)), der, recipients, log));
    writeFile(file("legacy.p7m"), der.getData(), der.getSize());
    // openssl decrypts with the file key and must return the original text unchanged.
    EXPECT_EQ(out("openssl cms -decrypt -binary -inform DER -in legacy.p7m -inkey filersa.key"), kMessage);
}
