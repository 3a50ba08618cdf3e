// Certificates made by openssl: the accessors agree with what openssl reports about them.
#include "lib/core/ContentCoding.h"
#include "lib/core/DataBuffer.h"
#include "lib/core/ExtPtrArray.h"
#include "lib/core/LogBase.h"
#include "lib/core/StringBuffer.h"
#include "lib/core/SysTime.h"
#include "lib/core/XString.h"
#include "lib/pki/DistinguishedName.h"
#include "lib/pki/RootCertCaches.h"
#include "lib/pki/VorlaneX509.h"
#include "testsupport/Process.h"
#include "testsupport/RecordingLog.h"
#include "testsupport/TempFiles.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace vorlane;
using namespace vorlane::testsupport;

namespace {

// Scratch directory for one test: the constructor creates a unique path and the destructor removes
// it, so every file openssl writes lasts as long as the object. run executes a shell command from
// inside that directory.
class X509Workdir {
public:
    X509Workdir() : path(uniqueTempPath("x509")) { runCommand("mkdir -p '" + path + "'"); }
    ~X509Workdir() { runCommand("rm -rf '" + path + "'"); }
    std::string run(const std::string &command)
    {
        // stderr is discarded, so r.out holds only what the command printed to stdout, which
        // callers parse as the reference value.
        CommandResult r = runCommand("cd '" + path + "' && " + command + " 2>/dev/null");
        // A non-zero exit is recorded as a failure naming the command, but the output is still
        // returned and the test goes on.
        EXPECT_EQ(r.exit, 0) << command;
        return r.out;
    }
    std::string file(const std::string &name) const { return path + "/" + name; }
    std::string path;
};

// Owns one reference to a certificate and gives it back on scope exit, also when an ASSERT returns
// early. A null pointer, as loadFile returns on a bad parse, is allowed.
struct CertRef {
    explicit CertRef(VorlaneX509 *c) : p(c) {}
    ~CertRef()
    {
        if (p)
            p->decRefCount();
    }
    VorlaneX509 *operator->() const { return p; }
    VorlaneX509 *p;
};

// Reads a DER file and parses it into a new certificate; on success the caller gets the single
// reference from create, and on failure that reference is released and null comes back.
VorlaneX509 *loadFile(const std::string &path)
{
    std::string der = readFile(path);
    DataBuffer db;
    db.append(der.data(), static_cast<uint32_t>(der.size()));
    VorlaneX509 *cert = VorlaneX509::create();
    LogNull log;
    if (!cert->loadX509Der(db, log)) {
        cert->decRefCount();
        return nullptr;
    }
    return cert;
}

std::string trimmed(std::string s)
{
    // Only trailing newlines, carriage returns and spaces are removed; leading blanks stay.
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' '))
        s.pop_back();
    return s;
}

// openssl prints lines such as "serial=...", so the value is what follows the first '='. With no
// '=', find gives npos, npos + 1 wraps to 0 and the whole trimmed line is returned.
std::string afterEquals(const std::string &line) { return trimmed(line.substr(line.find('=') + 1)); }

// A CA and a leaf it signed, with key identifiers, alternative names and a serialNumber.
void makeChain(X509Workdir &w)
{
    // The CA is a self-signed P-256 certificate, and its key signs the leaf below.
    w.run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout ca.key -days 30 "
          "-subj '/C=DE/O=Dispatchery Test CA/CN=Test Root' -out ca.pem");
    // The leaf's organisation contains a comma, which makes the DN text quote it.
    w.run("openssl req -newkey rsa:2048 -nodes -keyout leaf.key -subj "
          "'/C=DE/ST=Berlin/L=Berlin/O=Widgets, Inc./OU=Mail/CN=mail.example.org/serialNumber=4711/emailAddress=pki@example.org' "
          "-out leaf.csr");
    // Adds two email SANs and one DNS SAN, plus key identifiers, so the leaf's authority key id
    // must equal the CA's subject key id.
    w.run("printf 'subjectAltName=DNS:mail.example.org,email:a@example.org,email:b@example.org\\n"
          "authorityKeyIdentifier=keyid,issuer\\nsubjectKeyIdentifier=hash\\n' > ext.cnf");
    // The serial's first significant octet A1 has its top bit set, so DER keeps a 00 octet in
    // front to stay positive.
    w.run("openssl x509 -req -in leaf.csr -CA ca.pem -CAkey ca.key -set_serial 0x00A1B2C3D4E5F60718 -days 10 "
          "-extfile ext.cnf -out leaf.pem");
    // The library loads the DER copies; the PEM files stay for openssl's own queries.
    w.run("openssl x509 -in ca.pem -outform DER -out ca.der && openssl x509 -in leaf.pem -outform DER -out leaf.der");
}

} // namespace

