/*
 * Builds the sending-method page and keeps two radio-style checkboxes, the method combo and the
 * configuration's EmailServerType in step. UpdateMethodControls writes the chosen transport into
 * the configuration on every change. UpdateServerSummary rebuilds the SMTP summary list and
 * reloads the pacing combos and the two option checkboxes from the configuration; chooseRadio
 * therefore stores the combos first so that the reload keeps the user's picks. The SMTP account
 * dialog and the Outlook sender dialog write to the configuration as soon as they are confirmed.
 * CanApply refuses to close the sheet while an SMTP configuration lacks a host or sender address,
 * or, with authentication, a user name or a name.
 */
#include "plugin/ui/PropPageServer.h"

#include "plugin/mailjob/MailDocumentCommand.h"
#include "plugin/mailjob/RunUserInterface.h"
#include "plugin/shell/WindowServices.h"
#include "plugin/ui/DlgEnterEmailAddress.h"
#include "plugin/ui/DlgSMTPAccountSettings.h"
#include "plugin/ui/SettingsControls.h"

namespace {

hostwin::DialogTemplate serverPageTemplate() {
    using K = ui::ControlKind;
    ui::TemplateBuilder b(CPropPageServer::IDD, "Email Setting", 330, 280);
    b.group("Select How To Send E-mail Messages")
        .add(CPropPageServer::kMailClient, K::CheckBox, "Use your current email application (i.e. Outlook, Thunderbird and etc.)",
             hostwin::kRadio | hostwin::kBold)
        .label("Send emails:")
        .add(CPropPageServer::kMethod, K::ComboBox)
        .add(CPropPageServer::kMethodSettings, K::Button, "Settings / Test...")
        .add(CPropPageServer::kSenderText, K::Static, "No description")
        .add(CPropPageServer::kWarningIcon, K::Icon, "warning")
        .add(CPropPageServer::kWarningText, K::Static,
             "Due to Windows security limitations you may be prompted to confirm each outgoing email message. Use SMTP "
             "e-mail server if you need to send large numbers of emails without user interaction.")
        .add(CPropPageServer::kSmtp, K::CheckBox, "Use Internet E-mail Server (SMTP)", hostwin::kRadio | hostwin::kBold)
        .group("Internet E-mail (SMTP) Account Settings")
        .add(CPropPageServer::kSummary, K::ListBox)
        .add(CPropPageServer::kEditAccount, K::Button, "Edit Settings...")
        .add(CPropPageServer::kHelp, K::Button, "Help...")
        .label("Pause for")
        .add(CPropPageServer::kPause, K::ComboBox)
        .label("seconds after sending out a group of ")
        .add(CPropPageServer::kGroupSize, K::ComboBox)
        .label("emails")
        .label("Attempt to send each email")
        .add(CPropPageServer::kRetries, K::ComboBox)
        .label("time(s) (in case of a failure)")
        .add(CPropPageServer::kMultipleFiles, K::CheckBox, "Allow sending multiple documents in the single email")
        .add(CPropPageServer::kSeparateEmails, K::CheckBox,
             "Send separate emails to each recipient listed in the \"mail-to\" address list");
    return b.take();
}

// Builds combo entries whose text and item data are the same number, so SelectByData on a stored
// count picks the entry with that number.
ui::ListEntries numbers(std::initializer_list<int> values) {
    ui::ListEntries entries;
    for (int v : values)
        entries.emplace_back(std::to_string(v), v);
    return entries;
}

// Fills the single %s in format with value and passes the result through NarrowToText like the
// other summary lines.
std::string line(const char *format, const std::string &value) {
    CStringA text;
    text.Format(format, value.c_str());
    return ui::NarrowToText(text);
}

// All of this page's validation prompts use the same caption and exclamation icon.
void tellServer(const std::string &text) { Windows().messageBox(text, "Dispatchery", MB_OK | MB_ICONEXCLAMATION); }

} // namespace

