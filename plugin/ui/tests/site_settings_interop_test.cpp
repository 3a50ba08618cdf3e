// The settings of the whole installation at the top of the settings file ("PasswordPassPhrase",
// "SendmailProgram") as the desktop program and the batch command meet them: the desktop starts
// as the plug-in's module makes it start, its dialogs are driven through their models; the batch
// command is the host program. The SMTP server (python3-aiosmtpd on 127.0.0.1) checks the
// password; stored passwords are made and read back with openssl's RC4 under md5sum's key.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "lib/mail/tests/AiosmtpdServer.h"
#include "platform/host/HostApplication.h"
#include "plugin/mailjob/ConfigurationStore.h"
#include "plugin/mailjob/MailSender.h"
#include "plugin/mailjob/Messenger.h"
#include "plugin/mailjob/tests/MailJobHarness.h"
#include "plugin/shell/DispatcheryApp.h"
#include "plugin/shell/PathUtils.h"
#include "plugin/shell/PlugInEntry.h"
#include "plugin/ui/DesktopRunUserInterface.h"
#include "plugin/ui/DlgManageSettings.h"
#include "plugin/ui/DlgSMTPAccountSettings.h"
#include "plugin/ui/EmailConfirmDialog.h"
#include "plugin/ui/MainDialog.h"
#include "plugin/ui/PropPageServer.h"
#include "plugin/ui/RecordingWindowSystem.h"
#include "plugin/ui/ReportDialogs.h"
#include "plugin/ui/SettingsSheet.h"

namespace {

using namespace mailjobtest;
using vorlane::mailtest::AiosmtpdServer;

const char kSitePhrase[] = "our own site phrase";
const char kPassword[] = "s3cret pw"; // the one the server takes, for user "alice"

// The stored password of the settings file's text deciphered by openssl.
std::string storedPasswordOf(const std::string &settingsText, const std::string &phrase) {
    const std::string key = "\"PasswordSafe\" text \"";
    const size_t at = settingsText.find(key);
    if (at == std::string::npos)
        return "<none stored>";
    const std::string stored = settingsText.substr(at + key.size(), settingsText.find('"', at + key.size()) - at - key.size());
    return runCommand("printf '%s' " + quote(stored) + " | base64 -d | openssl enc -d -rc4 -K " + passwordKeyOf(phrase) +
                      " -provider legacy -provider default")
        .out;
}

// The account of configuration "Job": a login on the test's server.
std::string loginAccount(int port, const std::string &passwordSafe) {
    return smtpAccount(port, "            \"Username\" text \"alice\"\n            \"Name\" text \"Billing\"\n"
                             "            \"Auth\" int 2\n            \"PasswordSafe\" text \"" +
                                 passwordSafe + "\"\n");
}

class SiteSettings : public ::testing::Test {
protected:
    void SetUp() override {
        m_phrase = CMailSender::GetPasswordPassPhrase();
        m_sendmail = CMessenger::GetSendmailProgram();
        theApp.SetPaths(PosixPathToWindowsA(ws.path() + "/Dispatchery.api"), PosixPathToWindowsA(ws.path() + "/config"));
        CurrentConfigurationName = "Default";
        ASSERT_TRUE(ws.makePdfs({{"INV-1", {"Invoice 1", "mailto: anna@acme.example"}}}));
    }
    void TearDown() override {
        host.unloadPlugIns();
        SetConfigurationNameStore(nullptr, nullptr);
        CMailSender::SetPasswordPassPhrase(m_phrase);
        CMessenger::SetSendmailProgram(m_sendmail);
    }
    // The desktop program starts as the plug-in's module makes it start: the host's init reads the
    // settings file.
    void start() {
        SetConfigurationNameStore(&LoadSettingsAtStart, &SaveCurrentConfigurationName);
        std::string reason;
        ASSERT_TRUE(host.loadPlugIn(&PlugInMain, reason)) << reason;
    }
    // The settings file with nothing but these lines.
    void writeFile(const std::string &lines) {
        runCommand("mkdir -p " + quote(ws.settingsFolder()));
        std::ofstream(settingsFile()) << lines;
    }
    std::string settingsFile() const { return ws.settingsFolder() + "/Dispatchery.cfs"; }

