// Distinguished names: the one text style in which the library writes a Name (held in the
// XML form of ASN.1), the parser of that style back into a DER Name, the lookup of one
// attribute in DN text, and the slash form of PEM headers.
#pragma once

#include "lib/pubkey/SafeBagAttributes.h"

#include <cstdint>

namespace vorlane {

class Asn1;
class ClsXml;
class DataBuffer;
class LogBase;
class StringBuffer;
class XString;

// Appends the text of the RDN ("set" element) the XML object stands on: only its first
// attribute, as name=value when names are asked for. False on a structural error (logged).
bool appendRdnText(ClsXml &rdn, bool withNames, XString &out, LogBase &log);

class DistinguishedName {
public:
    // Most RDNs written by toDnString.
    static constexpr int32_t kMaxRdns = 101;

    DistinguishedName();
    virtual ~DistinguishedName();
    DistinguishedName(const DistinguishedName &) = delete;
    DistinguishedName &operator=(const DistinguishedName &) = delete;

    bool loadDer(const DataBuffer &der, LogBase &log);
    bool toDnString(XString &out, LogBase &log);
    ClsXml *xml() const { return m_xml; }

private:
    ClsXml *m_xml;
};

// DN text as a Name: SEQUENCE of SET { SEQUENCE { OID, value } }; null when memory runs out.
Asn1 *dnTextToAsn1(const char *text, LogBase &log);
bool dnTextToDer(const char *text, DataBuffer &der, LogBase &log);
bool dnTextGetPart(const char *text, const char *name, StringBuffer &value);
// ", CN=" and the like become "/CN=".
void dnToSlashForm(XString &text);
// A BMPString value as the XML form holds it (base64 of UTF-16 big-endian), appended as UTF-8.
void appendBmpStringText(const StringBuffer &base64, StringBuffer &out);

} // namespace vorlane
