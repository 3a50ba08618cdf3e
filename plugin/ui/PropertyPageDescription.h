// The first settings page: the configuration's name, description and settings password.
#pragma once

#include "platform/framework/FrameworkString.h"
#include "plugin/ui/PropertySheet.h"

class CMailDocumentCommand;

class CPropertyPageDescription : public ui::PropertyPageModel {
public:
    enum : int { IDD = 4036, kName = 4040, kDescription = 4107, kProtect = 4095, kPassword = 4039, kRetype = 4041 };

    CPropertyPageDescription();
    void SetConfiguration(CMailDocumentCommand *config) { m_config = config; }

protected:
    void OnInitDialog() override;
    bool CanApply() override;
    void OnOK() override;

private:
    void updateControls();

    CMailDocumentCommand *m_config = nullptr;
    // Set once the user typed into either password field: a stored password counts as kept only
    // while both fields are untouched (they never show the stored check itself).
    bool m_passwordEdited = false;
    CStringA m_newCheck;
};