TEST(X509Interop, AccessorsAgreeWithOpenssl)
{
    X509Workdir w;
    makeChain(w);
    CertRef leaf(loadFile(w.file("leaf.der")));
    CertRef ca(loadFile(w.file("ca.der")));
    ASSERT_NE(leaf.p, nullptr);
    ASSERT_NE(ca.p, nullptr);
    LogNull log;

    XString subject;
    // With these arguments the subject comes back with attribute names, in certificate order, with
    // the comma-bearing value quoted.
    ASSERT_TRUE(leaf->dn_getDN(true, true, subject, log));
    EXPECT_STREQ(subject.getUtf8(), "C=DE, ST=Berlin, L=Berlin, O=\"Widgets, Inc.\", OU=Mail, CN=mail.example.org, "
                                    "SERIALNUMBER=4711, E=pki@example.org");
    XString issuer;
    leaf->dn_getDN(false, true, issuer, log);
    // sname with sep_comma_plus_space makes openssl print the issuer in the same short-name,
    // comma-space form, so the strings compare directly.
    std::string opensslIssuer =
        afterEquals(w.run("openssl x509 -in leaf.pem -noout -issuer -nameopt sep_comma_plus_space,sname"));
    EXPECT_EQ(issuer.getUtf8(), opensslIssuer);

    // A pointer-to-member table lets one loop check every name accessor, and a failure message
    // names the expected value.
    struct Part {
        bool (VorlaneX509::*get)(XString &, LogBase &);
        const char *expected;
    } parts[] = {{&VorlaneX509::getSubjectCN, "mail.example.org"}, {&VorlaneX509::getSubjectC, "DE"},
                 {&VorlaneX509::getSubjectE, "pki@example.org"},   {&VorlaneX509::getSubjectL, "Berlin"},
                 {&VorlaneX509::getSubjectO, "Widgets, Inc."},     {&VorlaneX509::getSubjectOU, "Mail"},
                 {&VorlaneX509::getSubjectST, "Berlin"},           {&VorlaneX509::getIssuerCN, "Test Root"},
                 {&VorlaneX509::getIssuerO, "Dispatchery Test CA"}};
    for (const Part &p : parts) {
        XString value;
        EXPECT_TRUE((leaf.p->*p.get)(value, log)) << p.expected;
        EXPECT_STREQ(value.getUtf8(), p.expected);
    }
    XString none;
    // The CA's name has no OU, so the issuer OU accessor reports failure.
    EXPECT_FALSE(leaf->getIssuerOU(none, log));

    XString serial;
    ASSERT_TRUE(leaf->getSerialNumber(serial));
    // The INTEGER's octets as encoded: a positive serial with its top bit set keeps its 00 octet.
    std::string theirs = afterEquals(w.run("openssl x509 -in leaf.pem -noout -serial"));
    // openssl prints the serial without the sign octet, so a first hex digit of 8 or above means
    // ours has an extra 00: "A1B2C3D4E5F60718" becomes "00A1B2C3D4E5F60718".
    EXPECT_EQ(serial.getUtf8(), (theirs[0] >= '8' ? "00" : "") + theirs);

    XString email;
    leaf->getRfc822Name(email, log);
    // Both email SANs are joined by a comma with no space, and the DNS SAN is left out.
    EXPECT_STREQ(email.getUtf8(), "a@example.org,b@example.org");

    // Key identifiers as openssl prints them (colon-separated hex) against our base64.
    StringBuffer ski, aki;
    ASSERT_TRUE(ca->getSubjectKeyIdentifier(ski, log));
    ASSERT_TRUE(leaf->getAuthorityKeyIdentifier(aki, log));
    // Both identifiers come back in the same base64 form, so the CA's subject key id and the
    // leaf's authority key id compare as text.
    EXPECT_TRUE(ski.equalsSb(aki));
    // tail -1 keeps the value line under the extension heading, and tr strips spaces, colons and
    // the newline, leaving bare hex to set against our decoded bytes.
    std::string skiHex = w.run("openssl x509 -in ca.pem -noout -ext subjectKeyIdentifier | tail -1 | tr -d ' :\\n'");
    DataBuffer skiBytes;
    ContentCoding::decodeBase64ToDb(ski.getString(), ski.getSize(), skiBytes);
    StringBuffer skiOurs;
    DataBuffer::appendBytesAsHex(skiBytes.getData(), skiBytes.getSize(), false, skiOurs);
    EXPECT_EQ(skiOurs.getString(), skiHex);

    // The argument is the candidate issuer: the CA issued the leaf, not the other way round.
    EXPECT_TRUE(leaf->isIssuerOf(*ca.p, log));
    EXPECT_FALSE(ca->isIssuerOf(*leaf.p, log));
    EXPECT_TRUE(ca->isIssuerSelf(log));
    EXPECT_FALSE(leaf->isIssuerSelf(log));
    // The leaf was issued for ten days, so it is inside its validity window now.
    EXPECT_FALSE(leaf->isExpired(log));

    // Validity against openssl's dates.
    VorlaneSysTime notAfter;
    ASSERT_TRUE(leaf->getValidityTime(false, notAfter, log));
    // GNU date turns openssl's notAfter text into Unix seconds, the unit getUnixSeconds reports.
    std::string epoch = trimmed(w.run("date -u -d \"$(openssl x509 -in leaf.pem -noout -enddate | cut -d= -f2)\" +%s"));
    EXPECT_EQ(std::to_string(notAfter.getUnixSeconds()), epoch);

    // The RSA key as the BIT STRING's value and the SPKI pin as openssl computes it.
    DataBuffer key;
    ASSERT_TRUE(leaf->x509_getPublicKey(key, log));
    // For RSA the reference is the PKCS#1 RSAPublicKey DER, which is what the SPKI's BIT STRING
    // holds.
    std::string rsaKey = w.run("openssl rsa -in leaf.key -RSAPublicKey_out -outform DER | xxd -p | tr -d '\\n'");
    StringBuffer keyHex;
    DataBuffer::appendBytesAsHex(key.getData(), key.getSize(), false, keyHex);
    StringBuffer lowerKey;
    // xxd prints lowercase hex, so our hex is lowercased one character at a time before comparing.
    for (uint32_t i = 0; i < keyHex.getSize(); ++i)
        lowerKey.appendChar(static_cast<char>(std::tolower(keyHex.getString()[i])));
    EXPECT_EQ(lowerKey.getString(), rsaKey);
    // The pin is the base64 SHA-256 of the DER SubjectPublicKeyInfo that openssl pkey writes.
    std::string pin = trimmed(w.run("openssl x509 -in leaf.pem -pubkey -noout | openssl pkey -pubin -outform DER | "
                                    "openssl dgst -sha256 -binary | base64"));
    XString fingerprint;
    ASSERT_TRUE(leaf->getSpkiFingerprint("sha256", "base64", fingerprint, log));
    EXPECT_EQ(fingerprint.getUtf8(), pin);
    // A pin set is a hash name, an encoding, then one or more pins; it matches when any listed pin
    // equals the certificate's, so the AAAA decoy does not stop the match.
    EXPECT_TRUE(leaf->matchesPinSet(("sha256, base64, AAAA, " + pin).c_str(), log));
    EXPECT_FALSE(leaf->matchesPinSet("sha256, base64, AAAA", log));
    RecordingLog rec;
    // With no pin after the hash and encoding the call fails and logs why, and the recording log
    // captures the message.
    EXPECT_FALSE(leaf->matchesPinSet("sha256, base64", rec));
    EXPECT_TRUE(rec.hasError("Not enough strings in the pinset."));
    // xxd -c 64 keeps the 32-byte digest on one line, and tr makes it uppercase for the hex form
    // of the pin set.
    std::string hexPin = trimmed(w.run("openssl x509 -in leaf.pem -pubkey -noout | openssl pkey -pubin -outform DER | "
                                       "openssl dgst -sha256 -binary | xxd -p -c 64 | tr a-f A-F"));
    EXPECT_TRUE(leaf->matchesPinSet(("sha256, hex, " + hexPin).c_str(), log));

    DataBuffer ecKey;
    ASSERT_TRUE(ca->x509_getPublicKey(ecKey, log)); // EC: the whole SubjectPublicKeyInfo
    // The reference is the whole DER SPKI from openssl pkey, lowercased as in the RSA comparison.
    std::string spki = w.run("openssl x509 -in ca.pem -pubkey -noout | openssl pkey -pubin -outform DER | xxd -p | tr -d '\\n'");
    StringBuffer ecHex;
    DataBuffer::appendBytesAsHex(ecKey.getData(), ecKey.getSize(), false, ecHex);
    std::string ecLower = ecHex.getString();
    for (char &c : ecLower)
        c = static_cast<char>(std::tolower(c));
    EXPECT_EQ(ecLower, spki);
}

