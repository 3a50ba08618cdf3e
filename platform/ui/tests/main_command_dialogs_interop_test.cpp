// The main command's dialogs as windows under a private X display: controls found by their ids,
// labels and enabled states, the main paths driven as a user would, pictures taken; the .eml
// export read back by python3's email package.
#include "platform/ui/tests/DesktopTestSupport.h"

#include <sys/stat.h>

#include <algorithm>
#include <fstream>

#include <wx/gauge.h>
#include <wx/listbox.h>
#include <wx/app.h>
#include <wx/menu.h>
#include <wx/msgdlg.h>
#include <wx/generic/msgdlgg.h>
#include <wx/timer.h>
#include <wx/uiaction.h>

#include "platform/host/HostApplication.h"
#include "plugin/document/tests/TestPdf.h"
#include "plugin/mailjob/ConfigurationStore.h"
#include "plugin/mailjob/FieldExtraction.h"
#include "plugin/mailjob/MailDocumentCommand.h"
#include "plugin/shell/DispatcheryApp.h"
#include "plugin/shell/PlugInEntry.h"
#include "plugin/shell/UiUtilities.h"
#include "plugin/ui/AboutDialog.h"
#include "plugin/ui/DesktopRunUserInterface.h"
#include "plugin/ui/DocumentPreview.h"
#include "plugin/ui/EditEmailDialog.h"
#include "plugin/ui/EmailConfirmDialog.h"
#include "plugin/mailjob/PasswordCheck.h"
#include "plugin/ui/MainDialog.h"
#include "plugin/ui/DlgPassword.h"
#include "plugin/ui/ProgressDialog.h"
#include "plugin/ui/ReportDialogs.h"

