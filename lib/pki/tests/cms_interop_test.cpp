// CMS messages written by `openssl cms` (signed in every form it offers, enveloped for RSA
// recipients) and password-encrypted data of `openssl pkcs12`: what we read, verify and decrypt
// agrees with what openssl wrote, and every kind of bad signature fails with its reason.
#include "lib/core/DataBuffer.h"
#include "lib/pki/tests/PkiTestUtil.h"
#include "lib/text/LogResultJson.h"
#include "lib/core/ExtPtrArray.h"
#include "lib/core/LogBase.h"
#include "lib/core/StringBuffer.h"
#include "lib/pki/CadesOptions.h"
#include "lib/pki/CertificateStore.h"
#include "lib/pki/CmsDecrypt.h"
#include "lib/pki/CmsLoad.h"
#include "lib/pki/CmsVerify.h"
#include "lib/pki/Pkcs7.h"
#include "lib/pki/SystemCerts.h"
#include "lib/pubkey/Asn1.h"
#include "lib/pubkey/AsnBuild.h"
#include "lib/runtime/DataSource.h"
#include "lib/text/ClsJson.h"
#include "testsupport/DataBufferText.h"
#include "testsupport/Process.h"
#include "testsupport/TempFiles.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace vorlane;
using namespace vorlane::testsupport;

namespace {

// Shell script that builds every openssl artifact the suite needs. SetUpTestSuite runs it once
// inside the work directory, and set -e ends it with a nonzero status at the first failing step.
// The impostor root repeats the trusted root's subject, so swapped.pem names the real root as
// issuer and has rsa.pem's serial 2 while its signature comes from another key. expired.pem goes
// through openssl ca, which accepts fixed past start and end dates. ts.cnf serves the time-stamp
// tests. The content files end lines in CRLF, and big.bin holds 70000 random bytes.
const char kMakeCmsCerts[] = R"SH(
set -e
cat > ext.cnf <<'END'
[signer]
basicConstraints=CA:FALSE
keyUsage=critical,digitalSignature,nonRepudiation,keyEncipherment
extendedKeyUsage=emailProtection
subjectKeyIdentifier=hash
authorityKeyIdentifier=keyid
[tsa]
basicConstraints=CA:FALSE
keyUsage=critical,digitalSignature
extendedKeyUsage=critical,timeStamping
subjectKeyIdentifier=hash
authorityKeyIdentifier=keyid
[badku]
basicConstraints=CA:FALSE
keyUsage=critical,keyEncipherment
extendedKeyUsage=emailProtection
subjectKeyIdentifier=hash
authorityKeyIdentifier=keyid
END
root() { # name subject
  openssl req -x509 -new -newkey rsa:2048 -nodes -keyout $1.key -subj "$2" -days 30 \
    -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign \
    -addext subjectKeyIdentifier=hash -out $1.pem
}
issue() { # name subject keyopts issuer section serial
  openssl req -new $3 -nodes -keyout $1.key -subj "$2" -out $1.csr
  openssl x509 -req -in $1.csr -CA $4.pem -CAkey $4.key -extfile ext.cnf -extensions $5 -set_serial $6 \
    -days 10 -out $1.pem
}
root root '/O=Cms Test/CN=Cms Root'
root other '/CN=Other Root'
# Another key under the trusted root's very name: what it issues names the real root as issuer.
root impostor '/O=Cms Test/CN=Cms Root'
issue rsa '/CN=RSA Signer' '-newkey rsa:2048' root signer 2
issue ec '/CN=EC Signer' '-newkey ec -pkeyopt ec_paramgen_curve:P-256' root signer 3
issue rsa2 '/CN=Second Signer' '-newkey rsa:2048' root signer 4
issue badku '/CN=Bad Usage' '-newkey rsa:2048' root badku 5
issue stranger '/CN=Stranger' '-newkey rsa:2048' other signer 6
issue swapped '/CN=RSA Signer' '-newkey rsa:2048' impostor signer 2
issue tsa '/CN=Time Stamps' '-newkey rsa:2048' root tsa 8
echo 01 > tsaserial
cat > ts.cnf <<'END'
[tsa]
default_tsa=t
[t]
dir=.
serial=./tsaserial
crypto_device=builtin
signer_cert=./tsa.pem
signer_key=./tsa.key
signer_digest=sha256
default_policy=1.2.3.4.1
digests=sha256,sha384,sha512
accuracy=secs:1
ordering=yes
tsa_name=no
ess_cert_id_chain=no
ess_cert_id_alg=sha256
END
mkdir -p ca/new
: > ca/index.txt
echo 07 > ca/serial
cat > ca.cnf <<'END'
[ca]
default_ca=c
[c]
dir=ca
database=ca/index.txt
new_certs_dir=ca/new
serial=ca/serial
default_md=sha256
policy=p
unique_subject=no
[p]
commonName=supplied
END
openssl req -new -newkey rsa:2048 -nodes -keyout expired.key -subj '/CN=Expired Signer' -out expired.csr
openssl ca -batch -config ca.cnf -cert root.pem -keyfile root.key -in expired.csr -notext \
  -startdate 20200101000000Z -enddate 20210101000000Z -extfile ext.cnf -extensions signer -out expired.pem
printf 'Hello, signed world.\r\nSecond line.\r\n' > content.txt
printf 'Hello, forged world.\r\nSecond line.\r\n' > forged.txt
head -c 70000 /dev/urandom > big.bin
)SH";

