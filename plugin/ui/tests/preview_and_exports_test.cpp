// The document preview over a real document (page numbers, scrolling, rotated pages, rendering),
// and the file exports of the review and the problem-documents dialog.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include "plugin/document/tests/TestPdf.h"
#include "plugin/mailjob/MailDocumentCommand.h"
#include "plugin/shell/DispatcheryApp.h"
#include "plugin/shell/tests/HostFixture.h"
#include "plugin/ui/DocumentPreview.h"
#include "plugin/ui/EditEmailDialog.h"
#include "plugin/ui/EmailConfirmDialog.h"
#include "plugin/ui/RecordingWindowSystem.h"
#include "plugin/ui/ReportDialogs.h"
#include "testsupport/Process.h"

namespace {

using vorlane::testsupport::runCommand;

class PreviewTest : public HostFixture {
protected:
    void SetUp() override {
        HostFixture::SetUp();
        // mkdtemp replaces the trailing XXXXXX in place, so the pattern must be a writable array
        // and not a string literal; each test gets its own folder, and TearDown removes it.
        char pattern[] = "/tmp/dispatchery-preview-XXXXXX";
        folder = ::mkdtemp(pattern);
        TestPdf pdf;
        // Three pages, the second turned by 90 degrees, so page 2 tests the rotated layout while
        // pages 1 and 3 share the plain one.
        for (int rotate : {0, 90, 0}) {
            TestPdfPage page;
            page.rotate = rotate;
            // PDF coordinates start at the bottom left, so a 612 by 396 rectangle from the origin
            // covers the lower half of a 612 by 792 page, the size the visible-fraction checks
            // below assume.
            page.content = "0 0 0 rg 0 0 612 396 re f\n"; // the lower half black
            pdf.pages.push_back(page);
        }
        // The temporary stream is flushed and closed at the end of the statement, so the file is
        // complete before anything opens it.
        std::ofstream(folder + "/doc.pdf", std::ios::binary) << pdf.bytes();
        email.SetToText("anna@acme.example");
        email.File.Path = CStringW((folder + "/doc.pdf").c_str());
    }
    void TearDown() override {
        host.unloadPlugIns();
        runCommand("rm -rf '" + folder + "'");
    }
    std::string folder;
    CEmailDescription email;
    ui::RecordingWindowSystem windows;
};

// The share of dark pixels in the rendered view.
double DarkShare(const hostwin::PixelImage &image) {
    // Each pixel takes three bytes, and only the first byte of each is compared; a value below 64
    // counts as dark. For example, a 2 by 1 image whose first bytes are 10 and 200 gives 0.5.
    size_t dark = 0, n = size_t(image.width) * size_t(image.height);
    for (size_t i = 0; i < n; ++i)
        dark += image.rgb[i * 3] < 64;
    return double(dark) / double(n);
}

TEST_F(PreviewTest, PagesScrollAndRenderThroughTheHost) {
    CDlgDocumentPreview preview;
    preview.Email = &email;
    // onModal tells the recording window system what to do when a dialog of that template runs;
    // this handler drives the preview from inside the DoModal call at the end of the test.
    windows.onModal(CDlgDocumentPreview::kTemplate, [&](ui::DialogModel &d) {
        auto &p = static_cast<CDlgDocumentPreview &>(d);
        EXPECT_EQ(p.text(CDlgDocumentPreview::kFileName), "doc.pdf");
        EXPECT_EQ(p.text(CDlgDocumentPreview::kPageCount), "of 3 page(s)");
        EXPECT_EQ(p.text(CDlgDocumentPreview::kPageNumber), "1");
        hostwin::PixelImage image;
        // A view half as tall as the page is wide: the top half of page 1 is white.
        ASSERT_TRUE(p.renderPage(CDlgDocumentPreview::kPageView, 400, 259, image));
        EXPECT_LT(DarkShare(image), 0.05);
        // The page is scaled to the 400-pixel width, so its 792 points become 400 × 792 / 612 ≈
        // 517.6 pixels; a 259-pixel view shows 259 / 517.6 ≈ 0.5 of it, hence the 0.5 fraction and
        // the thumb size of 50.
        EXPECT_NEAR(p.VisibleFraction(), 0.5, 0.01);
        EXPECT_EQ(p.control(CDlgDocumentPreview::kScrollBar).pageSize, 50); // the thumb shows the visible share
        // Scrolling to the bottom moves the view onto the lower half of the page, which holds the
        // black rectangle.
        p.scroll(CDlgDocumentPreview::kScrollBar, hostwin::kBottom);
        EXPECT_DOUBLE_EQ(p.ScrollFraction(), 1.0);
        ASSERT_TRUE(p.renderPage(CDlgDocumentPreview::kPageView, 400, 259, image));
        EXPECT_GT(DarkShare(image), 0.95); // the lower half
        // Typed page numbers are one-based, so "3" selects index 2.
        p.typeText(CDlgDocumentPreview::kPageNumber, "3");
        EXPECT_EQ(p.PageIndex(), 2);
        EXPECT_DOUBLE_EQ(p.ScrollFraction(), 0.0); // a new page starts at its top
        // Numbers out of range, 0 before the first page and 4 past the third, fall back to page 1;
        // they are not kept, and 4 is not clamped to the last page.
        for (const char *bad : {"0", "4"}) {
            p.typeText(CDlgDocumentPreview::kPageNumber, bad);
            EXPECT_EQ(p.text(CDlgDocumentPreview::kPageNumber), "1") << bad;
            EXPECT_EQ(p.PageIndex(), 0) << bad;
        }
        // One wheel notch of 120 moves the view by 0.12 of the page; the larger backward turn
        // stops at 0 and does not go negative.
        p.wheel(120);
        EXPECT_NEAR(p.ScrollFraction(), 0.12, 1e-9);
        p.wheel(-600);
        EXPECT_DOUBLE_EQ(p.ScrollFraction(), 0.0);
        // A line step moves 0.05 of the page, here from the top to 0.05.
        p.scroll(CDlgDocumentPreview::kScrollBar, hostwin::kLineDown);
        EXPECT_NEAR(p.ScrollFraction(), 0.05, 1e-9);
        // The turned page scrolls along its width and fills the view's width.
        p.typeText(CDlgDocumentPreview::kPageNumber, "2");
        // On the turned page the sides swap, so it is 792 wide and 612 tall. At 400 pixels wide it
        // is 612 × 400 / 792 ≈ 309 pixels tall, and a 200-pixel view shows 200 / 309 ≈ 0.65 of it.
        ASSERT_TRUE(p.renderPage(CDlgDocumentPreview::kPageView, 400, 200, image));
        EXPECT_NEAR(p.VisibleFraction(), 200.0 / 400.0 * 792.0 / 612.0, 0.01);
        // The two editor handlers registered after this one are used in order: the first click
        // meets the one that cancels, which leaves Modified false, and the second meets the one
        // that presses OK.
        d.click(CDlgDocumentPreview::kEditEmail);
        EXPECT_FALSE(p.Modified); // the editor was cancelled
        d.click(CDlgDocumentPreview::kEditEmail);
        EXPECT_TRUE(p.Modified);
        d.click(ui::kIdOk);
    });
    windows.onModal(CDlgEditEmailMessage::kTemplate, [](ui::DialogModel &d) { d.click(ui::kIdCancel); });
    windows.onModal(CDlgEditEmailMessage::kTemplate, [](ui::DialogModel &d) { d.click(ui::kIdOk); });
    EXPECT_EQ(preview.DoModal(), ui::kIdOk);
}

TEST_F(PreviewTest, MissingDocumentShowsNoPageAndOpenInBrowserCloses) {
    email.File.Path = u"/nonexistent/gone.pdf";
    CDlgDocumentPreview preview;
    preview.Email = &email;
    windows.onModal(CDlgDocumentPreview::kTemplate, [](ui::DialogModel &d) {
        hostwin::PixelImage image;
        // With no file there is nothing to draw, so renderPage reports failure, and the page
        // controls are disabled and empty.
        EXPECT_FALSE(d.renderPage(CDlgDocumentPreview::kPageView, 100, 100, image));
        EXPECT_FALSE(d.isEnabled(CDlgDocumentPreview::kPageNumber));
        EXPECT_FALSE(d.isEnabled(CDlgDocumentPreview::kSpin));
        EXPECT_EQ(d.text(CDlgDocumentPreview::kFileName), "gone.pdf: the document does not exist.");
        EXPECT_EQ(d.text(CDlgDocumentPreview::kPageCount), "");
        EXPECT_EQ(d.text(CDlgDocumentPreview::kPageNumber), "");
        // The browser button ends the dialog, and the DoModal below returns OK.
        d.click(CDlgDocumentPreview::kOpenInBrowser);
    });
    EXPECT_EQ(preview.DoModal(), ui::kIdOk);
}

TEST_F(PreviewTest, UnreadableDocumentIsSaidToBeUnreadable) {
    // A text file under a .pdf name gives a document that exists but cannot be parsed.
    std::ofstream(folder + "/broken.pdf") << "not a PDF at all";
    email.File.Path = CStringW((folder + "/broken.pdf").c_str());
    CDlgDocumentPreview preview;
    preview.Email = &email;
    windows.onModal(CDlgDocumentPreview::kTemplate, [](ui::DialogModel &d) {
        EXPECT_EQ(d.text(CDlgDocumentPreview::kFileName),
                  "broken.pdf: the document cannot be read (it is either password-protected or invalid).");
        EXPECT_EQ(d.text(CDlgDocumentPreview::kPageCount), ""); // not the template's "of N"
        EXPECT_EQ(d.text(CDlgDocumentPreview::kPageNumber), "");
        EXPECT_FALSE(d.isEnabled(CDlgDocumentPreview::kPageNumber));
        d.click(ui::kIdOk);
    });
    EXPECT_EQ(preview.DoModal(), ui::kIdOk);
}

TEST_F(PreviewTest, ExportsNameFilesUniquelyInsideTheFolder) {
    CMailDocumentCommand config;
    std::string out = folder + "/out";
    ::mkdir(out.c_str(), 0700);
    CStringA first, second, odd;
    // The index is zero-based and shows one-based in the name, so index 0 gives "Message 1". The
    // second save of the same message finds that name taken and adds " (1)" instead of
    // overwriting.
    ASSERT_TRUE(SaveEmailAsEml(&config, email, 0, out.c_str(), false, &first));
    ASSERT_TRUE(SaveEmailAsEml(&config, email, 0, out.c_str(), false, &second));
    EXPECT_EQ(std::string(first), out + "/Message 1, to anna@acme.example.eml");
    EXPECT_EQ(std::string(second), out + "/Message 1, to anna@acme.example (1).eml");
    CEmailDescription hostile = email;
    // The recipient holds path separators and parent references, yet the resulting name must stay
    // a single entry inside out, with no slash and no "..".
    hostile.SetToText("../../x/..\\y:z@acme.example");
    ASSERT_TRUE(SaveEmailAsEml(&config, hostile, 1, out.c_str(), false, &odd));
    std::string name = std::string(odd).substr(out.size() + 1);
    EXPECT_EQ(name.find('/'), std::string::npos) << name;
    EXPECT_EQ(name.find(".."), std::string::npos) << name;
    // Three files: the two saves of the first message plus the one with the odd recipient.
    EXPECT_EQ(runCommand("ls '" + out + "' | wc -l").out, "3\n");
    // An attachment that cannot be read writes nothing.
    config.FileAttachments.Add(CFileAttachment(u"/nonexistent/terms.pdf", u""));
    // An attachment that cannot be read makes the export fail before any file is created, so the
    // count stays at three.
    EXPECT_FALSE(SaveEmailAsEml(&config, email, 5, out.c_str(), false));
    EXPECT_EQ(runCommand("ls '" + out + "' | wc -l").out, "3\n");
}

TEST_F(PreviewTest, ExportedEmlHasAFromFieldAndAddressListsOtherReadersTake) {
    CMailDocumentCommand config;
    // The sender name and address of the server settings become the From field.
    config.EmailServer.EmailAddress = u"billing@vendor.example";
    config.EmailServer.Name = u"Billing";
    std::string out = folder + "/eml";
    ::mkdir(out.c_str(), 0700);
    CEmailDescription several = email;
    // To is separated by a semicolon and Cc by a comma and blank; both must be written as address
    // lists the parser splits into two entries each.
    several.SetToText("anna@acme.example;bob@acme.example");
    several.SetCcText("carl@acme.example, dora@acme.example");
    CStringA path;
    ASSERT_TRUE(SaveEmailAsEml(&config, several, 0, out.c_str(), false, &path));
    // python3's email package, with its strict address parser, reads the fields.
    const auto read = runCommand("/usr/bin/python3 -c \"import email, email.policy, sys; "
                                 "m = email.message_from_binary_file(open(sys.argv[1], 'rb'), policy=email.policy.default); "
                                 "print([a.addr_spec for a in m['to'].addresses]); print([a.addr_spec for a in m['cc'].addresses]); "
                                 "print(m['from'].addresses[0].display_name, m['from'].addresses[0].addr_spec)\" '" +
                                 std::string(path) + "'");
    EXPECT_EQ(read.out, "['anna@acme.example', 'bob@acme.example']\n['carl@acme.example', 'dora@acme.example']\n"
                        "Billing billing@vendor.example\n")
        << read.out;
}

TEST_F(PreviewTest, ProblemFilesAreCopiedWithoutOverwriting) {
    std::string a = folder + "/a", b = folder + "/b", to = folder + "/to";
    for (const std::string &d : {a, b, to})
        ::mkdir(d.c_str(), 0700);
    std::ofstream(a + "/same.pdf") << "first";
    std::ofstream(b + "/same.pdf") << "second";
    CShowProblemDocsDialog dialog;
    // The first argument picks the row icon: 1 gives image 0, marked as an error, and 0 gives
    // image 1, marked as a warning, as the row checks below show.
    dialog.AddProblem(1, CStringW((a + "/same.pdf").c_str()), u"broken");
    dialog.AddProblem(0, CStringW((b + "/same.pdf").c_str()), u"no recipient");
    // A problem without a file is listed but has nothing to copy, so the message counts 2 out of 2
    // and not out of 3.
    dialog.AddProblem(0, CStringW(), u"no file");
    // The folder picker answers with this folder when Copy asks where to copy.
    windows.folderChoices.push_back(to);
    windows.onModal(CShowProblemDocsDialog::kTemplate, [](ui::DialogModel &d) {
        const auto &rows = d.control(CShowProblemDocsDialog::kList).rows;
        ASSERT_EQ(rows.size(), 3u);
        EXPECT_EQ(rows[0].cells[0].image, 0); // error
        EXPECT_EQ(rows[1].cells[0].image, 1); // warning
        d.click(CShowProblemDocsDialog::kCopy);
        d.click(ui::kIdCancel);
    });
    EXPECT_EQ(dialog.DoModal(), ui::kIdCancel);
    EXPECT_EQ(windows.callsStartingWith("messageBox"),
              std::vector<std::string>{"messageBox: 2 file(s) have been copied (out of 2 file(s))."});
    // Both sources are named same.pdf; the second copy gets the suffix _1 instead of replacing the
    // first, so both contents come back in order.
    EXPECT_EQ(runCommand("cat '" + to + "/same.pdf' '" + to + "/same_1.pdf'").out, "firstsecond");
}

} // namespace
