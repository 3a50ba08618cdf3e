/*
 * Reads the XML form of a CMS KeyTransRecipientInfo into a RecipientInfo. The constructor runs
 * load, which checks for four children (version, recipient identifier, key-encryption algorithm,
 * encrypted key) and fills the fields in that order. The recipient is named either by a subject
 * key identifier or by an IssuerAndSerialNumber, whose loadXml pulls the serial and the issuer's
 * name parts out of the XML. Failures are logged and reported through the constructor's ok flag,
 * and a partly filled object stays behind.
 */
#include "lib/pki/CmsRecipientInfo.h"

#include "lib/core/LogBase.h"
#include "lib/core/XString.h"
#include "lib/pki/CmsAsn.h"
#include "lib/pki/DistinguishedName.h"
#include "lib/text/ClsXml.h"

namespace vorlane {

bool IssuerAndSerialNumber::loadXml(ClsXml &xml, LogBase &log)
{
    LogContextExitor ctx(log, "IssuerAndSerialNumber");
    // Every field is cleared first, so loading twice into one object keeps nothing from the
    // earlier node.
    m_xml.clear();
    xml.getXmlSb(true, m_xml);
    m_serial.clear();
    m_issuerCN.clear();
    m_issuerO.clear();
    m_issuerC.clear();
    m_issuerS.clear();
    m_issuerL.clear();
    m_issuerDN.clear();

    {
        XmlHold serial(xml.getChildWithTag("int"));
        if (serial.p != nullptr)
            serial.p->getContentSb(m_serial);
    }
    // An odd-length hex serial gets a leading zero so that it splits into whole bytes: "ABC"
    // becomes "0ABC".
    if (m_serial.getSize() % 2 != 0) {
        m_serial.prepend("0");
        if (log.isVerbose())
            log.logDataSb("serialNumber1", m_serial);
    }

    // Child 0 is the issuer Name and each of its children is one RDN. Every RDN goes into the DN
    // text, but only its first attribute is compared with the five OIDs (CN, C, L, ST, O), and a
    // later RDN of the same type replaces an earlier value.
    XmlHold name(xml.getChildNoLog(0));
    if (name.p != nullptr) {
        struct Part {
            const char *oid;
            StringBuffer *target;
            const char *error;
        } parts[] = {
            {"2.5.4.3", &m_issuerCN, "Failed to get issuer CN"},
            {"2.5.4.6", &m_issuerC, "Failed to get issuer C"},
            {"2.5.4.7", &m_issuerL, "Failed to get issuer L"},
            {"2.5.4.8", &m_issuerS, "Failed to get issuer S"},
            {"2.5.4.10", &m_issuerO, "Failed to get issuer O"},
        };
        XString dn;
        const int32_t rdns = name.p->get_NumChildren();
        for (int32_t i = 0; i < rdns; ++i) {
            XmlHold rdn(name.p->getChildNoLog(i));
            if (rdn.p == nullptr)
                continue;
            appendRdnText(*rdn.p, false, dn, log);
            XmlHold attribute(rdn.p->getChildNoLog(0));
            if (attribute.p == nullptr)
                continue;
            StringBuffer oid;
            attribute.p->getChildContentByIndex(0, oid);
            for (const Part &part : parts) {
                if (!oid.equals(part.oid))
                    continue;
                part.target->clear();
                if (!getAsnStringContent(*attribute.p, *part.target, log))
                    log.logError(part.error);
            }
        }
        m_issuerDN.append(dn.getUtf8());
    }
    log.logDataSb("issuerCommonName", m_issuerCN);
    log.logDataSb("issuerCountry", m_issuerC);
    log.logDataSb("issuerState", m_issuerS);
    log.logDataSb("issuerLocality", m_issuerL);
    log.logDataSb("issuerOrganization", m_issuerO);
    log.logDataSb("issuerDN", m_issuerDN);
    // The result is true even when no serial or name part was found; only the log shows that.
    return true;
}

RecipientInfo::RecipientInfo(ClsXml *xml, ExtPtrArray *external, bool &ok, LogBase &log)
{
    ok = load(xml, external, log);
}

bool RecipientInfo::load(ClsXml *xml, ExtPtrArray *external, LogBase &log)
{
    if (xml == nullptr) {
        log.logError("Null pXml");
        return false;
    }
    // Exactly four children are accepted; a recipient with any other shape fails here.
    if (xml->get_NumChildren() != 4) {
        log.logError("Expected 4 parts in RecipientInfo");
        return false;
    }
    StringBuffer version;
    StringBuffer secondTag;
    xml->getChildContentByIndex(0, version);
    xml->getChildTagByIndex(1, secondTag);
    // Version 02 with a context-specific second child selects the key identifier form. If that
    // content reads empty, the issuer-and-serial branch below runs instead.
    if (version.equals("02") && secondTag.equals("contextSpecific")) {
        xml->getChildContentByIndex(1, m_subjectKeyIdentifier);
        log.logDataSb("subjectKeyIdentifier", m_subjectKeyIdentifier);
    }
    if (m_subjectKeyIdentifier.isEmpty()) {
        XmlHold issuerSerial(xml->getChildNoLog(1));
        if (issuerSerial.p == nullptr) {
            log.logError("No IssuerAndSerialNumber");
            return false;
        }
        if (!m_issuerSerial.loadXml(*issuerSerial.p, log)) {
            log.logError("Failed to load issuer/serial ASN.1");
            return false;
        }
    }
    {
        XmlHold algorithm(xml->getChildNoLog(2));
        if (algorithm.p == nullptr || !AlgorithmIdentifier_loadXml(m_keyEncryptionAlg, *algorithm.p, log)) {
            log.logError("Failed to load the algorithm identifier XML.");
            return false;
        }
    }
    XmlHold key(xml->getChildNoLog(3));
    if (key.p != nullptr)
        getOctetsFromXml(*key.p, external, false, m_encryptedKey, log);
    // The key is required: a missing fourth child and zero-length octets both fail the load.
    if (m_encryptedKey.getSize() == 0) {
        log.logError("The encrypted key is missing.");
        return false;
    }
    log.logDataUInt32("encryptedKeyNumBytes", m_encryptedKey.getSize());
    return true;
}

} // namespace vorlane