// A scratch directory owned by one object: it is created under a unique temporary path on
// construction and removed with everything in it on destruction.
class CmsWorkdir {
public:
    CmsWorkdir() : path(uniqueTempPath("cms")) { runCommand("mkdir -p '" + path + "'"); }
    ~CmsWorkdir() { runCommand("rm -rf '" + path + "'"); }
    // The parentheses put the whole command, && chains included, inside the cd and the output
    // redirection. Output is discarded, so a failing command shows only as a nonzero exit status.
    int run(const std::string &command) { return runCommand("cd '" + path + "' && (" + command + ") >/dev/null 2>&1").exit; }
    std::string file(const std::string &name) const { return path + "/" + name; }
    std::string path;
};

using vorlane::testsupport::BufferOf;

BufferOf bytesOf(const std::string &text) { return BufferOf(text); }

using pkitest::resultText;

// One work directory is shared by every test of the suite, so the openssl setup runs once. Each
// test then drives openssl in that directory and checks the result with the library's load, verify
// and decrypt calls.
class CmsInterop : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Without openssl, s_work stays null and SetUp skips each test rather than failing it.
        if (!haveCommand("openssl"))
            return;
        s_work = new CmsWorkdir();
        ASSERT_TRUE(writeFile(s_work->file("make.sh"), std::string(kMakeCmsCerts)));
        ASSERT_EQ(s_work->run("sh make.sh"), 0);
        // Our stores: the trusted root in ROOT, the recipient's certificate and key in MY.
        setenv("XDG_CONFIG_HOME", s_work->file("config").c_str(), 1);
        // The machine's CA bundle plays no part in these checks.
        s_systemStore = new std::string(CertificateStore::systemStorePath());
        // The previous path is kept in s_systemStore so TearDownTestSuite can put it back for
        // later suites.
        CertificateStore::setSystemStorePath(s_work->file("no-system-store").c_str());
        // The store folders are looked up only after XDG_CONFIG_HOME and the system store path
        // have been redirected.
        const std::string root = CertificateStore::folderOf("ROOT", false);
        const std::string my = CertificateStore::folderOf("MY", false);
        // Copying root.pem into ROOT is what lets chains ending at the test root be trusted.
        // rsa.pem and its key are joined into one file in MY, which gives the enveloped-data tests
        // a private key for the rsa.pem recipient only.
        ASSERT_EQ(runCommand("mkdir -p '" + root + "' '" + my + "' && cp '" + s_work->file("root.pem") + "' '" + root +
                             "/' && cat '" + s_work->file("rsa.pem") + "' '" + s_work->file("rsa.key") + "' > '" +
                             my + "/rsa.pem'")
                      .exit,
                  0);
    }
    static void TearDownTestSuite()
    {
        // The null check covers the run where openssl was missing and SetUpTestSuite returned
        // before saving the path.
        if (s_systemStore != nullptr)
            CertificateStore::setSystemStorePath(s_systemStore->c_str());
        delete s_systemStore;
        s_systemStore = nullptr;
        delete s_work;
        s_work = nullptr;
    }
    void SetUp() override
    {
        if (s_work == nullptr)
            GTEST_SKIP() << "openssl missing";
    }

    // Signs the input file with openssl; the DER message.
    std::string sign(const std::string &args, const std::string &input = "content.txt")
    {
        // m_counter restarts at zero in each test's fixture object, so names are unique only
        // within one test. Later tests overwrite earlier files, which is harmless because each
        // file is read back right away.
        const std::string out = "s" + std::to_string(++m_counter) + ".p7s";
        // EXPECT rather than ASSERT, because this helper returns a value. Callers assert that the
        // returned message is non-empty.
        EXPECT_EQ(s_work->run("openssl cms -sign -binary -in " + input + " -outform DER -out " + out + " " + args), 0)
            << args;
        return readFile(s_work->file(out));
    }

    // loaded reports whether the DER parsed, and ok is the verification verdict. content is filled
    // only for attached messages, and json holds the result entries that loading and verifying
    // wrote to the log.
    struct Verified {
        bool loaded = false;
        bool ok = false;
        std::string content;
        std::string json;
    };

    // Loads the message into a fresh repository and verifies it (against the detached content
    // when one is given).
    Verified verify(const std::string &der, const std::string *detached)
    {
        Verified v;
        // A new holder on each call keeps certificates collected from one message out of the next
        // one's checks.
        SystemCertsHolder holder;
        SystemCerts &sc = *holder.getSystemCerts();
        LogNull log;
        Pkcs7 p7;
        bool windows = false;
        // The 2 is the message kind these tests pair with SignedData, as 3 is with enveloped and 6
        // with encrypted data. The windows flag is an output that this helper does not read.
        v.loaded = loadPkcs7Der(p7, bytesOf(der), nullptr, 2, windows, &sc, log);
        // On a failed load, ok stays false and json stays empty.
        if (!v.loaded)
            return v;
        _clsCades options;
        if (detached != nullptr) {
            _voMemoryDataSource source(detached->data(), detached->size());
            v.ok = verifyDetachedSignature(p7, source, options, sc, log);
        } else {
            DataBuffer content;
            // unOpaqueSign both verifies and hands back the embedded content. The untrusted-root
            // test in cms_test shows the content comes back even when the verdict is false.
            v.ok = unOpaqueSign(p7, options, sc, content, log);
            v.content.assign(reinterpret_cast<const char *>(content.getData()), content.getSize());
        }
        // Read after verification, so the text holds the load entries and the verify entries
        // together.
        v.json = resultText(log);
        return v;
    }

    static CmsWorkdir *s_work;
    static std::string *s_systemStore;
    int m_counter = 0;
};

