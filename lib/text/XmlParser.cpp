/*
 * Parses XML text leniently into a TreeNode tree held by a TreeInfo document. XmlTextParser moves
 * one cursor, m_pos, through NUL-terminated text. run skips ahead to the first '<' until the root
 * opens. After that it alternates between collecting text runs and CDATA into the current element
 * and handing markup to dispatchMarkup, which reads comments, DOCTYPE, processing instructions,
 * the declaration, end tags and start tags. Each step returns an Outcome: kDone ends at the root's
 * close, while kTruncated or kFailed discard the document.
 */
#include "lib/text/XmlParser.h"

#include "lib/core/DataBuffer.h"
#include "lib/core/LogBase.h"
#include "lib/core/MemUtils.h"
#include "lib/core/TextScanner.h"
#include "lib/core/UnicodeHelpers.h"

#include <cstring>
#include <new>

namespace vorlane {

namespace {

// Only the four XML blank characters count; no other control or Unicode spaces do.
inline bool isXmlSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool startsWithNoCase(const char *p, const char *word)
{
    // Compares as many bytes as word has, ignoring ASCII case.
    return strnicmpSafe(p, word, std::strlen(word)) == 0;
}

// Every well-formed numeric character reference becomes its UTF-8 bytes. Attribute values are
// written back with '&' escaped, so a reference left as text would change the value on a round
// trip. Malformed references and code points XML cannot carry stay as written.
void decodeCharRefs(StringBuffer &value)
{
    const char *s = value.getString();
    StringBuffer out;
    uint32_t n = value.getSize();
    uint32_t i = 0;
    while (i < n) {
        // For "&#x41;", hex is set, two digits give cp 0x41, and the six bytes become "A".
        if (s[i] == '&' && s[i + 1] == '#') {
            bool hex = s[i + 2] == 'x';
            uint32_t j = i + (hex ? 3 : 2);
            uint32_t cp = 0;
            uint32_t digits = 0;
            // At most 8 digits are read, so cp cannot overflow 32 bits before the range check. A
            // longer reference fails the ';' test and stays as written.
            for (; j < n && digits < 8; ++j, ++digits) {
                char c = s[j];
                int d = (c >= '0' && c <= '9') ? c - '0'
                        : hex && (c >= 'a' && c <= 'f') ? c - 'a' + 10
                        : hex && (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                                         : -1;
                if (d < 0)
                    break;
                cp = cp * (hex ? 16 : 10) + static_cast<uint32_t>(d);
            }
            unsigned char bytes[4];
            uint32_t count = 0;
            // Code 0 and surrogates are refused and left as text, so "&#0;" and "&#xD800;" stay
            // unchanged.
            if (digits != 0 && j < n && s[j] == ';' && cp != 0 && cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF) &&
                utf8EncodeCodePoint(cp, bytes, &count)) {
                out.appendN(bytes, count);
                i = j + 1;
                continue;
            }
        }
        // Undecoded bytes are copied one at a time, including the '&' of a reference kept as text.
        out.appendChar(s[i++]);
    }
    value.takeSb(out);
}

// Attribute values decode character references and the five predefined entities ("&amp;" last,
// so that "&amp;lt;" stays "&lt;").
void decodeAttrValue(StringBuffer &value, bool withCharRefs)
{
    // Without '&' there is nothing to decode, which is the common case.
    if (!value.containsChar('&'))
        return;
    // withCharRefs is false for declaration attributes, whose references stay as written.
    if (withCharRefs && value.containsChar('#'))
        decodeCharRefs(value);
    value.replaceAll("&lt;", "<");
    value.replaceAll("&gt;", ">");
    value.replaceAll("&quot;", "\"");
    value.replaceAll("&apos;", "'");
    value.replaceAll("&amp;", "&");
}

// Declaration attributes in the loose form the prolog allows.
void readDeclAttributes(const char *s, size_t &pos, AttributeSet &set)
{
    StringBuffer name;
    StringBuffer value;
    // Reads from pos up to a '>' or the terminator, and leaves pos just past the '>' when there is
    // one.
    while (isXmlSpace(s[pos]))
        ++pos;
    if (s[pos] != '>') {
        while (s[pos] != '\0') {
            size_t start = pos;
            name.clear();
            value.clear();
            // A name stops at a blank, '=', '?' or '>'; a stray double quote inside it is then
            // dropped.
            while (s[pos] != '\0' && !isXmlSpace(s[pos]) && std::strchr("=?>", s[pos]) == nullptr)
                ++pos;
            name.appendN(s + start, static_cast<uint32_t>(pos - start));
            name.removeChar('"');
            while (isXmlSpace(s[pos]))
                ++pos;
            if (s[pos] == '=') {
                ++pos;
                while (isXmlSpace(s[pos]))
                    ++pos;
                bool quoted = false;
                if (s[pos] == '"') {
                    ++pos;
                    quoted = true;
                }
                if (s[pos] == '\'') {
                    ++pos;
                    quoted = true;
                }
                // A quoted value ends at either quote or a line break; an unquoted one also ends
                // at a blank.
                const char *stops = quoted ? "\"'\r\n" : " \t\"'\r\n";
                start = pos;
                while (s[pos] != '\0' && std::strchr(stops, s[pos]) == nullptr)
                    ++pos;
                value.appendN(s + start, static_cast<uint32_t>(pos - start));
                value.removeChar('"');
                decodeAttrValue(value, false);
                if (s[pos] == '"')
                    ++pos;
                if (s[pos] == '\'')
                    ++pos;
            }
            // A pair with no name, as from a lone "=x", is passed on too and stored with an empty
            // name.
            set.addAttributeSb(name, value.getString(), value.getSize());
            while (isXmlSpace(s[pos]))
                ++pos;
            // The '?' of "?>" is skipped so that the '>' test below ends the loop.
            if (s[pos] == '?') {
                ++pos;
                while (isXmlSpace(s[pos]))
                    ++pos;
            }
            if (s[pos] == '>')
                break;
            // When a round consumed nothing, one byte is skipped, so a character no branch accepts
            // cannot stall the loop.
            if (pos == start && s[pos] != '\0')
                ++pos;
        }
    }
    if (s[pos] == '>')
        ++pos;
}

class XmlTextParser {
public:
    XmlTextParser(const char *text, LogBase &log, bool autoTrim, bool replaceDups, bool lowerCase)
        : m_s(text), m_log(log), m_autoTrim(autoTrim), m_replaceDups(replaceDups), m_lowerCase(lowerCase)
    {
    }

