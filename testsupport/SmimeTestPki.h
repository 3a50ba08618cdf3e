// Certificates for S/MIME and CMS tests, made with openssl once for all test processes of a run
// (testsupport/SharedFixture.h): a root and an intermediate CA whose names carry ST=, L=, OU= and
// emailAddress= attributes, RSA and ECDSA signers with e-mail addresses, an RSA recipient, and an
// Ed25519 certificate; and the way to load one of them with its private key and to give a
// repository the CAs.
#pragma once

#include "lib/core/DataBuffer.h"
#include "lib/core/LogBase.h"
#include "lib/pki/Certificate.h"
#include "lib/pki/SystemCerts.h"
#include "lib/pubkey/PublicKey.h"
#include "testsupport/Process.h"
#include "testsupport/SharedFixture.h"
#include "testsupport/TempFiles.h"

#include <string>

namespace vorlane::testsupport {

class SmimeTestPki {
public:
    static SmimeTestPki &get()
    {
        static SmimeTestPki pki;
        return pki;
    }

    std::string file(const std::string &name) const { return m_dir.path() + "/" + name; }
    std::string cert(const std::string &name) const { return file(name + ".pem"); }
    std::string key(const std::string &name) const { return file(name + ".key"); }
    // Runs a shell command in the folder of the certificates; its exit status.
    int run(const std::string &command) const
    {
        return runCommand("cd '" + m_dir.path() + "' && (" + command + ") >/dev/null 2>&1").exit;
    }

    // The DER of the first PEM block of a file.
    static void pemToDer(const std::string &path, DataBuffer &der)
    {
        const std::string pem = readFile(path);
        der.clear();
        const size_t b = pem.find("-----\n");
        const size_t e = pem.find("-----END");
        if (b != std::string::npos && e != std::string::npos && e > b)
            der.appendEncoded(pem.substr(b + 6, e - b - 6).c_str(), "base64");
    }

    // The certificate with its private key (when withKey); one reference for the caller.
    Certificate *load(const std::string &name, bool withKey = true) const
    {
        LogNull log;
        DataBuffer der;
        pemToDer(cert(name), der);
        Certificate *c = certCreateFromDer(der.getData(), der.getSize(), nullptr, log);
        if (c == nullptr)
            return nullptr;
        c->incRefCount();
        if (withKey) {
            _voPublicKey k;
            DataBuffer keyDer;
            pemToDer(key(name), keyDer);
            if (!k.loadAnyDer(keyDer, log) || !c->setPrivateKey(k, log)) {
                c->decRefCount();
                return nullptr;
            }
        }
        return c;
    }

    // Puts the root and the intermediate into the repository.
    void addCas(SystemCerts &sc) const
    {
        LogNull log;
        for (const char *name : {"root", "inter"}) {
            DataBuffer der;
            pemToDer(cert(name), der);
            addCertDer(sc, der, log);
        }
    }

    bool ok = false;

private:
    SmimeTestPki() : m_dir("smime-pki")
    {
        static const char script[] = R"SH(
set -e
cat > ext.cnf <<'END'
[ca]
basicConstraints=critical,CA:TRUE
keyUsage=critical,keyCertSign,cRLSign
subjectKeyIdentifier=hash
authorityKeyIdentifier=keyid
[user]
basicConstraints=CA:FALSE
keyUsage=critical,digitalSignature,nonRepudiation,keyEncipherment
extendedKeyUsage=emailProtection
subjectKeyIdentifier=hash
authorityKeyIdentifier=keyid
subjectAltName=email:copy
certificatePolicies=1.2.3.4.5
END
openssl req -x509 -new -newkey rsa:2048 -nodes -keyout root.key -days 30 -out root.pem \
  -subj '/C=US/ST=California/L=San Francisco/O=Smime Test/OU=Roots/CN=Smime Test Root' \
  -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign \
  -addext subjectKeyIdentifier=hash
issue() { # name subject keyopts issuer section serial
  openssl req -new $3 -nodes -keyout $1.key -subj "$2" -out $1.csr
  openssl x509 -req -in $1.csr -CA $4.pem -CAkey $4.key -extfile ext.cnf -extensions $5 -set_serial $6 \
    -days 20 -out $1.pem
}
issue inter '/C=DE/ST=Bayern/L=Muenchen/O=Smime Test/OU=Issuing/CN=Smime Test Issuing CA/emailAddress=ca@example.com' \
  '-newkey rsa:2048' root ca 4096
issue signer '/C=US/ST=Oregon/O=Smime Test/CN=Rsa Signer/emailAddress=signer@example.com' '-newkey rsa:2048' inter user 17
issue ecsigner '/C=US/ST=Oregon/O=Smime Test/CN=Ec Signer/emailAddress=ec@example.com' \
  '-newkey ec -pkeyopt ec_paramgen_curve:P-256' inter user 18
issue bob '/C=US/ST=Oregon/CN=Bob/emailAddress=bob@example.com' '-newkey rsa:2048' inter user 19
issue carol '/C=US/CN=Carol/emailAddress=carol@example.com' '-newkey rsa:3072' inter user 20
issue eve '/CN=Eve/emailAddress=eve@example.com' '-newkey ec -pkeyopt ec_paramgen_curve:P-256' inter user 21
issue ed '/CN=Ed Signer/emailAddress=ed@example.com' '-newkey ed25519' inter user 22
cat root.pem inter.pem > cas.pem
)SH";
        ok = m_dir.ok() && copySharedFixture("smime-pki", script, m_dir.path());
    }
    TempDir m_dir;
};

} // namespace vorlane::testsupport
