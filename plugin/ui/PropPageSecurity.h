// The sixth settings page: password protection of every e-mailed document, where the open
// password comes from, the permissions and the encryption level, and the tables of file and
// keyword passwords.
#pragma once

#include "plugin/ui/PropertySheet.h"

class CMailDocumentCommand;

class CPropPageSecurity : public ui::PropertyPageModel {
public:
    enum : int {
        IDD = 4016,
        kProtect = 4044,
        kOpenPassword = 4039,
        kOpenRepeat = 4040,
        kPermPassword = 4041,
        kPermRepeat = 4042,
        kChanges = 4046,
        kPrinting = 4047,
        kCopy = 4048,
        kSource = 4061,
        kHelp = 4013,
        kFilePasswords = 4118,
        kFilePasswordCount = 4119,
        kEncryption = 4130,
        kKeywordPasswords = 4120,
        kKeywordPasswordCount = 4121,
    };
    enum : int { kChangesAll = 0, kChangesNone = 1, kChangesForms = 2 };
    enum : int { kPrintNone = 0, kPrintLow = 1, kPrintHigh = 2 };

    CPropPageSecurity();
    void SetConfiguration(CMailDocumentCommand *config) { m_config = config; }
    void UpdateControls();

protected:
    void OnInitDialog() override;
    void OnOK() override;

private:
    void editFilePasswords();
    void editKeywordPasswords();

    CMailDocumentCommand *m_config = nullptr;
};
