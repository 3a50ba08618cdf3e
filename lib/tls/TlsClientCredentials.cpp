#include "lib/tls/TlsClientCredentials.h"

#include "lib/core/LogBase.h"
#include "lib/core/StringBuffer.h"
#include "lib/pki/CertChain.h"
#include "lib/pki/ClsPem.h"
#include "lib/pubkey/PublicKey.h"

#include <cstring>
#include <new>
#include <string>

namespace vorlane {

TlsClientCredentials::TlsClientCredentials() { m_keyDer.setSecure(true); }

TlsClientCredentials::~TlsClientCredentials()
{
    for (DataBuffer *d : m_certDer)
        delete d;
    m_keyDer.secureClear();
}

TlsClientCredentials *TlsClientCredentials::create()
{
    auto *c = new (std::nothrow) TlsClientCredentials();
    if (c != nullptr)
        c->incRefCount();
    return c;
}

TlsClientCredentials *TlsClientCredentials::createFromChain(CertChainRef &chain, LogBase &log)
{
    TlsClientCredentials *c = create();
    if (c == nullptr)
        return nullptr;
    for (int32_t i = 0; i < chain.numCerts(); ++i) {
        auto *der = new DataBuffer();
        if (!chain.getCertBinary(i, *der, log)) {
            delete der;
            break;
        }
        c->m_certDer.push_back(der);
    }
    if (c->m_certDer.empty() || !chain.getPrivateKeyDer(0, c->m_keyDer, log)) {
        log.logError("The client certificate's private key is not available.");
        c->decRefCount();
        return nullptr;
    }
    return c;
}

bool TlsClientCredentials::loadPem(const char *certPem, const char *keyPem, LogBase &log)
{
    if (certPem == nullptr || keyPem == nullptr)
        return false;
    const std::string text(certPem);
    const std::string begin = "-----BEGIN CERTIFICATE-----";
    const std::string end = "-----END CERTIFICATE-----";
    size_t pos = 0;
    while ((pos = text.find(begin, pos)) != std::string::npos) {
        const size_t stop = text.find(end, pos);
        if (stop == std::string::npos)
            break;
        const std::string body = text.substr(pos + begin.size(), stop - pos - begin.size());
        auto *der = new DataBuffer();
        if (!der->appendEncoded(body.c_str(), "base64") || der->getSize() == 0) {
            delete der;
            log.logError("Invalid certificate PEM.");
            return false;
        }
        m_certDer.push_back(der);
        pos = stop + end.size();
    }
    ClsPem *pem = ClsPem::createNewCls();
    if (pem == nullptr)
        return false;
    bool ok = pem->clsLoadPem(keyPem, "", log) && pem->getNumPrivateKeys() > 0;
    if (ok)
        ok = pem->privateKeyAt(0)->toPrivKeyDer(false, m_keyDer, log);
    pem->decRefCount();
    if (!ok || m_certDer.empty()) {
        log.logError("A client certificate and its private key are both needed.");
        return false;
    }
    return true;
}

} // namespace vorlane
