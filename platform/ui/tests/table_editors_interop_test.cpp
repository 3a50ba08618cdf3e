// The table editors as windows under a private X display: each opens with its table, loads a
// file, pastes from the clipboard, takes typing (the text view's LF line breaks reach the editor as
// CR), saves, and stores its table at OK. File choosers answer from the test; messages are noted.
#include "platform/ui/tests/DesktopTestSupport.h"

#include <deque>

#include <sys/stat.h>

#include <wx/listbox.h>
#include <wx/statbox.h>
#include <wx/uiaction.h>

#include "plugin/shell/DispatcheryApp.h"
#include "plugin/shell/PathUtils.h"
#include "plugin/ui/BlockedEmailsDialog.h"
#include "plugin/ui/EditAttachmentsDialog.h"
#include "plugin/ui/MapFilenamesToEmailsDialog.h"
#include "plugin/ui/MapKeywordsToEmailsDialog.h"
#include "plugin/ui/PasswordAssociationDialog.h"
#include "testsupport/TempFiles.h"

namespace {

using namespace desktoptest;
using vorlane::testsupport::readFile;
using vorlane::testsupport::TempDir;
using vorlane::testsupport::writeFile;

// The desktop's services with file choices given by the test and messages noted, not shown.
class ScriptedDesktop : public platformui::WxWindowSystem {
public:
    // Each front entry answers one file-chooser call. An empty entry counts as a cancel.
    std::deque<std::vector<std::string>> files;
    // Each front entry answers one save chooser.
    std::deque<std::string> saves;
    // The texts of message boxes and alerts, in the order shown, so a test can require that there
    // were none or compare the exact wording.
    std::vector<std::string> messages;