TEST(X509Interop, Pkcs7BundlesAndLongValidity)
{
    X509Workdir w;
    makeChain(w);
    // crl2pkcs7 -nocrl wraps the two certificates, leaf then CA, in a PKCS#7 bundle with no CRLs.
    w.run("openssl crl2pkcs7 -nocrl -certfile leaf.pem -certfile ca.pem -outform DER -out bundle.p7b");

    // Sink that copies each certificate DER it is handed into ders, in the order received, and
    // returns true for each.
    class Collect : public X509DerSink {
    public:
        bool addCertDer(const DataBuffer &der, LogBase &) override
        {
            ders.emplace_back(reinterpret_cast<const char *>(der.getData()), der.getSize());
            return true;
        }
        std::vector<std::string> ders;
    } sink;
    std::string bundle = readFile(w.file("bundle.p7b"));
    CertRef cert(VorlaneX509::create());
    LogNull log;
    // With a sink, every certificate in the bundle reaches the sink, while the object itself holds
    // the first one, the leaf, as the CN check shows.
    ASSERT_TRUE(cert->loadX509DerAlt(reinterpret_cast<const unsigned char *>(bundle.data()),
                                     static_cast<uint32_t>(bundle.size()), &sink, log));
    ASSERT_EQ(sink.ders.size(), 2u);
    EXPECT_EQ(sink.ders[0], readFile(w.file("leaf.der")));
    EXPECT_EQ(sink.ders[1], readFile(w.file("ca.der")));
    XString cn;
    cert->getSubjectCN(cn, log);
    EXPECT_STREQ(cn.getUtf8(), "mail.example.org");

    // Past 2049 the dates are GeneralizedTime.
    w.run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout k.pem -days 36500 "
          "-subj '/CN=Long' -outform DER -out long.der");
    CertRef longCert(loadFile(w.file("long.der")));
    ASSERT_NE(longCert.p, nullptr);
    VorlaneSysTime notAfter;
    ASSERT_TRUE(longCert->getValidityTime(false, notAfter, log));
    // A year past 2100 shows that the four-digit GeneralizedTime year was read, not a two-digit
    // UTCTime year.
    EXPECT_GT(notAfter.m_year, 2100);
    EXPECT_FALSE(longCert->isExpired(log));
}

