/*
 * Edits the recipients, subject and body of one e-mail. When Email is set, OnInitDialog loads
 * these from it, and OnOK validates the recipients before writing everything back. Without Email
 * the dialog edits only the ToText, CcText and BccText strings the caller set. The recipient texts
 * end up in those public strings in both cases, so the caller can read them after OK.
 */
#include "plugin/ui/EditEmailDialog.h"
#include "plugin/mailjob/AddressTexts.h"

#include "plugin/document/RegularExpression.h"
#include "plugin/shell/UiUtilities.h"
#include "plugin/shell/WindowServices.h"

using hostwin::ControlKind;
using ui::MakeControl;

namespace {

hostwin::DialogTemplate EditTemplate() {
    hostwin::DialogTemplate t;
    t.id = CDlgEditEmailMessage::kTemplate;
    t.caption = "Edit Email Message";
    t.width = 384;
    t.height = 261;
    t.controls = {
        MakeControl(-1, ControlKind::Icon, "app"),
        MakeControl(-2, ControlKind::Static, "TO:", hostwin::kRightAligned),
        MakeControl(CDlgEditEmailMessage::kTo, ControlKind::Edit, {}, hostwin::kBorder),
        MakeControl(-3, ControlKind::Static, "CC:", hostwin::kRightAligned),
        MakeControl(CDlgEditEmailMessage::kCc, ControlKind::Edit, {}, hostwin::kBorder),
        MakeControl(-4, ControlKind::Static, "BCC:", hostwin::kRightAligned),
        MakeControl(CDlgEditEmailMessage::kBcc, ControlKind::Edit, {}, hostwin::kBorder),
        MakeControl(-5, ControlKind::Static, "Subject:", hostwin::kRightAligned),
        MakeControl(CDlgEditEmailMessage::kSubject, ControlKind::RichEdit, {}, hostwin::kBorder),
        MakeControl(-6, ControlKind::Static, "Message:", hostwin::kRightAligned),
        MakeControl(CDlgEditEmailMessage::kMessage, ControlKind::RichEdit, {},
                    hostwin::kMultiLine | hostwin::kBorder | hostwin::kHorizontalScroll),
        MakeControl(ui::kIdOk, ControlKind::DefaultButton, "OK"),
        MakeControl(ui::kIdCancel, ControlKind::Button, "Cancel"),
    };
    return t;
}

} // namespace

CDlgEditEmailMessage::CDlgEditEmailMessage() : DialogModel(EditTemplate()) {}

// Without an e-mail, the controls show whatever the caller put in the three text fields.
void CDlgEditEmailMessage::OnInitDialog() {
    if (Email) {
        Email->GetToText(ToText);
        Email->GetCcText(CcText);
        Email->GetBccText(BccText);
        setText(kMessage, MultiLineForControl(Email->Body));
        setText(kSubject, ControlText(Email->Subject));
    }
    setText(kTo, ControlTextA(ToText));
    setText(kCc, ControlTextA(CcText));
    setText(kBcc, ControlTextA(BccText));
}

void CDlgEditEmailMessage::OnOK() {
    ToText = AnsiFromControl(text(kTo));
    CcText = AnsiFromControl(text(kCc));
    BccText = AnsiFromControl(text(kBcc));
    // Without an e-mail the texts are kept as typed, untrimmed and unchecked, and the dialog
    // closes with OK.
    if (!Email) {
        EndDialog(ui::kIdOk);
        return;
    }
    ToText.Trim();
    CcText.Trim();
    BccText.Trim();
    // Every recipient field is checked before any is stored, so that a rejected field never
    // leaves the e-mail half edited.
    const char *problem = nullptr;
    // To is required and checked, while CC and BCC are checked only when not empty; an empty CC
    // with a valid To passes.
    if (ToText.IsEmpty())
        problem = "Please enter a \"Mail To\" email address. Messages cannot be delivered without a valid email address.";
    else if (!IsValidEmailAddressList(ToText))
        problem = "Invalid email address. Please enter a correct \"Mail To\" email address.";
    else if (!CcText.IsEmpty() && !IsValidEmailAddressList(CcText))
        problem = "Invalid email address. Please enter a correct \"CC\" email address.";
    else if (!BccText.IsEmpty() && !IsValidEmailAddressList(BccText))
        problem = "Invalid email address. Please enter a correct \"BCC\" email address.";
    if (problem) {
        // The dialog stays open after the warning, and nothing has been written to the e-mail yet.
        Windows().messageBox(problem, "", hostwin::kMbOk | hostwin::kMbIconWarning);
        return;
    }
    Email->SetToText(ToText);
    Email->SetCcText(CcText);
    Email->SetBccText(BccText);
    // Body and subject are taken only after the recipients pass; the subject is trimmed, the body
    // is not.
    Email->Body = MultiLineFromControl(text(kMessage));
    CStringW subject = WideFromControl(text(kSubject));
    subject.Trim();
    Email->Subject = subject;
    EndDialog(ui::kIdOk);
}
