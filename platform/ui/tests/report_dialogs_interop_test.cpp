// The report dialogs as windows under a private X display: the problem list's selection made
// with the keyboard and the pointer.
#include "platform/ui/tests/DesktopTestSupport.h"

#include <wx/uiaction.h>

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

} // namespace
