// A CA and server certificates for localhost made with openssl once for all test processes of a
// run, and a way to trust that CA in this process.
#pragma once

#include "lib/core/DataBuffer.h"
#include "lib/core/LogBase.h"
#include "lib/tls/TlsCertValidation.h"
#include "testsupport/Process.h"
#include "testsupport/SharedFixture.h"
#include "testsupport/TempFiles.h"

#include <fstream>
#include <sstream>
#include <string>

namespace vorlane::mailtest {

// A CA and a server certificate for localhost and 127.0.0.1 signed by it, made once.
class TestPki {
public:
    static TestPki &get()
    {
        static TestPki pki;
        return pki;
    }
    std::string cert(const std::string &name) const { return m_dir.path() + "/" + name + ".pem"; }
    std::string key(const std::string &name) const { return m_dir.path() + "/" + name + ".key"; }
    bool ok = false;

    // Makes the CA a trusted root of this process.
    void trust(const std::string &caName) const
    {
        std::ifstream in(cert(caName));
        std::ostringstream s;
        s << in.rdbuf();
        const std::string pem = s.str();
        const size_t b = pem.find("-----\n") + 6, e = pem.find("-----END");
        DataBuffer der;
        der.appendEncoded(pem.substr(b, e - b).c_str(), "base64");
        LogNull log;
        TlsCertValidation::addTrustedRoot(der, log);
    }

private:
    TestPki() : m_dir("smtp-pki")
    {
        // Two CAs of the same name, each with a leaf for localhost; made once for all test
        // processes of a run (testsupport/SharedFixture.h).
        static const char script[] = R"SH(
set -e
printf 'basicConstraints=CA:FALSE\nsubjectAltName=DNS:localhost,IP:127.0.0.1\n' > leaf.cnf
ca() { # name cn
  openssl req -x509 -newkey rsa:2048 -nodes -days 3650 -subj "/CN=$2" -keyout $1.key -out $1.pem \
    -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign
}
leaf() { # name ca
  openssl req -new -newkey rsa:2048 -nodes -subj /CN=localhost -keyout $1.key -out $1.csr
  openssl x509 -req -days 3650 -in $1.csr -CA $2.pem -CAkey $2.key -CAcreateserial -extfile leaf.cnf -out $1.pem
}
ca ca 'Mail Test CA'
leaf server ca
ca otherca 'Mail Test CA'
leaf stranger otherca
)SH";
        ok = m_dir.ok() && testsupport::copySharedFixture("mail-pki", script, m_dir.path());
    }
    testsupport::TempDir m_dir;
};

} // namespace vorlane::mailtest