namespace {

using namespace desktoptest;
using vorlane::testsupport::runCommand;

// Creates a fresh directory under /tmp. mkdtemp fills in the six X characters of the local array
// in place and returns that array, so the name is copied into the string before the array goes out
// of scope.
std::string MakeTempFolder() {
    char pattern[] = "/tmp/dispatchery-ui-XXXXXX";
    return ::mkdtemp(pattern);
}

void WritePdf(const std::string &path, int pages, const std::string &text) {
    TestPdf pdf;
    for (int i = 0; i < pages; ++i) {
        TestPdfPage page;
        // Every page repeats the address line, so every page names the same recipient.
        page.content = TextAt(72, 720, 24, text + " page " + std::to_string(i + 1)) + TextAt(72, 680, 12, "To: anna@acme.example");
        pdf.pages.push_back(page);
    }
    // The temporary stream is flushed and closed at the end of this statement, so the file is
    // complete before any dialog reads it. Binary mode writes the bytes unchanged.
    std::ofstream(path, std::ios::binary) << pdf.bytes();
}

// The control lies inside the window's client area with the size its text needs: nothing of it is cut.
bool shownWhole(wxWindow *view, int id) {
    // Only the view's descendants are searched. A control that is missing or hidden does not count
    // as shown whole.
    wxWindow *w = wxWindow::FindWindowById(id, view);
    if (w == nullptr || !w->IsShown())
        return false;
    const wxRect r = w->GetRect();
    const wxSize area = view->GetClientSize(), needed = w->GetBestSize();
    // The right and bottom edges are compared with strict less-than because GetRight and GetBottom
    // give the last pixel inside the control (x+width-1). A client width of 400, for instance,
    // allows a right edge up to 399. The control must also be at least its best size in both
    // directions, so text squeezed into a smaller box fails the check.
    return r.x >= 0 && r.y >= 0 && r.GetRight() < area.x && r.GetBottom() < area.y && r.width >= needed.x &&
           r.height >= needed.y;
}

// Each test gets its own temp folder holding the plug-in's paths, two saved configurations
// ("Default" and "Invoices"), two readable PDFs and one file that is not a PDF.
class MainCommandDialogs : public ::testing::Test {
protected:
    void SetUp() override {
        // TearDown checks desktop().started before touching the scripted windows, so it does not
        // reach them when no desktop was started.
        REQUIRE_DESKTOP();
        folder = MakeTempFolder();
        // Alerts the host raises are collected in `alerts` rather than shown, so tests can look
        // for them afterwards.
        host.setAlertSink([this](const std::string &text) { alerts.push_back(text); });
        std::string reason;
        // The plug-in is loaded first. On failure the host's reason is printed and the test stops.
        ASSERT_TRUE(host.loadPlugIn(&PlugInMain, reason)) << reason;
        // The nested Tolvane/Dispatchery folders are made parent first because mkdir creates one
        // level at a time.
        theApp.SetPaths(CStringA((folder + "/Dispatchery.api").c_str()), CStringA(folder.c_str()));
        ::mkdir((folder + "/Tolvane").c_str(), 0700);
        ::mkdir((folder + "/Tolvane/Dispatchery").c_str(), 0700);
        CConfigurationArray configs;
        // Saves two configurations so the main dialog has a choice and "Invoices" can be picked by
        // name. FreeConfigurations is then given the objects allocated here with new.
        for (const char *name : {"Default", "Invoices"}) {
            auto *c = new CMailDocumentCommand();
            c->Name = name;
            configs.Add(c);
        }
        ASSERT_TRUE(SaveAllConfigurations(configs));
        FreeConfigurations(configs);
        WritePdf(folder + "/invoice-1.pdf", 2, "Invoice one");
        WritePdf(folder + "/invoice-2.pdf", 1, "Invoice two");
        // This is a text file with a .pdf name. The main dialog lists "?" as its page count, and
        // the confirm-files dialog names it.
        std::ofstream(folder + "/broken.pdf") << "not a PDF at all";
        // Message texts from earlier tests are dropped, so said.back() in this test sees only its
        // own.
        desktop().windows->said.clear();
    }
    void TearDown() override {
        // Clearing the hook keeps a lambda that captured this test's locals from being called by a
        // later test.
        if (desktop().started)
            desktop().windows->onModalShown = nullptr;
        host.unloadPlugIns();
        // folder is empty only when SetUp stopped before creating it, and then the rm is skipped.
        if (!folder.empty())
            runCommand("rm -rf '" + folder + "'");
    }
    std::string folder;
    HostApplication host;
    std::vector<std::string> alerts;
};

// Adds three files through the scripted chooser. The unreadable one raises the confirm-files
// dialog, whose OK keeps all three, and OK on the main dialog then returns them with the chosen
// configuration.
TEST_F(MainCommandDialogs, MainDialogChoosesFilesAndConfiguration) {
    ScriptedWindows &w = *desktop().windows;
    // This is one queued answer for the next file chooser: three paths in this order, with the
    // broken one in the middle.
    w.fileChoices.push_back({folder + "/invoice-1.pdf", folder + "/broken.pdf", folder + "/invoice-2.pdf"});
    CDlgSelectInput dialog;
    dialog.ConfigurationName = "Invoices";
    bool confirmSeen = false;
    // One hook sees every modal dialog, so it branches on the template id. The confirm-files
    // dialog opens nested inside the Add Files press below and returns before that press finishes.
    w.onModalShown = [&](platformui::DialogView &view) {
        int id = view.dialog().state().id;
        if (id == CDlgConfirmFiles::kTemplate) {
            confirmSeen = true;
            auto *list = find<wxListBox>(&view, CDlgConfirmFiles::kList);
            ASSERT_NE(list, nullptr);
            EXPECT_EQ(list->GetCount(), 1u);
            EXPECT_EQ(std::string(list->GetString(0).utf8_str()), "broken.pdf");
            EXPECT_EQ(label(&view, 1), "Process These Files Anyway");
            EXPECT_TRUE(screenshot(&view, "confirm-files"));
            // Button 1 is the "Process These Files Anyway" button just checked. The return leaves
            // the main-dialog branch to the outer call.
            press(&view, 1);
            return;
        }
        ASSERT_EQ(id, CDlgSelectInput::kTemplate);
        settle(&view);
        EXPECT_EQ(std::string(view.GetTitle().utf8_str()), "Auto-Email Documents (Dispatchery Plug-in)");
        // Each pair is an id and the label its button must show. The id is streamed on failure to
        // tell which one differs.
        for (auto [cid, text] : {std::pair{4002, "Add Files..."}, {4004, "Remove"}, {4005, "Remove All"}, {1, "Next >"},
                                 {2, "Cancel"}, {4006, "Settings..."}, {4013, "Learn More..."}, {4015, "View Log..."},
                                 {4131, "Help..."}})
            EXPECT_EQ(label(&view, cid), text) << cid;
        // With no files listed yet, both removal buttons start disabled.
        EXPECT_FALSE(find<wxButton>(&view, 4004)->IsEnabled());
        EXPECT_FALSE(find<wxButton>(&view, 4005)->IsEnabled());
        // The configuration name set before DoModal is the one the choice shows.
        EXPECT_EQ(std::string(find<wxChoice>(&view, 4104)->GetStringSelection().utf8_str()), "Invoices");
        press(&view, 4002); // Add Files...: the unreadable one is asked about, then all are listed
        auto *list = find<wxListCtrl>(&view, 4001);
        // There are three rows even though one file could not be read. Rows keep the chooser's
        // order, so column 1 reads "2" for the two-page invoice-1 in row 0 and "?" for broken.pdf
        // in row 2.
        ASSERT_EQ(list->GetItemCount(), 3);
        EXPECT_EQ(std::string(list->GetItemText(0, 1).utf8_str()), "2");
        EXPECT_EQ(std::string(list->GetItemText(2, 1).utf8_str()), "?"); // the unreadable file
        EXPECT_TRUE(find<wxButton>(&view, 4005)->IsEnabled());
        // The file name has the room; Pages keeps what its heading needs.
        EXPECT_GT(list->GetColumnWidth(0), 3 * list->GetColumnWidth(1));
        // The Pages column may be at most 40 pixels wider than its heading text.
        EXPECT_LE(list->GetColumnWidth(1), list->GetTextExtent("Pages").x + 40);
        // The pointer over the tutorials link: it shows the hover colour.
        wxWindow *link = wxWindow::FindWindowById(4154, &view);
        ASSERT_NE(link, nullptr);
        // The pointer is moved for real through wxUIActionSimulator, so the hover state changes
        // the way it would for a user.
        wxUIActionSimulator pointer;
        pointer.MouseMove(link->GetScreenRect().GetPosition() + wxPoint(5, 5));
        // hovering is read from the dialog model's control state, not from the widget. waitUntil
        // polls for up to five seconds because pointer events arrive later.
        EXPECT_TRUE(waitUntil([&] { return hostwin::findControl(view.dialog().state(), 4154)->hovering; }, std::chrono::seconds(5)));
        // Moves 5 pixels inside the dialog's bottom-right corner, away from the link, so hovering
        // must clear.
        pointer.MouseMove(view.GetScreenRect().GetBottomRight() - wxPoint(5, 5));
        EXPECT_TRUE(waitUntil([&] { return !hostwin::findControl(view.dialog().state(), 4154)->hovering; }, std::chrono::seconds(5)));
        EXPECT_TRUE(screenshot(&view, "main-dialog"));
        // OK ends the main dialog with kIdOk.
        press(&view, 1);
    };
    EXPECT_EQ(dialog.DoModal(), ui::kIdOk);
    EXPECT_TRUE(confirmSeen);
    // All three files are kept, broken.pdf included, because the confirm-files dialog's OK
    // processes them anyway.
    ASSERT_EQ(dialog.InputFiles.GetSize(), 3);
    EXPECT_EQ(std::string(CStringA(dialog.InputFiles[0])), folder + "/invoice-1.pdf");
    EXPECT_EQ(std::string(dialog.ConfigurationName), "Invoices");
}

// The progress window is modeless, so no modal hook runs; its view is looked up from the monitor's
// dialog instead.
TEST_F(MainCommandDialogs, ProgressWindowCancelEndsTheWork) {
    CDesktopMonitor monitor;
    // The window is created and shown before any text is set, and the view is fetched only
    // afterwards.
    monitor.Create();
    monitor.Show();
    monitor.SetStatusText("Extracting emails...");
    // With range 4 and progress 1, the count label checked below reads 1 while the gauge holds 2.
    monitor.SetRange(4);
    monitor.SetProgress(1);
    monitor.SetDetailText("Processing file 2 out of 4...");
    platformui::DialogView *view = desktop().windows->modelessView(*monitor.Dialog());
    ASSERT_NE(view, nullptr);
    settle(view);
    EXPECT_EQ(label(view, 1109), "Extracting emails...");
    EXPECT_EQ(label(view, 1111), "Number of documents processed: 1.");
    EXPECT_EQ(find<wxGauge>(view, 4016)->GetValue(), 2);
    EXPECT_TRUE(screenshot(view, "progress"));
    EXPECT_FALSE(monitor.IsCancelled());
    // Button 2 is Cancel. The cancelled flag is polled rather than read at once.
    press(view, 2);
    EXPECT_TRUE(waitUntil([&] { return monitor.IsCancelled(); }));
    monitor.SetStatusText("after cancel"); // does nothing, no window
    // After cancel the monitor's window is gone, so no modeless view is found for its dialog.
    EXPECT_EQ(desktop().windows->modelessView(*monitor.Dialog()), nullptr);
}

// Drives the confirm dialog with two e-mails: its warning layout, the preview and editor reached
// from a row, the .eml export, and unticking a row.
TEST_F(MainCommandDialogs, ReviewEditPreviewAndExport) {
    ScriptedWindows &w = *desktop().windows;
    CMailDocumentCommand config;
    // Password protection is on, so the details view's password column has something to mask.
    config.Security.PasswordProtect = true;
    config.Security.Password = "s3cret";
    CEmailDescription first, second;
    first.SetToText("anna@acme.example");
    first.Subject = u"March invoice";
    first.Body = u"Dear Anna,\r\nyour invoice.";
    first.Sender = "billing@vendor.example";
    first.File.Path = CStringW((folder + "/invoice-1.pdf").c_str());
    // The recipient text starts with "../../etc/". The export checks below show that no file name
    // holds a slash and that no etc folder appears under the test folder.
    second.SetToText("../../etc/bob@acme.example");
    second.File.Path = CStringW((folder + "/invoice-2.pdf").c_str());
    second.Warning = u"The recipients were found on different pages (bob@acme.example on page 1; "
                     u"carl@acme.example on page 2), but splitting is off: each of them gets the whole document, "
                     u"the other recipients' pages included.";
    CEmailConfirmDialog dialog;
    dialog.SetConfiguration(&config);
    dialog.SetDisplayFlags(true, false, false);
    dialog.GetEmails().Add(&first);
    dialog.GetEmails().Add(&second);
    std::string exportFolder = folder + "/out";
    ::mkdir(exportFolder.c_str(), 0700);
    // step becomes 1 only after the export, so the check after DoModal proves the confirm branch
    // ran to its end.
    int step = 0;
    // Three dialogs share this hook: the confirm dialog, the preview it opens on activation, and
    // the editor the preview opens. The nested ones return before the confirm branch goes on.
    w.onModalShown = [&](platformui::DialogView &view) {
        int id = view.dialog().state().id;
        settle(&view);
        if (id == CDlgDocumentPreview::kTemplate) {
            EXPECT_EQ(label(&view, 4080), "invoice-1.pdf");
            // invoice-1.pdf was written with two pages.
            EXPECT_EQ(label(&view, 4083), "of 2 page(s)");
            EXPECT_EQ(label(&view, 4081), "1");
            EXPECT_TRUE(screenshot(&view, "preview"));
            // Opens the editor modally from inside this branch. The preview's OK follows once the
            // editor closes.
            press(&view, 4079); // Edit Email Settings...
            press(&view, 1);
            return;
        }
        if (id == CDlgEditEmailMessage::kTemplate) {
            EXPECT_EQ(label(&view, 4007), "anna@acme.example");
            type(&view, 4008, "not an address");
            press(&view, 1); // rejected: stays open, nothing stored
            // said collects the texts of message boxes, and the last one names the CC field.
            EXPECT_EQ(w.said.back(), "Invalid email address. Please enter a correct \"CC\" email address.");
            type(&view, 4008, "carl@acme.example");
            // Leading and trailing spaces are typed here; the list later shows the subject
            // trimmed.
            type(&view, 4152, "  March invoice, corrected  ");
            EXPECT_TRUE(screenshot(&view, "edit-email"));
            press(&view, 1);
            return;
        }
        // Any other id must be the confirm dialog itself.
        ASSERT_EQ(id, CEmailConfirmDialog::kTemplate);
        auto *list = find<wxListCtrl>(&view, 4000);
        ASSERT_EQ(list->GetItemCount(), 2);
        EXPECT_EQ(std::string(view.GetTitle().utf8_str()), "Confirm Email Recipients - 2 document(s)");
        // The second e-mail has no subject, so column 1 shows "No Subject".
        EXPECT_EQ(std::string(list->GetItemText(1, 1).utf8_str()), "No Subject");
        // The document that goes whole to recipients on different pages is named above the list,
        // with the setting that avoids it; the label is shown whole.
        std::string warning = label(&view, 4012);
        std::replace(warning.begin(), warning.end(), '\n', ' '); // where it wraps
        // The warning names the file by its base name and ends with the text of SplittingAdvice.
        EXPECT_EQ(warning, "Warning: invoice-2.pdf goes whole to recipients found on different pages (splitting is "
                           "off). " + std::string(CStringA(SplittingAdvice()).GetString()));
        EXPECT_TRUE(shownWhole(&view, 4012));
        EXPECT_TRUE(list->IsItemChecked(0));
        press(&view, 4017); // details: the password column shows a mask
        // Only the mask is compared, never the configured password.
        EXPECT_EQ(std::string(list->GetItemText(0, 6).utf8_str()), CEmailConfirmDialog::kPasswordMask);
        EXPECT_TRUE(screenshot(&view, "confirm-emails"));
        // Made wider (on the screen), the warning wraps anew and is still shown whole; then back.
        const wxRect placed = view.GetRect();
        // x is set to 0 so the window, 300 pixels wider, stays on screen. settle lets the layout
        // rewrap before the check.
        view.SetSize(0, placed.y, placed.width + 300, placed.height);
        settle(&view);
        EXPECT_TRUE(shownWhole(&view, 4012));
        EXPECT_TRUE(screenshot(&view, "confirm-emails-wider"));
        // Restores the saved rectangle and checks the warning again.
        view.SetSize(placed);
        settle(&view);
        EXPECT_TRUE(shownWhole(&view, 4012));
        // Double click on the first row: preview, and from it the editor.
        view.dialog().handle(hostwin::Event(hostwin::EventKind::SelectionChanged, 4000, 0));
        // The first SelectionChanged goes straight to the model with no item list. This one goes
        // through the view carrying item 0, and the ItemActivated after it opens the preview,
        // whose branch above runs nested.
        hostwin::Event select(hostwin::EventKind::SelectionChanged, 4000, 0);
        select.items = {0};
        view.dispatch(select);
        view.dispatch(hostwin::Event(hostwin::EventKind::ItemActivated, 4000, 0));
        // The edited subject comes back trimmed.
        EXPECT_EQ(std::string(list->GetItemText(0, 1).utf8_str()), "March invoice, corrected");
        // The next folder chooser answers with the export folder, and the MenuCommand then runs
        // the export.
        w.folderChoices.push_back(exportFolder);
        view.dispatch(hostwin::Event(hostwin::EventKind::MenuCommand, CEmailConfirmDialog::kExportEml));
        // Both e-mails are exported at this point, since the second is unticked only afterwards.
        EXPECT_EQ(w.said.back(), "2 email(s) have been saved.");
        step = 1;
        // Unticking before OK is what sets the second e-mail's Skip after DoModal.
        list->CheckItem(1, false); // the user unticks the second e-mail
        press(&view, 1);
    };
    EXPECT_EQ(dialog.DoModal(), ui::kIdOk);
    EXPECT_EQ(step, 1);
    // The ticked row leaves Skip false, while the unticked one sets it.
    EXPECT_FALSE(first.Skip);
    EXPECT_TRUE(second.Skip);
    CStringA cc;
    // The CC typed in the editor was stored on the first description.
    first.GetCcText(cc);
    EXPECT_EQ(std::string(cc), "carl@acme.example");

    // Both files are in the folder, the second named safely; python's parser finds no defects.
    auto listing = runCommand("ls '" + exportFolder + "'");
    // The first file's name is built from the message number and its recipient.
    EXPECT_NE(listing.out.find("Message 1, to anna@acme.example.eml"), std::string::npos) << listing.out;
    // No slash in the listing means no name has a path part.
    EXPECT_EQ(listing.out.find("/"), std::string::npos) << listing.out;
    // An empty listing means no etc folder was made under the test folder.
    EXPECT_EQ(runCommand("ls '" + folder + "/etc' 2>/dev/null").out, "");
    // python3 parses each .eml with the default policy and prints To, Cc, Subject, X-Unsent, the
    // attachment names and the defect count, one line per file.
    auto parsed = runCommand("/usr/bin/python3 -c \"\nimport email, email.policy, glob, sys\nfor p in sorted(glob.glob(sys.argv[1] + '/*.eml')):\n"
                             "    m = email.message_from_binary_file(open(p, 'rb'), policy=email.policy.default)\n"
                             "    atts = [a.get_filename() for a in m.iter_attachments()]\n"
                             "    print(m['To'], '|', m['Cc'], '|', m['Subject'], '|', m['X-Unsent'], '|', atts, '|', len(m.defects))\n\" '" +
                             exportFolder + "'");
    // The first message carries the edited CC, the trimmed subject, X-Unsent 1, one attachment and
    // zero defects.
    EXPECT_NE(parsed.out.find("anna@acme.example | carl@acme.example | March invoice, corrected | 1 | ['invoice-1.pdf'] | 0"),
              std::string::npos)
        << parsed.out;
    // Two printed lines mean exactly two .eml files.
    EXPECT_EQ(std::count(parsed.out.begin(), parsed.out.end(), '\n'), 2) << parsed.out;
}

// Picks the item of the dialog's menu as a click on it arrives.
void chooseMenuItem(platformui::DialogView &view, size_t menu, const char *item) {
    // The menu is held in a unique_ptr, which deletes it when the function returns. FindItem
    // matches the item's label, and a missing label stops the test with the label shown.
    std::unique_ptr<wxMenu> popup(view.newMenu(menu));
    const int id = popup->FindItem(item);
    ASSERT_NE(id, wxNOT_FOUND) << item;
    // A wxEVT_MENU event with the item's id is processed on the popup itself, without the menu
    // ever being shown.
    wxCommandEvent click(wxEVT_MENU, id);
    click.SetEventObject(popup.get());
    popup->ProcessEvent(click);
}

// Opens each of the three menu buttons and closes the menus, then runs menu items by their labels
// and ends with Cancel.
TEST_F(MainCommandDialogs, ReviewMenusOpenAndTheirItemsWork) {
    CMailDocumentCommand config;
    CEmailDescription first, second;
    first.SetToText("carl@acme.example");
    first.File.Path = CStringW((folder + "/invoice-1.pdf").c_str());
    second.SetToText("anna@acme.example");
    second.File.Path = CStringW((folder + "/invoice-2.pdf").c_str());
    second.Warning = u"The recipients were found on different pages (bob@acme.example on page 1; "
                     u"carl@acme.example on page 2), but splitting is off: each of them gets the whole document, "
                     u"the other recipients' pages included.";
    CEmailConfirmDialog dialog;
    dialog.SetConfiguration(&config);
    dialog.SetDisplayFlags(true, false, false);
    dialog.GetEmails().Add(&first);
    dialog.GetEmails().Add(&second);
    std::vector<std::string> opened;
    desktop().windows->onModalShown = [&](platformui::DialogView &view) {
        settle(&view);
        // Each menu button opens its menu (closed again with Escape once it is up).
        for (int i = 0; i < 3; ++i) {
            // The buttons are found by window name, menu0 to menu2.
            auto *button = dynamic_cast<wxButton *>(wxWindow::FindWindowByName("menu" + std::to_string(i), &view));
            ASSERT_NE(button, nullptr) << i;
            // The click opens a popup that blocks until it closes, so a timer started first sends
            // Escape every 100 ms from inside that loop. The timer is stopped once the click
            // returns.
            wxTimer escape;
            escape.Bind(wxEVT_TIMER, [](wxTimerEvent &) { wxUIActionSimulator().Char(WXK_ESCAPE); });
            escape.Start(100);
            wxCommandEvent click(wxEVT_BUTTON, button->GetId());
            click.SetEventObject(button);
            button->GetEventHandler()->ProcessEvent(click); // returns when the popup is gone
            escape.Stop();
            opened.push_back(std::string(button->GetLabel().utf8_str()));
        }
        auto *list = find<wxListCtrl>(&view, 4000);
        ASSERT_EQ(list->GetItemCount(), 2);
        // Unselect All clears both rows; Toggle Selection then ticks the first again.
        chooseMenuItem(view, 0, "Unselect All");
        EXPECT_FALSE(list->IsItemChecked(0));
        EXPECT_FALSE(list->IsItemChecked(1));
        chooseMenuItem(view, 0, "Toggle Selection");
        EXPECT_TRUE(list->IsItemChecked(0));
        // Sorting by "Email To" moves anna's e-mail, added second, to row 0.
        chooseMenuItem(view, 1, "By \"Email To\"");
        EXPECT_EQ(std::string(list->GetItemText(0, 0).utf8_str()), "anna@acme.example");
        // The copy only has to run through. Button 2 then ends the dialog with kIdCancel.
        chooseMenuItem(view, 2, "Copy Emails To Clipboard");
        press(&view, 2);
    };
    EXPECT_EQ(dialog.DoModal(), ui::kIdCancel);
    // All three menu buttons were opened and closed.
    EXPECT_EQ(opened.size(), 3u);
}

TEST_F(MainCommandDialogs, AQuestionBoxOpensOverTheDialogThatAsks) {
    ScriptedWindows &w = *desktop().windows;
    CDlgSelectInput dialog;
    bool asked = false, over = false;
    w.onModalShown = [&](platformui::DialogView &view) {
        settle(&view);
        // The asking dialog's rectangle is saved before the box opens. The check queued next with
        // CallAfter runs inside the modal loop of the box that alertConfirm opens, and that call
        // blocks until the box is ended.
        const wxRect asking = view.GetScreenRect();
        // Once the box is up: where it stands, then its OK.
        wxTheApp->CallAfter([&] {
            wxDialog *box = nullptr;
            // Scans the top-level windows for a generic message dialog that is on screen.
            waitUntil([&] {
                for (wxWindow *t : wxTopLevelWindows)
                    if (auto *d = dynamic_cast<wxGenericMessageDialog *>(t); d && d->IsShownOnScreen())
                        box = d;
                return box != nullptr;
            });
            ASSERT_NE(box, nullptr);
            const wxRect r = box->GetScreenRect();
            // over is true when the box's centre falls inside the asking dialog. For a dialog at
            // (100,100) sized 400x300 and a box at (200,180) sized 200x100, the centre (300,230)
            // is inside.
            over = asking.Contains(wxPoint(r.x + r.width / 2, r.y + r.height / 2));
            // Ending the box with OK lets alertConfirm return, and asked becomes true.
            box->EndModal(wxID_OK);
        });
        // The desktop's own box, not the test's answering one.
        asked = w.WxWindowSystem::alertConfirm("Press OK button to open Getting Started Guide and close this dialog.");
        // Cancel then closes the main dialog. The call to WxWindowSystem::alertConfirm just above
        // is qualified, so ScriptedWindows' own answer is bypassed.
        press(&view, 2);
    };
    EXPECT_EQ(dialog.DoModal(), ui::kIdCancel);
    EXPECT_TRUE(asked);
    EXPECT_TRUE(over) << "the box is not over the main dialog";
}

// This problem text is longer than one line, and the problem dialog must show it in full.
const char kLongProblem[] = "The document cannot be read by the application. It is either password-protected or "
                            "invalid. the PDF document is damaged: object 7 is cut short at byte 1204 of 1380.";

TEST_F(MainCommandDialogs, AboutAndReports) {
    CDlgAbout about;
    desktop().windows->onModalShown = [&](platformui::DialogView &view) {
        settle(&view);
        int id = view.dialog().state().id;
        if (id == CDlgAbout::kTemplate) {
            EXPECT_EQ(label(&view, 1107), "Dispatchery Plug-in");
            // rfind at position 0 tests only the prefix, so any build date passes.
            EXPECT_EQ(label(&view, 1097).rfind("Version 1.0, Build date: ", 0), 0u) << label(&view, 1097);
            EXPECT_TRUE(screenshot(&view, "about"));
        } else if (id == CShowProblemDocsDialog::kTemplate) {
            // The description label below the list holds the path, a newline, then the whole
            // problem text of the selected row, here broken.pdf.
            auto *list = find<wxListCtrl>(&view, 1081);
            EXPECT_EQ(list->GetItemCount(), 2);
            EXPECT_EQ(label(&view, 1), "Skip \"Error\" Documents and Continue");
            // The whole description of the selected problem, however long, shows below the list.
            EXPECT_EQ(label(&view, 4106), folder + "/broken.pdf\n" + kLongProblem);
            // The problem column is at least as wide as its heading text.
            EXPECT_GE(list->GetColumnWidth(1), list->GetTextExtent("Problem Description:").x);
            EXPECT_TRUE(screenshot(&view, "problem-documents"));
        } else if (id == CShowErrorsDialog::kTemplate) {
            EXPECT_EQ(label(&view, 1080), "Number of emails sent: 1 out of 2");
            EXPECT_TRUE(screenshot(&view, "final-report"));
        }
        // Every dialog in this test ends with button 1.
        press(&view, 1);
    };
    // Three dialogs run one after another with the same hook.
    EXPECT_EQ(about.DoModal(), ui::kIdOk);
    CShowProblemDocsDialog problems;
    problems.AddProblem(1, CStringW((folder + "/broken.pdf").c_str()), CStringW(kLongProblem));
    problems.AddProblem(0, CStringW((folder + "/invoice-2.pdf").c_str()), u"\"Mail-To\" e-mail address is not found.");
    EXPECT_EQ(problems.DoModal(), ui::kIdOk);
    CShowErrorsDialog report;
    report.SetSummary(u"Number of emails sent: 1 out of 2");
    report.AddMessage(u"invoice-2.pdf: the server refused the recipient");
    EXPECT_EQ(report.DoModal(), ui::kIdOk);
}

} // namespace

