// The document and page wrappers on small hand-written PDFs: opening, information, labels,
// page text in areas, annotation texts, rotation, and the blank test.
#include <gtest/gtest.h>

#include "plugin/document/AcrobatDoc.h"
#include "plugin/document/AcrobatPage.h"
#include "plugin/document/tests/FixedPoint.h"
#include "plugin/document/tests/TestPdf.h"
#include "plugin/shell/Cabinets.h"
#include "plugin/shell/HostAccess.h"
#include "plugin/shell/HostPathNames.h"
#include "plugin/shell/PathUtils.h"
#include "plugin/shell/tests/HostFixture.h"
#include "testsupport/TempFiles.h"

using namespace vorlane::testsupport;

namespace {

// Writes sample PDFs to temporary files that are removed after each test.
class DocumentFixture : public HostFixture {
protected:
    CStringW write(const TestPdf &pdf) {
        std::string path = uniqueTempPath("doc.pdf");
        writeFile(path, pdf.bytes());
        m_files.push_back(path);
        // Returns the path in Windows form because the document wrappers take that form.
        return PosixPathToWindowsW(path);
    }
    void TearDown() override {
        for (const std::string &f : m_files)
            ::unlink(f.c_str());
    }

    // Three pages: text with three annotations, a page rotated 90 with one word, and a page filled
    // black. The title is a hex string, the author a literal string and the subject empty.
    static TestPdf sample() {
        TestPdf pdf;
        TestPdfPage first;
        // "Right" sits at x 300 on the same baseline as "Hello world", so the text reading has to
        // decide whether it joins that line.
        first.content = TextAt(72, 700, 12, "Hello world") + TextAt(300, 700, 12, "Right") + TextAt(72, 650, 12, "Second line");
        // The Square annotation has both a subject and contents, which the annotation-text tests
        // read in that order.
        first.annots = {"<< /Type /Annot /Subtype /Text /Rect [100 100 120 120] /Contents (A) >>",
                        "<< /Type /Annot /Subtype /FreeText /Rect [400 400 500 420] /Contents (Free) >>",
                        "<< /Type /Annot /Subtype /Square /Rect [500 700 520 720] /Subj (S) /Contents (B) >>"};
        TestPdfPage rotated;
        rotated.rotate = 90;
        rotated.content = TextAt(100, 500, 14, "Turned");
        TestPdfPage black;
        black.content = "0 g 0 0 612 792 re f\n";
        pdf.pages = {first, rotated, black};
        pdf.info = "<< /Title <FEFF0047007200FC006E> /Author (Ann) /Subject () >>";
        // Pages 0 and 1 use lower-case roman numerals; from page 2 the labels are decimal with
        // prefix "A-" starting at 5.
        pdf.pageLabels = "<< /Nums [0 << /S /r >> 2 << /S /D /P (A-) /St 5 >>] >>";
        return pdf;
    }

    std::vector<std::string> m_files;
};

} // namespace

