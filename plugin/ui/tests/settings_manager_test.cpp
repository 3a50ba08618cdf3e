// The configuration manager (naming, New, Edit, Copy, Delete, Export, Import, saving when it
// closes) and the password prompt of protected configurations.
#include <fstream>

#include "plugin/mailjob/ConfigurationStore.h"
#include "plugin/shell/StringCipher.h"
#include "plugin/ui/DlgManageSettings.h"
#include "plugin/ui/DlgPassword.h"
#include "plugin/ui/PropertyPageDescription.h"
#include "plugin/ui/tests/SettingsTestSupport.h"

namespace {

using M = CDlgManageSettings;

class Manager : public SettingsTest {
protected:
    // Writes a settings file holding configurations of these names (the protected one with a
    // password), then opens the manager on it.
    void store(std::initializer_list<const char *> names, const char *protectedName = nullptr) {
        // Each configuration is allocated with new and added to the array; FreeConfigurations
        // releases them once SaveAllConfigurations has written the file.
        CConfigurationArray list;
        for (const char *name : names) {
            auto *c = new CMailDocumentCommand();
            c->SetDefaults();
            c->Name = name;
            if (protectedName && std::string(name) == protectedName)
                c->SetPassword("letmein");
            list.Add(c);
        }
        ASSERT_TRUE(SaveAllConfigurations(list));
        FreeConfigurations(list);
        // CurrentName is set before initialize, which then fills the list from the configurations
        // just saved.
        manager.CurrentName = "Default";
        manager.initialize();
    }
    std::vector<std::string> rows() const {
        std::vector<std::string> out;
        for (const auto &row : manager.control(M::kList).rows)
            out.push_back(row.cells[0].text + (row.cells[0].image == 1 ? " (locked)" : ""));
        return out;
    }
    void select(const std::string &name) {
        const auto &list = manager.control(M::kList).rows;
        for (size_t i = 0; i < list.size(); ++i)
            if (list[i].cells[0].text == name)
                manager.selectRows(M::kList, {int(i)});
    }
    // The names the settings file holds.
    std::vector<std::string> saved() {
        CConfigurationArray list;
        // Reading the file back gives the stored order, which can differ from the sorted order of
        // the list, as the New test shows.
        LoadAllConfigurations(list);
        std::vector<std::string> out;
        for (int i = 0; i < list.GetSize(); ++i)
            out.push_back(list[i]->Name.GetString());
        FreeConfigurations(list);
        return out;
    }
    // The password prompt answers with this text, then (when still open) is cancelled.
    void answerPassword(const std::string &typed) {
        // Each call answers one run of the prompt, so a second protected action needs a second
        // call, as the Delete at the end of the protection test does.
        windows.onModal(CDlgPassword::IDD, [typed](ui::DialogModel &d) {
            d.typeText(CDlgPassword::kPassword, typed);
            d.click(ui::kIdOk);
        });
    }

