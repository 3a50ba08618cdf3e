// How a CMS message names a certificate (IssuerAndSerialNumber) and one key-transport
// recipient of enveloped data (RecipientInfo).
#pragma once

#include "lib/core/DataBuffer.h"
#include "lib/core/StringBuffer.h"
#include "lib/core/VorlaneObject.h"
#include "lib/pki/CmsAlgorithmIdentifier.h"

namespace vorlane {

class ClsXml;
class ExtPtrArray;
class LogBase;

class IssuerAndSerialNumber : public NonRefCountedObj {
public:
    IssuerAndSerialNumber() = default;
    ~IssuerAndSerialNumber() override = default;
    IssuerAndSerialNumber(const IssuerAndSerialNumber &) = delete;
    IssuerAndSerialNumber &operator=(const IssuerAndSerialNumber &) = delete;

    // From the XML form of the SEQUENCE { Name, INTEGER } the object stands on; succeeds once
    // it has a node (unreadable name parts are logged and left empty).
    bool loadXml(ClsXml &xml, LogBase &log);

    StringBuffer m_xml;
    StringBuffer m_serial; // hex, even length
    StringBuffer m_issuerCN;
    StringBuffer m_issuerO;
    StringBuffer m_issuerC;
    StringBuffer m_issuerS;
    StringBuffer m_issuerL;
    StringBuffer m_issuerDN;
};

class RecipientInfo : public NonRefCountedObj {
public:
    // Fills the object from the XML form of one KeyTransRecipientInfo; ok reports success.
    RecipientInfo(ClsXml *xml, ExtPtrArray *external, bool &ok, LogBase &log);
    ~RecipientInfo() override = default;
    RecipientInfo(const RecipientInfo &) = delete;
    RecipientInfo &operator=(const RecipientInfo &) = delete;

    IssuerAndSerialNumber m_issuerSerial;
    // The [0] content (base64 of the key identifier), used instead of issuer and serial.
    StringBuffer m_subjectKeyIdentifier;
    AlgorithmIdentifier m_keyEncryptionAlg;
    DataBuffer m_encryptedKey;

private:
    bool load(ClsXml *xml, ExtPtrArray *external, LogBase &log);
};

} // namespace vorlane
