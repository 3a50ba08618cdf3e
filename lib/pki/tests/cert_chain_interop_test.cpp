// Chains made with openssl (good ones and every kind of bad one): our verdict agrees with
// `openssl verify`, and certificates of the Debian CA bundle read as openssl reads them.
#include "lib/core/DataBuffer.h"
#include "lib/core/ExtPtrArray.h"
#include "lib/core/LogBase.h"
#include "lib/core/StringBuffer.h"
#include "lib/core/XString.h"
#include "lib/pki/CertChainVerify.h"
#include "lib/pki/Certificate.h"
#include "lib/pki/CertificateHolder.h"
#include "lib/pki/CertificateStore.h"
#include "lib/pki/RootCertCaches.h"
#include "lib/pki/SystemCerts.h"
#include "testsupport/Process.h"
#include "testsupport/TempFiles.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

using namespace vorlane;
using namespace vorlane::testsupport;

namespace {

class Workdir {
public:
    Workdir() : path(uniqueTempPath("chain")) { runCommand("mkdir -p '" + path + "'"); }
    ~Workdir() { runCommand("rm -rf '" + path + "'"); }
    int run(const std::string &command) { return runCommand("cd '" + path + "' && (" + command + ") >/dev/null 2>&1").exit; }
    std::string file(const std::string &name) const { return path + "/" + name; }
    std::string path;
};

// Root (EC), intermediate (RSA, pathlen 0) and leaves for every case; an Ed25519 and a DSA
// root with a leaf each; an untrusted root; an impostor with the intermediate's name.
const char kMakeCerts[] = R"SH(
set -e
cat > ext.cnf <<'EOF'
[ca]
basicConstraints=critical,CA:TRUE
keyUsage=critical,keyCertSign,cRLSign
subjectKeyIdentifier=hash
authorityKeyIdentifier=keyid
[ca0]
basicConstraints=critical,CA:TRUE,pathlen:0
keyUsage=critical,keyCertSign,cRLSign
subjectKeyIdentifier=hash
authorityKeyIdentifier=keyid
[notca]
basicConstraints=critical,CA:FALSE
keyUsage=critical,digitalSignature,keyCertSign
subjectKeyIdentifier=hash
authorityKeyIdentifier=keyid
[server]
basicConstraints=CA:FALSE
keyUsage=critical,digitalSignature,keyEncipherment
extendedKeyUsage=serverAuth
subjectKeyIdentifier=hash
authorityKeyIdentifier=keyid
[client]
basicConstraints=CA:FALSE
keyUsage=critical,digitalSignature
extendedKeyUsage=clientAuth
authorityKeyIdentifier=keyid
[badku]
basicConstraints=CA:FALSE
keyUsage=critical,cRLSign
extendedKeyUsage=serverAuth
authorityKeyIdentifier=keyid
EOF
root() { # name subject keyopts
  openssl req -x509 -new $3 -nodes -keyout $1.key -subj "$2" -days 30 \
    -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign -out $1.pem
}
issue() { # name subject keyopts issuer section serial days [sigopts]
  openssl req -new $3 -nodes -keyout $1.key -subj "$2" -out $1.csr
  openssl x509 -req -in $1.csr -CA $4.pem -CAkey $4.key -extfile ext.cnf -extensions $5 -set_serial $6 -days $7 $8 -out $1.pem
}
openssl genpkey -genparam -algorithm DSA -pkeyopt dsa_paramgen_bits:2048 -out dsa.param
root root '/O=Chain Test/CN=Chain Root' '-newkey ec -pkeyopt ec_paramgen_curve:P-256'
root edroot '/CN=Ed Root' '-newkey ed25519'
root dsaroot '/CN=DSA Root' '-newkey dsa:dsa.param'
root other '/CN=Other Root' '-newkey ec -pkeyopt ec_paramgen_curve:P-384'
issue inter '/O=Chain Test/CN=Chain Intermediate' '-newkey rsa:2048' root ca0 2 20
issue leaf '/CN=mail.example.org' '-newkey rsa:2048' inter server 3 1
issue pssleaf '/CN=pss.example.org' '-newkey rsa:2048' inter server 4 10 '-sigopt rsa_padding_mode:pss -sigopt rsa_pss_saltlen:32'
issue client '/CN=client' '-newkey ec -pkeyopt ec_paramgen_curve:P-256' inter client 5 10
issue badku '/CN=badku.example.org' '-newkey ec -pkeyopt ec_paramgen_curve:P-256' inter badku 6 10
issue sub '/CN=Sub CA' '-newkey ec -pkeyopt ec_paramgen_curve:P-256' inter ca 7 10
issue deep '/CN=deep.example.org' '-newkey ec -pkeyopt ec_paramgen_curve:P-256' sub server 8 10
issue notca '/CN=Not A CA' '-newkey ec -pkeyopt ec_paramgen_curve:P-256' root notca 9 10
issue undernotca '/CN=under.example.org' '-newkey ec -pkeyopt ec_paramgen_curve:P-256' notca server 10 10
issue edleaf '/CN=ed.example.org' '-newkey ed25519' edroot server 11 10
issue dsaleaf '/CN=dsa.example.org' '-newkey ec -pkeyopt ec_paramgen_curve:P-256' dsaroot server 12 10
issue otherleaf '/CN=other.example.org' '-newkey ec -pkeyopt ec_paramgen_curve:P-256' other server 13 10
# The impostor carries the intermediate's name with another key; its leaf names the real one.
root impostor '/O=Chain Test/CN=Chain Intermediate' '-newkey rsa:2048'
openssl req -new -newkey rsa:2048 -nodes -keyout forged.key -subj /CN=forged.example.org -out forged.csr
openssl x509 -req -in forged.csr -CA impostor.pem -CAkey impostor.key -extfile ext.cnf -extensions client \
  -set_serial 14 -days 10 -out forged.pem
cat root.pem edroot.pem dsaroot.pem > trusted.pem
)SH";