    TreeNode *run();

private:
    enum Outcome { kGoOn, kDone, kTruncated, kFailed };

    Outcome dispatchMarkup();
    Outcome readStartTag();
    Outcome readCdata();
    Outcome closeElement();
    void addTextRun(size_t wsStart, size_t wsEnd, size_t runStart, size_t runEnd);
    void skipSpace()
    {
        while (isXmlSpace(m_s[m_pos]))
            ++m_pos;
    }
    // Position of the next occurrence of c from the cursor, or of the terminator.
    size_t findChar(char c) const
    {
        const char *p = std::strchr(m_s + m_pos, c);
        return p != nullptr ? static_cast<size_t>(p - m_s) : m_pos + std::strlen(m_s + m_pos);
    }
    size_t findText(const char *text, size_t from) const
    {
        const char *p = std::strstr(m_s + from, text);
        return p != nullptr ? static_cast<size_t>(p - m_s) : static_cast<size_t>(-1);
    }

    const char *m_s;
    size_t m_pos = 0;
    LogBase &m_log;
    bool m_autoTrim;
    bool m_replaceDups;
    bool m_lowerCase;
    TreeNode *m_root = nullptr;
    TreeInfo *m_doc = nullptr;
    TreeNode *m_cur = nullptr;
    int32_t m_depth = 0;
    StringBuffer m_name;
    StringBuffer m_value;
};

TreeNode *XmlTextParser::run()
{
    // The root starts with a placeholder tag; the first start tag renames it instead of adding a
    // child.
    m_root = TreeNode::createRoot("empty");
    if (m_root == nullptr)
        return nullptr;
    m_doc = m_root->getDoc();
    Outcome outcome = kGoOn;
    // m_cur is null only before the root opens, since the root's close ends the loop with kDone.
    while (outcome == kGoOn && m_s[m_pos] != '\0') {
        if (m_cur == nullptr) {
            skipSpace();
            if (m_s[m_pos] == '\0')
                break;
            // Text outside the root is skipped without being stored.
            m_pos = findChar('<');
            if (m_s[m_pos] == '\0')
                break;
            // dispatchMarkup expects the cursor just past '<'.
            ++m_pos;
            outcome = dispatchMarkup();
            continue;
        }
        // Leading blanks are measured apart from the text, so addTextRun can keep or drop them
        // depending on m_autoTrim.
        size_t wsStart = m_pos;
        skipSpace();
        size_t wsEnd = m_pos;
        if (std::strncmp(m_s + m_pos, "<![CDATA[", 9) == 0) {
            outcome = readCdata();
            continue;
        }
        size_t runStart = m_pos;
        size_t lt = findChar('<');
        size_t runEnd = lt;
        if (m_autoTrim) {
            // Only the run's end is trimmed here; its start is already past the blanks.
            while (runEnd > runStart && isXmlSpace(m_s[runEnd - 1]))
                --runEnd;
        }
        addTextRun(wsStart, wsEnd, runStart, runEnd);
        // Text with no '<' after it means the open element never closes.
        if (m_s[lt] == '\0') {
            m_pos = lt;
            outcome = kTruncated;
            break;
        }
        m_pos = lt + 1;
        if (std::strncmp(m_s + m_pos, "![CDATA[", 8) == 0) {
            // The cursor goes back to '<' because readCdata skips the nine bytes of "<![CDATA["
            // itself.
            m_pos = lt;
            outcome = readCdata();
        } else {
            outcome = dispatchMarkup();
        }
    }
    // Text that ends with an element still open counts as truncated, even when the last step
    // succeeded.
    if (outcome == kGoOn && m_cur != nullptr)
        outcome = kTruncated;
    if (outcome == kTruncated || outcome == kFailed) {
        if (outcome == kTruncated)
            m_log.logError("XML document is truncated.");
        // Deleting the document is the only cleanup of the partial tree.
        delete m_doc;
        return nullptr;
    }
    return m_root;
}

void XmlTextParser::addTextRun(size_t wsStart, size_t wsEnd, size_t runStart, size_t runEnd)
{
    // Blanks before a run are kept only when trimming is off.
    bool haveWs = !m_autoTrim && wsEnd > wsStart;
    if (runEnd > runStart) {
        StringBuffer *content = m_cur->contentBuffer();
        if (content == nullptr)
            return;
        if (haveWs) {
            content->appendN(m_s + wsStart, static_cast<uint32_t>(wsEnd - wsStart));
        } else if (!content->isEmpty()) {
            content->appendChar(' ');
        }
        if (m_cur->isCdata()) {
            // The content of a CDATA node is plain text: the run's references are resolved.
            m_value.clear();
            m_value.appendN(m_s + runStart, static_cast<uint32_t>(runEnd - runStart));
            decodeAttrValue(m_value, true);
            content->appendSb(m_value);
        } else {
            content->appendN(m_s + runStart, static_cast<uint32_t>(runEnd - runStart));
        }
    } else if (haveWs && m_cur->getNumChildren() == 0) {
        StringBuffer *content = m_cur->contentBuffer();
        if (content != nullptr)
            content->appendN(m_s + wsStart, static_cast<uint32_t>(wsEnd - wsStart));
    }
}

XmlTextParser::Outcome XmlTextParser::readCdata()
{
    for (;;) {
        // Each pass starts with m_pos on the '<' of the nine-byte "<![CDATA[".
        m_pos += 9;
        StringBuffer *content = m_cur->contentBuffer();
        if (content == nullptr)
            return kFailed;
        // A CDATA node's content is held as plain text; text read before the section is
        // still in its escaped form.
        if (!m_cur->isCdata() && !content->isEmpty())
            decodeAttrValue(*content, true);
        size_t end = findText("]]>", m_pos);
        if (end == static_cast<size_t>(-1)) {
            m_cur->setCdataFlag(true);
            return kTruncated;
        }
        // Section bytes are appended as they are, since CDATA holds no references to resolve.
        content->appendN(m_s + m_pos, static_cast<uint32_t>(end - m_pos));
        m_pos = end + 3;
        m_cur->setCdataFlag(true);
        // Text between the section and the next markup belongs to the same content.
        const size_t runStart = m_pos;
        m_pos = findChar('<');
        size_t runEnd = m_pos;
        if (m_autoTrim) {
            while (runEnd > runStart && isXmlSpace(m_s[runEnd - 1]))
                --runEnd;
        }
        size_t firstText = runStart;
        while (firstText < runEnd && isXmlSpace(m_s[firstText]))
            ++firstText;
        if (firstText < runEnd) {
            m_value.clear();
            // With trimming on, blanks at the start of the following text are dropped too; with it
            // off, they are kept.
            m_value.appendN(m_s + (m_autoTrim ? firstText : runStart), static_cast<uint32_t>(runEnd - (m_autoTrim ? firstText : runStart)));
            decodeAttrValue(m_value, true);
            content->appendSb(m_value);
        }
        if (m_s[m_pos] == '\0')
            return kTruncated;
        // Another section right after the text repeats the loop; any other '<' starts ordinary
        // markup.
        if (std::strncmp(m_s + m_pos, "<![CDATA[", 9) != 0)
            break;
    }
    // Steps past '<', as dispatchMarkup expects.
    ++m_pos;
    return dispatchMarkup();
}

XmlTextParser::Outcome XmlTextParser::dispatchMarkup()
{
    // c is read before the blank skip, so "< !--" is not a comment: c is ' ' and the markup falls
    // through to readStartTag.
    char c = m_s[m_pos];
    skipSpace();
    if (m_s[m_pos] == '\0')
        return kTruncated;
    if (c == '!') {
        if (std::strncmp(m_s + m_pos, "!--", 3) == 0) {
            // An unterminated comment makes the document truncated.
            size_t end = findText("-->", m_pos + 3);
            if (end == static_cast<size_t>(-1))
                return kTruncated;
            m_pos = end + 3;
        } else if (startsWithNoCase(m_s + m_pos, "!DOCTYPE")) {
            // The declaration ends at the '>' that balances its '<', internal subset included;
            // a '>' inside a quoted literal, a comment or a processing instruction counts not.
            int32_t level = 1;
            // p starts at the '!' with level 1, counting the '<' already consumed. For "<!DOCTYPE
            // a [<!ELEMENT a ANY>]>", level rises to 2 at the inner '<', drops back to 1 at its
            // '>', and reaches 0 at the last '>'.
            size_t p = m_pos;
            for (; m_s[p] != '\0'; ++p) {
                const char ch = m_s[p];
                const char *close = nullptr;
                if (ch == '"' || ch == '\'') {
                    const char *q = std::strchr(m_s + p + 1, ch);
                    // An unclosed quote moves p to the last byte, so the loop's ++p reaches the
                    // terminator and the declaration reads as truncated.
                    p = q != nullptr ? static_cast<size_t>(q - m_s) : p + std::strlen(m_s + p) - 1;
                    continue;
                }
                if (ch == '<' && std::strncmp(m_s + p, "<!--", 4) == 0)
                    close = "-->";
                else if (ch == '<' && m_s[p + 1] == '?')
                    close = "?>";
                if (close != nullptr) {
                    const size_t end = findText(close, p + 2);
                    if (end == static_cast<size_t>(-1)) {
                        p += std::strlen(m_s + p) - 1;
                        continue;
                    }
                    p = end + std::strlen(close) - 1;
                    continue;
                }
                if (ch == '<') {
                    ++level;
                } else if (ch == '>' && --level == 0) {
                    break;
                }
            }
            if (m_s[p] == '\0') {
                m_pos = p;
                return kTruncated;
            }
            // The stored declaration keeps its '<' and '>' and ends with a newline; several
            // declarations are concatenated.
            m_doc->m_doctype.appendChar('<');
            m_doc->m_doctype.appendN(m_s + m_pos, static_cast<uint32_t>(p + 1 - m_pos));
            m_doc->m_doctype.appendChar('\n');
            m_pos = p + 1;
        } else {
            // Other "<!" markup is skipped up to the next '>' and not kept.
            m_pos = findChar('>');
            if (m_s[m_pos] == '\0')
                return kTruncated;
            ++m_pos;
        }
        return kGoOn;
    }
    if (c == '?') {
        ++m_pos;
        // "<?xml?>", the declaration without attributes, is one too: it is what a document
        // without a declaration is written with.
        if (startsWithNoCase(m_s + m_pos, "xml") && (isXmlSpace(m_s[m_pos + 3]) || m_s[m_pos + 3] == '?')) {
            // Skips the word "xml". For "<?xml?>", the cursor runs on to the '>', and
            // readDeclAttributes adds nothing but consumes that '>'.
            while (m_s[m_pos] != '\0' && !isXmlSpace(m_s[m_pos]) && m_s[m_pos] != '/' && m_s[m_pos] != '>')
                ++m_pos;
            skipSpace();
            if (m_s[m_pos] == '/')
                ++m_pos;
            // Every declaration adds to the same m_decl set.
            readDeclAttributes(m_s, m_pos, m_doc->m_decl);
        } else if (startsWithNoCase(m_s + m_pos, "xml-stylesheet")) {
            size_t gt = findChar('>');
            StringBuffer *entry = StringBuffer::create();
            if (entry != nullptr) {
                entry->append("<?");
                entry->appendN(m_s + m_pos, static_cast<uint32_t>(gt - m_pos));
                entry->appendChar('>');
                if (!m_doc->m_stylesheets.appendSb(entry))
                    StringBuffer::deleteSb(entry);
            }
            m_pos = gt;
        } else {
            // An instruction without "?>" is stored nowhere, and the cursor stays just after "<?".
            size_t end = findText("?>", m_pos);
            if (end != static_cast<size_t>(-1)) {
                m_doc->m_piText.append("<?");
                m_doc->m_piText.appendN(m_s + m_pos, static_cast<uint32_t>(end + 2 - m_pos));
                m_doc->m_piText.appendChar('\n');
                m_pos = end + 2;
            }
        }
        return kGoOn;
    }
    if (c == '/') {
        // The scan also stops at '<', so an end tag missing its '>' does not swallow the next tag.
        while (m_s[m_pos] != '\0' && m_s[m_pos] != '>' && m_s[m_pos] != '<')
            ++m_pos;
        if (m_s[m_pos] == '\0')
            return kTruncated;
        if (m_s[m_pos] == '>')
            ++m_pos;
        // The end tag's name is never compared: any end tag closes the current element, and before
        // the root one is ignored.
        return m_cur == nullptr ? kGoOn : closeElement();
    }
    return readStartTag();
}

XmlTextParser::Outcome XmlTextParser::closeElement()
{
    TreeNode *e = m_cur;
    // With trimming off, blanks gathered between children are trimmed and content left empty is
    // removed, so indentation does not become element text.
    if (!m_autoTrim && e->getNumChildren() != 0 && e->hasContent()) {
        StringBuffer *content = e->contentBuffer();
        content->trimWhitespace();
        if (content->isEmpty())
            e->dropContent();
    }
    m_cur = e->getParent();
    --m_depth;
    // Closing the root ends parsing; anything after it is never read.
    return e == m_root ? kDone : kGoOn;
}

XmlTextParser::Outcome XmlTextParser::readStartTag()
{
    size_t start = m_pos;
    while (m_s[m_pos] != '\0' && !isXmlSpace(m_s[m_pos]) && m_s[m_pos] != '/' && m_s[m_pos] != '>')
        ++m_pos;
    if (m_s[m_pos] == '\0')
        return kTruncated;
    m_name.clear();
    m_name.appendN(m_s + start, static_cast<uint32_t>(m_pos - start));
    // A '<' inside a name, as in "<<a>", is removed.
    if (m_name.containsChar('<'))
        m_name.removeChar('<');
    // A name reaches here starting with '!' or '?' only after a stray '<' or a blank; written
    // back it would read as a comment, declaration or instruction: "<<!--/>" is the element "--".
    uint32_t lead = 0;
    // For example, "<<!--/>" arrives here as "!--" and becomes "--".
    while (m_name.charAt(lead) == '!' || m_name.charAt(lead) == '?')
        ++lead;
    if (lead != 0)
        m_name.removeRange(0, lead);
    skipSpace();
    bool selfClosing = false;
    if (m_s[m_pos] == '/') {
        selfClosing = true;
        ++m_pos;
    }
    TreeNode *element;
    // Only the first start tag seen outside any element becomes the root.
    if (m_cur == nullptr) {
        element = m_root;
        if (!element->setTag(m_name.getString()))
            return kFailed;
    } else {
        // Depth counts open elements; once opened, the root is depth 1.
        if (m_depth >= kMaxXmlDepth) {
            m_log.logError("XML nesting is too deep.");
            return kFailed;
        }
        element = TreeNode::create();
        if (element == nullptr || !element->setTag(m_name.getString()) || !m_cur->appendChild(element)) {
            delete element;
            return kFailed;
        }
    }
    m_cur = element;
    ++m_depth;

    skipSpace();
    AttributeSet *attrs = nullptr;
    while (m_s[m_pos] != '>' && m_s[m_pos] != '\0') {
        size_t before = m_pos;
        start = m_pos;
        // An attribute name stops at a blank, '=', '/' or '>'; quotes and '<' are stripped from it
        // afterwards.
        while (m_s[m_pos] != '\0' && !isXmlSpace(m_s[m_pos]) && std::strchr("=/>", m_s[m_pos]) == nullptr)
            ++m_pos;
        m_name.clear();
        m_name.appendN(m_s + start, static_cast<uint32_t>(m_pos - start));
        if (m_name.containsAnyChar("\"'<")) {
            m_name.removeChar('"');
            m_name.removeChar('\'');
            m_name.removeChar('<');
        }
        m_value.clear();
        skipSpace();
        if (m_s[m_pos] == '=') {
            ++m_pos;
            skipSpace();
            char quote = m_s[m_pos];
            if (quote == '"' || quote == '\'') {
                ++m_pos;
                // An unclosed quote takes the rest of the text, and the terminator then reports
                // truncation.
                size_t end = findChar(quote);
                m_value.appendN(m_s + m_pos, static_cast<uint32_t>(end - m_pos));
                m_pos = end;
            } else {
                start = m_pos;
                while (m_s[m_pos] != '\0' && m_s[m_pos] != '"' && m_s[m_pos] != '\'')
                    ++m_pos;
                m_value.appendN(m_s + start, static_cast<uint32_t>(m_pos - start));
            }
            decodeAttrValue(m_value, true);
            if (m_s[m_pos] == '"' || m_s[m_pos] == '\'')
                ++m_pos;
        }
        if (!m_name.isEmpty()) {
            m_name.keepNameChars();
            char first = m_name.charAt(0);
            // A name starting with a digit, '-' or '.' gets an "A" in front, so "1x" becomes
            // "A1x".
            if ((first >= '0' && first <= '9') || first == '-' || first == '.')
                m_name.prepend("A");
            // The set is created on the first named attribute, so elements without attributes
            // carry none.
            if (attrs == nullptr) {
                attrs = AttributeSet::create();
                if (attrs == nullptr)
                    return kFailed;
                attrs->setReplaceDuplicates(m_replaceDups);
                attrs->setLowerCaseNames(m_lowerCase);
                // The set is adopted before any pair is added, so it already belongs to the
                // element if a later step returns kFailed.
                element->adoptAttributes(attrs);
            }
            if (!attrs->addAttributeSb(m_name, m_value.getString(), m_value.getSize()))
                return kFailed;
        }
        skipSpace();
        // A '/' anywhere between attributes marks the tag as self-closing.
        if (m_s[m_pos] == '/') {
            selfClosing = true;
            ++m_pos;
            skipSpace();
        }
        // Makes sure each round moves the cursor at least one byte.
        if (m_pos == before)
            ++m_pos;
    }
    if (m_s[m_pos] == '\0')
        return kTruncated;
    ++m_pos;
    // A self-closing element closes at once; for the root, that ends parsing.
    if (selfClosing)
        return closeElement();
    return kGoOn;
}

} // namespace

TreeNode *parseXmlToTree(const StringBuffer &text, LogBase *log, bool autoTrim, bool replaceDuplicateAttrs,
                         bool lowerCaseAttrNames)
{
    // Empty text gives no tree rather than an empty root.
    if (text.isEmpty())
        return nullptr;
    LogNull nullLog;
    // A null log is replaced by a LogNull that lives for the whole parse.
    XmlTextParser parser(text.getString(), log != nullptr ? *log : nullLog, autoTrim, replaceDuplicateAttrs,
                         lowerCaseAttrNames);
    return parser.run();
}

TreeNode *parseXmlFromEngine(ParseEngine &engine, LogBase *log, bool autoTrim, bool replaceDuplicateAttrs,
                             bool lowerCaseAttrNames)
{
    // The parse reads from the engine's position without moving it.
    if (*engine.remaining() == '\0')
        return nullptr;
    LogNull nullLog;
    XmlTextParser parser(engine.remaining(), log != nullptr ? *log : nullLog, autoTrim, replaceDuplicateAttrs,
                         lowerCaseAttrNames);
    return parser.run();
}

TreeNode *parseXmlFileToTree(const char *utf8Path, LogBase *log, bool autoTrim, bool replaceDuplicateAttrs,
                             bool lowerCaseAttrNames)
{
    LogNull nullLog;
    LogBase &useLog = log != nullptr ? *log : nullLog;
    DataBuffer bytes;
    // An empty file fails, and the bytes go through convertXmlToUtf8 before they are parsed as
    // text.
    if (!bytes.loadFileUtf8(utf8Path, &useLog) || bytes.getSize() == 0 || !bytes.convertXmlToUtf8(useLog))
        return nullptr;
    StringBuffer text;
    if (!text.takeDb(bytes))
        return nullptr;
    return parseXmlToTree(text, &useLog, autoTrim, replaceDuplicateAttrs, lowerCaseAttrNames);
}

AttributeSet *parseXmlDeclAttributes(ParseEngine &engine, AttributeSet *set, LogBase * /*log*/)
{
    bool made = false;
    if (set == nullptr) {
        set = AttributeSet::create();
        if (set == nullptr)
            return nullptr;
        made = true;
    }
    const char *text = engine.remaining();
    size_t pos = 0;
    readDeclAttributes(text, pos, *set);
    // readDeclAttributes consumed pos bytes, and the engine is advanced by exactly that many.
    for (size_t i = 0; i < pos; ++i)
        engine.nextChar();
    // A set made here and left empty is deleted, while a set passed in is returned even when
    // empty.
    if (made && set->getNumAttributes() == 0) {
        delete set;
        return nullptr;
    }
    return set;
}

} // namespace vorlane
