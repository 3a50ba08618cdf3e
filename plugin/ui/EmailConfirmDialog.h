// The review of a mail job's outgoing e-mails before anything is sent: one row per e-mail, ticked
// when it goes out; recipients corrected in place, a preview with further editing, sorting, copies
// of the documents of unticked e-mails, and exports as .eml files, a text file or the clipboard.
// Passwords show as a mask until the user asks to see them.
#pragma once

#include "plugin/mailjob/EmailDescription.h"
#include "plugin/mailjob/RunUserInterface.h"
#include "plugin/ui/DialogModel.h"

class CEmailConfirmDialog : public CDlgEmailConfirm, public ui::DialogModel {
public:
    enum : int {
        kTemplate = 4004,
        kList = 4000,
        kLabel = 4012,
        kShowDetails = 4017,
        kCopyUnchecked = 4105,
        kSelectAll = 32771,
        kUnselectAll = 32772,
        kToggleSelection = 32777,
        kSortTo = 32774,
        kSortCc = 32778,
        kSortBcc = 32779,
        kSortSubject = 32775,
        kSortDocument = 32776,
        kExportEml = 32781,
        kExportText = 32773,
        kCopyClipboard = 32780,
        kRevealPasswords = 32790,
    };
    enum Icon : int { kNoRecipient = 0, kRecipients = 1, kNoSubject = 2, kProtected = 3, kNotProtected = 4 };
    static const char kPasswordMask[];

    CEmailConfirmDialog();
    int DoModal() override { return ui::DialogModel::DoModal(); }

    // The e-mail a row shows.
    CEmailDescription *RowEmail(int row) const;
    void FillList();
    void SortBy(int key);
    int ColumnUnit() const { return m_columnUnit; }
    bool PasswordsRevealed() const { return m_revealPasswords; }

    // Width and height the dialog opens with, kept while the plug-in is loaded.
    static int SavedWidth, SavedHeight;

protected:
    void OnInitDialog() override;
    void OnOK() override;
    void OnCancel() override;

private:
    void OnShowDetails();
    void OnEndLabelEdit(const ui::Event &e);
    void OnDblClk();
    void OnCopyUnchecked();
    void SetAllChecks(int how);
    void ExportText();
    void CopyToClipboard();
    void ExportEml();
    void SetColumns();
    void RememberSize();
    CStringA RowToText(int row) const;

    bool m_showPassword = false;
    bool m_revealPasswords = false;
    bool m_filling = false;
    bool m_securityOn = false;
    bool m_globalPasswordSet = false;
    bool m_perDocumentPassword = false;
    int m_columnUnit = 0;
    int m_width = 0, m_height = 0;
};

// Writes one e-mail as an .eml file "Message N, to TO.eml" (made unique) in the folder, with the
// document and the configuration's attachments; the To text is made safe as a file name so the
// file stays inside the folder. False, writing nothing, when an attachment cannot be added.
bool SaveEmailAsEml(const CMailDocumentCommand *config, const CEmailDescription &email, int index,
                    const CStringA &folder, bool html, CStringA *writtenPath = nullptr);
