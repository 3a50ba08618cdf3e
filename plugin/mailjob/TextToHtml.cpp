/*
 * Produces an HTML body from plain text character by character, escaping markup characters and
 * turning whitespace into entities and line breaks.
 */
#include "plugin/mailjob/TextToHtml.h"

void ConvertTextToHtml(const CStringW &body, CStringW &result) {
    result.Empty();
    // The markers are found anywhere in the body and remain in the output text themselves.
    const bool noWhiteSpace = body.Find(u"tolvane-nowhitespace") >= 0;
    const bool noBreaks = body.Find(u"tolvane-nobreaks") >= 0;
    const bool wrapped = body.Find(u"tolvane-html") < 0;
    if (wrapped)
        result += u"<html><body>";
    for (int i = 0; i < body.GetLength(); ++i) {
        // Carriage returns are copied unchanged; only line feeds become breaks, so a CRLF body
        // keeps its CR before each "<br />".
        const char16_t c = body[i];
        if (c == u'&')
            result += u"&amp;";
        else if (c == u'<')
            result += u"&lt;";
        else if (c == u'>')
            result += u"&gt;";
        else if (c == u'\t' && !noWhiteSpace)
            result += u"&nbsp;&nbsp;&nbsp;";
        else if (c == u'\n' && !noBreaks)
            result += u"<br />";
        else if (c == u' ' && !noWhiteSpace)
            result += u"&nbsp;";
        else
            result.AppendChar(c);
    }
    if (wrapped)
        result += u"</body></html>";
}
