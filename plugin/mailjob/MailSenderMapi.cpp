// The Extended MAPI operations of the sender: the log-on check, the user's address, the test
// message, and building and submitting one message in the Outbox of the profile's store.
#include <string>
#include <vector>

#include "platform/framework/CodePageConvert.h"
#include "platform/mapi/MapiObjects.h"
#include "plugin/mailjob/MailSender.h"
#include "plugin/mailjob/MapiObject.h"
#include "plugin/mailjob/Messenger.h"
#include "plugin/shell/DispatcheryApp.h"
#include "plugin/shell/PathUtils.h"
#include "plugin/shell/ProcessRunner.h"

namespace {

// Tells the caller which step of the log-on failed, so each caller can word its own error.
enum class LogonStep { Done, Initialize, Logon };

// The profile's store lives in the settings folder; what it submits leaves through the
// system's mail submission program.
void configureProfile() {
    MapiProfile profile = MapiGetProfile();
    CStringA folder = GetFolderPathA(theApp.m_settingsPath);
    AddTrailingBackslashA(folder);
    // The message store is the "MessageStore" folder next to the settings file, given as a POSIX
    // path.
    profile.storeFolder = WindowsPathToPosixA(folder + "MessageStore");
    profile.deliver = [](const std::string &file, const std::string &from, const std::vector<std::string> &recipients,
                         std::string &error) {
        const CStringA program = FindProgram(CMessenger::GetSendmailProgram());
        // Without the submission program the delivery fails with a reason that names the program
        // looked for.
        if (program.IsEmpty()) {
            error = "No mail submission program (" + std::string(CMessenger::GetSendmailProgram().GetString()) + ").";
            return false;
        }
        CArray<CStringA> list;
        for (const std::string &r : recipients)
            list.Add(CStringA(r.c_str()));
        uint32_t status = 0;
        CStringA why;
        // The status is not passed on; only the program's reason text reaches the caller, even
        // when the submission succeeds.
        const bool sent = SubmitMessageFile(program, file.c_str(), from, list, status, why);
        error = why.GetString();
        return sent;
    };
    MapiSetProfile(profile);
}

LogonStep initializeAndLogon(CMapiSession &record) {
    // The profile is set anew before each log-on, so the store folder follows the settings path in
    // force at that moment.
    configureProfile();
    if (HR_FAILED(MAPIInitialize(nullptr)))
        return LogonStep::Initialize;
    if (HR_FAILED(MAPILogonEx(0, nullptr, nullptr, MAPI_EXTENDED | MAPI_USE_DEFAULT | MAPI_NEW_SESSION, record.Session)) ||
        !record.Session) {
        // A failed log-on undoes the initialization here. On Done, the caller owns the session and
        // must close it and call MAPIUninitialize.
        MAPIUninitialize();
        return LogonStep::Logon;
    }
    return LogonStep::Done;
}

CStringW wideAnsi(const char *text) { return CStringW(framework::BytesToWide(text ? text : "")); }

} // namespace

bool CMailSender::OpenMapiSession() {
    if (initializeAndLogon(m_mapi.Session) != LogonStep::Done)
        return false;
    // A store that will not open ends the session at once, leaving nothing initialized and
    // LoggedOn false.
    if (!m_mapi.Session.OpenDefaultStore()) {
        m_mapi.Session.Close();
        MAPIUninitialize();
        return false;
    }
    m_mapi.ProfileName.Empty();
    std::shared_ptr<IMAPITable> table;
    if (!HR_FAILED(m_mapi.Session.Session->GetStatusTable(0, table)) && table &&
        !HR_FAILED(table->SetColumns({PR_DISPLAY_NAME_A, PR_RESOURCE_TYPE}, 0))) {
        // Rows are read one at a time until the first of resource type MAPI_SUBSYSTEM, whose
        // display name becomes ProfileName. With no such row, or a failed query, ProfileName stays
        // empty and the session still opens.
        for (;;) {
            SRowSet rows;
            if (HR_FAILED(table->QueryRows(1, 0, rows)) || rows.empty())
                break;
            const SPropValue *type = FindProp(rows[0], PR_RESOURCE_TYPE);
            const SPropValue *name = FindProp(rows[0], PR_DISPLAY_NAME_A);
            if (type && static_cast<uint32_t>(type->l) == MAPI_SUBSYSTEM) {
                if (name)
                    m_mapi.ProfileName = name->lpszA.c_str();
                break;
            }
        }
    }
    m_mapi.Session.GetUserAddress(m_mapi.UserAddress);
    // The session stays open in m_mapi for every later message, until TestMapi or the sender's end
    // closes it.
    m_mapi.LoggedOn = true;
    return true;
}