CmsWorkdir *CmsInterop::s_work = nullptr;
std::string *CmsInterop::s_systemStore = nullptr;

// The cases cover openssl's forms of SignedData: several digests, RSA PKCS #1 v1.5 and PSS, EC,
// messages without signed attributes, a signer named by key identifier, two signers, and CAdES.
// attached marks the -nodetach cases, whose content must come back out of the message.
TEST_F(CmsInterop, OpensslSignaturesVerify)
{
    const std::string content = readFile(s_work->file("content.txt"));
    struct Case {
        const char *args;
        bool attached;
    } cases[] = {
        {"-signer rsa.pem -inkey rsa.key -md sha256", false},
        {"-signer rsa.pem -inkey rsa.key -md sha1 -nodetach", true},
        {"-signer rsa.pem -inkey rsa.key -md sha384", false},
        {"-signer rsa.pem -inkey rsa.key -md sha512 -nodetach", true},
        {"-signer rsa.pem -inkey rsa.key -md sha256 -keyopt rsa_padding_mode:pss", false},
        {"-signer rsa.pem -inkey rsa.key -md sha512 -keyopt rsa_padding_mode:pss -keyopt rsa_pss_saltlen:32 -nodetach",
         true},
        {"-signer ec.pem -inkey ec.key -md sha256", false},
        {"-signer ec.pem -inkey ec.key -md sha384 -nodetach", true},
        {"-signer rsa.pem -inkey rsa.key -md sha256 -noattr", false},
        {"-signer rsa.pem -inkey rsa.key -md sha1 -noattr -nodetach", true},
        {"-signer ec.pem -inkey ec.key -md sha512 -noattr -nodetach", true},
        {"-signer rsa.pem -inkey rsa.key -md sha256 -keyid", false},
        {"-signer rsa.pem -inkey rsa.key -signer ec.pem -inkey ec.key -md sha256 -nodetach", true},
        {"-signer rsa.pem -inkey rsa.key -signer rsa2.pem -inkey rsa2.key -md sha384", false},
        {"-signer rsa.pem -inkey rsa.key -md sha256 -cades", false},
        {"-signer ec.pem -inkey ec.key -md sha256 -cades -nodetach", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args);
        const std::string der = sign(c.args);
        ASSERT_FALSE(der.empty());
        // Detached cases get the same bytes that openssl signed, so only a library fault can make
        // them fail.
        const Verified v = verify(der, c.attached ? nullptr : &content);
        ASSERT_TRUE(v.loaded);
        EXPECT_TRUE(v.ok) << v.json;
        if (c.attached) {
            EXPECT_EQ(v.content, content);
        }
        // Every signer here chains to the root placed in ROOT, so trust must be reported. With two
        // signers, no signatureValid:false entry may appear for either of them.
        EXPECT_NE(v.json.find("\"certTrusted\":true"), std::string::npos) << v.json;
        EXPECT_EQ(v.json.find("\"signatureValid\":false"), std::string::npos) << v.json;
    }
}

