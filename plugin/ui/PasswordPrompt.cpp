/*
 * Asks for the password of a protected configuration and lets OK through only when the entry
 * passes the stored check. The caller sets ExpectedDigest before running the dialog; after OK,
 * Password holds the entry as it was checked, trimmed.
 */
#include "plugin/ui/PasswordPrompt.h"

#include "plugin/mailjob/PasswordCheck.h"
#include "plugin/shell/UiUtilities.h"
#include "plugin/shell/WindowServices.h"

using hostwin::ControlKind;
using ui::MakeControl;

namespace {

hostwin::DialogTemplate PasswordTemplate() {
    hostwin::DialogTemplate t;
    t.id = CDlgPassword::kTemplate;
    t.caption = "Password Security";
    t.width = 240;
    t.height = 110;
    t.controls = {
        MakeControl(-1, ControlKind::Group, "Enter Password"),
        MakeControl(-2, ControlKind::Icon, "question"),
        MakeControl(-3, ControlKind::Static, "These settings are password protected. Please enter a password below:"),
        MakeControl(-4, ControlKind::Static, "Password:"),
        MakeControl(CDlgPassword::kPassword, ControlKind::Edit, {}, hostwin::kPassword | hostwin::kBorder),
        MakeControl(ui::kIdOk, ControlKind::DefaultButton, "OK"),
        MakeControl(ui::kIdCancel, ControlKind::Button, "Cancel"),
    };
    return t;
}

} // namespace

CDlgPassword::CDlgPassword() : DialogModel(PasswordTemplate()) {}

// An empty entry or a failed check shows a warning and returns without closing, so the user can
// try again or cancel. The text is trimmed before the check, so leading and trailing spaces never
// count.
void CDlgPassword::OnOK() {
    Password = AnsiFromControl(text(kPassword));
    Password.Trim();
    if (Password.IsEmpty()) {
        Windows().messageBox("Please enter a password in order to continue.", "", hostwin::kMbOk | hostwin::kMbIconWarning);
        return;
    }
    if (!VerifyPasswordCheck(Password, ExpectedDigest)) {
        Windows().messageBox("The password is incorrect. Please enter another password.", "",
                             hostwin::kMbOk | hostwin::kMbIconWarning);
        return;
    }
    EndDialog(ui::kIdOk);
}
