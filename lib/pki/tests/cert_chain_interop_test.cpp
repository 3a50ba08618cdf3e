// Chains made with openssl (good ones and every kind of bad one): our verdict agrees with
// `openssl verify`, also for name constraints, critical extensions, key strength and
// self-issued CA certificates; and certificates of the Debian CA bundle read as openssl reads
// them.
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

// A unique temporary folder, created on construction and removed with rm -rf on destruction. run
// executes a shell command inside it and returns only the exit status.
class ChainWorkdir {
public:
    ChainWorkdir() : path(uniqueTempPath("chain")) { runCommand("mkdir -p '" + path + "'"); }
    ~ChainWorkdir() { runCommand("rm -rf '" + path + "'"); }
    // Both output streams go to /dev/null, so a failing command shows up only as a nonzero exit.
    int run(const std::string &command) { return runCommand("cd '" + path + "' && (" + command + ") >/dev/null 2>&1").exit; }
    std::string file(const std::string &name) const { return path + "/" + name; }
    std::string path;
};

// Root (EC), intermediate (RSA, pathlen 0) and leaves for every case; an Ed25519 root with a
// leaf; an untrusted root; an impostor with the intermediate's name.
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
root root '/O=Chain Test/CN=Chain Root' '-newkey ec -pkeyopt ec_paramgen_curve:P-256'
root edroot '/CN=Ed Root' '-newkey ed25519'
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
issue otherleaf '/CN=other.example.org' '-newkey ec -pkeyopt ec_paramgen_curve:P-256' other server 13 10
# The impostor carries the intermediate's name with another key; its leaf names the real one.
root impostor '/O=Chain Test/CN=Chain Intermediate' '-newkey rsa:2048'
openssl req -new -newkey rsa:2048 -nodes -keyout forged.key -subj /CN=forged.example.org -out forged.csr
openssl x509 -req -in forged.csr -CA impostor.pem -CAkey impostor.key -extfile ext.cnf -extensions client \
  -set_serial 14 -days 10 -out forged.pem
cat root.pem edroot.pem > trusted.pem
)SH";

// Reads the whole file and parses it with no repository. It returns null on failure, and each
// caller asserts on that.
Certificate *loadPem(const std::string &path)
{
    const std::string text = readFile(path);
    LogNull log;
    return createFromBinary(reinterpret_cast<const unsigned char *>(text.data()), static_cast<uint32_t>(text.size()),
                            nullptr, log);
}

// Turns a verdict into text so that EXPECT_STREQ failures print names. BadInput, and any value the
// switch does not list, both give "BadInput".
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
    case ChainVerdict::NameNotPermitted:
        return "NameNotPermitted";
    case ChainVerdict::UnhandledCriticalExtension:
        return "UnhandledCriticalExtension";
    case ChainVerdict::UnacceptableKey:
        return "UnacceptableKey";
    case ChainVerdict::BadInput:
        break;
    }
    return "BadInput";
}

} // namespace