Certificate *loadPem(const std::string &path)
{
    const std::string text = readFile(path);
    LogNull log;
    return createFromBinary(reinterpret_cast<const unsigned char *>(text.data()), static_cast<uint32_t>(text.size()),
                            nullptr, log);
}

const char *verdictName(ChainVerdict v)
{
    switch (v) {
    case ChainVerdict::Trusted:
        return "Trusted";
    case ChainVerdict::NoIssuer:
        return "NoIssuer";
    case ChainVerdict::UntrustedRoot:
        return "UntrustedRoot";
    case ChainVerdict::BadSignature:
        return "BadSignature";
    case ChainVerdict::NotTimeValid:
        return "NotTimeValid";
    case ChainVerdict::NotCa:
        return "NotCa";
    case ChainVerdict::PathTooLong:
        return "PathTooLong";
    case ChainVerdict::WrongUsage:
        return "WrongUsage";
    case ChainVerdict::TooLong:
        return "TooLong";
    case ChainVerdict::BadInput:
        break;
    }
    return "BadInput";
}

} // namespace

TEST(CertChainInterop, VerdictsAgreeWithOpensslVerify)
{
    if (!haveCommand("openssl"))
        GTEST_SKIP() << "openssl missing";
    Workdir w;
    ASSERT_TRUE(writeFile(w.file("make.sh"), std::string(kMakeCerts)));
    ASSERT_EQ(w.run("sh make.sh"), 0);
    // Our trusted store: the user's ROOT folder under a settings folder of this test.
    setenv("XDG_CONFIG_HOME", w.file("config").c_str(), 1);
    const std::string rootStore = CertificateStore::folderOf("ROOT", false);
    ASSERT_EQ(runCommand("mkdir -p '" + rootStore + "' && cp '" + w.file("root.pem") + "' '" + w.file("edroot.pem") +
                         "' '" + w.file("dsaroot.pem") + "' '" + rootStore + "/'")
                  .exit,
              0);

    const int64_t now = static_cast<int64_t>(std::time(nullptr));
    const int64_t inThreeDays = now + 3 * 86400;
    struct Case {
        const char *leaf;
        std::vector<std::string> sent; // what the peer sent besides the leaf
        CertUse use;
        int64_t at;
        ChainVerdict expected;
    } cases[] = {
        {"leaf", {"inter"}, CertUse::TlsServer, 0, ChainVerdict::Trusted},
        {"leaf", {}, CertUse::TlsServer, 0, ChainVerdict::NoIssuer},
        {"leaf", {"inter"}, CertUse::TlsServer, inThreeDays, ChainVerdict::NotTimeValid},
        {"leaf", {"inter"}, CertUse::TlsServer, now - 86400, ChainVerdict::NotTimeValid},
        {"pssleaf", {"inter"}, CertUse::TlsServer, 0, ChainVerdict::Trusted},
        {"client", {"inter"}, CertUse::TlsServer, 0, ChainVerdict::WrongUsage},
        {"client", {"inter"}, CertUse::TlsClient, 0, ChainVerdict::Trusted},
        {"badku", {"inter"}, CertUse::TlsServer, 0, ChainVerdict::WrongUsage},
        {"deep", {"inter", "sub"}, CertUse::TlsServer, 0, ChainVerdict::PathTooLong},
        {"undernotca", {"notca"}, CertUse::TlsServer, 0, ChainVerdict::NotCa},
        {"edleaf", {}, CertUse::TlsServer, 0, ChainVerdict::Trusted},
        {"dsaleaf", {}, CertUse::Any, 0, ChainVerdict::Trusted},
        {"otherleaf", {"other"}, CertUse::TlsServer, 0, ChainVerdict::UntrustedRoot},
        {"forged", {"inter"}, CertUse::TlsClient, 0, ChainVerdict::BadSignature},
        {"root", {}, CertUse::Any, 0, ChainVerdict::Trusted},
        {"other", {}, CertUse::Any, 0, ChainVerdict::UntrustedRoot},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.leaf) + " at " + std::to_string(c.at) + " for use " +
                     std::to_string(static_cast<int>(c.use)));
        SystemCertsHolder holder;
        SystemCerts &sc = *holder.getSystemCerts();
        LogNull log;
        std::string untrusted;
        for (const std::string &name : c.sent) {
            Certificate *sent = loadPem(w.file(name + ".pem"));
            ASSERT_NE(sent, nullptr);
            sent->incRefCount();
            addCertificate_2(sc, sent, log);
            sent->decRefCount();
            untrusted += " -untrusted " + name + ".pem";
        }
        Certificate *leaf = loadPem(w.file(std::string(c.leaf) + ".pem"));
        ASSERT_NE(leaf, nullptr);
        leaf->incRefCount();
        addCertificate_2(sc, leaf, log);
        ExtPtrArray chain;
        chain.setOwnsObjects(true);
        const ChainVerdict verdict = verifyCertChainForUse(sc, leaf, c.use, c.at, &chain, log);
        EXPECT_STREQ(verdictName(verdict), verdictName(c.expected));
        if (verdict == ChainVerdict::Trusted) {
            EXPECT_GE(chain.getSize(), 1);
        }

        const char *purpose = c.use == CertUse::TlsServer ? " -purpose sslserver"
                              : c.use == CertUse::TlsClient ? " -purpose sslclient"
                                                            : "";
        const std::string attime = c.at != 0 ? " -attime " + std::to_string(c.at) : "";
        const int theirs = w.run("openssl verify -CAfile trusted.pem" + untrusted + purpose + attime + " " + c.leaf +
                                 ".pem");
        EXPECT_EQ(verdict == ChainVerdict::Trusted, theirs == 0) << "openssl verify exit " << theirs;
        leaf->decRefCount();
    }
}

