// PKCS #12 files from `openssl pkcs12 -export` and Java key stores from keytool: keys and
// certificates load with their attributes, pair up, and write back as PEM that openssl reads.
#include "lib/core/DataBuffer.h"
#include "lib/core/LogBase.h"
#include "lib/core/StringBuffer.h"
#include "lib/core/XString.h"
#include "lib/crypto/Pkcs12Kdf.h"
#include "lib/pki/Certificate.h"
#include "lib/pki/ClsCert.h"
#include "lib/pki/ClsPem.h"
#include "lib/pki/KeyStoreFiles.h"
#include "lib/pubkey/PublicKey.h"
#include "testsupport/Process.h"
#include "testsupport/RecordingLog.h"
#include "testsupport/TempFiles.h"

#include <gtest/gtest.h>

#include <string>

using namespace vorlane;
using namespace vorlane::testsupport;

namespace {

// A scratch folder for one test, made on construction and removed with all its contents on
// destruction, so each test sees only the files its own commands write.
class KeyStoreWorkdir {
public:
    KeyStoreWorkdir() : path(uniqueTempPath("keystore")) { runCommand("mkdir -p '" + path + "'"); }
    ~KeyStoreWorkdir() { runCommand("rm -rf '" + path + "'"); }
    // Runs a shell command inside the folder and returns only its exit code. All output is
    // discarded, so a failing openssl or keytool call shows up only as a nonzero result.
    int run(const std::string &command) { return runCommand("cd '" + path + "' && (" + command + ") >/dev/null 2>&1").exit; }
    // Runs a command inside the folder and returns what it writes to standard output, with
    // standard error dropped. The tests use it to compare public keys printed by openssl.
    std::string out(const std::string &command) { return runCommand("cd '" + path + "' && " + command + " 2>/dev/null").out; }
    std::string file(const std::string &name) const { return path + "/" + name; }
    // The file's bytes (in a buffer kept by the work folder until the next call).
    const DataBuffer &bytes(const std::string &name)
    {
        const std::string b = readFile(file(name));
        // Clearing before appending makes the buffer hold only the named file. A second call
        // replaces the first file's bytes, so callers must use the result before reading another
        // file.
        m_bytes.clear();
        m_bytes.append(b.data(), static_cast<uint32_t>(b.size()));
        return m_bytes;
    }
    DataBuffer m_bytes;
    std::string path;
};

// Owns one reference to a new PEM object and drops it on scope exit. Copying is deleted so the
// reference is released exactly once.
struct PemRef {
    PemRef() : p(ClsPem::createNewCls()) {}
    ~PemRef() { p->decRefCount(); }
    PemRef(const PemRef &) = delete;
    PemRef &operator=(const PemRef &) = delete;
    ClsPem *operator->() const { return p; }
    ClsPem *p;
};

// Builds a two-level chain in the work folder: a self-signed P-256 CA and an RSA-2048 leaf it
// signs with serial 5, leaving ca.pem, ca.key, leaf.pem and leaf.key. A failed assertion here
// returns only from this helper, and the calling test goes on.
void makeLeafAndCa(KeyStoreWorkdir &w)
{
    ASSERT_EQ(w.run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout ca.key "
                    "-subj '/CN=Store CA' -days 10 -out ca.pem && "
                    "openssl req -newkey rsa:2048 -nodes -keyout leaf.key -subj '/CN=Store Leaf' -out leaf.csr && "
                    "openssl x509 -req -in leaf.csr -CA ca.pem -CAkey ca.key -set_serial 5 -days 10 -out leaf.pem"),
              0);
}

// The certificate with its key attached, found among those the object holds.
Certificate *certWithKey(ClsPem &pem, LogBase &log)
{
    // Each certificate is fetched as a counted object only to ask whether it carries a key. That
    // object is released before the answer is used, and a match is then returned through certAt
    // rather than through the released object.
    for (int i = 0; i < pem.getNumCerts(); ++i) {
        ClsCert *obj = pem.getCert(i, log);
        Certificate *cert = obj != nullptr ? obj->getCertificate() : nullptr;
        const bool hasKey = cert != nullptr && cert->hasPrivateKey(false, log);
        if (obj != nullptr)
            obj->decRefCount();
        if (hasKey)
            return pem.certAt(i, log);
    }
    // Null when no certificate has its key attached, including when the object holds no
    // certificates at all.
    return nullptr;
}

} // namespace

