// The settings file: first start, files without configurations, the older single-configuration
// layout, damaged lists, names, exported files, file modes, failed writes and saves from two programs
// at once.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <memory>

#include "plugin/mailjob/ConfigurationStore.h"
#include "plugin/mailjob/tests/MailjobFixture.h"
#include "plugin/shell/Cabinets.h"
#include "plugin/shell/HostPaths.h"
#include "testsupport/TempFiles.h"

using namespace vorlane::testsupport;

using ConfigurationStore = MailjobFixture;

namespace {

// A settings file with a root the test fills.
template <class Fill> void writeSettings(const std::string &path, Fill &&fill) {
    // Writes a fresh root, filled by the caller's lambda, to the path. The parent folder is
    // created first because fixture paths may not exist yet.
    ASCab root = gASExtraHFT->ASCabNew();
    fill(root);
    AcroCreateParentFolder(PosixPathToWindowsA(path));
    ASSERT_TRUE(CabWriteToFileW(PosixPathToWindowsW(path), root));
    // Only the root is destroyed here. The cabinets that fill put into it are not destroyed one by
    // one.
    gASExtraHFT->ASCabDestroy(root);
}

// Returns a new cabinet whose only key is Name. Callers put it into a parent cabinet.
ASCab named(const char *name) {
    ASCab cab = gASExtraHFT->ASCabNew();
    CabPutStringA("Name", cab, name);
    return cab;
}

// Loads the file and serialises it so that tests can search the text for keys and values. An
// absent or unreadable file gives an empty string, so every find on it fails.
std::string rootText(const std::string &path) {
    ASCab root = CabLoadFromFile(PosixPathToWindowsA(path));
    std::string s = root ? root->serialize() : std::string();
    if (root)
        gASExtraHFT->ASCabDestroy(root);
    return s;
}

} // namespace

TEST_F(ConfigurationStore, NoFileGivesOneDefaultConfiguration) {
    CConfigurationArray list;
    // Without a file the load still succeeds and offers one configuration. LoadConfigurationByName
    // returns a heap object the caller deletes, or null when no name matches.
    EXPECT_TRUE(LoadAllConfigurations(list));
    ASSERT_EQ(list.GetSize(), 1);
    EXPECT_EQ(list[0]->Name, CStringA("Default"));
    FreeConfigurations(list);
    CMailDocumentCommand *c = LoadConfigurationByName("Default");
    ASSERT_NE(c, nullptr);
    delete c;
    EXPECT_EQ(LoadConfigurationByName("default"), nullptr); // names compare exactly
    EXPECT_TRUE(SaveCurrentConfigurationName());
    EXPECT_FALSE(PathExistsW(PosixPathToWindowsW(settingsFile()))); // the name alone never creates the file
}

