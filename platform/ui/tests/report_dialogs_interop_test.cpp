// The report dialogs as windows under a private X display: the problem list's selection made
// with the keyboard and the pointer, long report lines and the bold heading shown whole.
#include "platform/ui/tests/DesktopTestSupport.h"

#include <wx/listbox.h>
#include <wx/tokenzr.h>
#include <wx/uiaction.h>

#include <unistd.h>

#include <cstdlib>

#include "plugin/ui/ReportDialogs.h"

namespace {

using namespace desktoptest;

const std::string kFolder = "/srv/accounts/shared/outgoing/2024/invoices-for-customers-in-the-northern-region";

// The first selected row of a list, -1 without one.
long selectedRow(wxListCtrl *list) { return list->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED); }

TEST(ReportDialogWindows, TheSelectedProblemShowsBelowTheList) {
    REQUIRE_DESKTOP();
    const std::vector<std::pair<std::string, std::string>> rows = {
        {kFolder + "/broken.pdf", "The document cannot be read by the application. It is either password-protected or invalid."},
        {kFolder + "/invoice-2.pdf", "\"Mail-To\" e-mail address is not found."},
        {kFolder + "/invoice-3.pdf", "The page text has no e-mail address after the keyword \"To:\"."},
    };
    CShowProblemDocsDialog dialog;
    for (const auto &[file, description] : rows)
        dialog.AddProblem(0, CStringW(file.c_str()), CStringW(description.c_str()));
    auto detailOf = [&](size_t row) { return rows[row].first + "\n" + rows[row].second; };
    desktop().windows->onModalShown = [&](platformui::DialogView &view) {
        settle(&view);
        auto *list = find<wxListCtrl>(&view, CShowProblemDocsDialog::kList);
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(selectedRow(list), 0);
        EXPECT_EQ(label(&view, CShowProblemDocsDialog::kDetail), detailOf(0));
        EXPECT_TRUE(screenshot(&view, "problem-documents-opened"));

        // The Down arrow key in the list moves the selection to the second row.
        list->SetFocus();
        ASSERT_TRUE(waitUntil(
            [&] {
                wxWindow *focus = wxWindow::FindFocus();
                return focus && (focus == list || focus->GetParent() == list);
            },
            std::chrono::seconds(5)));
        wxUIActionSimulator user;
        user.Char(WXK_DOWN);
        EXPECT_TRUE(waitUntil([&] { return label(&view, CShowProblemDocsDialog::kDetail) == detailOf(1); },
                              std::chrono::seconds(5)))
            << label(&view, CShowProblemDocsDialog::kDetail);
        EXPECT_EQ(selectedRow(list), 1);
        EXPECT_TRUE(screenshot(&view, "problem-documents-arrow-down"));

        // A click on the third row.
        wxRect third;
        ASSERT_TRUE(list->GetItemRect(2, third));
        user.MouseMove(list->ClientToScreen(wxPoint(third.x + 40, third.y + third.height / 2)));
        user.MouseClick();
        EXPECT_TRUE(waitUntil([&] { return label(&view, CShowProblemDocsDialog::kDetail) == detailOf(2); },
                              std::chrono::seconds(5)))
            << label(&view, CShowProblemDocsDialog::kDetail);
        EXPECT_EQ(selectedRow(list), 2);
        EXPECT_TRUE(screenshot(&view, "problem-documents-clicked"));
        press(&view, ui::kIdCancel);
    };
    EXPECT_EQ(dialog.DoModal(), ui::kIdCancel);
    desktop().windows->onModalShown = nullptr;
}

// Each line of a list box entry, as the list shows it.
std::vector<wxString> shownLines(wxListBox *list, unsigned item) {
    std::vector<wxString> lines;
    wxStringTokenizer split(list->GetString(item), "\n", wxTOKEN_RET_EMPTY_ALL);
    while (split.HasMoreTokens())
        lines.push_back(split.GetNextToken());
    return lines;
}

// The entry shows the message whole, each line fitting the list's width: its lines are the
// message's text in order, broken at a space (which goes) or inside a long path.
void expectShownWhole(wxListBox *list, unsigned item, const std::string &message) {
    size_t at = 0;
    for (const wxString &line : shownLines(list, item)) {
        EXPECT_LE(list->GetTextExtent(line).x, list->GetClientSize().x) << line.utf8_str() << " is cut";
        const std::string text(line.utf8_str());
        EXPECT_EQ(message.substr(at, text.size()), text);
        at += text.size();
        if (at < message.size() && message[at] == ' ')
            ++at;
    }
    EXPECT_EQ(at, message.size()) << message;
}