TEST_F(CmsInterop, LargeContentVerifiesAndDecrypts)
{
    // Contents far above what the XML form keeps inline, as one OCTET STRING and (streamed) as
    // a constructed one.
    const std::string big = readFile(s_work->file("big.bin"));
    ASSERT_EQ(big.size(), 70000u);
    // EC with the content embedded as one OCTET STRING; RSA with -stream, which openssl writes
    // with indefinite lengths and a constructed OCTET STRING; and RSA detached.
    const char *signing[] = {"-signer ec.pem -inkey ec.key -nodetach", "-signer rsa.pem -inkey rsa.key -nodetach -stream",
                             "-signer rsa.pem -inkey rsa.key"};
    for (const char *args : signing) {
        SCOPED_TRACE(args);
        const std::string der = sign(args, "big.bin");
        // The content is embedded exactly when -nodetach is among the arguments.
        const bool attached = std::strstr(args, "-nodetach") != nullptr;
        const Verified v = verify(der, attached ? nullptr : &big);
        EXPECT_TRUE(v.ok) << v.json;
        if (attached) {
            EXPECT_EQ(v.content, big);
        }
    }
    // Both are addressed to rsa.pem, whose key SetUpTestSuite put in MY. The -stream form gives
    // the encrypted content in constructed, indefinite-length encoding.
    const char *encrypting[] = {"-aes256 rsa.pem", "-aes128 -stream rsa.pem"};
    for (const char *args : encrypting) {
        SCOPED_TRACE(args);
        ASSERT_EQ(s_work->run(std::string("openssl cms -encrypt -binary -in big.bin -outform DER -out big.p7m ") + args),
                  0);
        SystemCertsHolder holder;
        LogNull log;
        Pkcs7 p7;
        bool windows = false;
        ASSERT_TRUE(loadPkcs7Der(p7, bytesOf(readFile(s_work->file("big.p7m"))), nullptr, 3, windows,
                                 holder.getSystemCerts(), log));
        DataBuffer plain, certDer;
        bool notExportable = false;
        // unEnvelopeEncrypted finds the recipient's private key through the holder's stores.
        ASSERT_TRUE(unEnvelopeEncrypted(p7, *holder.getSystemCerts(), plain, certDer, notExportable, log));
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(plain.getData()), plain.getSize()), big);
    }
}

