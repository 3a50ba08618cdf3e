/*
 * Edits one SMTP account. The caller fills the public fields, and OnInitDialog copies them into
 * the controls. ValidateFields copies the controls back and checks them, both for OK and before a
 * test. The three provider buttons overwrite only the server, port, encryption and authentication
 * controls, leaving logon and identity untouched. OnTestAccount builds a mail sender from the
 * validated fields, connects, and reports success, the first error line or a generic failure.
 */
#include "plugin/ui/DlgSMTPAccountSettings.h"

#include "plugin/mailjob/BatchRunUserInterface.h"
#include "plugin/mailjob/MailSender.h"
#include "plugin/mailjob/RunUserInterface.h"
#include "plugin/shell/WindowServices.h"
#include "plugin/ui/SettingsControls.h"
#include "plugin/ui/SettingsTableEditors.h"

namespace {

hostwin::DialogTemplate smtpAccountTemplate() {
    using K = ui::ControlKind;
    ui::TemplateBuilder b(CDlgSMTPAccountSettings::IDD, "Internet E-Mail Server Settings", 300, 330);
    b.group("Server Information")
        .label("Outgoing SMTP mail server:")
        .add(CDlgSMTPAccountSettings::kServer, K::Edit)
        .label("Server Port Number:")
        .add(CDlgSMTPAccountSettings::kPort, K::Edit, "", hostwin::kDigitsOnly)
        .label("Use the following type of encrypted connection:")
        .add(CDlgSMTPAccountSettings::kConnection, K::ComboBox)
        .group("Logon Information")
        .label("User Name:")
        .add(CDlgSMTPAccountSettings::kUser, K::Edit)
        .label("Password:")
        .add(CDlgSMTPAccountSettings::kPassword, K::Edit, "", hostwin::kPassword)
        .label("Authentication:")
        .add(CDlgSMTPAccountSettings::kAuth, K::ComboBox, "", hostwin::kSorted)
        .group("User Information")
        .label("Your Name:")
        .add(CDlgSMTPAccountSettings::kName, K::Edit)
        .label("E-mail Address:")
        .add(CDlgSMTPAccountSettings::kEmail, K::Edit)
        .label("Reply-To E-mail Address:")
        .add(CDlgSMTPAccountSettings::kReplyTo, K::Edit)
        .group("Test Account Settings")
        .label("After filling information on this screen, we recommend your test your account settings by clicking the "
               "button below (requires internet connection).")
        .add(CDlgSMTPAccountSettings::kTest, K::Button, "Test Account Settings...")
        .group("Default Settings")
        .label("Press any button below to configure server settings to work with a selected SMTP server provider:")
        .add(CDlgSMTPAccountSettings::kGmail, K::Button, "Gmail")
        .add(CDlgSMTPAccountSettings::kHotmail, K::Button, "Hotmail")
        .add(CDlgSMTPAccountSettings::kOffice365, K::Button, "Office 365")
        .add(ui::kIdOk, K::DefaultButton, "OK")
        .add(ui::kIdCancel, K::Button, "Cancel");
    return b.take();
}

// Shared warning box for the validation messages, always with the same title and exclamation icon.
void tellAccount(const std::string &text) { Windows().messageBox(text, "Dispatchery", MB_OK | MB_ICONEXCLAMATION); }

} // namespace

CDlgSMTPAccountSettings::CDlgSMTPAccountSettings() : DialogModel(smtpAccountTemplate()) {
    on(kTest, ui::EventKind::Click, [this](const ui::Event &) { OnTestAccount(); });
    // Each preset goes through preset(), which changes only the controls; the fields change on the
    // next ValidateFields.
    on(kGmail, ui::EventKind::Click, [this](const ui::Event &) { preset("smtp.gmail.com"); });
    on(kHotmail, ui::EventKind::Click, [this](const ui::Event &) { preset("smtp-mail.outlook.com"); });
    on(kOffice365, ui::EventKind::Click, [this](const ui::Event &) { preset("smtp.office365.com"); });
}

void CDlgSMTPAccountSettings::OnInitDialog() {
    // The authentication list is sorted by its template style, so entries are selected by their
    // data values (the header's auth codes) rather than by position.
    ui::FillList(*this, kAuth, {{"Auto", 5}, {"None", 0}, {"Login", 2}, {"Plain", 3}});
    ui::SelectExactData(*this, kAuth, m_auth);
    ui::FillList(*this, kConnection, {{"None", 0}, {"SSL", 1}, {"TLS", 2}});
    ui::SelectByData(*this, kConnection, m_connection);
    setText(kServer, ui::NarrowToText(m_server));
    setText(kPort, std::to_string(m_port));
    setText(kUser, ui::NarrowToText(m_user));
    setText(kPassword, ui::NarrowToText(m_password));
    setText(kName, ui::NarrowToText(m_name));
    setText(kEmail, ui::NarrowToText(m_email));
    setText(kReplyTo, ui::NarrowToText(m_replyTo));
}

