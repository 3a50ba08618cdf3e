// The tests of the mail-client methods and of the accounts against real programs: the Simple MAPI
// diagnostic's activity-log lines (the mail submission program a python3 stand-in, the compose
// program a stand-in that records what it was given, md5sum as the oracle of the digest); the
// Extended MAPI test through the Maildir message store; the test e-mail script of the
// mail-client account; the SMTP account test against python3-aiosmtpd on 127.0.0.1.
#include <sys/socket.h>
#include <sys/stat.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "lib/mail/tests/AiosmtpdServer.h"
#include "platform/posix/RegistryStore.h"
#include "plugin/mailjob/Messenger.h"
#include "plugin/shell/ActivityLog.h"
#include "plugin/shell/DispatcheryApp.h"
#include "plugin/shell/HostPaths.h"
#include "plugin/shell/PathUtils.h"
#include "plugin/ui/MailClientCompose.h"
#include "plugin/ui/DlgEnterEmailAddress.h"
#include "plugin/ui/DlgSMTPAccountSettings.h"
#include "plugin/ui/PropPageServer.h"
#include "plugin/ui/SettingsTableEditors.h"
#include "plugin/ui/tests/SettingsTestSupport.h"
#include "testsupport/Process.h"

namespace {

// Reads the whole file in binary mode. If the file cannot be opened, the result is empty, which
// the send tests use to show that nothing was submitted.
std::string readAll(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The temporary ofstream is closed at the end of its statement, so the text is complete on disk
// before chmod makes it executable by its owner only (0700).
void writeProgram(const std::string &path, const std::string &text) {
    std::ofstream(path) << text;
    ::chmod(path.c_str(), 0700);
}

// A mail submission program that keeps each call's arguments (N.args) and message (N.eml).
const char kRecordingSendmail[] = R"(#!/usr/bin/python3
import os, sys
here = os.path.dirname(os.path.abspath(sys.argv[0]))
n = len([f for f in os.listdir(here) if f.endswith('.args')]) + 1
open(os.path.join(here, '%d.eml' % n), 'wb').write(sys.stdin.buffer.read())
open(os.path.join(here, '%d.args' % n), 'w').write('\n'.join(sys.argv[1:]))
)";

// The fixture points everything the mail code reaches outside the process into the test's folder:
// the configuration home that holds the registry data, the submission and compose programs, and
// the activity log. TearDown closes the log and restores the programs and the environment variable
// before the base class tears down.
class MailClients : public SettingsTest {
protected:
    void SetUp() override {
        SettingsTest::SetUp();
        // The registry stand-in lives under the configuration folder: the test's own.
        const char *old = std::getenv("XDG_CONFIG_HOME");
        // Both the old value and whether it existed are kept, so TearDown can leave an unset
        // variable unset rather than set it to empty.
        m_oldConfigHome = old ? old : "";
        m_hadConfigHome = old != nullptr;
        ::setenv("XDG_CONFIG_HOME", folder.posix().c_str(), 1);
        ::mkdir((folder.posix() + "/outbox").c_str(), 0700);
        // The recording program numbers its files by counting the .args files beside it. The first
        // send in a test therefore writes outbox/1.args and outbox/1.eml.
        sendmail = folder.posix() + "/outbox/sendmail";
        writeProgram(sendmail, kRecordingSendmail);
        // The current programs are saved before they are replaced, so TearDown can put them back
        // for later tests.
        m_keptSendmail = CMessenger::GetSendmailProgram();
        m_keptCompose = CMessenger::GetComposeProgram();
        CMessenger::SetSendmailProgram(sendmail.c_str());
        composeLog = folder.posix() + "/compose.txt";
        compose = folder.posix() + "/compose";
        // The compose script writes each argument on its own line into composeLog, replacing the
        // record on every call.
        writeProgram(compose, "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + composeLog + "'\n");
        CMessenger::SetComposeProgram(compose.c_str());
        // The scripts lie beside the plug-in.
        theApp.SetPaths(PosixPathToWindowsA(std::string(VO_SOURCE_DIR) + "/plugin/ui/scripts/Dispatchery.api"),
                        CStringA(PosixPathToWindowsA(folder.posix())));
        // The log's parent folder must exist before the activity log can be opened at m_logPath.
        AcroCreateParentFolder(theApp.m_logPath);
    }
    void TearDown() override {
        // The diagnostic leaves the log open, so it is closed before the settings and the folder
        // are torn down.
        LogClose(nullptr);
        CMessenger::SetSendmailProgram(m_keptSendmail);
        CMessenger::SetComposeProgram(m_keptCompose);
        if (m_hadConfigHome)
            ::setenv("XDG_CONFIG_HOME", m_oldConfigHome.c_str(), 1);
        else
            ::unsetenv("XDG_CONFIG_HOME");
        SettingsTest::TearDown();
    }
    // The activity log's lines without their numbers.
    std::vector<std::string> logLines() {
        // Pending log writes are flushed first so that the file holds every line. Each line loses
        // a trailing CR and any all-digit prefix followed by ': '. For example, '12: MAPI Login is
        // passed.' becomes 'MAPI Login is passed.', while 'LOG STARTED: ...' is kept because its
        // text before ': ' is not digits.
        LogFlush();
        std::vector<std::string> lines;
        for (std::string line : vorlane::testsupport::splitLines(readAll(WindowsPathToPosixA(theApp.m_logPath)))) {
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            const size_t colon = line.find(": ");
            if (colon != std::string::npos && line.find_first_not_of("0123456789") == colon)
                line = line.substr(colon + 2);
            lines.push_back(line);
        }
        return lines;
    }
    // The page needs the configuration and initialize() before RunMapiDiagnostic. The server type
    // is set first so the page starts from it.
    void diagnose() {
        config.EmailServerType = 1;
        CPropPageServer page;
        page.SetConfiguration(&config);
        page.initialize();
        page.RunMapiDiagnostic();
    }

    std::string sendmail, compose, composeLog;

private:
    std::string m_oldConfigHome;
    bool m_hadConfigHome = false;
    CStringA m_keptSendmail, m_keptCompose;
};

// Lines whose rest varies by run or machine are cut back to their prefix, so expected vectors can
// compare them exactly. rfind(prefix, 0) == 0 is a starts-with test.
std::vector<std::string> withoutTimes(std::vector<std::string> lines) {
    for (std::string &line : lines)
        for (const char *prefix : {"LOG STARTED: ", "Testing MAPI Support : ", "Computer Name: ", "User Name: "})
            if (line.rfind(prefix, 0) == 0)
                line = prefix;
    return lines;
}

TEST_F(MailClients, DiagnosticWithoutAMailClientLogsTheReasonAndStops) {
    // A submission program that does not exist makes the client lookup fail. The log then ends
    // with the reason, one message reaches the user, and the log stays open.
    CMessenger::SetSendmailProgram((folder.posix() + "/no-such-sendmail").c_str());
    diagnose();
    EXPECT_EQ(withoutTimes(logLines()),
              (std::vector<std::string>{"LOG STARTED: ", std::string(76, '-'), "Testing MAPI Support : ", "Computer Name: ",
                                        "User Name: ", "MAPI Registry are not configured: Cannot access Clients keys"}));
    EXPECT_EQ(messages(), std::vector<std::string>{"It appears that Messaging Application Programming Interface registry "
                                                   "entries are not properly configured on this computer.\n"});
    EXPECT_TRUE(IsLogOpen());
}

TEST_F(MailClients, DiagnosticWalksTheMailClientAndReopensTheLog) {
    diagnose();
    // md5sum's output begins with the 32 hex digits of the digest, which the log must show for the
    // submission program.
    const std::string digest = vorlane::testsupport::runCommand("md5sum '" + sendmail + "'").out.substr(0, 32);
    const std::vector<std::string> lines = withoutTimes(logLines());
    const std::vector<std::string> expected = {
        "LOG STARTED: ", std::string(76, '-'), "Testing MAPI Support : ", "Computer Name: ", "User Name: ",
        "Default email application: sendmail", "DLLPath registry entry: " + sendmail, "MAPI DLL Path: " + sendmail,
        "MAPI DLL MD5: " + digest, "Cannot get MAPI DLL version", "MAPI Login is passed.",
        "MAPI test message has been emailed.", "MAPI Logoff is passed.", std::string(76, '-')};
    // Only the leading lines are compared exactly, because after the closing dashes the log is
    // closed and reopened and writes more lines.
    ASSERT_GE(lines.size(), expected.size());
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + long(expected.size())), expected);
    // The log was closed (its stop line and banner) and opened again for what runs next.
    EXPECT_TRUE(IsLogOpen());
    // The last line is the start banner of the reopened log.
    EXPECT_EQ(lines.back().rfind("LOG STARTED: ", 0), 0u);
    // The compose program received the subject and body as separate arguments after --utf8.
    EXPECT_EQ(readAll(composeLog), "--utf8\n--subject\nTest Message\n--body\nDispatchery Test Message\n");
    EXPECT_EQ(messages().back(), "Test message has been emailed using a default email application. Please check your "
                                 "email Inbox for the test message.");
}

