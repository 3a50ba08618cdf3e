#include "plugin/mailjob/MessageTemplates.h"

#include "plugin/document/RegularExpression.h"
#include "plugin/shell/HostAccess.h"

namespace {

const char16_t kPlaceholderPattern[] = u"##\\K[\\S ]+(?=##)";

void showInvalidExpression(const CStringW &name) {
    CStringA text;
    text.Format("Invalid search expression: %s", CStringA(name).GetString());
    if (HostTablesReady())
        HostGuard([&] { gAcroViewHFT->AVAlertNote(text); });
}

} // namespace

bool CollectPlaceholders(const CArray<CStringW> &texts, CMapStringToStringW &placeholders, bool validate) {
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
            if (!placeholders.PLookup(name))
                placeholders.SetAt(name, CStringW());
        }
    }
    return true;
}

bool BuildPlaceholderMap(const CMailDocumentCommand &config, CEmailDescription &record, CMapStringToStringW &placeholders) {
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
        CStringW token = u"##" + name + u"##";
        record.Subject.Replace(token, value);
        record.Body.Replace(token, value);
    }
    return true;
}