TEST(X509Interop, ExpiryAndSelfIssuedNames)
{
    X509Workdir w;
    // Names with the same text under different attribute types are not the same name.
    w.run("openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout i.key -subj '/O=Same' -out i.csr");
    // A self-signed issuer made from i.key, which then serves as the CA for s.
    w.run("openssl req -x509 -key i.key -subj '/O=Same' -days 1 -out issuer.pem");
    w.run("openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout s.key -subj '/CN=Same' -out s.csr");
    w.run("openssl x509 -req -in s.csr -CA issuer.pem -CAkey i.key -set_serial 2 -days 1 -outform DER -out s.der");
    CertRef s(loadFile(w.file("s.der")));
    LogNull log;
    ASSERT_NE(s.p, nullptr);
    EXPECT_FALSE(s->isIssuerSelf(log));

    // Validity bounds one second either side of now, made with python's cryptography.
    const std::string script = R"(
import datetime, sys
from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
key = ec.generate_private_key(ec.SECP256R1())
now = datetime.datetime.now(datetime.timezone.utc).replace(microsecond=0)
name = x509.Name([x509.NameAttribute(x509.NameOID.COMMON_NAME, 'v')])
for label, start, end in (('past', now - datetime.timedelta(days=2), now - datetime.timedelta(seconds=1)),
                          ('future', now + datetime.timedelta(days=1), now + datetime.timedelta(days=2)),
                          ('now', now - datetime.timedelta(days=1), now + datetime.timedelta(hours=1))):
    cert = (x509.CertificateBuilder().subject_name(name).issuer_name(name).public_key(key.public_key())
            .serial_number(7).not_valid_before(start).not_valid_after(end).sign(key, hashes.SHA256()))
    open(sys.argv[1] + '/' + label + '.der', 'wb').write(cert.public_bytes(serialization.Encoding.DER))
)";
    // The quoted work directory becomes sys.argv[1], where the script writes past.der, future.der
    // and now.der.
    ASSERT_EQ(runPython(script, {}, "'" + w.path + "'").exit, 0);
    struct Case {
        const char *file;
        bool expired;
    } cases[] = {{"past.der", true}, {"future.der", true}, {"now.der", false}};
    for (const Case &c : cases) {
        CertRef cert(loadFile(w.file(c.file)));
        ASSERT_NE(cert.p, nullptr) << c.file;
        EXPECT_EQ(cert->isExpired(log), c.expired) << c.file;
    }
}

