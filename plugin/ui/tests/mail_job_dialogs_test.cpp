// The mail job's dialogs driven directly with recording window services: the e-mail editor's
// checks, the review's edits, selection commands, sorting and exports, the progress monitor, the
// final report file and the preview's page geometry.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "plugin/mailjob/FieldExtraction.h"
#include "plugin/mailjob/MailDocumentCommand.h"
#include "plugin/shell/UiUtilities.h"
#include "plugin/ui/DocumentPreview.h"
#include "plugin/ui/EditEmailDialog.h"
#include "plugin/ui/EmailConfirmDialog.h"
#include "plugin/ui/HyperLink.h"
#include "plugin/ui/ProgressDialog.h"
#include "plugin/ui/PropPageDocProcessing.h"
#include "plugin/ui/RecordingWindowSystem.h"
#include "plugin/ui/ReportDialogs.h"
#include "plugin/ui/SettingsSheet.h"
#include "testsupport/TempFiles.h"

namespace {

// The recipient lists are turned into their text form, so tests can compare plain strings.
std::string To(const CEmailDescription &e) {
    CStringA t;
    e.GetToText(t);
    return std::string(t);
}
std::string Cc(const CEmailDescription &e) {
    CStringA t;
    e.GetCcText(t);
    return std::string(t);
}

TEST(EditEmailDialog, RecipientsAreCheckedBeforeAnyIsStored) {
    const struct {
        const char *to, *cc, *bcc;
        // An empty message marks an accepted case. Each rejected case expects exactly one box, for
        // the field found invalid.
        const char *message; // empty: accepted
    } cases[] = {
        {"   ", "", "", "Please enter a \"Mail To\" email address. Messages cannot be delivered without a valid email address."},
        {"not an address", "", "", "Invalid email address. Please enter a correct \"Mail To\" email address."},
        {"new@acme.example", "bad", "", "Invalid email address. Please enter a correct \"CC\" email address."},
        {"new@acme.example", "", "x@", "Invalid email address. Please enter a correct \"BCC\" email address."},
        {"a@acme.example; b@acme.example", "", "", ""},
        {"a@acme.example\nb@evil", "", "", "Invalid email address. Please enter a correct \"Mail To\" email address."},
    };
    for (const auto &c : cases) {
        // A fresh window system for each case keeps the recorded calls and the queued modal
        // handler to that case alone.
        ui::RecordingWindowSystem windows;
        CEmailDescription email;
        email.SetToText("old@acme.example");
        email.SetCcText("oldcc@acme.example");
        CDlgEditEmailMessage dialog;
        dialog.Email = &email;
        windows.onModal(CDlgEditEmailMessage::kTemplate, [&](ui::DialogModel &d) {
            // The To field starts with the stored recipient text.
            EXPECT_EQ(d.text(CDlgEditEmailMessage::kTo), "old@acme.example");
            d.typeText(CDlgEditEmailMessage::kTo, c.to);
            d.typeText(CDlgEditEmailMessage::kCc, c.cc);
            d.typeText(CDlgEditEmailMessage::kBcc, c.bcc);
            d.typeText(CDlgEditEmailMessage::kSubject, "  Subject  ");
            d.typeText(CDlgEditEmailMessage::kMessage, "Line 1\nLine 2");
            d.click(ui::kIdOk);
        });
        int result = dialog.DoModal();
        // Rejected input gives kIdCancel and one message box, and both stored lists stay as they
        // were.
        if (*c.message) {
            EXPECT_EQ(result, ui::kIdCancel) << c.to;
            EXPECT_EQ(windows.callsStartingWith("messageBox: "), std::vector<std::string>{std::string("messageBox: ") + c.message});
            EXPECT_EQ(To(email), "old@acme.example") << c.to; // nothing was stored
            EXPECT_EQ(Cc(email), "oldcc@acme.example");
        } else {
            EXPECT_EQ(result, ui::kIdOk);
            EXPECT_EQ(To(email), c.to); // one entry holding the whole text
            // The emptied CC field still leaves one entry, whose text is empty.
            EXPECT_EQ(email.CC.GetCount(), 1);
            EXPECT_EQ(Cc(email), "");
            // The subject is stored trimmed of its surrounding spaces.
            EXPECT_EQ(std::string(CStringA(email.Subject)), "Subject");
            EXPECT_EQ(std::string(CStringA(email.Body)), "Line 1\r\nLine 2"); // sent with CR LF, as stored
        }
    }
}

class ReviewTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The addresses are out of alphabetical order, and the document numbers run backwards:
        // e-mail 0 has doc3 and e-mail 2 has doc1. So sorting by address and sorting by document
        // give different row orders. E-mail 1 has no subject, and none of the files exist.
        const char *to[] = {"carl@acme.example", "anna@acme.example", "bob@acme.example"};
        for (int i = 0; i < 3; ++i) {
            emails[i].SetToText(to[i]);
            emails[i].Subject = i == 1 ? CStringW() : CStringW(u"Invoice");
            emails[i].File.Path = CStringW(("/nonexistent/doc" + std::to_string(3 - i) + ".pdf").c_str());
            emails[i].Password = "pw" + CStringA(std::to_string(i).c_str());
            dialog.GetEmails().Add(&emails[i]);
        }
        // Password protection is turned on, and each e-mail carries its own password, pw0 to pw2.
        config.Security.PasswordProtect = true;
        config.SecurityMethod = 1;
        dialog.SetConfiguration(&config);
        dialog.SetDisplayFlags(true, false, false);
    }
    // Returns the text of column c for every row, in the order the rows are currently displayed.
    std::vector<std::string> column(int c) {
        std::vector<std::string> out;
        for (const auto &row : dialog.control(CEmailConfirmDialog::kList).rows)
            out.push_back(row.cells[size_t(c)].text);
        return out;
    }
    ui::RecordingWindowSystem windows;
    CMailDocumentCommand config;
    CEmailDescription emails[3];
    CEmailConfirmDialog dialog;
};