TEST_F(ConfigurationStore, OlderLayoutIsReadAndKeptAfterASave) {
    writeSettings(settingsFile(), [](ASCab root) {
        // This is the older layout, with a single configuration under MailDocSettings and no
        // Settings list.
        gASExtraHFT->ASCabPutCab(root, "MailDocSettings", named("Legacy"));
        CabPutStringA("DefaultConfiguration", root, "Legacy");
    });
    CConfigurationArray list;
    ASSERT_TRUE(LoadAllConfigurations(list));
    ASSERT_EQ(list.GetSize(), 1);
    EXPECT_EQ(list[0]->Name, CStringA("Legacy"));
    // The load also sets the global current name from the file's DefaultConfiguration key.
    EXPECT_EQ(CurrentConfigurationName, CStringA("Legacy"));
    list[0]->Name = "Renamed";
    ASSERT_TRUE(SaveAllConfigurations(list));
    FreeConfigurations(list);
    std::string text = rootText(settingsFile());
    // After the save the file holds the new Settings list and still keeps the older
    // MailDocSettings cabinet beside it.
    EXPECT_NE(text.find("\"Settings\" cabinet"), std::string::npos);
    EXPECT_NE(text.find("\"MailDocSettings\" cabinet"), std::string::npos);
    EXPECT_NE(text.find("\"Renamed\""), std::string::npos);

    struct stat st;
    ASSERT_EQ(::stat(settingsFile().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u); // it holds secrets
}

TEST_F(ConfigurationStore, MissingEntriesAreSkippedAndTheLastOfANameWins) {
    writeSettings(settingsFile(), [](ASCab root) {
        ASCab settings = gASExtraHFT->ASCabNew();
        // NumItems says 3 but only entries "0" and "2" exist. The absent "1" is skipped, which
        // gives a list of two, and both entries carry the same name.
        gASExtraHFT->ASCabPutInt(settings, "NumItems", 3);
        ASCab first = named("Twin");
        CabPutStringA("Description", first, "first");
        gASExtraHFT->ASCabPutCab(settings, "0", first);
        ASCab last = named("Twin");
        CabPutStringA("Description", last, "last");
        gASExtraHFT->ASCabPutCab(settings, "2", last);
        gASExtraHFT->ASCabPutCab(root, "Settings", settings);
        CabPutStringA("DefaultConfiguration", root, "Other");
    });
    CConfigurationArray list;
    ASSERT_TRUE(LoadAllConfigurations(list));
    EXPECT_EQ(list.GetSize(), 2);
    FreeConfigurations(list);
    CMailDocumentCommand *c = LoadConfigurationByName("Twin");
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->Description, CStringA("last"));
    // After the lookup the current name is Twin, not the Other stored in the file.
    EXPECT_EQ(CurrentConfigurationName, CStringA("Twin"));
    delete c;

    CurrentConfigurationName = "Chosen";
    ASSERT_TRUE(SaveCurrentConfigurationName());
    // The global is reset before reloading, so the Chosen read back can only come from the file.
    CurrentConfigurationName = "Default";
    LoadCurrentConfigurationName();
    EXPECT_EQ(CurrentConfigurationName, CStringA("Chosen"));
}

TEST_F(ConfigurationStore, ListRoundTripsThroughTheFile) {
    CConfigurationArray list;
    for (const char *name : {"One", "Two"}) {
        auto *c = new CMailDocumentCommand();
        c->Name = name;
        c->EmailSubjectW = CStringW(u"Subject of ") + CStringW(name);
        c->BlockedEmails.SetAt("x@example.com", "");
        list.Add(c);
    }
    // The current name is saved as Two and then reset to Default before the load, so its return to
    // Two proves it came from the file.
    CurrentConfigurationName = "Two";
    ASSERT_TRUE(SaveAllConfigurations(list));
    CConfigurationArray back;
    CurrentConfigurationName = "Default";
    ASSERT_TRUE(LoadAllConfigurations(back));
    ASSERT_EQ(back.GetSize(), 2);
    EXPECT_EQ(CurrentConfigurationName, CStringA("Two"));
    // Each pair is compared through its written cabinet, which covers every stored member without
    // naming them one by one.
    for (int i = 0; i < 2; ++i) {
        ASCab a = gASExtraHFT->ASCabNew(), b = gASExtraHFT->ASCabNew();
        list[i]->WriteToCabinet(a);
        back[i]->WriteToCabinet(b);
        EXPECT_EQ(text(a), text(b));
        gASExtraHFT->ASCabDestroy(a);
        gASExtraHFT->ASCabDestroy(b);
    }
    FreeConfigurations(list);
    FreeConfigurations(back);
}

