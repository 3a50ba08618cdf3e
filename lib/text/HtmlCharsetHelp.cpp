/*
 * Finds the charset an HTML text declares, removes content-type META tags, inserts a charset META
 * tag and adds missing html, head and body elements. Each META tag is found by a case-insensitive
 * scan, cut out by metaTagEnd, quoted by cleanTag and read through getAttrValue. addCharsetMetaTag
 * runs ensureHtmlHeadBody first, so that a head start tag exists to attach to. Nothing is kept
 * between calls.
 */
#include "lib/text/HtmlCharsetHelp.h"

#include "lib/core/LogBase.h"
#include "lib/core/Charset.h"

#include <cctype>
#include <cstring>
#include <strings.h>

namespace vorlane {

namespace {

bool isBlankChar(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Tries each position with strncasecmp, ignoring ASCII case. An empty pattern matches at the start
// of any non-empty text and never in an empty one.
const char *findNoCase(const char *text, const char *what)
{
    const size_t n = strlen(what);
    for (const char *p = text; *p != '\0'; ++p) {
        if (strncasecmp(p, what, n) == 0)
            return p;
    }
    return nullptr;
}

// Tells getCharsetFromHtml to skip charsets that map to any of the four listed code pages; the
// name is converted from a copy.
bool isWideCharset(const StringBuffer &name)
{
    StringBuffer copy;
    copy.setFromSb(name);
    const int32_t cp = charsetNameToCodePage(copy);
    return cp == 1200 || cp == 1201 || cp == 12000 || cp == 12001;
}

// The META tag text starting at p: up to the next '>' outside quotes, '>' included.
const char *metaTagEnd(const char *p)
{
    char quote = 0;
    for (const char *q = p; *q != '\0'; ++q) {
        if (quote != 0) {
            if (*q == quote)
                quote = 0;
        } else if (*q == '"' || *q == '\'') {
            quote = *q;
        } else if (*q == '>') {
            return q + 1;
        }
    }
    // A quote that never closes: the first '>' after p is taken, quotes ignored, and with no '>'
    // the tag runs to the terminator.
    const char *gt = strchr(p, '>');
    return gt != nullptr ? gt + 1 : p + strlen(p);
}

bool isContentTypeMeta(const StringBuffer &clean, StringBuffer &content)
{
    StringBuffer equiv;
    _voHtmlHelp::getAttrValue(clean, "http-equiv", equiv);
    _voHtmlHelp::getAttrValue(clean, "content", content);
    return equiv.equalsIgnoreCase("content-type") && !content.isEmpty();
}

} // namespace

// Each insertion lowercases an uppercase spelling first, so the lowercase search that follows
// finds it. Example: "<p>x</p>" ends as "<html><head></head><body><p>x</p></body></html>".
bool _voHtmlHelp::ensureHtmlHeadBody(StringBuffer &html)
{
    bool added = false;
    if (findNoCase(html.getString(), "<html") == nullptr) {
        html.prepend("<html>");
        added = true;
    }
    if (findNoCase(html.getString(), "</html>") == nullptr) {
        html.append("</html>");
        added = true;
    }
    if (findNoCase(html.getString(), "<head") == nullptr) {
        html.replaceFirst("<HTML>", "<html>", false);
        html.replaceFirst("<html>", "<html><head>", false);
        if (findNoCase(html.getString(), "<body") != nullptr) {
            html.replaceFirst("<BODY", "<body", false);
            html.replaceFirst("<body", "</head><body", false);
        } else {
            html.replaceFirst("</HTML>", "</html>", false);
            html.replaceFirst("<head>", "<head></head>", false);
        }
        added = true;
    }
    if (findNoCase(html.getString(), "<body") == nullptr) {
        html.replaceFirst("</HEAD>", "</head>", false);
        html.replaceFirst("</head>", "</head><body>", false);
        added = true;
    }
    if (findNoCase(html.getString(), "</body>") == nullptr) {
        html.replaceFirst("</HTML>", "</html>", false);
        html.replaceFirst("</html>", "</body></html>", false);
        added = true;
    }
    return added;
}

// A null charsetName gives an empty charset= value. A self-closing "<head/>" becomes "<head>"
// before the META tag is appended after it. Returns false when no head start tag closed by '>'
// exists or the replacement fails.
bool _voHtmlHelp::addCharsetMetaTag(StringBuffer &html, const char *charsetName, LogBase &log)
{
    LogContextExitor ctx(log, "addCharsetMetaTag", log.isVerbose());
    if (log.isVerbose())
        log.logData("charset", charsetName != nullptr ? charsetName : "");
    ensureHtmlHeadBody(html);
    const char *head = findNoCase(html.getString(), "<head");
    const char *gt = head != nullptr ? strchr(head, '>') : nullptr;
    if (gt == nullptr)
        return false;
    StringBuffer headTag;
    headTag.appendN(head, static_cast<uint32_t>(gt + 1 - head));
    StringBuffer replacement;
    replacement.setFromSb(headTag);
    replacement.replaceFirst("/>", ">", false);
    replacement.append("<META http-equiv=\"Content-Type\" content=\"text/html;charset=");
    replacement.append(charsetName != nullptr ? charsetName : "");
    replacement.append("\">");
    if (!html.replaceFirst(headTag.getString(), replacement.getString(), false)) {
        if (log.isVerbose())
            log.logError("Failed to replace HTML head tag.");
        return false;
    }
    return true;
}

// name=" is searched before name='. With no closing quote the value runs to the end of the tag.
// out stays empty when neither form is found.
void _voHtmlHelp::getAttrValue(const StringBuffer &tag, const char *name, StringBuffer &out)
{
    out.clear();
    const char quotes[2] = {'"', '\''};
    for (char q : quotes) {
        StringBuffer key(name);
        key.appendChar('=');
        key.appendChar(q);
        const char *p = findNoCase(tag.getString(), key.getString());
        if (p == nullptr)
            continue;
        p += key.getSize();
        const char *end = strchr(p, q);
        out.appendN(p, static_cast<uint32_t>(end != nullptr ? end - p : static_cast<long>(strlen(p))));
        out.trimWhitespace();
        out.replaceChar('\\', '/');
        return;
    }
}

void _voHtmlHelp::cleanTag(const char *tag, StringBuffer &out)
{
    out.clear();
    const char *p = strchr(tag, '<');
    if (p == nullptr)
        return;
    ++p;
    out.appendChar('<');
    auto skipBlanks = [&p]() {
        while (isBlankChar(*p))
            ++p;
    };
    skipBlanks();
    while (*p != '\0' && !isBlankChar(*p) && *p != '>')
        out.appendChar(*p++);
    skipBlanks();
    if (*p == '>') {
        out.appendChar('>');
        return;
    }
    // Stops after 101 name=value pairs. A text that ends right after a value also leaves the loop
    // without adding '>'.
    int valued = 0;
    bool closed = false;
    while (*p != '\0' && !closed) {
        StringBuffer piece(" ");
        while (*p == '"' || *p == '\'')
            ++p;
        while (*p != '\0' && !isBlankChar(*p) && *p != '>' && *p != '=')
            piece.appendChar(*p++);
        skipBlanks();
        // A letter after a name means the attribute had no value, so the name alone is kept.
        if (isalpha(static_cast<unsigned char>(*p))) {
            out.appendSb(piece);
            continue;
        }
        if (*p == '>') {
            out.appendSb(piece);
            out.appendChar('>');
            closed = true;
            break;
        }
        // End of text or any other character closes the tag: trailing blanks are trimmed and '>'
        // is added once.
        if (*p != '=') {
            out.trimWhitespace();
            if (out.lastChar() != '>')
                out.appendChar('>');
            closed = true;
            break;
        }
        out.appendSb(piece);
        out.appendChar('=');
        ++p;
        skipBlanks();
        if (*p == '\\')
            ++p;
        char closeQuote = '"';
        if (*p == '"' || *p == '\'') {
            closeQuote = *p;
            out.appendChar(*p++);
            while (*p != '\0' && !(*p == closeQuote && p[-1] != '\\'))
                out.appendChar(*p++);
            // The closing quote is consumed here; the check after skipBlanks skips only a second,
            // stray quote.
            if (*p == closeQuote)
                ++p;
            out.replaceAll("\\\"", "&quot;");
        } else {
            // An unquoted value ends at a space, CR, LF or '>', and gets single quotes if it
            // contains a double quote, double quotes otherwise.
            StringBuffer value;
            while (*p != '\0' && *p != '\r' && *p != '\n' && *p != ' ' && *p != '>')
                value.appendChar(*p++);
            closeQuote = value.containsChar('"') ? '\'' : '"';
            out.appendChar(closeQuote);
            out.appendSb(value);
        }
        skipBlanks();
        if (*p == '"' || *p == '\'')
            ++p;
        if (out.lastChar() == '\\')
            out.shorten(1);
        out.appendChar(closeQuote);
        skipBlanks();
        if (*p == '>') {
            out.appendChar('>');
            closed = true;
            break;
        }
        if (++valued > 100)
            break;
    }
    out.removeChar('\r');
    out.replaceChar('\n', ' ');
}

// Tags are read in document order, with a charset attribute checked before http-equiv content. out
// is empty on entering the content branch, because a non-empty charset attribute has already
// returned or continued. A wide name from the last tag stays in out unless an XML encoding
// replaces it.
void _voHtmlHelp::getCharsetFromHtml(const StringBuffer &html, StringBuffer &out, LogBase &log)
{
    (void)log;
    out.clear();
    const char *p = html.getString();
    while ((p = findNoCase(p, "<meta")) != nullptr) {
        const char *end = metaTagEnd(p);
        StringBuffer raw, clean, content;
        raw.appendN(p, static_cast<uint32_t>(end - p));
        p = end;
        cleanTag(raw.getString(), clean);
        getAttrValue(clean, "charset", out);
        if (!out.isEmpty()) {
            if (isWideCharset(out))
                continue;
            return;
        }
        if (isContentTypeMeta(clean, content)) {
            if (const char *cs = findNoCase(content.getString(), "CHARSET="); cs != nullptr) {
                cs += 8;
                // Cuts at the first '"' or ';'; only when neither occurs does a space end it.
                // Example: "text/html; charset=utf-8; x" gives "utf-8".
                const char *stop = cs + strcspn(cs, "\";");
                if (*stop == '\0')
                    stop = cs + strcspn(cs, " ");
                out.appendN(cs, static_cast<uint32_t>(stop - cs));
            } else {
                getAttrValue(clean, "charset", out);
            }
            if (!isWideCharset(out))
                return;
        }
    }
    // Used only when no META tag decided. encoding=" is searched over the whole text, and out is
    // cleared only when it is found.
    if (findNoCase(html.getString(), "<?xml ") != nullptr) {
        const char *enc = findNoCase(html.getString(), "encoding=\"");
        if (enc != nullptr) {
            enc += 10;
            const char *q = strchr(enc, '"');
            out.clear();
            out.appendN(enc, static_cast<uint32_t>(q != nullptr ? q - enc : static_cast<long>(strlen(enc))));
            if (isWideCharset(out))
                out.clear();
        }
    }
}

void _voHtmlHelp::removeCharsetMetaTags(StringBuffer &html)
{
    StringBuffer result;
    const char *p = html.getString();
    const char *meta;
    // The result is built separately because p points into html's buffer; takeSb swaps it in after
    // the last tag.
    while ((meta = findNoCase(p, "<meta")) != nullptr) {
        result.appendN(p, static_cast<uint32_t>(meta - p));
        const char *end = metaTagEnd(meta);
        StringBuffer raw, clean, content;
        raw.appendN(meta, static_cast<uint32_t>(end - meta));
        cleanTag(raw.getString(), clean);
        if (!isContentTypeMeta(clean, content))
            result.appendSb(raw);
        p = end;
    }
    result.append(p);
    html.takeSb(result);
}

} // namespace vorlane