TEST(ReportDialogWindows, LongReportLinesAreShownWhole) {
    REQUIRE_DESKTOP();
    const std::vector<std::string> messages = {
        "The SMTP server answered: 550 5.1.1 <bob@acme.example>: Recipient address rejected: User unknown in local "
        "recipient table",
        "The following document was skipped at the user's request: " + kFolder + "/docs/UNIT-4711.pdf.",
        // A missing mail program is named with the settings key that chooses another one.
        "Can't send emails: the mail program \"/usr/sbin/sendmail\" was not found. Install a mail transfer agent "
        "that provides it, or name another program (msmtp's works) in the setting \"SendmailProgram\" of the "
        "settings file.",
        "short",
    };
    CShowErrorsDialog report;
    report.SetSummary(u"Number of emails sent: 1 out of 3");
    for (const std::string &m : messages)
        report.AddMessage(CStringW(m.c_str()));
    desktop().windows->onModalShown = [&](platformui::DialogView &view) {
        settle(&view);
        auto *list = find<wxListBox>(&view, CShowErrorsDialog::kMessages);
        ASSERT_NE(list, nullptr);
        ASSERT_EQ(list->GetCount(), messages.size());
        for (unsigned i = 0; i < messages.size(); ++i)
            expectShownWhole(list, i, messages[i]);
        EXPECT_EQ(shownLines(list, 3).size(), 1u);
        EXPECT_TRUE(screenshot(&view, "final-report-long-lines"));
        // Made wider, the dialog wraps the lines again to the list's new width: fewer lines; the
        // selected line stays selected.
        list->SetSelection(1);
        const int narrow = list->GetClientSize().x;
        const size_t lines = shownLines(list, 2).size();
        view.SetSize(view.GetSize() + wxSize(narrow / 2, 0));
        EXPECT_TRUE(waitUntil([&] { return shownLines(list, 2).size() < lines; }, std::chrono::seconds(5)));
        EXPECT_GT(list->GetClientSize().x, narrow);
        EXPECT_TRUE(list->IsSelected(1));
        EXPECT_FALSE(list->IsSelected(0));
        for (unsigned i = 0; i < messages.size(); ++i)
            expectShownWhole(list, i, messages[i]);
        EXPECT_TRUE(screenshot(&view, "final-report-long-lines-wider"));
        press(&view, ui::kIdOk);
    };
    EXPECT_EQ(report.DoModal(), ui::kIdOk);
    desktop().windows->onModalShown = nullptr;
}

TEST(ReportDialogWindows, LongProblemsCanBeScrolledToInTheList) {
    REQUIRE_DESKTOP();
    const std::string description = "The document cannot be read by the application. It is either password-protected "
                                    "or invalid. the PDF document is damaged: object 7 is cut short at byte 1204.";
    CShowProblemDocsDialog dialog;
    dialog.AddProblem(1, CStringW((kFolder + "/docs/UNIT-4711.pdf").c_str()), CStringW(description.c_str()));
    desktop().windows->onModalShown = [&](platformui::DialogView &view) {
        settle(&view);
        auto *list = find<wxListCtrl>(&view, CShowProblemDocsDialog::kList);
        ASSERT_NE(list, nullptr);
        int columns = 0;
        for (int k = 0; k < list->GetColumnCount(); ++k) {
            EXPECT_GE(list->GetColumnWidth(k), list->GetTextExtent(list->GetItemText(0, k)).x) << k;
            columns += list->GetColumnWidth(k);
        }
        // Wider than the list, which scrolls sideways to the end of the last column's text.
        EXPECT_GT(columns, list->GetClientSize().x);
        const int last = list->GetColumnCount() - 1;
        const int textEnd = columns - list->GetColumnWidth(last) + list->GetTextExtent(list->GetItemText(0, last)).x;
        int unitX = 0, unitY = 0;
        list->GetScrollPixelsPerUnit(&unitX, &unitY);
        ASSERT_GT(unitX, 0);
        EXPECT_GE(list->GetScrollRange(wxHORIZONTAL) * unitX, textEnd);
        EXPECT_TRUE(screenshot(&view, "problem-documents-long-description"));
        list->Scroll(list->GetScrollRange(wxHORIZONTAL), 0);
        list->Refresh(); // the heading follows a user's scrolling by itself, not this one
        EXPECT_TRUE(screenshot(&view, "problem-documents-long-description-scrolled"));
        press(&view, ui::kIdCancel);
    };
    EXPECT_EQ(dialog.DoModal(), ui::kIdCancel);
    desktop().windows->onModalShown = nullptr;
}

} // namespace

// The heading's bold, larger font needs more height than the plain label: the control is given
// all of it. Descenders reach to the bottom of the text's height.
void expectHeadingShownWhole(const std::string &picture) {
    CShowErrorsDialog report;
    report.SetSummary(u"Number of emails sent: 2 out of 3 (typing, gjpqy)");
    report.AddMessage(u"short");
    bool seen = false;
    desktop().windows->onModalShown = [&](platformui::DialogView &view) {
        settle(&view);
        wxWindow *heading = find(&view, CShowErrorsDialog::kSummary);
        ASSERT_NE(heading, nullptr);
        EXPECT_EQ(heading->GetFont().GetWeight(), wxFONTWEIGHT_BOLD);
        int width = 0, height = 0, plainHeight = 0;
        heading->GetTextExtent(heading->GetLabel(), &width, &height);
        view.GetTextExtent(heading->GetLabel(), nullptr, &plainHeight);
        EXPECT_GT(height, plainHeight);
        EXPECT_GE(heading->GetSize().y, height);
        EXPECT_GE(heading->GetSize().x, width);
        EXPECT_TRUE(screenshot(&view, picture));
        seen = true;
        press(&view, ui::kIdOk);
    };
    EXPECT_EQ(report.DoModal(), ui::kIdOk);
    desktop().windows->onModalShown = nullptr;
    EXPECT_TRUE(seen);
}

TEST(ReportDialogWindows, TheHeadingIsShownWhole) {
    REQUIRE_DESKTOP();
    const char *scale = std::getenv("GDK_DPI_SCALE");
    expectHeadingShownWhole(scale ? "final-report-heading-larger-font" : "final-report-heading");
    if (scale)
        return;
    // A larger system font is chosen when the toolkit starts: a second run of this test in a
    // process of its own, with the desktop's text scaled up.
    const auto larger = vorlane::testsupport::runCommand(
        "GDK_DPI_SCALE=1.6 /proc/" + std::to_string(getpid()) +
        "/exe --gtest_filter=ReportDialogWindows.TheHeadingIsShownWhole 2>&1");
    EXPECT_EQ(larger.exit, 0) << larger.out;
    EXPECT_NE(larger.out.find("[  PASSED  ] 1 test"), std::string::npos) << larger.out;
}
