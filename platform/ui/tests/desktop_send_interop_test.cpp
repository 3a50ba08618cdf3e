// The whole main command on the desktop: documents chosen in the main dialog, reviewed, sent to
// a local SMTP server (python3-aiosmtpd on 127.0.0.1), and the final report shown.
#include "platform/ui/tests/DesktopTestSupport.h"

#include <wx/listbox.h>

#include "platform/host/HostApplication.h"
#include "plugin/mailjob/tests/MailJobHarness.h"
#include "plugin/shell/DispatcheryApp.h"
#include "plugin/shell/PlugInEntry.h"
#include "plugin/ui/DesktopRunUserInterface.h"
#include "plugin/ui/EmailConfirmDialog.h"
#include "plugin/ui/MainDialog.h"
#include "plugin/ui/ReportDialogs.h"

namespace {

using namespace desktoptest;

TEST(DesktopSend, ChosenDocumentsReachTheServerAndTheReportSaysSo) {
    REQUIRE_DESKTOP();
    mailjobtest::FaultySmtpServer server("bob@acme.example");
    ASSERT_TRUE(server.ready());
    mailjobtest::MailJobWorkspace ws;
    ASSERT_TRUE(ws.makePdfs({{"INV-1", {"Invoice INV-1", "To: anna@acme.example"}},
                             {"INV-2", {"Invoice INV-2", "To: bob@acme.example"}},
                             {"INV-3", {"Invoice INV-3", "To: carl@acme.example"}}}));
    ws.writeSettings("        \"EmailServerType\" int 0\n" + mailjobtest::smtpAccount(server.port()));
    HostApplication host;
    std::string reason;
    ASSERT_TRUE(host.loadPlugIn(&PlugInMain, reason)) << reason;
    theApp.SetPaths(CStringA((ws.path() + "/Dispatchery.api").c_str()), CStringA((ws.path() + "/config").c_str()));
    CurrentConfigurationName = "Job";

    ScriptedWindows &w = *desktop().windows;
    w.fileChoices.push_back({ws.pdf("INV-1"), ws.pdf("INV-2"), ws.pdf("INV-3")});
    std::string summary;
    std::vector<std::string> messages;
    w.onModalShown = [&](platformui::DialogView &view) {
        int id = view.dialog().state().id;
        settle(&view);
        if (id == CDlgSelectInput::kTemplate) {
            press(&view, 4002);
            press(&view, 1);
        } else if (id == CEmailConfirmDialog::kTemplate) {
            auto *list = find<wxListCtrl>(&view, 4000);
            ASSERT_EQ(list->GetItemCount(), 3);
            list->CheckItem(2, false); // carl's e-mail stays behind
            press(&view, 1);
        } else if (id == CShowErrorsDialog::kTemplate) {
            summary = label(&view, 1080);
            auto *list = find<wxListBox>(&view, 1081);
            for (unsigned i = 0; i < list->GetCount(); ++i)
                messages.push_back(std::string(list->GetString(i).utf8_str()));
            EXPECT_TRUE(screenshot(&view, "final-report-after-sending"));
            press(&view, 1);
        } else {
            press(&view, 1);
        }
    };
    RunMainCommandDialogs();
    w.onModalShown = nullptr;
    host.unloadPlugIns();

    EXPECT_EQ(summary, "Number of emails sent: 1 out of 2"); // carl was unticked: not a failure
    std::string all;
    for (const std::string &m : messages)
        all += m + "\n";
    EXPECT_NE(all.find("bob@acme.example"), std::string::npos) << all; // the refused recipient is reported
    ASSERT_EQ(server.count(), 1);
    mailjobtest::ReceivedMessage m = mailjobtest::readMessage(server.emlPath(1), ws.path());
    EXPECT_EQ(m.headers["to"], "anna@acme.example");
}

} // namespace