// Every message here is well formed, so each must load and then fail verification. expectInJson
// names the entry that shows why it failed.
TEST_F(CmsInterop, BadSignaturesFailWithTheirReason)
{
    const std::string content = readFile(s_work->file("content.txt"));
    const std::string forged = readFile(s_work->file("forged.txt"));
    struct Case {
        const char *name;
        const char *args;
        const std::string *detached; // null: opaque
        const char *expectInJson;
    } cases[] = {
        // The signature over the attributes is sound; the content is not the signed one.
        {"forged content", "-signer rsa.pem -inkey rsa.key -md sha256", &forged, "\"signatureValid\":true"},
        {"forged content without attributes", "-signer rsa.pem -inkey rsa.key -md sha256 -noattr", &forged,
         "\"signatureValid\":false"},
        {"untrusted root", "-signer stranger.pem -inkey stranger.key -md sha256", &content, "\"certTrusted\":false"},
        {"expired signer", "-signer expired.pem -inkey expired.key -md sha256", &content, "\"certTrusted\":false"},
        {"wrong key usage", "-signer badku.pem -inkey badku.key -md sha256", &content, "\"certTrusted\":false"},
        {"swapped signer certificate", "-signer swapped.pem -inkey swapped.key -md sha256 -nodetach", nullptr,
         "\"certTrusted\":false"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string der = sign(c.args);
        ASSERT_FALSE(der.empty());
        const Verified v = verify(der, c.detached);
        ASSERT_TRUE(v.loaded);
        EXPECT_FALSE(v.ok) << v.json;
        EXPECT_NE(v.json.find(c.expectInJson), std::string::npos) << v.json;
    }
}

TEST_F(CmsInterop, TrustVerdictsNameTheReason)
{
    const std::string content = readFile(s_work->file("content.txt"));
    struct Case {
        const char *signer;
        const char *verdict;
    } cases[] = {
        // Its root is not sent, nor known.
        {"stranger", "NoIssuer"},
        {"stranger -certfile other.pem", "UntrustedRoot"},
        {"expired", "NotTimeValid"},
        {"badku", "WrongUsage"},
        {"swapped", "BadSignature"},
        {"rsa", "Trusted"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.signer);
        // The first space splits a signer name from extra openssl arguments. "stranger -certfile
        // other.pem" gives the name stranger and extra " -certfile other.pem", and the leading
        // space is kept for the concatenation below.
        std::string name = c.signer;
        std::string extra;
        if (name.find(' ') != std::string::npos) {
            extra = name.substr(name.find(' '));
            name.erase(name.find(' '));
        }
        // No -md is given, so openssl's default digest is used.
        const std::string der = sign("-signer " + name + ".pem -inkey " + name + ".key" + extra);
        const Verified v = verify(der, &content);
        // The verdict is the text between the quotes after the key. Searching for the closing
        // quote from start takes exactly that value.
        const size_t at = v.json.find("\"certVerdictCode\":\"");
        ASSERT_NE(at, std::string::npos) << v.json;
        const size_t start = at + std::strlen("\"certVerdictCode\":\"");
        EXPECT_EQ(v.json.substr(start, v.json.find('"', start) - start), c.verdict);
    }
}

// The genuine cert goes into the repository before the message loads. If the swapped cert carried
// in the message replaced it, the swapped key would verify and signatureValid would be true.
TEST_F(CmsInterop, StoredCertificateIsNotDisplacedByACarriedOne)
{
    // The genuine signer certificate is known first; a message carrying another certificate
    // under the same issuer and serial is checked with the genuine key and fails.
    const std::string der = sign("-signer swapped.pem -inkey swapped.key -md sha256 -nodetach");
    SystemCertsHolder holder;
    SystemCerts &sc = *holder.getSystemCerts();
    LogNull log;
    // openssl writes the DER form to standard output, which runCommand returns in out.
    const std::string genuine = runCommand("openssl x509 -in '" + s_work->file("rsa.pem") + "' -outform DER").out;
    ASSERT_TRUE(addCertDer(sc, bytesOf(genuine), log));
    Pkcs7 p7;
    bool windows = false;
    ASSERT_TRUE(loadPkcs7Der(p7, bytesOf(der), nullptr, 2, windows, &sc, log));
    _clsCades options;
    DataBuffer content;
    EXPECT_FALSE(unOpaqueSign(p7, options, sc, content, log));
    const std::string json = resultText(log);
    EXPECT_NE(json.find("\"signatureValid\":false"), std::string::npos) << json;
}

// jsonAlg is the algorithm object that must open the result's decrypt list. Triple DES is reported
// as 168 key bits. The OAEP cases use SHA-256 and openssl's default hash, and -keyid names the
// recipient by subject key identifier instead of issuer and serial.
TEST_F(CmsInterop, OpensslEnvelopedDataDecryptsWithOurStores)
{
    const std::string content = readFile(s_work->file("content.txt"));
    struct Case {
        const char *args;
        const char *jsonAlg;
    } cases[] = {
        {"-aes128 rsa.pem", "{\"name\":\"aes\",\"keySize\":128}"},
        {"-aes192 rsa.pem", "{\"name\":\"aes\",\"keySize\":192}"},
        {"-aes256 rsa.pem", "{\"name\":\"aes\",\"keySize\":256}"},
        {"-des3 rsa.pem", "{\"name\":\"3des\",\"keySize\":168}"},
        {"-aes256 -recip rsa.pem -keyopt rsa_padding_mode:oaep -keyopt rsa_oaep_md:sha256",
         "{\"name\":\"aes\",\"keySize\":256}"},
        {"-aes128 -recip rsa.pem -keyopt rsa_padding_mode:oaep", "{\"name\":\"aes\",\"keySize\":128}"},
        {"-aes128 -keyid rsa.pem", "{\"name\":\"aes\",\"keySize\":128}"},
        // Two recipients; only the second has its key in our stores.
        {"-aes256 rsa2.pem rsa.pem", "{\"name\":\"aes\",\"keySize\":256}"},
    };
    // This test names its files with its own counter n, because sign() and m_counter are not used
    // here.
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args);
        const std::string out = "e" + std::to_string(++n) + ".p7m";
        ASSERT_EQ(s_work->run("openssl cms -encrypt -binary -in content.txt -outform DER -out " + out + " " + c.args), 0);
        SystemCertsHolder holder;
        SystemCerts &sc = *holder.getSystemCerts();
        LogNull log;
        Pkcs7 p7;
        bool windows = false;
        ASSERT_TRUE(loadPkcs7Der(p7, bytesOf(readFile(s_work->file(out))), nullptr, 3, windows, &sc, log));
        DataBuffer plain, certDer;
        bool notExportable = false;
        ASSERT_TRUE(unEnvelopeEncrypted(p7, sc, plain, certDer, notExportable, log));
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(plain.getData()), plain.getSize()), content);
        // The recipient certificate that matched the stored key is handed back in certDer.
        EXPECT_GT(certDer.getSize(), 0u);
        const std::string json = resultText(log);
        EXPECT_NE(json.find(std::string("\"pkcs7\":{\"decrypt\":[{\"alg\":") + c.jsonAlg), std::string::npos)
            << json;
    }
}

