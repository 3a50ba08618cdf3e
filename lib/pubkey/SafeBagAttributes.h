// PKCS#12 bag attributes of a certificate or key (local key id, friendly name, CSP name and
// any further attribute), and the "Bag Attributes" text block that goes in front of PEM.
#pragma once

#include "lib/core/DataBuffer.h"
#include "lib/core/ExtPtrArraySb.h"
#include "lib/core/StringBuffer.h"
#include "lib/core/VorlaneObject.h"

namespace vorlane {

class LogBase;

// Appends big-endian UTF-16 (a BMPString) as UTF-8 text.
void appendUtf16BeText(const DataBuffer &utf16, StringBuffer &out);

class SafeBagAttributes : public VorlaneObject {
public:
    SafeBagAttributes();
    ~SafeBagAttributes() override;
    SafeBagAttributes(const SafeBagAttributes &) = delete;
    SafeBagAttributes &operator=(const SafeBagAttributes &) = delete;

    bool copyFrom(const SafeBagAttributes &other);
    bool hasAny() const;
    void clear();
    // Reads a PEM "Bag Attributes" block; false when the text is not one.
    bool setBagAttributes(const char *text, LogBase &log);
    // Appends the block (CRLF lines); nothing when there is nothing to write.
    bool exportPemBagAttributes(StringBuffer &out, LogBase &log);
    // An attribute from its OID and its value as hex text ("<No Values>" or empty: no value).
    bool addAttributeSnippet(const char *oid, const char *valueText, LogBase &log);

    StringBuffer m_friendlyName;
    DataBuffer m_localKeyId;
    StringBuffer m_cspName;
    // Each further attribute in the XML form of ASN.1.
    ExtPtrArraySb m_attributes;
};

} // namespace vorlane