namespace {

// Runs the whole main command. The chooser adds both invoices, OK starts the job, the confirm
// dialog's rows are checked and Cancel ends it; any other dialog gets OK.
TEST_F(MainCommandDialogs, MainCommandRunsTheJobUpToTheReview) {
    ScriptedWindows &w = *desktop().windows;
    w.fileChoices.push_back({folder + "/invoice-1.pdf", folder + "/invoice-2.pdf"});
    std::vector<int> seen;
    w.onModalShown = [&](platformui::DialogView &view) {
        int id = view.dialog().state().id;
        // Template ids are recorded in the order the dialogs open.
        seen.push_back(id);
        settle(&view);
        if (id == CDlgSelectInput::kTemplate) {
            press(&view, 4002);
            press(&view, 1);
        } else if (id == CEmailConfirmDialog::kTemplate) {
            // One row per document, each with the recipient found in its text.
            auto *list = find<wxListCtrl>(&view, 4000);
            ASSERT_EQ(list->GetItemCount(), 2);
            // Row 0's column 0 holds the address found in the PDF text.
            EXPECT_EQ(std::string(list->GetItemText(0, 0).utf8_str()), "anna@acme.example");
            press(&view, 2);
        } else {
            press(&view, 1);
        }
    };
    // The ids recorded by the hook show which dialogs the run reached.
    RunMainCommandDialogs();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.front(), CDlgSelectInput::kTemplate);
    EXPECT_NE(std::find(seen.begin(), seen.end(), int(CEmailConfirmDialog::kTemplate)), seen.end());
}

} // namespace

