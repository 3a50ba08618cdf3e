// The main dialog and its unreadable-files question over a host with the plug-in attached:
// adding, listing and removing documents, the configuration list, and what "Next >",
// "Learn More..." and Cancel leave behind.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include "plugin/document/tests/TestPdf.h"
#include "plugin/mailjob/ConfigurationStore.h"
#include "plugin/mailjob/MailDocumentCommand.h"
#include "plugin/mailjob/PasswordCheck.h"
#include "plugin/shell/DispatcheryApp.h"
#include "plugin/shell/tests/HostFixture.h"
#include "plugin/ui/MainDialog.h"
#include "plugin/ui/HelpTopic.h"
#include "plugin/ui/DlgPassword.h"
#include "plugin/ui/RecordingWindowSystem.h"
#include "testsupport/Process.h"

namespace {

using vorlane::testsupport::runCommand;

class MainDialogTest : public HostFixture {
protected:
    void SetUp() override {
        HostFixture::SetUp();
        char pattern[] = "/tmp/dispatchery-main-XXXXXX";
        folder = ::mkdtemp(pattern);
        theApp.SetPaths(CStringA((folder + "/Dispatchery.api").c_str()), CStringA(folder.c_str()));
        ::mkdir((folder + "/Tolvane").c_str(), 0700);
        ::mkdir((folder + "/Tolvane/Dispatchery").c_str(), 0700);
        for (auto [name, pages] : {std::pair{"one.pdf", 2}, {"two.pdf", 1}, {"three.pdf", 3}, {"empty.pdf", 0}}) {
            TestPdf pdf;
            for (int i = 0; i < pages; ++i)
                pdf.pages.push_back(TestPdfPage{});
            std::ofstream(folder + "/" + name, std::ios::binary) << pdf.bytes();
        }
        std::ofstream(folder + "/junk.pdf") << "junk";
        std::ofstream(folder + "/Alpha.pdf") << "also junk";
    }
    void TearDown() override {
        host.unloadPlugIns();
        runCommand("rm -rf '" + folder + "'");
    }
    void saveConfigurations(std::initializer_list<const char *> names, const char *password = nullptr) {
        CConfigurationArray configs;
        for (const char *name : names) {
            auto *c = new CMailDocumentCommand();
            c->Name = name;
            if (password)
                MakePasswordCheck(password, c->MD5);
            configs.Add(c);
        }
        ASSERT_TRUE(SaveAllConfigurations(configs));
        FreeConfigurations(configs);
    }
    std::string path(const char *name) { return folder + "/" + name; }
    static std::vector<std::string> files(const ui::DialogModel &d) {
        std::vector<std::string> out;
        for (const auto &row : d.control(CDlgSelectInput::kFiles).rows)
            out.push_back(row.cells[0].text.substr(row.cells[0].text.rfind('/') + 1) + ":" + row.cells[1].text);
        return out;
    }
    std::string folder;
    ui::RecordingWindowSystem windows;
};

// Three Add Files clicks run over one dialog; the list keeps rows in the order they were chosen,
// not sorted, and unreadable files get "?" in place of a page count.
TEST_F(MainDialogTest, AddingListingAndRemovingDocuments) {
    saveConfigurations({"Default"});
    std::string upper = path("one.pdf");
    // ".../one.pdf" ends in the seven characters "one.pdf", so size minus 7 points at "one", and
    // replacing those three gives ".../ONE.pdf", the same file in other letter case.
    upper.replace(upper.size() - 7, 3, "ONE");
    // Queued answers for the file chooser, one per Add Files click and used in order; the empty
    // third one stands for a cancelled chooser.
    windows.fileChoices.push_back({path("one.pdf"), path("junk.pdf"), path("two.pdf"), path("Alpha.pdf")});
    windows.fileChoices.push_back({path("one.pdf"), path("three.pdf"), path("empty.pdf")});
    windows.fileChoices.push_back({}); // cancelled: nothing changes
    // Clicking OK on the question keeps the unreadable files, which is why junk.pdf and Alpha.pdf
    // show up as rows below.
    windows.onModal(CDlgConfirmFiles::kTemplate, [](ui::DialogModel &d) {
        // Only the names, sorted as the list box sorts them.
        EXPECT_EQ(d.control(CDlgConfirmFiles::kList).items, (std::vector<std::string>{"Alpha.pdf", "junk.pdf"}));
        d.click(ui::kIdOk);
    });
    CDlgSelectInput dialog;
    windows.onModal(CDlgSelectInput::kTemplate, [&](ui::DialogModel &d) {
        // With the list empty, neither removal button can be used.
        EXPECT_FALSE(d.isEnabled(CDlgSelectInput::kRemove));
        EXPECT_FALSE(d.isEnabled(CDlgSelectInput::kRemoveAll));
        d.click(CDlgSelectInput::kAddFiles);
        EXPECT_EQ(files(d), (std::vector<std::string>{"one.pdf:2", "two.pdf:1", "junk.pdf:?", "Alpha.pdf:?"}));
        // The second pick holds one.pdf again, which adds no second row; the cancelled third pick
        // adds nothing.
        d.click(CDlgSelectInput::kAddFiles);
        d.click(CDlgSelectInput::kAddFiles);
        EXPECT_EQ(files(d), (std::vector<std::string>{"one.pdf:2", "two.pdf:1", "junk.pdf:?", "Alpha.pdf:?", "three.pdf:3",
                                                      "empty.pdf:?"}));
        EXPECT_TRUE(d.isEnabled(CDlgSelectInput::kRemoveAll));
        EXPECT_FALSE(d.isEnabled(CDlgSelectInput::kRemove));
        // From the six rows, indices 1, 3 and 5 (two.pdf, Alpha.pdf, empty.pdf) go, leaving the
        // old rows 0, 2 and 4.
        d.selectRows(CDlgSelectInput::kFiles, {1, 3, 5}); // not adjacent
        EXPECT_TRUE(d.isEnabled(CDlgSelectInput::kRemove));
        d.click(CDlgSelectInput::kRemove);
        EXPECT_EQ(files(d), (std::vector<std::string>{"one.pdf:2", "junk.pdf:?", "three.pdf:3"}));
        // Removal clears the selection, so Remove is disabled again.
        EXPECT_FALSE(d.isEnabled(CDlgSelectInput::kRemove));
        d.click(ui::kIdOk);
    });
    EXPECT_EQ(dialog.DoModal(), ui::kIdOk);
    // InputFiles holds the full paths of the rows left, in list order, so index 2 is three.pdf.
    ASSERT_EQ(dialog.InputFiles.GetSize(), 3);
    EXPECT_EQ(std::string(CStringA(dialog.InputFiles[2])), path("three.pdf"));
    EXPECT_TRUE(windows.called("waitCursor: on"));
    // The chooser opens once per click, the cancelled one included.
    EXPECT_EQ(windows.callsStartingWith("chooseFiles: "), std::vector<std::string>(3, "chooseFiles: Select files"));
    EXPECT_EQ(windows.lastFilter, "PDF Document (*.pdf)|*.pdf; *.pdf|All Files (*.*)|*.*||");

    // The same file again, in other letter case, still gives one row; skipping adds none.
    CDlgSelectInput again;
    // one.pdf and its upper-case twin give one row; Cancel on the question for junk.pdf leaves it
    // out.
    windows.fileChoices.push_back({path("one.pdf"), upper, path("junk.pdf")});
    windows.onModal(CDlgConfirmFiles::kTemplate, [](ui::DialogModel &d) { d.click(ui::kIdCancel); });
    windows.onModal(CDlgSelectInput::kTemplate, [&](ui::DialogModel &d) {
        d.click(CDlgSelectInput::kAddFiles);
        // Remove All empties the list and then disables itself.
        d.click(CDlgSelectInput::kRemoveAll);
        EXPECT_TRUE(files(d).empty());
        EXPECT_FALSE(d.isEnabled(CDlgSelectInput::kRemoveAll));
    });
    again.DoModal();
}

TEST_F(MainDialogTest, ConfigurationChoiceAndTheWaysOut) {
    // Each case gives the saved names, the dialog's starting ConfigurationName and the entry the
    // combo box must show: "reminders" matches "Reminders" despite case, and for the unknown
    // "Gone" the list with "default (old)" selects that name, the other its first name.
    const struct {
        std::vector<const char *> names;
        const char *current;
        const char *selected;
    } cases[] = {
        {{"Invoices", "Reminders"}, "reminders", "Reminders"},
        {{"Invoices", "default (old)", "Reminders"}, "Gone", "default (old)"},
        {{"Invoices", "Reminders"}, "Gone", "Invoices"},
    };
    for (const auto &c : cases) {
        CConfigurationArray configs;
        for (const char *name : c.names) {
            auto *config = new CMailDocumentCommand();
            config->Name = name;
            configs.Add(config);
        }
        ASSERT_TRUE(SaveAllConfigurations(configs));
        FreeConfigurations(configs);
        CDlgSelectInput dialog;
        dialog.ConfigurationName = c.current;
        windows.onModal(CDlgSelectInput::kTemplate, [&](ui::DialogModel &d) {
            EXPECT_EQ(d.control(CDlgSelectInput::kConfiguration).text, c.selected) << c.current;
        });
        dialog.DoModal();
    }

    // Another configuration picked, then Cancel: it is the current one anyway.
    CurrentConfigurationName = "Invoices";
    CDlgSelectInput dialog;
    std::vector<std::string> opened;
    // The opener records the topics asked for instead of showing help: Learn More asks for
    // "GettingStarted.htm" and Help for an empty topic.
    ui::ScopedHelpOpener opener([&](const std::string &, const std::string &topic) { opened.push_back(topic); });
    windows.fileChoices.push_back({path("one.pdf")});
    windows.onModal(CDlgSelectInput::kTemplate, [&](ui::DialogModel &d) {
        d.selectItem(CDlgSelectInput::kConfiguration, 1);
        EXPECT_EQ(std::string(CurrentConfigurationName), "Reminders");
        // OK with no documents raises one alert note and keeps the dialog open.
        d.click(ui::kIdOk); // no documents
        EXPECT_TRUE(d.IsRunning());
        d.click(CDlgSelectInput::kAddFiles);
        // The guide opens at its first steps; the dialog and the chosen file stay.
        d.click(CDlgSelectInput::kLearnMore);
        EXPECT_TRUE(d.IsRunning());
        EXPECT_EQ(d.control(CDlgSelectInput::kFiles).rows.size(), 1u);
        d.click(CDlgSelectInput::kHelp);
        EXPECT_TRUE(d.IsRunning());
        d.click(ui::kIdCancel);
    });
    EXPECT_EQ(dialog.DoModal(), ui::kIdCancel);
    EXPECT_EQ(opened, (std::vector<std::string>{"GettingStarted.htm", ""}));
    EXPECT_EQ(windows.callsStartingWith("alert"),
              (std::vector<std::string>{"alertNote: Please specify at least one input document."}));
}

// A settings file without configurations offers the built-in one, as no file does, and Next
// takes it.
TEST_F(MainDialogTest, AFileWithoutConfigurationsOffersTheBuiltInOne) {
    // This path lies in the Tolvane/Dispatchery folders made in SetUp, so writing it here replaces
    // the settings the dialog reads.
    const std::string settings = folder + "/Tolvane/Dispatchery/Dispatchery.cfs";
    const struct {
        const char *name;
        const char *text; // null: no file
    } cases[] = {
        {"no file", nullptr},
        {"only a top-level key", "\"SendmailProgram\" text \"/usr/bin/msmtp\"\n"},
        {"an empty list", "\"PasswordPassPhrase\" text \"ours\"\n\"Settings\" cabinet {\n    \"NumItems\" int 0\n}\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ::unlink(settings.c_str());
        if (c.text)
            std::ofstream(settings) << c.text;
        CDlgSelectInput dialog;
        dialog.ConfigurationName = "Default";
        windows.fileChoices.push_back({path("one.pdf")});
        windows.onModal(CDlgSelectInput::kTemplate, [](ui::DialogModel &d) {
            // All three cases list only the built-in "Default".
            EXPECT_EQ(d.control(CDlgSelectInput::kConfiguration).items, std::vector<std::string>{"Default"});
            EXPECT_EQ(d.control(CDlgSelectInput::kConfiguration).text, "Default");
            d.click(CDlgSelectInput::kAddFiles);
            d.click(ui::kIdOk);
        });
        EXPECT_EQ(dialog.DoModal(), ui::kIdOk);
        EXPECT_EQ(std::string(dialog.ConfigurationName), "Default");
    }
    // Not one case raises an alert.
    EXPECT_EQ(windows.callsStartingWith("alert"), std::vector<std::string>{});
}

TEST_F(MainDialogTest, NextChecksTheConfigurationAndItsPassword) {
    // Both configurations carry the same password check.
    saveConfigurations({"Default", "Locked"}, "open sesame");
    CDlgSelectInput dialog;
    dialog.ConfigurationName = "Locked";
    windows.fileChoices.push_back({path("one.pdf")});
    // First password prompt: OK while empty and OK with a wrong word each give a message box and
    // keep the prompt open; Cancel then leaves the main dialog running.
    windows.onModal(CDlgPassword::IDD, [](ui::DialogModel &d) {
        d.click(ui::kIdOk); // empty
        d.typeText(CDlgPassword::kPassword, "wrong");
        d.click(ui::kIdOk);
        EXPECT_TRUE(d.IsRunning());
        d.click(ui::kIdCancel);
    });
    windows.onModal(CDlgPassword::IDD, [](ui::DialogModel &d) {
        // The spaces around the password do not stop it from being accepted.
        d.typeText(CDlgPassword::kPassword, "  open sesame ");
        d.click(ui::kIdOk);
    });
    windows.onModal(CDlgSelectInput::kTemplate, [&](ui::DialogModel &d) {
        d.click(CDlgSelectInput::kAddFiles);
        // A name typed over the combo box that no saved configuration has.
        d.control(CDlgSelectInput::kConfiguration).text = "Missing";
        d.click(ui::kIdOk);
        EXPECT_TRUE(d.IsRunning());
        d.control(CDlgSelectInput::kConfiguration).text = "";
        d.click(ui::kIdOk);
        EXPECT_TRUE(d.IsRunning());
        // Index 1 is "Locked", so OK here brings up the password prompt.
        d.selectItem(CDlgSelectInput::kConfiguration, 1);
        d.click(ui::kIdOk); // the prompt is cancelled: stays
        EXPECT_TRUE(d.IsRunning());
        // The second prompt accepts the password, so this OK closes the main dialog.
        d.click(ui::kIdOk);
    });
    EXPECT_EQ(dialog.DoModal(), ui::kIdOk);
    EXPECT_EQ(std::string(dialog.ConfigurationName), "Locked");
    EXPECT_EQ(windows.callsStartingWith("alertNote"),
              (std::vector<std::string>{
                  "alertNote: Invalid settings selected. The selected configuration Missing is missing or invalid.",
                  "alertNote: Invalid settings selected. No configuration is selected: its name is empty."}));
    EXPECT_EQ(windows.callsStartingWith("messageBox"),
              (std::vector<std::string>{"messageBox: Please enter a password in order to continue.",
                                        "messageBox: The password is incorrect. Please enter another password."}));
}

} // namespace