bool CMailSender::ExtendedMapiLogon(CStringA &error) {
    error.Empty();
    // A local session is used, so the check never disturbs a session already open in m_mapi. It is
    // closed and uninitialized before returning.
    CMapiSession record;
    switch (initializeAndLogon(record)) {
    case LogonStep::Initialize:
        error = "Cannot initialize extended MAPI protocol.\nPlease verify that Microsoft Outlook is installed and "
                "properly configured on your computer.";
        return false;
    case LogonStep::Logon:
        error = "Cannot login into extended MAPI.";
        return false;
    case LogonStep::Done:
        break;
    }
    const bool opened = record.OpenDefaultStore();
    if (!opened)
        error = "Cannot open a message store for extended MAPI.";
    record.Close();
    MAPIUninitialize();
    return opened;
}

bool CMailSender::GetMapiUserAddress(CStringA &address) {
    address.Empty();
    CMapiSession record;
    if (initializeAndLogon(record) != LogonStep::Done)
        return false;
    // True only when the store opens and a non-empty address is read.
    const bool found = record.OpenDefaultStore() && record.GetUserAddress(address) && !address.IsEmpty();
    record.Close();
    MAPIUninitialize();
    return found;
}

bool CMailSender::TestMapi(CStringArray &errors) {
    const CStringA to(EmailAddress);
    const bool sent = SendExtendedMapiMessage(to, "", "", "Test Message",
                                              "This is a test message for determining email connectivity.",
                                              CArray<CFileAttachment>(), errors);
    // After a test, the session opened for it is closed. A session that was already open before
    // the test is closed as well.
    if (m_mapi.LoggedOn) {
        m_mapi.Session.Close();
        MAPIUninitialize();
        m_mapi.LoggedOn = false;
    }
    return sent;
}

bool CMailSender::SendExtendedMapiMessage(const char *to, const char *cc, const char *bcc, const char *subject,
                                          const char *body, const CArray<CFileAttachment> &attachments,
                                          CStringArray &errors) {
    if (!m_mapi.LoggedOn && !OpenMapiSession()) {
        errors.Add(CStringA("Could not initialize extended MAPI interface."));
        return false;
    }
    if (!m_mapi.Session.OpenOutbox()) {
        errors.Add(CStringA("Could not open Outbox."));
        return false;
    }
    // Maps Priority to MAPI importance: 1 (low) gives 0 and 3 (high) gives 2. Anything else, 0 and
    // 2 included, gives normal (1).
    const int importance = Priority == 1 ? 0 : Priority == 3 ? 2 : 1;
    CMAPIMessage message;
    if (!message.Create(&m_mapi.Session, importance)) {
        errors.Add(CStringA("Error creating outgoing message."));
        return false;
    }
    // An empty sender address is filled from the profile's user address and kept in the member for
    // later messages.
    if (EmailAddress.IsEmpty())
        EmailAddress = CStringW(m_mapi.UserAddress);
    message.SetSender(Name, EmailAddress);
    message.Subject = wideAnsi(subject);
    message.Object->SetProps({SPropValue::Unicode(PR_SUBJECT_W, message.Subject.Str())});
    if (HTML) {
        message.SetHtmlBody(body ? body : "");
    } else if (message.SetStringProp(PR_BODY_A, body ? body : "", true)) {
        message.Object->SetProps({SPropValue::Long(PR_MSG_EDITOR_FORMAT, 1)});
    }
    // Recipient errors are reported but do not stop the message; it is still submitted with the
    // recipients that were added.
    if (!message.AddRecipients(to, MAPI_TO)) {
        CStringA text;
        text.Format("Error adding a mailto recipient: %s", to ? to : "");
        errors.Add(text);
    }
    if (cc && *cc && !message.AddRecipients(cc, MAPI_CC))
        errors.Add(CStringA("Error adding CC recipient(s)."));
    if (bcc && *bcc && !message.AddRecipients(bcc, MAPI_BCC))
        errors.Add(CStringA("Error adding BCC recipient(s)."));
    if (HR_FAILED(message.Object->SetProps({SPropValue::Bool(PR_READ_RECEIPT_REQUESTED, ReadReceipt)})))
        errors.Add(CStringA("Error requesting a read receipt."));
    for (int i = 0; i < attachments.GetSize(); ++i) {
        CStringW name = attachments[i].Title;
        name.Trim();
        // An attachment without a title is shown under its file's own name.
        if (name.IsEmpty())
            name = GetFileNameW(attachments[i].Path);
        const std::string path = framework::WideToBytes(attachments[i].Path.Str());
        const std::string shown = framework::WideToBytes(name.Str());
        if (!message.AddAttachment(path.c_str(), shown.c_str()))
            errors.Add(CStringA("Error adding a file attachment to the message."));
    }
    IMessage *submitted = message.Message();
    const HRESULT hr = submitted->SubmitMessage(0);
    if (!HR_FAILED(hr)) {
        message.Close();
        return true;
    }
    CStringA text;
    // The failure code is reported as a signed decimal number, next to the To text as given.
    text.Format("An error occured (%d) while trying to send email message to %s", static_cast<int>(hr), to ? to : "");
    errors.Add(text);
    // The store's own reason, so a failure never goes unexplained.
    if (!submitted->LastErrorText().empty())
        errors.Add(CStringA(submitted->LastErrorText().c_str()));
    return false;
}
