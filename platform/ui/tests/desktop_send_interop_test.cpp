// The whole main command on the desktop: documents chosen in the main dialog, reviewed, sent to
// a local SMTP server (python3-aiosmtpd on 127.0.0.1), and the final report shown; a settings
// file that holds only the keys of the whole installation.
#include "platform/ui/tests/DesktopTestSupport.h"

#include <wx/listbox.h>

#include <algorithm>
#include <fstream>

#include "lib/mail/tests/AiosmtpdServer.h"
#include "platform/host/HostApplication.h"
#include "plugin/mailjob/ConfigurationStore.h"
#include "plugin/mailjob/MailDocumentCommand.h"
#include "plugin/mailjob/MailSender.h"
#include "plugin/mailjob/tests/MailJobHarness.h"
#include "plugin/shell/DispatcheryApp.h"
#include "plugin/shell/PlugInEntry.h"
#include "plugin/ui/DesktopRunUserInterface.h"
#include "plugin/ui/DocumentPreview.h"
#include "plugin/ui/EmailConfirmDialog.h"
#include "plugin/ui/MainDialog.h"
#include "plugin/ui/ReportDialogs.h"

namespace {

using namespace desktoptest;

// The texts of one column of a list control, top to bottom.
std::vector<std::string> columnTexts(wxListCtrl *list, int column)
{
    // Rows are read by index from 0 to the item count, so an empty list gives an empty vector and
    // the order is the control's row order.
    std::vector<std::string> out;
    for (int i = 0; i < list->GetItemCount(); ++i)
        out.push_back(std::string(list->GetItemText(i, column).utf8_str()));
    return out;
}

// The lines of a list box, top to bottom; an empty box gives an empty vector.
std::vector<std::string> lineTexts(wxListBox *list)
{
    std::vector<std::string> out;
    for (unsigned i = 0; i < list->GetCount(); ++i)
        out.push_back(std::string(list->GetString(i).utf8_str()));
    return out;
}

// Three documents, one per recipient; the review unticks carl and the server refuses bob, so only
// anna's e-mail arrives and the report counts one sent out of the two that stayed ticked.
TEST(DesktopSend, ChosenDocumentsReachTheServerAndTheReportSaysSo) {
    REQUIRE_DESKTOP();
    mailjobtest::FaultySmtpServer server("bob@acme.example");
    ASSERT_TRUE(server.ready());
    mailjobtest::MailJobWorkspace ws;
    ASSERT_TRUE(ws.makePdfs({{"INV-1", {"Invoice INV-1", "To: anna@acme.example"}},
                             {"INV-2", {"Invoice INV-2", "To: bob@acme.example"}},
                             {"INV-3", {"Invoice INV-3", "To: carl@acme.example"}}}));
    // The settings name server type 0 and an SMTP account that points at this test's server port.
    ws.writeSettings("        \"EmailServerType\" int 0\n" + mailjobtest::smtpAccount(server.port()));
    HostApplication host;
    std::string reason;
    ASSERT_TRUE(host.loadPlugIn(&PlugInMain, reason)) << reason;
    // The plug-in's paths point into the workspace, so the settings written above are the ones the
    // dialogs load.
    theApp.SetPaths(CStringA((ws.path() + "/Dispatchery.api").c_str()), CStringA((ws.path() + "/config").c_str()));
    CurrentConfigurationName = "Job";

    ScriptedWindows &w = *desktop().windows;
    // The next chooseFiles call made through the scripted windows takes this list of three PDFs.
    w.fileChoices.push_back({ws.pdf("INV-1"), ws.pdf("INV-2"), ws.pdf("INV-3")});
    std::string summary;
    std::vector<std::string> messages;
    // Runs inside each modal dialog's loop and picks its branch by the dialog's template id;
    // settle first so the controls are laid out and shown before they are read or pressed, and
    // without a press the dialog would stay open.
    w.onModalShown = [&](platformui::DialogView &view) {
        int id = view.dialog().state().id;
        settle(&view);
        if (id == CDlgSelectInput::kTemplate) {
            // Pressing 4002 comes before 1, so the queued file list is taken while the main dialog
            // is still open.
            press(&view, 4002);
            press(&view, 1);
        } else if (id == CEmailConfirmDialog::kTemplate) {
            auto *list = find<wxListCtrl>(&view, 4000);
            ASSERT_EQ(list->GetItemCount(), 3);
            list->CheckItem(2, false); // carl's e-mail stays behind
            press(&view, 1);
        } else if (id == CShowErrorsDialog::kTemplate) {
            // The summary and the report lines are copied out now, while the dialog and its
            // controls still exist.
            summary = label(&view, 1080);
            messages = lineTexts(find<wxListBox>(&view, 1081));
            EXPECT_TRUE(screenshot(&view, "final-report-after-sending"));
            press(&view, 1);
        } else {
            press(&view, 1);
        }
    };
    // Returns only after every dialog of the main command has been closed by the handler above.
    RunMainCommandDialogs();
    // The windows object outlives this test, and the handler captures this test's locals by
    // reference; left in place, it would run against them in a later test.
    w.onModalShown = nullptr;
    host.unloadPlugIns();

    // Two e-mails stayed ticked and one was refused, giving "1 out of 2".
    EXPECT_EQ(summary, "Number of emails sent: 1 out of 2"); // carl was unticked: not a failure
    std::string all;
    for (const std::string &m : messages)
        all += m + "\n";
    EXPECT_NE(all.find("bob@acme.example"), std::string::npos) << all; // the refused recipient is reported
    // Only anna's message arrived; its To header is checked below.
    ASSERT_EQ(server.count(), 1);
    mailjobtest::ReceivedMessage m = mailjobtest::readMessage(server.emlPath(1), ws.path());
    EXPECT_EQ(m.headers["to"], "anna@acme.example");
}

// What the server received: per message its To and its attachment names, in arrival order.
std::vector<std::string> received(const mailjobtest::FaultySmtpServer &server, const std::string &folder) {
    std::vector<std::string> out;
    for (int n = 1; n <= server.count(); ++n) {
        mailjobtest::ReceivedMessage m = mailjobtest::readMessage(server.emlPath(n), folder);
        std::string line = m.headers["to"] + ":";
        for (const auto &[name, path] : m.attachments)
            line += " " + name;
        out.push_back(line);
    }
    std::sort(out.begin(), out.end());
    return out;
}

// The same two documents go through the desktop dialogs and through the batch command; both
// servers must receive the same To and attachment pairs.
TEST(DesktopSend, TheDesktopAndTheBatchCommandSendTheSameDocumentsUnderTheirOwnNames) {
    REQUIRE_DESKTOP();
    mailjobtest::MailJobWorkspace ws;
    ASSERT_TRUE(ws.makePdfs({{"invoice-1001", {"Invoice 1001", "To: anna@acme.example"}},
                             {"invoice-1002", {"Invoice 1002", "No address in this one"}}}));
    // A server per road, so each road's messages are counted and read apart.
    mailjobtest::FaultySmtpServer desktopServer, batchServer;
    ASSERT_TRUE(desktopServer.ready() && batchServer.ready());
    HostApplication host;
    std::string reason;
    ASSERT_TRUE(host.loadPlugIn(&PlugInMain, reason)) << reason;
    theApp.SetPaths(CStringA((ws.path() + "/Dispatchery.api").c_str()), CStringA((ws.path() + "/config").c_str()));
    // One configuration for both roads: the second document's address comes from the
    // file-name-to-address table, which is keyed by the file's own name.
    auto writeSettings = [&](int port) {
        CConfigurationArray configs;
        auto *c = new CMailDocumentCommand();
        c->Name = "Job";
        c->EmailServerType = 0;
        c->EmailServer.Host = "127.0.0.1";
        c->EmailServer.Port = port;
        c->EmailServer.ConnectionType = 0;
        c->EmailServer.EmailAddress = u"billing@vendor.example";
        c->EmailSubjectW = u"Your invoice";
        c->UseFilenameMapping = 1;
        // The key carries the ".pdf" extension, so it matches the file's own name rather than the
        // bare document name.
        c->FilenameToEmailMapping.AddValue(u"invoice-1002.pdf", u"bob@acme.example");
        configs.Add(c);
        CurrentConfigurationName = "Job";
        ASSERT_TRUE(SaveAllConfigurations(configs));
        FreeConfigurations(configs);
    };

    // Same settings for both roads; only the port differs, and they are written again before the
    // batch run.
    writeSettings(desktopServer.port());
    ScriptedWindows &w = *desktop().windows;
    w.fileChoices.push_back({ws.pdf("invoice-1001"), ws.pdf("invoice-1002")}); // chosen as the desktop gives them
    std::vector<std::string> reviewed;
    w.onModalShown = [&](platformui::DialogView &view) {
        int id = view.dialog().state().id;
        settle(&view);
        if (id == CDlgSelectInput::kTemplate) {
            // Every branch falls through to pressing 1 below, so the main dialog gets 4002 and
            // then 1.
            press(&view, 4002);
        } else if (id == CEmailConfirmDialog::kTemplate) {
            // Column 0 is copied while the review dialog is open; both rows must be there,
            // including the one without an address in its text.
            reviewed = columnTexts(find<wxListCtrl>(&view, 4000), 0);
        }
        press(&view, 1);
    };
    RunMainCommandDialogs();
    w.onModalShown = nullptr;
    host.unloadPlugIns();
    EXPECT_EQ(reviewed.size(), 2u);

    writeSettings(batchServer.port());
    // The batch is given the document names without extensions, while the desktop was given full
    // paths.
    const auto batch = ws.runBatch({"invoice-1001", "invoice-1002"});
    EXPECT_EQ(batch.exit, 0) << batch.out;

    // Already in sorted order, as received returns it: "anna..." before "bob...".
    const std::vector<std::string> expected = {"anna@acme.example: invoice-1001.pdf", "bob@acme.example: invoice-1002.pdf"};
    EXPECT_EQ(received(desktopServer, ws.path()), expected);
    EXPECT_EQ(received(batchServer, ws.path()), expected) << batch.out;
    // No local path reaches the message.
    for (int n = 1; n <= desktopServer.count(); ++n)
        EXPECT_EQ(vorlane::testsupport::readFile(desktopServer.emlPath(n)).find(ws.path()), std::string::npos);
}

// A readable invoice and a file that is not a PDF go through review, preview and sending; the
// subject placeholder and the body's line ends are checked.
TEST(DesktopSend, AnUnreadableDocumentIsSaidToBeUnreadableAndItsSubjectHasNoRawPlaceholders) {
    REQUIRE_DESKTOP();
    mailjobtest::MailJobWorkspace ws;
    ASSERT_TRUE(ws.makePdfs({{"invoice-2001", {"Invoice 2001", "To: anna@acme.example"}}}));
    // Plain text under a .pdf name, so the document cannot be read.
    std::ofstream(ws.path() + "/broken.pdf") << "not a PDF at all";
    mailjobtest::FaultySmtpServer server;
    ASSERT_TRUE(server.ready());
    HostApplication host;
    std::string reason;
    ASSERT_TRUE(host.loadPlugIn(&PlugInMain, reason)) << reason;
    theApp.SetPaths(CStringA((ws.path() + "/Dispatchery.api").c_str()), CStringA((ws.path() + "/config").c_str()));
    CConfigurationArray configs;
    auto *c = new CMailDocumentCommand();
    c->Name = "Job";
    c->EmailServerType = 0;
    c->EmailServer.Host = "127.0.0.1";
    c->EmailServer.Port = server.port();
    c->EmailServer.ConnectionType = 0;
    c->EmailServer.EmailAddress = u"billing@vendor.example";
    // The text between the ## marks is matched against the document's text: for invoice-2001 it
    // finds "Invoice 2001", giving "Invoice Invoice 2001", and for broken.pdf it finds nothing,
    // giving "Invoice ".
    c->EmailSubjectW = u"Invoice ##Invoice \\d+##";
    // CR LF line ends in the body, which the check on the received message follows.
    c->EmailMessageW = u"Dear customer,\r\nyour invoice is attached.";
    c->EmailTo = "ledger@acme.example"; // every document has a recipient, the unreadable one too
    configs.Add(c);
    CurrentConfigurationName = "Job";
    ASSERT_TRUE(SaveAllConfigurations(configs));
    FreeConfigurations(configs);

    ScriptedWindows &w = *desktop().windows;
    w.fileChoices.push_back({ws.pdf("invoice-2001"), ws.path() + "/broken.pdf"});
    std::vector<std::string> subjects, problems;
    std::string previewName, summary;
    std::vector<std::string> messages;
    w.onModalShown = [&](platformui::DialogView &view) {
        int id = view.dialog().state().id;
        settle(&view);
        if (id == CDlgSelectInput::kTemplate) {
            press(&view, 4002);
        } else if (id == CEmailConfirmDialog::kTemplate) {
            // Column 1 of the review list holds each row's subject.
            subjects = columnTexts(find<wxListCtrl>(&view, 4000), 1);
            EXPECT_TRUE(screenshot(&view, "review-after-change"));
            // The unreadable document's preview, then the first one's editor: OK keeps its body.
            for (int row : {1, 0}) {
                // Selecting the row first makes the activation below act on that row; each
                // activation opens a preview modally, nested inside this handler.
                hostwin::Event select(hostwin::EventKind::SelectionChanged, 4000, row);
                select.items = {row};
                view.dispatch(select);
                view.dispatch(hostwin::Event(hostwin::EventKind::ItemActivated, 4000, row));
            }
        } else if (id == CDlgDocumentPreview::kTemplate) {
            const std::string name = label(&view, 4080);
            // The first preview is the unreadable document's (row 1); the second one, row 0's,
            // opens the e-mail settings editor instead.
            if (previewName.empty()) {
                previewName = name;
                EXPECT_TRUE(screenshot(&view, "preview-unreadable"));
            } else {
                press(&view, 4079); // Edit Email Settings...
            }
        } else if (id == CShowErrorsDialog::kTemplate) {
            summary = label(&view, 1080);
            messages = lineTexts(find<wxListBox>(&view, 1081));
            EXPECT_TRUE(screenshot(&view, "final-report-after-change"));
        } else if (id == CShowProblemDocsDialog::kTemplate) {
            problems = columnTexts(find<wxListCtrl>(&view, 1081), 1);
        }
        // Every dialog, including the editor opened from the second preview, is closed by pressing
        // 1.
        press(&view, 1);
    };
    RunMainCommandDialogs();
    w.onModalShown = nullptr;
    host.unloadPlugIns();

    ASSERT_EQ(subjects.size(), 2u);
    EXPECT_EQ(subjects[0], "Invoice Invoice 2001");
    EXPECT_EQ(subjects[1], "Invoice "); // the placeholder found nothing: it is replaced by nothing
    // The preview's name control holds the file name followed by the reason it cannot be read.
    EXPECT_EQ(previewName, "broken.pdf: the document cannot be read (it is either password-protected or invalid).");
    // The first e-mail went out with its body's line ends as CR LF, not as a bare CR.
    ASSERT_GE(server.count(), 1);
    const std::string eml = vorlane::testsupport::readFile(server.emlPath(1));
    // "=0D" is how quoted-printable writes a CR byte, so its absence shows no bare CR reached the
    // message.
    EXPECT_EQ(eml.find("=0D"), std::string::npos) << eml;
    mailjobtest::ReceivedMessage m = mailjobtest::readMessage(server.emlPath(1), ws.path());
    EXPECT_EQ(m.body, "Dear customer,\\nyour invoice is attached.");
    // Each report line names a document once.
    std::string all;
    for (const std::string &line : messages)
        all += line + "\n";
    EXPECT_EQ(all.find("()"), std::string::npos) << all;
}

// A new user's settings file holds only the keys of the whole installation: the desktop offers
// the built-in configuration. The account's password there was stored under another pass phrase
// than the file's: the final report says so, and the server sees no login.
TEST(DesktopSend, TopLevelKeysAloneOfferDefaultAndAnUndecipherablePasswordIsReportedNotSent) {
    REQUIRE_DESKTOP();
    mailjobtest::MailJobWorkspace ws;
    ASSERT_TRUE(ws.makePdfs({{"invoice-3001", {"Invoice 3001", "To: anna@acme.example"}}}));
    vorlane::mailtest::AiosmtpdServer server(false);
    ASSERT_TRUE(server.ready());
    const std::string settings = ws.settingsFolder() + "/Dispatchery.cfs";
    mailjobtest::runCommand("mkdir -p " + mailjobtest::quote(ws.settingsFolder()));
    // Only the top-level pass phrase key, with no configuration in the file.
    std::ofstream(settings) << "\"PasswordPassPhrase\" text \"our own site phrase\"\n";
    const CStringA keptPhrase = CMailSender::GetPasswordPassPhrase();
    // Restores the pass phrase and clears the name store even when an assertion ends the test
    // early, so later tests see neither.
    struct Restore {
        CStringA phrase;
        ~Restore() {
            SetConfigurationNameStore(nullptr, nullptr);
            CMailSender::SetPasswordPassPhrase(phrase);
        }
    } restore{keptPhrase};
    // Started as the plug-in's module starts it: the host's init reads the settings file.
    theApp.SetPaths(CStringA((ws.path() + "/Dispatchery.api").c_str()), CStringA((ws.path() + "/config").c_str()));
    // With these hooks set, loading the plug-in reads the settings file, as the module does at its
    // start.
    SetConfigurationNameStore(&LoadSettingsAtStart, &SaveCurrentConfigurationName);
    HostApplication host;
    std::string reason;
    ASSERT_TRUE(host.loadPlugIn(&PlugInMain, reason)) << reason;

    ScriptedWindows &w = *desktop().windows;
    std::vector<std::string> offered;
    // Only the main dialog is expected here: its configuration choice is read, then control 2
    // closes it without sending.
    w.onModalShown = [&](platformui::DialogView &view) {
        settle(&view);
        auto *choice = find<wxChoice>(&view, CDlgSelectInput::kConfiguration);
        ASSERT_NE(choice, nullptr);
        for (unsigned i = 0; i < choice->GetCount(); ++i)
            offered.push_back(std::string(choice->GetString(i).utf8_str()));
        EXPECT_EQ(std::string(choice->GetStringSelection().utf8_str()), "Default");
        EXPECT_TRUE(screenshot(&view, "main-dialog-top-level-keys-only"));
        press(&view, 2);
    };
    RunMainCommandDialogs();
    EXPECT_EQ(offered, std::vector<std::string>{"Default"});

    // The account, its password stored under an older phrase by openssl (RC4 under the phrase's MD5).
    const std::string stored = mailjobtest::storedPasswordForm("s3cret pw", "an older phrase");
    // The second argument is written as top-level text, keeping the site phrase in force.
    ws.writeSettings("        \"EmailServerType\" int 0\n" +
                         mailjobtest::smtpAccount(server.port(), "            \"Username\" text \"alice\"\n"
                                                                 "            \"PasswordSafe\" text \"" + stored + "\"\n"),
                     "\"PasswordPassPhrase\" text \"our own site phrase\"\n");
    CurrentConfigurationName = "Job";
    w.fileChoices.push_back({ws.pdf("invoice-3001")});
    std::string summary;
    std::vector<std::string> messages;
    w.onModalShown = [&](platformui::DialogView &view) {
        int id = view.dialog().state().id;
        settle(&view);
        if (id == CDlgSelectInput::kTemplate) {
            press(&view, 4002);
        } else if (id == CShowErrorsDialog::kTemplate) {
            summary = label(&view, 1080);
            messages = lineTexts(find<wxListBox>(&view, 1081));
            EXPECT_TRUE(screenshot(&view, "final-report-undecipherable-password"));
        }
        press(&view, 1);
    };
    RunMainCommandDialogs();
    w.onModalShown = nullptr;
    host.unloadPlugIns();

    // The single document was not sent.
    EXPECT_EQ(summary, "Number of emails sent: 0 out of 1");
    ASSERT_EQ(messages.size(), 1u);
    std::string message = messages[0]; // the list shows it in lines that fit its width
    // The list wraps long text into lines; joining them with spaces lets the prefix compare as one
    // sentence.
    std::replace(message.begin(), message.end(), '\n', ' ');
    // rfind with start position 0 returns 0 only when the message begins with this text.
    EXPECT_EQ(message.rfind("The stored password of the account of configuration \"Job\" cannot be deciphered with "
                            "the pass phrase in force (\"PasswordPassPhrase\" at the top of the settings file)",
                            0),
              0u)
        << message;
    // No login and no message reached the server, so the undecipherable password was never sent.
    EXPECT_EQ(server.logins(), "");
    EXPECT_EQ(server.message(1), "");
}

} // namespace
