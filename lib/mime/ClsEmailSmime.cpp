// The e-mail object's S/MIME settings for sending: whether the mail manager signs or encrypts
// the message, with which certificates, cipher and hashes.
#include "lib/core/VorlaneCritSec.h"
#include "lib/mime/ClsEmail.h"
#include "lib/mime/EmailCommon.h"
#include "lib/pki/Certificate.h"
#include "lib/pki/CertificateHolder.h"

namespace vorlane {

// These settings live on this object, not in the shared block, and are copied whole under the
// lock.
ClsEmail::SmimeSettings ClsEmail::getSmimeSettings()
{
    CritSecExitor lock(this);
    return m_smime;
}

void ClsEmail::setSmimeSettings(const SmimeSettings &settings)
{
    CritSecExitor lock(this);
    m_smime = settings;
}

void ClsEmail::setSendSigned(bool on)
{
    CritSecExitor lock(this);
    // The flag lives in the shared settings block; without a root or a block, the call has no
    // effect.
    if (m_email != nullptr && m_email->getCommon() != nullptr)
        m_email->getCommon()->m_sendSigned = on;
}

void ClsEmail::setSendEncrypted(bool on)
{
    CritSecExitor lock(this);
    if (m_email != nullptr && m_email->getCommon() != nullptr)
        m_email->getCommon()->m_sendEncrypted = on;
}

bool ClsEmail::setSigningCert(Certificate *cert)
{
    CritSecExitor lock(this);
    _voEmailCommon *common = m_email != nullptr ? m_email->getCommon() : nullptr;
    if (common == nullptr)
        return false;
    // The new certificate gains its reference before the old one loses its own, so setting the
    // same certificate again does not free it. A null certificate just clears the choice.
    if (cert != nullptr)
        cert->incRefCount();
    if (common->m_signingCert != nullptr)
        common->m_signingCert->decRefCount();
    common->m_signingCert = cert;
    return true;
}

bool ClsEmail::addEncryptCert(Certificate *cert)
{
    CritSecExitor lock(this);
    _voEmailCommon *common = m_email != nullptr ? m_email->getCommon() : nullptr;
    // Returns false for a null certificate, a missing settings block or a failed append.
    return common != nullptr && cert != nullptr && CertificateHolder::appendCertToArray(cert, common->m_encryptCerts);
}

void ClsEmail::clearEncryptCerts()
{
    CritSecExitor lock(this);
    if (m_email != nullptr && m_email->getCommon() != nullptr)
        m_email->getCommon()->m_encryptCerts.removeAllObjects();
}

} // namespace vorlane
