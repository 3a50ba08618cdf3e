// The settings sheet's page conventions (a page stores only once shown and only on OK; what the
// sending-method page and the table editors store at once survives Cancel; a page may refuse to
// be left) and the description page's name, description and password.
#include "plugin/mailjob/PasswordCheck.h"
#include "plugin/ui/PropPageDocProcessing.h"
#include "plugin/ui/PropPageEmailExtraction.h"
#include "plugin/ui/PropPageMessage.h"
#include "plugin/ui/PropPageServer.h"
#include "plugin/ui/PropertyPageDescription.h"
#include "plugin/ui/SettingsTableEditors.h"
#include "plugin/ui/tests/SettingsTestSupport.h"

namespace {

using D = CPropertyPageDescription;

TEST_F(SettingsTest, TheSheetHasSixPagesInOrderAndOpensOnTheFirst) {
    CSettingsSheet sheet(&config);
    sheet.initialize();
    ASSERT_EQ(sheet.pageCount(), 6);
    const char *captions[] = {"Description", "Document Processing", "Email Setting", "Default Message Settings",
                              "Email Extraction", "Security"};
    const int ids[] = {4036, 4020, 107, 4014, 4013, 4016};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(sheet.page(i).caption(), captions[i]);
        EXPECT_EQ(sheet.page(i).state().id, ids[i]);
        EXPECT_EQ(sheet.page(i).shown(), i == 0);
    }
    EXPECT_EQ(sheet.state().caption, "Email Settings");
    EXPECT_EQ(sheet.activePage(), 0);
    // The window sees every page's controls, each page in its own id range.
    EXPECT_NE(hostwin::findControl(sheet.state(), hostwin::SheetControlId(5, 4044)), nullptr);
    EXPECT_EQ(hostwin::findControl(sheet.state(), hostwin::SheetControlId(0, D::kName))->text, "Default");
}

// Only the description and document-processing pages get shown here, so only they store; the
// extraction page is never selected and leaves FirstPage and LastPage as set.
TEST_F(SettingsTest, OnlyShownPagesStoreAndOnlyOnOk) {
    config.FirstPage = 3; // a pair the extraction page would turn into "All Pages"
    config.LastPage = -1;
    config.Name = "Invoices";
    // runSheet is true after the sheet closes with OK and false after Cancel, as the asserts in
    // these tests use it.
    ASSERT_TRUE(runSheet([](CSettingsSheet &s) {
        s.description().typeText(D::kName, "Invoices 2024");
        s.selectItem(hostwin::kSheetTabs, CSettingsSheet::kDocProcessingTab);
        s.docProcessing().typeText(CPropPageDocProcessing::kPagesPerFile, "0");
        s.click(ui::kIdOk);
    }));
    EXPECT_EQ(config.Name, "Invoices 2024");
    EXPECT_EQ(config.SplitNumPagesPerFile, 1u);
    EXPECT_EQ(config.FirstPage, 3) << "a page never shown stores nothing";
    EXPECT_EQ(config.LastPage, -1);

    // The second run renames the configuration and cancels, so Name keeps what the first run
    // stored on OK.
    EXPECT_FALSE(runSheet([](CSettingsSheet &s) {
        s.description().typeText(D::kName, "Renamed");
        s.click(ui::kIdCancel);
    }));
    EXPECT_EQ(config.Name, "Invoices 2024");
}

