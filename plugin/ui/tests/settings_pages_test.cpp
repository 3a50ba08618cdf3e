// The value mappings of the document-processing, extraction, message, security and sending-method
// pages: what a page shows for stored values and what it stores for what the user chose.
#include "plugin/ui/DlgSMTPAccountSettings.h"
#include "plugin/ui/MapFilenamesToEmailsDialog.h"
#include "plugin/ui/HelpTopic.h"
#include "plugin/ui/PropPageDocProcessing.h"
#include "plugin/ui/PropPageEmailExtraction.h"
#include "plugin/ui/PropPageMessage.h"
#include "plugin/ui/PropPageSecurity.h"
#include "plugin/ui/PropPageServer.h"
#include "plugin/ui/SettingsControls.h"
#include "plugin/ui/SettingsTableEditors.h"
#include "plugin/ui/tests/SettingsTestSupport.h"

#include "testsupport/TempFiles.h"

namespace {

using vorlane::testsupport::readFile;
using DP = CPropPageDocProcessing;
using EX = CPropPageEmailExtraction;
using MS = CPropPageMessage;
using SE = CPropPageSecurity;
using SV = CPropPageServer;

class Pages : public SettingsTest {
protected:
    // Runs the settings sheet, switches to the given tab, lets act drive that page, then closes
    // with OK or Cancel. It returns runSheet's result, which the tests below expect to be false
    // after Cancel and when the sheet stays open.
    bool onTab(int tab, const std::function<void(ui::DialogModel &)> &act, bool ok = true) {
        return runSheet([&](CSettingsSheet &s) {
            s.selectItem(hostwin::kSheetTabs, tab);
            act(s.page(tab));
            s.click(ok ? ui::kIdOk : ui::kIdCancel);
        });
    }
};

TEST_F(Pages, DocumentProcessingNumbersAndNames) {
    struct Case {
        const char *pages, *minimum, *maximum, *size, *name;
        unsigned storedPages, storedMin, storedMax, storedSize;
        const char *storedName;
    } cases[] = {
        {"0", "0", "0", "0", "", 1, 1, 1, 1, ""},
        {"3", " 2", "-5", "750", "report?:final.pdf", 3, 2, 1, 750, "report__final.pdf"},
    };
    // Each case starts from the defaults. In the first case a zero in every count field is raised
    // to 1 when stored. In the second, the blank before " 2" is dropped, the negative maximum is
    // stored as 1, and "?" and ":" in the attachment name each become "_".
    for (const Case &c : cases) {
        config.SetDefaults();
        ASSERT_TRUE(onTab(CSettingsSheet::kDocProcessingTab, [&](ui::DialogModel &p) {
            // With the defaults the document is kept as it is, so the split controls are disabled.
            EXPECT_TRUE(p.isChecked(DP::kAsIs));
            EXPECT_FALSE(p.isEnabled(DP::kPagesPerFile));
            EXPECT_FALSE(p.isEnabled(DP::kCollate));
            p.typeText(DP::kPagesPerFile, c.pages);
            p.typeText(DP::kMinPages, c.minimum);
            p.typeText(DP::kMaxPages, c.maximum);
            p.typeText(DP::kMaxSize, c.size);
            p.typeText(DP::kAttachmentName, c.name);
            // Clicking the disabled collate box changes nothing.
            p.click(DP::kCollate);
        }));
        EXPECT_EQ(config.SplitNumPagesPerFile, c.storedPages);
        EXPECT_EQ(config.MinAllowedNumPages, c.storedMin);
        EXPECT_EQ(config.MaxAllowedNumPages, c.storedMax);
        EXPECT_EQ(config.MaxAllowedFileSize, c.storedSize);
        EXPECT_EQ(config.DefaultAttachmentName, c.storedName);
        EXPECT_EQ(config.CollateWhileSplitting, 1) << "kept while disabled";
        EXPECT_EQ(config.PreProcessing, 0);
    }
    // Split: the two split controls come alive; the safeguards follow their boxes.
    ASSERT_TRUE(onTab(CSettingsSheet::kDocProcessingTab, [&](ui::DialogModel &p) {
        // Choosing Split clears the as-is choice and stores PreProcessing as 1.
        p.click(DP::kSplit);
        EXPECT_FALSE(p.isChecked(DP::kAsIs));
        EXPECT_TRUE(p.isEnabled(DP::kPagesPerFile));
        // The minimum and maximum fields stay disabled until their check boxes are ticked.
        EXPECT_FALSE(p.isEnabled(DP::kMinPages));
        p.click(DP::kCheckPages);
        p.click(DP::kCheckSize);
        EXPECT_TRUE(p.isEnabled(DP::kMaxPages));
        EXPECT_TRUE(p.isEnabled(DP::kMaxSize));
    }));
    EXPECT_EQ(config.PreProcessing, 1);
    EXPECT_EQ(config.CheckForNumPages, 1);
    EXPECT_EQ(config.CheckForFileSize, 1);
}

TEST_F(Pages, ANumberFieldWithOtherTextKeepsThePage) {
    EXPECT_FALSE(runSheet([&](CSettingsSheet &s) {
        s.selectItem(hostwin::kSheetTabs, CSettingsSheet::kDocProcessingTab);
        s.docProcessing().typeText(DP::kMaxSize, "12kB");
        // A page holding text that is not an integer cannot be left. Switching tabs fails and OK
        // leaves the sheet running, and each attempt shows one message, hence two.
        EXPECT_FALSE(s.SetActivePage(CSettingsSheet::kServerTab));
        s.click(ui::kIdOk);
        EXPECT_TRUE(s.IsRunning());
    }));
    EXPECT_EQ(messages(), (std::vector<std::string>{"Please enter an integer.", "Please enter an integer."}));
    // Nothing is stored, so the size keeps 2000.
    EXPECT_EQ(config.MaxAllowedFileSize, 2000u);
}

TEST_F(Pages, ExtractionPageRanges) {
    struct Case {
        int first, last;            // stored before
        const char *shownChoice;    // what the list shows
        const char *choose;         // what the user picks (null: leaves it)
        const char *typedFirst, *typedLast;
        int storedFirst, storedLast;
    } cases[] = {
        {0, -1, "All Pages", "Specific Page Range", "5", "2", 1, 4},
        {0, 0, "First Page Only", "Specific Page Range", "1", "1", 0, 0},
        {3, -1, "<none>", nullptr, nullptr, nullptr, 0, -1},
        {4, 9, "Specific Page Range", nullptr, "0", "-3", 0, 0},
        {4, 9, "Specific Page Range", "First Page Only", nullptr, nullptr, 0, 0},
    };
    // FirstPage and LastPage are stored zero-based and shown one-based. A stored 0 and -1 shows
    // All Pages, and 0 and 0 shows First Page Only. A pair matching no choice, such as 3 and -1,
    // selects nothing and is stored back unchanged when the user picks nothing.
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.first) + "," + std::to_string(c.last));
        config.FirstPage = c.first;
        config.LastPage = c.last;
        ASSERT_TRUE(onTab(CSettingsSheet::kExtractionTab, [&](ui::DialogModel &p) {
            EXPECT_EQ(selected(p, EX::kPages), c.shownChoice);
            EXPECT_EQ(p.control(EX::kPages).items,
                      (std::vector<std::string>{"All Pages", "First Page Only", "Specific Page Range"}));
            // The fields are checked only for a stored range with a positive LastPage, the only
            // form that shows its numbers.
            if (c.last > 0) {
                EXPECT_EQ(p.text(EX::kFirstPage), std::to_string(c.first + 1));
                EXPECT_EQ(p.text(EX::kLastPage), std::to_string(c.last + 1));
            }
            if (c.choose) {
                const auto &items = p.control(EX::kPages).items;
                // The choice is made by its text, so the index is the item's position in the list.
                p.selectItem(EX::kPages, int(std::find(items.begin(), items.end(), c.choose) - items.begin()));
            }
            // The page fields are enabled exactly when the specific range is chosen.
            EXPECT_EQ(p.isEnabled(EX::kFirstPage), selected(p, EX::kPages) == "Specific Page Range");
            if (c.typedFirst) {
                p.typeText(EX::kFirstPage, c.typedFirst);
                p.typeText(EX::kLastPage, c.typedLast);
            }
        }));
        // Typed 5 and 2 are put in order and made zero-based, giving 1 and 4. Typed 0 and -3 are
        // raised to page 1, giving 0 and 0. Choosing First Page Only stores 0 and 0 whatever was
        // stored before.
        EXPECT_EQ(config.FirstPage, c.storedFirst);
        EXPECT_EQ(config.LastPage, c.storedLast);
    }
}

