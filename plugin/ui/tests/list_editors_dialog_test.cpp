// The two list editors: blocked addresses (add, remove, remove all, list files) and default
// attachments (add several, remove, full path, missing files at OK), with their button states.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plugin/shell/PathUtils.h"
#include "plugin/ui/BlockedEmailsDialog.h"
#include "plugin/ui/EditAttachmentsDialog.h"
#include "plugin/ui/RecordingWindowSystem.h"
#include "testsupport/TempFiles.h"

namespace {

using ui::CDlgBlockedEmails;
using ui::CDlgEditAttachments;
using vorlane::testsupport::readFile;
using vorlane::testsupport::TempDir;
using vorlane::testsupport::writeFile;

using Items = std::vector<std::string>;

// Remove, Remove All, Save enabled.
std::vector<bool> blockedButtons(const ui::DialogModel &d) {
    // Returns the states in the order Remove, Remove All, Save. Remove follows the list's
    // selection, and the other two follow whether the list has any entries: with nothing selected
    // and two entries the result is {false, true, true}, and with an empty list it is all false.
    return {d.isEnabled(CDlgBlockedEmails::kIdRemove), d.isEnabled(CDlgBlockedEmails::kIdRemoveAll),
            d.isEnabled(CDlgBlockedEmails::kIdSave)};
}

TEST(BlockedEmailsEditor, AddRemoveAndTheButtonStates) {
    ui::RecordingWindowSystem windows;
    CDlgBlockedEmails dialog;
    dialog.m_blockedEmails.SetAt("zed@example.com", "");
    dialog.m_blockedEmails.SetAt("@spam.example", "");
    // The three queued answers are used in order by the three message boxes this test raises. OK
    // dismisses the duplicate notice, No answers the first Remove All question and Yes answers the
    // second.
    windows.messageBoxAnswers = {hostwin::kIdOk, hostwin::kIdNo, hostwin::kIdYes};
    windows.onModal(CDlgBlockedEmails::kTemplateId, [&](ui::DialogModel &d) {
        const auto &list = d.control(CDlgBlockedEmails::kIdList);
        // Entries are shown sorted, and '@' sorts before letters. Nothing is selected at first, so
        // only Remove starts disabled.
        EXPECT_EQ(list.items, (Items{"@spam.example", "zed@example.com"}));
        EXPECT_EQ(blockedButtons(d), (std::vector<bool>{false, true, true}));

        // The text is trimmed and lowered before it is stored. The new entry lands at its sorted
        // place, index 1, and becomes the selection.
        d.typeText(CDlgBlockedEmails::kIdAddress, "  Anna@Example.COM ");
        d.click(CDlgBlockedEmails::kIdAdd);
        EXPECT_EQ(list.items, (Items{"@spam.example", "anna@example.com", "zed@example.com"}));
        EXPECT_EQ(list.selection, 1);
        EXPECT_EQ(d.text(CDlgBlockedEmails::kIdAddress), ""); // ready for the next address
        EXPECT_EQ(blockedButtons(d), (std::vector<bool>{true, true, true}));
        // This differs from the stored entry only in case, so after lowering it is a duplicate.
        // The notice is shown, and the typed text stays in the box.
        d.typeText(CDlgBlockedEmails::kIdAddress, "ANNA@example.com");
        d.click(CDlgBlockedEmails::kIdAdd); // already there
        EXPECT_EQ(d.text(CDlgBlockedEmails::kIdAddress), "ANNA@example.com"); // kept for correcting

        // Empty and whitespace-only text trims to nothing and is ignored without a message. That
        // is why only one message box is recorded before the Remove All questions.
        for (const char *blank : {"", "   "}) {
            d.typeText(CDlgBlockedEmails::kIdAddress, blank);
            d.click(CDlgBlockedEmails::kIdAdd); // no empty entry, and no message
            EXPECT_EQ(list.items, (Items{"@spam.example", "anna@example.com", "zed@example.com"}));
        }

        // A fourth entry makes the list four long. Removing row 0 leaves the former row 1 selected
        // at 0. Removing the last row, index 2, moves the selection back to index 1.
        d.typeText(CDlgBlockedEmails::kIdAddress, "bob@example.com");
        d.click(CDlgBlockedEmails::kIdAdd);
        d.selectItem(CDlgBlockedEmails::kIdList, 0);
        d.click(CDlgBlockedEmails::kIdRemove); // the first: the new first is selected
        EXPECT_EQ(list.items, (Items{"anna@example.com", "bob@example.com", "zed@example.com"}));
        EXPECT_EQ(list.selection, 0);
        d.selectItem(CDlgBlockedEmails::kIdList, 2);
        d.click(CDlgBlockedEmails::kIdRemove); // the one before it is selected
        EXPECT_EQ(list.selection, 1);
        // Clearing the selection disables only Remove. Remove All and Save still act on the two
        // remaining entries.
        d.selectItem(CDlgBlockedEmails::kIdList, -1);
        EXPECT_EQ(blockedButtons(d), (std::vector<bool>{false, true, true}));

        // Each Remove All asks first. No keeps both entries, and Yes empties the list, which
        // disables every button.
        d.click(CDlgBlockedEmails::kIdRemoveAll); // answered No
        EXPECT_EQ(list.items.size(), 2u);
        d.click(CDlgBlockedEmails::kIdRemoveAll); // Yes
        EXPECT_TRUE(list.items.empty());
        EXPECT_EQ(blockedButtons(d), (std::vector<bool>{false, false, false}));
        d.click(ui::kIdOk);
    });
    // OK copies the edited list back into m_blockedEmails. It held two entries before the dialog
    // ran and holds none afterwards.
    EXPECT_EQ(dialog.DoModal(), ui::kIdOk);
    EXPECT_EQ(dialog.m_blockedEmails.GetCount(), 0);
    EXPECT_EQ(windows.callsStartingWith("messageBox"),
              (Items{"messageBox: This email address is already in the blocked list.",
                     "messageBox: Are you sure you want to delete all emails from the list?",
                     "messageBox: Are you sure you want to delete all emails from the list?"}));
}

TEST(BlockedEmailsEditor, LoadsAndSavesListFiles) {
    TempDir dir;
    const std::string input = dir.file("in.txt");
    // The input has mixed case, a blank line, padding spaces, a repeat of the existing entry and
    // one 1500-character line. After loading, the blank line is gone and entries are trimmed and
    // lowered. The repeat appears once, and the long line comes back as two entries of 1023 and
    // 477 characters (1023 + 477 = 1500).
    writeFile(input, "ZED@Example.com\r\n\r\n  new@x.com \r\n@Spam.Example\r\n" + std::string(1500, 'q') + "\r\n");
    ui::RecordingWindowSystem windows;
    CDlgBlockedEmails dialog;
    dialog.m_blockedEmails.SetAt("zed@example.com", "");
    // The three Load clicks take these choices in order: the real file, a file that does not exist
    // (one error box) and an empty choice for a cancelled dialog, which changes nothing. The first
    // Save writes the list. The second Save names a folder that does not exist and gives the
    // create-file error.
    windows.fileChoices = {{input}, {dir.file("missing.txt")}, {}};
    windows.saveChoices = {dir.file("Blocked Emails.txt"), dir.file("no/such.txt")};
    windows.onModal(CDlgBlockedEmails::kTemplateId, [&](ui::DialogModel &d) {
        d.click(CDlgBlockedEmails::kIdLoad);
        EXPECT_EQ(d.control(CDlgBlockedEmails::kIdList).items,
                  (Items{"@spam.example", "new@x.com", std::string(477, 'q'), std::string(1023, 'q'),
                         "zed@example.com"}));
        EXPECT_EQ(windows.lastFilter, "ASCII Text File (*.txt)|*.txt|All Files (*.*)|*.*||");
        d.click(CDlgBlockedEmails::kIdLoad); // cannot be opened
        d.click(CDlgBlockedEmails::kIdLoad); // cancelled
        d.click(CDlgBlockedEmails::kIdSave);
        // The default name is offered without its extension.
        EXPECT_EQ(windows.lastDefaultName, "Blocked Emails");
        d.click(CDlgBlockedEmails::kIdSave);
        d.click(ui::kIdCancel);
    });
    // Cancel does not undo the file that Save already wrote. That file holds every entry in list
    // order, each ended with CR LF.
    EXPECT_EQ(dialog.DoModal(), ui::kIdCancel);
    EXPECT_EQ(readFile(dir.file("Blocked Emails.txt")), "@spam.example\r\nnew@x.com\r\n" + std::string(477, 'q') +
                                                           "\r\n" + std::string(1023, 'q') + "\r\nzed@example.com\r\n");
    EXPECT_EQ(windows.callsStartingWith("messageBox"),
              (Items{"messageBox: Error opening input file.",
                     "messageBox: Can't create output file. Please specify a different file name or folder."}));
}

TEST(EditAttachmentsEditor, AddRemoveShowAndCheckAtOk) {
    TempDir dir;
    for (const char *name : {"a.pdf", "b.pdf", "c.pdf"})
        writeFile(dir.file(name), "%PDF-1.4\n");
    ui::RecordingWindowSystem windows;
    CDlgEditAttachments dialog;
    // The existing attachment's title differs from its file name, so the end of the test can show
    // that the title is kept.
    dialog.m_attachments.Add(CFileAttachment(PosixPathToWindowsW(dir.file("a.pdf")), u"Terms and Conditions"));
    // The first choice is one multi-file pick that repeats the existing file. The second, empty
    // choice stands for a cancelled Add.
    windows.fileChoices = {{dir.file("b.pdf"), dir.file("c.pdf"), dir.file("a.pdf")}, {}};
    windows.onModal(CDlgEditAttachments::kTemplateId, [&](ui::DialogModel &d) {
        const auto &list = d.control(CDlgEditAttachments::kIdList);
        // Rows show only file names, not full paths, and the first row starts selected.
        EXPECT_EQ(list.items, Items{"a.pdf"});
        EXPECT_EQ(list.selection, 0);
        d.click(CDlgEditAttachments::kIdAddFile);
        // Added files are appended in the order they were chosen. Repeats are kept, and the
        // selection stays on row 0.
        EXPECT_EQ(list.items, (Items{"a.pdf", "b.pdf", "c.pdf", "a.pdf"})); // doubles allowed
        EXPECT_EQ(list.selection, 0);
        EXPECT_TRUE(d.isEnabled(CDlgEditAttachments::kIdRemove));
        d.click(CDlgEditAttachments::kIdAddFile); // cancelled: the list is rebuilt all the same
        d.selectItem(CDlgEditAttachments::kIdList, 2);
        d.click(CDlgEditAttachments::kIdRemove);
        EXPECT_EQ(list.items, (Items{"a.pdf", "b.pdf", "a.pdf"}));
        // Double-clicking row 1 shows that file's full path in a note; this is the first alertNote
        // expected below.
        d.doubleClick(CDlgEditAttachments::kIdList, 1);
        ::unlink(dir.file("b.pdf").c_str());
        // At OK every listed file is checked for existence. The deleted file raises a note and
        // keeps the dialog open with all three rows.
        d.click(ui::kIdOk); // b.pdf is gone
        EXPECT_TRUE(d.IsRunning());
        EXPECT_EQ(list.items.size(), 3u);
        // Removing the missing file's row lets the second OK close the dialog.
        d.selectItem(CDlgEditAttachments::kIdList, 1);
        d.click(CDlgEditAttachments::kIdRemove);
        d.click(ui::kIdOk);
    });
    EXPECT_EQ(dialog.DoModal(), ui::kIdOk);
    EXPECT_EQ(windows.callsStartingWith("alertNote"),
              (Items{"alertNote: Full path: " + dir.file("b.pdf") + ".",
                     "alertNote: File does not exists: " + dir.file("b.pdf") + "."}));
    EXPECT_EQ(windows.lastFilter, "Adobe Acrobat Files (*.pdf)|*.pdf|All Files (*.*)|*.*||");
    // Two attachments remain: the original, and the repeated file added later at index 1.
    ASSERT_EQ(dialog.m_attachments.GetSize(), 2);
    // The title that came in stays; new files are titled by their names.
    EXPECT_EQ(framework::WideToUtf8(dialog.m_attachments[0].Title.Str()), "Terms and Conditions");
    EXPECT_EQ(framework::WideToUtf8(dialog.m_attachments[1].Title.Str()), "a.pdf");
    EXPECT_EQ(WindowsPathToPosix(dialog.m_attachments[1].Path), dir.file("a.pdf"));
}

TEST(EditAttachmentsEditor, RemoveAllAsksNothingAndAnEmptyListClosesAtOnce) {
    ui::RecordingWindowSystem windows;
    CDlgEditAttachments dialog;
    dialog.m_attachments.Add(CFileAttachment(u"\\nowhere\\x.pdf", u"x.pdf"));
    windows.onModal(CDlgEditAttachments::kTemplateId, [](ui::DialogModel &d) {
        d.click(CDlgEditAttachments::kIdRemoveAll);
        EXPECT_TRUE(d.control(CDlgEditAttachments::kIdList).items.empty());
        EXPECT_FALSE(d.isEnabled(CDlgEditAttachments::kIdRemove));
        EXPECT_FALSE(d.isEnabled(CDlgEditAttachments::kIdRemoveAll));
        // Remove has no selected row to act on here, so the click leaves the empty list as it is.
        d.click(CDlgEditAttachments::kIdRemove); // disabled in the window; nothing to remove here
        d.click(ui::kIdOk);
    });
    EXPECT_EQ(dialog.DoModal(), ui::kIdOk);
    // Unlike the blocked list, Remove All asks nothing here, and OK with an empty list checks no
    // files. So nothing is recorded beyond the modal run itself.
    EXPECT_EQ(windows.calls, Items{"runModal: 4033"});
}

} // namespace
