#include "lib/pki/MsCertificate.h"

#include "lib/core/LogBase.h"
#include "lib/core/XString.h"
#include "lib/pki/CertificateStore.h"
#include "lib/pki/VorlaneX509.h"

#include <memory>

namespace vorlane {

MsCertificate *MsCertificate::fromStored(const StoredCert &cert, LogBase &log)
{
    auto ms = std::make_unique<MsCertificate>();
    ms->m_der.appendDb(cert.der);
    if (cert.keyDer.getSize() > 0 && !ms->takeKey(cert.keyDer, cert.keyExportable, log))
        return nullptr;
    return ms.release();
}

MsCertificate *MsCertificate::msCert_createFromDer(const DataBuffer &der, LogBase &log)
{
    LogContextExitor ctx(log, "msCert_createFromDer");
    for (bool localMachine : {false, true}) {
        auto store = CertificateStore::open("MY", localMachine, log);
        if (const StoredCert *hit = store != nullptr ? store->findSameCert(der) : nullptr)
            return fromStored(*hit, log);
    }
    auto ms = std::make_unique<MsCertificate>();
    ms->m_der.appendDb(der);
    return ms.release();
}

bool MsCertificate::takeKey(const DataBuffer &keyDer, bool exportable, LogBase &log)
{
    if (!m_key.setSecData(m_secureKey, keyDer.getData(), keyDer.getSize(), log))
        return false;
    m_hasKey = true;
    m_exportable = exportable;
    return true;
}

bool MsCertificate::getSubjectDn(XString &out, LogBase &log)
{
    out.clear();
    std::unique_ptr<VorlaneX509Holder> holder(VorlaneX509Holder::createFromDer(m_der.getData(), m_der.getSize(), log));
    VorlaneX509 *x = holder != nullptr ? holder->getX509() : nullptr;
    return x != nullptr && x->dn_getDN(true, true, out, log);
}

bool MsCertificate::msHasPrivateKey(bool /*silent*/, LogBase &log)
{
    LogContextExitor ctx(log, "msHasPrivateKey");
    if (log.isVerbose())
        log.logInfo("Checking for private key via Crypto API...");
    return m_hasKey;
}

bool MsCertificate::msCertGetPrivateKeyAsDER(bool doNotExport, DataBuffer &out, bool &nonExportable, LogBase &log)
{
    LogContextExitor ctx(log, "msCertGetPrivateKeyAsDER");
    out.setSecure(true);
    out.clear();
    nonExportable = false;
    if (m_exportAttempted && m_exportRefused) {
        nonExportable = true;
        return false;
    }
    if (m_der.getSize() == 0) {
        log.logError("No certificate context");
        return false;
    }
    if (!m_hasKey) {
        if (!doNotExport)
            log.logInfo("(Informational) There is no key provider info (and therefore no private key is available).");
        return false;
    }
    if (doNotExport) {
        if (log.isVerbose())
            log.logInfo("Skipping private key access to avoid chance of interactive security dialog from appearing...");
        return false;
    }
    m_exportAttempted = true;
    if (!m_exportable) {
        m_exportRefused = true;
        nonExportable = true;
        log.logInfo("(warning) Cannot access private key because when installed, it was not marked as exportable.");
        log.logInfo("(optional) Re-install the certificate and private key from a PFX.");
        log.logInfo("(optional) Make sure to mark the key as exportable.");
        log.logError("MsGetCertPrivateKeyAsDer failed.");
        return false;
    }
    return m_key.getSecData(m_secureKey, out, log);
}

} // namespace vorlane
