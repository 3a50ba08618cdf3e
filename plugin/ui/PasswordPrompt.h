// The password prompt of a protected configuration: OK only with the password that fits the
// configuration's stored check.
#pragma once

#include "platform/framework/FrameworkString.h"
#include "plugin/ui/DialogModel.h"

class CDlgPassword : public ui::DialogModel {
public:
    enum : int { kTemplate = 4037, kPassword = 4039 };
    CDlgPassword();

    CStringA ExpectedDigest;
    CStringA Password;

protected:
    void OnOK() override;
};