TEST_F(ConfigurationStore, ExportKeepsOtherKeysAndImportNeedsTheExportLayout) {
    std::string exported = folder.posix() + "/mine.dispatchery";
    // The export target already holds an unrelated Comment key and an older configuration named
    // Old. The export keeps Comment and replaces Old.
    writeSettings(exported, [](ASCab root) {
        CabPutStringA("Comment", root, "kept");
        gASExtraHFT->ASCabPutCab(root, "MailDocSettings", named("Old"));
    });
    CMailDocumentCommand c;
    c.Name = "Exported";
    c.EmailMessageW = u"Gr\u00fc\u00dfe";
    // A negative LastPage and non-ASCII text check that both survive export and import unchanged.
    c.LastPage = -1;
    ASSERT_TRUE(c.ExportToFile(PosixPathToWindowsA(exported)));
    std::string text = rootText(exported);
    EXPECT_NE(text.find("\"Comment\" text \"kept\""), std::string::npos);
    EXPECT_EQ(text.find("\"Old\""), std::string::npos);

    CMailDocumentCommand imported;
    ASSERT_TRUE(imported.ImportFromFile(PosixPathToWindowsA(exported)));
    EXPECT_EQ(imported.Name, CStringA("Exported"));
    EXPECT_EQ(imported.EmailMessageW, c.EmailMessageW);
    EXPECT_EQ(imported.LastPage, -1);

    CConfigurationArray list;
    LoadAllConfigurations(list);
    // Saving writes the settings file in the list layout, which has no MailDocSettings key, so
    // importing that file fails. A missing file and null paths also fail.
    ASSERT_TRUE(SaveAllConfigurations(list));
    FreeConfigurations(list);
    CMailDocumentCommand other;
    EXPECT_FALSE(other.ImportFromFile(PosixPathToWindowsA(settingsFile()))); // no "MailDocSettings"
    EXPECT_FALSE(other.ImportFromFile(PosixPathToWindowsA(folder.posix() + "/none.dispatchery")));
    EXPECT_FALSE(other.ImportFromFile(nullptr));
    EXPECT_FALSE(c.ExportToFile(nullptr));
}

TEST_F(ConfigurationStore, FailedWritesAreReportedAndLoseNothing) {
    // A settings file that does not read is never written over.
    AcroCreateParentFolder(PosixPathToWindowsA(settingsFile()));
    // The file does not parse as a cabinet. Both saves must refuse and leave its bytes exactly as
    // written.
    writeFile(settingsFile(), std::string("not a cabinet {"));
    CConfigurationArray list;
    LoadAllConfigurations(list);
    EXPECT_FALSE(SaveAllConfigurations(list));
    EXPECT_FALSE(SaveCurrentConfigurationName());
    EXPECT_EQ(readFile(settingsFile()), "not a cabinet {");
    FreeConfigurations(list);

    // A folder that cannot be written.
    if (::geteuid() != 0) {
        std::string locked = folder.posix() + "/locked";
        ::mkdir(locked.c_str(), 0500);
        CMailDocumentCommand c;
        EXPECT_FALSE(c.ExportToFile(PosixPathToWindowsA(locked + "/x.dispatchery")));
    }
}

TEST_F(ConfigurationStore, SavesFromTwoProgramsKeepBothChanges) {
    CConfigurationArray list;
    LoadAllConfigurations(list);
    // The first save makes the file exist, so both processes below rewrite an existing file.
    ASSERT_TRUE(SaveAllConfigurations(list));
    FreeConfigurations(list);
    const int rounds = 40;
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        bool ok = true;
        // The child saves only the current name 40 times while the parent exports a configuration
        // 40 times into the same file. Both final values must be present afterwards, so neither
        // process's save may drop the other's change.
        for (int i = 0; i < rounds; ++i) {
            CurrentConfigurationName.Format("child %d", i);
            // The call comes before && ok, so every round saves even after a failure.
            ok = SaveCurrentConfigurationName() && ok;
        }
        ::_exit(ok ? 0 : 1);
    }
    CMailDocumentCommand c;
    for (int i = 0; i < rounds; ++i) {
        c.Name.Format("parent %d", i);
        EXPECT_TRUE(c.ExportToFile(PosixPathToWindowsA(settingsFile())));
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // Exit status 0 means each of the child's 40 saves reported success.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    std::string text = rootText(settingsFile());
    EXPECT_NE(text.find("\"child 39\""), std::string::npos);
    EXPECT_NE(text.find("\"parent 39\""), std::string::npos);
}

