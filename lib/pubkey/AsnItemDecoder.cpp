// The decoder of the AsnItem tree (the DER-to-XML direction and the signature structures).
#include "lib/core/ContentCoding.h"
#include "lib/core/DataBuffer.h"
#include "lib/core/ExtPtrArray.h"
#include "lib/core/LogBase.h"
#include "lib/core/StringBuffer.h"
#include "lib/pubkey/Asn1.h"
#include "lib/pubkey/AsnItem.h"

#include <string>

namespace vorlane {

namespace {

// One parsed identifier and length: headerLength counts the octets before the content, indefinite
// marks a 0x80 length (length then stays 0), and endOfContents marks a 00 00 pair.
struct AsnHeader {
    uint32_t tag = 0;
    uint8_t tagClass = 0;
    bool constructed = false;
    uint32_t length = 0;
    uint32_t headerLength = 0;
    bool indefinite = false;
    bool endOfContents = false;
};

bool parseAsnHeader(const unsigned char *p, uint32_t n, AsnHeader &h, LogBase &log)
{
    LogContextExitor ctx(log, "parseAsnHeader", log.isVerbose());
    // The header is reset first, so a failure never leaves fields from an earlier parse.
    h = AsnHeader();
    if (p == nullptr || n == 0) {
        log.logError("nothing to parse.");
        return false;
    }
    // A zero identifier octet is accepted only as the two-octet end-of-contents marker 00 00 that
    // closes an indefinite-length value.
    if (p[0] == 0x00) {
        if (n < 2) {
            log.logError("premature end of ASN encoding (A)");
            return false;
        }
        if (p[1] != 0x00) {
            log.logError("Error in BER encoding: tag is zero but length is not.");
            return false;
        }
        if (log.isVerbose())
            log.logInfo("end-of-contents marker.");
        h.headerLength = 2;
        h.endOfContents = true;
        return true;
    }
    uint32_t i = 0;
    const unsigned char id = p[0];
    // Class is the top two bits and the constructed flag is bit 0x20; readAsnTagNumber leaves i at
    // the first length octet, as the read below expects.
    h.tagClass = static_cast<uint8_t>(id >> 6);
    h.constructed = (id & 0x20) != 0;
    if (const char *error = readAsnTagNumber(p, n, i, h.tag)) {
        log.logError(error);
        return false;
    }
    if (i >= n) {
        log.logError("premature end of BER encoding (C)");
        return false;
    }
    unsigned char first = p[i++];
    // 0x80 is the indefinite form; below 0x80 the octet is the length itself; otherwise its low
    // seven bits count the big-endian length octets, so 82 01 2C gives 300.
    if (first == 0x80) {
        h.indefinite = true;
    } else if (first < 0x80) {
        h.length = first;
    } else {
        uint32_t count = first & 0x7F;
        if (count == 0) {
            log.logError("Invalid length. Definite long-form is 0.");
            return false;
        }
        // At most four length octets fit the 32-bit length.
        if (count > 4) {
            log.logError("ASN.1 length should not be more than 4 bytes in definite long-form.");
            log.logError("This error typically occurs when trying to decode data that is not ASN.1");
            log.logError("A common cause is when decrypting ASN.1 data with an invalid password,");
            log.logError("which results in garbage data. An attempt is made to decode the garbage bytes");
            log.logError("as ASN.1, and this error occurs...");
            return false;
        }
        if (n - i < count) {
            log.logError("premature end of BER encoding (D)");
            return false;
        }
        for (uint32_t k = 0; k < count; ++k)
            h.length = (h.length << 8) | p[i++];
    }
    // A header that ends the input is valid only for an empty definite value, e.g. 05 00.
    if (i == n && (h.indefinite || h.length != 0)) {
        log.logError("premature end of BER encoding (E)");
        return false;
    }
    h.headerLength = i;
    if (log.isVerbose()) {
        log.logDataHexInt("id", id);
        log.logDataInt("class", h.tagClass);
        log.logInfo(h.constructed ? "constructed" : "primitive");
        log.logDataInt("tag", static_cast<int32_t>(h.tag));
        log.logDataUInt32("dataLen", h.length);
    }
    return true;
}

} // namespace

// UTF-8 to UTF-16 units; characters outside the Basic Multilingual Plane become surrogate pairs.
bool utf8ToUnits(const unsigned char *p, uint32_t n, std::vector<char16_t> &units, LogBase &log)
{
    // A null pointer is accepted only with zero length, which yields no units.
    if (p == nullptr && n > 0) {
        log.logError("input utf-8 string is null");
        return false;
    }
    for (uint32_t i = 0; i < n;) {
        unsigned char lead = p[i];
        uint32_t count = 0;
        // The lead octet's leading one bits give the sequence length: 0 for ASCII, 2 to 4 for
        // multi-octet forms. 1 means a continuation octet in lead position and is refused, as are
        // counts above 4 and sequences running past n.
        while (count < 8 && (lead & (0x80 >> count)))
            ++count;
        if (count > 4 || count == 1 || (count > 0 && i + count > n)) {
            log.logError(count == 1 ? "invalid input byte value" : "invalid count");
            return false;
        }
        // The lead keeps its bits below the length marker and each continuation adds six more: E2
        // 82 AC gives 0x02, then 0x82, then 0x20AC.
        uint32_t value = count == 0 ? lead : lead & (0xFF >> (count + 1));
        uint32_t length = count == 0 ? 1 : count;
        for (uint32_t k = 1; k < length; ++k) {
            unsigned char c = p[i + k];
            if ((c & 0xC0) != 0x80) {
                log.logError("invalid input byte value");
                return false;
            }
            value = (value << 6) | (c & 0x3F);
        }
        // Code points above the Basic Multilingual Plane split into a surrogate pair: 0x1F600
        // gives D83D DE00.
        if (value >= 0x10000 && value <= 0x10FFFF) {
            value -= 0x10000;
            units.push_back(static_cast<char16_t>(0xD800 + (value >> 10)));
            units.push_back(static_cast<char16_t>(0xDC00 + (value & 0x3FF)));
        } else {
            units.push_back(static_cast<char16_t>(value));
        }
        i += length;
    }
    return true;
}

namespace {

// The name the trace gives a well-known OID, or null.
const char *oidLogName(const std::string &oid)
{
    static const struct {
        const char *oid;
        const char *name;
    } kNames[] = {{"1.2.840.113549.1.7.1", "PKCS7 Data"},
                  {"1.2.840.113549.1.7.2", "PKCS7 SignedData"},
                  {"1.2.840.113549.1.7.3", "PKCS7 EnvelopedData"},
                  {"1.2.840.113549.1.7.4", "PKCS7 SignedAndEnvelopedData"},
                  {"1.2.840.113549.1.7.5", "PKCS7 DigestedData"},
                  {"1.2.840.113549.1.7.6", "PKCS7 EncryptedData"},
                  {"1.2.840.113549.1.12.1.1", "PKCS12 KeyBag"},
                  {"1.2.840.113549.1.12.1.2", "PKCS12 Pkcs8ShroudedKeyBag"},
                  {"1.2.840.113549.1.12.1.3", "PKCS12 CertBag"},
                  {"1.2.840.113549.1.12.1.4", "PKCS12 SecretBag"},
                  {"1.2.840.113549.1.12.1.5", "PKCS12 CrlBag"},
                  {"1.2.840.113549.1.12.1.6", "PKCS12 SafeContentsBag"}};
    for (const auto &n : kNames)
        if (oid == n.oid)
            return n.name;
    // Besides the exact matches, any OID under this PKCS #9 prefix gets one generic name; rfind at
    // position 0 tests for the prefix.
    return oid.rfind("1.2.840.113549.1.9", 0) == 0 ? "PKCS9 Signature Attribute" : nullptr;
}

// The verbose trace line(s) of one decoded element.
void traceItem(const AsnItem &item, bool fromConstructed, LogBase &log)
{
    // Constructed items log only their kind; a joined constructed OCTET STRING logs one fixed line
    // instead of its content.
    if (item.isConstructed()) {
        log.logInfo(item.tagNumber() == 16 ? "SEQUENCE" : item.tagNumber() == 17 ? "SET" : "Tag=Constructed");
        return;
    }
    if (fromConstructed) {
        log.logInfo("constructed Octet String..");
        return;
    }
    const DataBuffer &bytes = item.octets();
    // Octet content shown in the trace is cut to its first 80 octets.
    uint32_t shown = bytes.getSize() < 80 ? bytes.getSize() : 80;
    if (item.tagClass() != 0) {
        log.logInfo("Primitive Universal");
        log.logDataHexInt("tag", item.tagNumber());
        log.logDataUInt32("numBytes", bytes.getSize());
        return;
    }
    switch (item.tagNumber()) {
    case 1: log.logInfo("Boolean"); return;
    case 2:
        log.logInfo("Integer");
        log.logDataHexDb("intBytes", bytes);
        return;
    case 3: log.logInfo("Bit String"); return;
    case 4:
        log.logDataUInt32("OctetString", bytes.getSize());
        log.logDataQp("qp_string", bytes.getData(), shown);
        return;
    case 5: log.logInfo("Null"); return;
    case 6:
    case 13: {
        StringBuffer text;
        item.getOidStr(text);
        std::string line = text.getString();
        if (const char *name = oidLogName(line))
            line += std::string(" (") + name + ")";
        log.logData(item.tagNumber() == 6 ? "Oid" : "RelativeOid", line.c_str());
        return;
    }
    case 12: log.logInfo("UTF-8 String"); return;
    case 19: log.logInfo("Printable String"); break;
    case 20: log.logInfo("T61 String"); break;
    case 22: log.logInfo("IA5 String"); break;
    case 23: log.logInfo("UTC String"); break;
    default:
        log.logInfo("Primitive Universal");
        log.logDataHexInt("tag", item.tagNumber());
        log.logDataUInt32("numBytes", bytes.getSize());
        return;
    }
    log.logDataQp("qp_string", bytes.getData(), shown);
}

} // namespace

// Decodes BER into owning lists of AsnItem, recursing once per constructed level. m_discard turns
// a failed header into a null result instead of a partial list, and m_firstOnly makes the top
// level stop after its first constructed element; primitive top-level elements before it are still
// read.
class AsnItemDecoder {
public:
    AsnItemDecoder(bool discard, bool firstOnly, LogBase &log) : m_discard(discard), m_firstOnly(firstOnly), m_log(log)
    {
    }