TEST_F(CmsInterop, EnvelopedDataForSomeoneElseDoesNotDecrypt)
{
    // rsa2.pem's key is in no store, so no recipient can be opened.
    ASSERT_EQ(s_work->run("openssl cms -encrypt -binary -in content.txt -outform DER -out other.p7m -aes256 rsa2.pem"),
              0);
    SystemCertsHolder holder;
    SystemCerts &sc = *holder.getSystemCerts();
    LogNull log;
    Pkcs7 p7;
    bool windows = false;
    ASSERT_TRUE(loadPkcs7Der(p7, bytesOf(readFile(s_work->file("other.p7m"))), nullptr, 3, windows, &sc, log));
    DataBuffer plain, certDer;
    // It starts true, so the check below proves that a failed decryption resets it.
    bool notExportable = true;
    EXPECT_FALSE(unEnvelopeEncrypted(p7, sc, plain, certDer, notExportable, log));
    EXPECT_FALSE(notExportable);
    EXPECT_EQ(plain.getSize(), 0u);
    // The second decryption path must refuse the message as well.
    EXPECT_FALSE(decryptNonExportable(p7, sc, plain, nullptr, log));
}

// The message with an openssl time-stamp token over the given file added to its first signer
// as the signature time-stamp attribute.
std::string withTimestampToken(const std::string &message, CmsWorkdir &work, const std::string &coveredFile)
{
    LogNull log;
    uint32_t consumed = 0;
    AsnHold root(DecodeToAsn(reinterpret_cast<const unsigned char *>(message.data()),
                             static_cast<uint32_t>(message.size()), consumed, log));
    if (root.p == nullptr)
        return {};
    // The ContentInfo's part 1 is its [0] wrapper, and part 0 of that is the SignedData.
    Asn1 *signedData = root.p->getPart(1)->getPart(0);
    // The SignerInfos SET is the last part of SignedData, and the first signer is part 0 of it.
    Asn1 *signer = signedData->getPart(signedData->numParts() - 1)->getPart(0);
    DataBuffer signature;
    // For a signer with signed attributes, part 5 is the signature value: after the version,
    // signer identifier, digest algorithm, [0] attributes and signature algorithm. The message is
    // always signed with attributes here.
    if (signer == nullptr || signer->getPart(5) == nullptr || !signer->getPart(5)->getContent(signature))
        return {};
    // The token request hashes sig.bin, so a covered file of sig.bin gives a token whose imprint
    // matches the signature, and content.txt gives one that does not.
    writeFile(work.file("sig.bin"), signature.getData(), signature.getSize());
    // -cert asks the authority to include its certificate in the token. -token_out writes the bare
    // token ContentInfo rather than a whole time-stamp response.
    if (work.run("openssl ts -query -data " + coveredFile + " -sha256 -cert -out q.tsq && "
                 "openssl ts -reply -queryfile q.tsq -config ts.cnf -token_out -out token.der") != 0)
        return {};
    const std::string token = readFile(work.file("token.der"));
    Asn1 *tokenTree = DecodeToAsn(reinterpret_cast<const unsigned char *>(token.data()),
                                  static_cast<uint32_t>(token.size()), consumed, log);
    // Builds [1] { Attribute { time-stamp-token OID, SET { token } } } and appends it after the
    // signature, where a SignerInfo's unsigned attributes go.
    Asn1 *values = Asn1::newSet();
    Asn1 *attribute = Asn1::newSequence();
    Asn1 *unsignedAttrs = Asn1::newContextSpecific(1);
    if (!asnAdd(values, tokenTree) || !asnAdd(attribute, Asn1::newOid("1.2.840.113549.1.9.16.2.14")) ||
        !asnAdd(attribute, values) || !asnAdd(unsignedAttrs, attribute) || !asnAdd(signer, unsignedAttrs))
        return {};
    DataBuffer out;
    // The whole message is re-encoded, so the signer's added part shows up in the output.
    root.p->encodeToDer(out, false, log);
    return std::string(reinterpret_cast<const char *>(out.getData()), out.getSize());
}

