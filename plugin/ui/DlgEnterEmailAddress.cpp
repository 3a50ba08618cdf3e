/*
 * Runs the email settings dialog: either an explicit sender address or the default account, plus a
 * button that sends a test message. The default-account check box disables the address field. OK
 * trims and validates the address before storing it in m_address; with the default account it
 * leaves m_address empty. The test runs the script beside the plug-in through the transport
 * interpreter under a time limit, passing the address and the sendmail program as separate
 * arguments.
 */
#include "plugin/ui/DlgEnterEmailAddress.h"

#include "plugin/document/RegularExpression.h"
#include "plugin/mailjob/Messenger.h"
#include "plugin/mailjob/OutlookTransport.h"
#include "plugin/mailjob/RunUserInterface.h"
#include "plugin/shell/DispatcheryApp.h"
#include "plugin/shell/PathUtils.h"
#include "plugin/shell/ProcessRunner.h"
#include "plugin/shell/WindowServices.h"
#include "plugin/ui/SettingsControls.h"

namespace {

hostwin::DialogTemplate dialogTemplate() {
    using K = ui::ControlKind;
    ui::TemplateBuilder b(CDlgEnterEmailAddress::IDD, "Email Settings", 280, 140);
    b.add(CDlgEnterEmailAddress::kGroup, K::Group, "Email Settings")
        .label("Enter email address to send emails from:")
        .add(CDlgEnterEmailAddress::kAddress, K::Edit)
        .add(CDlgEnterEmailAddress::kDefaultAccount, K::CheckBox, "Send emails from a default email account configured in Microsoft Outlook")
        .label("You can use any email account that is present in your copy of Microsoft Outlook. ")
        .add(CDlgEnterEmailAddress::kSendTest, K::Button, "Send Test Email Message...")
        .add(ui::kIdOk, K::DefaultButton, "OK")
        .add(ui::kIdCancel, K::Button, "Cancel");
    return b.take();
}

void tell(const std::string &text) { Windows().messageBox(text, "Dispatchery", MB_OK | MB_ICONEXCLAMATION); }

bool isAddress(const std::string &text) { return IsValidEmailAddressW(ui::TextToWide(text)); }

} // namespace

CDlgEnterEmailAddress::CDlgEnterEmailAddress() : DialogModel(dialogTemplate()) {
    // The click is applied before this handler, so isChecked gives the state after the click, and
    // only one source of the sender stays editable.
    on(kDefaultAccount, ui::EventKind::Click, [this](const ui::Event &) { enable(kAddress, !isChecked(kDefaultAccount)); });
    on(kSendTest, ui::EventKind::Click, [this](const ui::Event &) { OnSendTestEmail(); });
}

void CDlgEnterEmailAddress::OnInitDialog() {
    // An empty starting address means the default account.
    setChecked(kDefaultAccount, m_address.IsEmpty());
    enable(kAddress, !m_address.IsEmpty());
    setText(kAddress, ui::NarrowToText(m_address));
}

void CDlgEnterEmailAddress::OnOK() {
    m_defaultAccount = isChecked(kDefaultAccount);
    // The default account wins over whatever is in the field, and the stored address is cleared.
    if (m_defaultAccount) {
        m_address.Empty();
        EndDialog(ui::kIdOk);
        return;
    }
    const std::string address = ui::Trimmed(text(kAddress));
    // Each error returns without EndDialog, so the dialog stays open for a correction.
    if (address.empty()) {
        tell("Please enter an email address.");
        return;
    }
    if (!isAddress(address)) {
        tell("Incorrect email address format.");
        return;
    }
    m_address = ui::TextToNarrow(address);
    EndDialog(ui::kIdOk);
}

void CDlgEnterEmailAddress::OnSendTestEmail() {
    // With the default account, the script gets the literal target "default" in place of an
    // address.
    std::string target = "default";
    std::string question = "Do you want to send a test email?";
    if (!isChecked(kDefaultAccount)) {
        // This check uses the untrimmed text, whereas OK trims first.
        if (!isAddress(text(kAddress))) {
            tell("Incorrect email address format.");
            return;
        }
        target = text(kAddress);
        question = "Do you want to send a test email to " + target + "?";
    }
    if (!Windows().alertConfirm(question))
        return;
    // The script path is the module's folder plus the script name; it is converted to a POSIX path
    // for the interpreter.
    CStringA script = GetFolderPathA(theApp.m_modulePath);
    AddTrailingBackslashA(script);
    script += kTestScriptName;
    // The script runs without a shell: the address is one argument whatever it holds.
    CArray<CStringA> arguments;
    arguments.Add(CStringA(WindowsPathToPosixA(script).c_str()));
    arguments.Add(CStringA("-mailto"));
    arguments.Add(ui::TextToNarrow(target));
    arguments.Add(CStringA("-sendmail"));
    arguments.Add(CMessenger::GetSendmailProgram());
    CProcessResult result;
    Windows().setWaitCursor(true);
    // The wait cursor shows only while the script runs. A false return ends with the generic
    // failure message.
    const bool started = RunProgramWithTimeLimit(GetTransportScriptInterpreter(), arguments, kScriptWaitMs, result);
    Windows().setWaitCursor(false);
    if (!started) {
        tell("Cannot send a test email.");
        return;
    }
    // A run that did not finish within the time limit counts as failure, as does a nonzero exit.
    // The script's trimmed standard error is appended when it has any.
    if (!result.finished || result.exitCode != 0) {
        CStringA why = result.standardError;
        why.Trim();
        tell(why.IsEmpty() ? std::string("Cannot send a test email.") : "Cannot send a test email.\n" + ui::NarrowToText(why));
    }
}
