/*
 * Collects the "##name##" placeholders of a record's subject and body into a map and searches the
 * document's pages for each name as a regular expression. It then replaces each "##name##" token
 * by the value found. FindPlaceholderValues builds and fills config.ExtractedFields, and
 * ReplacePlaceholders applies whatever map it is given.
 */
#include "plugin/mailjob/MessageTemplates.h"

#include "plugin/document/AcrobatDoc.h"
#include "plugin/document/PageQueries.h"
#include "plugin/document/RegularExpression.h"
#include "plugin/document/TextSearchRule.h"
#include "plugin/shell/HostAccess.h"

namespace {

// \K drops the leading "##" from the match and the lookahead leaves the closing one unconsumed, so
// a text holding "##Invoice \d+##" yields the name "Invoice \d+". Spaces are allowed in a name,
// but tabs and line breaks are not.
const char16_t kPlaceholderPattern[] = u"##\\K[\\S ]+(?=##)";

void showInvalidExpression(const CStringW &name) {
    CStringA text;
    text.Format("Invalid search expression: %s", CStringA(name).GetString());
    // The alert is shown only when the host's tables are ready, and it runs inside HostGuard.
    if (HostTablesReady())
        HostGuard([&] { gAcroViewHFT->AVAlertNote(text); });
}

} // namespace

bool CollectPlaceholders(const CArray<CStringW> &texts, CMapStringToStringW &placeholders, bool validate) {
    // The map is cleared first, so a false return leaves only the names found before the failure.
    placeholders.RemoveAll();
    CRegularExpression re;
    if (!re.CompileNoCase(kPlaceholderPattern))
        return false;
    for (const CStringW &text : texts) {
        if (text.IsEmpty())
            continue;
        CArray<CStringW> names;
        re.FindAll(text, names);
        for (const CStringW &name : names) {
            if (validate && !IsValidRegularExpressionW(name)) {
                showInvalidExpression(name);
                return false;
            }
            // A name found twice is entered once, and its existing value is not overwritten.
            if (!placeholders.PLookup(name))
                placeholders.SetAt(name, CStringW());
        }
    }
    return true;
}

bool BuildPlaceholderMap(const CMailDocumentCommand &config, CEmailDescription &record, CMapStringToStringW &placeholders) {
    // The template is used only when the subject is empty, so a record's own subject is kept and
    // its placeholders are collected.
    if (record.Subject.IsEmpty())
        record.Subject = config.EmailSubjectW;
    CArray<CStringW> texts;
    texts.Add(record.Body);
    texts.Add(record.Subject);
    return CollectPlaceholders(texts, placeholders, false);
}

bool ReplacePlaceholders(const CMailDocumentCommand &, CEmailDescription &record, const CMapStringToStringW &placeholders) {
    POSITION pos = placeholders.GetStartPosition();
    while (pos) {
        CStringW name, value;
        placeholders.GetNextAssoc(pos, name, value);
        // The token is rebuilt from the name, so the name "Invoice \d+" is replaced wherever
        // "##Invoice \d+##" appears.
        CStringW token = u"##" + name + u"##";
        record.Subject.Replace(token, value);
        record.Body.Replace(token, value);
    }
    return true;
}

bool FindPlaceholderValues(CMailDocumentCommand &config, CAcrobatDoc &doc, int firstPage, int lastPage,
                           CEmailDescription &record) {
    CMapStringToStringW &placeholders = config.ExtractedFields;
    // When collecting fails or finds no placeholder, there is nothing to search and the result is
    // true.
    if (!BuildPlaceholderMap(config, record, placeholders) || placeholders.IsEmpty())
        return true;
    CArray<CSearchString> list;
    POSITION pos = placeholders.GetStartPosition();
    while (pos) {
        CStringW name, value;
        placeholders.GetNextAssoc(pos, name, value);
        if (IsValidRegularExpressionW(name)) // the others are not searched and stay empty
            list.Add(CSearchString{name, true, false, reinterpret_cast<void *>(intptr_t(list.GetSize()))});
    }
    if (list.IsEmpty())
        return true;
    bool result = true;
    CArray<CFindTextEntryW> hits;
    // HostGuard's result and the search's own result must both be true for success.
    bool completed = HostGuard([&] {
        result = doc.FindTextMatches(firstPage, lastPage, nullptr, config.SearchAnnots != 0, list, hits);
    });
    // Hits come page by page: the last match on the last page that has one wins.
    for (const CFindTextEntryW &hit : hits)
        placeholders.SetAt(hit.source, hit.text);
    return completed && result;
}