TEST_F(Pages, ExtractionCountsFlagsAndTables) {
    config.UseFilenameMapping = 1;
    config.FilenameToEmailMapping.AddValue(u"a.pdf", u"a@example.com");
    config.FilenameToEmailMapping.AddValue(u"b.pdf", u"b@example.com");
    config.BlockedEmails.SetAt("spam@example.com", "");
    config.ExtractFrom = 0;
    int editorRuns = 0;
    // The replaced editor empties its copy of the table and then cancels; the page must keep the
    // stored list, as both the count after the click and the stored count show.
    ui::TableEditors().blockedEmails = [&](CMapStringToString &blocked) {
        ++editorRuns;
        blocked.RemoveAll();
        return false; // Cancel
    };
    ASSERT_TRUE(onTab(CSettingsSheet::kExtractionTab, [&](ui::DialogModel &p) {
        EXPECT_EQ(p.text(EX::kBlockedCount), "1 email(s) are in the blocked list");
        EXPECT_EQ(p.text(EX::kMappingCount), "2 file name(s) are mapped to email addresses");
        EXPECT_EQ(p.text(EX::kKeywordCount), "Keyword-to-email mapping is disabled");
        EXPECT_FALSE(p.isEnabled(EX::kMapKeywords));
        p.click(EX::kBlocked);
        EXPECT_EQ(p.text(EX::kBlockedCount), "1 email(s) are in the blocked list");
        // Turning file-name mapping off changes the count text and disables its button, but the
        // stored pairs stay.
        p.click(EX::kUseMapping);
        EXPECT_EQ(p.text(EX::kMappingCount), "File name mapping is disabled");
        EXPECT_FALSE(p.isEnabled(EX::kMapFilenames));
        // These clicks turn the CC box off and the greeting box on, as the stored values show.
        p.click(EX::kCC);
        p.click(EX::kGreeting);
    }));
    // Reset so that other tests get the normal editors.
    ui::TableEditors() = {};
    EXPECT_EQ(editorRuns, 1);
    EXPECT_EQ(config.BlockedEmails.GetCount(), 1) << "Cancel in the editor changes nothing";
    EXPECT_EQ(config.FilenameToEmailMapping.GetCount(), 2) << "the mapping stays while disabled";
    EXPECT_EQ(config.UseFilenameMapping, 0);
    EXPECT_EQ(config.ExtractCC, 0);
    EXPECT_EQ(config.ExtractGreeting, 1);
    EXPECT_EQ(config.ExtractFrom, 0) << "no control of its own";
}