// Each case stamps the same signed message with a new token. Tokens over the wrong data pass
// unless ValidateTimestampTokens is set.
TEST_F(CmsInterop, TimestampTokensAreCheckedAgainstTheSignature)
{
    const std::string message = sign("-signer rsa.pem -inkey rsa.key -md sha256 -nodetach");
    struct Case {
        const char *covered;
        bool validate;
        bool expectOk;
        const char *expectInJson;
    } cases[] = {
        {"sig.bin", false, true, "\"digestMatches\":true"},
        {"sig.bin", true, true, "\"timestampSignatureVerified\":true"},
        // A token over something else: reported, and fatal only when tokens must validate.
        {"content.txt", false, true, "\"digestMatches\":false"},
        {"content.txt", true, false, "\"digestMatches\":false"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.covered) + (c.validate ? " validated" : ""));
        const std::string stamped = withTimestampToken(message, *s_work, c.covered);
        ASSERT_FALSE(stamped.empty());
        SystemCertsHolder holder;
        SystemCerts &sc = *holder.getSystemCerts();
        LogNull log;
        Pkcs7 p7;
        bool windows = false;
        ASSERT_TRUE(loadPkcs7Der(p7, bytesOf(stamped), nullptr, 2, windows, &sc, log));
        _clsCades options;
        // The option reaches the verifier only through a JSON document given to setCmsOptions.
        if (c.validate) {
            ClsJsonObject *json = ClsJsonObject::createNewCls();
            DataBuffer text;
            const std::string member = "{\"ValidateTimestampTokens\":true}";
            text.append(member.data(), static_cast<uint32_t>(member.size()));
            ASSERT_TRUE(json->loadJson(text, log));
            options.setCmsOptions(json);
        }
        DataBuffer content;
        EXPECT_EQ(unOpaqueSign(p7, options, sc, content, log), c.expectOk);
        const std::string json = resultText(log);
        EXPECT_NE(json.find(c.expectInJson), std::string::npos) << json;
        // The token's own verification is reported one level down.
        EXPECT_NE(json.find("\"1.2.840.113549.1.9.16.2.14\":{\"name\":\"timestampToken\""), std::string::npos) << json;
        // find and rfind differ only when there are at least two verify objects: the outer
        // message's and the token's own.
        EXPECT_NE(json.find("\"verify\":{"), json.rfind("\"verify\":{")) << json;
        // The policy comes from default_policy in ts.cnf.
        EXPECT_NE(json.find("\"tsaPolicyId\":\"1.2.3.4.1\""), std::string::npos) << json;
        // The time-stamp authority's chain is reported for what it is, not for e-mail signing;
        // loading the token adds nothing to the outer message's entries.
        EXPECT_EQ(json.find("WrongUsage"), std::string::npos) << json;
        // find equals rfind when the key appears at most once, so the token's certificates must
        // not add a second certs list.
        EXPECT_EQ(json.find("\"certs\""), json.rfind("\"certs\"")) << json;
        // The attached token is loaded into a SignedData of its own.
        ASSERT_NE(p7.m_signedData->m_timestampToken, nullptr);
        EXPECT_EQ(p7.m_signedData->m_timestampToken->m_type, Pkcs7::kSignedData);
    }
}

