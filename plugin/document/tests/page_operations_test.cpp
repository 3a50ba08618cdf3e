// Page operations, saving failures and document JavaScript on small PDFs.
#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>

#include "plugin/document/AcrobatDoc.h"
#include "plugin/document/AcrobatPage.h"
#include "plugin/document/SecuritySettings.h"
#include "plugin/document/tests/TestPdf.h"
#include "plugin/shell/HostAccess.h"
#include "plugin/shell/PathUtils.h"
#include "plugin/shell/tests/HostFixture.h"
#include "testsupport/TempFiles.h"

using namespace vorlane::testsupport;

namespace {

// write(pages) makes a PDF whose pages are 300 by 400. Each page has the text "p" plus its index
// and four annotations: a note, a link, a free text and a stamp. It records the path so TearDown
// can delete the file.
class PageOperations : public HostFixture {
protected:
    CStringW write(int pages) {
        TestPdf pdf;
        for (int i = 0; i < pages; ++i) {
            TestPdfPage page;
            // This text is what the copy cases read back to tell which source page arrived.
            page.content = TextAt(72, 700, 12, "p" + std::to_string(i));
            page.mediaBox = "[0 0 300 400]";
            page.annots = {"<< /Type /Annot /Subtype /Text /Rect [1 1 2 2] /Contents (note) >>",
                           "<< /Type /Annot /Subtype /Link /Rect [1 1 2 2] /A << /S /URI /URI (http://example.com) >> >>",
                           "<< /Type /Annot /Subtype /FreeText /Rect [1 1 2 2] /Contents (free) >>",
                           "<< /Type /Annot /Subtype /Stamp /Rect [1 1 2 2] >>"};
            pdf.pages.push_back(page);
        }
        std::string path = uniqueTempPath("ops.pdf");
        writeFile(path, pdf.bytes());
        m_files.push_back(path);
        return PosixPathToWindowsW(path);
    }
    void TearDown() override {
        for (const std::string &f : m_files)
            ::unlink(f.c_str());
    }
    std::vector<std::string> m_files;
};

} // namespace

TEST_F(PageOperations, BlankPagesAnnotationsAndCopies) {
    CAcrobatDoc empty;
    ASSERT_TRUE(empty.CreateNew());
    // ASFixed is 16.16 fixed point, so 612 << 16 stands for 612 units of width.
    ASSERT_TRUE(empty.InsertBlankPage(5));
    CAcrobatPage page;
    ASSERT_TRUE(empty.AcquirePage(page, 0));
    ASFixedRect box{};
    ASSERT_TRUE(page.GetMediaBox(box));
    EXPECT_EQ(box.right - box.left, ASFixed(612 << 16));
    EXPECT_EQ(box.top - box.bottom, ASFixed(828 << 16));
    page.Release();

    CAcrobatDoc doc;
    ASSERT_TRUE(doc.Open(write(3)));
    // The blank page goes after page 0, so it lands at index 1, and it has the 300-unit width of
    // that page.
    ASSERT_TRUE(doc.InsertBlankPage(0)); // takes the crop box of the page it follows
    ASSERT_EQ(doc.GetNumPages(), 4);
    ASSERT_TRUE(doc.AcquirePage(page, 1));
    ASSERT_TRUE(page.GetMediaBox(box));
    EXPECT_EQ(box.right - box.left, ASFixed(300 << 16));
    EXPECT_EQ(page.GetNumAnnots(), 0);
    page.Release();

    ASSERT_TRUE(doc.RemoveTextAnnotations());
    ASSERT_TRUE(doc.AcquirePage(page, 0));
    // Page 0 started with four annotations. Its note and free text are removed, and the link and
    // the stamp keep their order.
    ASSERT_EQ(page.GetNumAnnots(), 2); // the link and the stamp stay
    EXPECT_EQ(gPDModelHFT->PDAnnotGetSubtype(page.GetAnnot(0)), gCoreHFT->ASAtomFromString("Link"));
    EXPECT_EQ(gPDModelHFT->PDAnnotGetSubtype(page.GetAnnot(1)), gCoreHFT->ASAtomFromString("Stamp"));
    page.Release();

    // Copies by options: the pages' texts say which source pages arrived.
    struct Case {
        int options;
        std::vector<int> pages;
    } cases[] = {{0x01, {0, 2, 4, 6, 8}}, {0x02, {1, 3, 5, 7, 9}}, {0x04, {9, 8, 7, 6, 5, 4, 3, 2, 1, 0}},
                 {0x05, {8, 6, 4, 2, 0}}, {0x03, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}}};
    CAcrobatDoc ten;
    ASSERT_TRUE(ten.Open(write(10)));
    for (const Case &c : cases) {
        CAcrobatDoc target;
        ASSERT_TRUE(target.CreateNew());
        ASSERT_TRUE(ten.CopyPagesTo(target, 0, 10, c.options, nullptr));
        // Deleting page 0 of the new document leaves only copies from index 0 onward. The expected
        // lists therefore assume the page it started with came before the copies.
        ASSERT_TRUE(target.DeletePages(0, 0));
        std::vector<int> got;
        // One word finder serves every page of the target and is destroyed after the loop.
        PDWordFinder finder = gPDModelHFT->PDDocCreateWordFinderUCS(target.GetDoc(), 4);
        for (int i = 0; i < target.GetNumPages(); ++i) {
            CAcrobatPage p;
            ASSERT_TRUE(target.AcquirePage(p, i));
            CStringW text;
            p.GetTextInArea(finder, ASFixedRect{}, false, text, false, 0.5);
            // A text such as "p7" gives 7 once Mid(1) drops the leading letter.
            got.push_back(std::stoi(CStringA(text).Mid(1).GetString()));
        }
        gPDModelHFT->PDWordFinderDestroy(finder);
        EXPECT_EQ(got, c.pages) << c.options;
    }
    CAcrobatDoc none;
    // Copying into a document that was never opened fails, and so does deleting from it.
    EXPECT_FALSE(ten.CopyPagesTo(none, 0, 1, 0, nullptr));
    EXPECT_FALSE(none.DeletePages(0, 0));
    // A range reaching page 9 of a four-page document fails.
    EXPECT_FALSE(doc.DeletePages(3, 9));
}