// Builds the certificates with openssl and puts root.pem and edroot.pem in our ROOT store.
// trusted.pem holds the same two, so both verifiers start from the same anchors.
TEST(CertChainInterop, VerdictsAgreeWithOpensslVerify)
{
    if (!haveCommand("openssl"))
        GTEST_SKIP() << "openssl missing";
    ChainWorkdir w;
    ASSERT_TRUE(writeFile(w.file("make.sh"), std::string(kMakeCerts)));
    ASSERT_EQ(w.run("sh make.sh"), 0);
    // Our trusted store: the user's ROOT folder under a settings folder of this test.
    setenv("XDG_CONFIG_HOME", w.file("config").c_str(), 1);
    const std::string rootStore = CertificateStore::folderOf("ROOT", false);
    ASSERT_EQ(runCommand("mkdir -p '" + rootStore + "' && cp '" + w.file("root.pem") + "' '" + w.file("edroot.pem") +
                         "' '" + rootStore + "/'")
                  .exit,
              0);

    // The leaf is issued for one day, so three days ahead is past its notAfter. now - 86400 lies
    // before the notBefore of certificates made at test time; both cases are NotTimeValid.
    const int64_t now = static_cast<int64_t>(std::time(nullptr));
    const int64_t inThreeDays = now + 3 * 86400;
    // deep fails because inter carries pathlen 0 and sub, a CA, sits below it. forged carries the
    // impostor's signature but is sent with the real intermediate. edleaf, sent alone, chains
    // straight to edroot in the store.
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
        {"otherleaf", {"other"}, CertUse::TlsServer, 0, ChainVerdict::UntrustedRoot},
        {"forged", {"inter"}, CertUse::TlsClient, 0, ChainVerdict::BadSignature},
        {"root", {}, CertUse::Any, 0, ChainVerdict::Trusted},
        {"other", {}, CertUse::Any, 0, ChainVerdict::UntrustedRoot},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.leaf) + " at " + std::to_string(c.at) + " for use " +
                     std::to_string(static_cast<int>(c.use)));
        // A fresh SystemCertsHolder for each case, so no case sees certificates another one
        // loaded.
        SystemCertsHolder holder;
        SystemCerts &sc = *holder.getSystemCerts();
        LogNull log;
        // As a peer sends them: the end-entity certificate first.
        std::vector<Certificate *> sent;
        std::string untrusted;
        std::vector<std::string> names{c.leaf};
        names.insert(names.end(), c.sent.begin(), c.sent.end());
        // The leaf goes into the list first and the sent certificates follow in case order. Each
        // one other than the leaf also becomes an -untrusted argument for openssl.
        for (const std::string &name : names) {
            Certificate *cert = loadPem(w.file(name + ".pem"));
            ASSERT_NE(cert, nullptr);
            // This reference is dropped by the decRefCount loop at the end of the case.
            cert->incRefCount();
            sent.push_back(cert);
            if (name != c.leaf)
                untrusted += " -untrusted " + name + ".pem";
        }
        ExtPtrArray chain;
        // The array owns what verifyPeerCertificates puts in it and releases those entries when it
        // goes out of scope.
        chain.setOwnsObjects(true);
        const ChainVerdict verdict =
            verifyPeerCertificates(sc, sent.data(), static_cast<int32_t>(sent.size()), c.use, c.at, &chain, log);
        EXPECT_STREQ(verdictName(verdict), verdictName(c.expected));
        // The built chain is checked only for a trusted verdict, and only for being non-empty.
        if (verdict == ChainVerdict::Trusted) {
            EXPECT_GE(chain.getSize(), 1);
        }

        // Each use maps to openssl's matching -purpose; CertUse::Any passes no purpose.
        const char *purpose = c.use == CertUse::TlsServer ? " -purpose sslserver"
                              : c.use == CertUse::TlsClient ? " -purpose sslclient"
                                                            : "";
        // A time of 0 adds no -attime, and openssl then checks at the current time.
        const std::string attime = c.at != 0 ? " -attime " + std::to_string(c.at) : "";
        const int theirs = w.run("openssl verify -CAfile trusted.pem" + untrusted + purpose + attime + " " + c.leaf +
                                 ".pem");
        // openssl's exit code does not tell verdicts apart, so only trusted against not trusted is
        // compared; the exact verdict is checked against the table above.
        EXPECT_EQ(verdict == ChainVerdict::Trusted, theirs == 0) << "openssl verify exit " << theirs;
        // Releases the references taken while loading, after both verifiers are done.
        for (Certificate *cert : sent)
            cert->decRefCount();
    }
}

