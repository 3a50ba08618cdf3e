#include "lib/pki/CertChain.h"

#include "lib/core/DataBuffer.h"
#include "lib/core/LogBase.h"
#include "lib/core/StringBuffer.h"
#include "lib/core/XString.h"
#include "lib/pki/Certificate.h"
#include "lib/pki/CertificateHolder.h"
#include "lib/pki/SystemCerts.h"
#include "lib/text/LogResultJson.h"

#include <new>
#include <string>

namespace vorlane {

CertChain::CertChain() { m_holders.setOwnsObjects(true); }

CertChain::~CertChain()
{
    CritSecExitor guard(this);
    m_holders.removeAllObjects();
}

CertChain *CertChain::createFor(SystemCerts &sc, Certificate *cert, LogBase &log)
{
    if (cert == nullptr)
        return nullptr;
    auto *chain = new (std::nothrow) CertChain();
    if (chain == nullptr)
        return nullptr;
    ExtPtrArray holders;
    holders.setOwnsObjects(true);
    bool reachedRoot = false;
    buildCertChain(sc, cert, true, false, holders, reachedRoot, log);
    if (holders.getSize() == 0)
        CertificateHolder::appendCertToArray(cert, holders);
    chain->takeHolders(holders);
    return chain;
}

void CertChain::takeHolders(ExtPtrArray &holders)
{
    CritSecExitor guard(this);
    while (holders.getSize() > 0) {
        VorlaneObject *h = holders.removeAt(0);
        if (h != nullptr && !m_holders.appendObject(h))
            VorlaneObject::deleteObject(h);
    }
}

bool CertChain::getCertBinary(int32_t index, DataBuffer &der, LogBase &log)
{
    CritSecExitor guard(this);
    LogContextExitor ctx(log, "getCertBinary");
    der.clear();
    Certificate *cert = certHolderArrayGetCert(m_holders, index, m_log);
    return cert != nullptr && cert->getDer(der);
}

bool CertChain::getPrivateKey(int32_t index, DataBuffer &keyDer, Certificate **certOut, bool &onToken, LogBase &log)
{
    CritSecExitor guard(this);
    LogContextExitor ctx(log, "getPrivateKey");
    onToken = false;
    keyDer.setSecure(true);
    keyDer.secureClear();
    Certificate *cert = certHolderArrayGetCert(m_holders, index, m_log);
    if (cert == nullptr)
        return false;
    if (cert->certGetPrivateKeyAsDER(keyDer, onToken, log))
        return true;
    if (onToken && certOut != nullptr) {
        *certOut = cert;
        return true;
    }
    return false;
}

int32_t CertChain::numCerts()
{
    CritSecExitor guard(this);
    return m_holders.getSize();
}

void CertChain::addChainInfo(const char *prefix, LogBase &log)
{
    CritSecExitor guard(this);
    for (int32_t i = 0; i < m_holders.getSize(); ++i) {
        Certificate *cert = certHolderArrayGetCert(m_holders, i, m_log);
        if (cert == nullptr)
            continue;
        StringBuffer path;
        path.append(prefix != nullptr ? prefix : "");
        path.append((".clientCertChain[" + std::to_string(i) + "]").c_str());
        XString cn, serial;
        cert->getSubjectPart("CN", cn, m_log);
        cert->getSerialNumber(serial);
        resultJsonUpdateStringAt(log, path, "subject", cn.getUtf8());
        resultJsonUpdateStringAt(log, path, "serial", serial.getUtf8());
    }
}

void CertChain::logSubjects(LogBase &log)
{
    CritSecExitor guard(this);
    LogContextExitor ctx(log, "certChain");
    if (m_holders.getSize() == 0) {
        log.logInfo("The certificate chain is empty..");
        return;
    }
    for (int32_t i = 0; i < m_holders.getSize(); ++i) {
        Certificate *cert = certHolderArrayGetCert(m_holders, i, m_log);
        XString dn;
        if (cert != nullptr && cert->getSubjectDN(dn, m_log))
            log.logData("subjectDN", dn.getUtf8());
    }
}

CertChainRef::CertChainRef(CertChain *chain) : m_chain(chain)
{
    if (m_chain != nullptr)
        m_chain->incRefCount();
}

CertChainRef::~CertChainRef()
{
    CritSecExitor guard(this);
    if (m_chain != nullptr)
        m_chain->decRefCount();
    m_chain = nullptr;
}

bool CertChainRef::getCertBinary(int32_t index, DataBuffer &der, LogBase &log)
{
    CritSecExitor guard(this);
    return m_chain != nullptr && m_chain->getCertBinary(index, der, log);
}

bool CertChainRef::getPrivateKey(int32_t index, DataBuffer &keyDer, Certificate **certOut, bool &onToken, LogBase &log)
{
    CritSecExitor guard(this);
    onToken = false;
    return m_chain != nullptr && m_chain->getPrivateKey(index, keyDer, certOut, onToken, log);
}

bool CertChainRef::getPrivateKeyDer(int32_t index, DataBuffer &keyDer, LogBase &log)
{
    bool onToken = false;
    return getPrivateKey(index, keyDer, nullptr, onToken, log) && keyDer.getSize() > 0;
}

int32_t CertChainRef::numCerts()
{
    CritSecExitor guard(this);
    return m_chain != nullptr ? m_chain->numCerts() : 0;
}

void CertChainRef::addChainInfo(const char *prefix, LogBase &log)
{
    CritSecExitor guard(this);
    if (m_chain != nullptr)
        m_chain->addChainInfo(prefix, log);
}

void CertChainRef::logCertChain(LogBase &log)
{
    CritSecExitor guard(this);
    if (m_chain == nullptr) {
        log.logInfo("The certificate chain is empty.");
        return;
    }
    m_chain->logSubjects(log);
}

void logCertChain(CertChainRef *ref, LogBase &log)
{
    if (ref == nullptr) {
        log.logInfo("The certificate chain is empty.");
        return;
    }
    ref->logCertChain(log);
}

} // namespace vorlane