CPropPageServer::CPropPageServer() : PropertyPageModel(serverPageTemplate()) {
    // The two checkboxes behave as a radio pair only through chooseRadio, which checks one and
    // clears the other.
    on(kMailClient, ui::EventKind::Click, [this](const ui::Event &) { chooseRadio(kMailClient); });
    on(kSmtp, ui::EventKind::Click, [this](const ui::Event &) { chooseRadio(kSmtp); });
    on(kMethod, ui::EventKind::SelectionChanged, [this](const ui::Event &) { UpdateMethodControls(); });
    on(kEditAccount, ui::EventKind::Click, [this](const ui::Event &) { editSmtpAccount(); });
    on(kMethodSettings, ui::EventKind::Click, [this](const ui::Event &) { methodSettings(); });
    on(kHelp, ui::EventKind::Click, [](const ui::Event &) { ui::ShowHelpTopic("EmailServer.htm"); });
}

void CPropPageServer::OnInitDialog() {
    // The pause entries are seconds and the group sizes are counts of e-mails, as the surrounding
    // labels say; each entry's data is its own number.
    ui::FillList(*this, kPause, numbers({0, 1, 3, 5, 10, 15, 20}));
    ui::FillList(*this, kRetries, numbers({1, 2, 3}));
    ui::FillList(*this, kGroupSize, numbers({1, 2, 3, 4, 5}));
    // The item data is the transport code. SMTP (0) has no entry because the radio chooses it, not
    // this list.
    ui::FillList(*this, kMethod, {{"silently via Microsoft Outlook", kTransportOutlook},
                                  {"via Simple MAPI (with confirmation)", kTransportSimpleMapi},
                                  {"silently via Extended MAPI", kTransportExtendedMapi}});
    if (!m_config)
        return;
    // When SMTP is stored the combo still needs a choice, so Simple MAPI is shown as the client
    // method.
    const bool smtp = m_config->EmailServerType == kTransportSmtp;
    setChecked(kMailClient, !smtp);
    setChecked(kSmtp, smtp);
    ui::SelectByData(*this, kMethod, smtp ? kTransportSimpleMapi : m_config->EmailServerType);
    UpdateMethodControls();
    UpdateServerSummary();
}

// Stores the transport in the configuration at once: SMTP when that radio is checked, otherwise
// the selected method, or Simple MAPI when nothing is selected.
void CPropPageServer::UpdateMethodControls() {
    if (!m_config)
        return;
    const bool smtp = isChecked(kSmtp);
    m_config->EmailServerType = smtp ? kTransportSmtp : int(ui::SelectedData(*this, kMethod, kTransportSimpleMapi));
    // Retries apply only to SMTP; the method combo and its settings button apply only to the mail
    // client.
    enable(kRetries, smtp);
    enable(kMethod, !smtp);
    enable(kMethodSettings, !smtp);
    // The warning follows the combo's selection even while SMTP is checked, because the combo
    // keeps its selection.
    const auto method = ui::SelectedData(*this, kMethod, kTransportSimpleMapi);
    control(kWarningIcon).visible = method == kTransportSimpleMapi;
    control(kWarningText).visible = method == kTransportSimpleMapi;
    // The sender line names the on-behalf address only for the Outlook method and only when an
    // address is set. An address x shows "Send from x".
    const CStringW &onBehalf = m_config->EmailServer.EmailAddressOnBehalf;
    setText(kSenderText, method == kTransportOutlook && !onBehalf.IsEmpty()
                             ? "Send from " + ui::WideToText(onBehalf)
                             : std::string("Send from a default email account"));
}