TEST(X509Interop, SystemBundleSubjectsMatchOpenssl)
{
    std::vector<std::string> files;
    // Takes at most thirty PEM files from the system store; a system without them skips the test.
    for (const std::string &line : splitLines(runCommand("ls /etc/ssl/certs/*.pem 2>/dev/null | head -30").out))
        files.push_back(line);
    if (files.empty())
        GTEST_SKIP() << "no system certificates";
    for (const std::string &pem : files) {
        // The DER goes through xxd and back through decodeHex, so hex decoding is tested as well
        // as parsing.
        std::string der = runCommand("openssl x509 -in '" + pem + "' -outform DER | xxd -p | tr -d '\\n'").out;
        DataBuffer db;
        StringBuffer hex;
        hex.append(der.c_str());
        hex.decodeHex(db);
        CertRef cert(VorlaneX509::create());
        LogNull log;
        ASSERT_TRUE(cert->loadX509Der(db, log)) << pem;
        XString cn;
        cert->getSubjectCN(cn, log);
        // multiline with utf8 and -esc_msb prints the commonName unescaped in UTF-8. sed keeps the
        // first commonName line, and a certificate with none yields an empty expected string.
        std::string expected = runCommand("openssl x509 -in '" + pem +
                                          "' -noout -subject -nameopt multiline,utf8,-esc_msb | "
                                          "sed -n 's/^ *commonName *= //p' | head -1").out;
        EXPECT_EQ(cn.getUtf8(), trimmed(expected)) << pem;
        EXPECT_TRUE(cert->isIssuerSelf(log)) << pem; // the system store holds roots
    }
}