TEST_F(MailClients, DiagnosticNamesTheRegisteredClientAndACancelledMessage) {
    platform::RegKey key = 0;
    ASSERT_EQ(platform::regCreateKey(platform::kRegLocalMachine, "Software\\Clients\\Mail\\Letterbox",
                                     platform::kKeySetValue | platform::kKeyCreateSubKey, &key),
              0u);
    // The file's content is not a library, so the version 2.7.1 expected below can come only from
    // the file name.
    const std::string dll = folder.posix() + "/libmapi.so.2.7.1";
    std::ofstream(dll) << "not a real library";
    platform::regSetValue(key, "DLLPath", platform::kRegSz, reinterpret_cast<const unsigned char *>(dll.c_str()),
                          uint32_t(dll.size() + 1));
    platform::regCloseKey(key);
    ASSERT_EQ(platform::regCreateKey(platform::kRegLocalMachine, "Software\\Clients\\Mail", platform::kKeySetValue, &key), 0u);
    // The key's default value names the default client. The length 10 covers the name's nine
    // characters and the terminating NUL.
    platform::regSetValue(key, "", platform::kRegSz, reinterpret_cast<const unsigned char *>("Letterbox"), 10);
    platform::regCloseKey(key);
    // /bin/false exits with failure, so the test message is logged as not emailed, and logoff is
    // still logged as passed.
    CMessenger::SetComposeProgram("/bin/false");
    diagnose();
    const std::vector<std::string> lines = logLines();
    auto has = [&](const std::string &line) { return std::find(lines.begin(), lines.end(), line) != lines.end(); };
    EXPECT_TRUE(has("Default email application: Letterbox"));
    EXPECT_TRUE(has("DLLPath registry entry: " + dll));
    EXPECT_TRUE(has("MAPI DLL Version: 2.7.1"));
    EXPECT_TRUE(has("MAPI test message has not been emailed."));
    EXPECT_TRUE(has("MAPI Logoff is passed."));
    EXPECT_EQ(messages().front(), "Letterbox is configured as default email program on this computer. Make sure it is "
                                  "running before continuing to the next step.");
}

