// A CA and server certificates for localhost made once per test program with openssl, and a
// way to trust that CA in this process.
#pragma once

#include "lib/core/DataBuffer.h"
#include "lib/core/LogBase.h"
#include "lib/tls/TlsCertValidation.h"
#include "testsupport/Process.h"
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
        const std::string d = m_dir.path();
        std::ofstream(d + "/leaf.cnf") << "basicConstraints=CA:FALSE\nsubjectAltName=DNS:localhost,IP:127.0.0.1\n";
        auto makeCa = [&](const std::string &name, const std::string &cn) {
            return "openssl req -x509 -newkey rsa:2048 -nodes -days 3650 -subj '/CN=" + cn + "' -keyout " + d + "/" +
                   name + ".key -out " + d + "/" + name +
                   ".pem -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign "
                   "2>/dev/null";
        };
        auto makeLeaf = [&](const std::string &name, const std::string &ca) {
            return "openssl req -new -newkey rsa:2048 -nodes -subj /CN=localhost -keyout " + d + "/" + name +
                   ".key -out " + d + "/" + name + ".csr 2>/dev/null && openssl x509 -req -days 3650 -in " + d +
                   "/" + name + ".csr -CA " + d + "/" + ca + ".pem -CAkey " + d + "/" + ca +
                   ".key -CAcreateserial -extfile " + d + "/leaf.cnf -out " + d + "/" + name + ".pem 2>/dev/null";
        };
        ok = testsupport::runCommand(makeCa("ca", "Mail Test CA")).exit == 0 &&
             testsupport::runCommand(makeLeaf("server", "ca")).exit == 0 &&
             testsupport::runCommand(makeCa("otherca", "Mail Test CA")).exit == 0 &&
             testsupport::runCommand(makeLeaf("stranger", "otherca")).exit == 0;
    }
    testsupport::TempDir m_dir;
};

} // namespace vorlane::mailtest