TEST_F(Pages, MessageListsAttachmentsAndLimit) {
    // Stored values are not list positions: format 1 shows HTML, the first item, and priority 3
    // shows High, the first item of the sorted list.
    config.EmailFormat = 1;
    config.EmailServer.Priority = 3;
    config.FileAttachments.Add(CFileAttachment(u"C:\\terms.pdf", u"Terms"));
    config.FileAttachments.Add(CFileAttachment(u"C:\\price list.pdf", u""));
    ui::TableEditors().attachments = [](CArray<CFileAttachment> &list) {
        list.RemoveAll();
        return true;
    };
    ASSERT_FALSE(onTab(CSettingsSheet::kMessageTab, [&](ui::DialogModel &p) {
        EXPECT_EQ(p.control(MS::kFormat).items, (std::vector<std::string>{"HTML", "Plain Text"}));
        EXPECT_EQ(p.control(MS::kPriority).items, (std::vector<std::string>{"High", "Low", "None", "Normal"}));
        EXPECT_EQ(selected(p, MS::kFormat), "HTML");
        EXPECT_EQ(selected(p, MS::kPriority), "High");
        // An attachment with a description is listed by it, one without by its path, and the
        // entries are joined with ";".
        EXPECT_EQ(p.text(MS::kAttachments), "Terms;C:\\price list.pdf");
        // The replaced editor empties the list and accepts, so the field becomes empty at once.
        p.click(MS::kEditAttachments);
        EXPECT_EQ(p.text(MS::kAttachments), "");
        // Text past the limit is cut, so 10 characters over becomes exactly kMessageLimit.
        p.typeText(MS::kMessage, std::string(size_t(MS::kMessageLimit) + 10, 'x'));
        EXPECT_EQ(p.text(MS::kMessage).size(), size_t(MS::kMessageLimit));
    }, false));
    EXPECT_EQ(config.FileAttachments.GetSize(), 2) << "Cancel leaves the attachments";
    ASSERT_TRUE(onTab(CSettingsSheet::kMessageTab, [&](ui::DialogModel &p) {
        p.selectItem(MS::kFormat, 1);   // Plain Text
        p.selectItem(MS::kPriority, 1); // Low
        p.typeText(MS::kTo, "boss@example.com");
        // The subject mixes a multi-byte UTF-8 character with regular-expression text, and the
        // wide string must hold both unchanged, backslashes included.
        p.typeText(MS::kSubject, "Invoice \xE2\x82\xAC ##No\\.\\s*\\d+##");
        p.typeText(MS::kMessage, "Line one\nLine two\r\nLine three");
        p.click(MS::kEditAttachments);
        p.click(MS::kReadReceipt);
    }));
    ui::TableEditors() = {};
    // Plain Text, the second item, stores format 0, and Low stores priority 1.
    EXPECT_EQ(config.EmailFormat, 0);
    EXPECT_EQ(config.EmailServer.Priority, 1);
    EXPECT_EQ(config.EmailTo, "boss@example.com");
    EXPECT_EQ(config.EmailSubjectW, CStringW(u"Invoice \u20ac ##No\\.\\s*\\d+##"));
    // Typed line breaks are kept as the message goes out.
    EXPECT_EQ(config.EmailMessageW, CStringW(u"Line one\r\nLine two\r\nLine three"));
    EXPECT_EQ(config.FileAttachments.GetSize(), 0);
    // The click turns the read-receipt box off.
    EXPECT_EQ(config.RequestReadReceipt, 0);
}