TEST_F(DocumentFixture, OpenCloseCreateAndInformation) {
    CAcrobatDoc doc;
    // A failed open leaves the wrapper with zero pages.
    EXPECT_FALSE(doc.Open(u"\\nonexistent\\file.pdf"));
    EXPECT_EQ(doc.GetNumPages(), 0);
    CStringW path = write(sample());
    ASSERT_TRUE(doc.Open(path));
    EXPECT_TRUE(doc.IsOwned());
    EXPECT_EQ(doc.GetNumPages(), 3);
    ASSERT_TRUE(doc.Open(path)); // the first document is closed first
    ASInt16 major, minor;
    ASSERT_TRUE(doc.GetVersion(major, minor));
    // Version 1.6 is checked as major*10+minor, here 1*10+6.
    EXPECT_EQ(major * 10 + minor, 16);

    CStringA author;
    EXPECT_TRUE(doc.GetDocInfoA("Author", author));
    EXPECT_EQ(author, CStringA("Ann"));
    // The subject exists but is empty, and that reads as not found.
    EXPECT_FALSE(doc.GetDocInfoA("Subject", author));
    EXPECT_FALSE(doc.GetDocInfoA("Keywords", author));
    // A failed lookup leaves the output empty rather than keeping the last value.
    EXPECT_TRUE(author.IsEmpty());
    CStringW title;
    EXPECT_TRUE(doc.GetDocInfoW("Title", title));
    EXPECT_EQ(title, CStringW(u"Gr\u00fcn"));
    EXPECT_FALSE(doc.IsModified());
    EXPECT_TRUE(doc.SetDocInfo("Keywords", "k1 k2"));
    EXPECT_TRUE(doc.IsModified());

    CStringW label;
    EXPECT_TRUE(doc.GetPageLabel(1, label));
    // Index 1 under the roman range gives "ii"; index 2 starts the decimal range, so its label is
    // the prefix plus the start value, "A-5".
    EXPECT_EQ(label, CStringW(u"ii"));
    EXPECT_TRUE(doc.GetPageLabel(2, label));
    EXPECT_EQ(label, CStringW(u"A-5"));
    int index = 0;
    EXPECT_TRUE(doc.FindPageByLabel("A-5", index));
    EXPECT_EQ(index, 2);
    EXPECT_FALSE(doc.FindPageByLabel("nope", index));
    // A label that is not found sets the index to -1.
    EXPECT_EQ(index, -1);

    CStringW file;
    doc.GetFilePathW(file);
    EXPECT_EQ(file, path);
    doc.GetFileNameW(file, false);
    EXPECT_EQ(file, GetFileNameNoExtW(path));
    doc.m_name = u"Part 1";
    doc.GetNameW(file);
    EXPECT_EQ(file, CStringW(u"Part 1"));

    CAcrobatDoc copy;
    EXPECT_TRUE(copy.CreateNew());
    EXPECT_EQ(copy.GetNumPages(), 0);
    EXPECT_TRUE(copy.CopyDocumentProperties(doc));
    EXPECT_TRUE(copy.GetDocInfoA("Keywords", author));
    EXPECT_EQ(author, CStringA("k1 k2"));
    EXPECT_FALSE(copy.GetDocInfoA("Subject", author)); // empty values are not copied
}

TEST_F(DocumentFixture, BorrowedDocumentsStayOpenAndErrorsReachTheSink) {
    CStringW path = write(sample());
    CAcrobatDoc owner;
    ASSERT_TRUE(owner.Open(path));
    {
        // A wrapper built on another wrapper's document does not close it, as the page count read
        // afterwards shows.
        CAcrobatDoc borrower(owner.GetDoc(), true);
        EXPECT_EQ(borrower.GetNumPages(), 3);
    }
    EXPECT_EQ(owner.GetNumPages(), 3);
    CAcrobatDoc active(true); // no document window here
    EXPECT_EQ(active.GetDoc(), nullptr);
    EXPECT_EQ(active.GetNumPages(), 0);

    // Static so that the capture-free lambda assigned as the sink can reach it.
    static std::vector<CStringW> seen;
    seen.clear();
    owner.m_errorSink = [](const CStringW &text, uintptr_t user) {
        seen.push_back(text);
        EXPECT_EQ(user, 7u);
    };
    owner.m_errorSinkUserData = 7;
    owner.AddErrorA("Cannot save");
    ASSERT_EQ(owner.m_errors.GetSize(), 1);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], CStringW(u"Cannot save"));
}

TEST_F(DocumentFixture, ProgressMonitorReachesTheHost) {
    std::vector<std::string> seen;
    // Each report the host receives is recorded as text:value/duration.
    host.setProgressSink([&](const std::string &text, int value, int duration) {
        seen.push_back(text + ":" + std::to_string(value) + "/" + std::to_string(duration));
    });
    CAcrobatDoc doc;
    ASProgressMonitor monitor = doc.GetProgressMonitor();
    ASSERT_NE(monitor, nullptr);
    void *data = reinterpret_cast<void *>(doc.m_progressClientData);
    monitor->beginOperation(data);
    monitor->setDuration(3, data);
    ASText text = HostTextFromStringA("Reading pages");
    monitor->setText(text, data);
    gAcroSupportHFT->ASTextDestroy(text);
    monitor->setCurrValue(1, data);
    EXPECT_EQ(monitor->getCurrValue(data), 1);
    monitor->endOperation(data);
    // Five monitor calls give three reports: the start with no text and zeros, the value 1 of 3,
    // and the end, which shows the value at the duration.
    EXPECT_EQ(seen, (std::vector<std::string>{":0/0", "Reading pages:1/3", "Reading pages:3/3"}));
    ASProgressMonitorRec own;
    doc.m_progressMonitor = &own;
    EXPECT_EQ(doc.GetProgressMonitor(), &own);
}

