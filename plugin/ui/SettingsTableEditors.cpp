#include "plugin/ui/SettingsTableEditors.h"

#include "plugin/mailjob/RunUserInterface.h"
#include "plugin/shell/WindowServices.h"

namespace ui {

namespace {

bool notAvailable() {
    Windows().messageBox("This editor is not available in this installation.", "Dispatchery", MB_OK | MB_ICONEXCLAMATION);
    return false;
}

} // namespace

SettingsTableEditors &TableEditors() {
    static SettingsTableEditors editors;
    return editors;
}

bool EditBlockedEmails(CMapStringToString &blocked) {
    return TableEditors().blockedEmails ? TableEditors().blockedEmails(blocked) : notAvailable();
}

bool EditFilenameMapping(CStringListMap &mapping) {
    return TableEditors().filenameMapping ? TableEditors().filenameMapping(mapping) : notAvailable();
}

bool EditKeywordMapping(CKeywordDictionary &dictionary, const KeywordEditorTexts &texts) {
    return TableEditors().keywordMapping ? TableEditors().keywordMapping(dictionary, texts) : notAvailable();
}

bool EditFilePasswords(CMapStringToStringW &filePasswords) {
    return TableEditors().filePasswords ? TableEditors().filePasswords(filePasswords) : notAvailable();
}

bool EditAttachments(CArray<CFileAttachment> &attachments) {
    return TableEditors().attachments ? TableEditors().attachments(attachments) : notAvailable();
}

void ShowErrorReport(const std::string &text) {
    if (TableEditors().errorReport)
        TableEditors().errorReport(text);
    else
        Windows().messageBox(text, "Dispatchery", MB_OK | MB_ICONEXCLAMATION);
}

} // namespace ui
