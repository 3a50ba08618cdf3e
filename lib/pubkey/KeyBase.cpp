/*
 * Converts between the "Key Attributes" text that some PEM files carry before a key and an XML
 * description of one constructed context-specific [0] element, which is stored in m_keyAttributes.
 * setKeyAttributes parses the text block between the header line and the PEM boundary into that
 * XML. getKeyAttributesText turns the stored XML back into text lines, and appendKeyAttributesAsn
 * builds an ASN.1 node from it and appends that node to a parent. An empty m_keyAttributes means
 * there are no attributes, and both readers then succeed without output.
 */
#include "lib/pubkey/KeyBase.h"

#include "lib/core/LogBase.h"
#include "lib/pubkey/Asn1.h"
#include "lib/text/ClsXml.h"

#include <algorithm>
#include <cctype>
#include <string>

namespace vorlane {

namespace {

// Returns "" for an empty or all-whitespace string; e.g. " ab \t" gives "ab".
std::string trimmed(const std::string &s)
{
    size_t a = 0, b = s.size();
    while (a < b && std::isspace(static_cast<unsigned char>(s[a])))
        ++a;
    while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1])))
        --b;
    return s.substr(a, b - a);
}

// Works on a copy; the unsigned char cast keeps std::tolower defined for negative char values.
std::string lowered(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// An XML object loaded from text, released when it goes out of scope.
class LoadedXml {
public:
    // m_ok is false when creation or parsing fails; callers must test ok() before xml(), which
    // dereferences m_xml unchecked.
    LoadedXml(const StringBuffer &text, LogBase &log) : m_xml(ClsXml::createNewCls())
    {
        m_ok = m_xml != nullptr && m_xml->loadXml(text, true, log);
    }
    // Releases the one reference taken at construction; copying is deleted so it is never released
    // twice.
    ~LoadedXml()
    {
        if (m_xml != nullptr)
            m_xml->decRefCount();
    }
    LoadedXml(const LoadedXml &) = delete;
    LoadedXml &operator=(const LoadedXml &) = delete;
    bool ok() const { return m_ok; }
    ClsXml &xml() { return *m_xml; }

private:
    ClsXml *m_xml;
    bool m_ok = false;
};

// The content of the child with the tag, or "" when there is none.
std::string childContent(ClsXml &parent, const char *tag)
{
    // The child's reference is released once its content has been copied out.
    ClsXml *child = parent.getChildWithTag(tag);
    if (child == nullptr)
        return {};
    StringBuffer sb;
    child->getContentSb(sb);
    child->decRefCount();
    return sb.getString();
}

} // namespace

