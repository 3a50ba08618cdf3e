/*
 * Converts Names between DER, the XML form of ASN.1 and DN text. loadDer turns DER into XML held
 * by the object, and toDnString walks that XML's RDN sets, handing each to appendRdnText, which
 * looks the OID up in kNames and writes name=value. In the other direction splitDn cuts text into
 * name/value pairs, dnTextToAsn1 maps each name through kParsed to an OID and a string type and
 * builds the SEQUENCE of SETs, and dnTextToDer encodes it. ClsXml children and Asn1 nodes are
 * reference counted, so each one obtained here is released once used.
 */
#include "lib/pki/DistinguishedName.h"

#include "lib/core/ContentCoding.h"
#include "lib/core/DataBuffer.h"
#include "lib/core/EncodingConvert.h"
#include "lib/core/LogBase.h"
#include "lib/core/StringBuffer.h"
#include "lib/core/XString.h"
#include "lib/pubkey/Asn1.h"
#include "lib/pubkey/AsnItem.h"
#include "lib/text/ClsXml.h"

#include <cstring>
#include <string>
#include <vector>

namespace vorlane {

namespace {

// Maps an attribute OID to the name written in DN text; lower is used when the DN_Lowercase option
// is set, and for many entries it equals name, so only entries with a separate spelling change
// case.
struct NameAttribute {
    const char *oid;
    const char *name;
    const char *lower;
};

// Searched in order and the first OID match wins; an OID missing here is written as OID. followed
// by its dotted form, e.g. OID.2.5.4.99.
const NameAttribute kNames[] = {
    {"1.2.840.113549.1.9.1", "E", "e"},
    {"2.5.4.3", "CN", "cn"},
    {"2.5.4.11", "OU", "ou"},
    {"2.5.4.10", "O", "o"},
    {"2.5.4.7", "L", "l"},
    {"2.5.4.8", "ST", "st"},
    {"2.5.4.9", "STREET", "street"},
    {"2.5.4.6", "C", "c"},
    {"2.5.4.17", "PostalCode", "PostalCode"},
    {"2.5.4.97", "OrganizationID", "OrganizationID"},
    {"2.5.4.4", "SN", "sn"},
    {"2.5.4.5", "SERIALNUMBER", "SERIALNUMBER"},
    {"2.5.4.12", "Title", "Title"},
    {"2.5.4.13", "Description", "Description"},
    {"2.5.4.14", "SearchGuide", "SearchGuide"},
    {"2.5.4.15", "BusinessCategory", "BusinessCategory"},
    {"2.5.4.16", "PostalAddress", "PostalAddress"},
    {"2.5.4.18", "PostOfficeBox", "PostOfficeBox"},
    {"2.5.4.19", "PhysicalDeliveryOfficeName", "PhysicalDeliveryOfficeName"},
    {"2.5.4.20", "TelephoneNumber", "TelephoneNumber"},
    {"2.5.4.23", "FaxNumber", "FaxNumber"},
    {"2.5.4.42", "G", "g"},
    {"0.9.2342.19200300.100.1.25", "DC", "DC"},
};

// ASN.1 universal tag numbers of UTF8String, PrintableString and IA5String, passed to
// Asn1::newString as the value type.
constexpr uint32_t kUtf8String = 12;
constexpr uint32_t kPrintableString = 19;
constexpr uint32_t kIa5String = 22;

// Maps a name accepted in DN text to its OID and default string type; dnTextToAsn1 may still
// change the type according to the value's characters.
struct ParsedName {
    const char *name;
    const char *oid;
    uint32_t type;
};

// Names are compared case-sensitively; S is accepted as another spelling of ST and both give
// 2.5.4.8.
const ParsedName kParsed[] = {
    {"CN", "2.5.4.3", kUtf8String},       {"L", "2.5.4.7", kUtf8String},
    {"ST", "2.5.4.8", kUtf8String},       {"S", "2.5.4.8", kUtf8String},
    {"O", "2.5.4.10", kUtf8String},       {"OU", "2.5.4.11", kUtf8String},
    {"C", "2.5.4.6", kPrintableString},   {"STREET", "2.5.4.9", kUtf8String},
    {"SN", "2.5.4.4", kUtf8String},       {"SERIALNUMBER", "2.5.4.5", kUtf8String},
    {"E", "1.2.840.113549.1.9.1", kUtf8String}, {"DC", "0.9.2342.19200300.100.1.25", kIa5String},
};

// Returns the child at index with a reference the caller must release, or null when there is none
// or when tag is given and differs; a mismatching child is released here.
ClsXml *childAt(ClsXml &xml, int32_t index, const char *tag)
{
    ClsXml *child = xml.getChildNoLog(index);
    if (child != nullptr && tag != nullptr && !child->tagEquals(tag)) {
        child->decRefCount();
        return nullptr;
    }
    return child;
}

struct DnPart {
    std::string name;
    std::string value;
};

// Strips spaces, tabs, CR and LF from both ends; text made only of those gives an empty string,
// e.g. "  CN " gives "CN".
std::string trimmed(const std::string &s)
{
    size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos)
        return {};
    size_t e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

// Splits at commas outside double quotes and not after a backslash; quotes and backslashes
// stay in the part. Each part is then split at its first "=" and the value unquoted.
std::vector<DnPart> splitDn(const char *text)
{
    std::vector<std::string> pieces;
    std::string current;
    bool quoted = false;
    // A backslash takes the next character into the piece uninterpreted, so "O=A\,B" stays one
    // piece and keeps its backslash.
    for (const char *p = text != nullptr ? text : ""; *p != '\0'; ++p) {
        if (*p == '\\' && p[1] != '\0') {
            current += *p++;
            current += *p;
            continue;
        }
        if (*p == '"')
            quoted = !quoted;
        if (*p == ',' && !quoted) {
            pieces.push_back(current);
            current.clear();
            continue;
        }
        current += *p;
    }
    // The last piece is kept unless it is blank and no comma was seen, so empty or blank text
    // yields no parts; a trailing comma leaves a blank piece that the "=" check below drops.
    if (!trimmed(current).empty() || !pieces.empty())
        pieces.push_back(current);
    std::vector<DnPart> parts;
    for (const std::string &piece : pieces) {
        size_t eq = piece.find('=');
        if (eq == std::string::npos)
            continue;
        // Example: ' CN = "Doe, J" ' gives name CN and value Doe, J once the enclosing quotes are
        // removed below.
        DnPart part{trimmed(piece.substr(0, eq)), trimmed(piece.substr(eq + 1))};
        if (part.value.size() >= 2 && part.value.front() == '"' && part.value.back() == '"')
            part.value = part.value.substr(1, part.value.size() - 2);
        parts.push_back(part);
    }
    return parts;
}

} // namespace

// Output options are read from the log object. The attribute node is released before the value is
// used, since the value child holds its own reference.
bool appendRdnText(ClsXml &rdn, bool withNames, XString &out, LogBase &log)
{
    const bool lower = log.hasOption("DN_Lowercase");
    const bool noSpace = log.hasOption("DN_NoSpaceAfterComma");
    const bool orgIdHex = log.hasOption("OrgID_OID_Hex");

    if (!rdn.tagEquals("set")) {
        log.logError("DistinguishedName: Expected set.");
        return false;
    }
    if (rdn.get_NumChildren() == 0) {
        log.logError("DistinguishedName is empty.");
        return false;
    }
    ClsXml *attribute = childAt(rdn, 0, "sequence");
    if (attribute == nullptr) {
        log.logError("DistinguishedName: Expected sequence.");
        return false;
    }
    ClsXml *oidXml = childAt(*attribute, 0, "oid");
    if (oidXml == nullptr) {
        attribute->decRefCount();
        log.logError("DistinguishedName: Expected oid.");
        return false;
    }
    StringBuffer oid;
    oidXml->getContentSb(oid);
    oidXml->decRefCount();

    StringBuffer name;
    // With OrgID_OID_Hex an organizationIdentifier is written with its dotted OID as the name and,
    // as value, "#" followed by the lowercase hex of the value's DER encoding.
    bool hexValue = orgIdHex && oid.equals("2.5.4.97");
    if (withNames) {
        if (hexValue) {
            name.appendSb(oid);
        } else {
            for (const NameAttribute &n : kNames)
                if (oid.equals(n.oid)) {
                    name.append(lower ? n.lower : n.name);
                    break;
                }
            if (name.getSize() == 0)
                name.append2("OID.", oid.getString());
        }
    }

    ClsXml *value = attribute->getChildNoLog(1);
    attribute->decRefCount();
    // An attribute with an OID but no value appends nothing, not even the separator, and still
    // counts as success.
    if (value == nullptr)
        return true;
    // The separator goes before each RDN except when out is empty, so text already in out from the
    // caller also gets one.
    if (!out.isEmpty())
        out.appendUtf8(noSpace ? "," : ", ");
    if (withNames) {
        out.appendSbUtf8(name);
        out.appendUtf8("=");
    }
    StringBuffer text;
    if (hexValue) {
        DataBuffer der;
        LogNull quiet;
        xml_to_der(*value, der, quiet);
        text.appendChar('#');
        StringBuffer hex;
        DataBuffer::appendBytesAsHex(der.getData(), der.getSize(), false, hex);
        for (uint32_t i = 0; i < hex.getSize(); ++i) {
            char c = hex.getString()[i];
            text.appendChar(c >= 'A' && c <= 'F' ? static_cast<char>(c - 'A' + 'a') : c);
        }
    } else if (value->tagEquals("universal")) {
        StringBuffer b64;
        value->getContentSb(b64);
        appendBmpStringText(b64, text);
    } else {
        value->getContentSb(text);
    }
    value->decRefCount();
    // A value containing a comma is wrapped in double quotes so splitDn keeps it as one part;
    // quotes or backslashes inside values are written unchanged.
    if (std::strchr(text.getString(), ',') != nullptr) {
        out.appendUtf8("\"");
        out.appendSbUtf8(text);
        out.appendUtf8("\"");
    } else {
        out.appendSbUtf8(text);
    }
    return true;
}

DistinguishedName::DistinguishedName() : m_xml(ClsXml::createNewCls()) {}

DistinguishedName::~DistinguishedName()
{
    if (m_xml != nullptr)
        m_xml->decRefCount();
    m_xml = nullptr;
}

bool DistinguishedName::loadDer(const DataBuffer &der, LogBase &log)
{
    if (m_xml == nullptr)
        return false;
    StringBuffer text;
    // On failure the held XML becomes an empty sequence, so a later toDnString reports an empty
    // name rather than reusing earlier content; false is still returned.
    bool ok = der_to_xml(der, false, true, text, nullptr, log);
    if (!ok) {
        text.setString("<sequence />");
    }
    m_xml->loadXml(text, true, log);
    return ok;
}

bool DistinguishedName::toDnString(XString &out, LogBase &log)
{
    LogContextExitor ctx(log, "toDnString");
    if (m_xml == nullptr)
        return false;
    int32_t count = m_xml->get_NumChildren();
    if (count == 0) {
        log.logError("Nothing in DistinguishedName");
        return false;
    }
    // RDNs are written in the order the DER holds them; any beyond kMaxRdns are dropped.
    if (count > kMaxRdns)
        count = kMaxRdns;
    bool ok = true;
    for (int32_t i = 0; i < count; ++i) {
        ClsXml *rdn = m_xml->getChildNoLog(i);
        if (rdn == nullptr)
            continue;
        // The call comes before ok so RDNs after a failing one are still appended; the result is
        // false if any failed.
        ok = appendRdnText(*rdn, true, out, log) && ok;
        rdn->decRefCount();
    }
    return ok;
}

Asn1 *dnTextToAsn1(const char *text, LogBase &log)
{
    Asn1 *name = Asn1::newSequence();
    if (name == nullptr)
        return nullptr;
    // Unknown attribute names are logged and skipped without failing the name; text with no parts
    // yields an empty SEQUENCE.
    for (const DnPart &part : splitDn(text)) {
        const ParsedName *known = nullptr;
        for (const ParsedName &p : kParsed)
            if (part.name == p.name) {
                known = &p;
                break;
            }
        if (known == nullptr) {
            log.logError("Unrecognized distinguished name attribute.");
            log.logData("dnAttr", part.name.c_str());
            log.logData("dnValue", part.value.c_str());
            continue;
        }
        uint32_t type = known->type;
        bool high = false;
        for (unsigned char c : part.value)
            high = high || c >= 0x80;
        if (high)
            type = kUtf8String;
        else if (part.value.find_first_of("@&") != std::string::npos)
            type = kIa5String;
        Asn1 *set = Asn1::newSet();
        Asn1 *attribute = Asn1::newSequence();
        Asn1 *oid = Asn1::newOid(known->oid);
        Asn1 *value = Asn1::newString(type, part.value.c_str());
        // Each pointer is cleared once its node is appended to a parent, so the loop below
        // releases only nodes not handed over; any failure releases the whole name and returns
        // null.
        bool ok = set && attribute && oid && value && attribute->appendPart(oid);
        if (ok)
            oid = nullptr;
        ok = ok && attribute->appendPart(value);
        if (ok)
            value = nullptr;
        ok = ok && set->appendPart(attribute);
        if (ok)
            attribute = nullptr;
        ok = ok && name->appendPart(set);
        if (ok)
            set = nullptr;
        for (Asn1 *left : {set, attribute, oid, value})
            if (left != nullptr)
                left->decRefCount();
        if (!ok) {
            name->decRefCount();
            return nullptr;
        }
    }
    return name;
}

bool dnTextToDer(const char *text, DataBuffer &der, LogBase &log)
{
    // Cleared first so der is left empty when building fails.
    der.clear();
    Asn1 *name = dnTextToAsn1(text, log);
    if (name == nullptr)
        return false;
    name->encodeToDer(der, false, log);
    name->decRefCount();
    return true;
}

bool dnTextGetPart(const char *text, const char *name, StringBuffer &value)
{
    // Only the first part whose name matches exactly, case included, is returned; value stays
    // empty when none matches.
    value.clear();
    if (name == nullptr)
        return false;
    for (const DnPart &part : splitDn(text))
        if (part.name == name) {
            value.append(part.value.c_str());
            return true;
        }
    return false;
}

void appendBmpStringText(const StringBuffer &base64, StringBuffer &out)
{
    DataBuffer utf16;
    ContentCoding::decodeBase64ToDb(base64.getString(), base64.getSize(), utf16);
    appendUtf16BeText(utf16, out);
}

// Only ", NAME=" with exactly one space after the comma is replaced, so the first RDN gets no
// leading slash and commas without a space stay; e.g. "CN=a, O=b" becomes "CN=a/O=b".
void dnToSlashForm(XString &text)
{
    static const char *const kSlashNames[] = {"CN", "SN", "SERIALNUMBER", "C", "L", "ST", "S", "STREET",
                                              "O", "OU", "T", "G", "E", "UID", "DC"};
    StringBuffer &sb = text.getUtf8SbForUpdate();
    for (const char *name : kSlashNames) {
        std::string from = std::string(", ") + name + "=";
        std::string to = std::string("/") + name + "=";
        sb.replaceAll(from.c_str(), to.c_str());
    }
}

} // namespace vorlane