TEST_F(ConfigurationStore, SiteSettingsComeFromTheFileAndKeepTheirDefaultsOtherwise) {
    const CStringA phrase = CMailSender::GetPasswordPassPhrase(), program = CMessenger::GetSendmailProgram();
    // The comparisons below rely on the built-in site values. The test stops here if an earlier
    // test left other values in place.
    ASSERT_EQ(phrase, CStringA("pqowmz41rtbnvx06hyeuclad"));
    ASSERT_EQ(program, CStringA("/usr/sbin/sendmail"));
    // A file without the two site keys leaves both values as they were. The next file sets both
    // keys, and its values replace the defaults.
    writeSettings(settingsFile(), [](ASCab root) { CabPutStringA("DefaultConfiguration", root, "Default"); });
    ASSERT_TRUE(LoadSiteSettings());
    EXPECT_EQ(CMailSender::GetPasswordPassPhrase(), phrase);
    EXPECT_EQ(CMessenger::GetSendmailProgram(), program);
    writeSettings(settingsFile(), [](ASCab root) {
        CabPutStringA("PasswordPassPhrase", root, "this site's own phrase");
        CabPutStringA("SendmailProgram", root, "/usr/bin/msmtp");
    });
    ASSERT_TRUE(LoadSiteSettings());
    EXPECT_EQ(CMailSender::GetPasswordPassPhrase(), CStringA("this site's own phrase"));
    EXPECT_EQ(CMessenger::GetSendmailProgram(), CStringA("/usr/bin/msmtp"));
    // The globals are restored so that later tests in this process see the built-in values again.
    CMailSender::SetPasswordPassPhrase(phrase);
    CMessenger::SetSendmailProgram(program);
}

TEST_F(ConfigurationStore, TheHostsStartReadsTheSettingsAndItsUnloadWritesTheNameBack) {
    // As the plug-in's module installs them; the host's init and unload callbacks run them.
    SetConfigurationNameStore(&LoadSettingsAtStart, &SaveCurrentConfigurationName);
    const CStringA phrase = CMailSender::GetPasswordPassPhrase(), program = CMessenger::GetSendmailProgram();
    // Its destructor runs when the test body ends, early or not. It removes the installed
    // functions and restores both site values for later tests.
    struct Uninstall {
        CStringA phrase, program;
        ~Uninstall() {
            SetConfigurationNameStore(nullptr, nullptr);
            CMailSender::SetPasswordPassPhrase(phrase);
            CMessenger::SetSendmailProgram(program);
        }
    } uninstall{phrase, program};
    CurrentConfigurationName = "Default";
    // With no file, init succeeds and leaves the name unchanged, and unload saves it without
    // creating a file.
    EXPECT_TRUE(PluginInitCallback());
    EXPECT_EQ(CurrentConfigurationName, CStringA("Default")); // no file: the name stays
    EXPECT_TRUE(PluginUnloadCallback());
    EXPECT_FALSE(PathExistsW(PosixPathToWindowsW(settingsFile()))); // and no file is made

    writeSettings(settingsFile(), [](ASCab root) {
        CabPutStringA("DefaultConfiguration", root, "Invoices");
        CabPutStringA("PasswordPassPhrase", root, "this site's own phrase");
        CabPutStringA("SendmailProgram", root, "/usr/bin/msmtp");
        ASCab settings = gASExtraHFT->ASCabNew();
        gASExtraHFT->ASCabPutInt(settings, "NumItems", 2);
        gASExtraHFT->ASCabPutCab(settings, "0", named("Default"));
        gASExtraHFT->ASCabPutCab(settings, "1", named("Invoices"));
        gASExtraHFT->ASCabPutCab(root, "Settings", settings);
    });
    EXPECT_TRUE(PluginInitCallback());
    EXPECT_EQ(CurrentConfigurationName, CStringA("Invoices"));
    // The settings of the whole installation are in force before any command runs.
    EXPECT_EQ(CMailSender::GetPasswordPassPhrase(), CStringA("this site's own phrase"));
    EXPECT_EQ(CMessenger::GetSendmailProgram(), CStringA("/usr/bin/msmtp"));
    // Unload writes back only the name chosen after start. The two stored configurations stay as
    // they were.
    CurrentConfigurationName = "Default"; // chosen in the main dialog
    EXPECT_TRUE(PluginUnloadCallback());
    EXPECT_NE(rootText(settingsFile()).find("\"DefaultConfiguration\" text \"Default\""), std::string::npos)
        << rootText(settingsFile());
    CConfigurationArray list;
    EXPECT_TRUE(LoadAllConfigurations(list));
    EXPECT_EQ(list.GetSize(), 2); // the configurations are untouched
    FreeConfigurations(list);
}

