#include "lib/pki/ClsCert.h"

#include "lib/core/DataBuffer.h"
#include "lib/core/LogBase.h"
#include "lib/core/StringBuffer.h"
#include "lib/core/XString.h"
#include "lib/pki/Certificate.h"
#include "lib/pki/CertificateHolder.h"

#include <new>
#include <string>

namespace vorlane {

ClsCert::ClsCert() = default;

ClsCert::~ClsCert()
{
    LogNull quiet;
    clear(quiet);
}

ClsCert *ClsCert::createFromCert(Certificate *cert, LogBase &log)
{
    if (cert == nullptr)
        return nullptr;
    auto *obj = new (std::nothrow) ClsCert();
    if (obj == nullptr)
        return nullptr;
    obj->injectCert(cert, log);
    if (obj->getSystemCerts() != nullptr)
        addCertificate_2(*obj->getSystemCerts(), cert, log);
    return obj;
}

bool ClsCert::injectCert(Certificate *cert, LogBase &log)
{
    if (!isValidObject())
        return false;
    CritSecExitor guard(static_cast<ClsBase *>(this));
    LogContextExitor ctx(log, "injectCert");
    if (cert == nullptr) {
        log.logError("certificate is null");
        return false;
    }
    CertificateHolder *holder = CertificateHolder::createFromCert(cert);
    if (holder == nullptr)
        return false;
    clear(log);
    m_holder = holder;
    return true;
}

void ClsCert::clear(LogBase &)
{
    CritSecExitor guard(static_cast<ClsBase *>(this));
    delete m_holder;
    m_holder = nullptr;
}

Certificate *ClsCert::getCertificate()
{
    CritSecExitor guard(static_cast<ClsBase *>(this));
    LogNull quiet;
    return m_holder != nullptr ? m_holder->getCert(quiet) : nullptr;
}

bool ClsCert::getEncodedText(StringBuffer &out)
{
    CritSecExitor guard(static_cast<ClsBase *>(this));
    out.clear();
    Certificate *cert = getCertificate();
    return cert != nullptr && cert->getEncodedBase64(out);
}

bool ClsCert::get_SerialNumber(XString &out)
{
    CritSecExitor guard(static_cast<ClsBase *>(this));
    LogContextExitor ctx(*this, "SerialNumber");
    out.clear();
    Certificate *cert = getCertificate();
    if (cert == nullptr) {
        m_log.logError("No certificate");
        return false;
    }
    return cert->getSerialNumber(out);
}

ClsPrivateKey::ClsPrivateKey() { m_algorithm.setFromUtf8("3des"); }

ClsPrivateKey::~ClsPrivateKey() { m_key.clearKey(); }

bool ClsPrivateKey::loadAnyDer(DataBuffer &der, LogBase &log)
{
    CritSecExitor guard(this);
    LogContextExitor ctx(log, "loadAnyDer");
    der.setSecure(true);
    return m_key.loadAnyDer(der, log);
}

bool ClsPrivateKey::copyKeyTo(_voPublicKey &target, LogBase &log)
{
    CritSecExitor guard(this);
    return !m_key.isEmpty() && _voPublicKey::copyFromLocked(*this, m_key, target, log);
}

bool ClsPrivateKey::setBagAttributes(const SafeBagAttributes &attributes)
{
    CritSecExitor guard(this);
    return m_key.bagAttributes().copyFrom(attributes);
}

void parseSymCipherName(const char *name, int &algorithm, int &keyBits, int &blockSize)
{
    std::string s = name != nullptr ? name : "";
    const size_t a = s.find_first_not_of(" \t\r\n");
    const size_t b = s.find_last_not_of(" \t\r\n");
    s = a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
    for (char &c : s)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    algorithm = 7;
    keyBits = 192;
    blockSize = 8;
    if (s == "aes128" || s == "aes192" || s == "aes256") {
        algorithm = 2;
        keyBits = std::stoi(s.substr(3));
        blockSize = 16;
    }
}

} // namespace vorlane