TEST_F(DocumentFixture, PageTextInAreasAndAnnotationTexts) {
    CAcrobatDoc doc;
    ASSERT_TRUE(doc.Open(write(sample())));
    CAcrobatPage page;
    // A page with nothing attached reports -1 annotations.
    EXPECT_EQ(page.GetNumAnnots(), -1);
    ASSERT_TRUE(doc.AcquirePage(page, 0));
    EXPECT_FALSE(doc.AcquirePage(page, 9));
    // Page 0 is acquired again after the failed attempt, so nothing depends on what the failure
    // left in the page.
    ASSERT_TRUE(doc.AcquirePage(page, 0));
    PDWordFinder finder = gPDModelHFT->PDDocCreateWordFinderUCS(doc.GetDoc(), 4);

    CStringW text;
    // An empty area with the flag false reads the whole page; the last argument is the share of a
    // word that must lie inside the area.
    ASSERT_TRUE(page.GetTextInArea(finder, ASFixedRect{}, false, text, false, 0.5));
    // Text far to the right of a line is a line of its own.
    EXPECT_EQ(text, CStringW(u"Hello world\nRight\nSecond line\n")) << testing::PrintToString(CStringA(text).Str());

    // The top 100 points of the left half: the first line's two words, not "Right".
    ASFixedRect area{0, 0, fx(200), fx(100)};
    ASSERT_TRUE(page.GetTextInArea(finder, area, true, text, false, 0.5));
    EXPECT_EQ(text, CStringW(u"Hello world\n")) << testing::PrintToString(CStringA(text).Str());
    // "world" spans 105.3..132.0: an area ending at its middle holds half of it.
    double middle = 72 + (105.35 + 131.99) / 2 - 72;
    area = ASFixedRect{0, 0, fx(middle), fx(100)};
    // With about 0.5 of "world" inside, a threshold of 0.45 keeps the word, and 0.6 below drops
    // it, leaving "Hello ".
    page.GetTextInArea(finder, area, true, text, false, 0.45);
    EXPECT_EQ(text, CStringW(u"Hello world\n")) << testing::PrintToString(CStringA(text).Str());
    page.GetTextInArea(finder, area, true, text, false, 0.6);
    EXPECT_EQ(text, CStringW(u"Hello "));

    CStringA annots;
    // With the last flag true the FreeText annotation is left out; the Square annotation gives its
    // subject then its contents.
    ASSERT_TRUE(page.GetAnnotsText(annots, ASFixedRect{}, false, true));
    EXPECT_EQ(annots, CStringA("A\r\nS\r\nB"));
    ASSERT_TRUE(page.GetAnnotsText(annots, ASFixedRect{}, false, false));
    EXPECT_EQ(annots, CStringA("A\r\nFree\r\nS\r\nB"));
    CArray<ASAtom> kinds;
    kinds.Add(gCoreHFT->ASAtomFromString("Square"));
    // Only the listed subtypes are read, so just the Square annotation's two texts remain.
    ASSERT_TRUE(page.GetAnnotsTextOfKinds(annots, ASFixedRect{}, false, kinds));
    EXPECT_EQ(annots, CStringA("S\r\nB"));
    // With the annotation flag on, the annotation texts follow the page text after a "\r\n".
    ASSERT_TRUE(page.GetTextInArea(finder, ASFixedRect{}, false, text, true, 0.5));
    EXPECT_EQ(text, CStringW(u"Hello world\nRight\nSecond line\n\r\nA\r\nS\r\nB"));
    // Removing annotation 0 leaves two of the three.
    ASSERT_TRUE(page.RemoveAnnot(0));
    EXPECT_EQ(page.GetNumAnnots(), 2);
    gPDModelHFT->PDWordFinderDestroy(finder);
}