    // A list of items (owning), or null.
    ExtPtrArray *decode(const unsigned char *p, uint32_t n, int32_t depth, uint32_t &consumed, bool &sawEnd);

    // Set when the input ended inside an element or nesting went too deep: the result is
    // then not a faithful reading of the input and callers refuse it.
    bool m_abort = false;

private:
    // False when the value is invalid (logged); the element then ends its content's decoding.
    bool readPrimitive(AsnItem &item, const AsnHeader &h, const unsigned char *content);
    static void joinOctets(AsnItem &item);

    bool m_discard;
    bool m_firstOnly;
    LogBase &m_log;
};

namespace {

// A decoded value keeps exactly its own size: a certificate holds dozens of them, and the
// buffer's first bulk growth step would give each one 20 KB.
bool copyOctets(DataBuffer &octets, const unsigned char *content, uint32_t n)
{
    return octets.ensureCapacity(n) && octets.append(content, n);
}

} // namespace

bool AsnItemDecoder::readPrimitive(AsnItem &item, const AsnHeader &h, const unsigned char *content)
{
    // Non-universal primitives keep their raw content, whatever their tag number.
    item.m_class = h.tagClass;
    item.m_tag = h.tag;
    uint32_t n = h.length;
    if (h.tagClass != 0) {
        item.m_length = n;
        return copyOctets(item.m_octets, content, n);
    }
    switch (h.tag) {
    case 1:
        // A BOOLEAN must have exactly one content octet; any nonzero value reads as TRUE.
        if (n != 1) {
            m_log.logError("Invalid ASN.1 - cannot decode boolean.");
            return false;
        }
        item.m_bool = content[0] != 0;
        item.m_length = 1;
        return true;
    case 2:
        // An empty INTEGER is refused; otherwise the content is kept as read, as signed big-endian
        // octets.
        if (n == 0) {
            m_log.logError("Invalid ASN.1 - cannot decode integer.");
            return false;
        }
        item.m_length = n;
        return copyOctets(item.m_octets, content, n);
    case 3: {
        // The first octet's low three bits count the unused bits of the last octet: n = 3 with
        // first octet 06 gives 16 - 6 = 10 bits, each stored as one 0 or 1 octet to match the
        // writer. Empty content, or a result of no bits, is refused.
        int64_t bits = n == 0 ? 0 : 8 * (static_cast<int64_t>(n) - 1) - (content[0] & 7);
        if (bits <= 0) {
            m_log.logError("Invalid ASN.1 - cannot decode bit string.");
            return false;
        }
        item.m_octets.ensureCapacity(static_cast<uint32_t>(bits));
        for (int64_t i = 0; i < bits; ++i)
            item.m_octets.appendByte((content[1 + i / 8] >> (7 - i % 8)) & 1);
        item.m_length = static_cast<uint32_t>(bits);
        return true;
    }
    case 5: return true;
    case 6:
    case 13: {
        uint64_t value = 0;
        bool complete = false;
        for (uint32_t i = 0; i < n; ++i) {
            // Subidentifiers are base-128 with bit 0x80 on all but their last octet, so 86 48
            // gives 840.
            value = (value << 7) | (content[i] & 0x7F);
            if (content[i] & 0x80)
                continue;
            if (h.tag == 6 && item.m_arcs.empty()) {
                // An OID's first subidentifier holds two arcs: below 40 the first arc is 0, below
                // 80 it is 1, otherwise 2, and the remainder is the second arc, e.g. 42 gives 1.2
                // and 1079 gives 2.999.
                uint32_t first = value < 40 ? 0 : value < 80 ? 1 : 2;
                item.m_arcs.push_back(first);
                item.m_arcs.push_back(static_cast<uint32_t>(value - 40ull * first));
            } else {
                item.m_arcs.push_back(static_cast<uint32_t>(value));
            }
            complete = true;
            value = 0;
        }
        // Empty content, or content whose every octet has 0x80 set, is refused.
        if (!complete) {
            m_log.logError(h.tag == 6 ? "Invalid ASN.1 - cannot decode OID." : "Invalid ASN.1 - cannot decode Relative OID.");
            return false;
        }
        // m_length counts arcs for OIDs and UTF-16 units for UTF8String, not content octets.
        item.m_length = static_cast<uint32_t>(item.m_arcs.size());
        return true;
    }
    case 12:
        if (!utf8ToUnits(content, n, item.m_units, m_log)) {
            m_log.logError("Invalid ASN.1 - cannot decode UTF-8 string.");
            return false;
        }
        item.m_length = static_cast<uint32_t>(item.m_units.size());
        return true;
    default:
        item.m_length = n;
        return copyOctets(item.m_octets, content, n);
    }
}

void AsnItemDecoder::joinOctets(AsnItem &item)
{
    // Only a constructed OCTET STRING whose parts are all OCTET STRINGs is flattened; with any
    // other part it stays constructed. E.g. parts 'ab' and 'cd' become one primitive 'abcd' marked
    // as joined.
    for (int32_t i = 0; i < item.numParts(); ++i)
        if (item.getPart(i)->m_tag != 4)
            return;
    DataBuffer joined;
    joined.setSecure(true);
    for (int32_t i = 0; i < item.numParts(); ++i)
        joined.appendDb(item.getPart(i)->m_octets);
    // reset deletes the parts, which is why their octets were copied out first.
    item.reset();
    item.m_tag = 4;
    item.m_fromConstructedOctets = true;
    item.m_length = joined.getSize();
    item.m_octets.takeDb(joined);
    item.m_octets.setSecure(true);
}

ExtPtrArray *AsnItemDecoder::decode(const unsigned char *p, uint32_t n, int32_t depth, uint32_t &consumed,
                                    bool &sawEnd)
{
    sawEnd = false;
    // Empty input gives null, not an empty list; nested content is decoded only when it is
    // non-empty.
    if (p == nullptr || n == 0)
        return nullptr;
    // Nesting that is too deep sets m_abort, so the top-level caller discards everything decoded.
    if (depth > kMaxAsnDepth) {
        m_log.logError("ASN.1 nesting is too deep.");
        m_log.logDataInt("maxDepth", kMaxAsnDepth);
        m_abort = true;
        return nullptr;
    }
    ExtPtrArray *list = ExtPtrArray::create();
    if (list == nullptr)
        return nullptr;
    list->setOwnsObjects(true);

    uint32_t pos = 0;
    while (pos < n) {
        AsnHeader h;
        // A bad header ends this level. With m_discard the level becomes null, which also fails
        // every enclosing level; otherwise the items read so far are kept.
        if (!parseAsnHeader(p + pos, n - pos, h, m_log)) {
            m_log.logError("Failed to parse ASN.1 header.");
            if (m_discard) {
                delete list;
                return nullptr;
            }
            return list;
        }
        // End-of-contents closes the indefinite value the caller is reading; its two octets count
        // as consumed so the caller can move past them.
        if (h.endOfContents) {
            consumed += 2;
            sawEnd = true;
            return list;
        }
        // content and left describe what follows this header within the current level's input.
        const unsigned char *content = p + pos + h.headerLength;
        uint32_t left = n - pos - h.headerLength;
        AsnItem *item = AsnItem::createNew();
        if (item == nullptr) {
            delete list;
            return nullptr;
        }

        if (!h.constructed) {
            // A primitive SEQUENCE or SET is logged and then read as an OCTET STRING.
            if (h.tag == 16 || h.tag == 17) {
                m_log.logError("Found primitive SEQUENCE or SETOF in ASN.1!");
                h.tag = 4;
            }
            // A length past the end of the input aborts the whole decode.
            if (h.length > left) {
                if (h.tagClass == 0) {
                    m_log.logError("Data length exceeds remaining amount of ASN.1 data.");
                    m_log.logError("This is probably not ASN.1..");
                } else {
                    m_log.logError("ASN.1 data length exceeds remaining number of bytes available.");
                    m_log.logError("This is probably not ASN.1...");
                }
                delete item;
                m_abort = true;
                return list;
            }
            // An invalid value drops this element and ends this level without aborting: items
            // before it are kept and any after it are not read.
            if (!readPrimitive(*item, h, content)) {
                delete item;
                return list;
            }
            if (m_log.isVerbose())
                traceItem(*item, false, m_log);
            list->appendObject(item);
            pos += h.headerLength + h.length;
            consumed += h.headerLength + h.length;
            continue;
        }

        // An indefinite value may run to the end of this level's input; its real size is known
        // only once the nested decode finds the 00 00.
        uint32_t available = left;
        if (!h.indefinite) {
            if (h.length > left) {
                m_log.logError("ASN data length exceeds remaining number of bytes available.");
                m_log.logDataInt("tag", static_cast<int32_t>(h.tag));
                m_log.logDataInt("idClass", h.tagClass);
                m_log.logDataBool("bConstructed", true);
                m_log.logDataUInt32("headerLen", h.headerLength);
                m_log.logDataUInt32("dataLen", h.length);
                m_log.logDataUInt32("inlen", n - pos);
                delete item;
                m_abort = true;
                return list;
            }
            available = h.length;
        }
        item->m_constructed = true;
        item->m_class = h.tagClass;
        item->m_tag = h.tag;
        // Failure to allocate the child list fails the whole decode, not just this level.
        item->m_children = ExtPtrArray::create();
        if (item->m_children == nullptr) {
            delete item;
            delete list;
            return nullptr;
        }
        item->m_children->setOwnsObjects(true);
        uint32_t inner = 0;
        if (available > 0) {
            LogContextExitor ctx(m_log, "decodeAsnConstructed", m_log.isVerbose());
            bool innerEnd = false;
            // inner counts the octets consumed by the nested level, including the closing 00 00 of
            // an indefinite value.
            ExtPtrArray *children = decode(content, available, depth + 1, inner, innerEnd);
            // A null nested result (too deep, allocation failure, or a bad header with m_discard)
            // fails every level.
            if (children == nullptr) {
                m_log.logError("Failed to decode ASN.1 contructed.");
                delete item;
                delete list;
                return nullptr;
            }
            item->m_children->takeAll(*children);
            delete children;
            // Without the marker, an indefinite value ran to the end of the input, which aborts
            // the decode.
            if (h.indefinite && !innerEnd && !m_abort) {
                // The input ended inside an indefinite-length value.
                m_log.logError("premature end of BER encoding (no end-of-contents marker)");
                m_abort = true;
            }
            if (m_abort) {
                m_log.logError("Abort ASN.1 processing...");
                m_log.logDataInt("recursiveDepth", depth);
            }
        }
        // A constructed OCTET STRING is flattened into one primitive value when its parts allow
        // it.
        if (h.tag == 4)
            joinOctets(*item);
        if (m_log.isVerbose())
            traceItem(*item, item->m_fromConstructedOctets, m_log);
        list->appendObject(item);
        // Definite values advance by their stated length and indefinite ones by what the nested
        // decode consumed: 30 80 02 01 05 00 00 gives inner 3 + 2 = 5, so 2 + 5 = 7 octets.
        uint32_t taken = h.indefinite ? inner : h.length;
        pos += h.headerLength + taken;
        consumed += h.headerLength + taken;
        // Nested levels always read all their elements.
        if ((m_firstOnly && depth == 1) || m_abort)
            return list;
    }
    return list;
}

namespace {

// Runs one decode from depth 1 with consumed reset to 0; an aborted decode yields null even when a
// partial list exists.
ExtPtrArray *decodeItems(const unsigned char *p, uint32_t n, bool discard, bool firstOnly, uint32_t &consumed,
                         LogBase &log)
{
    AsnItemDecoder decoder(discard, firstOnly, log);
    bool sawEnd = false;
    consumed = 0;
    ExtPtrArray *list = decoder.decode(p, n, 1, consumed, sawEnd);
    if (list != nullptr && decoder.m_abort) {
        delete list;
        return nullptr;
    }
    return list;
}

} // namespace

// Returns the first top-level item to the caller and deletes the owning list along with any other
// items; consumed also counts primitive top-level elements read before the first constructed one.
AsnItem *decodeAsn(const unsigned char *bytes, uint32_t n, uint32_t &consumed, LogBase &log)
{
    LogContextExitor ctx(log, "decodeAsn", log.isVerbose());
    ExtPtrArray *list = decodeItems(bytes, n, false, true, consumed, log);
    if (list == nullptr)
        return nullptr;
    auto *first = static_cast<AsnItem *>(list->removeAt(0));
    delete list;
    return first;
}

// Shared with the XML writer.
ExtPtrArray *decodeAsnItems(const DataBuffer &der, bool discard, bool firstOnly, LogBase &log)
{
    // consumed is not passed back; callers get only the owning list or null.
    uint32_t consumed = 0;
    return decodeItems(der.getData(), der.getSize(), discard, firstOnly, consumed, log);
}

} // namespace vorlane