TEST_F(ReviewTest, RowsIconsMasksSortingAndChecks) {
    windows.onModal(CEmailConfirmDialog::kTemplate, [&](ui::DialogModel &d) {
        EXPECT_EQ(d.state().caption, "Confirm Email Recipients - 3 document(s)");
        // The e-mail without a subject shows placeholder text and its own icon.
        EXPECT_EQ(column(1), (std::vector<std::string>{"Invoice", "No Subject", "Invoice"}));
        EXPECT_EQ(d.control(CEmailConfirmDialog::kList).rows[1].cells[1].image, CEmailConfirmDialog::kNoSubject);
        // Unreadable documents: closed padlock and "?".
        EXPECT_EQ(d.control(CEmailConfirmDialog::kList).rows[0].cells[2].image, CEmailConfirmDialog::kProtected);
        EXPECT_EQ(column(3), (std::vector<std::string>{"?", "?", "?"}));
        // Showing details adds the password column (index 6), which starts masked.
        // kRevealPasswords toggles between the masked and real values.
        d.click(CEmailConfirmDialog::kShowDetails);
        EXPECT_EQ(column(6), (std::vector<std::string>(3, CEmailConfirmDialog::kPasswordMask)));
        d.menuCommand(CEmailConfirmDialog::kRevealPasswords);
        EXPECT_EQ(column(6), (std::vector<std::string>{"pw0", "pw1", "pw2"}));
        d.menuCommand(CEmailConfirmDialog::kRevealPasswords);
        EXPECT_EQ(column(6)[0], CEmailConfirmDialog::kPasswordMask);
        d.menuCommand(CEmailConfirmDialog::kSortTo);
        EXPECT_EQ(column(0), (std::vector<std::string>{"anna@acme.example", "bob@acme.example", "carl@acme.example"}));
        // After sorting by path, row 0 is doc1, which belongs to e-mail 2.
        d.menuCommand(CEmailConfirmDialog::kSortDocument); // by the full path
        EXPECT_EQ(column(2)[0], "/nonexistent/doc1.pdf");
        d.menuCommand(CEmailConfirmDialog::kUnselectAll);
        d.checkRow(CEmailConfirmDialog::kList, 0, true); // doc1: bob
        // A row's check sets its e-mail's Skip: checking only row 0 clears Skip for e-mail 2 and
        // leaves the others skipped.
        EXPECT_FALSE(emails[2].Skip);
        EXPECT_TRUE(emails[0].Skip);
        // Only checked rows are copied, so the clipboard gets one address. Toggling then inverts
        // every check, which the Skip values after OK show.
        d.menuCommand(CEmailConfirmDialog::kCopyClipboard);
        d.menuCommand(CEmailConfirmDialog::kToggleSelection);
        d.click(ui::kIdOk);
    });
    EXPECT_EQ(dialog.DoModal(), ui::kIdOk);
    EXPECT_EQ(windows.clipboard, "bob@acme.example");
    EXPECT_TRUE(emails[2].Skip);
    EXPECT_FALSE(emails[0].Skip);
    EXPECT_FALSE(emails[1].Skip);
    EXPECT_EQ(emails[0].Subject, CStringW(u"Invoice")); // sorting never reorders the e-mails
}