// Reloads the shared controls from the configuration and, for SMTP, fills the summary list with
// one line per account setting.
void CPropPageServer::UpdateServerSummary() {
    if (!m_config)
        return;
    const bool smtp = m_config->EmailServerType == kTransportSmtp;
    hostwin::Control &summary = control(kSummary);
    // The list is emptied and deselected first, so repeated calls do not pile up lines.
    summary.items.clear();
    summary.itemData.clear();
    summary.selection = -1;
    enable(kSummary, smtp);
    enable(kEditAccount, smtp);
    setChecked(kMultipleFiles, m_config->SendMultipleFilesPerEmail != 0);
    setChecked(kSeparateEmails, m_config->SendSeparateEmailsToEachMailToRecipients != 0);
    // These selections come from the configuration and replace any unsaved combo choice, which is
    // why chooseRadio stores the combos before calling here.
    ui::SelectByData(*this, kPause, m_config->TimeoutBetweenEmailGroups);
    ui::SelectByData(*this, kRetries, m_config->EmailServer.NumRetries);
    ui::SelectByData(*this, kGroupSize, m_config->NumEmailsInGroup);
    // For a client method the settings button is re-enabled and the summary list stays empty.
    if (!smtp) {
        enable(kMethodSettings, true);
        return;
    }
    const CMailSender &s = m_config->EmailServer;
    // Each summary line gets item data 0, kept in step with the items vector.
    auto add = [&](const std::string &text) {
        summary.items.push_back(text);
        summary.itemData.push_back(0);
    };
    add(line("SMTP Mail Server: %s", ui::NarrowToText(s.Host)));
    add("Server Port: " + std::to_string(s.Port));
    add(line("Logon User Name: %s", ui::NarrowToText(s.Username)));
    // The password is shown as one asterisk per stored character, e.g. a 6-character password
    // shows "******".
    add(line("Password: %s", std::string(size_t(s.Password.GetLength()), '*')));
    add(line("Your Name: %s", ui::WideToText(s.Name)));
    add(line("E-mail Address: %s", ui::WideToText(s.EmailAddress)));
    if (!s.ReplyTo.IsEmpty())
        add(line("Reply-to Address: %s", ui::NarrowToText(s.ReplyTo)));
    // Only codes 0, 2, 3 and 5 get a line; any other value adds nothing.
    switch (s.Auth) {
    case 0: add("Authentication: None"); break;
    case 2: add("Authentication: Login"); break;
    case 3: add("Authentication: Plain"); break;
    case 5: add("Authentication: Auto"); break;
    default: break;
    }
    // ConnectionType 1 and 2 each add a line; other values add none.
    if (s.ConnectionType == 1)
        add("This server uses SSL");
    else if (s.ConnectionType == 2)
        add("This server uses TLS");
    enable(kMethodSettings, false);
    touch();
}

// Reads the three pacing combos into the configuration. With no selection the values are 0
// seconds, 1 attempt and groups of 1.
void CPropPageServer::storeLists() {
    m_config->TimeoutBetweenEmailGroups = unsigned(ui::SelectedData(*this, kPause, 0));
    m_config->EmailServer.NumRetries = int(ui::SelectedData(*this, kRetries, 1));
    m_config->NumEmailsInGroup = unsigned(ui::SelectedData(*this, kGroupSize, 1));
}

// Sets the radio pair, then stores the combos before UpdateServerSummary reloads them from the
// configuration, so the user's choices survive the switch.
void CPropPageServer::chooseRadio(int id) {
    setChecked(kSmtp, id == kSmtp);
    setChecked(kMailClient, id == kMailClient);
    if (!m_config)
        return;
    storeLists();
    UpdateMethodControls();
    UpdateServerSummary();
}