TEST_F(Pages, SecurityPermissionsSourcesAndMessages) {
    CSecuritySettings &s = config.Security;
    // Form filling alone, with no assembling and no printing, shows as "Filling Forms and Signing
    // Only" and "None".
    s.CanFillForms = true;
    s.CanAssemble = false;
    s.CanPrint = false;
    s.HiResPrinting = true;
    // Method 3 shows the Global password source.
    config.SecurityMethod = 3;
    config.FilePasswords.SetAt(u"a.pdf", u"x");
    ASSERT_TRUE(onTab(CSettingsSheet::kSecurityTab, [&](ui::DialogModel &p) {
        EXPECT_EQ(selected(p, SE::kChanges), "Filling Forms and Signing Only");
        EXPECT_EQ(selected(p, SE::kPrinting), "None");
        EXPECT_EQ(selected(p, SE::kSource), "Use \"Global\" password below");
        // The count is the number of per-file passwords.
        EXPECT_EQ(p.text(SE::kFilePasswordCount), "1 password(s)");
        EXPECT_FALSE(p.isEnabled(SE::kOpenPassword)) << "protection is off";
        // Turning protection on enables the open password, while the keyword-passwords button
        // stays disabled for this source.
        p.click(SE::kProtect);
        EXPECT_TRUE(p.isEnabled(SE::kOpenPassword));
        EXPECT_FALSE(p.isEnabled(SE::kKeywordPasswords));
        p.selectItem(SE::kSource, 2); // the document property
        // Choosing the document property as the source disables the open-password field and is
        // stored as method 2.
        EXPECT_FALSE(p.isEnabled(SE::kOpenPassword));
        p.typeText(SE::kPermPassword, " owner ");
        // Permission passwords that differ produce a message but still let the sheet close, and
        // the first entry is stored trimmed.
        p.typeText(SE::kPermRepeat, "other");
        // With no encryption selected, the stored method falls back to 1.
        p.control(SE::kEncryption).selection = -1;
    }));
    EXPECT_EQ(messages(), std::vector<std::string>{"Document permissions passwords do not match. Please re-type passwords."});
    EXPECT_EQ(config.SecurityMethod, 2);
    EXPECT_TRUE(s.PasswordProtect);
    EXPECT_EQ(s.PermPassword, "owner");
    EXPECT_EQ(s.EncryptionMethod, 1) << "nothing selected: 128-bit RC4";
    EXPECT_FALSE(s.CanPrint);
    EXPECT_TRUE(s.HiResPrinting) << "printing None keeps the resolution";
    EXPECT_TRUE(s.CanFillForms);
    EXPECT_FALSE(s.CanEdit || s.CanEditNotes || s.CanAssemble || s.CanCreateTemplates || s.CanExtractPages || s.AllowAll);

    windows.calls.clear();
    ASSERT_TRUE(onTab(CSettingsSheet::kSecurityTab, [&](ui::DialogModel &p) {
        EXPECT_EQ(selected(p, SE::kSource), "Use \"Password\" document's property");
        // Source 0 with two different open passwords gives a message while the first entry is
        // stored; clearing both permission fields raises no permission message.
        p.selectItem(SE::kSource, 0);
        p.typeText(SE::kOpenPassword, "a");
        p.typeText(SE::kOpenRepeat, "b");
        p.typeText(SE::kPermPassword, "");
        p.typeText(SE::kPermRepeat, "");
        // Printing item 1 allows printing without high resolution, and changes item 0 allows every
        // kind of change.
        p.selectItem(SE::kPrinting, 1);
        p.selectItem(SE::kChanges, 0);
    }));
    EXPECT_EQ(messages(), std::vector<std::string>{"\"Open Document\" Passwords do not match. Please re-type passwords."});
    EXPECT_EQ(s.Password, "a");
    EXPECT_TRUE(s.CanPrint);
    EXPECT_FALSE(s.HiResPrinting);
    EXPECT_TRUE(s.CanEdit && s.CanEditNotes && s.CanAssemble && s.CanCreateTemplates && s.CanExtractPages && s.CanFillForms);

    windows.calls.clear();
    ASSERT_TRUE(onTab(CSettingsSheet::kSecurityTab, [&](ui::DialogModel &p) {
        // With protection still on, an open password of blanks counts as empty and gets its own
        // message.
        p.typeText(SE::kOpenPassword, "  ");
        p.typeText(SE::kOpenRepeat, "");
    }));
    EXPECT_EQ(messages(), std::vector<std::string>{"Please enter a password to secure all outgoing PDF documents."});
}