    // The main command on the desktop over the document: chosen, reviewed, sent; the final report's
    // summary and messages.
    std::vector<std::string> sendFromTheDesktop() {
        windows.fileChoices.push_back({ws.pdf("INV-1")});
        windows.onModal(CDlgSelectInput::kTemplate, [](ui::DialogModel &d) {
            d.click(CDlgSelectInput::kAddFiles);
            d.click(ui::kIdOk);
        });
        windows.onModal(CEmailConfirmDialog::kTemplate, [](ui::DialogModel &d) { d.click(ui::kIdOk); });
        std::vector<std::string> report;
        windows.onModal(CShowErrorsDialog::kTemplate, [&](ui::DialogModel &d) {
            report.push_back(d.control(CShowErrorsDialog::kSummary).text);
            for (const std::string &line : d.control(CShowErrorsDialog::kMessages).items)
                report.push_back(line);
            d.click(ui::kIdOk);
        });
        RunMainCommandDialogs();
        return report;
    }
    // The account dialog of the configuration's server page, its test pressed: what it said.
    std::vector<std::string> testTheAccount(CMailDocumentCommand &config) {
        CPropPageServer page;
        page.SetConfiguration(&config);
        page.initialize();
        windows.onModal(CDlgSMTPAccountSettings::IDD, [](ui::DialogModel &d) { d.click(CDlgSMTPAccountSettings::kTest); });
        const size_t before = windows.calls.size();
        page.click(CPropPageServer::kEditAccount);
        std::vector<std::string> said;
        for (size_t i = before; i < windows.calls.size(); ++i)
            if (windows.calls[i].rfind("messageBox: ", 0) == 0)
                said.push_back(windows.calls[i].substr(12));
        return said;
    }

