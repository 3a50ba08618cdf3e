/*
 * Opens the editors for the configuration's tables. Each function first looks for a replacement in
 * the shared TableEditors record and, when one is set, returns its result without showing any
 * dialog. Blocked addresses and attachments are copied into the dialog and copied back only on OK,
 * so Cancel leaves the caller's table as it was. The file-name and file-password dialogs get a
 * pointer to the caller's table itself. The keyword editor is set up for passwords or addresses
 * before any non-empty text overrides its own.
 */
#include "plugin/ui/SettingsTableEditors.h"

#include "plugin/ui/BlockedEmailsDialog.h"
#include "plugin/ui/EditAttachmentsDialog.h"
#include "plugin/ui/MapFilenamesToEmailsDialog.h"
#include "plugin/ui/MapKeywordsToEmailsDialog.h"
#include "plugin/ui/PasswordAssociationDialog.h"
#include "plugin/ui/ReportDialogs.h"

namespace ui {

// A function-local static is created on first use and shared by every caller; tests set its
// members through this reference.
SettingsTableEditors &TableEditors() {
    static SettingsTableEditors editors;
    return editors;
}

bool EditBlockedEmails(CMapStringToString &blocked) {
    if (TableEditors().blockedEmails)
        return TableEditors().blockedEmails(blocked);
    CDlgBlockedEmails dialog;
    // The dialog works on a copy, so the caller's map changes only at the assignment after OK.
    dialog.m_blockedEmails = blocked;
    if (dialog.DoModal() != kIdOk)
        return false;
    blocked = dialog.m_blockedEmails;
    return true;
}

bool EditFilenameMapping(CStringListMap &mapping) {
    if (TableEditors().filenameMapping)
        return TableEditors().filenameMapping(mapping);
    CDlgMapFilenamesToEmails dialog;
    // The dialog gets the caller's map itself rather than a copy.
    dialog.m_pMap = &mapping;
    return dialog.DoModal() == kIdOk;
}

bool EditKeywordMapping(CKeywordDictionary &dictionary, const KeywordEditorTexts &texts) {
    if (TableEditors().keywordMapping)
        return TableEditors().keywordMapping(dictionary, texts);
    CDlgMapKeywordsToEmails dialog;
    // The texts are set after this setup call, so a non-empty text wins over anything the setup
    // put in place; an empty one keeps the dialog's own.
    if (texts.passwordMode)
        dialog.SetupForPasswords(dictionary);
    else
        dialog.SetupForAddresses(dictionary);
    if (!texts.caption.empty())
        dialog.m_caption = texts.caption.c_str();
    if (!texts.instruction.empty())
        dialog.m_instruction = texts.instruction.c_str();
    if (!texts.example.empty())
        dialog.m_example = texts.example.c_str();
    if (!texts.helpTopic.empty())
        dialog.m_helpTopic = texts.helpTopic;
    return dialog.DoModal() == kIdOk;
}

bool EditFilePasswords(CMapStringToStringW &filePasswords) {
    if (TableEditors().filePasswords)
        return TableEditors().filePasswords(filePasswords);
    CDlgPasswordAssociation dialog;
    dialog.m_pMap = &filePasswords;
    return dialog.DoModal() == kIdOk;
}

bool EditAttachments(CArray<CFileAttachment> &attachments) {
    if (TableEditors().attachments)
        return TableEditors().attachments(attachments);
    CDlgEditAttachments dialog;
    // Copied in and copied back only on OK, as with the blocked addresses.
    dialog.m_attachments.Copy(attachments);
    if (dialog.DoModal() != kIdOk)
        return false;
    attachments.Copy(dialog.m_attachments);
    return true;
}

void ShowErrorReport(const std::string &text) {
    // With a replacement in place, no dialog is shown.
    if (TableEditors().errorReport) {
        TableEditors().errorReport(text);
        return;
    }
    CDlgErrorReportText dialog;
    dialog.ReportText = text.c_str();
    // The dialog's result is not used, since a report has nothing to confirm.
    dialog.DoModal();
}

} // namespace ui