TEST_F(SettingsTest, CancelKeepsWhatTheSendingPageAndTheEditorsStoredAtOnce) {
    config.EmailServerType = 1;
    config.BlockedEmails.SetAt("spam@example.com", "");
    // The hook stands in for the blocked-emails editor: it adds one address and returns true, as
    // if the user had saved in the editor.
    ui::TableEditors().blockedEmails = [](CMapStringToString &blocked) {
        blocked.SetAt("fraud@example.com", "");
        return true;
    };
    EXPECT_FALSE(runSheet([](CSettingsSheet &s) {
        s.selectItem(hostwin::kSheetTabs, CSettingsSheet::kServerTab);
        s.server().selectItem(CPropPageServer::kPause, 3); // 5 seconds
        s.server().click(CPropPageServer::kSmtp);
        s.selectItem(hostwin::kSheetTabs, CSettingsSheet::kExtractionTab);
        s.extraction().click(CPropPageEmailExtraction::kBlocked);
        s.click(ui::kIdCancel);
    }));
    // The global editor hook is reset before the expectations so that a failing one cannot leave
    // it in place for later tests.
    ui::TableEditors() = {};
    EXPECT_EQ(config.EmailServerType, 0);
    EXPECT_EQ(config.TimeoutBetweenEmailGroups, 5u);
    // The count of two is the preset spam address plus the one the editor added, both kept despite
    // Cancel.
    EXPECT_EQ(config.BlockedEmails.GetCount(), 2);
}

TEST_F(SettingsTest, APageThatRefusesToBeLeftKeepsTheSheetOnIt) {
    config.EmailSubjectW = u"Invoice ##Number: \\d+##";
    bool stayed = false;
    ASSERT_FALSE(runSheet([&](CSettingsSheet &s) {
        s.selectItem(hostwin::kSheetTabs, CSettingsSheet::kMessageTab);
        // "(\\w+" has an unbalanced group, so the message page refuses to be left and raises an
        // alert.
        s.message().typeText(CPropPageMessage::kMessage, "Dear ##Name: (\\w+##");
        // While the page refuses, SetActivePage returns false and the Security tab is never shown.
        EXPECT_FALSE(s.SetActivePage(CSettingsSheet::kSecurityTab));
        s.click(ui::kIdOk);
        // Recorded inside the callback, because once runSheet returns the sheet is no longer
        // running.
        stayed = s.IsRunning() && s.activePage() == CSettingsSheet::kMessageTab;
        EXPECT_FALSE(s.page(CSettingsSheet::kSecurityTab).shown());
        // With the group closed, the expression is valid and both the tab switch and Cancel go
        // through.
        s.message().typeText(CPropPageMessage::kMessage, "Dear ##Name: (\\w+)##");
        EXPECT_TRUE(s.SetActivePage(CSettingsSheet::kSecurityTab));
        s.click(ui::kIdCancel);
    }));
    EXPECT_TRUE(stayed);
    // Each refused attempt raises an alert; the first names the text between the ## markers.
    ASSERT_GE(alerts.size(), 2u);
    EXPECT_EQ(alerts[0], "Invalid search expression: Name: (\\w+");
    EXPECT_EQ(config.EmailMessageW, CStringW(u"Enter Message Text")) << "nothing stored after Cancel";
}

