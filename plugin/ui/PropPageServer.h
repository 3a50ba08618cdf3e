// The third settings page: how a configuration sends (an SMTP server, or the user's mail client
// by its three methods), the SMTP account summary and dialog, the settings or test of the other
// methods, the pacing of groups of e-mails, the attempts per e-mail and two grouping options.
// The method, the pacing lists (on a radio click) and the accounts reach the configuration at
// once and stay when the sheet is cancelled.
#pragma once

#include "plugin/ui/PropertySheet.h"

class CMailDocumentCommand;

class CPropPageServer : public ui::PropertyPageModel {
public:
    enum : int {
        IDD = 107,
        kMailClient = 4018,
        kSmtp = 4019,
        kMethod = 4144,
        kMethodSettings = 4120,
        kSenderText = 4147,
        kWarningIcon = 4124,
        kWarningText = 4123,
        kSummary = 4035,
        kEditAccount = 4022,
        kHelp = 4066,
        kPause = 4094,
        kGroupSize = 4140,
        kRetries = 4132,
        kMultipleFiles = 4095,
        kSeparateEmails = 4121,
    };
    enum : int { kTransportSmtp = 0, kTransportSimpleMapi = 1, kTransportExtendedMapi = 2, kTransportOutlook = 3 };

    CPropPageServer();
    void SetConfiguration(CMailDocumentCommand *config) { m_config = config; }

    void UpdateMethodControls();
    void UpdateServerSummary();
    // The tests of the mail-client methods (MailClientTests.cpp).
    void RunMapiDiagnostic();
    void TestExtendedMapi();

protected:
    void OnInitDialog() override;
    bool CanApply() override;
    void OnOK() override;

private:
    void storeLists();
    void chooseRadio(int id);
    void editSmtpAccount();
    void methodSettings();

    CMailDocumentCommand *m_config = nullptr;
};