// Copies the account into the dialog and copies it back only on OK. The name and the address are
// converted between wide and narrow strings for the dialog.
void CPropPageServer::editSmtpAccount() {
    if (!m_config)
        return;
    CMailSender &s = m_config->EmailServer;
    CDlgSMTPAccountSettings dialog;
    dialog.m_auth = s.Auth;
    dialog.m_server = s.Host;
    dialog.m_email = CStringA(s.EmailAddress);
    dialog.m_user = s.Username;
    dialog.m_name = CStringA(s.Name);
    dialog.m_password = s.Password;
    dialog.m_port = s.Port;
    dialog.m_connection = s.ConnectionType;
    dialog.m_replyTo = s.ReplyTo;
    // When the stored password could not be read, the dialog gets a note naming this
    // configuration.
    if (s.PasswordUndeciphered())
        dialog.m_passwordProblem = CMailSender::UndecipheredPasswordText(m_config->Name);
    if (dialog.DoModal() != ui::kIdOk)
        return;
    s.Auth = dialog.m_auth;
    s.Host = dialog.m_server;
    s.EmailAddress = CStringW(dialog.m_email);
    s.Username = dialog.m_user;
    s.Name = CStringW(dialog.m_name);
    s.Password = dialog.m_password;
    s.UndecipheredPasswordSafe.Empty(); // confirmed as shown: a login has a password entered, no login needs none
    s.Port = dialog.m_port;
    s.ConnectionType = dialog.m_connection;
    s.ReplyTo = dialog.m_replyTo;
    // Reply-to is trimmed, so an entry of only spaces becomes empty and its summary line is
    // dropped.
    s.ReplyTo.Trim();
    UpdateServerSummary();
}

// Stores the transport shown on screen first, so the test or dialog below and a later CanApply
// work on that method.
void CPropPageServer::methodSettings() {
    if (!m_config)
        return;
    m_config->EmailServerType = isChecked(kSmtp) ? kTransportSmtp : int(ui::SelectedData(*this, kMethod, kTransportSimpleMapi));
    switch (m_config->EmailServerType) {
    case kTransportSimpleMapi:
        RunMapiDiagnostic();
        break;
    case kTransportExtendedMapi:
        TestExtendedMapi();
        break;
    // Choosing the default account clears the on-behalf address; otherwise the typed address is
    // stored. Either way the sender line is refreshed afterwards.
    case kTransportOutlook: {
        CDlgEnterEmailAddress dialog;
        dialog.m_address = CStringA(m_config->EmailServer.EmailAddressOnBehalf);
        if (dialog.DoModal() == ui::kIdOk)
            m_config->EmailServer.EmailAddressOnBehalf = dialog.m_defaultAccount ? CStringW() : CStringW(dialog.m_address);
        UpdateMethodControls();
        break;
    }
    default:
        break;
    }
}

// Only an SMTP configuration is checked. The checks run in order and stop at the first missing
// value, with one message.
bool CPropPageServer::CanApply() {
    if (!m_config || m_config->EmailServerType != kTransportSmtp)
        return true;
    // The sheet stays open on this page: a configuration set to SMTP without these could not send.
    const CMailSender &s = m_config->EmailServer;
    if (s.Host.IsEmpty()) {
        tellServer("Please specify SMTP internet server address (i.e. smtp.yourisp.com)");
        return false;
    }
    // Authentication "None": a server without login, which needs no user name and no name.
    const bool login = s.Auth != 0;
    if (login && s.Username.IsEmpty()) {
        tellServer("Please specify SMTP server user name.");
        return false;
    }
    if (login && s.Name.IsEmpty()) {
        tellServer("Please specify your name as you want it to appear on each outgoing message.");
        return false;
    }
    // The sender address is required whether or not the server needs a login.
    if (s.EmailAddress.IsEmpty()) {
        tellServer("Please specify your \"reply-to\" email address.");
        return false;
    }
    return true;
}

// The combos are stored again here because they can change without a radio click.
void CPropPageServer::OnOK() {
    if (!m_config)
        return;
    m_config->SendMultipleFilesPerEmail = isChecked(kMultipleFiles) ? 1 : 0;
    m_config->SendSeparateEmailsToEachMailToRecipients = isChecked(kSeparateEmails) ? 1 : 0;
    storeLists();
}
