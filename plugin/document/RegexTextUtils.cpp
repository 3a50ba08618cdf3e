/*
 * Builds both text tests on CRegularExpression: the PDF path check compiles its pattern without
 * case, and blank-line collapsing runs two ReplaceAll passes over the text.
 */
#include "plugin/document/RegexTextUtils.h"

#include "plugin/document/RegularExpression.h"

bool IsPdfPathW(const CStringW &path) {
    CRegularExpression re;
    return re.CompileNoCase(u"\\A(?:[A-Z]:)?(\\\\[^:*?<>|\"]+)+\\.pdf\\z") && re.IsMatch(path, 0);
}

void CollapseBlankLinesW(CStringW &text) {
    CRegularExpression runs, ends;
    CStringW result;
    if (runs.CompilePattern(u"((\\r\\n)+[ \\t]*(\\r\\n)+)+|(\\r+[ \\t]*\\r+)|(\\n+[ \\t]*\\n+)", 0)) {
        runs.ReplaceAll(u"\r", text, result);
        // ReplaceAll sets result to text before matching, so a pass that finds nothing leaves the
        // text unchanged.
        text = result;
    }
    if (ends.CompilePattern(u"(\\A[ \\t]*[\\r\\n]+)|([\\r\\n]+[ \\t]*\\z)", 0)) {
        ends.ReplaceAll(u"", text, result);
        text = result;
    }
}