TEST_F(Pages, SendingMethodShowsAndStores) {
    // A stored type of 7 shows as the mail client with the silent method, and the page stores 3
    // for it as soon as it is shown.
    config.EmailServerType = 7;
    config.TimeoutBetweenEmailGroups = 30;
    config.NumEmailsInGroup = 8;
    EXPECT_FALSE(onTab(CSettingsSheet::kServerTab, [&](ui::DialogModel &p) {
        EXPECT_TRUE(p.isChecked(SV::kMailClient));
        EXPECT_EQ(selected(p, SV::kMethod), "silently via Microsoft Outlook");
        EXPECT_EQ(config.EmailServerType, 3) << "stored as soon as the page is shown";
        EXPECT_EQ(selected(p, SV::kPause), "0");
        EXPECT_EQ(selected(p, SV::kGroupSize), "1");
        EXPECT_FALSE(p.control(SV::kWarningText).visible);
        EXPECT_FALSE(p.isEnabled(SV::kRetries));
        EXPECT_EQ(p.text(SV::kSenderText), "Send from a default email account");
        // Choosing a method stores it at once and shows the warning text and icon; because the
        // store comes before OK, Cancel does not undo it.
        p.selectItem(SV::kMethod, 1); // Simple MAPI
        EXPECT_TRUE(p.control(SV::kWarningText).visible);
        EXPECT_TRUE(p.control(SV::kWarningIcon).visible);
        EXPECT_EQ(config.EmailServerType, 1);
    }, false));
    EXPECT_EQ(config.EmailServerType, 1) << "the method survives Cancel";

    // s refers into config, so the values set here are what the SMTP page summarises.
    CMailSender &s = config.EmailServer;
    s.Host = "mail.example.com";
    s.Port = 587;
    s.Username = "jo";
    s.Password = "secret";
    s.Name = u"Jo Smith";
    s.EmailAddress = u"jo@example.com";
    s.Auth = 1;
    // Connection type 2 is listed as TLS in the summary.
    s.ConnectionType = 2;
    config.EmailServerType = 0;
    ASSERT_TRUE(onTab(CSettingsSheet::kServerTab, [&](ui::DialogModel &p) {
        EXPECT_TRUE(p.isChecked(SV::kSmtp));
        // The password is shown masked.
        EXPECT_EQ(p.control(SV::kSummary).items,
                  (std::vector<std::string>{"SMTP Mail Server: mail.example.com", "Server Port: 587", "Logon User Name: jo",
                                            "Password: ******", "Your Name: Jo Smith", "E-mail Address: jo@example.com",
                                            "This server uses TLS"}));
        // The method-settings button is disabled for SMTP.
        EXPECT_FALSE(p.isEnabled(SV::kMethodSettings));
        // Selections are positions: pause item 6 is 20, group-size item 2 is 3 and retry item 2 is
        // 3, as stored below.
        p.selectItem(SV::kPause, 6);     // 20
        p.selectItem(SV::kGroupSize, 2); // 3
        p.selectItem(SV::kRetries, 2);   // 3
        // The click turns sending several files per email off.
        p.click(SV::kMultipleFiles);
    }));
    EXPECT_EQ(config.TimeoutBetweenEmailGroups, 20u);
    EXPECT_EQ(config.NumEmailsInGroup, 3u);
    EXPECT_EQ(s.NumRetries, 3);
    EXPECT_EQ(config.SendMultipleFilesPerEmail, 0);
}

