// The editor of one outgoing e-mail: its To, CC and BCC recipients, subject and message text.
#pragma once

#include "plugin/mailjob/EmailDescription.h"
#include "plugin/ui/DialogModel.h"

class CDlgEditEmailMessage : public ui::DialogModel {
public:
    enum : int { kTemplate = 4009, kTo = 4007, kCc = 4008, kBcc = 4009, kMessage = 4151, kSubject = 4152 };
    CDlgEditEmailMessage();

    CEmailDescription *Email = nullptr;
    CStringA ToText, CcText, BccText;

protected:
    void OnInitDialog() override;
    void OnOK() override;
};