    MailJobWorkspace ws;
    HostApplication host;
    ui::RecordingWindowSystem windows;

private:
    CStringA m_phrase, m_sendmail;
};

// A new user's file holds the pass phrase only: the desktop offers the built-in configuration, the
// account made there is stored under the site's phrase, and the batch command logs in with it.
TEST_F(SiteSettings, AnAccountSavedInTheDesktopSendsFromTheBatchCommand) {
    AiosmtpdServer server(false);
    ASSERT_TRUE(server.ready());
    writeFile("\"PasswordPassPhrase\" text \"" + std::string(kSitePhrase) + "\"\n");
    start();

    const int port = server.port();
    windows.onModal(CDlgSMTPAccountSettings::IDD, [port](ui::DialogModel &d) {
        using A = CDlgSMTPAccountSettings;
        d.typeText(A::kServer, "127.0.0.1");
        d.typeText(A::kPort, std::to_string(port));
        d.typeText(A::kUser, "alice");
        d.typeText(A::kPassword, kPassword);
        d.typeText(A::kName, "Billing");
        d.typeText(A::kEmail, "billing@vendor.example");
        const auto &auth = d.control(A::kAuth).items;
        d.selectItem(A::kAuth, int(std::find(auth.begin(), auth.end(), "Login") - auth.begin()));
        d.click(A::kTest);
        d.click(ui::kIdOk);
    });
    windows.onModal(CSettingsSheet::IDD, [](ui::DialogModel &d) {
        auto &sheet = static_cast<CSettingsSheet &>(d);
        sheet.selectItem(hostwin::kSheetTabs, CSettingsSheet::kServerTab);
        sheet.server().click(CPropPageServer::kSmtp);
        sheet.server().click(CPropPageServer::kEditAccount);
        sheet.click(ui::kIdOk);
        EXPECT_FALSE(sheet.IsRunning());
    });
    std::vector<std::string> offered;
    windows.onModal(CDlgManageSettings::IDD, [&](ui::DialogModel &d) {
        for (const auto &row : d.control(CDlgManageSettings::kList).rows)
            offered.push_back(row.cells[0].text);
        d.click(CDlgManageSettings::kEdit);
        d.click(ui::kIdOk);
    });
    CDlgManageSettings manager;
    manager.CurrentName = CurrentConfigurationName;
    manager.DoModal();
    EXPECT_EQ(offered, std::vector<std::string>{"Default"});
    EXPECT_TRUE(windows.called("messageBox: You have successfully connected to the email server."));

    // The file keeps its own key; the password is stored under the site's phrase.
    const std::string text = readFile(settingsFile());
    EXPECT_TRUE(contains(text, "\"PasswordPassPhrase\" text \"our own site phrase\"")) << text;
    EXPECT_EQ(storedPasswordOf(text, kSitePhrase), kPassword);

    const CommandResult batch = ws.runBatch({"INV-1"});
    EXPECT_EQ(batch.exit, 0) << batch.out;
    EXPECT_TRUE(contains(server.message(2), "To: anna@acme.example")) << batch.out;
    EXPECT_EQ(server.logins(), "alice 9 accepted\nalice 9 accepted\n") << batch.out;
}

// The other way round: a password stored under the site's phrase by another program is the
// account's password for the batch command and for the desktop's test and send alike.
TEST_F(SiteSettings, AnAccountStoredUnderTheSitesPhraseSendsFromTheDesktop) {
    AiosmtpdServer server(false);
    ASSERT_TRUE(server.ready());
    ws.writeSettings(kInvoiceTemplates + std::string("        \"EmailServerType\" int 0\n") +
                         loginAccount(server.port(), storedPasswordForm(kPassword, kSitePhrase)),
                     "\"PasswordPassPhrase\" text \"" + std::string(kSitePhrase) + "\"\n");
    const CommandResult batch = ws.runBatch({"INV-1"});
    EXPECT_EQ(batch.exit, 0) << batch.out;

    start();
    std::unique_ptr<CMailDocumentCommand> config(LoadConfigurationByName("Job"));
    ASSERT_NE(config.get(), nullptr);
    EXPECT_EQ(testTheAccount(*config).back(), "You have successfully connected to the email server.");
    const std::vector<std::string> report = sendFromTheDesktop();
    ASSERT_FALSE(report.empty());
    EXPECT_EQ(report[0], "Number of emails sent: 1");
    EXPECT_TRUE(contains(server.message(3), "Subject: Your invoice INV-1.pdf"));
    EXPECT_EQ(server.logins(), "alice 9 accepted\nalice 9 accepted\nalice 9 accepted\n");
}

// "SendmailProgram" at the top of the file names the program the desktop's mail-client sends
// through, as it does for the batch command.
TEST_F(SiteSettings, TheDesktopSendsThroughTheSendmailProgramOfTheSettingsFile) {
    const std::string standIn = writeSendmailStandIn(ws);
    ws.writeSettings(kInvoiceTemplates + std::string("        \"EmailServerType\" int 1\n") + smtpAccount(25),
                     "\"SendmailProgram\" text \"" + standIn + "\"\n");
    start();
    const std::vector<std::string> report = sendFromTheDesktop();
    ASSERT_FALSE(report.empty());
    EXPECT_EQ(report[0], "Number of emails sent: 1");
    for (const std::string &line : report)
        EXPECT_FALSE(contains(line, "/usr/sbin/sendmail")) << line;
    const std::string args = readFile(ws.path() + "/submitted/args-0");
    EXPECT_TRUE(contains(args, "anna@acme.example\n")) << args;
    const std::string message = readFile(ws.path() + "/submitted/message-0");
    EXPECT_TRUE(contains(message, "To: anna@acme.example")) << message;
    EXPECT_TRUE(contains(message, "Subject: Your invoice INV-1.pdf")) << message;
}

// Stored under another phrase, the password cannot be deciphered: each road says so, naming the
// configuration and the key, nothing reaches the server, and the stored form stays as it was.
TEST_F(SiteSettings, APasswordStoredUnderAnotherPhraseIsToldAndNeverSent) {
    AiosmtpdServer server(false);
    ASSERT_TRUE(server.ready());
    const std::string stored = storedPasswordForm(kPassword, "an older phrase");
    ws.writeSettings(kInvoiceTemplates + std::string("        \"EmailServerType\" int 0\n") +
                         loginAccount(server.port(), stored),
                     "\"PasswordPassPhrase\" text \"" + std::string(kSitePhrase) + "\"\n");
    const std::string told = "The stored password of the account of configuration \"Job\" cannot be deciphered with "
                             "the pass phrase in force (\"PasswordPassPhrase\" at the top of the settings file)";

    const CommandResult batch = ws.runBatch({"INV-1"});
    EXPECT_EQ(batch.exit, 1) << batch.out;
    EXPECT_TRUE(contains(batch.out, ws.pdf("INV-1") + ": not sent: " + told)) << batch.out;
    EXPECT_TRUE(contains(ws.activityLog(), told));

    start();
    const std::vector<std::string> report = sendFromTheDesktop();
    ASSERT_EQ(report.size(), 2u);
    EXPECT_EQ(report[0], "Number of emails sent: 0 out of 1");
    EXPECT_TRUE(contains(report[1], told)) << report[1];

    std::unique_ptr<CMailDocumentCommand> config(LoadConfigurationByName("Job"));
    ASSERT_NE(config.get(), nullptr);
    const std::vector<std::string> said = testTheAccount(*config);
    ASSERT_EQ(said.size(), 1u);
    EXPECT_TRUE(contains(said[0], told)) << said[0];

    EXPECT_EQ(server.logins(), "");
    EXPECT_EQ(server.message(1), "");
    // Saved again by the desktop, the password keeps the form it was stored in.
    windows.onModal(CDlgManageSettings::IDD, [](ui::DialogModel &d) { d.click(ui::kIdOk); });
    CDlgManageSettings manager;
    manager.DoModal();
    EXPECT_EQ(storedPasswordOf(readFile(settingsFile()), "an older phrase"), kPassword);
}

} // namespace