TEST(KeyStoreFilesInterop, OpensslPkcs12LoadsWithBagAttributes)
{
    if (!haveCommand("openssl"))
        GTEST_SKIP() << "openssl missing";
    KeyStoreWorkdir w;
    makeLeafAndCa(w);
    ASSERT_EQ(w.run("openssl pkcs12 -export -in leaf.pem -inkey leaf.key -certfile ca.pem -name 'My Key' "
                    "-passout pass:s3cret -out modern.p12"),
              0);
    // A second file with legacy algorithms is also tried. The flag lets the loop skip it where
    // that command fails, for example when openssl lacks the -legacy option.
    const bool legacy = w.run("openssl pkcs12 -export -legacy -in leaf.pem -inkey leaf.key -certfile ca.pem "
                              "-name 'My Key' -passout pass:s3cret -out legacy.p12") == 0;
    for (const char *name : {"modern.p12", "legacy.p12"}) {
        if (std::string(name) == "legacy.p12" && !legacy)
            continue;
        SCOPED_TRACE(name);
        PemRef pem;
        RecordingLog log;
        // The first recorded error, if any, is printed with the failure so the reason the load
        // failed is visible.
        ASSERT_TRUE(loadPkcs12(w.bytes(name), "s3cret", *pem.p, log)) << (log.errors.empty() ? "" : log.errors[0]);
        ASSERT_EQ(pem->getNumPrivateKeys(), 1);
        // Two certificates are expected: the leaf and the CA added with -certfile.
        EXPECT_EQ(pem->getNumCerts(), 2);
        const _voPublicKey *key = pem->privateKeyAt(0);
        EXPECT_STREQ(key->bagAttributes().m_friendlyName.getString(), "My Key");
        // A non-empty localKeyId is what links the key to its certificate. The check further down
        // compares it with the leaf's value.
        EXPECT_GT(key->bagAttributes().m_localKeyId.getSize(), 0u);
        Certificate *leaf = certWithKey(*pem.p, log);
        ASSERT_NE(leaf, nullptr);
        XString cn;
        leaf->getSubjectPart("CN", cn, log);
        EXPECT_STREQ(cn.getUtf8(), "Store Leaf");
        EXPECT_TRUE(leaf->bagAttributes().m_localKeyId.equalsDb(key->bagAttributes().m_localKeyId));

        // Written back with attributes: openssl reads the key and it is the original one.
        StringBuffer text;
        // The first argument asks for bag attributes in the output. The test then looks for the
        // friendly name and a subject line in the text.
        ASSERT_TRUE(pem->toPem(true, false, false, false, "", "", text, log));
        EXPECT_NE(std::string(text.getString()).find("friendlyName: My Key"), std::string::npos);
        EXPECT_NE(std::string(text.getString()).find("subject=/CN=Store Leaf"), std::string::npos);
        ASSERT_TRUE(writeFile(w.file("back.pem"), text.getString()));
        // Comparing the public halves printed by openssl shows that the written key is the same
        // key as leaf.key, not merely some key that parses.
        EXPECT_EQ(w.out("openssl pkey -in back.pem -pubout"), w.out("openssl pkey -in leaf.key -pubout"));
    }
}