// A root with a CA below it that carries name constraints (every form we judge), a renewed
// CA (self-issued, certified by the old key), CA certificates used as server certificates,
// unknown critical extensions at each level, a 1024-bit root, DSA, P-192 and P-224 roots, an
// EC key with explicit curve parameters, constraints that are malformed or not critical, and
// more names times constraints than a chain may cost.
const char kMakeRuleCerts[] = R"SH(
set -e
cat > ext.cnf <<'EOF'
[ca]
basicConstraints=critical,CA:TRUE
keyUsage=critical,keyCertSign,cRLSign
subjectKeyIdentifier=hash
authorityKeyIdentifier=keyid
[nc]
basicConstraints=critical,CA:TRUE
keyUsage=critical,keyCertSign,cRLSign
subjectKeyIdentifier=hash
authorityKeyIdentifier=keyid
nameConstraints=critical,permitted;DNS:example.com,permitted;email:example.com,permitted;IP:192.168.0.0/255.255.0.0,permitted;dirName:nc_dir,excluded;DNS:bad.example.com
[nc_dir]
O=Rules Test
[cacrit]
basicConstraints=critical,CA:TRUE
keyUsage=critical,keyCertSign,cRLSign
subjectKeyIdentifier=hash
authorityKeyIdentifier=keyid
1.3.6.1.4.1.55555.1=critical,ASN1:NULL
[server]
basicConstraints=CA:FALSE
keyUsage=critical,digitalSignature,keyEncipherment
extendedKeyUsage=serverAuth
subjectKeyIdentifier=hash
authorityKeyIdentifier=keyid
[ok]
basicConstraints=CA:FALSE
keyUsage=critical,digitalSignature,keyEncipherment
extendedKeyUsage=serverAuth
authorityKeyIdentifier=keyid
subjectAltName=DNS:www.example.com,DNS:example.com,email:a@example.com,IP:192.168.7.1
[dnsout]
basicConstraints=CA:FALSE
extendedKeyUsage=serverAuth
authorityKeyIdentifier=keyid
subjectAltName=DNS:www.example.com,DNS:www.example.org
[excluded]
basicConstraints=CA:FALSE
extendedKeyUsage=serverAuth
authorityKeyIdentifier=keyid
subjectAltName=DNS:x.bad.example.com
[ipout]
basicConstraints=CA:FALSE
extendedKeyUsage=serverAuth
authorityKeyIdentifier=keyid
subjectAltName=DNS:www.example.com,IP:10.0.0.1
[emailout]
basicConstraints=CA:FALSE
extendedKeyUsage=serverAuth
authorityKeyIdentifier=keyid
subjectAltName=DNS:www.example.com,email:a@example.org
[wildcard]
basicConstraints=CA:FALSE
extendedKeyUsage=serverAuth
authorityKeyIdentifier=keyid
subjectAltName=DNS:*.example.com
[dotsan]
basicConstraints=CA:FALSE
extendedKeyUsage=serverAuth
authorityKeyIdentifier=keyid
subjectAltName=DNS:.example.com
[leafnc]
basicConstraints=CA:FALSE
extendedKeyUsage=serverAuth
authorityKeyIdentifier=keyid
subjectAltName=DNS:www.example.com
nameConstraints=critical,permitted;DNS:example.com
[nosan]
basicConstraints=CA:FALSE
extendedKeyUsage=serverAuth
authorityKeyIdentifier=keyid
[caleaf]
basicConstraints=critical,CA:TRUE
keyUsage=critical,digitalSignature,keyEncipherment,keyCertSign
extendedKeyUsage=serverAuth
subjectKeyIdentifier=hash
authorityKeyIdentifier=keyid
[caleafku]
basicConstraints=critical,CA:TRUE
keyUsage=critical,keyCertSign,cRLSign
extendedKeyUsage=serverAuth
subjectKeyIdentifier=hash
authorityKeyIdentifier=keyid
[ncdot]
basicConstraints=critical,CA:TRUE
keyUsage=critical,keyCertSign,cRLSign
subjectKeyIdentifier=hash
authorityKeyIdentifier=keyid
nameConstraints=critical,permitted;DNS:.example.com
[ncsoft]
basicConstraints=critical,CA:TRUE
keyUsage=critical,keyCertSign,cRLSign
subjectKeyIdentifier=hash
authorityKeyIdentifier=keyid
nameConstraints=permitted;DNS:example.com,excluded;DNS:bad.example.com
[ncmany]
basicConstraints=critical,CA:TRUE
keyUsage=critical,keyCertSign,cRLSign
subjectKeyIdentifier=hash
authorityKeyIdentifier=keyid
nameConstraints=critical,@ncmany_list
[manysan]
basicConstraints=CA:FALSE
extendedKeyUsage=serverAuth
authorityKeyIdentifier=keyid
subjectAltName=@manysan_list
[onesan]
basicConstraints=CA:FALSE
extendedKeyUsage=serverAuth
authorityKeyIdentifier=keyid
subjectAltName=DNS:h.n0.example.com
[leafcrit]
basicConstraints=CA:FALSE
extendedKeyUsage=serverAuth
authorityKeyIdentifier=keyid
1.3.6.1.4.1.55555.2=critical,ASN1:NULL
EOF
# 1025 permitted subtrees over 1025 names: past the bound of 1,048,576 comparisons, though
# every name is permitted.
{
  echo '[ncmany_list]'
  i=0; while [ $i -lt 1025 ]; do echo "permitted;DNS.$i=n$i.example.com"; i=$((i+1)); done
  echo '[manysan_list]'
  i=0; while [ $i -lt 1025 ]; do echo "DNS.$i=h.n$i.example.com"; i=$((i+1)); done
} >> ext.cnf
root() { # name subject keyopts [extra]
  openssl req -x509 -new $3 -nodes -keyout $1.key -subj "$2" -days 30 \
    -addext basicConstraints=critical,CA:TRUE,$5 -addext keyUsage=critical,keyCertSign,cRLSign \
    -addext subjectKeyIdentifier=hash $4 -out $1.pem
}
issue() { # name subject keyopts issuer section serial
  openssl req -new $3 -nodes -keyout $1.key -subj "$2" -out $1.csr
  openssl x509 -req -in $1.csr -CA $4.pem -CAkey $4.key -extfile ext.cnf -extensions $5 -set_serial $6 -days 10 -out $1.pem
}
rsa='-newkey rsa:2048'
root root '/O=Rules Test/CN=Rules Root' "$rsa" '' pathlen:5
issue nc '/O=Rules Test/CN=Constrained CA' "$rsa" root nc 2
issue ok '/O=Rules Test/CN=www.example.com' "$rsa" nc ok 3
issue dnsout '/O=Rules Test/CN=www.example.com' "$rsa" nc dnsout 4
issue excluded '/O=Rules Test/CN=x.bad.example.com' "$rsa" nc excluded 5
issue ipout '/O=Rules Test/CN=www.example.com' "$rsa" nc ipout 6
issue emailout '/O=Rules Test/CN=www.example.com' "$rsa" nc emailout 7
issue dnout '/O=Elsewhere/CN=www.example.com' "$rsa" nc ok 8
issue cnout '/O=Rules Test/CN=www.example.org' "$rsa" nc nosan 9
issue cnin '/O=Rules Test/CN=www.example.com' "$rsa" nc nosan 10
issue dnmail '/O=Rules Test/CN=www.example.com/emailAddress=x@example.org' "$rsa" nc ok 11
issue wildcard '/O=Rules Test/CN=wildcard' "$rsa" nc wildcard 23
issue dotsan '/O=Rules Test/CN=dot' "$rsa" nc dotsan 24
issue leafnc '/O=Rules Test/CN=www.example.com' "$rsa" root leafnc 25
issue ncdot '/O=Rules Test/CN=Dot Constrained CA' "$rsa" root ncdot 26
issue underncdot '/O=Rules Test/CN=www.example.com' "$rsa" ncdot ok 27
issue ncsoft '/O=Rules Test/CN=Softly Constrained CA' "$rsa" root ncsoft 28
issue underncsoft '/O=Rules Test/CN=www.example.com' "$rsa" ncsoft ok 29
issue underncsoftout '/O=Rules Test/CN=www.example.com' "$rsa" ncsoft dnsout 36
issue underncsoftexcl '/O=Rules Test/CN=x.bad.example.com' "$rsa" ncsoft excluded 37
issue ncmany '/O=Rules Test/CN=Many Constraints CA' "$rsa" root ncmany 30
issue manynames '/O=Rules Test/CN=h.n0.example.com' "$rsa" ncmany manysan 31
issue fewnames '/O=Rules Test/CN=h.n0.example.com' "$rsa" ncmany onesan 32
# Weak trust anchors: DSA, and EC on P-192.
openssl genpkey -genparam -algorithm DSA -pkeyopt dsa_paramgen_bits:2048 -out dsa.param
root dsaroot '/CN=DSA Root' '-newkey dsa:dsa.param' '' pathlen:5
issue underdsa '/CN=under-dsa.example.org' "$rsa" dsaroot server 33
root p192root '/CN=P-192 Root' '-newkey ec -pkeyopt ec_paramgen_curve:P-192' '' pathlen:5
issue underp192 '/CN=under-p192.example.org' "$rsa" p192root server 34
root p224root '/CN=P-224 Root' '-newkey ec -pkeyopt ec_paramgen_curve:P-224' '' pathlen:5
issue underp224 '/CN=under-p224.example.org' "$rsa" p224root server 35
# The renewed CA: same name, new key, certified by the old key (whose path length is 0).
root old '/CN=Renewed CA' "$rsa" '' pathlen:0
issue renewed '/CN=Renewed CA' "$rsa" old ca 12
issue underrenewed '/CN=renewed.example.org' "$rsa" renewed server 13
issue caleaf '/CN=ca-as-server.example.org' "$rsa" root caleaf 14
issue caleafku '/CN=ca-no-sign.example.org' "$rsa" root caleafku 15
issue leafcrit '/CN=crit.example.org' "$rsa" root leafcrit 16
issue intcrit '/CN=Critical CA' "$rsa" root cacrit 17
issue underintcrit '/CN=under-crit.example.org' "$rsa" intcrit server 18
root rootcrit '/CN=Critical Root' "$rsa" '-addext 1.3.6.1.4.1.55555.3=critical,ASN1:NULL' pathlen:5
issue underrootcrit '/CN=under-root-crit.example.org' "$rsa" rootcrit server 19
root small '/CN=Small Root' '-newkey rsa:1024' '' pathlen:5
issue undersmall '/CN=under-small.example.org' "$rsa" small server 20
issue smallleaf '/CN=small.example.org' '-newkey rsa:1024' root server 21
openssl ecparam -name prime256v1 -param_enc explicit -genkey -noout -out explicit.key
openssl req -new -key explicit.key -subj /CN=explicit.example.org -out explicit.csr
openssl x509 -req -in explicit.csr -CA root.pem -CAkey root.key -extfile ext.cnf -extensions server -set_serial 22 \
  -days 10 -out explicit.pem
