// The tests of the mail-client methods on the sending-method page: the Simple MAPI diagnostic,
// which records what it finds in the activity log, and the Extended MAPI test message.
#include "plugin/mailjob/MailDocumentCommand.h"
#include "plugin/mailjob/Messenger.h"
#include "plugin/mailjob/RunUserInterface.h"
#include "plugin/shell/ActivityLog.h"
#include "plugin/shell/DispatcheryApp.h"
#include "plugin/shell/PathUtils.h"
#include "plugin/shell/ProcessRunner.h"
#include "plugin/shell/VersionInfo.h"
#include "plugin/shell/WindowServices.h"
#include "plugin/ui/MailClientCompose.h"
#include "plugin/ui/PropPageServer.h"
#include "plugin/ui/SettingsControls.h"

namespace {

// Every notice of both tests is an OK-only message box with the program's name as caption.
void show(const std::string &text) { Windows().messageBox(text, "Dispatchery", MB_OK); }

// The value follows the label with no separator, so each label carries its own ": ".
void logLine(const char *name, const CStringA &value) {
    CStringA text(name);
    text += value;
    LogWriteLine(text);
}

} // namespace

// Each step writes to the log, and a failing step shows why and returns before the later steps.
// The order is: registry entry, library load, library path and MD5, version, logon, compose
// window, logoff.
void CPropPageServer::RunMapiDiagnostic() {
    theApp.OpenLog();
    LogWriteSeparator();
    LogWriteNameTime("Testing MAPI Support", 0);
    CStringA computer, user;
    GetComputerNameString(computer);
    GetUserNameString(user);
    logLine("Computer Name: ", computer);
    logLine("User Name: ", user);
    // Each flush puts the lines written so far on disk before a message box waits for the user.
    LogFlush();

    CStringA dllPath, clientName;
    if (!GetDefaultMailClient(dllPath, clientName)) {
        logLine("MAPI Registry are not configured: ", dllPath);
        LogFlush();
        show("It appears that Messaging Application Programming Interface registry entries are not properly configured "
             "on this computer.\n");
        return;
    }
    CStringA running;
    running.Format("%s is configured as default email program on this computer. Make sure it is running before "
                   "continuing to the next step.",
                   clientName.GetString());
    // The user is told which client to start before logon is tried, and the box waits until it is
    // dismissed.
    show(ui::NarrowToText(running));
    logLine("Default email application: ", clientName);
    logLine("DLLPath registry entry: ", dllPath);
    LogFlush();

    CMessenger messenger;
    if (!messenger.IsAvailable()) {
        LogWriteLine("Cannot load MAPI32.DLL.");
        LogFlush();
        show("It appears that Messaging Application Programming Interface (MAPI) is not configured on this computer.\n");
        return;
    }
    // An empty result means the program was not found: no path line is written and the MD5 line
    // stays empty.
    const CStringA libraryPath = FindProgram(CMessenger::GetSendmailProgram());
    if (!libraryPath.IsEmpty()) {
        logLine("MAPI DLL Path: ", libraryPath);
        LogFlush();
    }
    CStringA digest;
    // The digest is emptied both when there is no path and when hashing fails, so the MD5 line is
    // written in every case.
    if (libraryPath.IsEmpty() || !FileMD5A(PosixPathToWindowsA(libraryPath.GetString()), digest, false))
        digest.Empty();
    logLine("MAPI DLL MD5: ", digest);

    CDLLVersion version;
    // The version is read from the registry's library path, not from the one found above. The
    // version text is preferred; without it, major 6, minor 0 and build 6000 give "6.0.6000".
    if (version.Query(dllPath)) {
        CStringA text = version.m_versionText;
        if (text.IsEmpty())
            text.Format("%u.%u.%u", version.m_major, version.m_minor, version.m_build);
        logLine("MAPI DLL Version: ", text);
    } else {
        LogWriteLine("Cannot get MAPI DLL version");
    }
    LogFlush();

    if (!messenger.Logon()) {
        LogWriteLine("Failed to login into MAPI.");
        LogFlush();
        show("Failed to login into a messaging system. Make sure that you have properly configured email client on this "
             "computer.");
        return;
    }
    LogWriteLine("MAPI Login is passed.");
    LogFlush();

    // The client's compose window: the user enters a real address there and sends.
    if (ComposeWithMailClient("Enter your email address", "Test Message", "Dispatchery Test Message")) {
        LogWriteLine("MAPI test message has been emailed.");
        LogFlush();
        show("Test message has been emailed using a default email application. Please check your email Inbox for the "
             "test message.");
    } else {
        LogWriteLine("MAPI test message has not been emailed.");
        LogFlush();
    }
    // Logoff follows every successful logon, whether the compose window took the message or not.
    messenger.Logoff();
    LogWriteLine("MAPI Logoff is passed.");
    LogFlush();
    LogWriteSeparator();
    theApp.CloseLog();
    // Whatever runs next (a mail job, the batch command) still has its activity log.
    theApp.OpenLog();
}

void CPropPageServer::TestExtendedMapi() {
    // The test runs only for a configuration whose transport is Extended MAPI. Its steps are:
    // logon, the profile's address, the user's consent, then the test send.
    if (!m_config || m_config->EmailServerType != kTransportExtendedMapi)
        return;
    // This is a reference, so filling EmailAddress below changes the configuration's own sender.
    CMailSender &sender = m_config->EmailServer;
    CStringA error;
    if (!sender.ExtendedMapiLogon(error)) {
        show("The default email application is not properly configured or does not allow or support extended MAPI "
             "protocol:\n" +
             ui::NarrowToText(error));
        return;
    }
    CStringA address;
    sender.GetMapiUserAddress(address);
    // An empty configured address takes the profile's address, even when that is empty too; the
    // check below then stops the test.
    if (sender.EmailAddress.IsEmpty())
        sender.EmailAddress = CStringW(address);
    if (address.IsEmpty()) {
        show("The email application does not have a default email specified. Please edit application setting to specify "
             "the email.");
        return;
    }
    CStringA question;
    question.Format("Do you really want to test email account settings?\nThe test email message is going to be send to %s.",
                    address.GetString());
    // Any answer but Yes returns before the wait cursor is set.
    if (Windows().messageBox(ui::NarrowToText(question), "Dispatchery", MB_YESNO | MB_ICONQUESTION) != IDYES)
        return;
    // Each branch below shows its message before the wait cursor is turned off again.
    Windows().setWaitCursor(true);
    CStringArray errors;
    if (sender.TestMapi(errors)) {
        show("You have successfully send a test email message.\nPlease check your email Inbox.");
    } else if (errors.GetSize() > 0) {
        CStringA text;
        text.Format("The following error occurred while trying to send test email:\n%s.\nPlease check all settings and "
                    "try again.",
                    errors[0].GetString());
        show(ui::NarrowToText(text));
    } else {
        show("Cannot send test email message. Please check default account settings in your email application.");
    }
    Windows().setWaitCursor(false);
}