TEST_F(DocumentFixture, RotationMapsAreasAndBlankTest) {
    CAcrobatDoc doc;
    ASSERT_TRUE(doc.Open(write(sample())));
    CAcrobatPage page;
    ASSERT_TRUE(doc.AcquirePage(page, 1));
    EXPECT_EQ(page.GetRotate(), 90);
    EXPECT_EQ(page.GetPageNumber(), 1);
    ASFixedRect r;
    // Under a 90 degree rotation an area 10 wide and 20 tall maps to one 20 wide and 10 tall.
    ASSERT_TRUE(page.MapAreaToPage(ASFixedRect{0, 0, fx(10), fx(20)}, r));
    EXPECT_EQ(r.left, 0);
    EXPECT_EQ(r.right, fx(20));
    EXPECT_EQ(r.top, fx(10));
    EXPECT_EQ(r.bottom, 0);

    double ratio = 0;
    ASSERT_TRUE(page.GetWhiteRatio(ratio));
    EXPECT_LT(ratio, 1.0); // the word leaves a mark
    EXPECT_FALSE(page.IsUniform());
    ASSERT_TRUE(doc.AcquirePage(page, 2));
    EXPECT_TRUE(page.IsUniform(0.05)); // all black; the last row and column are not counted

    CAcrobatDoc blank;
    blank.CreateNew();
    // The rectangle is left 0, top 792, right 612, bottom 0, a letter-size page with no content.
    PDPage fresh = gPDModelHFT->PDDocCreatePage(blank.GetDoc(), -1, ASFixedRect{0, fx(792), fx(612), 0});
    page.Attach(fresh);
    ASSERT_TRUE(page.GetWhiteRatio(ratio));
    // A page with no content is all white.
    EXPECT_EQ(ratio, 1.0);
    EXPECT_TRUE(page.IsUniform());
    page.Release();
    CAcrobatPage empty;
    EXPECT_FALSE(empty.GetWhiteRatio(ratio));
    EXPECT_EQ(ratio, 1.0);
}

TEST_F(DocumentFixture, InsertDeleteSaveAndReopen) {
    CAcrobatDoc source;
    ASSERT_TRUE(source.Open(write(sample())));
    CAcrobatDoc target;
    target.CreateNew();
    PDDoc doc = target.GetDoc();
    // Appends all three source pages, then puts the black page after page 0: first, black,
    // rotated, black.
    gPDModelHFT->PDDocInsertPages(doc, -1, source.GetDoc(), 0, 3);
    gPDModelHFT->PDDocInsertPages(doc, 0, source.GetDoc(), 2, 1); // after the first page
    EXPECT_EQ(target.GetNumPages(), 4);
    // Deleting indexes 2..3 leaves the first and the black page.
    gPDModelHFT->PDDocDeletePages(doc, 2, 3);
    EXPECT_EQ(target.GetNumPages(), 2);
    ASErrorCode code = 0;
    // A range past the end fails inside the guard, and the host's error code is handed back
    // through the pointer.
    EXPECT_FALSE(HostGuard([&] { gPDModelHFT->PDDocDeletePages(doc, 1, 5); }, &code));
    EXPECT_EQ(code, hostErrPageRange);
    EXPECT_TRUE(target.SetDocInfo("Title", "Merged"));

    std::string saved = uniqueTempPath("saved.pdf");
    m_files.push_back(saved);
    ASPathName path = MakeHostPathName(PosixPathToWindowsW(saved));
    ASSERT_TRUE(HostGuard([&] { gPDModelHFT->PDDocSave(doc, target.m_saveFlags, path, gCoreHFT->ASGetDefaultFileSys()); }));
    gCoreHFT->ASFileSysReleasePath(gCoreHFT->ASGetDefaultFileSys(), path);
    // A successful save clears the modified flag.
    EXPECT_FALSE(target.IsModified());

    CAcrobatDoc reopened;
    ASSERT_TRUE(reopened.Open(PosixPathToWindowsW(saved)));
    EXPECT_EQ(reopened.GetNumPages(), 2);
    CStringA title;
    EXPECT_TRUE(reopened.GetDocInfoA("Title", title));
    EXPECT_EQ(title, CStringA("Merged"));
    // The second page is the black page of the source, inserted after the first.
    CAcrobatPage page;
    ASSERT_TRUE(reopened.AcquirePage(page, 1));
    EXPECT_TRUE(page.IsUniform(0.05));
    ASSERT_TRUE(reopened.AcquirePage(page, 0));
    PDWordFinder finder = gPDModelHFT->PDDocCreateWordFinderUCS(reopened.GetDoc(), 4);
    CStringW text;
    page.GetTextInArea(finder, ASFixedRect{}, false, text, false, 0.5);
    EXPECT_EQ(text, CStringW(u"Hello world\nRight\nSecond line\n"));
    gPDModelHFT->PDWordFinderDestroy(finder);
}
