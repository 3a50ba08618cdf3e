// A test time-stamp authority made with openssl: a root trusted through our ROOT store folder,
// a TSA certificate with the critical timeStamping purpose, a certificate for e-mail only, and
// a TSA under a root nobody trusts. `openssl ts -reply` answers requests with them.
#pragma once

#include "lib/pki/CertificateStore.h"
#include "testsupport/Process.h"
#include "testsupport/TempFiles.h"

#include <cstdlib>
#include <string>

namespace vorlane::tsatest {

inline const char kMakeTsa[] = R"SH(
set -e
cat > ext.cnf <<'END'
[tsa]
basicConstraints=CA:FALSE
keyUsage=critical,digitalSignature
extendedKeyUsage=critical,timeStamping
subjectKeyIdentifier=hash
authorityKeyIdentifier=keyid
[mail]
basicConstraints=CA:FALSE
keyUsage=critical,digitalSignature,nonRepudiation
extendedKeyUsage=emailProtection
subjectKeyIdentifier=hash
authorityKeyIdentifier=keyid
END
root() {
  openssl req -x509 -new -newkey rsa:2048 -nodes -keyout $1.key -subj "$2" -days 30 \
    -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign \
    -addext subjectKeyIdentifier=hash -out $1.pem
}
issue() {
  openssl req -new -newkey rsa:2048 -nodes -keyout $1.key -subj "$2" -out $1.csr
  openssl x509 -req -in $1.csr -CA $3.pem -CAkey $3.key -extfile ext.cnf -extensions $4 -set_serial $5 \
    -days 10 -out $1.pem
}
root root '/O=Stamp Test/CN=Stamp Root'
root other '/CN=Nobody Trusts Me'
issue tsa '/CN=Test TSA' root tsa 2
issue mail '/CN=Mail Only' root mail 3
issue rogue '/CN=Rogue TSA' other tsa 4
for t in tsa rogue; do
  echo 01 > $t.serial
  cat > $t.cnf <<END
[tsa]
default_tsa=t
[t]
dir=.
serial=./$t.serial
crypto_device=builtin
signer_cert=./$t.pem
certs=./$t.pem
signer_key=./$t.key
signer_digest=sha256
default_policy=1.2.3.4.1
other_policies=1.2.3.4.2
digests=sha1,sha256,sha384,sha512
accuracy=secs:1
ordering=yes
tsa_name=no
ess_cert_id_chain=no
ess_cert_id_alg=sha256
END
done
)SH";

// The folder with the authority's files; the process trusts its root (and nothing else).
class TsaWorkdir {
public:
    TsaWorkdir() : m_dir("tsa") {}

    // False when openssl is missing or the setup failed.
    bool setUp()
    {
        if (!m_dir.ok() || !testsupport::haveCommand("openssl"))
            return false;
        if (!testsupport::writeFile(file("make.sh"), std::string(kMakeTsa)) || run("sh make.sh") != 0)
            return false;
        setenv("XDG_CONFIG_HOME", file("config").c_str(), 1);
        CertificateStore::setSystemStorePath(file("no-system-store").c_str());
        const std::string root = CertificateStore::folderOf("ROOT", false);
        return testsupport::runCommand("mkdir -p '" + root + "' && cp '" + file("root.pem") + "' '" + root + "/'")
                   .exit == 0;
    }

    int run(const std::string &command) const
    {
        return testsupport::runCommand("cd '" + m_dir.path() + "' && (" + command + ") >/dev/null 2>&1").exit;
    }
    std::string file(const std::string &name) const { return m_dir.file(name); }
    const std::string &path() const { return m_dir.path(); }

    // The reply of the named authority ("tsa" or "rogue") to the request bytes; empty on failure.
    std::string reply(const std::string &request, const std::string &tsa = "tsa", const std::string &extra = "")
    {
        const std::string name = "r" + std::to_string(++m_counter);
        if (!testsupport::writeFile(file(name + ".tsq"), request))
            return {};
        if (run("openssl ts -reply -config " + tsa + ".cnf -queryfile " + name + ".tsq -out " + name + ".tsr " +
                extra) != 0)
            return {};
        return testsupport::readFile(file(name + ".tsr"));
    }

private:
    testsupport::TempDir m_dir;
    int m_counter = 0;
};

} // namespace vorlane::tsatest