    CDlgManageSettings manager;
};

TEST_F(Manager, UniqueNamesIgnoreCaseAndTheNamedOneItself) {
    store({"Default", "Invoices", "invoices 1"});
    struct Case {
        const char *name;
        const char *unique;
    } cases[] = {{"  Orders ", "Orders"}, {"", "Default 1"}, {"   ", "Default 1"}, {"INVOICES", "INVOICES 2"}, {"default", "default 1"}};
    for (const Case &c : cases)
        EXPECT_EQ(manager.MakeUniqueName(c.name, nullptr), c.unique) << c.name;
    // The configuration passed as the second argument is left out of the comparison, so a
    // configuration keeps its own name.
    EXPECT_EQ(manager.MakeUniqueName("Default", manager.configurations()[0]), "Default") << "itself does not count";
    // MakeUniqueName only proposes names; the list is unchanged.
    EXPECT_EQ(rows(), (std::vector<std::string>{"Default", "Invoices", "invoices 1"}));
}

TEST_F(Manager, NewProposesTheNextDefaultNameAndCancelAddsNothing) {
    store({"Weekly", "Default"});
    windows.onModal(CSettingsSheet::IDD, [](ui::DialogModel &d) {
        auto &s = static_cast<CSettingsSheet &>(d);
        EXPECT_EQ(s.description().text(CPropertyPageDescription::kName), "Default 3");
        // "weekly" clashes with "Weekly" despite the case and is stored as "weekly 1".
        s.description().typeText(CPropertyPageDescription::kName, "weekly");
        s.click(ui::kIdOk);
    });
    manager.click(M::kNew);
    windows.onModal(CSettingsSheet::IDD, [](ui::DialogModel &d) { d.click(ui::kIdCancel); });
    // The second New is cancelled and adds no row.
    manager.click(M::kNew);
    // The list shows the names sorted, while the saved file keeps the order of creation.
    EXPECT_EQ(rows(), (std::vector<std::string>{"Default", "Weekly", "weekly 1"}));
    EXPECT_EQ(manager.CurrentName, "weekly 1");
    EXPECT_TRUE(manager.control(M::kList).rows[2].selected);
    manager.close(); // the close box saves as Close does
    EXPECT_EQ(saved(), (std::vector<std::string>{"Weekly", "Default", "weekly 1"}));
    // Closing also records the selected configuration as the current one.
    EXPECT_EQ(CurrentConfigurationName, "weekly 1");
}

TEST_F(Manager, CopyKeepsTheNameAndPasswordAndAsksNothing) {
    store({"Default"}, "Default");
    select("Default");
    // A copy is named with " Copy" and is not passed through the uniqueness check, so two copies
    // share one name.
    manager.click(M::kCopy);
    select("Default");
    manager.click(M::kCopy);
    EXPECT_EQ(rows(), (std::vector<std::string>{"Default (locked)", "Default Copy (locked)", "Default Copy (locked)"}));
    // Copying a protected configuration opens no password prompt or any other modal dialog.
    EXPECT_TRUE(windows.callsStartingWith("runModal").empty());
    // The copy keeps the original's password.
    EXPECT_TRUE(manager.configurations()[1]->CheckPassword("letmein"));
}

TEST_F(Manager, ProtectedConfigurationsAskForTheirPasswordBeforeEditDeleteAndExport) {
    store({"Open", "Payroll"}, "Payroll");
    select("Payroll");
    // A wrong password: the prompt stays open (then is cancelled) and nothing happens.
    for (int button : {M::kEdit, M::kDelete, M::kExport}) {
        windows.calls.clear();
        answerPassword("wrong");
        manager.click(button);
        // After a wrong answer no sheet, delete confirmation or save dialog follows.
        EXPECT_EQ(windows.callsStartingWith("runModal"), std::vector<std::string>{"runModal: 4037"}) << button;
        EXPECT_TRUE(windows.called("messageBox: The password is incorrect. Please enter another password."));
        EXPECT_FALSE(windows.called("alertConfirm: Do you really want to delete a Payroll configuration?"));
        EXPECT_TRUE(windows.callsStartingWith("chooseSaveFile").empty());
    }
    // The right one (with blanks around) lets the export through.
    windows.calls.clear();
    // Blanks around the typed password are trimmed before it is checked.
    answerPassword("  letmein ");
    const std::string exported = folder.posix() + "/payroll.dispatchery";
    windows.saveChoices.push_back(exported);
    manager.click(M::kExport);
    // The save dialog proposes the configuration's name and uses the manager's file filter.
    EXPECT_EQ(windows.lastDefaultName, "Payroll");
    EXPECT_EQ(windows.lastFilter, M::kFilter);
    CMailDocumentCommand imported;
    imported.SetDefaults();
    // The exported file carries both the name and the password, so reading it back restores both.
    ASSERT_TRUE(imported.ImportFromFile(PosixPathToWindowsA(exported)));
    EXPECT_EQ(imported.Name, "Payroll");
    EXPECT_TRUE(imported.CheckPassword("letmein"));

    // Delete asks for the password again and then for confirmation, answered yes here.
    answerPassword("letmein");
    windows.confirmAnswers.push_back(true);
    manager.click(M::kDelete);
    EXPECT_EQ(rows(), std::vector<std::string>{"Open"});
}

TEST_F(Manager, WithoutASelectionEditAndDeleteSaySoCopyAndExportDoNothing) {
    store({"Default"});
    // With no selection, Edit is disabled; handle delivers the clicks directly, so the disabled
    // state does not stop them.
    manager.selectRows(M::kList, {});
    EXPECT_FALSE(manager.isEnabled(M::kEdit));
    for (int button : {M::kEdit, M::kDelete, M::kCopy, M::kExport})
        manager.handle(ui::Event{ui::EventKind::Click, button});
    // Only Edit and Delete warn; Copy and Export return with no message and no change.
    EXPECT_EQ(windows.calls, (std::vector<std::string>{"alertNote: Please select a configuration before using this function.",
                                                       "alertNote: Please select a configuration before using this function."}));
    EXPECT_EQ(rows().size(), 1u);
}

TEST_F(Manager, ImportAddsEveryReadableFileAndTellsOfTheOthers) {
    store({"Default"});
    const std::string good = folder.posix() + "/default.dispatchery", bad = folder.posix() + "/broken.dispatchery";
    ASSERT_TRUE(manager.configurations()[0]->ExportToFile(PosixPathToWindowsA(good)));
    std::ofstream(bad) << "not a settings file";
    // One file choice returns both files, the unreadable one first, and reading goes on past it.
    windows.fileChoices.push_back({bad, good});
    manager.click(M::kImport);
    EXPECT_EQ(windows.callsStartingWith("alertNote"), std::vector<std::string>{"alertNote: Cannot load the settings file."});
    // An imported configuration keeps its name even when it repeats an existing one.
    EXPECT_EQ(rows(), (std::vector<std::string>{"Default", "Default"}));
}

TEST_F(Manager, AnExportThatCannotBeWrittenSaysSo) {
    store({"Default"});
    std::ofstream(folder.posix() + "/plain-file") << "a file, not a folder";
    // The path leads through a plain file, so the export file cannot be created.
    windows.saveChoices.push_back(folder.posix() + "/plain-file/default.dispatchery");
    manager.click(M::kExport);
    EXPECT_EQ(windows.callsStartingWith("alertNote"), std::vector<std::string>{"alertNote: Cannot save the settings file."});
    // The failed export leaves the list as it was.
    EXPECT_EQ(rows(), std::vector<std::string>{"Default"});
}

TEST_F(Manager, EditStoresTheSheetAndMakesTheNameUnique) {
    store({"Alpha", "Beta"});
    select("Beta");
    windows.onModal(CSettingsSheet::IDD, [](ui::DialogModel &d) {
        auto &s = static_cast<CSettingsSheet &>(d);
        s.description().typeText(CPropertyPageDescription::kName, "ALPHA");
        s.click(ui::kIdOk);
    });
    // A double-click on row 1 edits that row, as Edit does.
    manager.doubleClick(M::kList, 1);
    // The new name "ALPHA" clashes with "Alpha" despite the case and becomes "ALPHA 1", and the
    // edited configuration becomes current.
    EXPECT_EQ(rows(), (std::vector<std::string>{"Alpha", "ALPHA 1"}));
    EXPECT_EQ(manager.CurrentName, "ALPHA 1");
}

TEST(PasswordPrompt, ChecksTheTypedPasswordAndStaysOpenUntilItFits) {
    CStringA md5;
    ASSERT_TRUE(MD5HexOfString("letmein", md5));
    // The digest is compared regardless of its case, so one stored in capitals still matches.
    md5.MakeUpper(); // a check written by an older version, in capitals
    struct Case {
        const char *typed;
        const char *message;
    } cases[] = {{"   ", "Please enter a password in order to continue."},
                 {"Letmein", "The password is incorrect. Please enter another password."},
                 {" letmein\t", nullptr}};
    for (const Case &c : cases) {
        ui::RecordingWindowSystem windows;
        CDlgPassword dialog;
        dialog.m_expectedDigest = md5;
        windows.onModal(CDlgPassword::IDD, [&](ui::DialogModel &d) {
            d.typeText(CDlgPassword::kPassword, c.typed);
            d.click(ui::kIdOk);
            // After a refused entry the dialog shows its message and keeps running; an accepted
            // entry ends it.
            EXPECT_EQ(d.IsRunning(), c.message != nullptr);
        });
        // Only the accepted case returns OK.
        EXPECT_EQ(dialog.DoModal() == ui::kIdOk, c.message == nullptr) << c.typed;
        EXPECT_EQ(windows.callsStartingWith("messageBox"),
                  c.message ? std::vector<std::string>{std::string("messageBox: ") + c.message} : std::vector<std::string>{});
    }
}

} // namespace
