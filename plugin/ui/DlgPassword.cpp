/*
 * Prompts for a protected configuration's password. OnOK trims what was typed and stores it in
 * m_password. It closes the dialog with OK only when VerifyPasswordCheck accepts that password
 * against m_expectedDigest. AskConfigurationPassword sets the check, runs the dialog modally and
 * reports whether it ended with OK, so Cancel gives false.
 */
#include "plugin/ui/DlgPassword.h"

#include "plugin/mailjob/PasswordCheck.h"
#include "plugin/mailjob/RunUserInterface.h"
#include "plugin/shell/WindowServices.h"
#include "plugin/ui/SettingsControls.h"

namespace {

hostwin::DialogTemplate passwordTemplate() {
    using K = ui::ControlKind;
    ui::TemplateBuilder b(CDlgPassword::IDD, "Password Security", 220, 100);
    b.group("Enter Password")
        .picture("locked")
        .label("These settings are password protected. Please enter a password below:")
        .label("Password:")
        .add(CDlgPassword::kPassword, K::Edit, "", hostwin::kPassword)
        .add(ui::kIdOk, K::DefaultButton, "OK")
        .add(ui::kIdCancel, K::Button, "Cancel");
    return b.take();
}

} // namespace

CDlgPassword::CDlgPassword() : DialogModel(passwordTemplate()) {}

void CDlgPassword::OnOK() {
    m_password = ui::TextToNarrow(ui::Trimmed(text(kPassword)));
    // An empty or all-blank entry keeps the dialog open with a warning. A wrong password does the
    // same below, so OK never closes the dialog without a match.
    if (m_password.IsEmpty()) {
        Windows().messageBox("Please enter a password in order to continue.", "Dispatchery", MB_OK | MB_ICONEXCLAMATION);
        return;
    }
    if (!VerifyPasswordCheck(m_password, m_expectedDigest)) {
        Windows().messageBox("The password is incorrect. Please enter another password.", "Dispatchery",
                             MB_OK | MB_ICONEXCLAMATION);
        return;
    }
    EndDialog(ui::kIdOk);
}

bool AskConfigurationPassword(const CStringA &check) {
    CDlgPassword dialog;
    dialog.m_expectedDigest = check;
    return dialog.DoModal() == ui::kIdOk;
}