TEST(CertChainInterop, DebianBundleCertificatesReadAsOpensslReadsThem)
{
    const std::string bundle = "/etc/ssl/certs/ca-certificates.crt";
    if (!haveCommand("openssl") || readFile(bundle).empty())
        GTEST_SKIP() << "no CA bundle";
    LogNull log;
    CertificateStore store;
    ASSERT_TRUE(store.loadPath(bundle, log));
    ASSERT_GT(store.entries().size(), 50u);
    Workdir w;
    // Every 25th certificate: enough variety (RSA and EC, old and new) at little cost.
    for (size_t i = 0; i < store.entries().size(); i += 25) {
        const StoredCert &entry = *store.entries()[i];
        Certificate *cert = certCreateFromDer(entry.der.getData(), entry.der.getSize(), nullptr, log);
        ASSERT_NE(cert, nullptr);
        cert->incRefCount();
        const std::string der = w.file("c" + std::to_string(i) + ".der");
        writeFile(der, entry.der.getData(), entry.der.getSize());
        auto openssl = [&](const std::string &args) {
            std::string out = runCommand("openssl x509 -inform DER -in '" + der + "' -noout " + args).out;
            while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
                out.pop_back();
            return out.substr(out.find('=') + 1);
        };
        XString serial, cn, text;
        cert->getSerialNumber(serial);
        std::string theirs = openssl("-serial");
        std::string ours = serial.getUtf8();
        if (ours.size() > theirs.size() && ours.rfind("00", 0) == 0)
            ours.erase(0, 2);
        EXPECT_EQ(ours, theirs) << i;
        cert->getSubjectPart("CN", cn, log);
        const std::string subject = openssl("-subject -nameopt multiline,utf8,-esc_msb");
        if (!cn.isEmpty()) {
            EXPECT_NE(subject.find(std::string("commonName                = ") + cn.getUtf8()), std::string::npos)
                << subject;
        }
        EXPECT_TRUE(cert->isSelfIssued(log)) << i;
        uint32_t bits = 0;
        const int type = cert->getCertKeyType(bits, log);
        const std::string keyText = runCommand("openssl x509 -inform DER -in '" + der + "' -noout -text").out;
        EXPECT_NE(keyText.find("Public-Key: (" + std::to_string(bits) + " bit)"), std::string::npos) << i;
        EXPECT_TRUE(type == 1 || type == 3) << i;
        // The trusted-roots lookup by DN answers from the system store, so the signature check
        // of a self-signed root accepts it (when no other root shares its DN).
        size_t sameDn = 0;
        for (const auto &other : store.entries())
            sameDn += other->subjectValues.equalsSb(entry.subjectValues) ? 1 : 0;
        if (sameDn == 1) {
            DataBuffer found;
            bool implicitlyTrusted = true;
            EXPECT_TRUE(trustedRootsFindBySubjectDN(entry.subjectValues.getString(), found, implicitlyTrusted, log));
            EXPECT_FALSE(implicitlyTrusted);
            EXPECT_TRUE(found.equalsDb(entry.der)) << i;
            EXPECT_TRUE(entry.x509()->verifyX509CertSignature(nullptr, log)) << i;
        }
        // A root of the system store is a trust anchor by itself.
        SystemCertsHolder holder;
        EXPECT_EQ(verifyCertChainForUse(*holder.getSystemCerts(), cert, CertUse::Any, 0, nullptr, log),
                  entry.x509()->isValidAt(std::time(nullptr), log) ? ChainVerdict::Trusted
                                                                    : ChainVerdict::NotTimeValid);
        cert->decRefCount();
    }
}