TEST(KeyStoreFilesInterop, WrongPasswordAndIterationCapLoadNothing)
{
    if (!haveCommand("openssl"))
        GTEST_SKIP() << "openssl missing";
    KeyStoreWorkdir w;
    makeLeafAndCa(w);
    // -iter 5000 sets the key derivation rounds. The iteration cap case below depends on this
    // count, because it sets its cap under 5000.
    ASSERT_EQ(w.run("openssl pkcs12 -export -in leaf.pem -inkey leaf.key -passout pass:s3cret -iter 5000 "
                    "-maciter -out a.p12"),
              0);
    {
        PemRef pem;
        RecordingLog log;
        EXPECT_FALSE(loadPkcs12(w.bytes("a.p12"), "wrong", *pem.p, log));
        // A wrong password is reported as a MAC failure. The object must stay empty rather than
        // hold part of the file.
        EXPECT_TRUE(log.hasError("The PKCS12 MAC does not verify: the password is wrong or the file was changed."));
        EXPECT_EQ(pem->getNumPrivateKeys() + pem->getNumCerts(), 0);
    }
    {
        // The cap is a process-wide setting, so it is saved and restored afterwards. 1000 lies
        // below the file's 5000 rounds, so the load must be refused even with the right password.
        const uint32_t saved = maxKeyFileIterations();
        setMaxKeyFileIterations(1000);
        PemRef pem;
        RecordingLog log;
        EXPECT_FALSE(loadPkcs12(w.bytes("a.p12"), "s3cret", *pem.p, log));
        EXPECT_EQ(pem->getNumPrivateKeys() + pem->getNumCerts(), 0);
        setMaxKeyFileIterations(saved);
    }
    {
        DataBuffer truncated;
        truncated.appendDb(w.bytes("a.p12"));
        // Dropping the last 40 bytes cuts the structure short, and the load must fail. LogNull
        // discards the messages because only the result is checked.
        truncated.setDataSize(truncated.getSize() - 40);
        PemRef pem;
        LogNull log;
        EXPECT_FALSE(loadPkcs12(truncated, "s3cret", *pem.p, log));
    }
}

TEST(KeyStoreFilesInterop, KeytoolStoresOpen)
{
    if (!haveCommand("keytool") || !haveCommand("openssl"))
        GTEST_SKIP() << "keytool missing";
    KeyStoreWorkdir w;
    makeLeafAndCa(w);
    // Every store uses secret12 as both the store and the key password, so one password opens all
    // three files.
    const std::string common = " -storepass secret12 -keypass secret12 -validity 10 -dname CN=Java";
    ASSERT_EQ(w.run("keytool -genkeypair -alias mykey -keyalg EC -groupname secp256r1 -storetype JKS -keystore ks.jks" +
                    common),
              0);
    ASSERT_EQ(w.run("keytool -importcert -noprompt -alias trusted -file ca.pem -storetype JKS -keystore ks.jks "
                    "-storepass secret12"),
              0);
    ASSERT_EQ(w.run("keytool -genkeypair -alias other -keyalg RSA -keysize 2048 -storetype JCEKS -keystore ks.jceks" +
                    common),
              0);
    ASSERT_EQ(w.run("keytool -genkeypair -alias p12key -keyalg RSA -keysize 2048 -storetype PKCS12 "
                    "-keystore ks.p12 -storepass secret12 -validity 10 -dname CN=Java"),
              0);
    // Expected contents per store: ks.jks holds the EC key with its certificate plus the trusted
    // CA, giving two certificates. ks.jceks and ks.p12 each hold one RSA key and its certificate.
    // javaFormat picks the Java loader instead of the PKCS #12 one.
    const struct {
        const char *file;
        bool javaFormat;
        int keys, certs;
        const char *alias;
    } stores[] = {{"ks.jks", true, 1, 2, "mykey"}, {"ks.jceks", true, 1, 1, "other"}, {"ks.p12", false, 1, 1, "p12key"}};
    for (const auto &s : stores) {
        SCOPED_TRACE(s.file);
        PemRef pem;
        RecordingLog log;
        const bool loaded = s.javaFormat ? loadJavaKeyStore(w.bytes(s.file), "secret12", *pem.p, log)
                                         : loadPkcs12(w.bytes(s.file), "secret12", *pem.p, log);
        ASSERT_TRUE(loaded) << (log.errors.empty() ? "" : log.errors[0]);
        EXPECT_EQ(pem->getNumPrivateKeys(), s.keys);
        EXPECT_EQ(pem->getNumCerts(), s.certs);
        // The alias given to keytool comes back as the key's friendly name.
        EXPECT_STREQ(pem->privateKeyAt(0)->bagAttributes().m_friendlyName.getString(), s.alias);
        EXPECT_NE(certWithKey(*pem.p, log), nullptr);
        // Only the Java formats are retried with a wrong password, and the object must then stay
        // empty.
        if (s.javaFormat) {
            PemRef other;
            LogNull quiet;
            EXPECT_FALSE(loadJavaKeyStore(w.bytes(s.file), "wrong-pass", *other.p, quiet));
            EXPECT_EQ(other->getNumPrivateKeys() + other->getNumCerts(), 0);
        }
    }
}
