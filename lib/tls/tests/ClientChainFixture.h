// Client-certificate chains for the tests, from the chain fixtures of the certificate tests (a
// root, an intermediate and client leaves): a leaf's chain is built through a repository that
// holds its issuers, as an application would build it.
#pragma once

#include "lib/core/LogBase.h"
#include "lib/pki/CertChain.h"
#include "lib/pki/Certificate.h"
#include "lib/pki/SystemCerts.h"
#include "lib/tls/tests/TlsTestClient.h"
#include "testsupport/HeldRef.h"

#include <string>

namespace vorlane::tlstest {

inline std::string chainFixturePath(const std::string &name)
{
    return std::string(VO_SOURCE_DIR) + "/lib/pki/tests/data/chainkey/" + name;
}

inline Certificate *certFromText(const std::string &text, SystemCerts *repository, LogBase &log)
{
    return createFromBinary(reinterpret_cast<const unsigned char *>(text.data()), static_cast<uint32_t>(text.size()),
                            repository, log);
}

// The chain of the leaf, its issuers read from root.pem and inter.pem in the folder (given with
// its final "/"); null when it is not the whole chain (leaf, intermediate, root). The caller
// owns the reference.
inline CertChainRef *clientChain(const std::string &folder, Certificate *leaf, LogBase &log)
{
    SystemCertsHolder holder;
    SystemCerts &sc = *holder.getSystemCerts();
    for (const char *issuer : {"root.pem", "inter.pem"}) {
        testsupport::HeldRef<Certificate> cert(certFromText(readFile(folder + issuer), nullptr, log));
        if (cert.p == nullptr || !addCertificate_2(sc, cert.p, log))
            return nullptr;
    }
    if (leaf == nullptr || !addCertificate_2(sc, leaf, log))
        return nullptr;
    CertChain *chain = CertChain::createFor(sc, leaf, log);
    auto *ref = new CertChainRef(chain);
    ref->incRefCount();
    if (chain != nullptr)
        chain->decRefCount();
    if (ref->numCerts() == 3)
        return ref;
    ref->decRefCount();
    return nullptr;
}

} // namespace vorlane::tlstest