namespace {

TEST_F(MainCommandDialogs, AConfigurationGoneFromTheFileIsReportedAndNothingRuns) {
    ScriptedWindows &w = *desktop().windows;
    w.fileChoices.push_back({folder + "/invoice-1.pdf"});
    // Set before the run so the main dialog selects "Invoices".
    CurrentConfigurationName = "Invoices";
    std::vector<int> seen;
    w.onModalShown = [&](platformui::DialogView &view) {
        int id = view.dialog().state().id;
        seen.push_back(id);
        settle(&view);
        if (id != CDlgSelectInput::kTemplate) {
            press(&view, 1);
            return;
        }
        // After Add Files and OK, the saved configurations are replaced by "Default" alone. This
        // happens once the main dialog has accepted "Invoices" but before the run loads it.
        press(&view, 4002);
        press(&view, 1);
        {
            // The dialog accepted "Invoices"; another program removes it before the run loads it.
            CConfigurationArray configs;
            auto *c = new CMailDocumentCommand();
            c->Name = "Default";
            configs.Add(c);
            ASSERT_TRUE(SaveAllConfigurations(configs));
            FreeConfigurations(configs);
        }
    };
    RunMainCommandDialogs();
    // Only the main dialog was shown.
    EXPECT_EQ(seen, std::vector<int>{CDlgSelectInput::kTemplate}); // no run: no review
    const std::string alert = "Cannot email documents. The selected configuration Invoices is missing or invalid.";
    // The alert may reach either the host's sink or the window system's message list, so both are
    // searched.
    EXPECT_TRUE(std::find(alerts.begin(), alerts.end(), alert) != alerts.end() ||
                std::find(w.said.begin(), w.said.end(), alert) != w.said.end());
    EXPECT_EQ(std::string(CurrentConfigurationName), "Invoices"); // the name stays current
}

TEST_F(MainCommandDialogs, PasswordPromptAndErrorText) {
    ScriptedWindows &w = *desktop().windows;
    CDlgPassword prompt;
    // MakePasswordCheck fills the prompt's expected digest from "open sesame", and the prompt
    // checks typed text against it.
    ASSERT_TRUE(MakePasswordCheck("open sesame", prompt.m_expectedDigest));
    CDlgErrorReportText report;
    // The report text holds a CRLF line break.
    report.ReportText = "Server Test failed:\r\nconnection refused by 127.0.0.1:25";
    w.onModalShown = [&](platformui::DialogView &view) {
        settle(&view);
        if (view.dialog().state().id == CDlgPassword::IDD) {
            EXPECT_EQ(std::string(view.GetTitle().utf8_str()), "Password Security");
            auto *edit = find<wxTextCtrl>(&view, 4039);
            ASSERT_NE(edit, nullptr);
            EXPECT_TRUE(edit->HasFlag(wxTE_PASSWORD)); // typed characters are not shown
            type(&view, 4039, "wrong");
            // The wrong password leaves the prompt open and shows a message.
            press(&view, 1);
            EXPECT_EQ(w.said.back(), "The password is incorrect. Please enter another password.");
            type(&view, 4039, "open sesame");
            EXPECT_TRUE(screenshot(&view, "password"));
            press(&view, 1);
        } else {
            auto *text = find<wxTextCtrl>(&view, 4133);
            ASSERT_NE(text, nullptr);
            // The error text is shown read-only.
            EXPECT_FALSE(text->IsEditable());
            EXPECT_NE(std::string(text->GetValue().utf8_str()).find("connection refused"), std::string::npos);
            EXPECT_TRUE(screenshot(&view, "error-text"));
            press(&view, 1);
        }
    };
    // The hook branches on the password dialog's IDD, so the report falls to the else branch.
    EXPECT_EQ(prompt.DoModal(), ui::kIdOk);
    EXPECT_EQ(report.DoModal(), ui::kIdOk);
}

} // namespace