// An SMTP configuration the sheet cannot close on without the account (the first missing item
// is named; the sheet shows the page and stays open).
TEST_F(Pages, CancelInTheAccountDialogChangesNothing) {
    config.EmailServerType = 0;
    config.EmailServer.Host = "mail.example.com";
    // Cancel discards the typed server and whatever the preset button changed, so the host keeps
    // its value and the port stays 25.
    windows.onModal(CDlgSMTPAccountSettings::IDD, [](ui::DialogModel &d) {
        EXPECT_EQ(d.text(CDlgSMTPAccountSettings::kServer), "mail.example.com");
        d.typeText(CDlgSMTPAccountSettings::kServer, "other.example.com");
        d.click(CDlgSMTPAccountSettings::kGmail);
        d.click(ui::kIdCancel);
    });
    // The sheet is cancelled too, so runSheet returns false.
    EXPECT_FALSE(onTab(CSettingsSheet::kServerTab, [](ui::DialogModel &p) { p.click(CPropPageServer::kEditAccount); }, false));
    EXPECT_EQ(config.EmailServer.Host, "mail.example.com");
    EXPECT_EQ(config.EmailServer.Port, 25);
}

TEST_F(Pages, SmtpWithoutAnAccountKeepsTheSheetOpen) {
    config.EmailServerType = 0;
    bool stayed = false;
    windows.onModal(CDlgSMTPAccountSettings::IDD, [](ui::DialogModel &d) {
        // A new account starts at port 25.
        EXPECT_EQ(d.text(CDlgSMTPAccountSettings::kPort), "25");
        d.typeText(CDlgSMTPAccountSettings::kServer, "127.0.0.1");
        d.typeText(CDlgSMTPAccountSettings::kUser, "jo");
        d.typeText(CDlgSMTPAccountSettings::kName, "Jo");
        d.typeText(CDlgSMTPAccountSettings::kEmail, "jo@example.com");
        // Blanks around the reply-to address are trimmed when stored.
        d.typeText(CDlgSMTPAccountSettings::kReplyTo, "  replies@example.com ");
        d.click(ui::kIdOk);
    });
    ASSERT_TRUE(runSheet([&](CSettingsSheet &s) {
        // Leaving the server tab works without an account; only OK checks it.
        s.selectItem(hostwin::kSheetTabs, CSettingsSheet::kServerTab);
        s.selectItem(hostwin::kSheetTabs, CSettingsSheet::kDescriptionTab);
        // OK with no account set is refused: the sheet stays open, returns to the server tab and
        // names only the missing server address.
        s.click(ui::kIdOk);
        stayed = s.IsRunning() && s.activePage() == CSettingsSheet::kServerTab;
        // Filling the account now lets the second OK close the sheet.
        s.server().click(CPropPageServer::kEditAccount);
        EXPECT_EQ(s.server().control(CPropPageServer::kSummary).items.front(), "SMTP Mail Server: 127.0.0.1");
        s.click(ui::kIdOk);
    }));
    EXPECT_TRUE(stayed);
    EXPECT_EQ(messages(), std::vector<std::string>{"Please specify SMTP internet server address (i.e. smtp.yourisp.com)"})
        << "only the first missing item is named";
    EXPECT_EQ(config.EmailServer.ReplyTo, "replies@example.com");
    // No authentication was chosen, so Auth stays 0.
    EXPECT_EQ(config.EmailServer.Auth, 0);
}