// Each registration step that is missing gives its own reason, in the order the keys are read.
TEST_F(MailClients, AnIncompleteRegistrationNamesWhatIsMissing) {
    auto key = [](const char *path) {
        platform::RegKey k = 0;
        EXPECT_EQ(platform::regCreateKey(platform::kRegLocalMachine, path, platform::kKeySetValue | platform::kKeyCreateSubKey, &k), 0u);
        return k;
    };
    auto text = [](platform::RegKey k, const char *name, const std::string &value) {
        platform::regSetValue(k, name, platform::kRegSz, reinterpret_cast<const unsigned char *>(value.c_str()),
                              uint32_t(value.size() + 1));
    };
    CStringA dll, name;
    // Each step adds the next registry key or value. GetDefaultMailClient reports, through dll,
    // the reason for the first piece still missing, and it succeeds only once DLLPath is set.
    platform::RegKey clients = key("Software\\Clients");
    EXPECT_FALSE(GetDefaultMailClient(dll, name));
    EXPECT_EQ(dll, "Cannot access Mail keys");
    platform::RegKey mail = key("Software\\Clients\\Mail");
    EXPECT_FALSE(GetDefaultMailClient(dll, name));
    EXPECT_EQ(dll, "Default email application is not registered");
    text(mail, "", "Letterbox");
    EXPECT_FALSE(GetDefaultMailClient(dll, name));
    EXPECT_EQ(dll, "Cannot access default email applications keys");
    platform::RegKey client = key("Software\\Clients\\Mail\\Letterbox");
    EXPECT_FALSE(GetDefaultMailClient(dll, name));
    EXPECT_EQ(dll, "Path to default email application is not specified");
    // name is still empty at this last failure and is filled only by the successful lookup.
    EXPECT_TRUE(name.IsEmpty());
    text(client, "DLLPath", "/opt/letterbox/mapi.so");
    EXPECT_TRUE(GetDefaultMailClient(dll, name));
    EXPECT_EQ(dll, "/opt/letterbox/mapi.so");
    EXPECT_EQ(name, "Letterbox");
    for (platform::RegKey k : {clients, mail, client})
        platform::regCloseKey(k);
}