// A document that goes whole to recipients on different pages is named above the list, with the
// way to avoid it: the splitting setting as the settings sheet labels it, and the page it is on.
TEST_F(ReviewTest, WarningAboveTheListNamesTheSplittingSettingAsTheSheetShowsIt) {
    CSettingsSheet sheet(&config);
    sheet.initialize();
    const std::string advice = CStringA(SplittingAdvice()).GetString();
    // The advice quotes the split control's text and the page caption as read from a real settings
    // sheet, so renaming either one keeps this comparison in step.
    EXPECT_NE(advice.find("choose \"" + sheet.docProcessing().text(CPropPageDocProcessing::kSplit) + "\" on the \"" +
                          sheet.docProcessing().caption() + "\" page of the settings."),
              std::string::npos)
        << advice;
    const struct {
        int warned;
        std::string label;
    } cases[] = {
        {1, "Warning: doc2.pdf goes whole to recipients found on different pages (splitting is off). " + advice},
        {2, "Warning: doc2.pdf and 1 more document(s) marked with the warning sign go whole to recipients found on "
            "different pages (splitting is off). " + advice},
    };
    // The same dialog runs twice. In the second case e-mails 1 and 2 are warned, and the label
    // names the first warned document (doc2, on e-mail 1) and counts the rest.
    for (const auto &c : cases) {
        for (int i = 1; i <= c.warned; ++i)
            emails[i].Warning = u"The recipients were found on different pages.";
        windows.onModal(CEmailConfirmDialog::kTemplate, [&](ui::DialogModel &d) {
            EXPECT_EQ(d.text(CEmailConfirmDialog::kLabel), c.label);
            d.click(ui::kIdCancel);
        });
        EXPECT_EQ(dialog.DoModal(), ui::kIdCancel);
    }
}