bool _voKeyBase::setKeyAttributes(const char *text, LogBase &log)
{
    LogContextExitor ctx(log, "setKeyAttributes");
    // No text counts as success and leaves the stored attributes untouched.
    if (text == nullptr)
        return true;
    const std::string all(text);
    size_t pos = all.find_first_of("\r\n");
    // The first line must read "key attributes" ignoring case and surrounding whitespace, e.g. "
    // Key Attributes \r\n" passes.
    if (lowered(trimmed(all.substr(0, pos))) != "key attributes")
        return false;
    if (pos == std::string::npos)
        return true;
    // Skips every CR and LF after the header; text that ends there succeeds with nothing changed.
    while (pos < all.size() && (all[pos] == '\r' || all[pos] == '\n'))
        ++pos;
    if (pos == all.size())
        return true;
    // The lowered copy keeps the same length, so offsets found in it index straight into all.
    const std::string lower = lowered(all);
    size_t mark = std::string::npos;
    // The first pattern found anywhere after pos wins, not the earliest match, so a later
    // "subject=/" beats an earlier "issuer=".
    for (const char *m : {"subject=/", "issuer=/", "subject=", "issuer="}) {
        mark = lower.find(m, pos);
        if (mark != std::string::npos)
            break;
    }
    if (mark == std::string::npos)
        log.logError("No subject=/ or issure=/ found.");
    const size_t boundary = all.find("---", pos);
    if (boundary == std::string::npos)
        return false;
    // The block ends at the subject/issuer mark when it comes before the "---" boundary, otherwise
    // at the boundary.
    const size_t end = mark != std::string::npos && mark < boundary ? mark : boundary;
    const std::string block = all.substr(pos, end - pos);
    if (log.isVerbose())
        log.logDataAnsi("keyAttributeLines", block.c_str());
    // An empty block leaves any stored attributes unchanged.
    if (block.empty())
        return true;
    std::string xml = "<contextSpecific tag=\"0\" constructed=\"1\">";
    size_t start = 0;
    // Using <= lets a last line without a newline be read; setting start to size + 1 then ends the
    // loop.
    while (start <= block.size()) {
        size_t nl = block.find('\n', start);
        const std::string line = trimmed(block.substr(start, nl == std::string::npos ? std::string::npos : nl - start));
        start = nl == std::string::npos ? block.size() + 1 : nl + 1;
        const size_t colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        if (log.isVerbose())
            log.logDataAnsi("keyAttrLine", line.c_str());
        const std::string name = trimmed(line.substr(0, colon));
        std::string value = trimmed(line.substr(colon + 1));
        // The name must match exactly, including case.
        if (name != "X509v3 Key Usage") {
            log.logError("Unrecognized PEM key attribute");
            log.logDataAnsi("keyAttrName", name.c_str());
            continue;
        }
        // Values longer than two characters are skipped; spaces are then stripped and the bit
        // count is at least 8, e.g. "a0" gives 2 / 2 * 8 = 8 and "8" gives max(8, 0) = 8.
        if (value.size() > 2)
            continue;
        value.erase(std::remove(value.begin(), value.end(), ' '), value.end());
        const size_t bits = std::max<size_t>(8, value.size() / 2 * 8);
        xml += "<sequence><oid>2.5.29.15</oid><set><bits n=\"" + std::to_string(bits) + "\">" + value +
               "</bits></set></sequence>";
    }
    xml += "</contextSpecific>";
    if (log.isVerbose())
        log.logDataAnsi("keyAttributesXml", xml.c_str());
    // Replaces the stored attributes; a block with no usable line still stores an empty [0]
    // element.
    m_keyAttributes.setString(xml.c_str());
    return true;
}

bool _voKeyBase::getKeyAttributesText(StringBuffer &out, LogBase &log) const
{
    if (m_keyAttributes.getSize() == 0)
        return true;
    LoadedXml loaded(m_keyAttributes, log);
    if (!loaded.ok())
        return false;
    ClsXml &root = loaded.xml();
    const int32_t n = root.get_NumChildren();
    // The header line is written only when there is at least one child.
    if (n > 0)
        out.append("Key Attributes\r\n");
    for (int32_t i = 0; i < n; ++i) {
        ClsXml *attr = root.getChildNoLog(i);
        if (attr == nullptr)
            break;
        const std::string oid = childContent(*attr, "oid");
        std::string bits;
        if (ClsXml *set = attr->getChildWithTag("set"); set != nullptr) {
            if (ClsXml *b = set->getChildWithTag("bits"); b != nullptr) {
                StringBuffer sb;
                b->getContentSb(sb);
                // The leading \x01 makes bits non-empty whenever a bits element exists, even an
                // empty one; the append below skips it with + 1.
                bits = std::string("\x01") + sb.getString(); // present, possibly empty
                b->decRefCount();
            }
            set->decRefCount();
        }
        attr->decRefCount();
        // A child without an oid stops the scan, so later children are not printed.
        if (oid.empty())
            break;
        if (oid == "2.5.29.15" && !bits.empty())
            out.append3("    X509v3 Key Usage: ", bits.c_str() + 1, "\r\n");
    }
    return true;
}

bool _voKeyBase::appendKeyAttributesAsn(Asn1 &parent, LogBase &log) const
{
    if (m_keyAttributes.getSize() == 0)
        return true;
    LoadedXml loaded(m_keyAttributes, log);
    if (!loaded.ok())
        return false;
    Asn1 *node = Asn1::createFromXml(loaded.xml(), log);
    if (node == nullptr)
        return false;
    // On success parent owns the node; on failure the reference taken here is dropped.
    if (!parent.appendPart(node)) {
        node->decRefCount();
        return false;
    }
    return true;
}

} // namespace vorlane