TEST_F(PageOperations, SavingFailuresAndLongPaths) {
    CAcrobatDoc none;
    EXPECT_FALSE(none.SaveAs(u"/tmp/x.pdf"));
    ASSERT_EQ(none.m_errors.GetSize(), 1);
    EXPECT_EQ(none.m_errors[0], CStringW(u"SaveAs() failed, input document is invalid."));
    EXPECT_FALSE(none.SaveAsSameVersion(u"/tmp/x.pdf"));
    // A failed save on an invalid document adds no second message, so the count stays at 1.
    EXPECT_EQ(none.m_errors.GetSize(), 1);

    CAcrobatDoc doc;
    ASSERT_TRUE(doc.Open(write(1)));
    // Missing folders are made; a path of 260 characters or more goes through a temporary file.
    std::string folder = uniqueTempPath("deep");
    std::string nested = folder + "/a/b/";
    // The padding makes the full name exactly 260 characters. Paths of that length go through a
    // temporary file, and the missing folders a and b are created.
    std::string longName = nested + std::string(260 - nested.size() - 4, 'n') + ".pdf";
    ASSERT_EQ(longName.size(), 260u);
    ASSERT_TRUE(doc.SaveAs(PosixPathToWindowsW(longName)));
    EXPECT_EQ(readFile(longName).substr(0, 5), "%PDF-");
    EXPECT_EQ(doc.m_errors.GetSize(), 0);
    std::string shortName = nested + "short.pdf";
    ASSERT_TRUE(doc.SaveAsVersion(PosixPathToWindowsW(shortName), 1, 5));
    // SaveAsVersion with 1 and 5 writes the header "%PDF-1.5".
    EXPECT_EQ(readFile(shortName).substr(0, 8), "%PDF-1.5");
    m_files.push_back(longName);
    m_files.push_back(shortName);

    // A folder that cannot be made: a failure, reported once, never success.
    std::string blocker = uniqueTempPath("file");
    // The blocker is a regular file, so a folder named sub cannot be made under it.
    writeFile(blocker, "x");
    m_files.push_back(blocker);
    EXPECT_FALSE(doc.SaveAs(PosixPathToWindowsW(blocker + "/sub/out.pdf")));
    ASSERT_EQ(doc.m_errors.GetSize(), 1);
    // This failure is reported as a PDDocSave failure, with exactly one message.
    EXPECT_EQ(doc.m_errors[0], CStringW(u"SaveAs() failed during PDDocSave call."));
    EXPECT_FALSE(doc.SaveAsSameVersion(PosixPathToWindowsW(blocker + "/sub/out.pdf")));

    // A long path that names a folder: the copy from the temporary file fails and says so.
    std::string folderName = nested + std::string(260 - nested.size(), 'f');
    ASSERT_EQ(::mkdir(folderName.c_str(), 0700), 0);
    // The earlier messages are cleared so the count of 1 belongs to this save alone.
    doc.m_errors.RemoveAll();
    EXPECT_FALSE(doc.SaveAs(PosixPathToWindowsW(folderName)));
    ASSERT_EQ(doc.m_errors.GetSize(), 1);
    CStringA message(doc.m_errors[0]);
    EXPECT_EQ(message.Find("Failed to copy "), 0) << message.GetString();
    // The failing path must appear after position 15, which is the length of "Failed to copy ".
    EXPECT_GT(message.Find(CStringA(PosixPathToWindowsW(folderName)).GetString()), 15);
    EXPECT_GT(message.Find("(error code "), 0);
    ::rmdir(folderName.c_str());
}

TEST_F(PageOperations, SecurityNeedsAPasswordAndJavaScriptIsNotRun) {
    CAcrobatDoc doc;
    ASSERT_TRUE(doc.Open(write(1)));
    CSecuritySettings open;
    // Default settings ask for nothing, so the call succeeds and leaves the document unmodified.
    EXPECT_TRUE(doc.SetStandardSecurity(open)); // nothing asked: unchanged
    EXPECT_FALSE(doc.IsModified());
    CSecuritySettings restricted;
    restricted.CanPrint = false; // but no password protection
    // A print restriction without password protection is refused.
    EXPECT_FALSE(doc.SetStandardSecurity(restricted));
    restricted.PasswordProtect = true;
    restricted.Password = "   ";
    // A password of spaces alone is refused too, and the document stays unmodified.
    EXPECT_FALSE(doc.SetStandardSecurity(restricted));
    EXPECT_FALSE(doc.IsModified());
    restricted.UseFileMapping = true;
    CStringA name;
    doc.GetFileNameA(name, true);
    // The file mapping is keyed by the document's own file name, and with it the settings are
    // accepted and mark the document modified.
    restricted.FileMapping.SetAt(name, "mapped");
    EXPECT_TRUE(doc.SetStandardSecurity(restricted));
    EXPECT_TRUE(doc.IsModified());

    // The script is not run, and the status says so.
    EXPECT_EQ(RunJavaScript(doc, u"app.alert('x');"), kCommandStatusNotRun);
}