// The password fields: what is typed, what the configuration keeps, and when the sheet stays open.
TEST_F(SettingsTest, DescriptionPagePasswordRules) {
    // Each row drives one run of the sheet against a freshly defaulted configuration.
    struct Case {
        const char *name;
        bool protectedBefore;
        int box;               // -1 untouched, 0 cleared, 1 set
        const char *password;  // null: the fields are not touched
        const char *retyped;
        const char *message;   // the alert that keeps the sheet open, or null
        const char *opens;     // a password the stored check accepts afterwards (null: unprotected)
    } cases[] = {
        {"untouched keeps the check", true, -1, nullptr, nullptr, nullptr, "old secret"},
        {"cleared box removes it", true, 0, nullptr, nullptr, nullptr, nullptr},
        {"blanks around are trimmed", false, 1, "  new secret ", "new secret", nullptr, "new secret"},
        {"blanks only count as empty", false, 1, "   ", "   ", "Password field is empty. Please enter a password.", nullptr},
        {"box set with empty fields", false, 1, nullptr, nullptr, "Password field is empty. Please enter a password.", nullptr},
        {"mismatch keeps the old one", true, -1, "new secret", "new secreT",
         "Passwords do not match. Please re-enter passwords again.", "old secret"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // SetDefaults at the top of each case keeps one case's stored check or name from reaching
        // the next.
        config.SetDefaults();
        config.Name = "Payroll";
        if (c.protectedBefore) {
            ASSERT_TRUE(config.SetPassword("old secret"));
        }
        // The stored check is kept so the cases that end in an alert can prove it did not change.
        const CStringA before = config.MD5;
        // windows.calls is cleared so the recorded calls start fresh for each case.
        windows.calls.clear();
        bool stayedOpen = false;
        runSheet([&](CSettingsSheet &s) {
            D &page = s.description();
            // The protect box and the password field are both set from whether a check was stored
            // beforehand.
            EXPECT_EQ(page.isChecked(D::kProtect), c.protectedBefore);
            EXPECT_EQ(page.isEnabled(D::kPassword), c.protectedBefore);
            if (c.protectedBefore) {
                EXPECT_NE(page.text(D::kPassword), before.GetString()) << "the fields never show the stored check";
            }
            page.typeText(D::kName, " Payroll 2 ");
            // The box is clicked only when its state differs from the one the case asks for; -1
            // leaves it alone.
            if (c.box >= 0 && page.isChecked(D::kProtect) != (c.box == 1))
                page.click(D::kProtect);
            // Whatever the case did, the retype field's enabled state follows the protect box.
            EXPECT_EQ(page.isEnabled(D::kRetype), page.isChecked(D::kProtect));
            if (c.password) {
                page.typeText(D::kPassword, c.password);
                page.typeText(D::kRetype, c.retyped);
            }
            s.click(ui::kIdOk);
            stayedOpen = s.IsRunning();
        });
        // The sheet stays open exactly in the cases that expect an alert.
        EXPECT_EQ(stayedOpen, c.message != nullptr);
        if (c.message) {
            EXPECT_EQ(messages(), std::vector<std::string>{c.message});
            EXPECT_EQ(config.MD5, before) << "the configuration keeps its password while the sheet is open";
            EXPECT_EQ(config.Name, "Payroll");
            continue;
        }
        EXPECT_EQ(config.Name, " Payroll 2 ");
        if (!c.opens) {
            EXPECT_TRUE(config.MD5.IsEmpty());
        } else {
            // For an untouched box the check must also be byte-for-byte the old one, not just
            // accept the same password.
            EXPECT_TRUE(config.CheckPassword(c.opens));
            if (!c.password) {
                EXPECT_EQ(config.MD5, before);
            }
        }
    }
}

// The stored check string, typed into both fields, is taken as plain text and made into a new
// check.
TEST_F(SettingsTest, TypingTheStoredCheckIsANewPasswordNotTheOldOne) {
    ASSERT_TRUE(config.SetPassword("old secret"));
    const std::string stored = config.MD5.GetString();
    ASSERT_TRUE(runSheet([&](CSettingsSheet &s) {
        s.description().typeText(D::kPassword, stored);
        s.description().typeText(D::kRetype, stored);
        s.click(ui::kIdOk);
    }));
    EXPECT_NE(std::string(config.MD5.GetString()), stored);
    // The new check verifies the typed text, while the old password no longer opens the
    // configuration.
    EXPECT_TRUE(VerifyPasswordCheck(stored.c_str(), config.MD5));
    EXPECT_FALSE(config.CheckPassword("old secret"));
}

// With a null configuration, every page must still be activatable, the name field stays empty and
// OK closes the sheet.
TEST_F(SettingsTest, WithoutAConfigurationThePagesStayEmptyAndStoreNothing) {
    CSettingsSheet sheet(nullptr);
    windows.onModal(CSettingsSheet::IDD, [](ui::DialogModel &d) {
        auto &s = static_cast<CSettingsSheet &>(d);
        for (int i = 0; i < s.pageCount(); ++i)
            EXPECT_TRUE(s.SetActivePage(i));
        EXPECT_EQ(s.description().text(D::kName), "");
        s.click(ui::kIdOk);
    });
    // The onModal hook runs when DoModal opens the sheet, and OK is what DoModal returns.
    EXPECT_EQ(sheet.DoModal(), ui::kIdOk);
}

} // namespace
