// "Password Security": asks for the password of a protected configuration and checks it against
// the configuration's stored password check.
#pragma once

#include "platform/framework/FrameworkString.h"
#include "plugin/ui/DialogModel.h"

class CDlgPassword : public ui::DialogModel {
public:
    enum : int { IDD = 4037, kPassword = 4039 };

    CDlgPassword();

    CStringA m_expectedDigest; // the configuration's "MD5" key: its password check
    CStringA m_password;       // what was typed (trimmed), after OK

protected:
    void OnOK() override;
};

// Runs the prompt for a configuration's password check; true when the right password was typed.
bool AskConfigurationPassword(const CStringA &check);
