// Keeps the charset an HTML text declares in agreement with the charset its e-mail part is sent
// in: reads the declared charset, removes the declaring META tags, adds one naming the part's
// charset, and completes a text that lacks its html, head or body elements. No state.
#pragma once

namespace vorlane {

class LogBase;
class StringBuffer;

class _voHtmlHelp {
public:
    _voHtmlHelp() = default;
    virtual ~_voHtmlHelp() = default;

    // Adds missing html, head and body elements; true when anything was added.
    static bool ensureHtmlHeadBody(StringBuffer &html);
    // Completes the elements and puts a charset META tag right after the head start tag.
    static bool addCharsetMetaTag(StringBuffer &html, const char *charset, LogBase &log);
    // The charset named by the META tags or the XML declaration, or empty.
    static void getCharsetFromHtml(const StringBuffer &html, StringBuffer &charset, LogBase &log);
    // Removes the content-type META tags (http-equiv with a content); charset-only tags stay.
    static void removeCharsetMetaTags(StringBuffer &html);

    // The tag at the first '<' of text with every attribute value in quotes.
    static void cleanTag(const char *text, StringBuffer &out);
    // The value of name="..." (or name='...') in a tag, trimmed, backslashes turned to '/'.
    static void getAttrValue(const StringBuffer &tag, const char *name, StringBuffer &value);
};

} // namespace vorlane