TEST_F(MailClients, ExtendedMapiTestAsksWithTheProfileAddressAndSendsToTheConfigured) {
    config.EmailServerType = 2;
    config.EmailServer.EmailAddress = u"accounts@example.com";
    CPropPageServer page;
    page.SetConfiguration(&config);
    page.initialize();
    // The confirmation is answered No. Nothing is sent, so 1.args does not exist and reads as
    // empty.
    windows.messageBoxAnswers = {hostwin::kIdNo};
    page.TestExtendedMapi();
    ASSERT_EQ(messages().size(), 1u);
    EXPECT_EQ(messages()[0].rfind("Do you really want to test email account settings?\nThe test email message is going to "
                                  "be send to ",
                                  0),
              0u);
    // The question must not contain the configured sender address.
    EXPECT_EQ(messages()[0].find("accounts@example.com"), std::string::npos) << "the profile's own address is named";
    EXPECT_TRUE(readAll(folder.posix() + "/outbox/1.args").empty()) << "No sends nothing";

    // With the answer queue used up, the next confirmation is not declined, and the test message
    // is submitted. Its arguments include the configured address, the message carries the Test
    // Message subject, and the configured address itself is left unchanged.
    page.TestExtendedMapi();
    EXPECT_EQ(messages().back(), "You have successfully send a test email message.\nPlease check your email Inbox.");
    const std::string args = readAll(folder.posix() + "/outbox/1.args");
    EXPECT_NE(args.find("accounts@example.com"), std::string::npos) << args;
    EXPECT_NE(readAll(folder.posix() + "/outbox/1.eml").find("Subject: Test Message"), std::string::npos);
    EXPECT_EQ(config.EmailServer.EmailAddress, CStringW(u"accounts@example.com"));

    // An empty sender address takes the profile's.
    config.EmailServer.EmailAddress.Empty();
    windows.messageBoxAnswers = {hostwin::kIdNo};
    page.TestExtendedMapi();
    // Although the question is answered No again, the empty sender address has already been filled
    // from the profile.
    EXPECT_FALSE(config.EmailServer.EmailAddress.IsEmpty());
}

TEST_F(MailClients, TheAccountTestScriptSendsToTheAddressOrTheUsersOwnMailbox) {
    // A null address means the default account. Its recipient is worked out at run time from the
    // current user name, so the stored recipient is empty.
    struct Case {
        const char *address; // null: the default account
        std::string recipient;
    } cases[] = {{"orders@example.com", "orders@example.com"}, {nullptr, ""}};
    // n follows the recording program's numbering: the first dialog's send is 1, the second's is
    // 2.
    int n = 0;
    for (const Case &c : cases) {
        CDlgEnterEmailAddress dialog;
        dialog.m_address = c.address ? c.address : "";
        windows.onModal(CDlgEnterEmailAddress::IDD, [](ui::DialogModel &d) {
            d.click(CDlgEnterEmailAddress::kSendTest);
            d.click(ui::kIdOk);
        });
        ASSERT_EQ(dialog.DoModal(), ui::kIdOk);
        ++n;
        const std::string args = readAll(folder.posix() + "/outbox/" + std::to_string(n) + ".args");
        const std::string eml = readAll(folder.posix() + "/outbox/" + std::to_string(n) + ".eml");
        // id -un prints the login name followed by a newline, which is cut off.
        const std::string user = vorlane::testsupport::runCommand("id -un").out;
        const std::string to = c.address ? c.recipient : user.substr(0, user.find('\n'));
        // The program is called with -i, then --, then the one recipient.
        EXPECT_EQ(args, "-i\n--\n" + to);
        EXPECT_NE(eml.find("To: " + to), std::string::npos) << eml;
    }
    EXPECT_TRUE(windows.called("alertConfirm: Do you want to send a test email to orders@example.com?"));
    EXPECT_TRUE(windows.called("alertConfirm: Do you want to send a test email?"));
    // Successful sends raise no message box, only the two confirmations.
    EXPECT_TRUE(messages().empty());

    // A submission program that refuses: the user is told why.
    writeProgram(sendmail, "#!/bin/sh\necho 'mail system is down' >&2\nexit 75\n");
    CDlgEnterEmailAddress dialog;
    windows.onModal(CDlgEnterEmailAddress::IDD, [](ui::DialogModel &d) { d.click(CDlgEnterEmailAddress::kSendTest); });
    dialog.DoModal();
    ASSERT_EQ(messages().size(), 1u);
    EXPECT_EQ(messages()[0], "Cannot send a test email.\nERROR: the mail submission program refused the message: mail system is down");
}