void CDlgSMTPAccountSettings::preset(const char *host) {
    // Connection 2 and auth 2 are the header's STARTTLS and login codes, so each button leaves
    // port 587, STARTTLS, login and its own host in the controls.
    ui::SelectExactData(*this, kConnection, 2);
    setText(kPort, "587");
    ui::SelectExactData(*this, kAuth, 2);
    setText(kServer, host);
}

bool CDlgSMTPAccountSettings::ValidateFields() {
    // List selections are read first, with 0 passed as the fallback. If the port text is not a
    // whole number, the method returns before any text field is read, and those fields keep their
    // earlier values.
    m_auth = int(ui::SelectedData(*this, kAuth, 0));
    m_connection = int(ui::SelectedData(*this, kConnection, 0));
    if (!ui::ReadWholeNumber(*this, kPort, m_port))
        return false;
    m_server = ui::TextToNarrow(text(kServer));
    m_user = ui::TextToNarrow(text(kUser));
    m_password = ui::TextToNarrow(text(kPassword));
    m_name = ui::TextToNarrow(text(kName));
    m_email = ui::TextToNarrow(text(kEmail));
    m_replyTo = ui::TextToNarrow(text(kReplyTo));
    // A zero or negative port is refused here, after the text fields have been read.
    if (m_port <= 0) {
        tellAccount("Invalid port number. The default server port numbers is 25 (other popular ports are 465 and 587).\n"
             "Please contact your ISP for information on SMTP port number.");
        return false;
    }
    // Trimming comes before the emptiness checks, so a field holding only spaces counts as
    // missing.
    for (CStringA *field : {&m_server, &m_user, &m_name, &m_email, &m_password, &m_replyTo})
        field->Trim();
    // A server without login (Authentication "None") needs no user name, and the sender's name
    // is then no more needed than when sending from the batch command.
    const bool login = m_auth != 0;
    // A stored password that could not be deciphered is reported with its stored reason instead of
    // the generic request.
    const char *missingPassword =
        m_passwordProblem.IsEmpty() ? "Please specify a login password." : m_passwordProblem.GetString();
    // The checks run in this order and only the first failing one is told. For example, with
    // Authentication None (0) only the server and the e-mail address are required. Auto (5), Login
    // and Plain also need a user name, a sender name and a password.
    const char *problem = m_server.IsEmpty()                    ? "Please specify e-mail server address."
                          : login && m_user.IsEmpty()           ? "Please specify user name."
                          : login && m_name.IsEmpty()           ? "Please your name as it will appear on all outgoing messages."
                          : m_email.IsEmpty()                   ? "Please specify a \"reply-to\" e-mail address."
                          : m_auth != 0 && m_password.IsEmpty() ? missingPassword
                                                                : nullptr;
    if (problem) {
        tellAccount(problem);
        return false;
    }
    return true;
}

// On failure the dialog stays open for correction, and the user has already been told why.
void CDlgSMTPAccountSettings::OnOK() {
    if (ValidateFields())
        EndDialog(ui::kIdOk);
}

void CDlgSMTPAccountSettings::OnTestAccount() {
    // Validation runs first so the sender gets what is on screen now. Declining the confirmation
    // returns with the fields already updated from the controls.
    if (!ValidateFields() ||
        Windows().messageBox("Do you really want to test your server settings? This operation requires a network "
                             "connection and make take few seconds to complete.",
                             "Dispatchery", MB_YESNO | MB_ICONQUESTION) != IDYES)
        return;
    // The wait cursor stays on for the whole test and is cleared after every branch below.
    Windows().setWaitCursor(true);
    CMailSender sender;
    sender.Auth = m_auth;
    sender.Host = m_server;
    sender.Username = m_user;
    // Name and address go through the text conversions to wide strings, while host, user and
    // password are passed narrow.
    sender.Name = CStringW(ui::TextToWide(ui::NarrowToText(m_name)));
    sender.Password = m_password;
    sender.EmailAddress = CStringW(ui::TextToWide(ui::NarrowToText(m_email)));
    sender.Port = m_port;
    sender.ConnectionType = m_connection;
    CStringArray errors;
    // TestSmtpServer fills errors with the call log. Success, a non-empty log and an empty log
    // choose the three messages below.
    if (sender.TestSmtpServer(errors)) {
        Windows().messageBox("You have successfully connected to the email server.", "Dispatchery", MB_OK);
    } else if (errors.GetSize() > 0) {
        // The message names the call log's first error line, not the whole log.
        const std::string first = FirstReasonLine(CStringW(errors[0]));
        CStringA report;
        report.Format("The following error occurred while connecting to the email server:\n%s.\nPlease check all "
                      "settings and try again.",
                      first.c_str());
        ui::ShowErrorReport(ui::NarrowToText(report));
    } else {
        ui::ShowErrorReport("Cannot connect to the e-mail server. Please check your connection settings.");
    }
    // The connection is closed after every outcome, failure included.
    sender.CloseSmtpConnection();
    Windows().setWaitCursor(false);
}
