// "Internet E-Mail Server Settings": the SMTP server, logon, sender identity, authentication and
// encryption of a configuration's account, three provider presets, and a test that sends a real
// message through the library's mail manager.
#pragma once

#include "platform/framework/FrameworkString.h"
#include "plugin/ui/DialogModel.h"

class CDlgSMTPAccountSettings : public ui::DialogModel {
public:
    enum : int {
        IDD = 4015,
        kServer = 4036,
        kPort = 4037,
        kUser = 4038,
        kPassword = 4039,
        kName = 4040,
        kEmail = 4041,
        kReplyTo = 4044,
        kAuth = 4042,
        kConnection = 4130,
        kTest = 4043,
        kGmail = 4111,
        kHotmail = 4112,
        kOffice365 = 4113,
    };

    CDlgSMTPAccountSettings();

    // Reads the controls into the fields and checks them; false after telling the user what is
    // missing (the first problem only).
    bool ValidateFields();
    void OnTestAccount();

    // The fields the caller sets before DoModal and reads after OK.
    CStringA m_server;
    int m_port = 25;
    CStringA m_user;
    CStringA m_password;
    CStringA m_name;
    CStringA m_email;
    CStringA m_replyTo;
    int m_auth = 0;       // 5 auto, 0 none, 2 login, 3 plain
    int m_connection = 0; // 0 none, 1 SSL from the first byte, 2 STARTTLS
    // Why the stored password is not in the password field (it could not be deciphered); told in
    // place of asking for a password. Empty when there is no such password.
    CStringA m_passwordProblem;

protected:
    void OnInitDialog() override;
    void OnOK() override;

private:
    void preset(const char *host);
};
