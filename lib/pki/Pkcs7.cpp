/*
 * Manages the lifetime of a CMS message and its content objects. The constructors mark the pointer
 * arrays as owning their elements, and clear deletes each content object and empties the DER
 * lists. The accessors read what verification recorded through the signed-data object, answering
 * zero, null or false when there is none.
 */
#include "lib/pki/Pkcs7.h"

#include "lib/core/LogBase.h"
#include "lib/core/StringBuffer.h"
#include "lib/pki/CmsRecipientInfo.h"
#include "lib/pki/VorlaneX509.h"

namespace vorlane {

Pkcs7_SignedData::Pkcs7_SignedData()
{
    // The four arrays are marked as owning their elements, so the destructor frees only the
    // timestamp token by hand.
    m_signerInfos.setOwnsObjects(true);
    m_digestAlgs.setOwnsObjects(true);
    m_signerCerts.setOwnsObjects(true);
    m_signingTimes.setOwnsObjects(true);
}

Pkcs7_SignedData::~Pkcs7_SignedData() { delete m_timestampToken; }

void Pkcs7_SignedData::clearVerification()
{
    m_signerCerts.removeAllObjects();
    m_signingTimes.removeAllObjects();
    m_signerCertVerdicts.clear();
    m_signerSignatureValid.clear();
    // m_chainCheckRequested is left as it is, so a requested chain check survives a reset of its
    // results.
    m_chainCheckPerformed = 0;
    m_chainCheckResult = 0;
}

void Pkcs7_EnvelopedData::logRecipientInfos(LogBase &log)
{
    LogContextExitor ctx(log, "RecipientInfos");
    for (int32_t i = 0; i < m_recipients.getSize(); ++i) {
        auto *recipient = static_cast<RecipientInfo *>(m_recipients.elementAt(i));
        LogContextExitor one(log, "recipient");
        // A recipient with a subject key identifier logs only that; any other is logged by
        // certificate serial and issuer CN.
        if (!recipient->m_subjectKeyIdentifier.isEmpty()) {
            log.logDataSb("subjectKeyIdentifier", recipient->m_subjectKeyIdentifier);
            continue;
        }
        log.logDataSb("certSerialNum", recipient->m_issuerSerial.m_serial);
        log.logDataSb("certIssuerCN", recipient->m_issuerSerial.m_issuerCN);
    }
}

Pkcs7::Pkcs7()
{
    m_signedAttrDers.setOwnsObjects(true);
    m_unsignedAttrDers.setOwnsObjects(true);
    m_certDers.setOwnsObjects(true);
}

Pkcs7::~Pkcs7() { clear(); }

void Pkcs7::clear()
{
    m_type = kNone;
    delete m_data;
    delete m_digestedData;
    delete m_encryptedData;
    delete m_envelopedData;
    delete m_seData;
    delete m_signedData;
    // Nulling after delete keeps a second clear, such as the destructor's, from deleting the same
    // objects again.
    m_data = nullptr;
    m_digestedData = nullptr;
    m_encryptedData = nullptr;
    m_envelopedData = nullptr;
    m_seData = nullptr;
    m_signedData = nullptr;
    m_signedAttrDers.removeAllObjects();
    m_unsignedAttrDers.removeAllObjects();
    m_certDers.removeAllObjects();
}

void Pkcs7::logContentType(LogBase &log) const
{
    // The name comes from the first non-null content pointer in this order, not from m_type.
    const char *name = m_data != nullptr            ? "Data"
                       : m_digestedData != nullptr  ? "DigestedData"
                       : m_encryptedData != nullptr ? "EncryptedData"
                       : m_envelopedData != nullptr ? "EnvelopedData"
                       : m_seData != nullptr        ? "SignedAndEnvelopedData"
                       : m_signedData != nullptr    ? "SignedData"
                                                    : "Nothing";
    log.logData("pkcs7_type", name);
}

int32_t Pkcs7::numSignerCerts() const { return m_signedData != nullptr ? m_signedData->m_signerCerts.getSize() : 0; }

VorlaneX509 *Pkcs7::getSignerCert(int32_t index) const
{
    return m_signedData != nullptr ? VorlaneX509Holder::x509At(m_signedData->m_signerCerts, index) : nullptr;
}

bool Pkcs7::getSigningTime(int32_t index, StringBuffer &out) const
{
    // Cleared first, so without signed data out is returned empty.
    out.clear();
    return m_signedData != nullptr && m_signedData->m_signingTimes.getStringAt(index, out);
}

} // namespace vorlane