// A port nothing listens on.
int closedPort() {
    // Binding to port 0 on loopback lets the system pick a free port. The port is read back and
    // the socket is closed, so nothing listens there when the dialog connects.
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a);
    socklen_t n = sizeof a;
    ::getsockname(s, reinterpret_cast<sockaddr *>(&a), &n);
    ::close(s);
    // sin_port is in network byte order and is converted back to host order.
    return ntohs(a.sin_port);
}

TEST_F(MailClients, TheSmtpAccountTestSendsThroughTheMailManager) {
    vorlane::mailtest::AiosmtpdServer server(false);
    ASSERT_TRUE(server.ready());
    std::vector<std::string> reports;
    // Error reports are captured instead of shown. They are reset to the defaults after the loop
    // so later tests get the normal behaviour.
    ui::TableEditors().errorReport = [&](const std::string &text) { reports.push_back(text); };
    // The first run uses the live server and should end in the success box. The second run uses
    // the closed port and should produce exactly one error report.
    for (int port : {server.port(), closedPort()}) {
        CDlgSMTPAccountSettings dialog;
        dialog.m_server = "127.0.0.1";
        dialog.m_port = port;
        dialog.m_user = "jo";
        dialog.m_name = "Jo Tester";
        dialog.m_email = "jo@example.com";
        windows.onModal(CDlgSMTPAccountSettings::IDD, [](ui::DialogModel &d) {
            d.click(CDlgSMTPAccountSettings::kTest);
            d.click(ui::kIdOk);
        });
        EXPECT_EQ(dialog.DoModal(), ui::kIdOk) << "a failed test still lets the user keep the settings";
    }
    ui::TableEditors() = {};
    EXPECT_TRUE(windows.called("messageBox: You have successfully connected to the email server."));
    EXPECT_NE(server.envelope(1).find("jo@example.com"), std::string::npos);
    EXPECT_NE(server.message(1).find("Subject: Server Test"), std::string::npos);
    EXPECT_NE(server.message(1).find("This is a test message for determining server connectivity."), std::string::npos);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].rfind("The following error occurred while connecting to the email server:\n", 0), 0u);
    // One error line inside the message, not the call's whole log.
    EXPECT_EQ(std::count(reports[0].begin(), reports[0].end(), '\n'), 2) << reports[0];
    // reason is the text after the heading line. Its first line must be the error itself, and the
    // rest must be the advice line.
    const std::string reason = reports[0].substr(reports[0].find('\n') + 1);
    EXPECT_EQ(reason.substr(reason.find('\n')), "\nPlease check all settings and try again.") << reports[0];
    EXPECT_GT(reason.find('\n'), 1u) << reports[0]; // a reason is named
    // Each Test click turns the wait cursor on and then off, once for each of the two ports.
    EXPECT_EQ(windows.callsStartingWith("waitCursor"),
              (std::vector<std::string>{"waitCursor: on", "waitCursor: off", "waitCursor: on", "waitCursor: off"}));
}

} // namespace