cat root.pem old.pem rootcrit.pem small.pem dsaroot.pem p192root.pem p224root.pem > trusted.pem
)SH";

// Places the seven roots of trusted.pem in our ROOT store, so openssl and this library trust the
// same anchors.
TEST(CertChainInterop, PathRulesAgreeWithOpensslVerify)
{
    if (!haveCommand("openssl"))
        GTEST_SKIP() << "openssl missing";
    ChainWorkdir w;
    ASSERT_TRUE(writeFile(w.file("make.sh"), std::string(kMakeRuleCerts)));
    ASSERT_EQ(w.run("sh make.sh"), 0);
    setenv("XDG_CONFIG_HOME", w.file("config").c_str(), 1);
    const std::string rootStore = CertificateStore::folderOf("ROOT", false);
    ASSERT_EQ(runCommand("mkdir -p '" + rootStore + "' && cd '" + w.path +
                         "' && cp root.pem old.pem rootcrit.pem small.pem dsaroot.pem p192root.pem p224root.pem '" + rootStore + "/'")
                  .exit,
              0);
    // The manynames case costs 1025 names × 1025 subtrees = 1,050,625 comparisons, above
    // kMaxComparisons (1,048,576), and is refused before comparing. fewnames costs 1 × 1025 = 1025
    // comparisons and passes.
    struct Case {
        const char *leaf;
        std::vector<std::string> sent; // what the peer sent besides the leaf
        CertUse use;
        // Passed as the last argument of verifyPeerCertificates; the cases pair 2048 with
        // openssl's -auth_level 2 and 1024 with -auth_level 1.
        int32_t minRsaKeyBits;
        ChainVerdict expected;
        const char *opensslArgs; // null: openssl verify is not asked
    } cases[] = {
        // Name constraints of the CA above the end certificate.
        {"ok", {"nc"}, CertUse::TlsServer, 2048, ChainVerdict::Trusted, ""},
        {"dnsout", {"nc"}, CertUse::TlsServer, 2048, ChainVerdict::NameNotPermitted, ""},
        {"excluded", {"nc"}, CertUse::TlsServer, 2048, ChainVerdict::NameNotPermitted, ""},
        {"ipout", {"nc"}, CertUse::TlsServer, 2048, ChainVerdict::NameNotPermitted, ""},
        {"emailout", {"nc"}, CertUse::TlsServer, 2048, ChainVerdict::NameNotPermitted, ""},
        {"dnout", {"nc"}, CertUse::TlsServer, 2048, ChainVerdict::NameNotPermitted, ""},
        {"dnmail", {"nc"}, CertUse::TlsServer, 2048, ChainVerdict::NameNotPermitted, ""},
        // Without DNS names the common name stands for the host, so it is held to them too.
        {"cnout", {"nc"}, CertUse::TlsServer, 2048, ChainVerdict::NameNotPermitted, ""},
        {"cnin", {"nc"}, CertUse::TlsServer, 2048, ChainVerdict::Trusted, ""},
        // "*.example.com" can stand for the excluded bad.example.com; ".example.com" is no host
        // name at all; an end certificate cannot constrain names. (openssl lets all three pass.)
        {"wildcard", {"nc"}, CertUse::TlsServer, 2048, ChainVerdict::NameNotPermitted, nullptr},
        {"dotsan", {"nc"}, CertUse::TlsServer, 2048, ChainVerdict::NameNotPermitted, nullptr},
        {"leafnc", {}, CertUse::TlsServer, 2048, ChainVerdict::NameNotPermitted, nullptr},
        // A DNS constraint with a leading period is malformed (openssl takes it).
        {"underncdot", {"ncdot"}, CertUse::TlsServer, 2048, ChainVerdict::NameNotPermitted, nullptr},
        // Name constraints not marked critical are enforced all the same.
        {"underncsoft", {"ncsoft"}, CertUse::TlsServer, 2048, ChainVerdict::Trusted, ""},
        {"underncsoftout", {"ncsoft"}, CertUse::TlsServer, 2048, ChainVerdict::NameNotPermitted, ""},
        {"underncsoftexcl", {"ncsoft"}, CertUse::TlsServer, 2048, ChainVerdict::NameNotPermitted, ""},
        // 1025 names under 1025 subtrees pass the bound of comparisons; one name does not.
        {"manynames", {"ncmany"}, CertUse::TlsServer, 2048, ChainVerdict::NameNotPermitted, nullptr},
        {"fewnames", {"ncmany"}, CertUse::TlsServer, 2048, ChainVerdict::Trusted, ""},
        // A renewed CA below its old self; a path length of 0 does not count a self-issued CA.
        {"underrenewed", {"renewed"}, CertUse::TlsServer, 2048, ChainVerdict::Trusted, ""},
        {"renewed", {}, CertUse::Any, 2048, ChainVerdict::Trusted, ""},
        // ...and, presented as a server's certificate, refused for its key usage only.
        {"renewed", {}, CertUse::TlsServer, 2048, ChainVerdict::WrongUsage, " -purpose sslserver"},
        // A CA certificate as the end certificate is judged by its use.
        {"caleaf", {}, CertUse::TlsServer, 2048, ChainVerdict::Trusted, " -purpose sslserver"},
        {"caleafku", {}, CertUse::TlsServer, 2048, ChainVerdict::WrongUsage, " -purpose sslserver"},
        // Unknown critical extensions, at each level.
        {"leafcrit", {}, CertUse::TlsServer, 2048, ChainVerdict::UnhandledCriticalExtension, ""},
        {"underintcrit", {"intcrit"}, CertUse::TlsServer, 2048, ChainVerdict::UnhandledCriticalExtension, ""},
        {"underrootcrit", {}, CertUse::TlsServer, 2048, ChainVerdict::UnhandledCriticalExtension, ""},
        // Key strength: the root's key counts as the end certificate's does.
        {"undersmall", {}, CertUse::TlsServer, 2048, ChainVerdict::UnacceptableKey, " -auth_level 2"},
        {"undersmall", {}, CertUse::TlsServer, 1024, ChainVerdict::Trusted, " -auth_level 1"},
        {"smallleaf", {}, CertUse::TlsServer, 2048, ChainVerdict::UnacceptableKey, " -auth_level 2"},
        {"explicit", {}, CertUse::TlsServer, 2048, ChainVerdict::UnacceptableKey, " -x509_strict"},
        // A trust anchor's key is held to the same rules: no DSA, no curve below 224 bits.
        {"underdsa", {}, CertUse::TlsServer, 2048, ChainVerdict::UnacceptableKey, nullptr},
        {"underp192", {}, CertUse::TlsServer, 2048, ChainVerdict::UnacceptableKey, " -auth_level 2"},
        {"underp224", {}, CertUse::TlsServer, 2048, ChainVerdict::Trusted, " -auth_level 2"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.leaf) + " with minimum " + std::to_string(c.minRsaKeyBits));
        SystemCertsHolder holder;
        SystemCerts &sc = *holder.getSystemCerts();
        LogNull log;
        std::vector<Certificate *> sent;
        std::string untrusted;
        std::vector<std::string> names{c.leaf};
        names.insert(names.end(), c.sent.begin(), c.sent.end());
        for (const std::string &name : names) {
            Certificate *cert = loadPem(w.file(name + ".pem"));
            ASSERT_NE(cert, nullptr);
            cert->incRefCount();
            sent.push_back(cert);
            if (name != c.leaf)
                untrusted += " -untrusted " + name + ".pem";
        }
        // Time 0 and no chain output. This test compares only the verdict.
        const ChainVerdict verdict = verifyPeerCertificates(sc, sent.data(), static_cast<int32_t>(sent.size()),
                                                            c.use, 0, nullptr, log, c.minRsaKeyBits);
        EXPECT_STREQ(verdictName(verdict), verdictName(c.expected));
        // Cases where openssl is known to decide otherwise carry null and are checked against the
        // expected verdict only.
        if (c.opensslArgs != nullptr) {
            const int theirs = w.run(std::string("openssl verify -CAfile trusted.pem") + untrusted + c.opensslArgs +
                                     " " + c.leaf + ".pem");
            EXPECT_EQ(verdict == ChainVerdict::Trusted, theirs == 0) << "openssl verify exit " << theirs;
        }
        for (Certificate *cert : sent)
            cert->decRefCount();
    }
}