    bool chooseFiles(const std::string &, const std::string &, const std::string &, bool,
                     std::vector<std::string> &paths) override {
        // Cleared first so a refused choice never leaves paths from an earlier call.
        paths.clear();
        // Once the script runs out, every further chooser call acts as if the user cancelled.
        if (files.empty())
            return false;
        paths = files.front();
        files.pop_front();
        return !paths.empty();
    }
    bool chooseSaveFile(const std::string &, const std::string &, const std::string &, const std::string &,
                        std::string &path) override {
        if (saves.empty())
            return false;
        path = saves.front();
        saves.pop_front();
        return true;
    }
    // Nothing is shown. The text is noted and the box is answered as if the user agreed: Yes when
    // the low four bits of the style are `kMbYesNo`, OK otherwise.
    int messageBox(const std::string &text, const std::string &, unsigned style) override {
        messages.push_back(text);
        return (style & 0xF) == hostwin::kMbYesNo ? hostwin::kIdYes : hostwin::kIdOk;
    }
    void alertNote(const std::string &text) override { messages.push_back(text); }
};

// Members are built in order, so `windows` exists before `scope` takes it. They are destroyed in
// reverse, so the scope ends while `windows` still lives.
struct Scripted {
    ScriptedDesktop windows;
    ScopedWindowSystem scope{windows};
};

std::string widgetText(wxWindow *view, int id) { return label(view, id); }

// Nothing laid out on top of anything else, and everything inside the window.
void expectTidyLayout(wxWindow *view) {
    // Group boxes are descended into rather than counted: their contents are checked, but not the
    // box that encloses them.
    std::vector<wxWindow *> shown;
    std::function<void(wxWindow *)> collect = [&](wxWindow *w) {
        for (wxWindow *child : w->GetChildren()) {
            if (!child->IsShown())
                continue;
            if (dynamic_cast<wxStaticBox *>(child)) {
                collect(child);
                continue;
            }
            shown.push_back(child);
        }
    };
    collect(view);
    wxRect area = view->GetClientRect();
    // Controls inside group boxes have other parents, so everything is compared in screen
    // coordinates.
    area.SetPosition(view->ClientToScreen(wxPoint(0, 0)));
    // Each control must lie inside the client area, and each pair is tested once for overlap.
    for (size_t i = 0; i < shown.size(); ++i) {
        wxRect a = shown[i]->GetScreenRect();
        EXPECT_TRUE(area.Contains(a)) << shown[i]->GetName() << " is cut off";
        for (size_t j = i + 1; j < shown.size(); ++j)
            EXPECT_FALSE(a.Intersects(shown[j]->GetScreenRect()))
                << shown[i]->GetName() << " overlaps " << shown[j]->GetName();
    }
}

// The dialog's help button must open the guide at its section through the desktop opener found on
// PATH.
TEST(TableEditorWindows, ReadMoreOpensItsSectionOfTheInstalledGuideInTheBrowser) {
    REQUIRE_DESKTOP();
    Scripted s;
    TempDir dir;
    // A stand-in for the desktop's opener on the PATH: it keeps what it was asked to open.
    writeFile(dir.file("xdg-open"), "#!/bin/sh\nprintf '%s' \"$1\" > \"$(dirname \"$0\")/opened.tmp\"\n"
                                    "mv \"$(dirname \"$0\")/opened.tmp\" \"$(dirname \"$0\")/opened\"\n");
    ::chmod(dir.file("xdg-open").c_str(), 0755);
    const char *oldPath = ::getenv("PATH");
    // An unset PATH is kept as empty, and the script's folder goes first so it is found before any
    // system opener.
    const std::string keptPath = oldPath ? oldPath : "";
    ::setenv("PATH", (dir.path() + ":" + keptPath).c_str(), 1);
    // The plug-in as the build installs it, with the guide beside it.
    const CStringA keptHelp = theApp.m_helpPath;
    // The guide path is set to the build's copy, and the old value is restored after the dialog
    // closes.
    theApp.m_helpPath = PosixPathToWindowsA(VO_BINARY_DIR "/bin/Dispatchery.html");
    CStringListMap map;
    ui::CDlgMapFilenamesToEmails dialog;
    dialog.m_pMap = &map;
    s.windows.onModalShown = [&](platformui::DialogView &view) {
        settle(&view);
        press(&view, 4135); // Read more...
        // The opener runs as a separate process, so its output is polled for up to ten seconds.
        EXPECT_TRUE(waitUntil([&] { return !readFile(dir.file("opened")).empty(); }, std::chrono::seconds(10)));
        press(&view, ui::kIdCancel);
    };
    dialog.DoModal();
    ::setenv("PATH", keptPath.c_str(), 1);
    theApp.m_helpPath = keptHelp;
    // The opener receives a file URL to the guide with the section's anchor appended.
    EXPECT_EQ(readFile(dir.file("opened")), "file://" VO_BINARY_DIR "/bin/Dispatchery.html#MappingFilenames");
    EXPECT_TRUE(s.windows.messages.empty());
}

// The table starts from the map, then takes a loaded file, a paste and typing. Each line ends up
// both in the saved file and in the map.
TEST(TableEditorWindows, FileNamesToAddressesLoadPasteTypeAndSave) {
    REQUIRE_DESKTOP();
    Scripted s;
    TempDir dir;
    // The file has a UTF-8 byte order mark and CR LF line ends. The loaded text shows neither, and
    // its last line has no line break.
    writeFile(dir.file("in.csv"), "\xEF\xBB\xBF" "c.pdf, c@example.com\r\nd.pdf, d@example.com\r\n");
    s.windows.files = {{dir.file("in.csv")}};
    s.windows.saves = {dir.file("out.txt")};
    CStringListMap map;
    map.AddValue(u"a.pdf", u"a@example.com");
    map.AddValue(u"b.pdf", u"b@example.com");
    ui::CDlgMapFilenamesToEmails dialog;
    dialog.m_pMap = &map;
    bool driven = false;
    s.windows.onModalShown = [&](platformui::DialogView &view) {
        settle(&view);
        EXPECT_EQ(view.GetTitle(), "Map File Names To Email Addresses");
        EXPECT_EQ(widgetText(&view, 4133), "a.pdf, a@example.com\nb.pdf, b@example.com\n");
        EXPECT_EQ(label(&view, 4135), "Read more...");
        press(&view, 4139);
        EXPECT_EQ(widgetText(&view, 4133), "a.pdf, a@example.com\nb.pdf, b@example.com\nc.pdf, c@example.com\nd.pdf, "
                                           "d@example.com");
        // The leading spaces and the CR LF are part of the clipboard text; the saved file shows
        // the pasted line without them.
        ASSERT_TRUE(s.windows.setClipboardText("  e.pdf, e@example.com\r\n"));
        press(&view, 4138);
        // Typing replaces the whole text with the old text plus a sixth line (a, b, c, d, e, F)
        // whose value holds two addresses.
        type(&view, 4133, widgetText(&view, 4133) + "\nF.pdf, f@example.com, g@example.com");
        EXPECT_EQ(find<wxTextCtrl>(&view, 4133)->GetNumberOfLines(), 6);
        expectTidyLayout(&view);
        EXPECT_TRUE(screenshot(&view, "table-filenames-to-addresses"));
        // Saves to the scripted `out.txt`. The file gets a byte order mark, lines joined by CR and
        // no trailing break.
        press(&view, 4060);
        driven = true;
        press(&view, ui::kIdOk);
    };
    EXPECT_EQ(dialog.DoModal(), ui::kIdOk);
    EXPECT_TRUE(driven);
    EXPECT_TRUE(s.windows.messages.empty());
    EXPECT_EQ(readFile(dir.file("out.txt")), "\xEF\xBB\xBF"
                                             "a.pdf, a@example.com\rb.pdf, b@example.com\rc.pdf, c@example.com\rd.pdf, "
                                             "d@example.com\re.pdf, e@example.com\rF.pdf, f@example.com, g@example.com");
    EXPECT_EQ(map.GetCount(), 6);
    CArray<CStringW> values;
    // The line typed as "F.pdf" is found under "f.pdf", and its two addresses come back as one
    // quoted value.
    ASSERT_TRUE(map.GetList(u"f.pdf", values));
    EXPECT_EQ(framework::WideToUtf8(values[0].Str()), "\"f@example.com, g@example.com\"");
}

TEST(TableEditorWindows, EnterInTheEditorBreaksTheLineAndDoesNotCloseTheDialog) {
    REQUIRE_DESKTOP();
    Scripted s;
    CStringListMap map;
    ui::CDlgMapFilenamesToEmails dialog;
    dialog.m_pMap = &map;
    s.windows.onModalShown = [&](platformui::DialogView &view) {
        settle(&view);
        // Simulated keys go to the window that has the input focus, so the dialog is raised and
        // the editor focused before typing.
        view.Raise();
        auto *editor = find<wxTextCtrl>(&view, 4133);
        editor->SetFocus();
        ASSERT_TRUE(waitUntil([&] { return wxWindow::FindFocus() == editor; }, std::chrono::seconds(5)));
        wxUIActionSimulator keys;
        keys.Text("a.pdf, a@x.com");
        keys.Char(WXK_RETURN);
        keys.Text("b.pdf, b@x.com");
        EXPECT_TRUE(waitUntil([&] { return dialog.EditorText().GetLength() == 29; }, std::chrono::seconds(5)))
            << framework::WideToUtf8(dialog.EditorText().Str());
        // Enter must add a line break, not activate the default button.
        EXPECT_TRUE(dialog.IsRunning());
        EXPECT_EQ(framework::WideToUtf8(dialog.EditorText().Str()), "a.pdf, a@x.com\rb.pdf, b@x.com");
        // Text that arrives with CR LF (pasted from elsewhere) has one line break per line.
        type(&view, 4133, "x.pdf, x@y.com\r\ny.pdf, y@y.com\r\nz.pdf, z@y.com");
        EXPECT_EQ(framework::WideToUtf8(dialog.EditorText().Str()), "x.pdf, x@y.com\ry.pdf, y@y.com\rz.pdf, z@y.com");
        press(&view, ui::kIdOk);
    };
    EXPECT_EQ(dialog.DoModal(), ui::kIdOk);
    // `type` replaced the whole text, so only the three lines x, y and z reach the map.
    EXPECT_EQ(map.GetCount(), 3);
}

TEST(TableEditorWindows, PasswordsShowMaskedUntilRevealed) {
    REQUIRE_DESKTOP();
    Scripted s;
    TempDir dir;
    s.windows.saves = {dir.file("passwords.txt")};
    CMapStringToStringW map;
    map.SetAt(u"statement.pdf", u"quarnel572");
    map.SetAt(u"accountinfo.pdf", u"dim,brek394");
    ui::CDlgPasswordAssociation dialog;
    dialog.m_pMap = &map;
    s.windows.onModalShown = [&](platformui::DialogView &view) {
        settle(&view);
        auto *editor = find<wxTextCtrl>(&view, 4133);
        ASSERT_NE(editor, nullptr);
        // While masked, the editor is read-only and no password appears in its text.
        EXPECT_FALSE(editor->IsEditable());
        EXPECT_EQ(editor->GetValue().Find("quarnel572"), wxNOT_FOUND);
        expectTidyLayout(&view);
        EXPECT_TRUE(screenshot(&view, "table-passwords-masked"));
        // The reveal button makes the text editable and shows the real values; a password with a
        // comma is shown quoted.
        press(&view, 4151);
        EXPECT_TRUE(editor->IsEditable());
        EXPECT_EQ(widgetText(&view, 4133), "accountinfo.pdf, \"dim,brek394\"\nstatement.pdf, quarnel572\n");
        type(&view, 4133, widgetText(&view, 4133) + "Report.pdf, New Pass 1");
        EXPECT_TRUE(screenshot(&view, "table-passwords-revealed"));
        press(&view, 4060);
        press(&view, ui::kIdOk);
    };
    EXPECT_EQ(dialog.DoModal(), ui::kIdOk);
    // The quotes are kept in the saved file, while the map holds the password without them.
    EXPECT_EQ(readFile(dir.file("passwords.txt")),
              "\xEF\xBB\xBF" "accountinfo.pdf, \"dim,brek394\"\rstatement.pdf, quarnel572\rReport.pdf, New Pass 1");
    CStringW password;
    // The line typed as "Report.pdf" is found under "report.pdf".
    ASSERT_TRUE(map.Lookup(u"report.pdf", password));
    EXPECT_EQ(framework::WideToUtf8(password.Str()), "New Pass 1");
    ASSERT_TRUE(map.Lookup(u"accountinfo.pdf", password));
    EXPECT_EQ(framework::WideToUtf8(password.Str()), "dim,brek394");
}

TEST(TableEditorWindows, KeywordsToAddressesStayOpenOnAnInvalidAddress) {
    REQUIRE_DESKTOP();
    Scripted s;
    TempDir dir;
    // A line without a space after the comma and with only LF is loaded verbatim.
    writeFile(dir.file("keywords.csv"), "ORDERS,orders@example.com\n");
    s.windows.files = {{dir.file("keywords.csv")}};
    CKeywordDictionary dictionary;
    dictionary.AddEntry(u"INVOICE", u"billing@example.com");
    ui::CDlgMapKeywordsToEmails dialog;
    // In address mode the reveal button is hidden.
    dialog.SetupForAddresses(dictionary);
    s.windows.onModalShown = [&](platformui::DialogView &view) {
        settle(&view);
        EXPECT_EQ(view.GetTitle(), "Map Keywords to Emails");
        EXPECT_FALSE(find(&view, 4151)->IsShown());
        press(&view, 4139);
        EXPECT_EQ(widgetText(&view, 4133), "INVOICE, billing@example.com\nORDERS,orders@example.com");
        type(&view, 4133, widgetText(&view, 4133) + "\nBAD, a@example.com, b@example.com");
        expectTidyLayout(&view);
        EXPECT_TRUE(screenshot(&view, "table-keywords-to-addresses"));
        // The two-address line is refused. A message is noted and the dialog keeps running, so the
        // text can be corrected and OK pressed again.
        press(&view, ui::kIdOk);
        EXPECT_TRUE(dialog.IsRunning());
        type(&view, 4133, "INVOICE, billing@example.com\nORDERS,orders@example.com");
        press(&view, ui::kIdOk);
    };
    EXPECT_EQ(dialog.DoModal(), ui::kIdOk);
    // Only the first OK produced a message.
    EXPECT_EQ(s.windows.messages, std::vector<std::string>{"Invalid email address: a@example.com, b@example.com.\n"
                                                           "Please correct the error and try again."});
    EXPECT_EQ(dictionary.m_entries.GetCount(), 2);
}

TEST(TableEditorWindows, KeywordsToPasswordsOpenMasked) {
    REQUIRE_DESKTOP();
    Scripted s;
    CKeywordDictionary dictionary;
    dictionary.AddEntry(u"ID 40417733", u"mapleRun2291");
    dictionary.AddEntry(u"ACME SYSTEMS, INC.", u"trodGH5820#VK");
    ui::CDlgMapKeywordsToEmails dialog;
    // In password mode the title changes, the reveal button shows and the text starts masked.
    dialog.SetupForPasswords(dictionary);
    s.windows.onModalShown = [&](platformui::DialogView &view) {
        settle(&view);
        EXPECT_EQ(view.GetTitle(), "Map Keywords to Passwords");
        EXPECT_TRUE(find(&view, 4151)->IsShown());
        EXPECT_EQ(widgetText(&view, 4133).find("trodGH"), std::string::npos);
        expectTidyLayout(&view);
        EXPECT_TRUE(screenshot(&view, "table-keywords-to-passwords"));
        press(&view, ui::kIdCancel);
    };
    EXPECT_EQ(dialog.DoModal(), ui::kIdCancel);
}

TEST(TableEditorWindows, BlockedAddressesAddLoadRemoveAndSave) {
    REQUIRE_DESKTOP();
    Scripted s;
    TempDir dir;
    // Mixed case, a bare domain entry and CR LF line ends. Together with the one preset address
    // and the one added, the list holds four rows.
    writeFile(dir.file("blocked.txt"), "Spam@Example.com\r\n@junk.example\r\n");
    s.windows.files = {{dir.file("blocked.txt")}};
    s.windows.saves = {dir.file("Blocked Emails.txt")};
    ui::CDlgBlockedEmails dialog;
    dialog.m_blockedEmails.SetAt("zed@example.com", "");
    s.windows.onModalShown = [&](platformui::DialogView &view) {
        settle(&view);
        auto *list = find<wxListBox>(&view, ui::CDlgBlockedEmails::kIdList);
        ASSERT_NE(list, nullptr);
        EXPECT_FALSE(find(&view, ui::CDlgBlockedEmails::kIdRemove)->IsEnabled());
        type(&view, ui::CDlgBlockedEmails::kIdAddress, " Anna@Example.com");
        press(&view, ui::CDlgBlockedEmails::kIdAdd);
        EXPECT_EQ(list->GetStringSelection(), "anna@example.com");
        EXPECT_TRUE(find(&view, ui::CDlgBlockedEmails::kIdRemove)->IsEnabled());
        press(&view, ui::CDlgBlockedEmails::kIdLoad);
        EXPECT_EQ(list->GetCount(), 4u);
        expectTidyLayout(&view);
        EXPECT_TRUE(screenshot(&view, "table-blocked-addresses"));
        // `SetSelection` sends no event, so a `wxEVT_LISTBOX` is sent by hand to let the dialog
        // update its state before Remove.
        list->SetSelection(0);
        wxCommandEvent select(wxEVT_LISTBOX, ui::CDlgBlockedEmails::kIdList);
        select.SetEventObject(list);
        select.SetInt(0);
        list->GetEventHandler()->ProcessEvent(select);
        press(&view, ui::CDlgBlockedEmails::kIdRemove);
        // After row 0 is removed, the selection stays on row 0, now the next entry.
        EXPECT_EQ(list->GetSelection(), 0);
        press(&view, ui::CDlgBlockedEmails::kIdSave);
        press(&view, ui::kIdOk);
    };
    EXPECT_EQ(dialog.DoModal(), ui::kIdOk);
    // The saved file holds the three addresses left, lower-cased, with CR LF after each line; the
    // removed row was "@junk.example".
    EXPECT_EQ(readFile(dir.file("Blocked Emails.txt")), "anna@example.com\r\nspam@example.com\r\nzed@example.com\r\n");
    EXPECT_EQ(dialog.m_blockedEmails.GetCount(), 3);
}

TEST(TableEditorWindows, EnterInTheAddressFieldPressesAdd) {
    REQUIRE_DESKTOP();
    Scripted s;
    ui::CDlgBlockedEmails dialog;
    s.windows.onModalShown = [&](platformui::DialogView &view) {
        settle(&view);
        view.Raise();
        auto *field = find<wxTextCtrl>(&view, ui::CDlgBlockedEmails::kIdAddress);
        field->SetFocus();
        ASSERT_TRUE(waitUntil([&] { return wxWindow::FindFocus() == field; }, std::chrono::seconds(5)));
        wxUIActionSimulator keys;
        keys.Text("x@y.com");
        keys.Char(WXK_RETURN);
        // The first Enter adds the address and leaves the dialog open.
        EXPECT_TRUE(waitUntil([&] { return dialog.m_blockedEmails.GetCount() == 1; }, std::chrono::seconds(5)));
        EXPECT_TRUE(dialog.IsRunning());
        // The next address typed is an entry of its own, not the end of the first.
        keys.Text("z@y.com");
        keys.Char(WXK_RETURN);
        EXPECT_TRUE(waitUntil([&] { return dialog.m_blockedEmails.GetCount() == 2; }, std::chrono::seconds(5)));
        press(&view, ui::kIdCancel);
    };
    EXPECT_EQ(dialog.DoModal(), ui::kIdCancel);
    EXPECT_TRUE(dialog.m_blockedEmails.PLookup("x@y.com"));
    EXPECT_TRUE(dialog.m_blockedEmails.PLookup("z@y.com"));
}

TEST(TableEditorWindows, DefaultAttachmentsAddAndShowFullPaths) {
    REQUIRE_DESKTOP();
    Scripted s;
    TempDir dir;
    writeFile(dir.file("terms.pdf"), "%PDF-1.4\n");
    writeFile(dir.file("price list.pdf"), "%PDF-1.4\n");
    // One chooser call returns both files.
    s.windows.files = {{dir.file("terms.pdf"), dir.file("price list.pdf")}};
    ui::CDlgEditAttachments dialog;
    s.windows.onModalShown = [&](platformui::DialogView &view) {
        settle(&view);
        auto *list = find<wxListBox>(&view, ui::CDlgEditAttachments::kIdList);
        ASSERT_NE(list, nullptr);
        // Remove All is disabled while the list is empty.
        EXPECT_FALSE(find(&view, ui::CDlgEditAttachments::kIdRemoveAll)->IsEnabled());
        press(&view, ui::CDlgEditAttachments::kIdAddFile);
        EXPECT_EQ(list->GetCount(), 2u);
        // The list shows file names only, and the first added row is selected.
        EXPECT_EQ(list->GetString(1), "price list.pdf");
        EXPECT_EQ(list->GetSelection(), 0);
        // A double click made by hand on row 1 makes the dialog report that file's full path as a
        // message.
        wxCommandEvent activate(wxEVT_LISTBOX_DCLICK, ui::CDlgEditAttachments::kIdList);
        activate.SetEventObject(list);
        activate.SetInt(1);
        list->GetEventHandler()->ProcessEvent(activate);
        expectTidyLayout(&view);
        EXPECT_TRUE(screenshot(&view, "table-default-attachments"));
        press(&view, ui::kIdOk);
    };
    EXPECT_EQ(dialog.DoModal(), ui::kIdOk);
    EXPECT_EQ(s.windows.messages, std::vector<std::string>{"Full path: " + dir.file("price list.pdf") + "."});
    // Both files chosen are kept as attachments after OK.
    ASSERT_EQ(dialog.m_attachments.GetSize(), 2);
}

} // namespace
