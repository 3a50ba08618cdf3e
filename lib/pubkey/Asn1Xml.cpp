// The Asn1 tree built from the library's XML form of ASN.1.
#include "lib/core/ContentCoding.h"
#include "lib/core/DataBuffer.h"
#include "lib/core/EncodingConvert.h"
#include "lib/core/LogBase.h"
#include "lib/core/StringBuffer.h"
#include "lib/pubkey/Asn1.h"
#include "lib/text/ClsXml.h"

#include <cstring>

namespace vorlane {

namespace {

// Code page identifiers passed to EncodingConvert: the source encoding of XML text and the target
// of the t61 element.
constexpr int32_t kCodePageUtf8 = 65001;
constexpr int32_t kCodePageT61 = 20261;

// True when any of the first n bytes is 0x80 or above; pure ASCII input therefore skips the
// conversions below.
bool hasHighBytes(const char *text, uint32_t n)
{
    for (uint32_t i = 0; i < n; ++i)
        if (static_cast<unsigned char>(text[i]) >= 0x80)
            return true;
    return false;
}

// UTF-8 text in the process ANSI code page.
void utf8ToAnsi(const StringBuffer &text, StringBuffer &out)
{
    // Conversion messages go to a LogNull and are not reported to the caller.
    DataBuffer converted;
    LogNull quiet;
    EncodingConvert conv;
    conv.convertToAnsi(kCodePageUtf8, reinterpret_cast<const unsigned char *>(text.getString()), text.getSize(),
                       converted, quiet);
    out.appendN(converted.getData(), converted.getSize());
}

// Builds a primitive node from base64 content; the context-specific factory serves every class
// because setTag then overwrites class, primitive flag and tag, so universal elements take the
// same path.
Asn1 *fromBase64(uint8_t tagClass, bool primitive, uint32_t tag, const StringBuffer &text)
{
    DataBuffer *content = DataBuffer::create();
    if (content == nullptr)
        return nullptr;
    ContentCoding::decodeBase64ToDb(text.getString(), text.getSize(), *content);
    Asn1 *node = Asn1::newContextSpecificPrimitive(tag, content);
    if (node != nullptr)
        node->setTag(tagClass, primitive, tag);
    return node;
}

Asn1 *fromXml(ClsXml &xml, LogBase &log, int32_t depth);

// Appends the converted child elements; children that convert to nothing are skipped.
Asn1 *withChildren(Asn1 *node, ClsXml &xml, LogBase &log, int32_t depth)
{
    // A null node from a failed factory passes through without any children being read.
    if (node == nullptr)
        return nullptr;
    int32_t count = xml.get_NumChildren();
    for (int32_t i = 0; i < count; ++i) {
        // Each child handle is released once it has been converted; fromXml keeps no pointer to
        // it.
        ClsXml *child = xml.getChildNoLog(i);
        if (child == nullptr)
            continue;
        Asn1 *part = fromXml(*child, log, depth + 1);
        child->decRefCount();
        // A part the node refuses is released here so it does not leak; a null part (unknown tag,
        // too deep, error) is simply dropped.
        if (part != nullptr && !node->appendPart(part))
            part->decRefCount();
    }
    return node;
}

Asn1 *fromXml(ClsXml &xml, LogBase &log, int32_t depth)
{
    // Depth starts at 1 in createFromXml and grows by one for each nested sequence, set or
    // constructed contextSpecific; an element that is too deep converts to nothing, which
    // withChildren skips.
    if (depth > kMaxAsnDepth) {
        log.logError("ASN.1 nesting is too deep.");
        return nullptr;
    }
    StringBuffer tag;
    StringBuffer text;
    xml.getTag(tag);
    xml.getContentSb(text);

    if (tag.equals("sequence"))
        return withChildren(Asn1::newSequence(), xml, log, depth);
    if (tag.equals("set"))
        return withChildren(Asn1::newSet(), xml, log, depth);
    if (tag.equals("null"))
        return Asn1::newNull();
    // Any content whose intValue is nonzero gives TRUE, e.g. "1" or "2"; "0" gives FALSE.
    if (tag.equals("bool"))
        return Asn1::newBoolean(text.intValue() != 0);
    if (tag.equals("int")) {
        // Content is hex, trimmed so that whitespace from pretty-printed XML does not reach the
        // decoder; the bytes go to newUnsignedInteger as an unsigned magnitude.
        text.trimWhitespace();
        DataBuffer bytes;
        bytes.setSecure(true);
        text.decodeHex(bytes);
        return Asn1::newUnsignedInteger(bytes.getData(), bytes.getSize());
    }
    if (tag.equals("bits")) {
        StringBuffer n;
        // A missing or negative 'n' attribute rejects the whole element; the content itself is
        // hex, as for int.
        if (!xml.getAttrValue("n", n) || n.intValue() < 0) {
            log.logError("XML is missing the 'n' attribute that specifies the number of bits in an ASN.1 bitstring.");
            return nullptr;
        }
        text.trimWhitespace();
        DataBuffer bytes;
        text.decodeHex(bytes);
        return Asn1::newBitString(bytes.getData(), bytes.getSize());
    }
    if (tag.equals("octets")) {
        DataBuffer bytes;
        bytes.setSecure(true);
        // Octet content is base64, unlike int and bits, which are hex.
        ContentCoding::decodeBase64ToDb(text.getString(), text.getSize(), bytes);
        return Asn1::newOctets(bytes.getData(), bytes.getSize());
    }
    if (tag.equals("oid"))
        return Asn1::newOid(text.getString());

    struct SevenBit {
        const char *name;
        uint32_t tag;
    };
    // Universal tag numbers of IA5String (22), VisibleString (26) and PrintableString (19); all
    // three share the seven-bit conversion below.
    static const SevenBit kSevenBit[] = {{"ia5", 22}, {"visible", 26}, {"printable", 19}};
    for (const SevenBit &kind : kSevenBit)
        if (tag.equals(kind.name)) {
            StringBuffer prepared;
            // Characters outside ASCII are dropped, not encoded; see toSevenBitAsn1Text.
            toSevenBitAsn1Text(text.getString(), prepared);
            return Asn1::newString(kind.tag, prepared.getString());
        }
    if (tag.equals("numeric")) {
        StringBuffer source;
        // Only text with high bytes is converted to the ANSI code page; every character other than
        // a digit or a space is then dropped, e.g. "12 3a" becomes "12 3", and the result is a
        // NumericString (tag 18).
        if (hasHighBytes(text.getString(), text.getSize()))
            utf8ToAnsi(text, source);
        else
            source.appendSb(text);
        StringBuffer digits;
        for (uint32_t i = 0; i < source.getSize(); ++i) {
            char c = source.getString()[i];
            if ((c >= '0' && c <= '9') || c == ' ')
                digits.appendChar(c);
        }
        return Asn1::newString(18, digits.getString());
    }
    if (tag.equals("t61")) {
        DataBuffer converted;
        LogNull quiet;
        EncodingConvert conv;
        // UTF-8 text is converted to the T.61 code page; the appended zero terminates it because
        // newString takes a C string, and the result gets tag 20.
        conv.EncConvert(kCodePageUtf8, kCodePageT61, reinterpret_cast<const unsigned char *>(text.getString()),
                        text.getSize(), converted, quiet);
        converted.appendByte(0);
        return Asn1::newString(20, reinterpret_cast<const char *>(converted.getData()));
    }
    if (tag.equals("utf8"))
        return Asn1::newString(12, text.getString());
    // Content longer than four characters is used as the UTCTime text as it stands (tag 23);
    // shorter or empty content, e.g. "", yields the current time instead.
    if (tag.equals("utctime"))
        return text.getSize() > 4 ? Asn1::newString(23, text.getString()) : Asn1::newUtcTimeNow();
    if (tag.equals("contextSpecific") || tag.equals("universal")) {
        // The 'tag' attribute gives the tag number; constructed="1" selects a constructed node,
        // and any other value a primitive one whose content is base64.
        bool contextSpecific = tag.equals("contextSpecific");
        StringBuffer tagText;
        xml.getAttrValue("tag", tagText);
        uint32_t number = tagText.uintValue();
        bool constructed = xml.hasAttrWithValue("constructed", "1");
        if (!constructed)
            return fromBase64(contextSpecific ? Asn1::kContextSpecific : Asn1::kUniversal, true, number, text);
        if (contextSpecific)
            return withChildren(Asn1::newContextSpecific(number), xml, log, depth);
        // A hand-written constructed universal element carries no children of its own.
        Asn1 *node = Asn1::newContextSpecific(number);
        if (node != nullptr)
            node->setTag(Asn1::kUniversal, false, number);
        return node;
    }
    // Unknown element names give null, which withChildren skips.
    return nullptr;
}

} // namespace

// The top level starts at depth 1, so kMaxAsnDepth bounds how deeply elements may nest below it.
Asn1 *Asn1::createFromXml(ClsXml &xml, LogBase &log) { return fromXml(xml, log, 1); }

void toSevenBitAsn1Text(const char *text, StringBuffer &out)
{
    // out is cleared first, so a null text leaves it empty.
    out.clear();
    if (text == nullptr)
        return;
    uint32_t n = static_cast<uint32_t>(std::strlen(text));
    // Pure ASCII is copied unchanged; otherwise the UTF-8 text is converted to the ANSI code page,
    // and every byte of 0x80 or above and every zero byte is dropped, so a non-ASCII character
    // disappears rather than being replaced.
    if (!hasHighBytes(text, n)) {
        out.append(text);
        return;
    }
    StringBuffer source;
    source.append(text);
    StringBuffer ansi;
    utf8ToAnsi(source, ansi);
    for (uint32_t i = 0; i < ansi.getSize(); ++i) {
        char c = ansi.getString()[i];
        if (static_cast<unsigned char>(c) < 0x80 && c != '\0')
            out.appendChar(c);
    }
}

} // namespace vorlane