TEST_F(ReviewTest, InPlaceEditsAreCheckedAndExportsReportEmptySelections) {
    vorlane::testsupport::TempFile text("addresses.txt");
    // One save choice is queued for each of the two exports.
    windows.saveChoices.push_back(text.path());
    windows.saveChoices.push_back(text.path());
    windows.onModal(CEmailConfirmDialog::kTemplate, [&](ui::DialogModel &d) {
        // An empty edit and an edit without an address are each rejected with a message. The
        // cancelled edit that follows changes nothing.
        d.editLabel(CEmailConfirmDialog::kList, 0, "", false);
        d.editLabel(CEmailConfirmDialog::kList, 0, "no address here", false);
        d.editLabel(CEmailConfirmDialog::kList, 0, "dora@acme.example", true); // cancelled
        EXPECT_EQ(To(emails[0]), "carl@acme.example");
        // An accepted edit is trimmed and stored in the e-mail's To list as well as in the row.
        d.editLabel(CEmailConfirmDialog::kList, 0, " dora@acme.example ", false);
        EXPECT_EQ(To(emails[0]), "dora@acme.example");
        EXPECT_EQ(column(0)[0], "dora@acme.example");
        d.menuCommand(CEmailConfirmDialog::kExportText);
        d.menuCommand(CEmailConfirmDialog::kUnselectAll);
        d.menuCommand(CEmailConfirmDialog::kExportText);
        d.menuCommand(CEmailConfirmDialog::kCopyClipboard);
        d.click(ui::kIdCancel);
    });
    EXPECT_EQ(dialog.DoModal(), ui::kIdCancel);
    // The exported text is opened for the user; without an opener program that is said too.
    auto boxes = windows.callsStartingWith("messageBox: ");
    // Boxes reporting that the exported file could not be opened are dropped, so the comparison
    // does not depend on an opener program being present.
    std::erase_if(boxes, [](const std::string &box) { return box.rfind("messageBox: Cannot open ", 0) == 0; });
    EXPECT_EQ(boxes,
              (std::vector<std::string>{
                  "messageBox: Please enter a \"Mail To\" email address. Messages cannot be delivered without a valid email address.",
                  "messageBox: Invalid email address. Please enter a correct \"Mail To\" email address.",
                  "messageBox: No emails are selected. Please select at least one record.",
                  "messageBox: No emails are copied to the clipboard. Please select at least one record."}));
    std::ifstream in(text.path(), std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    EXPECT_EQ(bytes.str(), ""); // the second export wrote an empty file
}

TEST(ProgressMonitor, CountsAndCancel) {
    ui::RecordingWindowSystem windows;
    CDesktopMonitor idle;
    EXPECT_FALSE(idle.IsCancelled()); // never created: no window, not cancelled
    CDesktopMonitor monitor;
    monitor.Create();
    // Create builds the window without showing it.
    EXPECT_FALSE(windows.modelessShown(*monitor.Dialog()));
    EXPECT_EQ(monitor.Dialog()->text(CDlgProgressMonitor::kStatus), "Processing...");
    EXPECT_EQ(monitor.Dialog()->text(CDlgProgressMonitor::kCounter), "Number of documents processed: 0.");
    EXPECT_EQ(monitor.Dialog()->control(CDlgProgressMonitor::kBar).value, 1);
    monitor.Show();
    monitor.SetRange(3);
    monitor.SetProgress(7); // past the end: the bar stays at its end
    EXPECT_EQ(monitor.Dialog()->control(CDlgProgressMonitor::kBar).value, 3);
    // onPump runs while the monitor processes window messages. The Cancel click made there is what
    // IsCancelled reports, so IsCancelled processes messages before it answers.
    windows.onPump = [&] { monitor.Dialog()->click(ui::kIdCancel); };
    EXPECT_TRUE(monitor.IsCancelled());
    // After cancelling, status text updates no longer change the window.
    monitor.SetStatusText("later");
    EXPECT_EQ(monitor.Dialog()->text(CDlgProgressMonitor::kStatus), "Processing...");
}

TEST(ShowErrorsDialog, ReportFileAndEmptyList) {
    ui::RecordingWindowSystem windows;
    CShowErrorsDialog report;
    report.SetSummary(u"Number of emails sent: 2");
    windows.onModal(CShowErrorsDialog::kTemplate, [](ui::DialogModel &d) {
        // With no messages added, the list shows the success line.
        EXPECT_EQ(d.control(CShowErrorsDialog::kMessages).items,
                  std::vector<std::string>{"Operation has been completed successfully."});
    });
    report.DoModal();
    report.AddMessage(u"first");
    report.AddMessage(u"second");
    vorlane::testsupport::TempFile file("report.txt");
    // SaveReport writes a heading, the summary and then the messages numbered from 1, with every
    // line ended by CR LF.
    ASSERT_TRUE(report.SaveReport(CStringW(file.path().c_str())));
    std::ifstream in(file.path(), std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    EXPECT_EQ(bytes.str(), "DISPATCHERY PLUG-IN ERROR REPORT:\r\n\r\n\r\nNumber of emails sent: 2\r\n\r\n\r\n\r\n1: first\r\n2: second\r\n");
}

TEST(ShowProblemDocsDialog, TheTextBelowTheListIsTheSelectedRowsProblem) {
    ui::RecordingWindowSystem windows;
    CShowProblemDocsDialog problems;
    problems.AddProblem(1, u"/docs/a.pdf", u"damaged");
    problems.AddProblem(0, u"/docs/b.pdf", u"\"Mail-To\" e-mail address is not found.");
    // A problem without a path shows only its problem text below the list.
    problems.AddProblem(0, u"", u"no file");
    windows.onModal(CShowProblemDocsDialog::kTemplate, [](ui::DialogModel &d) {
        const int list = CShowProblemDocsDialog::kList, detail = CShowProblemDocsDialog::kDetail;
        // At first the first row is selected, in the list too, and its problem shows.
        EXPECT_EQ(d.control(list).selection, 0);
        EXPECT_TRUE(d.control(list).rows[0].selected);
        EXPECT_EQ(d.text(detail), "/docs/a.pdf\ndamaged");
        const struct {
            std::vector<int> rows;
            const char *detail;
        } cases[] = {
            {{1}, "/docs/b.pdf\n\"Mail-To\" e-mail address is not found."},
            {{2}, "no file"},
            {{0, 2}, "/docs/a.pdf\ndamaged"}, // several rows: the first of them
            {{}, ""},
        };
        for (const auto &c : cases) {
            d.selectRows(list, c.rows);
            // The selection follows the first selected row, or -1 when no row is selected, and the
            // detail text follows the selection.
            EXPECT_EQ(d.control(list).selection, c.rows.empty() ? -1 : c.rows.front());
            EXPECT_EQ(d.text(detail), c.detail);
        }
        d.click(ui::kIdOk);
    });
    EXPECT_EQ(problems.DoModal(), ui::kIdOk);
}

TEST(PageView, GeometryFitsTheWidthAndScrollsAlongTheLength) {
    // Values are shifted left by 16 into fixed point with 16 fraction bits. This is a 612 by 792
    // page with its top at 792.
    ASFixedRect letter{0, 792 << 16, 612 << 16, 0};
    // 612 x 792 points in a 612 x 396 view: half the page is visible.
    PageViewGeometry top = ComputePageView(letter, 0, 612, 396, 0, 1);
    EXPECT_DOUBLE_EQ(top.visibleFraction, 0.5);
    // At scroll position 0 the visible region starts at the page top, 792. At position 1 it starts
    // at 396, showing the lower half.
    EXPECT_EQ(top.region.top, 792 << 16);
    PageViewGeometry bottom = ComputePageView(letter, 0, 612, 396, 1, 1);
    EXPECT_EQ(bottom.region.top, 396 << 16);
    // A page that fits whole has nothing to scroll.
    EXPECT_DOUBLE_EQ(ComputePageView(letter, 0, 612, 1000, 0.7, 1).visibleFraction, 1.0);
    // Turned by 90 degrees it scrolls along its width.
    PageViewGeometry turned = ComputePageView(letter, 90, 792, 306, 1, 1);
    EXPECT_DOUBLE_EQ(turned.visibleFraction, 0.5);
    EXPECT_EQ(turned.region.left, 306 << 16);
}

TEST(HyperLink, OpenErrorTexts) {
    // Code 2 has its own text. Unknown codes show their number in the text. Opening a missing file
    // returns 2.
    EXPECT_EQ(std::string(CHyperLink::OpenErrorText(2)), "Unable to open hyperlink:\n\nThe specified file was not found.");
    EXPECT_EQ(std::string(CHyperLink::OpenErrorText(99)), "Unable to open hyperlink:\n\nUnknown Error (99) occurred.");
    EXPECT_EQ(CHyperLink::OpenTarget("/nonexistent/file.htm"), 2);
}

} // namespace

namespace {

TEST_F(ReviewTest, WindowSizeIsKeptAndUncheckedCopiesAreCounted) {
    // The saved size is static, so it carries from one dialog to the next.
    CEmailConfirmDialog::SavedWidth = 300;
    CEmailConfirmDialog::SavedHeight = 200;
    windows.screenWidth = 1280;
    windows.screenHeight = 1024;
    windows.folderChoices = {"/nonexistent-target", "/nonexistent-target"};
    windows.onModal(CEmailConfirmDialog::kTemplate, [&](ui::DialogModel &d) {
        // Smaller than half the screen: half the screen.
        EXPECT_EQ(d.state().pixelWidth, 640);
        EXPECT_EQ(d.state().pixelHeight, 512);
        d.click(CEmailConfirmDialog::kCopyUnchecked); // nothing unchecked
        d.checkRow(CEmailConfirmDialog::kList, 2, false);
        d.click(CEmailConfirmDialog::kCopyUnchecked); // the document is not there: 0 of 1
        // The size at close is saved in the statics, and the next dialog opens at 1000 wide.
        d.resize(1000, 700);
        d.click(ui::kIdOk);
    });
    dialog.DoModal();
    EXPECT_EQ(windows.callsStartingWith("messageBox"),
              (std::vector<std::string>{"messageBox: There are no unchecked files in the current set of files.",
                                        "messageBox: 0 file(s) have been copied (out of 1 unchecked file(s))."}));
    EXPECT_EQ(CEmailConfirmDialog::SavedWidth, 1000);
    EXPECT_EQ(CEmailConfirmDialog::SavedHeight, 700);
    CEmailConfirmDialog next;
    windows.onModal(CEmailConfirmDialog::kTemplate, [&](ui::DialogModel &d) { EXPECT_EQ(d.state().pixelWidth, 1000); });
    next.DoModal();
    // The statics outlive this test, so they are set back to 800 by 500 for the tests that follow.
    CEmailConfirmDialog::SavedWidth = 800;
    CEmailConfirmDialog::SavedHeight = 500;
}

// A dialog with one hyperlink control, id 7. The control's text is empty and its target is a
// missing file. OnInitDialog attaches the CHyperLink to that control with underline mode 1.
class LinkDialog : public ui::DialogModel {
public:
    LinkDialog() : DialogModel(makeTemplate()) {}
    void OnInitDialog() override {
        link.Attach(*this, 7);
        link.SetUnderlineMode(1);
    }
    CHyperLink link;

private:
    static hostwin::DialogTemplate makeTemplate() {
        hostwin::DialogTemplate t;
        t.id = 777;
        t.controls = {ui::MakeControl(7, hostwin::ControlKind::Hyperlink, "", hostwin::kCentred)};
        t.controls[0].target = "/nonexistent/guide.htm";
        return t;
    }
};

TEST(HyperLink, TextFromTargetHoverAndAFailedOpen) {
    ui::RecordingWindowSystem windows;
    LinkDialog dialog;
    windows.onModal(777, [&](ui::DialogModel &d) {
        EXPECT_EQ(d.text(7), "/nonexistent/guide.htm"); // an empty text shows the target
        // A mouse move over the control, with its flag set, puts the link into the hovering state.
        d.handle([] {
            ui::Event e(ui::EventKind::MouseMove, 7);
            e.flag = true;
            return e;
        }());
        EXPECT_TRUE(dialog.link.IsHovering());
        EXPECT_EQ(d.control(7).underline, 1); // hovering changes the colour only
        // Opening the missing target fails. The link is not marked visited and stops hovering, and
        // a beep and the error box follow.
        d.click(7);
        EXPECT_FALSE(dialog.link.IsVisited());
        EXPECT_FALSE(dialog.link.IsHovering());
    });
    dialog.DoModal();
    EXPECT_EQ(windows.calls, (std::vector<std::string>{"runModal: 777", "beep",
                                                       "messageBox: Unable to open hyperlink:\n\nThe specified file was not found."}));
}

} // namespace

namespace {

TEST_F(ReviewTest, ClipboardJoinsOnlyAfterText) {
    // Only e-mail 1 keeps its address; the other two have an empty To text.
    emails[0].SetToText("");
    emails[2].SetToText("");
    windows.onModal(CEmailConfirmDialog::kTemplate, [&](ui::DialogModel &d) {
        // With every row checked, only the non-empty address is copied, and the ';' separator
        // follows it.
        d.menuCommand(CEmailConfirmDialog::kCopyClipboard);
        d.checkRow(CEmailConfirmDialog::kList, 0, false);
        d.checkRow(CEmailConfirmDialog::kList, 1, false);
        d.menuCommand(CEmailConfirmDialog::kCopyClipboard); // only an empty text: nothing to copy
    });
    dialog.DoModal();
    EXPECT_EQ(windows.callsStartingWith("clipboard: "), std::vector<std::string>{"clipboard: anna@acme.example;"});
    // Only the second copy, where just an empty text is checked, raises a message box.
    EXPECT_EQ(windows.callsStartingWith("messageBox: ").size(), 1u);
}

} // namespace
