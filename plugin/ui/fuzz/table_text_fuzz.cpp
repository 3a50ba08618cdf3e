// The table editors' rebuild on any text: whatever a first OK stored, showing it and pressing OK
// again stores the same (for the password tables, whose passwords must come back as they were).
// Every editor's rebuild must also take any text without reading out of bounds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "plugin/ui/MapFilenamesToEmailsDialog.h"
#include "plugin/ui/MapKeywordsToEmailsDialog.h"
#include "plugin/ui/PasswordAssociationDialog.h"
#include "plugin/ui/TableFiles.h"

namespace {

bool same(const CMapStringToStringW &a, const CMapStringToStringW &b) {
    if (a.GetCount() != b.GetCount())
        return false;
    POSITION pos = a.GetStartPosition();
    while (pos) {
        CStringW k, v;
        a.GetNextAssoc(pos, k, v);
        const CStringW *other = b.PLookup(k);
        if (!other || *other != v)
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const CStringW text = tables::ToEditorLineBreaks(
        CStringW(framework::Utf8ToWide(std::string(reinterpret_cast<const char *>(data), size))));

    CStringListMap addresses;
    ui::CDlgMapFilenamesToEmails::RebuildTable(text, addresses);
    ui::CDlgMapFilenamesToEmails::BuildText(addresses);

    CMapStringToStringW first, second, third;
    ui::CDlgPasswordAssociation::RebuildTable(text, first);
    ui::CDlgPasswordAssociation::RebuildTable(tables::ToEditorLineBreaks(ui::CDlgPasswordAssociation::BuildText(first)),
                                              second);
    ui::CDlgPasswordAssociation::RebuildTable(tables::ToEditorLineBreaks(ui::CDlgPasswordAssociation::BuildText(second)),
                                              third);
    if (!same(second, third))
        std::abort();

    CKeywordDictionary keywords, shown;
    CStringW invalid;
    ui::CDlgMapKeywordsToEmails::RebuildEntries(text, true, keywords, invalid);
    ui::CDlgMapKeywordsToEmails::RebuildEntries(text, false, keywords, invalid);
    ui::CDlgMapKeywordsToEmails::RebuildEntries(
        tables::ToEditorLineBreaks(ui::CDlgMapKeywordsToEmails::BuildText(keywords, true)), false, shown, invalid);
    if (!same(keywords.m_entries, shown.m_entries))
        std::abort();

    tables::MaskSecondFields(text);
    return 0;
}