TEST_F(Pages, SmtpServerWithoutLoginIsSavedWithoutUserName) {
    config.EmailServerType = 0;
    windows.onModal(CDlgSMTPAccountSettings::IDD, [](ui::DialogModel &d) {
        d.typeText(CDlgSMTPAccountSettings::kServer, "mail.example.com");
        d.typeText(CDlgSMTPAccountSettings::kEmail, "jo@example.com");
        d.click(ui::kIdOk); // Authentication "None", no user name, no name
    });
    ASSERT_TRUE(runSheet([&](CSettingsSheet &s) {
        s.selectItem(hostwin::kSheetTabs, CSettingsSheet::kServerTab);
        s.server().click(CPropPageServer::kEditAccount);
        s.click(ui::kIdOk);
        // A server and an address are enough for the sheet to close without any message.
        EXPECT_FALSE(s.IsRunning());
    }));
    EXPECT_EQ(messages(), std::vector<std::string>{});
    EXPECT_EQ(config.EmailServer.Host, "mail.example.com");
    // No user name is stored.
    EXPECT_EQ(config.EmailServer.Username, "");
}

} // namespace

namespace {

TEST(UserGuide, EveryTopicTheDialogsOpenHasItsSectionInTheInstalledGuide) {
    // The guide as the build installs it beside the plug-in, and as the dialogs address it.
    const std::string installed = readFile(VO_BINARY_DIR "/bin/Dispatchery.html");
    // The guide must be installed, and identical to the source copy.
    ASSERT_FALSE(installed.empty());
    EXPECT_EQ(installed, readFile(VO_SOURCE_DIR "/docs/user-guide.html"));
    for (const char *topic : {"GettingStarted.htm", "ManagingSettings.htm", "CombineFilesIntoSingle.htm",
                              "ExtractionSettings.htm", "HTMLFormatting.htm", "PasswordModes.htm", "EmailServer.htm",
                              ui::CDlgMapFilenamesToEmails::kHelpTopic, "KeywordsToEmailMapping.htm",
                              "KeywordsToPasswordsMapping.htm"}) {
        // A topic's section id is its name without the extension, so "EmailServer.htm" must appear
        // as id="EmailServer".
        const std::string section = std::string(topic).substr(0, std::string(topic).rfind('.'));
        EXPECT_NE(installed.find("id=\"" + section + "\""), std::string::npos) << topic;
    }
    // Backslashes become slashes, a blank becomes %20, the file scheme is prefixed, and the
    // topic's section follows as a fragment.
    EXPECT_EQ(ui::HelpSectionUrl("\\opt\\my tools\\Dispatchery.html", "EmailServer.htm"),
              "file:///opt/my%20tools/Dispatchery.html#EmailServer");
    // An empty topic gives the file URL with no fragment.
    EXPECT_EQ(ui::HelpSectionUrl("/opt/Dispatchery.html", ""), "file:///opt/Dispatchery.html");
}

TEST_F(Pages, HelpButtonsOpenTheirTopics) {
    std::vector<std::string> opened;
    // SetHelpOpener returns the previous opener, which is put back after the sheet so that later
    // tests open help normally.
    ui::HelpOpener kept = ui::SetHelpOpener([&](const std::string &file, const std::string &topic) {
        EXPECT_EQ(file.substr(file.size() - 5), ".html");
        opened.push_back(topic);
    });
    EXPECT_FALSE(runSheet([](CSettingsSheet &s) {
        const std::pair<int, int> buttons[] = {{CSettingsSheet::kDocProcessingTab, DP::kHelp},
                                               {CSettingsSheet::kServerTab, SV::kHelp},
                                               {CSettingsSheet::kMessageTab, MS::kHelp},
                                               {CSettingsSheet::kExtractionTab, EX::kHelp},
                                               {CSettingsSheet::kSecurityTab, SE::kHelp}};
        // Tabs are visited in this order and each help button reports its own topic, so the
        // expected list follows the same order.
        for (const auto &[tab, id] : buttons) {
            s.selectItem(hostwin::kSheetTabs, tab);
            s.page(tab).click(id);
        }
        // Cancel makes runSheet return false.
        s.click(ui::kIdCancel);
    }));
    ui::SetHelpOpener(kept);
    EXPECT_EQ(opened, (std::vector<std::string>{"CombineFilesIntoSingle.htm", "EmailServer.htm", "HTMLFormatting.htm",
                                                "ExtractionSettings.htm", "PasswordModes.htm"}));
}

} // namespace
