/*
 * Keeps the PKCS#12 bag attributes of one item and converts them to and from the "Bag Attributes"
 * text that goes before a PEM block. setBagAttributes reads that text line by line. The key id,
 * friendly name and CSP name go to their own fields. The local key set and any attribute named by
 * a dotted OID go through addAttributeSnippet, which stores each one as a small XML snippet with
 * its value in base64. exportPemBagAttributes writes the key id, the friendly name and those
 * snippets back, loading each snippet as XML to get its OID and first value.
 */
#include "lib/pubkey/SafeBagAttributes.h"

#include "lib/core/ContentCoding.h"
#include "lib/core/LogBase.h"
#include "lib/core/EncodingConvert.h"
#include "lib/text/ClsXml.h"

#include <cstring>
#include <string>
#include <vector>

namespace vorlane {

void appendUtf16BeText(const DataBuffer &utf16, StringBuffer &out)
{
    DataBuffer utf8;
    LogNull quiet;
    EncodingConvert conv;
    conv.EncConvert(1201, 65001, utf16.getData(), utf16.getSize(), utf8, quiet);
    out.appendN(utf8.getData(), utf8.getSize());
}


namespace {

constexpr const char *kCspNameOid = "1.3.6.1.4.1.311.17.1";
constexpr const char *kLocalKeySetOid = "1.3.6.1.4.1.311.17.2";

// Writes each octet as a space and two hex digits; the leading space is what follows the
// "localKeyID:" and OID labels in the export.
void appendHexPairs(const unsigned char *p, uint32_t n, StringBuffer &out)
{
    for (uint32_t i = 0; i < n; ++i) {
        out.appendChar(' ');
        out.appendHex(p[i], false, 2);
    }
}

// Strips spaces, tabs, CR and LF from both ends; a string made only of these becomes empty.
std::string bagTrimmed(const std::string &s)
{
    size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos)
        return {};
    return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

std::string bagLowered(std::string s)
{
    for (char &c : s)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// Removes only the space character, so tabs between hex pairs stay in the string.
void removeSpaces(std::string &s)
{
    std::string out;
    for (char c : s)
        if (c != ' ')
            out += c;
    s = out;
}

} // namespace

// The array owns its StringBuffers, so removeAllObjects in the destructor, clear and copyFrom
// frees them.
SafeBagAttributes::SafeBagAttributes() { m_attributes.setOwnsObjects(true); }

SafeBagAttributes::~SafeBagAttributes() { m_attributes.removeAllObjects(); }

// Keeps copying after a failed append and returns false if any append failed or the other object
// held a null entry.
bool SafeBagAttributes::copyFrom(const SafeBagAttributes &other)
{
    m_friendlyName.setString(other.m_friendlyName.getString());
    m_localKeyId.clear();
    m_cspName.setString(other.m_cspName.getString());
    m_attributes.removeAllObjects();
    bool ok = m_localKeyId.appendDb(other.m_localKeyId);
    for (int32_t i = 0; i < other.m_attributes.getSize(); ++i) {
        StringBuffer *sb = other.m_attributes.sbAt(i);
        ok = (sb != nullptr && m_attributes.appendString(sb->getString())) && ok;
    }
    return ok;
}

void SafeBagAttributes::clear()
{
    m_friendlyName.clear();
    m_localKeyId.clear();
    m_cspName.clear();
    m_attributes.removeAllObjects();
}

bool SafeBagAttributes::hasAny() const
{
    return m_attributes.getSize() > 0 || m_friendlyName.getSize() > 0 || m_localKeyId.getSize() > 0 ||
           m_cspName.getSize() > 0;
}

bool SafeBagAttributes::addAttributeSnippet(const char *oid, const char *valueText, LogBase &log)
{
    std::string value = bagTrimmed(valueText != nullptr ? valueText : "");
    StringBuffer snippet;
    snippet.append3("<sequence><oid>", oid != nullptr ? oid : "", "</oid>");
    // An empty value, or "<No Values>" in any letter case, gives an empty SET; this is the text
    // exportPemBagAttributes writes for an empty value, so it reads back the same.
    if (value.empty() || bagLowered(value) == "<no values>") {
        snippet.append("<set /></sequence>");
    } else {
        // The value is hex with optional spaces: "04 0A" becomes "040A", decodes to the octets 04
        // 0A and is stored as <octets>BAo=</octets>.
        removeSpaces(value);
        DataBuffer bytes;
        StringBuffer::decodeHexInto(value.data(), static_cast<uint32_t>(value.size()), bytes);
        snippet.append("<set><octets>");
        snippet.appendBase64(bytes.getData(), bytes.getSize());
        snippet.append("</octets></set></sequence>");
    }
    if (log.isVerbose())
        log.logDataSb("bagAttrXmlSnippet", snippet);
    return m_attributes.appendString(snippet.getString());
}

bool SafeBagAttributes::exportPemBagAttributes(StringBuffer &out, LogBase &log)
{
    LogContextExitor ctx(log, "exportPemBagAttributes");
    // Appends nothing when there is no key id, no friendly name and no further attribute; a CSP
    // name alone writes nothing.
    if (m_localKeyId.getSize() == 0 && m_friendlyName.getSize() == 0 && m_attributes.getSize() == 0)
        return true;
    out.append("Bag Attributes\r\n");
    if (m_localKeyId.getSize() > 0) {
        out.append("    localKeyID:");
        appendHexPairs(m_localKeyId.getData(), m_localKeyId.getSize(), out);
        out.append("\r\n");
    }
    if (m_friendlyName.getSize() > 0) {
        StringBuffer name;
        name.appendSb(m_friendlyName);
        name.trimWhitespace();
        out.append3("    friendlyName: ", name.getString(), "\r\n");
    }
    for (int32_t i = 0; i < m_attributes.getSize(); ++i) {
        StringBuffer *snippet = m_attributes.sbAt(i);
        if (snippet == nullptr)
            continue;
        // A failure to create or load the XML ends the export with false and keeps the lines
        // already appended to out.
        ClsXml *xml = ClsXml::createNewCls();
        if (xml == nullptr)
            return false;
        LogNull quiet;
        if (!xml->loadXml(*snippet, true, quiet)) {
            xml->decRefCount();
            return false;
        }
        ClsXml *oidXml = xml->getChildNoLog(0);
        ClsXml *set = xml->getChildNoLog(1);
        // The expected shape is a sequence root whose first child is oid and whose second is set;
        // only the first element in the set is read, as base64.
        bool shapeOk = xml->tagEquals("sequence") && oidXml != nullptr && oidXml->tagEquals("oid") && set != nullptr &&
                       set->tagEquals("set");
        StringBuffer oid;
        DataBuffer value;
        if (shapeOk) {
            oidXml->getContentSb(oid);
            oid.trimWhitespace();
            ClsXml *first = set->getChildNoLog(0);
            if (first != nullptr) {
                StringBuffer b64;
                first->getContentSb(b64);
                ContentCoding::decodeBase64ToDb(b64.getString(), b64.getSize(), value);
                first->decRefCount();
            }
        }
        // All handles are released here, before the checks below, so the continue statements do
        // not skip the release.
        for (ClsXml *x : {oidXml, set, xml})
            if (x != nullptr)
                x->decRefCount();
        // A snippet with the wrong shape is logged and skipped, and the export still returns true.
        if (!shapeOk) {
            log.logError("Invalid bag attribute XML.");
            log.logDataSb("bagAttrXml", *snippet);
            continue;
        }
        if (oid.getSize() == 0)
            continue;
        out.append("    ");
        if (oid.equals(kLocalKeySetOid))
            out.append("Microsoft Local Key set");
        else if (oid.equals(kCspNameOid))
            out.append("Microsoft CSP Name");
        else
            out.appendSb(oid);
        out.appendChar(':');
        // The CSP name OID is written as UTF-16BE text and every other OID as hex pairs.
        if (value.getSize() == 0) {
            out.append(" <No Values>");
        } else if (oid.equals(kCspNameOid)) {
            out.appendChar(' ');
            appendUtf16BeText(value, out);
        } else {
            appendHexPairs(value.getData(), value.getSize(), out);
        }
        out.append("\r\n");
    }
    return true;
}

bool SafeBagAttributes::setBagAttributes(const char *text, LogBase &log)
{
    LogContextExitor ctx(log, "setBagAttributes");
    // A null text returns true and leaves the fields as they are.
    if (text == nullptr)
        return true;
    const std::string all(text);
    size_t lineEnd = all.find_first_of("\r\n");
    // The first line, trimmed and lowered, must be exactly "bag attributes"; any other first line
    // returns false with nothing changed.
    if (bagLowered(bagTrimmed(all.substr(0, lineEnd))) != "bag attributes")
        return false;
    if (lineEnd == std::string::npos)
        return true;
    size_t start = all.find_first_not_of("\r\n", lineEnd);
    if (start == std::string::npos)
        return true;
    const std::string rest = all.substr(start);
    const std::string restLower = bagLowered(rest);

    // The first marker that occurs at all ends the lines, unless the PEM block starts earlier.
    size_t end = std::string::npos;
    for (const char *marker : {"key attributes", "subject=/", "issuer=/", "subject=", "issuer="}) {
        end = restLower.find(marker);
        if (end != std::string::npos)
            break;
    }
    // A dash line after the header is required; without one, nothing is parsed and false is
    // returned.
    size_t dashes = rest.find("---");
    if (dashes == std::string::npos)
        return false;
    if (end == std::string::npos || end > dashes)
        end = dashes;
    const std::string lines = rest.substr(0, end);
    if (log.isVerbose())
        log.logData("bagAttributeLines", lines.c_str());

    // Splits on LF only; bagTrimmed removes the CR of a CRLF line. A trailing LF yields a last
    // empty line, which is skipped because it has no colon. Example: "    localKeyID: 01 02\r\n"
    // gives the key "localkeyid" and the value " 01 02", stored as the octets 01 02.
    size_t pos = 0;
    while (pos <= lines.size()) {
        size_t nl = lines.find('\n', pos);
        std::string line = bagTrimmed(lines.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos));
        pos = nl == std::string::npos ? lines.size() + 1 : nl + 1;
        size_t colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        if (log.isVerbose())
            log.logData("bagAttrLine", line.c_str());
        std::string name = bagTrimmed(line.substr(0, colon));
        // Only the first colon splits the line, so a value may contain colons.
        std::string value = line.substr(colon + 1);
        std::string key = bagLowered(name);
        // Names are compared without regard to case. A later key id, friendly name or CSP name
        // replaces an earlier one, while further attributes are appended.
        if (key == "localkeyid") {
            removeSpaces(value);
            m_localKeyId.clear();
            StringBuffer::decodeHexInto(value.data(), static_cast<uint32_t>(value.size()), m_localKeyId);
        } else if (key == "friendlyname") {
            m_friendlyName.setString(bagTrimmed(value).c_str());
        } else if (key == "microsoft csp name") {
            m_cspName.setString(bagTrimmed(value).c_str());
        } else if (key == "microsoft local key set") {
            addAttributeSnippet(kLocalKeySetOid, value.c_str(), log);
        } else if (name.find('.') != std::string::npos) {
            addAttributeSnippet(name.c_str(), value.c_str(), log);
        } else {
            log.logError("Unrecognized bag attribute.");
            log.logData("bagAttrName", name.c_str());
        }
    }
    return true;
}

} // namespace vorlane
