// The base of every key object: the key's PKCS #8 attributes, kept as the XML form of one
// [0] element, and their "Key Attributes" text form that some PEM files carry before a key.
#pragma once

#include "lib/core/StringBuffer.h"
#include "lib/core/VorlaneObject.h"

namespace vorlane {

class Asn1;
class LogBase;

class _voKeyBase : public NonRefCountedObj {
public:
    _voKeyBase() = default;
    ~_voKeyBase() override = default;

    // Reads "Key Attributes" lines (the key usage) into the attributes; false when the text
    // does not start with that line or has no PEM boundary after it.
    bool setKeyAttributes(const char *text, LogBase &log);
    // Appends the "Key Attributes" lines for the attributes (nothing when there are none).
    bool getKeyAttributesText(StringBuffer &out, LogBase &log) const;
    // Appends the attributes as an ASN.1 node to parent (nothing when there are none).
    bool appendKeyAttributesAsn(Asn1 &parent, LogBase &log) const;
    void clearKeyAttributes() { m_keyAttributes.clear(); }
    void copyKeyAttributes(const _voKeyBase &other) { m_keyAttributes.setString(other.m_keyAttributes.getString()); }
    const StringBuffer &keyAttributesXml() const { return m_keyAttributes; }
    void setKeyAttributesXml(const StringBuffer &xml) { m_keyAttributes.setString(xml.getString()); }

private:
    StringBuffer m_keyAttributes;
};

} // namespace vorlane
