// The settings windows under a private X display: the sheet with its six tabs and each page's
// controls by their ids, laid out without overlaps, pictures of every page; a configuration made
// through the sheet (the SMTP account through its own dialog) that then sends through a local SMTP
// server (python3-aiosmtpd on 127.0.0.1); the manager and the password prompt.
#include "platform/ui/tests/DesktopTestSupport.h"

#include <wx/listbox.h>
#include <wx/notebook.h>
#include <wx/radiobut.h>
#include <wx/statbox.h>

#include <fstream>

#include "lib/mail/tests/AiosmtpdServer.h"
#include "platform/ui/PropertySheetView.h"
#include "plugin/mailjob/EmailDescription.h"
#include "plugin/mailjob/SendSteps.h"
#include "plugin/ui/DlgEnterEmailAddress.h"
#include "plugin/ui/DlgManageSettings.h"
#include "plugin/ui/DlgPassword.h"
#include "plugin/ui/DlgSMTPAccountSettings.h"
#include "plugin/ui/SettingsSheet.h"
#include "plugin/mailjob/tests/MailjobFixture.h"

namespace {

using namespace desktoptest;

// Fixture for the settings windows: each test gets a fresh configuration that the sheet edits and
// that the sending step later reads.
class SettingsWindows : public MailjobFixture {
protected:
    void SetUp() override {
        // The base fixture's setup runs first, so `SetDefaults` is the last thing to shape
        // `config` before a test starts.
        MailjobFixture::SetUp();
        config.SetDefaults();
    }
    void TearDown() override {
        // The hook's lambdas capture the test's locals by reference. Clearing it before the base
        // teardown means no dialog opened later can call into variables that are gone.
        desktop().windows->onModalShown = nullptr;
        MailjobFixture::TearDown();
    }
    CMailDocumentCommand config;
};

// `SetSelection` alone sends no event, so a `wxEVT_CHOICE` carrying the index is processed by
// hand. The page's handlers then react as they would to a user's choice, for example by enabling
// or disabling fields.
void choose(wxWindow *page, int id, int index) {
    auto *choice = find<wxChoice>(page, id);
    // An `ASSERT` in a void helper returns only from this helper; the calling test keeps running.
    ASSERT_NE(choice, nullptr) << id;
    choice->SetSelection(index);
    wxCommandEvent e(wxEVT_CHOICE, id);
    e.SetEventObject(choice);
    e.SetInt(index);
    choice->GetEventHandler()->ProcessEvent(e);
}

// Like `choose`: `SetValue` raises no event, so a `wxEVT_RADIOBUTTON` marked as checked
// (`SetInt(1)`) is sent by hand, and the page's handlers can switch the dependent fields.
void pressRadio(wxWindow *page, int id) {
    auto *radio = find<wxRadioButton>(page, id);
    ASSERT_NE(radio, nullptr) << id;
    radio->SetValue(true);
    wxCommandEvent e(wxEVT_RADIOBUTTON, id);
    e.SetEventObject(radio);
    e.SetInt(1);
    radio->GetEventHandler()->ProcessEvent(e);
}

// Controls of a page that are shown lie inside it and do not cover one another (group boxes
// hold others and are left out).
void expectTidy(wxWindow *page, const std::string &name) {
    // Child rectangles are in the page's client coordinates, so the client size is the area they
    // must fit in.
    const wxSize area = page->GetClientSize();
    std::vector<wxWindow *> shown;
    // Only the page's direct children are checked. A group box encloses the controls drawn over
    // it, so keeping it would report an overlap every time.
    for (wxWindow *w : page->GetChildren())
        if (w->IsShown() && !dynamic_cast<wxStaticBox *>(w))
            shown.push_back(w);
    for (wxWindow *w : shown) {
        const wxRect r = w->GetRect();
        // `GetRight` and `GetBottom` are inclusive. A control at x 0 with width 100 has right edge
        // 99, which passes only if the page is at least 100 pixels wide.
        EXPECT_TRUE(r.x >= 0 && r.y >= 0 && r.GetRight() < area.x && r.GetBottom() < area.y)
            << name << ": '" << w->GetLabel() << "' is cut off";
        // A one-line label (bold ones too) gets the width its text needs.
        if (dynamic_cast<wxRadioButton *>(w) || dynamic_cast<wxCheckBox *>(w)) {
            // A radio button or check box narrower than its best size would clip the end of its
            // label.
            EXPECT_GE(r.width, w->GetBestSize().x) << name << ": '" << w->GetLabel() << "' is clipped";
        }
    }
    // Each unordered pair is compared once: five shown controls give ten checks.
    for (size_t i = 0; i < shown.size(); ++i)
        for (size_t k = i + 1; k < shown.size(); ++k)
            EXPECT_FALSE(shown[i]->GetRect().Intersects(shown[k]->GetRect()))
                << name << ": '" << shown[i]->GetLabel() << "' overlaps '" << shown[k]->GetLabel() << "'";
}

// Opens the sheet, visits every tab in order, and checks each page's controls, its layout and a
// picture. Then it checks the defaults and the radio-driven enabling, and cancels.
TEST_F(SettingsWindows, TheSheetShowsSixPagesWithTheirControls) {
    REQUIRE_DESKTOP();
    config.Name = "Invoices";
    // Entry `i` belongs to tab `i`. The name is used in failure messages and in picture names. An
    // id can appear on several pages because each lookup searches one page only.
    const std::pair<const char *, std::vector<int>> pages[] = {
        {"description", {4040, 4107, 4095, 4039, 4041}},
        {"document-processing", {4067, 4068, 4070, 4095, 4013, 4071, 4072, 4073, 4074, 4075, 4087, 4088}},
        {"sending-method", {4018, 4019, 4144, 4120, 4147, 4124, 4123, 4035, 4022, 4066, 4094, 4140, 4132, 4095, 4121}},
        {"message", {4007, 4008, 4009, 4149, 4150, 4034, 4065, 4035, 4084, 4085, 4095}},
        {"extraction", {4143, 4025, 4026, 4027, 4125, 4126, 4028, 4029, 4030, 4031, 4049, 4050, 4051, 4052, 4053, 4013,
                        4095, 4086, 4054, 4134, 4087, 4055}},
        {"security", {4044, 4039, 4040, 4041, 4042, 4046, 4047, 4048, 4061, 4013, 4118, 4119, 4130, 4120, 4121}},
    };
    // Set only at the end of the hook, so the test fails if the sheet never showed or the hook
    // stopped early.
    bool driven = false;
    desktop().windows->onModalShown = [&](platformui::DialogView &view) {
        settle(&view);
        wxNotebook *notebook = platformui::SheetNotebook(&view);
        ASSERT_NE(notebook, nullptr);
        ASSERT_EQ(notebook->GetPageCount(), 6u);
        EXPECT_EQ(notebook->GetSelection(), 0);
        EXPECT_EQ(std::string(view.GetTitle().utf8_str()), "Email Settings");
        const char *tabs[] = {"Description", "Document Processing", "Email Setting", "Default Message Settings",
                              "Email Extraction", "Security"};
        for (int i = 0; i < 6; ++i) {
            EXPECT_EQ(std::string(notebook->GetPageText(size_t(i)).utf8_str()), tabs[i]);
            // After switching tabs, the test waits until the page is shown on screen before
            // probing it, so its rectangles and the picture come from the visible page.
            notebook->SetSelection(size_t(i));
            wxWindow *page = platformui::SheetPage(&view, i);
            ASSERT_TRUE(waitUntil([&] { return page->IsShownOnScreen(); }));
            for (int id : pages[i].second)
                EXPECT_NE(wxWindow::FindWindowById(id, page), nullptr) << pages[i].first << " lacks " << id;
            settle(&view);
            expectTidy(page, pages[i].first);
            // For `i` 2 the picture is named "settings-3-sending-method".
            EXPECT_TRUE(screenshot(&view, std::string("settings-") + std::to_string(i + 1) + "-" + pages[i].first));
        }
        // The pages show the configuration.
        EXPECT_EQ(label(platformui::SheetPage(&view, 0), 4040), "Invoices");
        EXPECT_EQ(label(platformui::SheetPage(&view, 2), 4147), "Send from a default email account");
        EXPECT_FALSE(find<wxChoice>(platformui::SheetPage(&view, 2), 4132)->IsEnabled()) << "attempts are for SMTP only";
        // The pre-processing choice: one radio button of the pair, and the split fields follow it.
        wxWindow *processing = platformui::SheetPage(&view, 1);
        EXPECT_TRUE(find<wxRadioButton>(processing, 4067)->GetValue());
        EXPECT_FALSE(find<wxTextCtrl>(processing, 4070)->IsEnabled());
        // Choosing the other radio button of the pair clears the first one and enables the fields
        // that depend on it.
        pressRadio(processing, 4068);
        EXPECT_FALSE(find<wxRadioButton>(processing, 4067)->GetValue());
        EXPECT_TRUE(find<wxTextCtrl>(processing, 4070)->IsEnabled());
        EXPECT_TRUE(find<wxCheckBox>(processing, 4095)->IsEnabled());
        driven = true;
        press(&view, ui::kIdCancel);
    };
    // Cancel makes the sheet return false; the configuration is not stored.
    EXPECT_FALSE(RunSettingsSheet(&config));
    EXPECT_TRUE(driven);
}

// Fills in an SMTP account through the sheet and its account dialog, then sends a real message
// with that configuration to the local server and inspects what it received.
TEST_F(SettingsWindows, AConfigurationMadeInTheSheetSendsThroughALocalServer) {
    REQUIRE_DESKTOP();
    vorlane::mailtest::AiosmtpdServer server(false);
    // Without a running server, the later send would fail for reasons unrelated to the dialogs.
    ASSERT_TRUE(server.ready());
    bool accountShown = false;
    desktop().windows->onModalShown = [&](platformui::DialogView &view) {
        settle(&view);
        // One hook serves both the sheet and the account dialog opened from it while the sheet is
        // still modal. The dialog id tells them apart, and the `return` keeps the sheet steps from
        // running on the account dialog.
        if (view.dialog().state().id == CDlgSMTPAccountSettings::IDD) {
            accountShown = true;
            type(&view, 4036, "127.0.0.1");
            // The port is typed as text taken from the running server, so the stored port can
            // later be compared with `server.port()`.
            type(&view, 4037, std::to_string(server.port()));
            type(&view, 4038, "billing");
            type(&view, 4040, "Vendor Billing");
            type(&view, 4041, "billing@vendor.example");
            EXPECT_TRUE(screenshot(&view, "smtp-account-dialog"));
            press(&view, ui::kIdOk);
            return;
        }
        wxNotebook *notebook = platformui::SheetNotebook(&view);
        type(platformui::SheetPage(&view, 0), 4040, "Local server");
        notebook->SetSelection(CSettingsSheet::kServerTab);
        wxWindow *server = platformui::SheetPage(&view, 2);
        pressRadio(server, 4019);
        EXPECT_TRUE(find<wxButton>(server, 4022)->IsEnabled());
        // Pressing opens the account dialog, which runs the hook's other branch nested inside this
        // one. When `press` returns, that dialog has closed and the summary list shows the server.
        press(server, 4022);
        auto *summary = find<wxListBox>(server, 4035);
        ASSERT_NE(summary, nullptr);
        EXPECT_EQ(std::string(summary->GetString(0).utf8_str()), "SMTP Mail Server: 127.0.0.1");
        EXPECT_TRUE(screenshot(&view, "settings-sending-method-smtp"));
        notebook->SetSelection(CSettingsSheet::kMessageTab);
        wxWindow *message = platformui::SheetPage(&view, 3);
        // The C++ escapes leave single backslashes, so the field receives the pattern text exactly
        // as written between the `##` marks.
        type(message, 4149, "Your invoice ##Invoice No\\.\\s*\\d+##");
        type(message, 4150, "Dear customer,\nplease find your invoice attached.");
        choose(message, 4034, 1); // Plain Text
        press(&view, ui::kIdOk);
    };
    ASSERT_TRUE(RunSettingsSheet(&config));
    EXPECT_TRUE(accountShown);
    EXPECT_EQ(config.Name, "Local server");
    // These values result from the radio button chosen on the sending page and the format picked
    // at index 1 ("Plain Text"); index 1 is expected to be stored as format 0.
    EXPECT_EQ(config.EmailServerType, 0);
    EXPECT_EQ(config.EmailServer.Port, server.port());
    EXPECT_EQ(config.EmailFormat, 0);

    const std::string document = folder.posix() + "/invoice-7.pdf";
    // A minimal file is enough: only its presence as an attachment matters here.
    std::ofstream(document) << "%PDF-1.4\n% invoice 7\n";
    CEmailDescription record;
    AddAddressKey(record.To, "customer@example.com");
    record.Subject = u"Your invoice 7";
    record.Body = config.EmailMessageW;
    // The attachment path is given in Windows form, converted from the POSIX temp path, together
    // with its display name.
    record.File = CFileAttachment(PosixPathToWindowsW(document), u"invoice-7.pdf");
    CStringArrayW report;
    // On failure, the first line of the report, if any, is printed.
    ASSERT_TRUE(SendViaSmtp(config, record, report)) << (report.GetSize() ? CStringA(report[0]).GetString() : "");
    // The envelope must carry both the account's sender and the recipient, not just the message
    // headers.
    EXPECT_NE(server.envelope(1).find("billing@vendor.example"), std::string::npos);
    EXPECT_NE(server.envelope(1).find("customer@example.com"), std::string::npos);
    EXPECT_NE(server.message(1).find("From: \"Vendor Billing\" <billing@vendor.example>"), std::string::npos) << server.message(1);
    EXPECT_NE(server.message(1).find("please find your invoice attached."), std::string::npos);
}

// Answers the password prompt for a protected configuration. Then it saves two configurations, one
// protected, and checks that the manager lists both.
TEST_F(SettingsWindows, ThePasswordPromptAndTheManager) {
    REQUIRE_DESKTOP();
    ASSERT_TRUE(config.SetPassword("letmein"));
    std::vector<std::string> shown;
    desktop().windows->onModalShown = [&](platformui::DialogView &view) {
        settle(&view);
        const int id = view.dialog().state().id;
        // Ids are recorded as strings so a failing comparison prints every dialog that was shown.
        shown.push_back(std::to_string(id));
        if (id == CDlgPassword::IDD) {
            EXPECT_NE(find<wxTextCtrl>(&view, 4039), nullptr);
            type(&view, 4039, "letmein");
            EXPECT_TRUE(screenshot(&view, "password-prompt"));
            press(&view, ui::kIdOk);
        }
    };
    // The correct password typed into the prompt makes the check succeed.
    EXPECT_TRUE(AskConfigurationPassword(config.MD5));
    EXPECT_EQ(shown, std::vector<std::string>{"4037"});

    // The manager lists the configurations of the settings file, the protected one with a padlock.
    CConfigurationArray list;
    // The list holds objects created with `new`. They are freed by `FreeConfigurations` once
    // saved, so the manager can only know them from the settings file.
    list.Add(new CMailDocumentCommand());
    list[0]->SetDefaults();
    list[0]->Name = "Monthly invoices";
    list.Add(new CMailDocumentCommand());
    list[1]->SetDefaults();
    list[1]->Name = "Payroll";
    ASSERT_TRUE(list[1]->SetPassword("letmein"));
    ASSERT_TRUE(SaveAllConfigurations(list));
    FreeConfigurations(list);
    desktop().windows->onModalShown = [&](platformui::DialogView &view) {
        settle(&view);
        for (int id : {4035, 4100, 4105, 4101, 4102, 4136, 4137, 4013, 1})
            EXPECT_NE(wxWindow::FindWindowById(id, &view), nullptr) << id;
        auto *rows = find<wxListCtrl>(&view, 4035);
        ASSERT_NE(rows, nullptr);
        EXPECT_EQ(rows->GetItemCount(), 2);
        EXPECT_EQ(std::string(rows->GetItemText(1).utf8_str()), "Payroll");
        EXPECT_TRUE(screenshot(&view, "manage-settings"));
        // The dialog is closed with the button whose id is 1, and `DoModal` is expected to return
        // `kIdOk` for it.
        press(&view, 1);
    };
    CDlgManageSettings manager;
    // Opens the manager with the protected configuration named as the current one.
    manager.CurrentName = "Payroll";
    EXPECT_EQ(manager.DoModal(), ui::kIdOk);
}

// The check box starts checked with the address field disabled. Pressing it enables the field, and
// the address typed there ends up in `m_address` after OK.
TEST_F(SettingsWindows, TheMailClientAccountDialog) {
    REQUIRE_DESKTOP();
    desktop().windows->onModalShown = [&](platformui::DialogView &view) {
        settle(&view);
        EXPECT_TRUE(find<wxCheckBox>(&view, 4095)->GetValue());
        EXPECT_FALSE(find<wxTextCtrl>(&view, 4145)->IsEnabled());
        press(&view, 4095);
        EXPECT_TRUE(find<wxTextCtrl>(&view, 4145)->IsEnabled());
        type(&view, 4145, "sales@example.com");
        EXPECT_NE(find<wxButton>(&view, 4148), nullptr);
        EXPECT_TRUE(screenshot(&view, "mail-client-account"));
        press(&view, ui::kIdOk);
    };
    CDlgEnterEmailAddress dialog;
    ASSERT_EQ(dialog.DoModal(), ui::kIdOk);
    EXPECT_EQ(dialog.m_address, "sales@example.com");
}

} // namespace
