// "Email Settings" of the mail-client script method: the account to send from (none: the mail
// client's default account) and a test e-mail sent through the test script beside the plug-in.
#pragma once

#include "platform/framework/FrameworkString.h"
#include "plugin/ui/DialogModel.h"

class CDlgEnterEmailAddress : public ui::DialogModel {
public:
    enum : int { IDD = 4053, kGroup = 4146, kAddress = 4145, kDefaultAccount = 4095, kSendTest = 4148 };
    // The test script's file name in the plug-in's folder.
    static constexpr const char *kTestScriptName = "send_email.py";

    CDlgEnterEmailAddress();
    void OnSendTestEmail();

    // Set by the caller before DoModal; after OK the address, or empty with the default account.
    CStringA m_address;
    bool m_defaultAccount = false;

protected:
    void OnInitDialog() override;
    void OnOK() override;
};
