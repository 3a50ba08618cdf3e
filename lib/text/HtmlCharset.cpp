/*
 * Reads, removes and inserts the charset declarations of an HTML text, and adds missing html, head
 * and body elements. getCharsetFromHtml and removeCharsetMetaTags walk the text one META tag at a
 * time: metaTagAt cuts the tag out, cleanTag rewrites it with every attribute value quoted, and
 * getAttrValue reads attributes from that cleaned form. addCharsetMetaTag calls ensureHtmlHeadBody
 * first, so that a head start tag exists to attach the new tag to. No state is kept between calls.
 */
#include "lib/text/HtmlCharset.h"

#include "lib/core/LogBase.h"
#include "lib/core/MemUtils.h"
#include "lib/core/StringBuffer.h"
#include "lib/core/Charset.h"

#include <cstring>
#include <initializer_list>

namespace vorlane {

namespace {

// cleanTag stops after the 101st name=value pair, and its output then has no closing '>'.
constexpr int32_t kMaxValuedAttributes = 101;

// True when the name maps to one of the four listed code pages; getCharsetFromHtml skips such
// declarations and keeps searching.
bool namesWideEncoding(const StringBuffer &charset)
{
    StringBuffer name;
    name.setFromSb(charset);
    int32_t cp = charsetNameToCodePage(name);
    return cp == 1200 || cp == 1201 || cp == 12000 || cp == 12001;
}

// The META tag that starts at p ("<meta" already matched): up to the next '>' outside quotes,
// or the next '>' at all when a quote never closes; *end is set past the tag.
void metaTagAt(const char *p, StringBuffer &tag, const char **end)
{
    // Quotes are tracked so that a '>' inside a value, as in content="a>b", does not end the tag.
    const char *q = p;
    char quote = 0;
    const char *gt = nullptr;
    for (; *q != '\0'; ++q) {
        if (quote != 0) {
            if (*q == quote)
                quote = 0;
        } else if (*q == '"' || *q == '\'') {
            quote = *q;
        } else if (*q == '>') {
            gt = q;
            break;
        }
    }
    // A quote that never closes leaves gt null, so the first '>' after p is taken, quotes ignored;
    // with no '>' at all the tag runs to the end of the text.
    if (gt == nullptr)
        gt = std::strchr(p, '>');
    const char *stop = gt != nullptr ? gt : p + std::strlen(p);
    tag.clear();
    tag.appendN(p, static_cast<uint32_t>(stop - p));
    // The '>' is always appended, so a tag cut off by the end of the text still reads as closed,
    // while *end stays on the terminator and the caller's loop stops.
    tag.appendChar('>');
    *end = gt != nullptr ? gt + 1 : stop;
}

// A content-type META tag: http-equiv="content-type" with a non-empty content.
bool isContentTypeMeta(const StringBuffer &clean, StringBuffer &content)
{
    // getAttrValue clears content before filling it, so one buffer can be reused for every tag; it
    // is filled even when the result is false.
    StringBuffer equiv;
    _voHtmlHelp::getAttrValue(clean, "http-equiv", equiv);
    _voHtmlHelp::getAttrValue(clean, "content", content);
    return equiv.equalsIgnoreCase("content-type") && !content.isEmpty();
}

} // namespace

// Example: "<p>x</p>" becomes "<html><head></head><body><p>x</p></body></html>". Before each
// insertion the uppercase spelling is rewritten to lowercase, because the insertion then searches
// for the lowercase form.
bool _voHtmlHelp::ensureHtmlHeadBody(StringBuffer &html)
{
    bool changed = false;
    if (!html.containsSubstringIgnoreCase("<html")) {
        html.prepend("<html>");
        changed = true;
    }
    if (!html.containsSubstringIgnoreCase("</html>")) {
        html.append("</html>");
        changed = true;
    }
    if (!html.containsSubstringIgnoreCase("<head")) {
        html.replaceFirst("<HTML>", "<html>", false);
        html.replaceFirst("<html>", "<html><head>", false);
        if (html.containsSubstringIgnoreCase("<body")) {
            html.replaceFirst("<BODY", "<body", false);
            html.replaceFirst("<body", "</head><body", false);
        } else {
            html.replaceFirst("</HTML>", "</html>", false);
            html.replaceFirst("<head>", "<head></head>", false);
        }
        changed = true;
    }
    // Also reached after the branch above, which adds no body tag when the text had none.
    if (!html.containsSubstringIgnoreCase("<body")) {
        html.replaceFirst("</HEAD>", "</head>", false);
        html.replaceFirst("</head>", "</head><body>", false);
        changed = true;
    }
    if (!html.containsSubstringIgnoreCase("</body>")) {
        html.replaceFirst("</HTML>", "</html>", false);
        html.replaceFirst("</html>", "</body></html>", false);
        changed = true;
    }
    return changed;
}

// The first head start tag is copied whole, attributes included, and replaced by itself followed
// by the new tag; "<head/>" becomes "<head>" first. For charset utf-8, "<head>" becomes
// "<head><META http-equiv="Content-Type" content="text/html;charset=utf-8">". Returns false when
// no head start tag closed by '>' exists or the replacement fails.
bool _voHtmlHelp::addCharsetMetaTag(StringBuffer &html, const char *charset, LogBase &log)
{
    bool verbose = log.isVerbose();
    LogContextExitor context(log, "addCharsetMetaTag", verbose);
    if (verbose)
        log.logData("charset", charset);
    ensureHtmlHeadBody(html);
    const char *head = safeStristr(html.getString(), "<head");
    const char *gt = head != nullptr ? std::strchr(head, '>') : nullptr;
    if (gt == nullptr)
        return false;
    StringBuffer headTag;
    headTag.appendN(head, static_cast<uint32_t>(gt + 1 - head));
    StringBuffer replacement;
    replacement.setFromSb(headTag);
    replacement.replaceFirst("/>", ">", false);
    replacement.append("<META http-equiv=\"Content-Type\" content=\"text/html;charset=");
    replacement.append(charset);
    replacement.append("\">");
    bool ok = html.replaceFirst(headTag.getString(), replacement.getString(), false);
    if (!ok && verbose)
        log.logError("Failed to replace HTML head tag.");
    return ok;
}

// META tags are tried in document order. A charset attribute is checked before an http-equiv one,
// and the first charset that is not wide ends the search. If the last tag tried gave a wide name,
// that name stays in charset unless an XML encoding replaces it.
void _voHtmlHelp::getCharsetFromHtml(const StringBuffer &html, StringBuffer &charset, LogBase & /*log*/)
{
    charset.clear();
    const char *text = html.getString();
    const char *p = text;
    StringBuffer raw;
    StringBuffer clean;
    while ((p = safeStristr(p, "<meta")) != nullptr) {
        const char *end;
        metaTagAt(p, raw, &end);
        p = end;
        cleanTag(raw.getString(), clean);
        getAttrValue(clean, "charset", charset);
        if (!charset.isEmpty()) {
            if (namesWideEncoding(charset))
                continue;
            return;
        }
        StringBuffer content;
        if (isContentTypeMeta(clean, content)) {
            const char *at = safeStristr(content.getString(), "CHARSET=");
            if (at != nullptr) {
                // Example: content "text/html; charset=iso-8859-1" gives "iso-8859-1". The value
                // is cut at the first '"' if it has one, else at ';', else at a space.
                charset.append(at + 8);
                if (charset.containsChar('"'))
                    charset.truncateAtFirstChar('"');
                else if (charset.containsChar(';'))
                    charset.truncateAtFirstChar(';');
                else
                    charset.truncateAtFirstChar(' ');
            } else {
                getAttrValue(clean, "CHARSET", charset);
            }
            if (namesWideEncoding(charset))
                continue;
            return;
        }
    }
    // Reached only when no META tag settled the charset. The search for encoding=" covers the
    // whole text, and a single-quoted encoding is not found.
    if (safeStristr(text, "<?xml ") != nullptr) {
        const char *enc = safeStristr(text, "encoding=\"");
        if (enc != nullptr) {
            StringBuffer declared(enc + 10);
            declared.truncateAtFirstChar('"');
            if (namesWideEncoding(declared))
                charset.clear();
            else
                charset.setFromSb(declared);
        }
    }
}

// html is rebuilt in out, because text points into html's buffer; takeSb moves the result in only
// after the loop. Tags with only a charset attribute are kept.
void _voHtmlHelp::removeCharsetMetaTags(StringBuffer &html)
{
    const char *text = html.getString();
    StringBuffer out;
    StringBuffer raw;
    StringBuffer clean;
    StringBuffer content;
    const char *p = text;
    const char *meta;
    while ((meta = safeStristr(p, "<meta")) != nullptr) {
        out.appendN(p, static_cast<uint32_t>(meta - p));
        const char *end;
        metaTagAt(meta, raw, &end);
        cleanTag(raw.getString(), clean);
        if (!isContentTypeMeta(clean, content))
            out.appendN(meta, static_cast<uint32_t>(end - meta));
        p = end;
    }
    out.append(p);
    html.takeSb(out);
}

// The double-quoted form is tried first, and name=' only when name=" is absent. A value with no
// closing quote runs to the end of the tag; value stays empty when neither form is found.
void _voHtmlHelp::getAttrValue(const StringBuffer &tag, const char *name, StringBuffer &value)
{
    value.clear();
    for (const char *opener : {"=\"", "='"}) {
        StringBuffer probe(name);
        probe.append(opener);
        const char *at = safeStristr(tag.getString(), probe.getString());
        if (at == nullptr)
            continue;
        const char *start = at + probe.getSize();
        const char *close = std::strchr(start, opener[1]);
        value.appendN(start, static_cast<uint32_t>(close != nullptr ? close - start : std::strlen(start)));
        value.trimWhitespace();
        value.replaceChar('\\', '/');
        return;
    }
}

// Example: <META http-equiv=Content-Type content="text/html; charset=x"> becomes <META
// http-equiv="Content-Type" content="text/html; charset=x">. Each unquoted value gets double
// quotes, or single quotes if it contains a double quote.
void _voHtmlHelp::cleanTag(const char *text, StringBuffer &out)
{
    out.clear();
    const char *p = text != nullptr ? std::strchr(text, '<') : nullptr;
    if (p == nullptr)
        return;
    ++p;
    out.appendChar('<');
    auto skipBlanks = [&p] {
        while (isAsciiBlank(*p))
            ++p;
    };
    skipBlanks();
    // A text with only a name returns "<name>"; a null text, or one with no '<', gives an empty
    // out.
    while (*p != '\0' && !isAsciiBlank(*p) && *p != '>')
        out.appendChar(*p++);
    skipBlanks();
    if (*p == '>') {
        out.appendChar('>');
        return;
    }
    int32_t valued = 0;
    for (;;) {
        StringBuffer piece(" ");
        while (*p == '"' || *p == '\'')
            ++p;
        while (*p != '\0' && !isAsciiBlank(*p) && *p != '>' && *p != '=')
            piece.appendChar(*p++);
        skipBlanks();
        char c = *p;
        // A letter right after a name means the attribute had no value; the name is kept and the
        // next piece starts.
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) {
            out.appendSb(piece);
            continue;
        }
        if (c == '>') {
            out.appendSb(piece);
            out.appendChar('>');
            break;
        }
        // End of text or any other character ends the tag: trailing blanks are trimmed and a '>'
        // is added if missing.
        if (c != '=') {
            out.trimWhitespace();
            if (out.lastChar() != '>')
                out.appendChar('>');
            break;
        }
        out.appendSb(piece);
        out.appendChar('=');
        ++p;
        skipBlanks();
        if (*p == '\\')
            ++p;
        char quote;
        if (*p == '"' || *p == '\'') {
            quote = *p++;
            out.appendChar(quote);
            // The scan stops at the matching quote unless a backslash comes before it. The &quot;
            // replacement then runs over all of out, not only this value.
            while (*p != '\0' && !(*p == quote && p[-1] != '\\'))
                out.appendChar(*p++);
            out.replaceAll("\\\"", "&quot;");
        } else {
            const char *start = p;
            while (*p != '\0' && *p != '\r' && *p != '\n' && *p != ' ' && *p != '>')
                ++p;
            bool hasDouble = std::memchr(start, '"', static_cast<size_t>(p - start)) != nullptr;
            quote = hasDouble ? '\'' : '"';
            out.appendChar(quote);
            out.appendN(start, static_cast<uint32_t>(p - start));
        }
        skipBlanks();
        if (*p == '"' || *p == '\'')
            ++p;
        // A trailing backslash is dropped so that it does not stand right before the added closing
        // quote.
        if (out.lastChar() == '\\')
            out.shorten(1);
        out.appendChar(quote);
        skipBlanks();
        if (*p == '>') {
            out.appendChar('>');
            break;
        }
        if (++valued >= kMaxValuedAttributes)
            break;
    }
    out.removeChar('\r');
    out.replaceChar('\n', ' ');
}

} // namespace vorlane