namespace {

struct SignatureCase {
    const char *name;
    const char *caKey;    // -newkey argument and options of the CA
    const char *leafKey;  // -newkey argument of the leaf
    const char *signOpts; // options of the signing step
};

class CertSignatureInterop : public ::testing::TestWithParam<SignatureCase> {};

// Converts a PEM in the work directory to DER and returns the DER's full path for loadFile.
std::string derFile(X509Workdir &w, const std::string &pem, const std::string &der)
{
    w.run("openssl x509 -in " + pem + " -outform DER -out " + der);
    return w.file(der);
}

// A CA, a second CA with the same name and another key, and a leaf signed by the first.
void makeSigned(X509Workdir &w, const SignatureCase &c, const std::string &caName)
{
    // Both CAs get this subject, so only their keys tell them apart.
    const std::string subj = "-subj '/O=Dispatchery Sig/CN=" + caName + "'";
    w.run(std::string("openssl req -x509 -newkey ") + c.caKey + " -nodes -keyout ca.key -days 5 " + subj + " " +
          c.signOpts + " -out ca.pem");
    // The second CA is made without signOpts, so openssl uses its default digest; it serves only
    // as a wrong key.
    w.run(std::string("openssl req -x509 -newkey ") + c.caKey + " -nodes -keyout other.key -days 5 " + subj +
          " -out other.pem");
    w.run(std::string("openssl req -newkey ") + c.leafKey + " -nodes -keyout leaf.key -subj '/CN=leaf " + caName +
          "' -out leaf.csr");
    // -CAcreateserial lets openssl pick and store a serial, since none is given.
    w.run(std::string("openssl x509 -req -in leaf.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 5 ") +
          c.signOpts + " -out leaf.pem");
    // openssl verify checks the chain before the library is asked about it, so a failure below
    // comes from the library and not the fixture.
    EXPECT_EQ(runCommand("cd '" + w.path + "' && openssl verify -CAfile ca.pem leaf.pem").exit, 0);
}

TEST_P(CertSignatureInterop, AgreesWithOpensslVerify)
{
    const SignatureCase &c = GetParam();
    X509Workdir w;
    const std::string caName = std::string("Root ") + c.name;
    makeSigned(w, c, caName);
    CertRef ca(loadFile(derFile(w, "ca.pem", "ca.der")));
    CertRef other(loadFile(derFile(w, "other.pem", "other.der")));
    CertRef leaf(loadFile(derFile(w, "leaf.pem", "leaf.der")));
    ASSERT_TRUE(ca.p && other.p && leaf.p);
    RecordingLog log;

    EXPECT_TRUE(leaf->verifyX509CertSignature(ca.p, log));
    // With the same issuer name but another key, the signature must not verify.
    EXPECT_FALSE(leaf->verifyX509CertSignature(other.p, log)) << "same issuer name, another key";
    EXPECT_FALSE(leaf->verifyX509CertSignature(nullptr, log));
    // A null issuer fails for a certificate that is not self-signed, and logs this entry.
    EXPECT_TRUE(log.hasError("Cannot verify certificate without issuer's public key."));

    // A changed TBS octet (inside the subject name) must break the signature.
    DataBuffer der;
    leaf->getDer(der);
    std::string bytes(reinterpret_cast<const char *>(der.getData()), der.getSize());
    // The first "leaf " in the DER is in the subject CN; the issuer's name never contains it.
    size_t at = bytes.find("leaf ");
    ASSERT_NE(at, std::string::npos);
    // One changed octet keeps all lengths, so the DER still parses while the signed bytes differ.
    bytes[at] = 'L';
    DataBuffer tampered;
    tampered.append(bytes.data(), static_cast<uint32_t>(bytes.size()));
    CertRef changed(VorlaneX509::create());
    ASSERT_TRUE(changed->loadX509Der(tampered, log));
    EXPECT_FALSE(changed->verifyX509CertSignature(ca.p, log));

    // A self-signed root is trusted only when listed, and only with the listed key.
    EXPECT_FALSE(ca->verifyX509CertSignature(nullptr, log));
    EXPECT_TRUE(log.hasError("This is not a trusted root certificate."));
    XString dn;
    // The values-only form of the CA's DN is the key used for the trusted roots cache.
    ASSERT_TRUE(ca->dn_getDN(true, false, dn, log));
    DataBuffer otherDer;
    other->getDer(otherDer);
    // The cache entry stores the other CA's DER under the shared DN, so the name matches for both
    // CAs but only other's key matches.
    ASSERT_TRUE(trustedRootsCacheAdd(dn.getUtf8(), otherDer));
    EXPECT_FALSE(ca->verifyX509CertSignature(nullptr, log)) << "listed name with another key";
    // other is self-signed by the listed key, so it verifies with no issuer given.
    EXPECT_TRUE(other->verifyX509CertSignature(nullptr, log));
}

// Covers RSA with SHA-256, with SHA-1 and with PSS and a 32-byte salt, and EC on three curves; the
// CA key signs in each case, and the leaf key only changes what is signed. The last lambda names
// each instance after its case.
INSTANTIATE_TEST_SUITE_P(
    KeyKinds, CertSignatureInterop,
    ::testing::Values(SignatureCase{"RsaSha256", "rsa:2048", "rsa:2048", "-sha256"},
                      SignatureCase{"RsaSha1", "rsa:1024", "ec -pkeyopt ec_paramgen_curve:P-256", "-sha1"},
                      SignatureCase{"RsaPss", "rsa:2048", "rsa:2048",
                                    "-sha256 -sigopt rsa_padding_mode:pss -sigopt rsa_pss_saltlen:32"},
                      SignatureCase{"EcP256", "ec -pkeyopt ec_paramgen_curve:P-256", "rsa:2048", "-sha256"},
                      SignatureCase{"EcP384", "ec -pkeyopt ec_paramgen_curve:P-384", "rsa:2048", "-sha384"},
                      SignatureCase{"EcP521", "ec -pkeyopt ec_paramgen_curve:P-521", "rsa:2048", "-sha512"}),
    [](const ::testing::TestParamInfo<SignatureCase> &info) { return std::string(info.param.name); });

} // namespace