TEST_F(ConfigurationStore, AFileWithoutConfigurationsOffersTheNewOneAndASaveKeepsItsKeys) {
    // Each case writes the two site keys plus a different form of "no usable configuration": no
    // list, NumItems 0, or NumItems 2 with both entries absent.
    const struct {
        const char *name;
        std::function<void(ASCab)> fill;
    } cases[] = {
        {"only the keys of the whole installation", [](ASCab) {}},
        {"an empty list",
         [](ASCab root) {
             ASCab settings = gASExtraHFT->ASCabNew();
             gASExtraHFT->ASCabPutInt(settings, "NumItems", 0);
             gASExtraHFT->ASCabPutCab(root, "Settings", settings);
         }},
        {"a list whose entries are all missing",
         [](ASCab root) {
             ASCab settings = gASExtraHFT->ASCabNew();
             gASExtraHFT->ASCabPutInt(settings, "NumItems", 2);
             gASExtraHFT->ASCabPutCab(root, "Settings", settings);
         }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ::unlink(settingsFile().c_str());
        writeSettings(settingsFile(), [&](ASCab root) {
            CabPutStringA("SendmailProgram", root, "/usr/bin/msmtp");
            CabPutStringA("PasswordPassPhrase", root, "this site's own phrase");
            c.fill(root);
        });
        CStringW reason;
        EXPECT_EQ(CheckSettingsFile(reason), SettingsFileState::NoConfiguration);
        // Loading must replace this name with Default, because the only configuration offered is
        // the new Default one.
        CurrentConfigurationName = "Elsewhere";
        CConfigurationArray list;
        EXPECT_TRUE(LoadAllConfigurations(list));
        ASSERT_EQ(list.GetSize(), 1);
        EXPECT_EQ(list[0]->Name, CStringA("Default"));
        EXPECT_EQ(CurrentConfigurationName, CStringA("Default"));
        std::unique_ptr<CMailDocumentCommand> found(LoadConfigurationByName("Default"));
        EXPECT_TRUE(found != nullptr);

        // A save writes the list beside the keys that were there.
        list[0]->Description = "first saved";
        ASSERT_TRUE(SaveAllConfigurations(list));
        FreeConfigurations(list);
        const std::string text = rootText(settingsFile());
        EXPECT_NE(text.find("\"SendmailProgram\" text \"/usr/bin/msmtp\""), std::string::npos) << text;
        EXPECT_NE(text.find("\"PasswordPassPhrase\" text \"this site's own phrase\""), std::string::npos) << text;
        EXPECT_NE(text.find("\"first saved\""), std::string::npos) << text;
        // Once the list has been saved, the same file is reported as Readable instead of
        // NoConfiguration.
        EXPECT_EQ(CheckSettingsFile(reason), SettingsFileState::Readable);
    }
}

TEST_F(ConfigurationStore, AMissingConfigurationIsNamedAndAnEmptyNameIsSaidToBeEmpty) {
    // The text starts with the lead given and adds one sentence: it names the configuration, or
    // says the name is empty when it is.
    EXPECT_EQ(MissingConfigurationText("Cannot email documents.", "Invoices"),
              CStringA("Cannot email documents. The selected configuration Invoices is missing or invalid."));
    EXPECT_EQ(MissingConfigurationText("Invalid settings selected.", ""),
              CStringA("Invalid settings selected. No configuration is selected: its name is empty."));
}