// The encrypted ContentInfo of a PKCS #12 file's authenticated safe.
std::string encryptedDataOf(const std::string &p12)
{
    LogNull log;
    uint32_t consumed = 0;
    AsnHold pfx(DecodeToAsn(reinterpret_cast<const unsigned char *>(p12.data()), static_cast<uint32_t>(p12.size()),
                            consumed, log));
    if (pfx.p == nullptr)
        return {};
    // A PFX is version, authSafe ContentInfo and MAC data. authSafe's part 1 is the [0] wrapper,
    // whose part 0 is the OCTET STRING that holds the AuthenticatedSafe.
    Asn1 *authSafe = pfx.p->getPart(1);
    Asn1 *wrapped = authSafe != nullptr && authSafe->getPart(1) != nullptr ? authSafe->getPart(1)->getPart(0) : nullptr;
    DataBuffer inner;
    if (wrapped == nullptr || !wrapped->getContent(inner))
        return {};
    // The AuthenticatedSafe is a sequence of ContentInfos. The first one typed encryptedData (PKCS
    // #7 1.2.840.113549.1.7.6) is returned whole.
    AsnHold safe(DecodeToAsn(inner.getData(), inner.getSize(), consumed, log));
    for (int32_t i = 0; safe.p != nullptr && i < safe.p->numParts(); ++i) {
        Asn1 *info = safe.p->getPart(i);
        StringBuffer oid;
        if (info->getPart(0) != nullptr && info->getPart(0)->getOidStr(oid) && oid.equals("1.2.840.113549.1.7.6")) {
            DataBuffer der;
            info->encodeToDer(der, true, log);
            return std::string(reinterpret_cast<const char *>(der.getData()), der.getSize());
        }
    }
    // Empty when nothing decodes or no ContentInfo is of that type.
    return {};
}

// -certpbe picks how openssl encrypts the certificate's SafeContents: the legacy PKCS #12
// triple-DES scheme or PBES2 with AES.
TEST_F(CmsInterop, PasswordEncryptedDataDecrypts)
{
    const std::string certDer = runCommand("openssl x509 -in '" + s_work->file("rsa.pem") + "' -outform DER").out;
    ASSERT_FALSE(certDer.empty());
    const char *schemes[] = {"PBE-SHA1-3DES", "AES-256-CBC", "AES-128-CBC"};
    for (const char *scheme : schemes) {
        SCOPED_TRACE(scheme);
        const std::string out = std::string("k-") + scheme + ".p12";
        ASSERT_EQ(s_work->run(std::string("openssl pkcs12 -export -in rsa.pem -inkey rsa.key -passout pass:s3cret "
                                          "-certpbe ") +
                              scheme + " -out " + out),
                  0);
        const std::string encrypted = encryptedDataOf(readFile(s_work->file(out)));
        ASSERT_FALSE(encrypted.empty());
        LogNull log;
        Pkcs7 p7;
        bool windows = false;
        // Loaded as kind 6 with the password and no certificate repository. The decrypted
        // SafeContents land in m_content.
        ASSERT_TRUE(loadPkcs7Der(p7, bytesOf(encrypted), "s3cret", 6, windows, nullptr, log));
        ASSERT_NE(p7.m_encryptedData, nullptr);
        const DataBuffer &plain = p7.m_encryptedData->m_content;
        const std::string text(reinterpret_cast<const char *>(plain.getData()), plain.getSize());
        // The SafeContents hold the certificate bag.
        EXPECT_NE(text.find(certDer), std::string::npos);

        // Encrypted data carry no integrity check: only the padding shows a wrong key, and about
        // one wrong key in 256 (openssl draws a fresh salt each run) leaves a valid-looking pad.
        // Either way a wrong password must never give the content back.
        Pkcs7 wrong;
        if (loadPkcs7Der(wrong, bytesOf(encrypted), "wrong", 6, windows, nullptr, log)) {
            ASSERT_NE(wrong.m_encryptedData, nullptr);
            const DataBuffer &garbage = wrong.m_encryptedData->m_content;
            EXPECT_EQ(std::string(reinterpret_cast<const char *>(garbage.getData()), garbage.getSize()).find(certDer),
                      std::string::npos);
        } else {
            EXPECT_EQ(wrong.m_type, Pkcs7::kNone);
        }
    }
}

} // namespace
