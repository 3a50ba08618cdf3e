// The library's XML form of ASN.1: AsnItem trees written as XML, and XML turned back into DER.
#include "lib/core/ContentCoding.h"
#include "lib/core/DataBuffer.h"
#include "lib/core/EncodingConvert.h"
#include "lib/core/ExtPtrArray.h"
#include "lib/core/LogBase.h"
#include "lib/core/StringBuffer.h"
#include "lib/pubkey/Asn1.h"
#include "lib/pubkey/AsnItem.h"
#include "lib/text/ClsXml.h"

namespace vorlane {

void appendUnitsAsUtf8(const std::vector<char16_t> &units, DataBuffer &out);
ExtPtrArray *decodeAsnItems(const DataBuffer &der, bool discard, bool firstOnly, LogBase &log);

namespace {

// Contents above this size go to the external-content array when the caller gives one.
constexpr uint32_t kMaxInlineContent = 256;

// Only the three characters that matter inside element text are replaced; quotes and every other
// byte, including multi-byte UTF-8 sequences, are copied unchanged, so the result is meant for
// element content rather than attribute values.
void appendEscaped(StringBuffer &xml, const unsigned char *p, uint32_t n)
{
    for (uint32_t i = 0; i < n; ++i) {
        switch (p[i]) {
        case '<': xml.append("&lt;"); break;
        case '>': xml.append("&gt;"); break;
        case '&': xml.append("&amp;"); break;
        default: xml.appendChar(static_cast<char>(p[i]));
        }
    }
}

// Base64 with a CRLF after every lineLength characters and no line break at the end.
void appendBase64Lines(StringBuffer &xml, const unsigned char *p, uint32_t n, uint32_t lineLength)
{
    StringBuffer line;
    ContentCoding::encodeBase64NoCrlf(p, n, line);
    // Each pass copies at most lineLength characters and puts a CRLF before every chunk except the
    // first. For example, 200 base64 characters with lineLength 80 give chunks of 80, 80 and 40
    // joined by two CRLFs. Empty input writes nothing.
    for (uint32_t pos = 0; pos < line.getSize(); pos += lineLength) {
        if (pos > 0)
            xml.append("\r\n");
        uint32_t take = line.getSize() - pos < lineLength ? line.getSize() - pos : lineLength;
        xml.appendN(line.getString() + pos, take);
    }
}

void openElement(StringBuffer &xml, const char *name) { xml.append3("<", name, ">"); }
void closeElement(StringBuffer &xml, const char *name) { xml.append3("</", name, ">"); }

const char *className(uint8_t tagClass)
{
    static const char *const kNames[] = {"universal", "application", "contextSpecific", "private"};
    // Masking with 3 keeps the index within the four names, so any class value maps to a name.
    return kNames[tagClass & 3];
}

// Moves or copies the content into a new buffer of the array and writes its index.
bool appendExternal(StringBuffer &xml, DataBuffer &content, ExtPtrArray &external, bool takeContent)
{
    DataBuffer *buffer = DataBuffer::create();
    if (buffer == nullptr)
        return false;
    bool ok = takeContent ? buffer->takeDb(content) : buffer->appendDb(content);
    // The index is read before the append, so it is the slot the new buffer lands in; with three
    // buffers already held, the element text is "3". On failure the buffer is deleted and nothing
    // is written to xml.
    int32_t index = external.getSize();
    if (!ok || !external.appendObject(buffer)) {
        delete buffer;
        return false;
    }
    xml.appendInt(index);
    return true;
}

} // namespace

// Universal tags listed in the switch get a named element. Every other class, and universal tags
// not listed (such as 18 or 24), fall back to the tagged form. The method returns false only when
// storing content in the external array fails, including failures deeper in the children.
bool AsnItem::toXml(StringBuffer &xml, ExtPtrArray *external, bool takeContent)
{
    const char *kind = nullptr;
    if (m_class == 0) {
        switch (m_tag) {
        case 1: kind = "bool"; break;
        case 2: kind = "int"; break;
        case 3: kind = "bits"; break;
        case 4: kind = "octets"; break;
        case 5: kind = "null"; break;
        case 6: kind = "oid"; break;
        case 12: kind = "utf8"; break;
        case 13: kind = "relativeOid"; break;
        case 16: kind = "sequence"; break;
        case 17: kind = "set"; break;
        case 19: kind = "printable"; break;
        case 20: kind = "t61"; break;
        case 22: kind = "ia5"; break;
        case 23: kind = "utctime"; break;
        default: break;
        }
    }

    if (kind == nullptr) {
        // The tagged form: class name, tag number and constructed flag.
        const char *name = className(m_class);
        xml.append2("<", name);
        xml.append(" tag=\"");
        xml.appendUint(m_tag);
        xml.append(m_constructed ? "\" constructed=\"1\"" : "\" constructed=\"0\"");
        // A constructed item with no child list, or a primitive with no bytes, becomes a
        // self-closing element with no content.
        bool empty = m_constructed ? m_children == nullptr : m_octets.getSize() == 0;
        if (empty) {
            xml.append(" />");
            return true;
        }
        if (m_constructed) {
            xml.appendChar('>');
            for (int32_t i = 0; i < numParts(); ++i)
                if (!getPart(i)->toXml(xml, external, takeContent))
                    return false;
        } else if (external != nullptr && m_octets.getSize() > kMaxInlineContent) {
            xml.append(" src=\"ext\">");
            if (!appendExternal(xml, m_octets, *external, takeContent))
                return false;
        } else {
            xml.appendChar('>');
            appendBase64Lines(xml, m_octets.getData(), m_octets.getSize(), 80);
        }
        closeElement(xml, name);
        return true;
    }

    // Sequences and sets write their children in order, recursing. With no children they become a
    // self-closing element.
    if (m_tag == 16 || m_tag == 17) {
        if (numParts() == 0) {
            xml.append3("<", kind, " />");
            return true;
        }
        openElement(xml, kind);
        for (int32_t i = 0; i < numParts(); ++i)
            if (!getPart(i)->toXml(xml, external, takeContent))
                return false;
        closeElement(xml, kind);
        return true;
    }
    // A BER constructed string of a primitive kind is written as that kind, empty.
    bool constructedString = m_constructed;

    // A constructed item selects case 0, which matches no case. Control falls to the text block,
    // where text stays empty, so a self-closing element of that kind is written.
    switch (constructedString ? 0u : m_tag) {
    case 1:
        xml.append(m_bool ? "<bool>1</bool>" : "<bool>0</bool>");
        return true;
    case 2:
        openElement(xml, kind);
        // A zero-length integer is still written as the single byte 00, so the element is never
        // empty.
        if (m_octets.getSize() == 0)
            xml.append("00");
        else
            DataBuffer::appendBytesAsHex(m_octets.getData(), m_octets.getSize(), false, xml);
        closeElement(xml, kind);
        return true;
    case 3: {
        xml.append("<bits n=\"");
        // The attribute n holds one count per content byte, because each byte stands for one bit.
        // Nonzero bytes set bits most significant first, eight per packed byte. For example, bytes
        // 1, 0, 1 give n="3" and one packed byte 10100000.
        xml.appendUint(m_octets.getSize());
        if (m_octets.getSize() == 0) {
            xml.append("\" />");
            return true;
        }
        xml.append("\">");
        DataBuffer packed;
        for (uint32_t i = 0; i < m_octets.getSize(); i += 8) {
            uint8_t b = 0;
            for (uint32_t k = 0; k < 8 && i + k < m_octets.getSize(); ++k)
                if (m_octets.byteAt(i + k) != 0)
                    b |= static_cast<uint8_t>(0x80 >> k);
            packed.appendByte(b);
        }
        DataBuffer::appendBytesAsHex(packed.getData(), packed.getSize(), false, xml);
        closeElement(xml, kind);
        return true;
    }
    case 4:
        // Octets take the external form only for content over 256 bytes and only with an array.
        // The fromConstructed attribute records m_fromConstructedOctets. Shorter content breaks
        // out to the base64 text block.
        if (external != nullptr && m_octets.getSize() > kMaxInlineContent) {
            xml.append(m_fromConstructedOctets ? "<octets src=\"ext\" fromConstructed=\"1\">" : "<octets src=\"ext\">");
            if (!appendExternal(xml, m_octets, *external, takeContent))
                return false;
            closeElement(xml, kind);
            return true;
        }
        break;
    case 5:
        xml.append("<null />");
        return true;
    case 6:
    case 13: {
        openElement(xml, kind);
        // Arcs are joined with dots, so {1, 2, 840} becomes "1.2.840". An empty arc list still
        // writes an open and close pair.
        for (size_t i = 0; i < m_arcs.size(); ++i) {
            if (i > 0)
                xml.appendChar('.');
            xml.appendUint(m_arcs[i]);
        }
        closeElement(xml, kind);
        return true;
    }
    default: break;
    }

    // Elements whose content is text or base64; empty content gives an empty element.
    StringBuffer text;
    if (!constructedString) {
        if (m_tag == 4) {
            // Octet strings use 512-character base64 lines, not the 80 used for tagged content.
            appendBase64Lines(text, m_octets.getData(), m_octets.getSize(), 512);
        } else if (m_tag == 12) {
            DataBuffer utf8;
            appendUnitsAsUtf8(m_units, utf8);
            appendEscaped(text, utf8.getData(), utf8.getSize());
        } else if (m_tag == 20) {
            DataBuffer utf8;
            LogNull quiet;
            EncodingConvert conv;
            // T61 bytes go through EncodingConvert with code page 65001 before escaping. Its
            // messages go to a LogNull, so nothing about the conversion reaches the caller's log.
            conv.convertFromAnsi(65001, m_octets.getData(), m_octets.getSize(), utf8, quiet);
            appendEscaped(text, utf8.getData(), utf8.getSize());
        } else if (m_tag == 23) {
            // UTC time bytes are copied without escaping.
            text.appendN(m_octets.getData(), m_octets.getSize());
        } else {
            appendEscaped(text, m_octets.getData(), m_octets.getSize());
        }
    }
    // Any kind whose text came out empty, including constructed strings, is written self-closing.
    if (text.getSize() == 0) {
        xml.append3("<", kind, " />");
        return true;
    }
    openElement(xml, kind);
    xml.appendSb(text);
    closeElement(xml, kind);
    return true;
}

// xml is cleared first, so every failure leaves at most partial output. Room for twice the DER
// size is reserved up front. A single decoded item is written directly, while several are wrapped
// in a sequence element. toXml is passed true for takeContent because the items array is deleted
// right after writing.
bool der_to_xml(const DataBuffer &der, bool discardOnHeaderFailure, bool firstElementOnly, StringBuffer &xml,
                ExtPtrArray *external, LogBase &log)
{
    LogContextExitor ctx(log, "der_to_xml");
    xml.clear();
    if (der.getSize() == 0) {
        log.logError("Failed to decode DER -- number of bytes in DER is zero.");
        return false;
    }
    xml.ensureRoom(2 * der.getSize());
    ExtPtrArray *items = decodeAsnItems(der, discardOnHeaderFailure, firstElementOnly, log);
    if (items == nullptr)
        return false;
    bool ok = true;
    if (items->getSize() == 0) {
        log.logError("DER contains no ASN.1 nodes.");
        ok = false;
    } else if (items->getSize() == 1) {
        ok = static_cast<AsnItem *>(items->elementAt(0))->toXml(xml, external, true);
    } else {
        xml.append("<sequence>");
        // The loop stops at the first failing item, but the closing tag is still appended and
        // false is returned.
        for (int32_t i = 0; ok && i < items->getSize(); ++i)
            ok = static_cast<AsnItem *>(items->elementAt(i))->toXml(xml, external, true);
        xml.append("</sequence>");
    }
    delete items;
    return ok;
}

bool xml_to_der(ClsXml &xml, DataBuffer &der, LogBase &log)
{
    LogContextExitor ctx(log, "xml_to_der");
    der.clear();
    // der is cleared before parsing, so a failed parse leaves it empty. The tree's reference is
    // released once encoding finishes, whether or not encoding succeeded.
    Asn1 *tree = Asn1::createFromXml(xml, log);
    if (tree == nullptr) {
        log.logError("Failed to convert XML to DER.");
        return false;
    }
    bool ok = tree->encodeToDer(der, false, log);
    tree->decRefCount();
    return ok;
}

bool derToClsXml(const DataBuffer &der, LogBase &log)
{
    StringBuffer text;
    // The result of der_to_xml is not consulted here. The function returns true whenever the
    // ClsXml object can be created, and logs the reloaded XML under "der_xml".
    der_to_xml(der, true, false, text, nullptr, log);
    ClsXml *xml = ClsXml::createNewCls();
    if (xml == nullptr)
        return false;
    xml->loadXml(text, true, log);
    StringBuffer back;
    xml->getXmlSb(false, back);
    log.logDataSb("der_xml", back);
    xml->decRefCount();
    return true;
}

} // namespace vorlane