// The explicit-curve vectors of the x509-limbo suite (a root and a leaf whose EC keys spell
// out their curve): refused (RFC 5480), even with the root in the trusted store.
TEST(CertChainInterop, PublishedExplicitCurveVectorsAreRefused)
{
    // Needs no openssl. The store holds only the published root, so the refusal cannot come from a
    // missing anchor.
    ChainWorkdir w;
    setenv("XDG_CONFIG_HOME", w.file("config").c_str(), 1);
    const std::string data = std::string(VO_TEST_DATA_DIR) + "/limbo/";
    const std::string rootStore = CertificateStore::folderOf("ROOT", false);
    ASSERT_EQ(runCommand("mkdir -p '" + rootStore + "' && cp '" + data + "explicit-curve-root.pem' '" + rootStore +
                         "/'")
                  .exit,
              0);
    // A fixed time inside the vectors' validity, so the clock cannot turn the verdict into
    // NotTimeValid.
    const int64_t withinValidity = 1718000000; // June 2024
    // Each certificate is sent alone with a count of 1; the root is refused even as its own trust
    // anchor.
    for (const char *name : {"explicit-curve-leaf.pem", "explicit-curve-root.pem"}) {
        SCOPED_TRACE(name);
        Certificate *cert = loadPem(data + name);
        ASSERT_NE(cert, nullptr);
        cert->incRefCount();
        SystemCertsHolder holder;
        LogNull log;
        EXPECT_STREQ(verdictName(verifyPeerCertificates(*holder.getSystemCerts(), &cert, 1, CertUse::Any,
                                                        withinValidity, nullptr, log)),
                     "UnacceptableKey");
        cert->decRefCount();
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
    // The bundle must yield at least 51 entries, or the sampling below would cover almost nothing.
    ASSERT_GT(store.entries().size(), 50u);
    ChainWorkdir w;
    // Every 25th certificate: enough variety (RSA and EC, old and new) at little cost.
    for (size_t i = 0; i < store.entries().size(); i += 25) {
        const StoredCert &entry = *store.entries()[i];
        // Each sampled entry is parsed again from its stored DER and written to a file for
        // openssl.
        Certificate *cert = certCreateFromDer(entry.der.getData(), entry.der.getSize(), nullptr, log);
        ASSERT_NE(cert, nullptr);
        cert->incRefCount();
        const std::string der = w.file("c" + std::to_string(i) + ".der");
        writeFile(der, entry.der.getData(), entry.der.getSize());
        // Drops trailing CR and LF and returns the text after the first '=', so "serial=0A1B"
        // gives "0A1B". Without an '=', find returns npos, npos + 1 wraps to 0, and the whole
        // output comes back.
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
        // Our serial text may carry a leading "00" that openssl's -serial output lacks; it is
        // removed only when ours is the longer of the two.
        if (ours.size() > theirs.size() && ours.rfind("00", 0) == 0)
            ours.erase(0, 2);
        EXPECT_EQ(ours, theirs) << i;
        cert->getSubjectPart("CN", cn, log);
        // Multiline output with utf8 and -esc_msb keeps a non-ASCII common name as raw UTF-8. The
        // match includes openssl's padded label column.
        const std::string subject = openssl("-subject -nameopt multiline,utf8,-esc_msb");
        if (!cn.isEmpty()) {
            EXPECT_NE(subject.find(std::string("commonName                = ") + cn.getUtf8()), std::string::npos)
                << subject;
        }
        // Every certificate of the bundle is expected to be self-issued.
        EXPECT_TRUE(cert->isSelfIssued(log)) << i;
        uint32_t bits = 0;
        const int type = cert->getCertKeyType(bits, log);
        const std::string keyText = runCommand("openssl x509 -inform DER -in '" + der + "' -noout -text").out;
        // Our key size must appear in openssl's "Public-Key: (N bit)" line for the same file.
        EXPECT_NE(keyText.find("Public-Key: (" + std::to_string(bits) + " bit)"), std::string::npos) << i;
        EXPECT_TRUE(type == 1 || type == 3) << i;
        // The trusted-roots lookup by DN answers from the system store, so the signature check
        // of a self-signed root accepts it (when no other root shares its DN).
        size_t sameDn = 0;
        for (const auto &other : store.entries())
            sameDn += other->subjectValues.equalsSb(entry.subjectValues) ? 1 : 0;
        if (sameDn == 1) {
            DataBuffer found;
            // Starts at true, so the EXPECT_FALSE below shows the lookup itself cleared the flag.
            bool implicitlyTrusted = true;
            EXPECT_TRUE(trustedRootsFindBySubjectDN(entry.subjectValues.getString(), found, implicitlyTrusted, log));
            EXPECT_FALSE(implicitlyTrusted);
            EXPECT_TRUE(found.equalsDb(entry.der)) << i;
            // A null issuer works only because the certificate is self-signed: its own key
            // verifies it, then isTrustedRoot finds it by DN.
            EXPECT_TRUE(entry.x509()->verifyX509CertSignature(nullptr, log)) << i;
        }
        // A root of the system store is a trust anchor by itself.
        SystemCertsHolder holder;
        // Trusted is expected unless the root is outside its validity now, which yields
        // NotTimeValid.
        EXPECT_EQ(verifyCertChainForUse(*holder.getSystemCerts(), cert, CertUse::Any, 0, nullptr, log),
                  entry.x509()->isValidAt(std::time(nullptr), log) ? ChainVerdict::Trusted
                                                                    : ChainVerdict::NotTimeValid);
        // Releases the reference taken at incRefCount for this sample.
        cert->decRefCount();
    }
}
