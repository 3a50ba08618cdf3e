// Keeps the charset an HTML text declares in agreement with the charset its e-mail part is
// sent in: reads the declared charset, removes content-type META tags, adds one, and completes
// a text that lacks its html, head or body elements.
#pragma once

#include "lib/core/StringBuffer.h"

namespace vorlane {

class LogBase;

class _voHtmlHelp {
public:
    _voHtmlHelp() = default;
    virtual ~_voHtmlHelp() = default;

    // True when anything was added.
    static bool ensureHtmlHeadBody(StringBuffer &html);
    static bool addCharsetMetaTag(StringBuffer &html, const char *charsetName, LogBase &log);
    static void getCharsetFromHtml(const StringBuffer &html, StringBuffer &out, LogBase &log);
    static void removeCharsetMetaTags(StringBuffer &html);

    // The tag at the first '<' of the text with every attribute value in quotes.
    static void cleanTag(const char *tag, StringBuffer &out);
    static void getAttrValue(const StringBuffer &tag, const char *name, StringBuffer &out);
};

} // namespace vorlane
